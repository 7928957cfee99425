#!/usr/bin/env bash
# Installs and packages the built command as a user or a packager would, and checks each result:
#   cmake --install     under a prefix: the command runs, the manual page, copyright, changelog
#   one version         the manual page's .TH line and the changelog's newest entry name the
#                       version project() gives, and so does every package file and folder the
#                       README and CONTRIBUTING.md name (primes_VERSION_amd64.deb, ...)
#   cpack -G DEB        the package's command runs; its label, its dependencies (no glibc newer
#                       than the command needs: no std::random_device's arc4random); lintian finds
#                       no error, warning or hardening tag but the contact's bogus-mail-host; two
#                       builds with SOURCE_DATE_EPOCH set are the same bytes
#   cpack -G RPM        where rpmbuild is installed: rpmlint, told what cmake/rpmlint.toml says,
#                       finds nothing; no relocations; the licence marked as one; the changelog
#                       doc/changelog's; it installs the .deb's files
#   the source archive  the files git tracks, under primes-VERSION/, however many others lie in
#                       the tree, which configure, build and pass the unit, command and docs
#                       tests unpacked in an empty folder
# Usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION CMAKE CPACK CTEST CXX_COMPILER
# In a cross build the installed command runs under the emulator (tests/lib.sh), and what can only
# be checked for the build machine (the RPM, the archive's build, the glibc versions) is skipped.
. "$(dirname "$0")/lib.sh"
build=$1
source_dir=$2
version=$3
cmake=$4
cpack=$5
ctest=$6
compiler=$7
expected=$(printf '2\t3\t5\t7\t')

"$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null || fail "cmake --install failed"
[ "$(on_target "$scratch/prefix/bin/primes" 10)" = "$expected" ] || fail "the installed command does not run"
manual=$scratch/prefix/share/man/man1/primes.1
docs=$scratch/prefix/share/doc/primes
[ -f "$manual.gz" ] || [ -f "$manual" ] || fail "no manual page under share/man/man1"
if [ -f "$manual.gz" ]; then gzip -dc "$manual.gz" >"$scratch/primes.1"; else cp "$manual" "$scratch/primes.1"; fi
if [ -f "$docs/changelog.gz" ]; then gzip -dc "$docs/changelog.gz" >"$scratch/changelog"; else cp "$docs/changelog" "$scratch/changelog"; fi
head -n 1 "$docs/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in Debian's machine-readable format"
grep -qx 'License: Expat' "$docs/copyright" || fail "the copyright file names no Expat (MIT) licence"

# One version, and the manual's date that of the newest changelog entry.
newest=$(head -n 1 "$source_dir/doc/changelog")
[ "${newest%%;*}" = "primes ($version) unstable" ] ||
  fail "doc/changelog's newest entry is '$newest', not version $version"
signed=$(grep -m 1 '^ -- ' "$source_dir/doc/changelog" | sed 's/^ -- .*>  //')
date=$(date -u -d "$signed" +%F 2>/dev/null) || date=""
th=$(grep -m 1 '^\.TH ' "$scratch/primes.1")
want=".TH PRIMES 1 ${date:-*} \"primes $version\" \"User Commands\""
# shellcheck disable=SC2053  # $want is a pattern where the date is unknown
[[ $th == $want ]] || fail "the manual's '$th' is not '$want'"
stale=$(cat "$source_dir/README.md" "$source_dir/CONTRIBUTING.md" |
  grep -oE 'primes[-_][0-9]+[.][0-9]+[.][0-9]+' | grep -vx "primes[-_]${version//./[.]}" | sort -u)
[ -z "$stale" ] || fail "the README or CONTRIBUTING.md names $(echo "$stale") where cpack makes $version"
if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$scratch/primes.1" 2>&1)
  [ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
fi

# deb_files DEB, rpm_files RPM: the regular files and links each installs, one a line.
deb_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print substr($6, 2) }' | sort; }
rpm_files() { rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$1" | awk '$1 !~ /^d/ { print $2 }' | sort; }

deb=""
if command -v dpkg-deb >/dev/null; then
  (cd "$build" && "$cpack" -G DEB -B "$scratch/package" >/dev/null) || fail "cpack -G DEB failed"
  deb=$(ls "$scratch"/package/primes_*.deb 2>/dev/null | head -n 1)
fi
if [ -n "$deb" ]; then
  dpkg-deb -x "$deb" "$scratch/root"
  [ "$(on_target "$scratch/root/usr/bin/primes" 10)" = "$expected" ] || fail "the packaged command does not run"
  [ -f "$scratch/root/usr/share/man/man1/primes.1.gz" ] || fail "the package holds no compressed manual page"
  [ "$(dpkg-deb -f "$deb" Package)" = primes ] || fail "the package is not named primes"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "the package depends on: ${depends:-nothing}"
  # A cross build's label is checked where its target is known, in .ci/cross.
  if ! is_emulated; then
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
      fail "the package is not labelled with this machine's architecture"
    [ -n "$depends" ] || [ -z "$(objdump -p "$scratch/root/usr/bin/primes" 2>/dev/null | grep NEEDED)" ] ||
      fail "the package depends on nothing, but the command loads shared libraries"
    if command -v objdump >/dev/null; then
      ! objdump -T "$scratch/root/usr/bin/primes" | grep -q arc4random ||
        fail "the command imports arc4random (std::random_device): the package needs a newer glibc"
    fi
  fi
  if command -v lintian >/dev/null; then
    # The default contact has no public mail address (PRIMES_MAINTAINER sets a real one): those
    # are the only errors. Lintian reports hardening-no-fortify-functions for any program that
    # calls no function with a size the compiler can check, as the command's calls are; that one
    # passes where the build gave the command's code _FORTIFY_SOURCE.
    findings=$(lintian -I "$deb" 2>&1 | grep -E '^[EW]: |^I: .*: (hardening-|binary-has-unneeded-section)' |
      grep -vE ': bogus-mail-host(-in-debian-changelog)? ')
    if grep -q -- '-D_FORTIFY_SOURCE=' "$build/compile_commands.json" 2>/dev/null; then
      findings=$(printf '%s\n' "$findings" | grep -v ': hardening-no-fortify-functions ')
    fi
    [ -z "$findings" ] || fail "lintian finds: $findings"
  else
    echo "lintian is not installed: the package's policy check is skipped"
  fi
  # Reproducible: the same bytes from two builds at one SOURCE_DATE_EPOCH (the newest changelog
  # entry's, as Debian's tools take it), a second apart.
  epoch=$(date -u -d "$signed" +%s 2>/dev/null) || epoch=1766404800
  for run in 1 2; do
    (cd "$build" && SOURCE_DATE_EPOCH=$epoch "$cpack" -G DEB -B "$scratch/same$run" >/dev/null) ||
      fail "cpack -G DEB failed with SOURCE_DATE_EPOCH set"
    [ "$run" -eq 2 ] || sleep 1
  done
  cmp -s "$scratch"/same1/primes_*.deb "$scratch"/same2/primes_*.deb ||
    fail "two builds with SOURCE_DATE_EPOCH set made different packages"
else
  echo "dpkg-deb is not installed: the Debian package is not checked"
fi

if is_emulated; then
  echo "a cross build: the RPM and the source archive are checked in native builds"
elif ! command -v rpmbuild >/dev/null; then
  echo "rpmbuild is not installed (Debian: rpm): the RPM is not checked"
else
  (cd "$build" && "$cpack" -G RPM -B "$scratch/rpm" >/dev/null 2>&1) || fail "cpack -G RPM failed"
  rpm=$(ls "$scratch"/rpm/primes-*.rpm 2>/dev/null | head -n 1)
  if [ -z "$rpm" ]; then
    fail "no RPM was made"
  else
    [ "$(rpm -qp --qf '%{LICENSE} %{VERSION}' "$rpm")" = "MIT $version" ] || fail "the RPM's licence or version is wrong"
    [ -z "$deb" ] || [ "$(rpm_files "$rpm")" = "$(deb_files "$deb")" ] ||
      fail "the RPM installs $(rpm_files "$rpm" | tr '\n' ' ')but the .deb $(deb_files "$deb" | tr '\n' ' ')"
    [ -z "$(rpm -qp --qf '%{PREFIXES}' "$rpm" | grep -v '(none)')" ] ||
      fail "the RPM is relocatable: $(rpm -qp --qf '%{PREFIXES}' "$rpm")"
    [ "$(rpm -qp --licensefiles "$rpm")" = /usr/share/doc/primes/copyright ] ||
      fail "the RPM marks '$(rpm -qp --licensefiles "$rpm")' as its licence, not the copyright file"
    # Its changelog: each entry of doc/changelog, newest first, with its version and date.
    rpm -qp --qf '[%{CHANGELOGTIME:day} %{CHANGELOGNAME}\n]' "$rpm" |
      sed -E 's/^([A-Za-z]+ [A-Za-z]+ [0-9]+ [0-9]+) .* - /\1 /' >"$scratch/rpm_changes"
    grep -E '^(primes \(| -- )' "$source_dir/doc/changelog" | paste - - |
      sed -E 's/^primes \(([^)]*)\).* -- .*>  ([A-Za-z]+), ([0-9]+) ([A-Za-z]+) ([0-9]+) .*/\2 \4 \3 \5 \1-1/' |
      sed -E 's/^([A-Za-z]+ [A-Za-z]+) ([0-9]) /\1 0\2 /' >"$scratch/deb_changes"
    cmp -s "$scratch/rpm_changes" "$scratch/deb_changes" ||
      fail "the RPM's changelog '$(tr '\n' ',' <"$scratch/rpm_changes")' is not doc/changelog's '$(tr '\n' ',' <"$scratch/deb_changes")'"
    if command -v rpmlint >/dev/null; then
      findings=$(rpmlint -c "$source_dir/cmake/rpmlint.toml" "$rpm" 2>&1 | grep -E ': [EW]: ')
      [ -z "$findings" ] || fail "rpmlint finds: $findings"
    else
      echo "rpmlint is not installed: the RPM's policy check is skipped"
    fi
  fi
fi

if is_emulated; then
  :
elif ! command -v tar >/dev/null; then
  echo "tar is not installed: the source archive is not checked"
else
  (cd "$build" && "$cpack" --config CPackSourceConfig.cmake -G TGZ -B "$scratch/source" >/dev/null) ||
    fail "cpack -G TGZ of the sources failed"
  archive=$scratch/source/primes-$version.tar.gz
  if [ ! -f "$archive" ]; then
    fail "no primes-$version.tar.gz was made"
  else
    tar -tzf "$archive" | grep -v '/$' | sort >"$scratch/archived"
    grep -qv "^primes-$version/" "$scratch/archived" && fail "the archive holds files outside primes-$version/"
    # In a git checkout, the files git tracks, those alone; and in a copy of the tree that also
    # holds a note, a list and an object file git does not track, the same.
    if command -v git >/dev/null && git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
      git -C "$source_dir" ls-files | while read -r file; do
        [ -e "$source_dir/$file" ] && echo "primes-$version/$file"
      done | sort >"$scratch/tracked"
      cmp -s "$scratch/archived" "$scratch/tracked" ||
        fail "the archive differs from git ls-files: $(diff "$scratch/tracked" "$scratch/archived" | grep '^[<>]' | head -n 5 | tr '\n' ' ')"
      copy=$scratch/copy
      mkdir "$copy"
      git -C "$source_dir" ls-files -z | (cd "$source_dir" && xargs -0 cp -P --parents -t "$copy")
      git -C "$copy" init -q && git -C "$copy" add -A
      mkdir "$copy/out"
      echo note >"$copy/notes.txt"
      printf '2\t3\t' >"$copy/primes.txt"
      echo object >"$copy/out/a.o"
      if "$cmake" -S "$copy" -B "$copy/build" -DPRIMES_TESTS=OFF >"$scratch/copy.log" 2>&1 &&
        (cd "$copy/build" && "$cpack" --config CPackSourceConfig.cmake -G TGZ -B "$scratch/copied" >>"$scratch/copy.log" 2>&1); then
        tar -tzf "$scratch/copied/primes-$version.tar.gz" | grep -v '/$' | sort >"$scratch/copied.list"
        git -C "$copy" ls-files | sed "s|^|primes-$version/|" | sort >"$scratch/copy.tracked"
        cmp -s "$scratch/copied.list" "$scratch/copy.tracked" ||
          fail "from a tree with untracked files the archive differs from git ls-files: $(diff "$scratch/copy.tracked" "$scratch/copied.list" | grep '^[<>]' | head -n 5 | tr '\n' ' ')"
      else
        fail "the source archive of a copy of the tree was not made: $(tail -n 20 "$scratch/copy.log")"
      fi
    else
      echo "not a git checkout: the archive's list of files is not checked against git's"
    fi
    # Built from the archive alone, in an empty folder, with this build's compiler; the long
    # tests, the fuzz run, the memory limits' tests (minutes of runs that the build's own suite
    # makes) and this test itself are left out.
    mkdir "$scratch/unpacked"
    tar -xzf "$archive" -C "$scratch/unpacked"
    top=$scratch/unpacked/primes-$version
    if "$cmake" -S "$top" -B "$top/build" -DCMAKE_CXX_COMPILER="$compiler" >"$scratch/source.log" 2>&1 &&
      "$cmake" --build "$top/build" -j "$(nproc 2>/dev/null || echo 2)" >>"$scratch/source.log" 2>&1 &&
      "$ctest" --test-dir "$top/build" -j "$(nproc 2>/dev/null || echo 2)" -LE 'scale|package|fuzz' \
        -E '^memory_' >>"$scratch/source.log" 2>&1; then
      echo "the source archive builds and passes its tests: $(grep 'tests passed' "$scratch/source.log")"
    else
      fail "the source archive does not build and pass its tests: $(tail -n 20 "$scratch/source.log")"
    fi
  fi
fi

finish "package tests"
