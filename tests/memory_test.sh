#!/usr/bin/env bash
# The command where memory is short or runs out: every run ends by itself, with status 0 and the
# whole list or status 3 and an exact prefix of it, and a run that one thread could finish is
# finished. Usage: memory_test.sh PART PRIMES LIST_SUMMARY [FAIL_ALLOC [README]], where PART is
#   sweep    address-space limits (ulimit -v) from 4 to 128 MiB, on 1, 2, 4 and every processor
#   failing  allocations that fail from some moment on (FAIL_ALLOC, preloaded)
#   cgroup   a control group's memory limit of 12 and 16 MiB, to /dev/null and into a pipe
#   far      the limits that once made 10^10 wait for ever, on 2 and 4 processors
#   figures  each limit README names for one thread's 10^10, on 1, 2 and every processor
# The processors are the first of those the test is given (its affinity), never fixed numbers.
. "$(dirname "$0")/lib.sh"
part=$1
primes=$2
summary=$3
fail_alloc=${4:-}
[ "$fail_alloc" != none ] || fail_alloc=  # none built (Windows)
readme=${5:-}
wrap_for_target primes summary

[ -z "${PRIMES_SANITIZED:-}" ] || skip "the sanitizers' own memory hides the command's"
! is_emulated || skip "the emulator's own memory counts against the limits"
command -v taskset >/dev/null || skip "no taskset here to choose the processors"

# The processors this test may use, from its affinity, one a word.
allowed=()
for range in $(grep '^Cpus_allowed_list:' /proc/self/status | cut -f2 | tr ',' ' '); do
  allowed+=($(seq "${range%-*}" "${range#*-}"))
done
[ "${#allowed[@]}" -gt 0 ] || skip "no affinity list in /proc/self/status"
# first N: the first N of them (all, if fewer), as taskset -c takes them.
first() {
  local list=("${allowed[@]:0:$1}")
  local IFS=,
  echo "${list[*]}"
}
# sets_of N...: the first N processors for each N, each set once however few there are.
sets_of() {
  local n cores sets=()
  for n in "$@"; do
    cores=$(first "$n")
    [[ " ${sets[*]} " == *" $cores "* ]] || sets+=("$cores")
  done
  echo "${sets[@]}"
}
every=${#allowed[@]}
read -ra core_sets <<<"$(sets_of 1 2 4 "$every")"

# The whole list's summary and first MiB, from a run with no limit.
bound=1e9
expect_list() {
  bound=$1
  "$primes" "$bound" | "$summary" >"$scratch/whole"
  "$primes" "$bound" | head -c 1048576 >"$scratch/start"
}

# until_stuck COMMAND...: runs COMMAND, and ends it with status 124 only once it has written
# nothing for 20 s. A run that others' work slows down still writes, and is let finish however long
# it takes (a time limit failed 10^10 in 12 MiB with every core kept busy); one that waits for ever
# writes nothing. Without /proc/PID/io nothing is watched, and the test's own time limit catches
# a run that never ends.
until_stuck() {
  "$@" &
  local pid=$!
  (
    last='' quiet=0
    while sleep 1; do
      now=$(grep '^wchar' "/proc/$pid/io" 2>/dev/null) || exit 0
      if [ "$now" != "$last" ]; then
        last=$now quiet=0
      elif ((++quiet >= 20)); then
        touch "$scratch/stuck"
        kill -KILL "$pid"
        exit 0
      fi
    done
  ) >/dev/null 2>&1 &
  local watcher=$!
  wait "$pid"
  local status=$?
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  if [ -e "$scratch/stuck" ]; then
    rm -f "$scratch/stuck"
    return 124
  fi
  return "$status"
}

# check WHAT STATUS: the run that wrote $scratch/summary and $scratch/head ended as it may: by
# itself, with status 0 and the whole list, or status 3 and a prefix of it.
check() {
  local what=$1 status=$2
  case $status in
    0) cmp -s "$scratch/summary" "$scratch/whole" ||
         fail "$what: status 0 with '$(cat "$scratch/summary")', not '$(cat "$scratch/whole")'" ;;
    3) cmp -s -n "$(stat -c %s "$scratch/head")" "$scratch/head" "$scratch/start" ||
         fail "$what: status 3 after a list that is not a prefix"
       [ "$(cut -d' ' -f1 "$scratch/summary")" -lt "$(cut -d' ' -f1 "$scratch/whole")" ] ||
         fail "$what: status 3 after the whole list" ;;
    124) fail "$what: wrote nothing for 20 s" ;;
    *) fail "$what: status $status" ;;
  esac
}

# run WHAT SETUP CORES [ENV...]: runs the command on the bound under SETUP (shell commands: a
# limit), pinned to CORES, with the environment variables ENV (for it alone), its list through the
# summary and its first MiB kept; then checks the ending.
run() {
  local what=$1 setup=$2 cores=$3
  shift 3
  until_stuck bash -c "$setup"'; exec taskset -c "$1" env "${@:4}" "$2" "$3"' _ "$cores" \
    "$primes" "$bound" "$@" 2>/dev/null | tee -p >(head -c 1048576 >"$scratch/head") |
    "$summary" >"$scratch/summary"
  local status=${PIPESTATUS[0]}
  wait
  check "$what on processors $cores" "$status"
  last_status=$status
}

sweep() {
  (ulimit -v 65536) 2>/dev/null || skip "ulimit -v does not limit the address space here"
  expect_list 1e9
  # Every 128 KiB where one thread's footprint starts to fit, coarser above, where teams grow.
  # Below some limit the kernel can't even load the command (or its runners: taskset, env), and
  # nothing of it runs: from where it starts, listing nothing, on.
  local limits=() kib=4096
  while ! until_stuck bash -c 'ulimit -v "$1"; exec taskset -c "$3" env "$2" 1' _ "$kib" "$primes" \
    "$(first 1)" 2>/dev/null; do
    kib=$((kib + 128))
  done
  # Just above that the C++ runtime can't set aside the memory it throws exceptions from, and a
  # run that runs out can only abort (status 134, seen 128 KiB above where a clang build loads):
  # from half a MiB on, a run can always say it ran out.
  for ((kib += 512; kib < 12288; kib += 128)); do limits+=("$kib"); done
  for ((kib = 12288; kib < 32768; kib += 2048)); do limits+=("$kib"); done
  for ((kib = 32768; kib <= 131072; kib += 16384)); do limits+=("$kib"); done
  local cores listed
  for cores in "${core_sets[@]}"; do
    listed=0
    for kib in "${limits[@]}"; do
      run "ulimit -v $kib" "ulimit -v $kib" "$cores"
      [ "$last_status" -eq 0 ] && listed=1
      # Once a limit lists everything, a larger one must too.
      [ "$listed" -eq 0 ] || [ "$last_status" -eq 0 ] ||
        fail "ulimit -v $kib on processors $cores failed after a smaller limit listed all"
    done
    [ "$listed" -eq 1 ] || fail "no limit up to 128 MiB listed everything on processors $cores"
  done
}

failing() {
  [ -n "$fail_alloc" ] || skip "no allocation-failing library was built"
  expect_list 1e9
  # Preloading must take: with one allocation allowed, the run cannot list. (With none, not even
  # the C++ runtime could start.)
  run "preloaded" : "$(first 1)" LD_PRELOAD="$fail_alloc" PRIMES_FAIL_AFTER=1
  [ "$last_status" -ne 0 ] || skip "preloading does not reach this build's allocations"
  local cores after
  for cores in $(sets_of 1 2 3 4 8 "$every"); do
    for after in 1 2 3 5 8 12 16 20 25 30 40 50 60 80 100 150 200 400 1000; do
      run "allocations failing after $after" : "$cores" LD_PRELOAD="$fail_alloc" \
        PRIMES_FAIL_AFTER="$after"
    done
  done
}

# Makes a control group with a memory limit, for the runs in it, or says why not and fails.
make_cgroup() {
  local own
  own=$(grep -E '^[0-9]+:([^:]*,)?memory(,[^:]*)?:' /proc/self/cgroup | cut -d: -f3)
  if [ -n "$own" ] && [ -w "/sys/fs/cgroup/memory$own" ]; then
    group=/sys/fs/cgroup/memory$own/primes_test.$$
    limit_file=memory.limit_in_bytes
  else
    own=$(grep '^0::' /proc/self/cgroup | cut -d: -f3)
    group=/sys/fs/cgroup${own%/}/primes_test.$$
    limit_file=memory.max
    if ! grep -qw memory "/sys/fs/cgroup${own%/}/cgroup.subtree_control" 2>/dev/null; then
      no_cgroup="no control group here whose memory can be limited"
      return 1
    fi
  fi
  if ! mkdir "$group" 2>/dev/null; then
    no_cgroup="can't make a control group here (not root?)"
    return 1
  fi
  trap 'rmdir "$group" 2>/dev/null; rm -rf "$scratch"' EXIT
}

cgroup() {
  make_cgroup || skip "$no_cgroup"
  expect_list 1e10
  local mib cores
  for mib in 12 16; do
    echo $((mib << 20)) >"$group/$limit_file" || skip "can't set a memory limit here"
    for cores in "${core_sets[@]}"; do
      # Into a pipe, the reader in the group too.
      run "$mib MiB control group" "echo \$\$ >$group/cgroup.procs" "$cores"
      [ "$last_status" -eq 0 ] || fail "the $mib MiB control group stopped the list on $cores"
      # To /dev/null.
      until_stuck bash -c 'echo $$ >"$1/cgroup.procs"; exec taskset -c "$2" "$3" 1e10' _ \
        "$group" "$cores" "$primes" >/dev/null 2>/dev/null
      local status=$?
      [ "$status" -eq 0 ] || fail "the $mib MiB control group ended primes 1e10 >/dev/null on $cores ($status)"
    done
  done
}

far() {
  (ulimit -v 65536) 2>/dev/null || skip "ulimit -v does not limit the address space here"
  expect_list 1e10
  local kib cores
  for cores in $(sets_of 2 4); do
    for kib in 6176 6272 6368 6464 8768; do run "ulimit -v $kib" "ulimit -v $kib" "$cores"; done
  done
}

# The README's claim that one thread lists up to 10^10 within a limit: each `ulimit -v KiB` and
# `MiB of a control group` it names, on one processor, on two and on all, lists it whole.
figures() {
  [ -f "$readme" ] || skip "no README given"
  local claim
  claim=$(tr '\n' ' ' <"$readme" | grep -o 'lists up to 10^10 in [^.]*')
  local kibs mibs
  read -ra kibs <<<"$(grep -o 'ulimit -v [0-9]*' <<<"$claim" | cut -d' ' -f3 | tr '\n' ' ')"
  read -ra mibs <<<"$(grep -o '[0-9]* MiB of a control' <<<"$claim" | cut -d' ' -f1 | tr '\n' ' ')"
  [ "${#kibs[@]}" -gt 0 ] && [ "${#mibs[@]}" -gt 0 ] ||
    fail "the README names no ulimit -v or control group figure for 10^10 (found: '$claim')"
  expect_list 1e10
  local kib mib cores
  if [ "${#kibs[@]}" -gt 0 ] && (ulimit -v 65536) 2>/dev/null; then
    for kib in "${kibs[@]}"; do
      for cores in $(sets_of 1 2 "$every"); do
        run "ulimit -v $kib (README)" "ulimit -v $kib" "$cores"
        [ "$last_status" -eq 0 ] || fail "ulimit -v $kib stopped 10^10 on processors $cores"
      done
    done
  else
    echo "ulimit -v does not limit the address space here: its figures not checked"
  fi
  [ "${#mibs[@]}" -gt 0 ] || return 0
  if ! make_cgroup; then
    echo "$no_cgroup: the control group figures not checked"
    return 0
  fi
  for mib in "${mibs[@]}"; do
    echo $((mib << 20)) >"$group/$limit_file" || { echo "can't set a memory limit here"; return 0; }
    for cores in $(sets_of 1 2 "$every"); do
      run "$mib MiB control group (README)" "echo \$\$ >$group/cgroup.procs" "$cores"
      [ "$last_status" -eq 0 ] || fail "the $mib MiB control group stopped 10^10 on $cores"
    done
  done
}

case $part in
  sweep | failing | cgroup | far | figures) "$part" ;;
  *) echo "unknown part: $part"; exit 2 ;;
esac
finish "memory tests in $part"
