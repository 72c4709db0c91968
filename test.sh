#!/usr/bin/env bash
# Installs what is missing, builds every program and test, and runs the tests.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
build_dir=${VIQ_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release ${VIQ_CMAKE_ARGS:-}
cmake --build "$build_dir" -j "$jobs"
cd "$build_dir"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600
