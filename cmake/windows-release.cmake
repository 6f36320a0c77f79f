# The release of the Windows program: vorbaxen-VERSION-win32.zip or -win64.zip
# in the build tree, by the target vorbaxen_release, which
# scripts/windows-release.sh builds. The zip holds one directory of the same
# name: the program, the README, the notes on Windows, the licence, the manual
# page as HTML (Windows has no man), and the sample database in sample\, ready
# to be passed as the program's first argument.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(vorbaxen_release_name vorbaxen-${PROJECT_VERSION}-win64)
else()
  set(vorbaxen_release_name vorbaxen-${PROJECT_VERSION}-win32)
endif()

find_program(VORBAXEN_MANDOC mandoc)
if(NOT VORBAXEN_MANDOC)
  message(STATUS "mandoc not found: no target vorbaxen_release")
  return()
endif()

set(vorbaxen_release_stage ${PROJECT_BINARY_DIR}/release/${vorbaxen_release_name})
set(vorbaxen_release_zip ${PROJECT_BINARY_DIR}/${vorbaxen_release_name}.zip)
add_custom_command(
  OUTPUT ${vorbaxen_release_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/release ${vorbaxen_release_zip}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${vorbaxen_release_stage}/sample
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vorbaxen> ${vorbaxen_release_stage}/vorbaxen.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${vorbaxen_release_stage}/README.md
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/windows.md ${vorbaxen_release_stage}/windows.md
  # Named for what it is, so that a double click opens it.
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${vorbaxen_release_stage}/LICENSE.txt
  # mandoc writes to its standard output only; the cross build runs on Linux.
  COMMAND sh -c "\"$0\" -T html \"$1\" > \"$2\"" ${VORBAXEN_MANDOC} ${PROJECT_BINARY_DIR}/man/vorbaxen.1
          ${vorbaxen_release_stage}/vorbaxen.1.html
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/examples/sample/Reports.mdb
          ${vorbaxen_release_stage}/sample/Reports.mdb
  COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/release
          ${CMAKE_COMMAND} -E tar cf ${vorbaxen_release_zip} --format=zip ${vorbaxen_release_name}
  DEPENDS vorbaxen ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/windows.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/man/vorbaxen.1
          ${PROJECT_SOURCE_DIR}/examples/sample/Reports.mdb
  COMMENT "Making ${vorbaxen_release_name}.zip"
  VERBATIM)
add_custom_target(vorbaxen_release DEPENDS ${vorbaxen_release_zip})
