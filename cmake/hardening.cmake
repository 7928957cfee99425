# Debian's hardening flags, for every build but the sanitizers': what `dpkg-buildflags` gives with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all (Debian 12 gives the first five; newer dpkg adds stack
# clash protection and, on x86, control-flow protection), each applied only where the compiler
# or linker takes it (and, for stack clash protection, builds a case it once crashed on), so that
# clang, cross compilers and other systems build as before. The position-independent executable
# is the compilers' default on Debian and asked for anyway.
# Fortification needs optimisation, so the Debug build goes without it (glibc would warn).
# They are given to the command's own code (primes_harden(${primes_layers} primes): every layer
# and the program), which is what the unit tests run, not to the tests' code.
# Measured with primes 1e10 on 4 cores of the 15-core AMD EPYC (48 KiB L1d, 1 MiB L2 a core): the
# output is the same bytes and the time within noise of the unhardened build (figures in the
# commit that added this).
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

option(PRIMES_HARDEN "Build with Debian's hardening flags (stack protector, fortify, full RELRO)" ON)

# Whether the compiler builds optimised code with stack clash protection. A compiler can take
# the flag and still crash on it: MinGW-w64's g++ 12 stops with an internal compiler error (in
# seh_emit_stackalloc) on a function that throws, inlined into two callers, one of them with a
# function-local static, at -O2, as text_buffer.cpp has it. This is that case, compiled only.
function(primes_check_stack_clash_protection result)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(CMAKE_REQUIRED_FLAGS "-O2 -fstack-clash-protection")
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
#include <cstddef>
#include <new>
std::size_t ask();
void* get(std::size_t);
static char* take(std::size_t bytes) {
  void* const p = get(bytes);
  if (!p) throw std::bad_alloc();
  return static_cast<char*>(p);
}
char* grow(std::size_t needed) {
  static const std::size_t unit = ask();
  return take(needed * unit);
}
char* again(std::size_t size) { return take(size); }
]] PRIMES_STACK_CLASH_PROTECTION_BUILDS)
  if(NOT PRIMES_STACK_CLASH_PROTECTION_BUILDS)
    message(STATUS "The compiler fails on optimised code with -fstack-clash-protection: left out")
  endif()
  set(${result} ${PRIMES_STACK_CLASH_PROTECTION_BUILDS} PARENT_SCOPE)
endfunction()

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
    if(${works} AND flag STREQUAL -fstack-clash-protection)
      primes_check_stack_clash_protection(${works}_OPTIMISED)
      set(${works} "${${works}_OPTIMISED}")
    endif()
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
    # MinGW's C library has no stack protector of its own: the flag at the link brings in GCC's
    # libssp, for every program that links the hardened code.
    if(MINGW AND compile_flags MATCHES "-fstack-protector")
      target_link_options(${target} PUBLIC -fstack-protector-strong)
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL EXECUTABLE)
      target_link_options(${target} PRIVATE ${link_flags})
    endif()
  endforeach()
endfunction()
