# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE): a .deb whose dependencies
# dpkg-shlibdeps is to find is not made where it or `file` is missing, as CPack would make one
# that depends on nothing and report success.
if(CPACK_GENERATOR STREQUAL DEB AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  find_program(dpkg_shlibdeps dpkg-shlibdeps)
  find_program(file_program file)
  if(NOT dpkg_shlibdeps OR NOT file_program)
    message(FATAL_ERROR "cpack -G DEB needs dpkg-shlibdeps and file to find the package's "
                        "dependencies (Debian: dpkg-dev, file)")
  endif()
endif()
