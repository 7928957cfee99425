# What .ci/run and .ci/cross share: installing what the machine lacks, and running stages that
# each print how long they took. Sourced, from the top of the checkout.

# Builds and test runs take every processor, unless the caller says otherwise; the workflow
# presets read these too.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# install_packages PACKAGE...: as root with apt-get, installs those of the packages that are
# missing and upgrades none that is there (but one that a new package needs at a later version).
# The package lists are updated once a run: at the first call, which runs in the script itself.
install_packages() {
  [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null || return 0
  [ -n "${PRIMES_CI_UPDATED:-}" ] || apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends --no-upgrade "$@"
}

# The times of the stages, a line each, in a file that the outermost script made and prints at
# its end.
if [ -z "${PRIMES_CI_TIMES:-}" ]; then
  PRIMES_CI_TIMES=$(mktemp)
  export PRIMES_CI_TIMES
  ci_started=$SECONDS
  trap 'ci_summary $?' EXIT
fi

ci_summary() {
  echo
  echo "Stages, in seconds:"
  cat "$PRIMES_CI_TIMES"
  echo "all: $((SECONDS - ci_started)) s, $(nproc) processors$([ "$1" -eq 0 ] || echo ", FAILED")"
  rm -f "$PRIMES_CI_TIMES"
}

# stage NAME COMMAND [ARG...]: runs the command in a subshell with -e (which a `||` after it
# would switch off), prints how long it took, and fails the run if it failed.
stage() {
  local name=$1 started=$SECONDS status
  shift
  echo "=== stage $name"
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  local took=$((SECONDS - started))
  printf '%-10s %5d%s\n' "$name" "$took" "$([ "$status" -eq 0 ] || echo " FAILED")" >>"$PRIMES_CI_TIMES"
  echo "=== stage $name: $took s$([ "$status" -eq 0 ] || echo ", FAILED ($status)")"
  return "$status"
}

# workflow PRESET [DIR]: the workflow preset, from a fresh configuration; then, from its build
# folder DIR, which vector kernels its tests ran, natively or emulated.
workflow() {
  cmake --workflow --preset "$1" --fresh
  [ -z "${2:-}" ] || vector_paths "$2"
}

# vector_paths DIR: which vector kernels the build in DIR runs here, and which it ran emulated.
vector_paths() {
  cmake --build "$1" --target vector_paths_report | grep -E '^(vector|emulated) kernels:'
}
