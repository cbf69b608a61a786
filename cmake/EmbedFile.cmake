# Writes a C++ header that holds one file's bytes as a string constant:
#   cmake -DINPUT=in.bash -DOUTPUT=out.h -DNAME=kScript -DSHOWN=src/in.bash -P EmbedFile.cmake
# The bytes go in a raw string literal unchanged, so the file must not hold its closing
# delimiter.
file(READ "${INPUT}" content)
set(delimiter "EMBED")
if(content MATCHES "\\)${delimiter}\"")
  message(FATAL_ERROR "${INPUT} holds the sequence )${delimiter}\" and cannot be embedded")
endif()
file(WRITE "${OUTPUT}"
     "// Generated at build time from ${SHOWN}; edit that file instead.\n"
     "#pragma once\n\n#include <string_view>\n\n"
     "namespace tarrow::embedded {\n\n"
     "inline constexpr std::string_view ${NAME} = R\"${delimiter}(${content})${delimiter}\";\n\n"
     "}  // namespace tarrow::embedded\n")
