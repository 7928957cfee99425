#!/usr/bin/env bash
# Every commit the documents and the sources' comments name (a figure's "at 564b21f", a bisected
# change) is in the history, so that a reader can check out what was measured. A commit name is a
# word of 7 to 40 lower-case hexadecimal digits with at least one letter and one digit among them.
# Usage: commits_test.sh SOURCE_DIR, where README.md, CONTRIBUTING.md, the text files in doc/ and
# every file in src/ and bench/ that git tracks are read (not what a benchmark run left in
# bench/out); outside a git checkout, or in a shallow one, the test is skipped.
. "$(dirname "$0")/lib.sh"
source_dir=$1
command -v git >/dev/null || skip "no git here"
git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1 || skip "not a git checkout"
[ "$(git -C "$source_dir" rev-parse --is-shallow-repository)" = false ] ||
  skip "a shallow clone holds only part of the history"

named=0
mapfile -d '' sources < <(git -C "$source_dir" ls-files -z -- src bench |
  while IFS= read -r -d '' file; do printf '%s\0' "$source_dir/$file"; done)
for file in "$source_dir/README.md" "$source_dir/CONTRIBUTING.md" "$source_dir"/doc/* "${sources[@]}"; do
  grep -Iq . "$file" || continue  # a binary file: the plot, whose commit the README names
  for name in $(grep -oE '[0-9A-Za-z]+' "$file" | grep -xE '[0-9a-f]{7,40}' | grep '[a-f]' |
    grep '[0-9]' | sort -u); do
    named=$((named + 1))
    git -C "$source_dir" cat-file -e "$name^{commit}" 2>/dev/null ||
      fail "${file#"$source_dir"/} names $name, which is no commit of the history"
  done
done
echo "$named commit names found"
finish "commit names"
