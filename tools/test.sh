#!/usr/bin/env bash
# Builds everything and runs all tests: once optimised (build-test/), once
# under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
source tools/build-setup.sh
jobs=$(nproc)
# The tools the tests start (a bus daemon, an X server, ...) are installed
# above, so a test that finds one missing fails instead of skipping.
export CADENSOR_REQUIRE_TOOLS=1

# The tests run with an empty home folder and an empty temporary folder
# (TMPDIR) of their own, which must stay empty: nothing they start (a window
# manager, a sound server, the agent) may write into the home of whoever
# runs them or leave anything behind in /tmp.
home=$(mktemp -d)
tmp=$(mktemp -d)
# The X servers and the session manager the tests start listen on abstract
# sockets, so they make no /tmp/.X11-unix or /tmp/.ICE-unix, which TMPDIR
# does not move. Should one appear all the same where there was none, it is
# removed once empty.
made=()
for folder in /tmp/.X11-unix /tmp/.ICE-unix; do
  [[ -e $folder ]] || made+=("$folder")
done
cleanup() {
  rm -rf "$home" "$tmp"
  for folder in "${made[@]}"; do
    rmdir "$folder" 2>/dev/null || true
  done
}
trap cleanup EXIT
run_tests() {
  HOME=$home TMPDIR=$tmp ctest --test-dir "$1" --output-on-failure --no-tests=error -j"$jobs"
  local folder
  for folder in "$home" "$tmp"; do
    if [[ -n $(ls -A "$folder") ]]; then
      echo "the tests in $1 left files in their $([[ $folder == "$home" ]] && echo home || echo temporary) folder:" >&2
      find "$folder" -mindepth 1 >&2
      exit 1
    fi
  done
}

configure build-test -DCMAKE_BUILD_TYPE=Release -DCADENSOR_TESTS=ON -DCADENSOR_BENCH=ON -DCADENSOR_SANITIZE=OFF
cmake --build build-test -j"$jobs"
run_tests build-test

configure build-asan -DCMAKE_BUILD_TYPE=Debug -DCADENSOR_TESTS=ON -DCADENSOR_BENCH=OFF -DCADENSOR_SANITIZE=ON
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_tests build-asan
