# emulated_kernel_tests: the AVX2 and AVX-512 kernels' tests, run on any x86-64 processor through
# portable implementations of the intrinsics (emulated_intrinsics/immintrin.h, on SIMDe), so that
# a machine without AVX-512 still tests those kernels. The kernels are built from the command's
# own sources, unchanged; here each says it runs, and the tests skip none of them: a test that
# skips fails (GoogleTest's skip pattern is replaced by one that matches nothing). Built where the target is x86-64 and SIMDe is found (Debian: libsimde-dev); the
# tests are labelled unit and emulated, and named emulated:SUITE.TEST.
#
# Every source file of a vector kernel is in this list: configuring fails for one that is not.
set(primes_vector_kernels
  src/sieve/medium_cross_avx512.cpp
  src/sieve/medium_jump_avx2.cpp
  src/sieve/medium_jump_avx512.cpp
  src/text/format_avx2.cpp
  src/text/format_avx512.cpp
)
set(primes_vector_kernel_tests format_test.cpp medium_cross_test.cpp medium_jump_test.cpp)

file(GLOB_RECURSE found RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/src/*_avx2.cpp ${PROJECT_SOURCE_DIR}/src/*_avx512.cpp)
foreach(kernel IN LISTS found)
  if(NOT kernel IN_LIST primes_vector_kernels)
    message(SEND_ERROR "${kernel} is a vector kernel missing from primes_vector_kernels "
                       "(tests/emulated_kernels.cmake): its tests would not run emulated")
  endif()
endforeach()

find_path(PRIMES_SIMDE_INCLUDE_DIR simde/x86/avx512.h)
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" OR WIN32)
  return()
endif()
if(NOT PRIMES_SIMDE_INCLUDE_DIR)
  message(STATUS "No SIMDe (Debian: libsimde-dev): the vector kernels are tested only where the "
                 "processor has them")
  return()
endif()

list(TRANSFORM primes_vector_kernels PREPEND ${PROJECT_SOURCE_DIR}/)
add_library(emulated_kernels OBJECT ${primes_vector_kernels})
# This folder's immintrin.h comes before the compiler's own.
target_include_directories(emulated_kernels BEFORE PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/emulated_intrinsics)
target_include_directories(emulated_kernels SYSTEM PRIVATE ${PRIMES_SIMDE_INCLUDE_DIR})
target_link_libraries(emulated_kernels PUBLIC primes_core)
# GCC notes that vectors are passed by value without the instructions, in SIMDe's functions. The
# instructions' lanes wrap where SIMDe's sums of signed lanes overflow, which UBSan would report.
target_compile_options(emulated_kernels PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-psabi>
                                                -fno-sanitize=signed-integer-overflow)

# The emulated kernels come first on the link line, so the library's own are not taken.
add_executable(emulated_kernel_tests ${primes_vector_kernel_tests})
target_link_libraries(emulated_kernel_tests PRIVATE emulated_kernels primes_core GTest::gtest_main)
gtest_discover_tests(emulated_kernel_tests TEST_PREFIX emulated: NO_PRETTY_VALUES
                     DISCOVERY_TIMEOUT ${discovery_timeout}
                     PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "a^"
                                FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
primes_add_label(emulated_kernel_tests emulated)
