# The install rules, which the Debian package in debian/ uses as they are.
# Included once from the top-level CMakeLists.txt, after the vorbaxen target
# exists. The tests are never installed: nothing under tests/ has an install
# rule.

include(GNUInstallDirs)

install(TARGETS vorbaxen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The monitors' definitions of --check, to copy into their configuration.
install(FILES ${PROJECT_SOURCE_DIR}/examples/monitoring/vorbaxen-check.conf
  ${PROJECT_SOURCE_DIR}/examples/monitoring/vorbaxen-check.cfg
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

if(UNIX)
  # Debian ships manual pages compressed with "gzip -9n": best compression,
  # and no name or time stamp in the header, so that the package is the same
  # from one build to the next.
  find_program(VORBAXEN_GZIP gzip REQUIRED)
  set(vorbaxen_man_source ${PROJECT_SOURCE_DIR}/man/vorbaxen.1)
  set(vorbaxen_man_copy ${PROJECT_BINARY_DIR}/man/vorbaxen.1)
  add_custom_command(
    OUTPUT ${vorbaxen_man_copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${vorbaxen_man_source} ${vorbaxen_man_copy}
    COMMAND ${VORBAXEN_GZIP} -9nf ${vorbaxen_man_copy}
    DEPENDS ${vorbaxen_man_source}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(vorbaxen_man ALL DEPENDS ${vorbaxen_man_copy}.gz)
  install(FILES ${vorbaxen_man_copy}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-release.cmake)
endif()
