# Installation (cmake --install) and the .deb package (cpack -G DEB, see
# scripts/package.sh). Paths follow GNUInstallDirs.

set(BQ_ICON_SIZES 16 22 24 32 48 64 128 256)
set(BQ_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)

if(TARGET brindlequill-check)
  install(TARGETS brindlequill-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET brindlequill)
  install(TARGETS brindlequill RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${BQ_PACKAGING}/brindlequill.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES ${BQ_PACKAGING}/icons/brindlequill.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
  foreach(size ${BQ_ICON_SIZES})
    install(FILES ${BQ_PACKAGING}/icons/${size}/brindlequill.png
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()

# Documents the menus open, the copyright, and examples.
install(FILES docs/Readme.txt docs/Eula.rtf docs/Help.rtf ${BQ_PACKAGING}/copyright
        DESTINATION ${BQ_INSTALL_DOCDIR})
install(FILES ${BQ_PACKAGING}/logrotate.example DESTINATION ${BQ_INSTALL_DOCDIR}/examples
        RENAME brindlequill.logrotate)
install(FILES ${BQ_PACKAGING}/systemd/brindlequill-check@.service
              ${BQ_PACKAGING}/systemd/brindlequill-check@.timer
              ${BQ_PACKAGING}/systemd/brindlequill-fleet.service
              ${BQ_PACKAGING}/systemd/brindlequill-fleet.timer
        DESTINATION lib/systemd/user)

# Manual pages and the changelog, compressed as Debian wants them (-n: no
# name or time stamp, so builds repeat byte for byte).
find_program(BQ_GZIP gzip)
set(BQ_COMPRESSED)
foreach(page brindlequill.1 brindlequill-check.1)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${BQ_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/docs/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page})
  list(APPEND BQ_COMPRESSED ${CMAKE_BINARY_DIR}/man/${page}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND ${BQ_GZIP} -9 -n -c ${BQ_PACKAGING}/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${BQ_PACKAGING}/changelog)
list(APPEND BQ_COMPRESSED ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${BQ_INSTALL_DOCDIR})
add_custom_target(brindlequill_compressed_docs ALL DEPENDS ${BQ_COMPRESSED})

# The user's guide: README.md less its sections for developers, with the
# screenshots it shows (the paths it links stay as they are).
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/README.md
  COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/README.md
          -DGUIDE=${CMAKE_BINARY_DIR}/doc/README.md -P ${PROJECT_SOURCE_DIR}/cmake/user_guide.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/user_guide.cmake)
add_custom_target(brindlequill_user_guide ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/README.md)
install(FILES ${CMAKE_BINARY_DIR}/doc/README.md DESTINATION ${BQ_INSTALL_DOCDIR})
file(GLOB BQ_SCREENSHOTS ${PROJECT_SOURCE_DIR}/docs/screenshots/*.png)
install(FILES ${BQ_SCREENSHOTS} DESTINATION ${BQ_INSTALL_DOCDIR}/docs/screenshots)

set(CPACK_PACKAGE_NAME brindlequill)
set(CPACK_PACKAGE_VENDOR "Brindlequill developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watches the files of a website and puts changed ones right")
set(CPACK_PACKAGE_DESCRIPTION
    "Brindlequill downloads the live copy of every watched file of a website\n"
    "over FTP, FTPS or SFTP at a set interval, compares it with a local master,\n"
    "keeps a foreign copy, uploads the master back, logs and mails a report.\n"
    "The package holds the desktop program and brindlequill-check, the\n"
    "headless checker for cron jobs and systemd timers.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "Brindlequill developers <packages@brindlequill.example>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${BQ_MAKER_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
