#!/usr/bin/env bash
# Builds the application and its login launcher in build-run/ and runs it in the foreground
# (Ctrl-C quits). Options are passed on to the program (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
source tools/build-setup.sh
configure build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCADENSOR_TESTS=OFF -DCADENSOR_BENCH=OFF >/dev/null
cmake --build build-run -j"$(nproc)" --target cadensor cadensor-launcher
exec build-run/bin/cadensor "$@"
