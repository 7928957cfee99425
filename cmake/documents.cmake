# The documents the command ships, made from their sources at configure time so that each fact is
# written once: the manual page's version comes from project() and its date from the newest entry
# of doc/changelog; the changelog is signed by the package's maintainer (PRIMES_MAINTAINER); the
# copyright file is LICENSE in Debian's machine-readable format. Each lands in doc/ of the build
# folder. The package test checks that the changelog's newest entry names project()'s version.
set(PRIMES_MAINTAINER "The primes developers <primes@localhost>"
    CACHE STRING "Name and address of the package's maintainer, for the .deb, the RPM and the changelog")

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/doc/changelog ${PROJECT_SOURCE_DIR}/doc/primes.1
             ${PROJECT_SOURCE_DIR}/LICENSE)

# The date of the newest changelog entry (" -- NAME <ADDRESS>  Tue, 22 Dec 2026 12:00:00 +0000"),
# as YYYY-MM-DD.
file(READ ${PROJECT_SOURCE_DIR}/doc/changelog changelog)
if(NOT changelog MATCHES "\n -- [^\n]*>  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
  message(FATAL_ERROR "doc/changelog: no entry ends in a dated sign-off line")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
if(month LESS 10)
  set(month 0${month})
endif()
if(day LESS 10)
  set(day 0${day})
endif()
set(PRIMES_DATE ${year}-${month}-${day})

configure_file(${PROJECT_SOURCE_DIR}/doc/primes.1 ${PROJECT_BINARY_DIR}/doc/primes.1 @ONLY)

string(REGEX REPLACE "\n -- [^\n]*>  " "\n -- ${PRIMES_MAINTAINER}  " changelog "${changelog}")
file(WRITE ${PROJECT_BINARY_DIR}/doc/changelog "${changelog}")

# The same entries as the RPM's %changelog: "* Tue Dec 22 2026 NAME <ADDRESS> - VERSION-1", then
# each "  * item" as "- item", its following lines indented by two.
string(REPLACE ";" "<semicolon>" lines "${changelog}")
string(REPLACE "\n" ";" lines "${lines}")
set(rpm_changelog "")
set(items "")
foreach(line IN LISTS lines)
  if(line MATCHES "^${PROJECT_NAME} \\(([^)]+)\\)")
    set(entry_version ${CMAKE_MATCH_1})
    set(items "")
  elseif(line MATCHES "^  \\* (.*)$")
    string(APPEND items "- ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^    (.*)$")
    string(APPEND items "  ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^ -- (.*>)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
    string(APPEND rpm_changelog "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} "
           "${CMAKE_MATCH_5} ${CMAKE_MATCH_1} - ${entry_version}-1\n${items}\n")
  endif()
endforeach()
string(REPLACE "<semicolon>" ";" rpm_changelog "${rpm_changelog}")
string(STRIP "${rpm_changelog}" rpm_changelog)
file(WRITE ${PROJECT_BINARY_DIR}/doc/rpm_changelog "${rpm_changelog}\n")

# LICENSE is the MIT licence, which Debian calls Expat: its copyright line goes in the header,
# the rest, each line indented and each blank line a " .", in the licence paragraph.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]*)\n+(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence's text")
endif()
set(copyright ${CMAKE_MATCH_1})
string(REPLACE "\n\n" "\n.\n" text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " text " ${text}")
file(WRITE ${PROJECT_BINARY_DIR}/doc/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${copyright}
License: Expat

License: Expat
${text}
")
