#!/usr/bin/env bash
# Runs a Windows program under Wine as the tests need it: silent, without a display, and with a
# Wine configuration (prefix) of its own, made once and shared by the programs that run at the
# same time. WINEPREFIX, when set, names it; else it is wine-prefix in the program's build folder
# (the nearest folder above the program, or else above the current one, with a CMakeCache.txt),
# or under /tmp. PRIMES_WINEDEBUG, when set, is the WINEDEBUG of the run, for Wine's own messages
# (on the program's standard error) about a run that fails: err+all,warn+module says most.
# Usage: wine-run.sh PROGRAM.exe [ARG...]
set -euo pipefail

# build_folder DIR: the nearest folder from DIR up that holds a CMakeCache.txt, or nothing.
build_folder() {
  local dir
  dir=$(cd "$1" 2>/dev/null && pwd) || return 0
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ ! -f "$dir/CMakeCache.txt" ] || echo "$dir"
}
if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(build_folder "$(dirname "${1:-.}")")
  [ -n "$dir" ] || dir=$(build_folder "$PWD")
  [ -n "$dir" ] || dir=${TMPDIR:-/tmp}/primes-wine-$(id -u)
  export WINEPREFIX=$dir/wine-prefix
fi
export WINEDEBUG=${PRIMES_WINEDEBUG:--all}
# No Mono or Gecko: making a prefix would otherwise offer to download them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY

# Debian's wine64 package puts the 64-bit loader here; `wine` alone wants the 32-bit one too.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)

# Making a prefix takes seconds and says so on stderr: done once, under a lock, out of sight.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      "$(dirname "$wine")/wineserver" -w 2>/dev/null || wineserver -w 2>/dev/null || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
