#!/usr/bin/env bash
# Builds the application in build-run/ and runs it in the foreground
# (Ctrl-C quits). Options are passed on to the program (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCADENSOR_TESTS=OFF -DCADENSOR_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-run -j"$(nproc)" --target cadensor
exec build-run/bin/cadensor "$@"
