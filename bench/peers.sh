#!/usr/bin/env bash
# Peer benchmarks in one command: builds scrivane and the bare ODBC loop
# (release), starts private PostgreSQL and MariaDB servers, runs
# bench/peers.py and prints its table; the servers are stopped on exit.
#
#   bash bench/peers.sh [--quick] [--runs N] [--engines sqlite,pg,maria] [--big-mb N] [--statements]
#                       [--limit SECONDS] [--instructions]
#
# SCRIVANE_BENCH_BUILD names the build directory (default build-bench). The
# exit status is 1 when scrivane misses a target, 0 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${SCRIVANE_BENCH_BUILD:-$root/build-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target scrivane odbcloop runmeasure >/dev/null

dbdir=$(mktemp -d /tmp/scrivane-peers-db.XXXXXX)
cleanup() { bash "$root/scripts/dbenv.sh" stop "$dbdir" >/dev/null 2>&1 || true; rm -rf "$dbdir"; }
trap cleanup EXIT
bash scripts/dbenv.sh start "$dbdir" >&2
# shellcheck disable=SC1091
source "$dbdir/env.sh"
# The PostgreSQL DSN once more with the driver's default rollback on error.
sed -n '/^\[scrivane_pg\]/,/^$/p' "$dbdir/odbc.ini" | sed -e 's/^\[scrivane_pg\]/[scrivane_pg_default]/' \
  -e '/^Protocol=/d' >>"$dbdir/odbc.ini"
export SCRIVANE_PEERS_PG_DEFAULT_DSN=scrivane_pg_default

echo "Machine: $(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), " \
  "$(free -m | awk '/^Mem:/ {print $2}') MiB memory, load average at start $(cut -d' ' -f1-3 /proc/loadavg)," \
  "$(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Versions: $(sqlite3 --version | cut -d' ' -f1) (sqlite3), $(psql --version | cut -d' ' -f3) (psql)," \
  "$(mariadb --version | sed -E 's/.*Distrib ([^ ,]+).*/\1/') (mariadb), unixODBC $(odbcinst --version | awk '{print $2}')"
echo
status=0
python3 bench/peers.py --scrivane "$build/app/scrivane" \
  --odbcloop "$build/bench/odbcloop/odbcloop" --runmeasure "$build/bench/odbcloop/runmeasure" "$@" || status=$?
echo "Load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
