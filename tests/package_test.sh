#!/usr/bin/env bash
# Installs the built command as a user would: with cmake --install under a prefix, and from the
# Debian package into a scratch root. Usage: package_test.sh BUILD_DIR CMAKE CPACK
# In a cross build the installed command runs under the emulator (tests/lib.sh).
. "$(dirname "$0")/lib.sh"
build=$1
cmake=$2
cpack=$3
expected=$(printf '2\t3\t5\t7\t')

"$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null || fail "cmake --install failed"
[ "$(on_target "$scratch/prefix/bin/primes" 10)" = "$expected" ] || fail "the installed command does not run"
manual=$scratch/prefix/share/man/man1/primes.1
[ -f "$manual.gz" ] || [ -f "$manual" ] || fail "no manual page under share/man/man1"
[ -f "$scratch/prefix/share/doc/primes/copyright" ] || fail "no copyright file under share/doc/primes"

if command -v dpkg >/dev/null; then
  (cd "$build" && "$cpack" -G DEB -B "$scratch/package" >/dev/null) || fail "cpack -G DEB failed"
  deb=$(ls "$scratch"/package/primes_*.deb 2>/dev/null | head -n 1)
  if [ -z "$deb" ]; then
    fail "no .deb was made"
  else
    dpkg -x "$deb" "$scratch/root"
    [ "$(on_target "$scratch/root/usr/bin/primes" 10)" = "$expected" ] || fail "the packaged command does not run"
    [ -f "$scratch/root/usr/share/man/man1/primes.1.gz" ] || fail "the package holds no compressed manual page"
    [ "$(dpkg-deb -f "$deb" Package)" = primes ] || fail "the package is not named primes"
    # A cross build's label is checked where its target is known, in .ci/cross.
    if ! is_emulated; then
      [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
        fail "the package is not labelled with this machine's architecture"
    fi
    if command -v lintian >/dev/null; then
      # The contact has no public mail address; that is the one finding, wherever it shows.
      findings=$(lintian "$deb" 2>&1 | grep -E '^[EW]: ' | grep -vE ': bogus-mail-host(-in-debian-changelog)? ')
      [ -z "$findings" ] || fail "lintian finds: $findings"
    else
      echo "lintian is not installed: the package's policy check is skipped"
    fi
  fi
fi
if command -v groff >/dev/null; then
  if [ -f "$manual.gz" ]; then gzip -dc "$manual.gz" >"$scratch/primes.1"; else cp "$manual" "$scratch/primes.1"; fi
  warnings=$(groff -man -ww -z "$scratch/primes.1" 2>&1)
  [ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
fi

finish "package tests"
