# What every cross build with Debian's cross compilers shares; included by the toolchain file of
# each target, which sets PRIMES_TARGET (the GNU triplet, the compilers' prefix), PRIMES_QEMU (the
# qemu-user program for it) and CMAKE_SYSTEM_PROCESSOR first. Debian's cross packages put the
# target's C library and headers under /usr/TRIPLET, where qemu-user's -L finds the target's
# dynamic loader, so the tests run the target's programs through qemu on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${PRIMES_TARGET}-gcc)  # GoogleTest's project enables C too
set(CMAKE_CXX_COMPILER ${PRIMES_TARGET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${PRIMES_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user names the program qemu-ARCH; qemu-user-static, qemu-ARCH-static.
find_program(PRIMES_QEMU_PROGRAM NAMES ${PRIMES_QEMU} ${PRIMES_QEMU}-static)
if(NOT PRIMES_QEMU_PROGRAM)
  set(PRIMES_QEMU_PROGRAM ${PRIMES_QEMU})  # the tests will say it is missing
endif()

# The target's dynamic loader also reads the build machine's /etc/ld.so.cache, which can name a
# C library of the same architecture from another build (Debian's libc6-i386, which clang's
# runtime package brings in, puts one in /lib32); loaded with the cross package's loader, it hangs
# in the first pthread_create. LD_LIBRARY_PATH makes the loader take the cross package's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PRIMES_QEMU_PROGRAM} -L /usr/${PRIMES_TARGET}
                                  -E LD_LIBRARY_PATH=/usr/${PRIMES_TARGET}/lib)
