#!/usr/bin/env bash
# The whole command at far bounds: the count of primes listed and the last two, from published
# tables, read through a pipe by a fast counter. Usage: scale_test.sh PRIMES LIST_SUMMARY
# 1e11 lists 49 GB: with the lists below it, 31 s on two cores of the AMD EPYC machine at 564b21f.
. "$(dirname "$0")/lib.sh"
primes=$1
summary=$2
wrap_for_target primes summary  # in a cross build, through the emulator

# bound, then the number of primes up to it and the last two, as list_summary prints them
check() {
  local bound=$1 expected=$2
  local got
  got=$("$primes" "$bound" | "$summary")
  [ "$got" = "$expected" ] || fail "primes $bound: '$got', not '$expected'"
}

check 2147483648 "105097565 2147483629 2147483647"
check 4294967296 "203280221 4294967279 4294967291"
# 1e11 is read as the float nearest to it, 99999997952.
check 1e11 "4118054725 99999997913 99999997919"

finish "scale tests"
