#!/usr/bin/env bash
# Builds the application and runs it in the foreground (Ctrl-C quits).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCADENSOR_TESTS=OFF -DCADENSOR_BENCH=OFF
cmake --build build -j"$(nproc)" --target cadensor
exec build/bin/cadensor "$@"
