# How cmake/changelog_version.cmake reads the first entry of a changelog: the
# package's version, the release that --version shows, and the date of the
# manual page. A changelog that it must refuse is tried in a cmake of its own,
# which must fail with the reason. Called with -DSOURCE=<top of the tree> and
# -DWORK=<a directory for the changelogs>.
include(${SOURCE}/cmake/changelog_version.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(trailer " -- vorbaxen maintainers <vorbaxen@example.org>")

# version in the head | date in the trailer | package | release | page date
set(cases
  "1.1.0|Fri, 18 Dec 2026 19:00:00 +0000|1.1.0|1.1.0|2026-12-18"
  "1.1.0-1|Mon, 4 Jan 2027 08:00:00 +0100|1.1.0-1|1.1.0|2027-01-04"
  "1.1.1+deb12u1|Sun, 07 Feb 2027 10:00:00 +0000|1.1.1+deb12u1|1.1.1|2027-02-07"
  "12.0.10+dfsg-3|Tue, 30 Nov 2027 23:59:59 -0500|12.0.10+dfsg-3|12.0.10|2027-11-30")
set(failures "")
set(number 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 version)
  list(GET fields 1 date)
  list(GET fields 2 package)
  list(GET fields 3 release)
  list(GET fields 4 page_date)
  math(EXPR number "${number} + 1")
  file(WRITE ${WORK}/good-${number} "vorbaxen (${version}) unstable; urgency=medium\n\n  * A change.\n\n${trailer}  ${date}\n")
  vorbaxen_changelog_version(${WORK}/good-${number} got)
  if(NOT "${got_PACKAGE}|${got_RELEASE}|${got_DATE}" STREQUAL "${package}|${release}|${page_date}")
    string(APPEND failures "${version}, ${date}: ${got_PACKAGE}|${got_RELEASE}|${got_DATE}\n")
  endif()
endforeach()

# The heads the build must stop on: no version, a release of two parts, a
# pre-release (1.1.0~rc1 comes before 1.1.0, which --version would claim),
# another package's name. Each is followed by "; urgency=medium", which a
# list cannot hold.
set(refused "vorbaxen unstable" "vorbaxen (1.1) unstable" "vorbaxen (1.1.0~rc1) unstable" "other (1.1.0) unstable")
foreach(head IN LISTS refused)
  string(APPEND head "; urgency=medium")
  math(EXPR number "${number} + 1")
  file(WRITE ${WORK}/bad-${number} "${head}\n\n  * A change.\n\n${trailer}  Fri, 18 Dec 2026 19:00:00 +0000\n")
  file(WRITE ${WORK}/bad-${number}.cmake
    "include(${SOURCE}/cmake/changelog_version.cmake)\nvorbaxen_changelog_version(${WORK}/bad-${number} got)\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${WORK}/bad-${number}.cmake RESULT_VARIABLE status ERROR_VARIABLE said)
  # The message is wrapped to the terminal's width, path and all.
  if(status EQUAL 0 OR NOT said MATCHES "must[ \n]+begin[ \n]+with")
    string(APPEND failures "not refused: ${head} (status ${status}): ${said}\n")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "debian/changelog read wrongly:\n${failures}")
endif()
