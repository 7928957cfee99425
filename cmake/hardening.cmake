# Debian's hardening flags, for every build but the sanitizers': what `dpkg-buildflags` gives with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all (Debian 12 gives the first five; newer dpkg adds stack
# clash protection and, on x86, control-flow protection), each applied only where the compiler
# or linker takes it, so that clang, cross compilers and other systems build as before. The
# position-independent executable is the compilers' default on Debian and asked for anyway.
# Fortification needs optimisation, so the Debug build goes without it (glibc would warn).
# They are given to the command's own code (primes_harden(primes_core primes)), which is what the
# unit tests run, not to the tests' code.
# Measured with primes 1e10 on 4 cores of the 15-core AMD EPYC (48 KiB L1d, 1 MiB L2 a core): the
# output is the same bytes and the time within noise of the unhardened build (figures in the
# commit that added this).
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

option(PRIMES_HARDEN "Build with Debian's hardening flags (stack protector, fortify, full RELRO)" ON)

# Gives each target the flags its compiler takes, and each program the link flags.
function(primes_harden)
  if(NOT PRIMES_HARDEN OR PRIMES_SANITIZED)
    return()
  endif()
  set(compile_flags)
  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection
               "-Wformat -Werror=format-security" -fPIE)
    string(MAKE_C_IDENTIFIER "PRIMES_CXX ${flag}" works)
    check_cxx_compiler_flag("${flag}" ${works})
    if(${works})
      separate_arguments(flag)
      list(APPEND compile_flags ${flag})
    endif()
  endforeach()
  # Some compilers define _FORTIFY_SOURCE themselves (Ubuntu's): undefined first, never redefined.
  set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  list(APPEND compile_flags $<${optimised}:-U_FORTIFY_SOURCE> $<${optimised}:-D_FORTIFY_SOURCE=2>)
  set(link_flags)
  foreach(flag -Wl,-z,relro -Wl,-z,now -pie)
    string(MAKE_C_IDENTIFIER "PRIMES_LD ${flag}" works)
    check_linker_flag(CXX ${flag} ${works})
    if(${works})
      list(APPEND link_flags ${flag})
    endif()
  endforeach()
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${compile_flags})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL EXECUTABLE)
      target_link_options(${target} PRIVATE ${link_flags})
    endif()
  endforeach()
endfunction()
