# How the command is linked. PRIMES_CXX_RUNTIME names the choice for the C++ runtime (libstdc++
# or libc++, with libgcc):
#   static (the default): linked into the command wherever the linker takes -static-libstdc++ and
#     -static-libgcc. Loading the shared runtime costs more than the whole of a small listing:
#     primes 1000 took 0.70 ms so against 1.06 ms shared (means of 500 runs side by side in one
#     hyperfine run, taskset -c 4-7, 15-core AMD EPYC (48 KiB L1d, 1 MiB L2), Debian 12, g++
#     12.2). The .deb then
#     depends on libc6 alone; built on Debian 12 it needs glibc 2.35 (Ubuntu 22.04), for the
#     static unwinder's _dl_find_object, where the program's own calls need 2.34.
#   shared: the distribution's libstdc++6 and libgcc-s1, updated with the system, and glibc 2.34
#     built here; a slower start-up.
# Either way the C library stays shared, as distributions require. PRIMES_STATIC asks for a fully
# static program, for the last fraction of a millisecond: it is used only where a static link
# works (Apple's linker refuses it, and some distributions lack the static C library).
#
# The command is linked with --gc-sections. Without it the static libstdc++ brings along
# std::random_device (its copy-on-write string instantiations name it, and std::thread's
# system_error pulls those in), and with it arc4random, new in glibc 2.36: the .deb then needed
# libc6 (>= 2.36) for code the command never runs. The listing's output is the same bytes.
#
# On Windows (MinGW-w64) the runtimes beyond Windows' own are GCC's: libstdc++, libgcc, winpthread
# (std::thread's) and libssp (the stack protector's), each a DLL that would have to travel with
# primes.exe. There -static links them all in, and the program needs only the system's DLLs
# (KERNEL32.dll and msvcrt.dll), whatever PRIMES_CXX_RUNTIME and PRIMES_STATIC say.
#
# The section .comment (the compilers' version strings) is removed from the command: nothing
# reads it, and Debian's policy check flags it.
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

set(PRIMES_CXX_RUNTIME static CACHE STRING "How the C++ runtime is linked: static or shared")
set_property(CACHE PRIMES_CXX_RUNTIME PROPERTY STRINGS static shared)
if(NOT PRIMES_CXX_RUNTIME MATCHES "^(static|shared)$")
  message(FATAL_ERROR "PRIMES_CXX_RUNTIME is '${PRIMES_CXX_RUNTIME}': give static or shared")
endif()

# Links `target` as above, and sets PRIMES_LINKED to what came of it: `static` (the whole
# program), `runtime` (the C++ runtime linked in) or `shared`.
function(primes_link_runtime target)
  if(CMAKE_OBJCOPY)
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${target}>
                       VERBATIM)
  endif()
  set(PRIMES_LINKED shared PARENT_SCOPE)
  if(PRIMES_SANITIZED)
    return()  # the sanitizer runtimes want the shared C++ runtime
  endif()
  check_linker_flag(CXX -Wl,--gc-sections PRIMES_LINKS_GC_SECTIONS)
  if(PRIMES_LINKS_GC_SECTIONS)
    target_link_options(${target} PRIVATE -Wl,--gc-sections)
  endif()
  set(program "#include <string>\nint main(int argc, char**) { return int(std::to_string(argc).size()); }")
  if(PRIMES_STATIC OR MINGW)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static)
    check_cxx_source_compiles("${program}" PRIMES_LINKS_STATIC)
    if(PRIMES_LINKS_STATIC)
      target_link_options(${target} PRIVATE -static)
      set(PRIMES_LINKED static PARENT_SCOPE)
      return()
    endif()
    message(STATUS "A static link does not work here: the command is linked dynamically")
  endif()
  if(PRIMES_CXX_RUNTIME STREQUAL shared)
    return()
  endif()
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  check_cxx_source_compiles("${program}" PRIMES_LINKS_STATIC_RUNTIME)
  if(PRIMES_LINKS_STATIC_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    set(PRIMES_LINKED runtime PARENT_SCOPE)
  else()
    message(STATUS "The C++ runtime can't be linked in here: it is linked as a shared library")
  endif()
endfunction()
