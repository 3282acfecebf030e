#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the release build's whole suite (database servers started on loopback),
#      the API reference, then the libraries installed and used from outside
#      the source tree,
#   2. the same suite under AddressSanitizer + UndefinedBehaviorSanitizer,
#   3. the connection-pool thread tests under ThreadSanitizer,
#   4. every libFuzzer target for a fixed number of runs.
# Exits non-zero on the first failure. FUZZ_RUNS overrides the fuzz count.
# With --cluster it also runs the three-node cluster drills at the end
# (scripts/cluster_drills.sh; a few minutes, root only).
set -euo pipefail
cluster=0
[ "${1:-}" = "--cluster" ] && cluster=1
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/deps.sh

# Database servers and the private ODBC configuration used by the tests.
dbdir=$(mktemp -d /tmp/scrivane-db.XXXXXX)
cleanup() { [ -x scripts/dbenv.sh ] && bash scripts/dbenv.sh stop "$dbdir" || true; }
trap cleanup EXIT
if [ -f scripts/dbenv.sh ]; then
  bash scripts/dbenv.sh start "$dbdir"
  # shellcheck disable=SC1091
  source "$dbdir/env.sh"
fi

run_suite() {  # build-dir extra-cmake-args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j 1
}

echo "== release build and tests"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCRIVANE_DOCS_WERROR=ON

echo "== API reference (any Doxygen warning fails)"
cmake --build build --target docs

echo "== the libraries from outside: installed (static, shared), pkg-config, sub-project, examples, package"
bash scripts/consumers.sh

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DSCRIVANE_SANITIZE=ON -DSCRIVANE_BENCH=OFF

if [ -f scripts/tsan.sh ]; then
  echo "== ThreadSanitizer"
  bash scripts/tsan.sh
fi

echo "== fuzz targets"
bash scripts/fuzz.sh "${FUZZ_RUNS:-20000}"
bash scripts/drills.sh --trials 6  # atomicity drills: a handful per engine, every disturbance once on PostgreSQL
bash scripts/valgrind.sh  # end-to-end runs and the whole end-to-end suite under valgrind memcheck
if [ "$cluster" -eq 1 ]; then
  echo "== cluster drills"
  bash scripts/cluster_drills.sh --trials 1
fi
