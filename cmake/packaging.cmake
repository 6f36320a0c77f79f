# The install rules, which the Debian package in debian/ uses as they are.
# Included once from the top-level CMakeLists.txt, after the vorbaxen target
# exists. The tests are never installed: nothing under tests/ has an install
# rule.

include(GNUInstallDirs)

install(TARGETS vorbaxen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The monitors' commands for --check, where Debian's icinga2 and nagios4 read
# the definitions that other packages bring (plugins-contrib.d of the Icinga
# Template Library, and the cfg_dir of the plugins' commands), and the
# services that use them, to copy into the monitors' configuration, beside
# them as examples.
install(FILES ${PROJECT_SOURCE_DIR}/examples/monitoring/vorbaxen-command.conf
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icinga2/include/plugins-contrib.d RENAME vorbaxen.conf)
install(FILES ${PROJECT_SOURCE_DIR}/examples/monitoring/vorbaxen-command.cfg
  DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/nagios-plugins/config RENAME vorbaxen.cfg)
install(FILES ${PROJECT_SOURCE_DIR}/examples/monitoring/vorbaxen-command.conf
  ${PROJECT_SOURCE_DIR}/examples/monitoring/vorbaxen-command.cfg
  ${PROJECT_SOURCE_DIR}/examples/monitoring/vorbaxen-service.conf
  ${PROJECT_SOURCE_DIR}/examples/monitoring/vorbaxen-service.cfg
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/monitoring)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/sample/Reports.mdb
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/sample)
# The hooks of the README as files, to copy to /usr/local/lib/vorbaxen/.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/hooks/vorbaxen-event ${PROJECT_SOURCE_DIR}/examples/hooks/vorbaxen-zabbix
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/hooks)
install(FILES ${PROJECT_SOURCE_DIR}/examples/hooks/snmptrapd.conf
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/hooks)
# Debian's snmptrapd bound to the loopback alone: drop-ins for its socket
# and its service. And for the manager, the trap's snmptt definition and MIB.
install(FILES ${PROJECT_SOURCE_DIR}/examples/snmptrapd/loopback-socket.conf
  ${PROJECT_SOURCE_DIR}/examples/snmptrapd/loopback-service.conf
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/snmptrapd)
install(FILES ${PROJECT_SOURCE_DIR}/examples/manager/vorbaxen.snmptt.conf
  ${PROJECT_SOURCE_DIR}/examples/manager/VORBAXEN-MIB.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/manager)

# The manual page with the date and the version of debian/changelog's first
# entry filled in, made when the build is configured (which a change of the
# changelog or the page brings about); the tests in tests/man check this page.
configure_file(${PROJECT_SOURCE_DIR}/man/vorbaxen.1.in ${PROJECT_BINARY_DIR}/man/vorbaxen.1 @ONLY)

if(UNIX)
  # Debian ships manual pages compressed with "gzip -9n": best compression,
  # and no name or time stamp in the header, so that the package is the same
  # from one build to the next.
  find_program(VORBAXEN_GZIP gzip REQUIRED)
  set(vorbaxen_man_page ${PROJECT_BINARY_DIR}/man/vorbaxen.1)
  add_custom_command(
    OUTPUT ${vorbaxen_man_page}.gz
    COMMAND ${VORBAXEN_GZIP} -9nkf ${vorbaxen_man_page}
    DEPENDS ${vorbaxen_man_page}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(vorbaxen_man ALL DEPENDS ${vorbaxen_man_page}.gz)
  install(FILES ${vorbaxen_man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-release.cmake)
endif()
