# Windows on x86-64, cross-built with Debian's MinGW-w64 and run under Wine.
# Debian: apt-get install g++-mingw-w64-x86-64-posix wine wine64
# The posix flavour of the compilers is the one with std::thread (through winpthread); the
# win32 flavour has none. The tests run the programs through wine-run.sh, which keeps Wine's
# configuration in the build folder and its messages out of the tests' output.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PRIMES_TARGET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PRIMES_TARGET}-gcc-posix)  # GoogleTest's project enables C too
set(CMAKE_CXX_COMPILER ${PRIMES_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${PRIMES_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PRIMES_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

# Every program links GCC's runtimes in (the command does so anyway, link_runtime.cmake), the
# tests' own too: Wine then finds no DLL that a Windows machine lacks, for them or the command.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
