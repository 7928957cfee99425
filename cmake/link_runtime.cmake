# How the command is linked. Loading libstdc++ at start-up costs more than the whole of a small
# listing, so the C++ runtime is linked in wherever the linker takes -static-libstdc++ and
# -static-libgcc; the C library stays shared, as distributions require. PRIMES_STATIC asks for a
# fully static program, for the last fraction of a millisecond: it is used only where a static
# link works (Apple's linker refuses it, and some distributions lack the static C library).
include(CheckCXXSourceCompiles)

function(primes_link_runtime target)
  if(PRIMES_SANITIZE)
    return()  # the sanitizer runtimes want the shared C++ runtime
  endif()
  set(program "#include <string>\nint main(int argc, char**) { return int(std::to_string(argc).size()); }")
  if(PRIMES_STATIC)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static)
    check_cxx_source_compiles("${program}" PRIMES_LINKS_STATIC)
    if(PRIMES_LINKS_STATIC)
      target_link_options(${target} PRIVATE -static)
      return()
    endif()
    message(STATUS "A static link does not work here: the command is linked dynamically")
  endif()
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  check_cxx_source_compiles("${program}" PRIMES_LINKS_STATIC_RUNTIME)
  if(PRIMES_LINKS_STATIC_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
