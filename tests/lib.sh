# Sourced first by every shell test: a scratch folder removed on exit, how a check fails or a test
# is skipped and how it ends, and the runner for a cross build's programs.
set -u
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# fail MESSAGE: reports a failed check; the test goes on and fails at `finish`.
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# skip REASON: ends the test as skipped (CTest's SKIP_RETURN_CODE 77).
skip() {
  echo "SKIPPED: $*"
  exit 77
}

# finish WHAT: ends the test, failed if any check failed ("all WHAT passed" otherwise).
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed in the $*"
    exit 1
  fi
  echo "all $* passed"
  exit 0
}

# In a cross build PRIMES_RUN holds the emulator that runs the target's programs, with its
# arguments, split at spaces (tests/CMakeLists.txt sets it from CMAKE_CROSSCOMPILING_EMULATOR);
# without it, the functions below leave programs as they are.

# on_target PROGRAM [ARG...]: runs a program of the target's.
on_target() {
  if [ -n "${PRIMES_RUN:-}" ]; then
    $PRIMES_RUN "$@"
  else
    "$@"
  fi
}

# wrap_for_target NAME...: replaces the program in each named variable with a script in the
# scratch folder that runs it on the target, so that timeout, taskset, exec and the like run it as
# they would a native program.
wrap_for_target() {
  local name
  [ -n "${PRIMES_RUN:-}" ] || return 0
  for name in "$@"; do
    printf '#!/usr/bin/env bash\nexec %s %q "$@"\n' "$PRIMES_RUN" "${!name}" >"$scratch/$name"
    chmod +x "$scratch/$name"
    printf -v "$name" '%s' "$scratch/$name"
  done
}

# Where the tests run under an emulator, is_emulated is true.
is_emulated() {
  [ -n "${PRIMES_RUN:-}" ]
}

# Where the programs are built for Windows (PRIMES_SYSTEM, from CMAKE_SYSTEM_NAME), for_windows is
# true: there a reader that goes away ends a run with status 1, as Windows has no SIGPIPE.
for_windows() {
  [ "${PRIMES_SYSTEM:-}" = Windows ]
}
