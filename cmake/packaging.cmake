# What a Linux install holds, and the Debian package made of it by CPack
# (scripts/package.sh). SOURCE_DATE_EPOCH fixes the package's time stamps.
include(GNUInstallDirs)
find_program(GZIP gzip)
set(ZENTIPLY_DOC ${CMAKE_INSTALL_DATADIR}/doc/zentiply)
if(GZIP AND NOT WIN32)
  # Debian keeps manual pages and changelogs compressed, with no name or
  # time stamp in the gzip header (-n).
  foreach(source zentiply.1 changelog)
    add_custom_command(
      OUTPUT ${CMAKE_BINARY_DIR}/${source}.gz
      COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/${source} > ${CMAKE_BINARY_DIR}/${source}.gz
      DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${source})
  endforeach()
  add_custom_target(zentiply_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/zentiply.1.gz
                                               ${CMAKE_BINARY_DIR}/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/zentiply.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${ZENTIPLY_DOC})
endif()
install(TARGETS zentiply RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32 AND CMAKE_STRIP)
  # Stripped as dh_strip does: no symbols, no compiler notes.
  install(CODE "execute_process(COMMAND ${CMAKE_STRIP} --remove-section=.comment
                --remove-section=.note --strip-unneeded
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zentiply\")")
endif()
# The user's README; the one at the top of the tree is the developers'.
install(FILES packaging/README-linux.md DESTINATION ${ZENTIPLY_DOC} RENAME README.md)
install(FILES packaging/copyright DESTINATION ${ZENTIPLY_DOC})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zentiply)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Zentiply developers <zentiply@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pass files and short texts between devices on one network")
set(CPACK_PACKAGE_DESCRIPTION "Zentiply turns a PC into a small web server. A browser on the same
Wi-Fi or hotspot opens the printed address and gets one page to upload a
file, send a line of text (appended to a log) and download every file of a
shared folder. No login, no database, no configuration file.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
include(CPack)
