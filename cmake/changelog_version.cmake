# The version has one home, the first entry of debian/changelog. Read both by
# the top-level CMakeLists.txt (before project(), which takes the release) and
# by the tests in tests/man (in script mode).
#
#   vorbaxen_changelog_version(FILE PREFIX)
#
# sets, in the caller's scope:
#   PREFIX_PACKAGE  the package's version as the entry gives it: 1.1.0,
#                   1.1.0-1, 1.1.0+deb12u1, 1.1.0+dfsg-2
#   PREFIX_RELEASE  the release it packages, X.Y.Z: what --version and the
#                   manual page show. A revision after "-" or a suffix after
#                   "+" is the packager's, not the program's.
#   PREFIX_DATE     the entry's date as YYYY-MM-DD, for the manual page
function(vorbaxen_changelog_version file prefix)
  file(STRINGS ${file} head LIMIT_COUNT 1)
  if(NOT head MATCHES "^vorbaxen \\((([0-9]+\\.[0-9]+\\.[0-9]+)([-+][A-Za-z0-9.+~-]+)?)\\) ")
    message(FATAL_ERROR "${file} must begin with \"vorbaxen (X.Y.Z) \", \"vorbaxen (X.Y.Z-N) \" or "
                        "\"vorbaxen (X.Y.Z+suffix) \": ${head}")
  endif()
  set(package ${CMAKE_MATCH_1})
  set(release ${CMAKE_MATCH_2})
  # The entry ends with its trailer line, " -- name <address>  Fri, 18 Dec 2026 19:00:00 +0000".
  file(STRINGS ${file} trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT trailer MATCHES ", ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "${file}: the first entry has no trailer line with a date: ${trailer}")
  endif()
  set(day ${CMAKE_MATCH_1})
  set(year ${CMAKE_MATCH_3})
  list(FIND months ${CMAKE_MATCH_2} month)
  if(month LESS 0)
    message(FATAL_ERROR "${file}: no month in the first entry's trailer line: ${trailer}")
  endif()
  math(EXPR month "${month} + 1")
  if(month LESS 10)
    set(month 0${month})
  endif()
  string(LENGTH ${day} digits)
  if(digits EQUAL 1)
    set(day 0${day})
  endif()
  set(${prefix}_PACKAGE ${package} PARENT_SCOPE)
  set(${prefix}_RELEASE ${release} PARENT_SCOPE)
  set(${prefix}_DATE ${year}-${month}-${day} PARENT_SCOPE)
endfunction()
