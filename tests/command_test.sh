#!/usr/bin/env bash
# The command as a user runs it: output bytes, stderr, and the exit status of each kind of ending.
# Usage: command_test.sh PART PRIMES REFERENCE_PRIMES, where PART is one of
#   output       what is written, against the reference; a closed stdout; a slow reader
#   full_disk    a full disk, on /dev/full
#   reader_gone  a reader that goes away, and a huge bound that must start at once
#   memory       whole lists and that huge bound under address-space limits
#   native       a cross build's lists against a native build's (NATIVE_PRIMES, a fourth argument)
# Each part is a test of its own, so that a part whose tools or device a platform lacks, or that
# can't run under an emulator, is reported as skipped (status 77) while the others still run.
. "$(dirname "$0")/lib.sh"
part=$1
primes=$2
reference=$3
native=${4:-}
wrap_for_target primes reference

# expect STATUS EXPECTED_OUTPUT [ARG...]: runs the command and compares status, stdout and stderr.
expect() {
  local status=$1 expected=$2
  shift 2
  "$primes" "$@" >"$scratch/out" 2>"$scratch/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "primes $* exited $got, not $status"
  [ "$(cat "$scratch/out"; echo .)" = "$expected." ] || fail "primes $* wrote '$(head -c 80 "$scratch/out")'"
  [ ! -s "$scratch/err" ] || fail "primes $* wrote to stderr"
}

# same ARGS... -- ARGS...: both runs write the same bytes with status 0.
same() {
  local left=() right=()
  while [ "$1" != -- ]; do left+=("$1"); shift; done
  shift
  right=("$@")
  "$primes" "${left[@]}" >"$scratch/left"
  "$primes" "${right[@]}" >"$scratch/right"
  cmp -s "$scratch/left" "$scratch/right" || fail "primes ${left[*]} and primes ${right[*]} differ"
}

output() {
  # The command's edge cases, byte for byte.
  expect 0 $'2\t3\t5\t7\t' 10
  expect 0 $'2\t' 2
  expect 0 $'2\t3\t' 3
  expect 0 '' 1
  expect 0 $'2\t' 1.5
  expect 0 $'2\t3\t5\t7\t11\t' 10.5
  expect 0 $'2\t3\t5\t7\t11\t13\t17\t19\t23\t' 25
  expect 0 $'2\t3\t5\t7\t11\t13\t17\t19\t23\t29\t31\t37\t41\t43\t47\t' 49
  expect 0 $'2\t3\t5\t7\t11\t13\t17\t' '  17xyz'
  expect 0 $'2\t3\t5\t7\t' 10 20
  for nothing in 0 -5 abc 0x10 '' INF +NAN -NAN -INF -1e30 1e-40; do
    expect 0 '' "$nothing"
  done
  expect 0 ''  # no argument at all
  same 1e2 -- 100
  same 16777217 -- 16777216
  "$primes" 100 | tr '\t' '\n' | grep -c . | grep -qx 25 || fail "primes 100 does not list 25 primes"

  # Bounds no 64-bit list can answer: nothing written, a failure status.
  for huge in +INF +INFINITY 1e20 1e30 3.4028235e38 1e39; do
    expect 2 '' "$huge"
  done

  # Against the reference, on one processor and on all of them, across segment edges.
  # Segments are 983040 integers long on many processors and 3932160 on one.
  for n in 1000 983039 983040 983041 2949150 3932159 3932160 3932161 10000019; do
    "$reference" "$n" >"$scratch/expected"
    "$primes" "$n" | cmp -s - "$scratch/expected" || fail "primes $n differs from the reference"
    if command -v taskset >/dev/null; then
      taskset -c 0 "$primes" "$n" | cmp -s - "$scratch/expected" ||
        fail "primes $n on one processor differs from the reference"
    fi
  done

  # Only digits and tabs, ending in a tab.
  "$primes" 1e6 >"$scratch/out"
  [ "$(tail -c 1 "$scratch/out" | od -An -c | tr -d ' ')" = '\t' ] || fail "the last byte is not a tab"
  [ "$(tr -d '0-9\t' <"$scratch/out" | wc -c)" -eq 0 ] || fail "bytes other than digits and tabs"

  "$primes" 100 >&- 2>"$scratch/err"
  [ $? -eq 1 ] || fail "a closed stdout is not reported"
  [ ! -s "$scratch/err" ] || fail "a failure wrote to stderr"

  # A slow reader still gets the whole list.
  "$reference" 3000000 >"$scratch/expected"
  "$primes" 3e6 | (sleep 1; cat) | cmp -s - "$scratch/expected" || fail "a slow reader lost text"
}

full_disk() {
  [ -w /dev/full ] || skip "no /dev/full here to stand for a full disk"
  "$primes" 100 >/dev/full 2>"$scratch/err"
  [ $? -eq 1 ] || fail "a full disk is not reported"
  "$primes" 1e8 >/dev/full 2>>"$scratch/err"
  [ $? -eq 1 ] || fail "a full disk is not reported on a long list"
  [ ! -s "$scratch/err" ] || fail "a failure wrote to stderr"

  # A file size limit ends the run by SIGXFSZ, as a reader gone ends it by SIGPIPE; with the
  # signal ignored, the failed write ends it with status 1.
  # (The subshell keeps the shell's own note of the signal out of the log.)
  (bash -c 'ulimit -f 100; exec "$1" 1e6 >"$2"' _ "$primes" "$scratch/big"; exit $?) 2>/dev/null
  [ $? -eq 153 ] || fail "a file size limit did not end the run by SIGXFSZ"
  bash -c 'trap "" XFSZ; ulimit -f 100; exec "$1" 1e6 >"$2"' _ "$primes" "$scratch/big" 2>>"$scratch/err"
  [ $? -eq 1 ] || fail "with SIGXFSZ ignored, a file size limit is not reported"
  [ "$(stat -c %s "$scratch/big")" -eq 102400 ] || fail "not all that the file could take was written"
}

reader_gone() {
  command -v timeout >/dev/null || skip "no timeout command here to bound the runs that must stop"
  # By default SIGPIPE ends the run; ignored, the run fails at once (a listing up to 1.8e19 that
  # carried on would be stopped by the timeout, status 124).
  # Windows has no SIGPIPE: there the failed write ends the run, with status 1.
  timeout 20 "$primes" 1.8e19 | head -c 100 >/dev/null
  status=${PIPESTATUS[0]}
  if for_windows; then
    [ "$status" -eq 1 ] || fail "a reader that went away is not reported at once ($status)"
  else
    [ "$status" -eq 141 ] || fail "a reader that went away did not end the run by SIGPIPE"
  fi
  (trap '' PIPE; timeout 20 "$primes" 1.8e19 | head -c 100 >/dev/null; exit "${PIPESTATUS[0]}")
  [ $? -eq 1 ] || fail "with SIGPIPE ignored, a reader that went away is not reported at once"

  # A huge bound starts at once.
  "$reference" 10000 | head -c 1000 >"$scratch/expected"
  timeout 10 "$primes" 1.8e19 | head -c 1000 >"$scratch/out"
  cmp -s "$scratch/out" "$scratch/expected" || fail "primes 1.8e19 does not start with the small primes"
}

memory() {
  # The sanitizers reserve terabytes of address space, and qemu-user's own memory counts against
  # the limit too: neither leaves the command's own use to be measured.
  [ -z "${PRIMES_SANITIZED:-}" ] || skip "address-space limits can't be tested under the sanitizers"
  ! is_emulated || skip "address-space limits can't be tested under an emulator"
  (ulimit -v 65536) 2>/dev/null || skip "ulimit -v does not limit the address space here"
  command -v timeout >/dev/null || skip "no timeout command here to bound the runs that must stop"

  # A huge bound starts at once in little memory.
  "$reference" 10000 | head -c 1000 >"$scratch/expected"
  (
    ulimit -v 65536
    timeout 10 "$primes" 1.8e19 | head -c 1000 >"$scratch/out"
  )
  cmp -s "$scratch/out" "$scratch/expected" || fail "primes 1.8e19 does not start with the small primes in 64 MiB"

  # 64 MiB leaves too little for every thread's default stack, but the list comes whole; tighter
  # limits may fail the run, but never with status 0 and a short list.
  "$reference" 30000000 >"$scratch/expected"
  for limit in 65536 16384 8192 4096 2048 1024; do
    # At the smallest limits the kernel can't map the program itself and kills it with SIGSEGV
    # during exec: a failure status, whose shell message is kept out of the log.
    bash -c '(ulimit -v "$1"; exec "$2" 3e7); exit $?' _ "$limit" "$primes" >"$scratch/out" 2>/dev/null
    status=$?
    if [ "$limit" -eq 65536 ] && [ "$status" -ne 0 ]; then
      fail "under ulimit -v $limit the run failed ($status)"
    fi
    if [ "$status" -eq 0 ] && ! cmp -s "$scratch/out" "$scratch/expected"; then
      fail "under ulimit -v $limit a short or wrong list came with status 0"
    fi
  done
}

# The same bytes and status as the build machine's own build, for the edge cases and for bounds
# at the float's and the list's limits (2147483520 is the float just below 2^31, 16777217 reads as
# 2^24), up to the 2 GB list of 2^32, compared as they stream.
native() {
  [ -n "$native" ] || skip "no native build given to compare with"
  [ -x "$native" ] || skip "no native build at $native: build the command natively first"
  mkfifo "$scratch/native"
  local args
  for args in 0 1 2 3 10 10.5 1e2 '  17xyz' -5 abc 0x10 '' 65536 1e6 16777217 2147483520 \
    4294967296 +INF 1e8 1e20 NONE; do
    local given=("$args")
    [ "$args" != NONE ] || given=()  # no argument at all
    "$native" "${given[@]}" >"$scratch/native" &
    "$primes" "${given[@]}" 2>"$scratch/err" | cmp -s - "$scratch/native"
    local statuses=("${PIPESTATUS[@]}")
    wait $!
    local native_status=$?
    [ "${statuses[1]}" -eq 0 ] || fail "primes '${given[*]}' differs from the native build's list"
    [ "${statuses[0]}" -eq "$native_status" ] ||
      fail "primes '${given[*]}' exited ${statuses[0]}, the native build $native_status"
    [ ! -s "$scratch/err" ] || fail "primes '${given[*]}' wrote to stderr"
  done
}

case $part in
  output | full_disk | reader_gone | memory | native) "$part" ;;
  *) echo "unknown part: $part"; exit 2 ;;
esac
finish "command tests in $part"
