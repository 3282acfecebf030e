#!/usr/bin/env bash
# Drills under disturbance, each checked with the engines' own clients:
#
#  - the tool's atomicity drills (tests/drills/drill.py): scrivane runs
#    generated scripts of 50 to 500 batches on SQLite, PostgreSQL and MariaDB
#    while the run is disturbed (a failing batch, SIGINT, SIGKILL, the server
#    ending the session, a PostgreSQL restart, another process reading the
#    SQLite file); the database must hold all or nothing (exactly the batches
#    before the reported failure with -trans 0);
#  - the library drills (tests/drills/libdrill.py): 16 threads insert through
#    8 pooled connections (autocommit, transactions, data at execution) while
#    the server ends sessions or restarts; every acknowledged insert must be
#    there once, no failed one, no in-doubt one twice, and no thread may wait
#    while a connection is free.
# Both print how many disturbances landed inside the run, per engine and kind.
#
#   scripts/drills.sh [--engines sqlite,pg,maria] [--trials N] [--seed S] [-v]
#                     [--lib-trials N] [--tool-only | --lib-only]
#   scripts/drills.sh --lib-only --trials 200        (library drills on demand)
#   scripts/drills.sh --engines pg --replay SEED --kinds KIND   (repeat one tool trial)
#
# --trials sets the tool's trials per engine (and the library's with
# --lib-only); --lib-trials the library's otherwise (default 3 per engine).
# A failed trial prints its own repeat line.
#
# Uses the servers of an env.sh already sourced (as scripts/test.sh does);
# otherwise starts its own with scripts/dbenv.sh and stops them at the end.
# BUILD_DIR selects the release build to take scrivane and libdrill from
# (default build). Note: the restart drills stop and start that PostgreSQL server.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}

tool=1 lib=1 lib_trials=3 trials="" common=() tool_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --tool-only) lib=0 ;;
    --lib-only) tool=0 ;;
    --lib-trials) lib_trials=$2; shift ;;
    --trials) trials=$2; tool_args+=("$1" "$2"); shift ;;
    --engines|--seed) common+=("$1" "$2"); shift ;;
    -v|--verbose) common+=("$1") ;;
    --replay|--kinds|--timing) lib=0; tool_args+=("$1" "$2"); shift ;;
    *) echo "drills.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ $tool -eq 0 ] && [ -n "$trials" ]; then lib_trials=$trials; fi

if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets=()
[ $tool -eq 1 ] && targets+=(scrivane)
[ $lib -eq 1 ] && targets+=(libdrill)
cmake --build "$dir" --target "${targets[@]}" >/dev/null

if [ "${SCRIVANE_DB_SERVERS:-}" != 1 ]; then
  dbdir=$(mktemp -d /tmp/scrivane-drills.XXXXXX)
  trap 'bash scripts/dbenv.sh stop "$dbdir" || true; rm -rf "$dbdir"' EXIT
  bash scripts/dbenv.sh start "$dbdir"
  # shellcheck disable=SC1091
  source "$dbdir/env.sh"
fi

status=0
if [ $tool -eq 1 ]; then
  python3 tests/drills/drill.py --scrivane "$dir/app/scrivane" ${common[@]+"${common[@]}"} \
    ${tool_args[@]+"${tool_args[@]}"} || status=1
fi
if [ $lib -eq 1 ]; then
  python3 tests/drills/libdrill.py --program "$dir/tests/libdrill" --trials "$lib_trials" \
    ${common[@]+"${common[@]}"} || status=1
fi
exit $status
