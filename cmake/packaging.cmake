# Packages. In a configured build directory, `cpack -G DEB` makes two .deb packages:
#   hangrix-server  the hosted server (no Qt): /usr/bin/hangrix-server and its helper
#                   hangrix-pdftext, the program files (templates/, static/, hangrix.ico) in
#                   /usr/share/hangrix, where the programs look for them as ../share/hangrix,
#                   the systemd unit hangrix.service, and a `hangrix` system user owning the
#                   data in /var/lib/hangrix (made by its postinst);
#   hangrix         the desktop launcher with its desktop entry and icon; it runs the same
#                   service in-process and uses hangrix-server's files.
# Every install rule without a component belongs to hangrix-server; the launcher's carry
# COMPONENT desktop. Configured with -DHANGRIX_BUILD_LAUNCHER=OFF only hangrix-server is made.
set(HANGRIX_PACKAGE_MAINTAINER "Hangrix developers <hangrix@localhost>"
  CACHE STRING "Maintainer field of the packages")

set(CPACK_PACKAGE_NAME hangrix)
set(CPACK_PACKAGE_VENDOR Hangrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Maintenance tracking for a small fleet of aircraft")
set(CPACK_PACKAGE_CONTACT "${HANGRIX_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HANGRIX_PACKAGE_MAINTAINER}")
# The shared libraries the programs link (poppler, libzip, Qt, ...) become the dependencies;
# dpkg-shlibdeps (dpkg-dev) and `file` work them out.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Maintainer scripts installed with mode 0755 whatever their mode in the checkout.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The server: CMake's component for install rules that name none.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME hangrix-server)
# CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY first and wraps the rest.
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
  "The Hangrix server tracks inspections, maintenance tasks, sign-offs and documents per aircraft, imports status reports and writes PDF reports, as a web application served to browsers. It runs as the systemd service hangrix (systemctl enable --now hangrix) with its data in /var/lib/hangrix.")
# DejaVu Sans, Droid Sans Fallback and Nanum Gothic print characters outside the PDF base fonts;
# adduser makes the system user.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS
  "fonts-dejavu-core, fonts-droid-fallback, fonts-nanum, adduser")
# libpq5 comes through the shared libraries; pg_dump and pg_restore back up and restore a
# server on PostgreSQL (HANGRIX_DATABASE_URL).
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS "postgresql-client")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)

# The desktop launcher.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME hangrix)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
  "The Hangrix desktop launcher runs the Hangrix service on this computer's loopback address, opens the browser on it and puts an icon in the system tray. The data lives in ~/Hangrix.")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "hangrix-server (= ${CPACK_PACKAGE_VERSION})")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION x11)
# xdg-open asks the desktop for the default browser and file manager.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "xdg-utils")

install(FILES ${PROJECT_SOURCE_DIR}/packaging/hangrix.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/hangrix-server RENAME copyright)
if(TARGET hangrix)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/hangrix RENAME copyright
    COMPONENT desktop)
endif()

# Named explicitly: with the launcher left out CPack would otherwise make one package of the
# lone component, without the server's name, dependencies and maintainer scripts.
get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)

include(CPack)
