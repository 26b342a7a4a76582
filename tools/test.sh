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

configure build-test -DCMAKE_BUILD_TYPE=Release -DCADENSOR_TESTS=ON -DCADENSOR_BENCH=ON -DCADENSOR_SANITIZE=OFF
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure --no-tests=error -j"$jobs"

configure build-asan -DCMAKE_BUILD_TYPE=Debug -DCADENSOR_TESTS=ON -DCADENSOR_BENCH=OFF -DCADENSOR_SANITIZE=ON
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$jobs"
