# The packages CPack makes in the build folder, all from one description and one maintainer:
#   cpack -G DEB, cpack -G RPM       the command, its manual page, copyright and changelog
#   cpack --config CPackSourceConfig.cmake -G TGZ
#                                    the files the repository tracks, under
#                                    primes-VERSION/, to configure, build and test anywhere
# With SOURCE_DATE_EPOCH set, two builds of the same commit make the same .deb, byte for byte (the
# package test checks it). Set PRIMES_MAINTAINER (documents.cmake) to sign the packages.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The primes developers")
set(CPACK_PACKAGE_CONTACT ${PRIMES_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list every prime up to a bound, fast")
# Debian and RPM show the description as it stands, so its lines are kept under 80 columns here.
set(CPACK_PACKAGE_DESCRIPTION "primes BOUND writes every prime up to BOUND to standard output, in
order, each as decimal digits followed by a tab. It sieves on every processor
and writes in large blocks, for bounds up to 2^64, in at most 24 MiB of memory
up to 10^11.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
include(${CMAKE_CURRENT_LIST_DIR}/debian_architecture.cmake)
if(CMAKE_CROSSCOMPILING)
  # dpkg --print-architecture names the build machine: the package is labelled with the target's
  # architecture instead. dpkg-shlibdeps can't read the target's libraries here, so the shared
  # libraries the command links are named by hand: the C library, and the C++ runtime where it
  # is not linked in.
  primes_debian_architecture(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  if(PRIMES_LINKED STREQUAL static)
  elseif(PRIMES_LINKED STREQUAL runtime)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS libc6)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  endif()
elseif(NOT PRIMES_LINKED STREQUAL static AND NOT CPACK_DEBIAN_PACKAGE_DEPENDS)
  # dpkg-shlibdeps finds the dependencies, with `file` telling CPack which files are programs.
  # Without either, cpack -G DEB would make a package that depends on nothing and exit 0: on a
  # machine with dpkg, configuring stops here; elsewhere, cpack -G DEB does (packaging_check.cmake).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  find_program(PRIMES_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(PRIMES_FILE file)
  find_program(PRIMES_DPKG dpkg)
  if(PRIMES_DPKG AND NOT (PRIMES_DPKG_SHLIBDEPS AND PRIMES_FILE))
    message(FATAL_ERROR "cpack -G DEB would make a package without dependencies here: it needs "
                        "dpkg-shlibdeps and file (Debian: apt-get install dpkg-dev file), or "
                        "the dependencies named with -DCPACK_DEBIAN_PACKAGE_DEPENDS=...")
  endif()
endif()
# Read by cpack as it starts each package: checks the .deb's tools, and gathers the sources.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/packaging_check.cmake)

# RPM: the same files, in place (no relocation: the manual page would not follow the command);
# the directories every system has are left to the system's own packages; the copyright file
# marked as the licence; the changelog made from doc/changelog (documents.cmake). No URL: the
# project has no public home. What rpmlint still reports, and why, is in rpmlint.toml.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/doc/rpm_changelog)
set(CPACK_RPM_USER_FILELIST "%license /usr/${CMAKE_INSTALL_DOCDIR}/copyright")
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP Applications/Engineering)
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RPM_PACKAGE_SUMMARY "List every prime up to a bound, fast")  # RPM's are capitalised
# rpmbuild would add links under /usr/lib/.build-id, which the .deb has no counterpart of.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${PRIMES_MAINTAINER}\n%define _build_id_links none")
if(CMAKE_CROSSCOMPILING)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})  # RPM names them as GNU does
endif()
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)

# Windows: a zip of one folder, primes-VERSION-windows-x86_64/, so that unpacking it leaves the
# files together rather than strewn over Downloads: primes.exe, README-windows.txt (how to run a
# console command, for whoever double-clicks it), and the README, licence and changelog. A
# Windows user opens them with Notepad or a double click, so every text file has Windows' line
# ends and a name that says what it holds (LICENSE.txt, changelog.txt). cpack -G ZIP, the only
# generator there, packs the install rules of a component of its own.
if(WIN32)
  set(zip_folder ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x86_64)
  set(windows_text ${PROJECT_BINARY_DIR}/windows)
  configure_file(${PROJECT_SOURCE_DIR}/doc/README-windows.txt ${windows_text}/README-windows.txt
                 @ONLY NEWLINE_STYLE CRLF)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
  function(primes_windows_text source name)
    file(READ ${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${windows_text}/${name} "${text}")
  endfunction()
  primes_windows_text(${PROJECT_SOURCE_DIR}/README.md README.md)
  primes_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
  primes_windows_text(${PROJECT_BINARY_DIR}/doc/changelog changelog.txt)
  install(TARGETS primes RUNTIME DESTINATION ${zip_folder} COMPONENT windows_zip EXCLUDE_FROM_ALL)
  install(FILES ${windows_text}/README-windows.txt ${windows_text}/README.md
                ${windows_text}/LICENSE.txt ${windows_text}/changelog.txt
          DESTINATION ${zip_folder} COMPONENT windows_zip EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL windows_zip)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)  # the folder is the install rules' own
  set(CPACK_ARCHIVE_WINDOWS_ZIP_FILE_NAME ${zip_folder})
endif()

# The source archive holds exactly the files git tracks: in a git checkout, cpack copies them,
# as `git ls-files` names them when it runs, into source_tree/ of the build folder and archives
# that (packaging_check.cmake), so that no note, list or object file lying in the tree goes in.
# From sources without git (an unpacked archive) it takes the tree, less build folders, fuzzing
# finds, benchmark output and editor files, as .gitignore has them. The package test checks the
# archive against git's list, with stray files put in a copy of the tree.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
find_program(PRIMES_GIT git)
set(CPACK_PRIMES_GIT "${PRIMES_GIT}")
set(CPACK_PRIMES_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PRIMES_SOURCE_TREE ${PROJECT_BINARY_DIR}/source_tree)
# Patterns are matched against whole paths, so each starts at the top of the sources. CPack
# reads them back through a CMake file, where a backslash would need escaping twice, so special
# characters are escaped as one-character classes instead.
function(primes_regex_escape out path)
  string(REGEX REPLACE "([.+*?()|$])" "[\\1]" escaped "${path}")
  set(${out} "${escaped}" PARENT_SCOPE)
endfunction()
primes_regex_escape(top "${PROJECT_SOURCE_DIR}")
primes_regex_escape(binary_dir "${PROJECT_BINARY_DIR}")
set(CPACK_SOURCE_IGNORE_FILES "^${top}/[.]git$" "^${top}/[.]git/" "^${top}/build[^/]*/"
    "^${top}/bench/out/" "/found/" "/compile_commands[.]json$" "~$" "[.]swp$" "^${binary_dir}/")

include(CPack)
