#!/usr/bin/env bash
# Runs every example of the README and the manual page, as a user would type it, and checks that
# it prints what the text shows. An example is a line "$ command" inside a README code block or a
# manual page .EX block; the lines after it, up to the next "$" or the block's end, are what it
# prints. Trailing white space is not compared: the manual page can't show a line's last tab.
# Where an example's output ends with the shell's prompt ("$" after the last tab, as a terminal
# shows a list with no line break after it), the output must end in a tab, with no line break.
# Each example gets a minute, so one that never ends (a pipeline waiting for a line break that
# never comes) fails rather than hangs. Usage: examples_test.sh PRIMES README MANUAL
# In a cross build the command runs under the emulator (tests/lib.sh).
. "$(dirname "$0")/lib.sh"
primes=$1
readme=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
manual=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
wrap_for_target primes
bin_dir=$(cd "$(dirname "$primes")" && pwd)
export PATH="$bin_dir:$PATH"
limit=()
command -v timeout >/dev/null && limit=(timeout 60)
examples=0

# check SOURCE COMMAND EXPECTED: runs the command and compares what it prints with EXPECTED; a
# prompt at EXPECTED's end stands for output ending in a tab.
check() {
  local expected=$3 open=0 actual
  examples=$((examples + 1))
  if [[ $expected =~ [[:space:]]\$$ ]]; then
    open=1
    expected=$(printf '%s' "${expected%\$}" | sed 's/[[:space:]]*$//')
  fi
  "${limit[@]}" bash -c "$2" >"$scratch/out" 2>&1
  actual=$(sed 's/[[:space:]]*$//' "$scratch/out")
  if [ "$actual" != "$expected" ]; then
    fail "($1): \$ $2"
    echo "  expected: $(printf '%s' "$expected" | head -c 300 | cat -A | tr '\n' ' ')"
    echo "  got:      $(printf '%s' "$actual" | head -c 300 | cat -A | tr '\n' ' ')"
  elif [ "$open" -eq 1 ] && [ "$(tail -c 1 "$scratch/out" | od -An -c | tr -d ' ')" != '\t' ]; then
    fail "($1): \$ $2 shows the prompt after a tab, but the output ends in '$(tail -c 1 "$scratch/out" | od -An -c)'"
  fi
}

# run SOURCE: reads the example blocks, one line each, with "@@" closing each block.
run() {
  local source=$1 command="" expected="" line
  while IFS= read -r line; do
    if [ "$line" = "@@" ] || [ "${line#\$ }" != "$line" ]; then
      [ -n "$command" ] && check "$source" "$command" "$expected"
      command="" expected=""
      [ "$line" = "@@" ] || command=${line#\$ }
    elif [ -n "$command" ]; then
      line=$(printf '%s' "$line" | sed 's/[[:space:]]*$//')
      expected+="${expected:+$'\n'}$line"
    fi
  done
}

# The examples run in a folder of their own, where one may save a list to a file.
mkdir "$scratch/work" && cd "$scratch/work" || exit 1
run README < <(awk '/^```/ { if (inside) print "@@"; inside = !inside; next } inside' "$readme")
# The manual's requests inside an example (a line starting with a dot: tab stops) are not text.
run manual < <(awk '/^\.EE/ { print "@@"; inside = 0 } inside && !/^\./; /^\.EX/ { inside = 1 }' "$manual" |
  sed -e "s/\\\\(aq/'/g" -e 's/\\-/-/g' -e 's/\\e/\\/g')

[ "$examples" -gt 0 ] || fail "no examples found"
finish "$examples examples"
