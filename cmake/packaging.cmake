# Installation and the Debian package. Included once from the top-level
# CMakeLists.txt, after the vorbaxen target exists. The tests are never
# installed: nothing under tests/ has an install rule.

include(GNUInstallDirs)

install(TARGETS vorbaxen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/sample/Reports.mdb
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/sample)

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

set(VORBAXEN_PACKAGE_MAINTAINER "vorbaxen maintainers <vorbaxen@example.org>"
  CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorbaxen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VORBAXEN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "send one SNMPv1 trap for a link-state event of a network interface")
# The summary above is the package's one-line synopsis; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A network monitor starts vorbaxen from its link-event hook with the directory
of an Access report database, the trap type, the device's record number and
the interface index. It looks the interface up in Reports.mdb (table VLAN),
sends one enterprise-specific SNMP version-1 trap with seven variable
bindings to the trap receiver on 127.0.0.1 port 162, logs failures in
debug2me.txt beside the program, and ends.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VORBAXEN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "snmptrapd, mdbtools")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies come from the installed binary itself (dpkg-shlibdeps of
# dpkg-dev), so they always match what it was linked against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

include(CPack)
