# What `cmake --install` puts on a machine: the program, a manual page per command and the
# completion files where bash-completion, zsh and fish look for them. Nothing else is installed.
include(GNUInstallDirs)

install(TARGETS tarrow RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(DIRECTORY "${TARROW_DOCS_DIR}/man1/" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
        FILES_MATCHING PATTERN "*.1")
install(FILES "${TARROW_DOCS_DIR}/completions/tarrow"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
install(FILES "${TARROW_DOCS_DIR}/completions/_tarrow"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")
install(FILES "${TARROW_DOCS_DIR}/completions/tarrow.fish"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")

if(TARROW_TESTS)
  add_test(NAME Install.IntoPrefixWithSpaces
           COMMAND bash "${PROJECT_SOURCE_DIR}/tests/install/check-install.sh" "${PROJECT_BINARY_DIR}")
endif()
