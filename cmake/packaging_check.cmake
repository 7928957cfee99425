# Read by cpack as it starts each package (CPACK_PROJECT_CONFIG_FILE, packaging.cmake).
#
# A .deb whose dependencies dpkg-shlibdeps is to find is not made where it or `file` is missing,
# as CPack would make one that depends on nothing and report success.
if(CPACK_GENERATOR STREQUAL DEB AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  find_program(dpkg_shlibdeps dpkg-shlibdeps)
  find_program(file_program file)
  if(NOT dpkg_shlibdeps OR NOT file_program)
    message(FATAL_ERROR "cpack -G DEB needs dpkg-shlibdeps and file to find the package's "
                        "dependencies (Debian: dpkg-dev, file)")
  endif()
endif()

# The source archive (CPackSourceConfig.cmake, the one config that archives the source tree): in
# a git checkout, the files `git ls-files` names now, copied into a tree of their own, which is
# archived instead of the sources, whatever else lies in them. Tracked files deleted from the
# working tree are left out, as there is nothing to copy.
if(CPACK_INSTALLED_DIRECTORIES STREQUAL "${CPACK_PRIMES_SOURCE_DIR};/" AND CPACK_PRIMES_GIT)
  # One name a line: git quotes names holding a line break or a quote, and the tree has none.
  execute_process(COMMAND "${CPACK_PRIMES_GIT}" -C "${CPACK_PRIMES_SOURCE_DIR}" ls-files
                  OUTPUT_VARIABLE tracked RESULT_VARIABLE not_git ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT not_git AND tracked)
    file(REMOVE_RECURSE "${CPACK_PRIMES_SOURCE_TREE}")
    file(MAKE_DIRECTORY "${CPACK_PRIMES_SOURCE_TREE}")
    string(REPLACE "\n" ";" tracked "${tracked}")
    foreach(file IN LISTS tracked)
      set(path "${CPACK_PRIMES_SOURCE_DIR}/${file}")
      if(EXISTS "${path}" OR IS_SYMLINK "${path}")
        get_filename_component(folder "${file}" DIRECTORY)
        file(COPY "${path}" DESTINATION "${CPACK_PRIMES_SOURCE_TREE}/${folder}")
      endif()
    endforeach()
    set(CPACK_INSTALLED_DIRECTORIES "${CPACK_PRIMES_SOURCE_TREE};/")
    set(CPACK_IGNORE_FILES "")
  endif()
endif()
