#!/usr/bin/env bash
# Atomicity drills: runs scrivane on generated scripts of 50 to 500 batches on
# SQLite, PostgreSQL and MariaDB while disturbing the run (a failing batch,
# SIGINT, SIGKILL, the server ending the session, a PostgreSQL restart, another
# process reading the SQLite file), and
# checks with each engine's own client that the database holds all or nothing
# (exactly the batches before the reported failure with -trans 0).
#
#   scripts/drills.sh [--engines sqlite,pg,maria] [--trials N] [--seed S] [-v]
#   scripts/drills.sh --engines pg --replay SEED --kinds KIND   (repeat one trial)
#
# Uses the servers of an env.sh already sourced (as scripts/test.sh does);
# otherwise starts its own with scripts/dbenv.sh and stops them at the end.
# BUILD_DIR selects the release build to take scrivane from (default build).
# Note: the restart drill stops and starts that PostgreSQL server.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}

if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" --target scrivane >/dev/null

if [ "${SCRIVANE_DB_SERVERS:-}" != 1 ]; then
  dbdir=$(mktemp -d /tmp/scrivane-drills.XXXXXX)
  trap 'bash scripts/dbenv.sh stop "$dbdir" || true; rm -rf "$dbdir"' EXIT
  bash scripts/dbenv.sh start "$dbdir"
  # shellcheck disable=SC1091
  source "$dbdir/env.sh"
fi

python3 tests/drills/drill.py --scrivane "$dir/app/scrivane" "$@"
