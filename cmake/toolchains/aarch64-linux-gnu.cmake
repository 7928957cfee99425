# aarch64: 64-bit ARM. Debian: apt-get install g++-aarch64-linux-gnu qemu-user googletest
set(PRIMES_TARGET aarch64-linux-gnu)
set(PRIMES_QEMU qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
