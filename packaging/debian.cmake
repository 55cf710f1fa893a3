# The Linux package, made by CPack: `cpack -G DEB` in a build folder, or the
# target `deb` (scripts/package-deb). It holds the three programs, the
# systemd service and timer that run quillo-backup-cli every night, the
# example configuration and the README, and the backup folder itself.
#
# One maintainer script, postinst: it makes the system user quillo that the
# service runs as and gives it the backup folder. `systemctl enable --now`
# reloads the units itself. The package installs as well into a throw-away
# root (dpkg --root --force-script-chrootless) as into the system.

include(GNUInstallDirs)

set(quillo_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillo-backup)

install(TARGETS quillo-backup-cli quillo-zip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quillo-backup)
  install(TARGETS quillo-backup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The service and postinst name the backup folder: the one place the
# service may write, the folder postinst gives to its user.
set(quillo_service ${CMAKE_BINARY_DIR}/packaging/quillo-backup.service)
configure_file(${CMAKE_CURRENT_LIST_DIR}/linux/quillo-backup.service.in ${quillo_service} @ONLY)
set(quillo_postinst ${CMAKE_BINARY_DIR}/packaging/postinst)
configure_file(${CMAKE_CURRENT_LIST_DIR}/linux/postinst.in ${quillo_postinst} @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
# Debian's place for the units of packages (/lib, not /etc, which is the
# administrator's).
install(FILES
  ${quillo_service}
  ${CMAKE_CURRENT_LIST_DIR}/linux/quillo-backup.timer
  DESTINATION /lib/systemd/system)
install(FILES
  ${CMAKE_CURRENT_LIST_DIR}/linux/ConfigBackup.example.ini
  ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${quillo_doc_dir})
# The backup folder the programs use by default, so the first run finds it;
# dpkg leaves it, with the configuration and the archives, when they are in it
# at removal. It holds the customer's FTP password and the data: 0700, and
# postinst makes quillo its owner.
install(DIRECTORY DESTINATION ${QUILLO_BASE_DIR}
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# The architecture in the package's name, as dpkg names this machine's.
find_program(QUILLO_DPKG dpkg)
if(QUILLO_DPKG)
  execute_process(COMMAND ${QUILLO_DPKG} --print-architecture
    OUTPUT_VARIABLE QUILLO_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillo-backup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Backup Quillo")
set(CPACK_PACKAGE_CONTACT "Backup Quillo <${QUILLO_VENDOR_MAILBOX}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "backup of the Quillo database into dated ZIP archives")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Backs up the Quillo database folder (Advantage tables) into the day's ZIP archive\n"
  "and sends it by FTP to the customer's own server or to technical support.\n"
  "Holds the window quillo-backup, quillo-backup-cli for unattended runs with a\n"
  "systemd timer, and quillo-zip, the archive engine's own command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The programs without their debugging symbols: a fifth of the size.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link (libcurl, Qt, the C++ runtime) by
# dpkg-shlibdeps, from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst makes the user with useradd.
set(CPACK_DEBIAN_PACKAGE_DEPENDS passwd)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${quillo_postinst})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/deb)
include(CPack)

# The package of this build: build/<dir>/deb/quillo-backup_<version>_<arch>.deb,
# made again when a program or a packaged file changes.
set(quillo_deb ${CMAKE_BINARY_DIR}/deb/quillo-backup_${PROJECT_VERSION}_${QUILLO_DEB_ARCHITECTURE}.deb)
set(quillo_deb_programs quillo-backup-cli quillo-zip)
if(TARGET quillo-backup)
  list(APPEND quillo_deb_programs quillo-backup)
endif()
add_custom_command(
  OUTPUT ${quillo_deb}
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS ${quillo_deb_programs}
          ${CMAKE_CURRENT_LIST_DIR}/debian.cmake
          ${quillo_service}
          ${quillo_postinst}
          ${CMAKE_CURRENT_LIST_DIR}/linux/quillo-backup.timer
          ${CMAKE_CURRENT_LIST_DIR}/linux/ConfigBackup.example.ini
          ${PROJECT_SOURCE_DIR}/README.md
  COMMENT "Linux package (cpack -G DEB)"
  VERBATIM)
add_custom_target(deb DEPENDS ${quillo_deb})
set_property(GLOBAL PROPERTY QUILLO_DEB ${quillo_deb})
