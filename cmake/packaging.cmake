# Packages. In a configured build directory, `cpack -G DEB` makes a .deb that installs the
# programs in /usr/bin and their program files (templates/, static/, hangrix.ico) in
# /usr/share/hangrix, where the programs look for them as ../share/hangrix, plus the desktop
# entry and its icon. The install rules live with the targets; this file only describes the
# package.
set(HANGRIX_PACKAGE_MAINTAINER "Hangrix developers <hangrix@localhost>"
  CACHE STRING "Maintainer field of the packages")

set(CPACK_PACKAGE_NAME hangrix)
set(CPACK_PACKAGE_VENDOR Hangrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Maintenance tracking for a small fleet of aircraft")
set(CPACK_PACKAGE_DESCRIPTION
  "Tracks inspections, maintenance tasks, sign-offs and documents per aircraft, imports status reports and writes PDF reports. Runs as a local web application with a tray icon (hangrix) or as a hosted server (hangrix-server).")
set(CPACK_PACKAGE_CONTACT "${HANGRIX_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HANGRIX_PACKAGE_MAINTAINER}")
# The shared libraries the programs link (Qt, poppler, libzip, ...) become the dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xdg-open asks the desktop for the default browser and file manager.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/hangrix RENAME copyright)

include(CPack)
