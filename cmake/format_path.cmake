# PRIMES_FORMAT_PATH forces the path that turns primes into text, and the same vector path for
# the medium primes' jumps and crossing, so that benchmarks and tests can time and run each one on a processor
# that has a faster one (bench/compare.py's forced cases): a forced avx2 build runs as a processor
# without AVX-512 would. The command itself keeps no configuration: the path is fixed when it is
# built.
#
# A forced path the processor building the command lacks is refused here, clearly, rather than
# built: a benchmark of it would quietly time another path. Cross builds can't be asked, so there
# only the target's architecture is checked. A forced build taken to a processor without its path
# still runs: format_primes gives way to the fastest path that processor has (format.hpp).
include(CheckCXXSourceRuns)

set(primes_avx2_features avx2 popcnt)
set(primes_avx512_features avx512f avx512bw avx512dq avx512vbmi avx512vbmi2 popcnt)

function(primes_format_path target)
  if(NOT PRIMES_FORMAT_PATH MATCHES "^(auto|portable|avx2|avx512)$")
    message(FATAL_ERROR "PRIMES_FORMAT_PATH is ${PRIMES_FORMAT_PATH}: it must be one of auto, "
                        "portable, avx2 or avx512")
  endif()
  if(PRIMES_FORMAT_PATH STREQUAL "auto")
    return()
  endif()
  if(NOT PRIMES_FORMAT_PATH STREQUAL "portable")
    if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
      message(FATAL_ERROR "PRIMES_FORMAT_PATH=${PRIMES_FORMAT_PATH} needs an x86-64 target; this "
                          "build is for ${CMAKE_SYSTEM_PROCESSOR}")
    endif()
    if(NOT CMAKE_CROSSCOMPILING)
      set(checks "")
      foreach(feature ${primes_${PRIMES_FORMAT_PATH}_features})
        string(APPEND checks " && __builtin_cpu_supports(\"${feature}\")")
      endforeach()
      check_cxx_source_runs("int main() { __builtin_cpu_init(); return (1${checks}) ? 0 : 1; }"
                            PRIMES_CPU_HAS_${PRIMES_FORMAT_PATH})
      if(NOT PRIMES_CPU_HAS_${PRIMES_FORMAT_PATH})
        list(JOIN primes_${PRIMES_FORMAT_PATH}_features ", " features)
        message(FATAL_ERROR "PRIMES_FORMAT_PATH=${PRIMES_FORMAT_PATH}: this processor lacks what "
                            "that path needs (${features}); choose auto, portable or a path it has")
      endif()
    endif()
  endif()
  target_compile_definitions(${target} PUBLIC PRIMES_FORMAT_PATH_FORCED=${PRIMES_FORMAT_PATH})
  message(STATUS "Formatting path forced: ${PRIMES_FORMAT_PATH}")
endfunction()
