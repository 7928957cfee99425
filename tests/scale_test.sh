#!/usr/bin/env bash
# The whole command at 2^31 and 2^32: the count of primes listed, and the last ones, from published
# tables. Usage: scale_test.sh PRIMES
set -u
primes=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$(dirname "$0")/target.sh"
wrap_for_target "$scratch" primes  # in a cross build, through the emulator
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# bound, number of primes up to it, the last two
check() {
  local bound=$1 count=$2 tail=$3
  local got
  got=$("$primes" "$bound" | tr -cd '\t' | wc -c)
  [ "$got" -eq "$count" ] || fail "primes $bound listed $got primes, not $count"
  got=$("$primes" "$bound" | tail -c ${#tail})
  [ "$got" = "$tail" ] || fail "primes $bound ends with '$got', not '$tail'"
}

check 2147483648 105097565 $'2147483629\t2147483647\t'
check 4294967296 203280221 $'4294967279\t4294967291\t'

[ "$failures" -eq 0 ] || exit 1
echo "all scale tests passed"
