# Run as a script (cmake -P) by tarrow_embed_text: writes OUTPUT, a C++ source that defines
# NAMESPACE::NAME, a std::string_view declared in HEADER, as the bytes of INPUT.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# Sixteen bytes to a line, each as 0xNN.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
       "\\1\n    " bytes "${bytes}")
get_filename_component(source "${INPUT}" NAME)
if(size EQUAL 0)
  set(definition "const std::string_view ${NAME};")
else()
  set(definition "namespace {\nconst unsigned char kBytes[${size}] = {\n    ${bytes}\n};\n}  // namespace\n\nconst std::string_view ${NAME}(reinterpret_cast<const char*>(kBytes), sizeof kBytes);")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from ${source}; edit that file instead.
#include \"${HEADER}\"

namespace ${NAMESPACE} {

${definition}

}  // namespace ${NAMESPACE}
")
# Rewritten only when the text changes, so that an unchanged file recompiles nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
