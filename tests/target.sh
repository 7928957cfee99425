# Sourced by the shell tests, for cross builds. There PRIMES_RUN holds the emulator that runs the
# target's programs, with its arguments, split at spaces (tests/CMakeLists.txt sets it from
# CMAKE_CROSSCOMPILING_EMULATOR); without it, both functions leave programs as they are.

# on_target PROGRAM [ARG...]: runs a program of the target's.
on_target() {
  if [ -n "${PRIMES_RUN:-}" ]; then
    $PRIMES_RUN "$@"
  else
    "$@"
  fi
}

# wrap_for_target DIR NAME...: replaces the program in each named variable with a script in DIR
# that runs it on the target, so that timeout, taskset, exec and the like run it as they would a
# native program.
wrap_for_target() {
  local dir=$1 name
  shift
  [ -n "${PRIMES_RUN:-}" ] || return 0
  for name in "$@"; do
    printf '#!/usr/bin/env bash\nexec %s %q "$@"\n' "$PRIMES_RUN" "${!name}" >"$dir/$name"
    chmod +x "$dir/$name"
    printf -v "$name" '%s' "$dir/$name"
  done
}

# Where the tests run under an emulator, is_emulated is true.
is_emulated() {
  [ -n "${PRIMES_RUN:-}" ]
}
