#!/usr/bin/env bash
# Builds the connection pool's tests with ThreadSanitizer and runs the tests
# that use the pool from several threads. Run from anywhere; BUILD_DIR
# overrides the build directory (default build-tsan). Expects the database
# servers' environment to be sourced already, as scripts/test.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build-tsan}
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCRIVANE_TSAN=ON \
  -DSCRIVANE_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target dbpool_tests

# halt_on_error: a race fails the run even when the test itself passes.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/tests/tsan/odbc.supp ${TSAN_OPTIONS:-}" \
  "$dir/tests/dbpool_tests" --gtest_filter='DbPoolThreads.*:DbPoolAcquire.*'
