# GoogleTest for the unit tests: the installed package where there is one; else the sources that
# Debian's googletest package ships (how a cross build gets a GoogleTest for its target), built
# here. Where neither is found, the command and its shell tests still build and run, and a test
# that fails says what to install, so a test run never passes with the unit tests left out.
set(PRIMES_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, used when no GoogleTest is installed")

if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()
if(NOT GTest_FOUND AND EXISTS ${PRIMES_GTEST_SOURCE}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${PRIMES_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Not our code: g++ 12 warns falsely inside it (-Wrestrict in its string handling).
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
  set(GTest_FOUND TRUE)
endif()

if(GTest_FOUND)
  include(GoogleTest)
else()
  message(WARNING "GoogleTest not found: the unit tests can't be built (Debian: apt-get install libgtest-dev)")
  add_test(NAME googletest_missing
           COMMAND sh -c "echo 'GoogleTest not found: install it (Debian: apt-get install libgtest-dev) and configure again'; exit 1")
endif()
