#!/usr/bin/env bash
# Installs what is missing, builds Viqworks and Viqworker, and starts Viqworks.
# Arguments are passed to Viqworks: one image to open, or an image and an output name. They are
# the caller's, so the script stays in the folder it was started in and names the project's
# files by their full path.
# The installer's and the build's lines go to standard error, so that standard output carries
# only what Viqworks itself writes (a batch of headless runs reads it undisturbed).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps" >&2
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# Only what Viqworks needs to run: the two programs and the files put beside them (the kernel
# set and the enlargement nets). ./test.sh builds the tests and benchmarks.
cmake --build "$here/build" -j "$(nproc 2>/dev/null || echo 2)" --target Viqworks Viqworker kernel_set shipped_nets >&2
exec "$here/build/bin/Viqworks" "$@"
