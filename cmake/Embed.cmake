# Files that ship inside the binary (the completion scripts) live in the tree as what they are, so
# that their own tools can check them, and become C++ string constants at build time:
#   tarrow_embed(tarrow_core src/cli/completion/tarrow.bash completion/bash.h kBashScript)
# makes "completion/bash.h" includable by the target, defining tarrow::embedded::kBashScript.
set(TARROW_EMBED_DIR "${PROJECT_BINARY_DIR}/embedded")

function(tarrow_embed target input header name)
  set(output "${TARROW_EMBED_DIR}/${header}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${PROJECT_SOURCE_DIR}/${input}" "-DOUTPUT=${output}"
            "-DNAME=${name}" "-DSHOWN=${input}" -P "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
    DEPENDS "${PROJECT_SOURCE_DIR}/${input}" "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
  target_include_directories(${target} PRIVATE "${TARROW_EMBED_DIR}")
endfunction()

# Files that the binary carries as text (the extraction script, say) live in the tree as what
# they are, so that their own tools can check them, and are compiled in as bytes.
#
#   tarrow_embed_text(TARGET tgt FILE src/dir/file.ext HEADER dir/file.h
#                     NAMESPACE tarrow::dir NAME kText)
#
# defines NAMESPACE::NAME, a `const std::string_view` that HEADER declares `extern`, as the bytes
# of FILE, in a source generated into the build folder and added to TARGET.
function(tarrow_embed_text)
  cmake_parse_arguments(ARG "" "TARGET;FILE;HEADER;NAMESPACE;NAME" "" ${ARGN})
  get_filename_component(stem "${ARG_FILE}" NAME_WE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FILE}
            -DOUTPUT=${output} -DHEADER=${ARG_HEADER} -DNAMESPACE=${ARG_NAMESPACE}
            -DNAME=${ARG_NAME} -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedText.cmake"
    DEPENDS "${ARG_FILE}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedText.cmake"
    COMMENT "Embedding ${ARG_FILE}"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE "${output}")
endfunction()
