# Run by CPack once the files are staged and before the .deb is made (CPACK_PRE_BUILD_SCRIPTS):
# what Debian policy asks of a binary package beyond the install rules, which stay as they are
# for `cmake --install`. Manual pages are compressed with gzip -9n (no name, no time stamp, so
# that two builds give the same bytes), and /usr/share/doc/tarrow gets the copyright file and a
# changelog.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1")
if(NOT pages)
  message(FATAL_ERROR "no manual pages staged under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()

list(GET pages 0 first)
get_filename_component(share "${first}" DIRECTORY)  # .../share/man/man1
get_filename_component(share "${share}" DIRECTORY)
get_filename_component(share "${share}" DIRECTORY)
set(doc "${share}/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_TARROW_DEB_DIR}/copyright" "${doc}/copyright")

# A native package (the version has no Debian revision): its changelog is changelog.gz, one entry
# for the version, dated with the build date.
execute_process(COMMAND date -u -R -d "${CPACK_TARROW_BUILD_DATE}" OUTPUT_VARIABLE DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR DATE STREQUAL "")
  execute_process(COMMAND date -u -R -d @0 OUTPUT_VARIABLE DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(VERSION "${CPACK_PACKAGE_VERSION}")
set(CONTACT "${CPACK_PACKAGE_CONTACT}")
configure_file("${CPACK_TARROW_DEB_DIR}/changelog.in" "${doc}/changelog" @ONLY)
execute_process(COMMAND gzip -9nf "${doc}/changelog" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${doc}/changelog failed")
endif()
file(CHMOD "${doc}/copyright" "${doc}/changelog.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
     WORLD_READ)
