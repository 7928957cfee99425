# GoogleTest for the unit tests: the installed package where there is one and it fits; else the
# sources that Debian's googletest package ships, built here with the project's own compiler and
# flags. An installed GoogleTest is built for the host and for the system's default C++ library,
# so it is not used in a cross build, nor where the C++ library is LLVM's libc++ (found by a
# compile check, so -stdlib=libc++ in CMAKE_CXX_FLAGS or a compiler that defaults to it both
# count); PRIMES_GTEST_FROM_SOURCE=ON asks for the source build anywhere. Where neither is found,
# the command and its shell tests still build and run, and a test that fails says what to install,
# so a test run never passes with the unit tests left out.
include(CheckCXXSourceCompiles)

set(PRIMES_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, used when no GoogleTest is installed")
option(PRIMES_GTEST_FROM_SOURCE "Build GoogleTest from PRIMES_GTEST_SOURCE even where one is installed" OFF)

# Quiet: a check that "fails" on every libstdc++ build would read as an error; the line below
# says what was found instead.
block()
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
#include <version>
#ifndef _LIBCPP_VERSION
#error not libc++
#endif
int main() {}
]] PRIMES_USES_LIBCXX)
endblock()
if(PRIMES_USES_LIBCXX)
  message(STATUS "C++ library: LLVM's libc++")
else()
  message(STATUS "C++ library: not LLVM's libc++ (libstdc++ or another)")
endif()

if(NOT CMAKE_CROSSCOMPILING AND NOT PRIMES_USES_LIBCXX AND NOT PRIMES_GTEST_FROM_SOURCE)
  find_package(GTest QUIET)
endif()
if(NOT GTest_FOUND AND EXISTS ${PRIMES_GTEST_SOURCE}/CMakeLists.txt)
  message(STATUS "GoogleTest: built from ${PRIMES_GTEST_SOURCE}")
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
  message(WARNING "GoogleTest not found: the unit tests can't be built (Debian: apt-get install libgtest-dev, or googletest for the sources)")
  add_test(NAME googletest_missing
           COMMAND sh -c "echo 'GoogleTest not found: install it (Debian: apt-get install libgtest-dev, or googletest for the sources) and configure again'; exit 1")
endif()
