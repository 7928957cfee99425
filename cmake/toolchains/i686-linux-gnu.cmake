# i686: 32-bit x86. Debian: apt-get install g++-i686-linux-gnu qemu-user googletest
set(PRIMES_TARGET i686-linux-gnu)
set(PRIMES_QEMU qemu-i386)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
