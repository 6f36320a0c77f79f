# Fails unless every place that shows the version shows the one of
# debian/changelog's first entry. Called with -DSOURCE=<top of the tree> and
# -DBINARY=<the program>, or an empty BINARY where it cannot run here.
file(STRINGS ${SOURCE}/debian/changelog head LIMIT_COUNT 1)
if(NOT head MATCHES "^vorbaxen \\(([^)]+)\\) ")
  message(FATAL_ERROR "debian/changelog: no version in its first line: ${head}")
endif()
set(version ${CMAKE_MATCH_1})

set(failures "")
file(STRINGS ${SOURCE}/man/vorbaxen.1 title REGEX "^\\.TH ")
if(NOT title MATCHES "\"vorbaxen ${version}\"")
  string(APPEND failures "man/vorbaxen.1: ${title}\n")
endif()

file(STRINGS ${SOURCE}/README.md packages REGEX "vorbaxen_[^ ]*\\.deb")
if(packages STREQUAL "")
  string(APPEND failures "README.md names no package file\n")
endif()
foreach(line IN LISTS packages)
  string(REGEX MATCHALL "vorbaxen_[^_ ]*_" names "${line}")
  foreach(name IN LISTS names)
    if(NOT name STREQUAL "vorbaxen_${version}_")
      string(APPEND failures "README.md: ${line}\n")
    endif()
  endforeach()
endforeach()

if(NOT BINARY STREQUAL "")
  execute_process(COMMAND ${BINARY} --version OUTPUT_VARIABLE shown RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT shown STREQUAL "vorbaxen ${version}\n")
    string(APPEND failures "vorbaxen --version (status ${status}): ${shown}\n")
  endif()
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "these do not show version ${version} of debian/changelog:\n${failures}")
endif()
