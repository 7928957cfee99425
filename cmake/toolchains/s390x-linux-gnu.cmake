# s390x: big-endian and 64-bit. Debian: apt-get install g++-s390x-linux-gnu qemu-user googletest
set(PRIMES_TARGET s390x-linux-gnu)
set(PRIMES_QEMU qemu-s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
