# Installation and the Debian package. `cmake --install` (honouring --prefix and DESTDIR) puts the
# program, its desktop entry (the handler of zorvi:// links), the icons and the AppStream metainfo
# in their freedesktop places; CPack makes the Debian package from the same rules. Targets add
# their own install() lines next to their definitions, with the GNUInstallDirs folders set here.
include(GNUInstallDirs)

# The application identifier names the desktop entry, the icons and the metainfo; the window class
# the shell sets at start-up is the same identifier, so the entry's StartupWMClass ties them.
set(ZORVI_APP_ID "com.zorvi.desktop")
set(ZORVI_PRODUCT_NAME "Zorvi")
set(ZORVI_VENDOR "Zorvi")
set(ZORVI_MAINTAINER "Zorvi <desktop@zorvi.app>")
set(ZORVI_HOMEPAGE "https://zorvi.app")
set(ZORVI_SUMMARY "Desktop shell of the Zorvi web application")
# The date of this version's release, for the metainfo and the package changelog.
set(ZORVI_RELEASE_DATE "2026-12-16")

set(zorvi_packaging ${CMAKE_SOURCE_DIR}/packaging)
set(zorvi_generated ${CMAKE_BINARY_DIR}/packaging)
string(SUBSTRING "${ZORVI_RELEASE_DATE}" 0 4 ZORVI_RELEASE_YEAR)
execute_process(COMMAND date -u -R -d "${ZORVI_RELEASE_DATE}"
                OUTPUT_VARIABLE ZORVI_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${zorvi_packaging}/${ZORVI_APP_ID}.desktop.in
               ${zorvi_generated}/${ZORVI_APP_ID}.desktop @ONLY)
configure_file(${zorvi_packaging}/${ZORVI_APP_ID}.metainfo.xml.in
               ${zorvi_generated}/${ZORVI_APP_ID}.metainfo.xml @ONLY)
configure_file(${zorvi_packaging}/debian/copyright.in ${zorvi_generated}/copyright @ONLY)
configure_file(${zorvi_packaging}/debian/changelog.in ${zorvi_generated}/changelog @ONLY)
configure_file(${zorvi_packaging}/zorvi.1.in ${zorvi_generated}/zorvi.1 @ONLY)
# Debian wants the changelog and the manual page compressed without a time stamp, so that builds
# are reproducible.
foreach(file changelog zorvi.1)
  execute_process(COMMAND gzip -9nc INPUT_FILE ${zorvi_generated}/${file}
                  OUTPUT_FILE ${zorvi_generated}/${file}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()

install(FILES ${zorvi_generated}/${ZORVI_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${zorvi_generated}/${ZORVI_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${zorvi_generated}/copyright ${zorvi_generated}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${zorvi_generated}/zorvi.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The icons of icons/ by their pixel size (128x128@2x is 256 pixels square), then the scalable one.
set(zorvi_icon_dir ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(pair "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file} DESTINATION ${zorvi_icon_dir}/${size}/apps
          RENAME ${ZORVI_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/shell/icon.svg DESTINATION ${zorvi_icon_dir}/scalable/apps
        RENAME ${ZORVI_APP_ID}.svg)

# ---- the Debian package (scripts/package) ----
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "zorvi")
set(CPACK_PACKAGE_VENDOR "${ZORVI_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${ZORVI_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${ZORVI_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "\
Zorvi shows the Zorvi web application in a window of its own, backed by the
system web view (WebKitGTK), with a start page that waits for the service.

Links to other sites open in the default browser, downloads are shown in the
file manager, and zorvi:// links open their page in the running window. New
versions are checked for, downloaded with a signature check and offered.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZORVI_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "web")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZORVI_HOMEPAGE}")
# The runtime dependencies are computed from the program's libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${zorvi_packaging}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

# Once everything is installed: a stripped installation (the package's) keeps no .comment section
# in its programs and modules, as Debian's own strip step does; the C runtime's start files bring
# one in whatever the compiler is told. Deferred to the end of the top-level folder, so that it
# runs after every install rule, whichever folder adds the binaries.
find_program(ZORVI_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL install CODE "
  set(zorvi_objcopy \"${ZORVI_OBJCOPY}\")
  if(CMAKE_INSTALL_DO_STRIP)
    # The manifest names the files without DESTDIR.
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      set(file \"\$ENV{DESTDIR}\${file}\")
      if(IS_SYMLINK \"\${file}\" OR NOT EXISTS \"\${file}\")
        continue()
      endif()
      file(READ \"\${file}\" magic LIMIT 4 HEX)
      if(magic STREQUAL \"7f454c46\")
        execute_process(COMMAND \"\${zorvi_objcopy}\" --remove-section=.comment \"\${file}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()
  endif()
")
