#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each for a fixed count
# (first argument, default 20000), or for N seconds each with `--seconds N`.
set -euo pipefail
cd "$(dirname "$0")/.."
limit=(-runs="${1:-20000}")
if [ "${1:-}" = "--seconds" ]; then limit=(-max_total_time="${2:-60}"); fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSCRIVANE_FUZZ=ON -DSCRIVANE_TESTS=OFF -DSCRIVANE_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"
shopt -s nullglob
targets=(build-fuzz/fuzz/*_fuzz)
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  echo "-- $name ${limit[*]}"
  log=build-fuzz/$name.log
  if ! "$t" "${limit[@]}" -print_final_stats=1 "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz target $name failed (log: $log)" >&2
    exit 1
  fi
  grep -E 'stat::number_of_executed_units' "$log" || true
done
echo "${#targets[@]} fuzz targets ran clean"
