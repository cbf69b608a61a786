# The Debian package (`./run package`): the install rules above under /usr, its Depends computed
# by dpkg-shlibdeps from the libraries the binary really links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarrow)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "tarrow maintainers <maintainers@tarrow.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "manage edge functions on a self-hosted Korvanta instance")
# Debian's extended description: lines under 80 columns (CPack indents them).
set(CPACK_PACKAGE_DESCRIPTION "\
tarrow deploys, lists, downloads and deletes the edge functions of a
self-hosted Korvanta instance, manages their secrets, and copies functions
between instances or from a project on the Korvanta cloud.

The download, sync and migrate commands read bundles with a built-in
reader; only the rare bundle it declines needs the program deno on PATH,
which Debian does not ship (npm install -g deno).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What Debian policy asks beyond the install rules: compressed manual pages, the copyright file
# and a changelog (cmake/DebPolicy.cmake, run on the staged files).
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/DebPolicy.cmake")
set(CPACK_TARROW_DEB_DIR "${PROJECT_SOURCE_DIR}/cmake/deb")
set(CPACK_TARROW_BUILD_DATE "${TARROW_BUILD_DATE}")
include(CPack)
