#!/usr/bin/env bash
# Builds and runs every test: the unit, integration and peer tests of the
# normal build, then the fuzz targets (clang, address and undefined-behaviour
# sanitizers) for a short smoke run each.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASTO_FUZZ=ON >/dev/null
cmake --build "$root/build-fuzz" -j"$jobs"
ctest --test-dir "$root/build-fuzz" --output-on-failure -j"$jobs"
