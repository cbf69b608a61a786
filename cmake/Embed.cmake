# Files that ship inside the binary (the completion scripts, the extraction script) live in the
# tree as what they are, so that their own tools can check them, and become C++ string constants
# at build time:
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
  target_include_directories(${target} PUBLIC "${TARROW_EMBED_DIR}")
endfunction()
