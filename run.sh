#!/usr/bin/env bash
# Installs what is missing, builds Viqworks and Viqworker, and starts Viqworks.
# Arguments are passed to Viqworks: one image to open, or an image and an output name.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
scripts/install-deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
exec build/bin/Viqworks "$@"
