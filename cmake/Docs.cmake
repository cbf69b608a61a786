# The manual pages and shell completion files, written at build time from the command tree by a
# small program of its own, so that a flag added to a command reaches both at the next build.
add_library(tarrow_docgen STATIC tools/docgen/manpage.cpp)
target_include_directories(tarrow_docgen PUBLIC tools)
target_compile_options(tarrow_docgen PRIVATE ${TARROW_WARNINGS})
target_link_libraries(tarrow_docgen PUBLIC tarrow_core)

add_executable(tarrow-docgen tools/docgen/main.cpp)
target_compile_options(tarrow-docgen PRIVATE ${TARROW_WARNINGS})
target_link_libraries(tarrow-docgen PRIVATE tarrow_docgen)

set(TARROW_DOCS_DIR "${PROJECT_BINARY_DIR}/docs")
add_custom_command(
  OUTPUT "${TARROW_DOCS_DIR}/written"
  COMMAND tarrow-docgen "${TARROW_DOCS_DIR}" "${PROJECT_VERSION}" "${TARROW_BUILD_DATE}"
  COMMAND "${CMAKE_COMMAND}" -E touch "${TARROW_DOCS_DIR}/written"
  DEPENDS tarrow-docgen
  COMMENT "Writing the manual pages and completion files"
  VERBATIM)
add_custom_target(tarrow_docs ALL DEPENDS "${TARROW_DOCS_DIR}/written")

if(TARGET unit_tests)
  target_link_libraries(unit_tests PRIVATE tarrow_docgen)
endif()
if(TARGET e2e_tests)
  add_dependencies(e2e_tests tarrow_docs)
  target_compile_definitions(e2e_tests PRIVATE DOCS_DIR="${TARROW_DOCS_DIR}")
endif()
