# Fails unless every place that shows the version shows the one of
# debian/changelog's first entry. Called with -DSOURCE=<top of the tree>,
# -DPAGE=<the manual page the build made> and -DBINARY=<the program>, or an
# empty BINARY where it cannot run here.
include(${SOURCE}/cmake/changelog_version.cmake)
vorbaxen_changelog_version(${SOURCE}/debian/changelog changelog)
set(release ${changelog_RELEASE})

set(failures "")
file(STRINGS ${PAGE} title REGEX "^\\.TH ")
if(NOT title STREQUAL ".TH VORBAXEN 1 ${changelog_DATE} \"vorbaxen ${release}\" \"User Commands\"")
  string(APPEND failures "${PAGE}: ${title}\n")
endif()

# The README names the package of the release; a packager's revision or
# suffix may follow it in the name.
file(STRINGS ${SOURCE}/README.md packages REGEX "vorbaxen_[^ ]*\\.deb")
if(packages STREQUAL "")
  string(APPEND failures "README.md names no package file\n")
endif()
string(REPLACE "." "\\." release_pattern ${release})
foreach(line IN LISTS packages)
  string(REGEX MATCHALL "vorbaxen_[^_ ]*_" names "${line}")
  foreach(name IN LISTS names)
    if(NOT name MATCHES "^vorbaxen_${release_pattern}([-+][^_]*)?_$")
      string(APPEND failures "README.md: ${line}\n")
    endif()
  endforeach()
endforeach()

if(NOT BINARY STREQUAL "")
  execute_process(COMMAND ${BINARY} --version OUTPUT_VARIABLE shown RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT shown STREQUAL "vorbaxen ${release}\n")
    string(APPEND failures "vorbaxen --version (status ${status}): ${shown}\n")
  endif()
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "these do not show release ${release} of debian/changelog (${changelog_PACKAGE}):\n${failures}")
endif()
