#!/usr/bin/env bash
# Builds scrivane and runs it on the embedded SQLite default.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --run-only
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCRIVANE_TESTS=OFF -DSCRIVANE_BENCH=OFF >/dev/null
cmake --build build --target scrivane
./build/app/scrivane || true
