#!/usr/bin/env bash
# A script larger than the address space the tool may take: N GB of one-row
# SQLite batches (about 1 KB each by default, as the peer benchmark's large
# script) run by scrivane and by the bare ODBC loop under `prlimit --as`, one
# after the other. Prints for each the exit code, wall and CPU seconds, peak
# RSS, peak anonymous memory (sampled every 50 ms) and the rows the table
# holds afterwards (it must hold every row).
#
#   bash bench/large.sh [--gb N] [--as-mib M] [--payload BYTES]
#                       (default 4 GB under 1024 MiB, 900 payload bytes a row)
#
# SCRIVANE_BENCH_BUILD names the build directory (default build-bench). The
# script and the database go to TMPDIR (default /tmp): they need about twice
# N GB of free space there. The exit status is 1 when scrivane fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${SCRIVANE_BENCH_BUILD:-$root/build-bench}
gb=4 as_mib=1024 payload=900
while [ $# -gt 0 ]; do
  case $1 in
    --gb) gb=$2; shift ;;
    --as-mib) as_mib=$2; shift ;;
    --payload) payload=$2; shift ;;
    *) echo "large.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target scrivane odbcloop runmeasure >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/scrivane-large.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A private SQLite DSN, as the demo has: nothing system-wide changes.
driver=$(dpkg -L libsqliteodbc | grep '/libsqlite3odbc\.so$' | head -n 1)
database=$work/large.db
printf '[SQLite3]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"
printf '[scrivane_large]\nDriver=SQLite3\nDatabase=%s\n' "$database" >"$work/odbc.ini"
export ODBCSYSINI=$work

script=$work/large.sql
rows=$(python3 - "$script" "$gb" "$payload" <<'PY'
import sys
path, gb = sys.argv[1], float(sys.argv[2])
payload = "x" * int(sys.argv[3])
want = int(gb * 1024 ** 3)
written = rows = 0
with open(path, "w") as out:
    out.write("create table if not exists bench_t (id integer primary key, name varchar(40), payload text)\ngo\n")
    while written < want:
        chunk = "".join(f"insert into bench_t (id, name, payload) values ({i}, 'row {i}', '{payload}');\ngo\n"
                        for i in range(rows + 1, rows + 10001))
        out.write(chunk)
        written += len(chunk)
        rows += 10000
print(rows)
PY
)
echo "Script: $(du -h --apparent-size "$script" | cut -f1), $rows one-row batches of about $((payload + 90)) bytes;" \
  "limit: prlimit --as=${as_mib}MiB"
echo "Machine: $(nproc) CPUs, load average at start $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "| tool | exit | wall s | CPU s | peak RSS MiB | peak anonymous MiB | rows in the table |"
echo "|---|---:|---:|---:|---:|---:|---:|"
limit=$((as_mib * 1024 * 1024))
status=0
for tool in scrivane loop; do
  rm -f "$database"
  if [ $tool = scrivane ]; then
    cmd=("$build/app/scrivane" -dsn scrivane_large -file "$script")
    label=scrivane
  else
    cmd=("$build/bench/odbcloop/odbcloop" scrivane_large "" "" "$script")
    label="bare ODBC loop"
  fi
  report=$work/report
  set +e
  "$build/bench/odbcloop/runmeasure" "$report" prlimit --as="$limit" "${cmd[@]}" >/dev/null 2>"$work/err" &
  measurer=$!
  # prlimit execs the tool: the measurer's child is the tool itself.
  anon_kib=0
  while kill -0 "$measurer" 2>/dev/null; do
    for child in $(pgrep -P "$measurer"); do
      now=$(awk '/^RssAnon:/ {print $2}' "/proc/$child/status" 2>/dev/null)
      [ "${now:-0}" -gt "$anon_kib" ] && anon_kib=$now
    done
    sleep 0.05
  done
  wait "$measurer"
  set -e
  read -r seconds rss_kib code cpu <"$report" || true
  count=$(sqlite3 "$database" "select count(*) from bench_t" 2>/dev/null || echo 0)
  printf '| %s | %s | %.1f | %.1f | %d | %.1f | %s |\n' "$label" "$code" "$seconds" "$cpu" $((rss_kib / 1024)) \
    "$(awk -v k="$anon_kib" 'BEGIN { printf "%.1f", k / 1024 }')" "$count"
  if [ "$code" != 0 ] || [ "$count" != "$rows" ]; then
    echo "  $label: $(tail -c 300 "$work/err")"
    [ $tool = scrivane ] && status=1
  fi
done
echo
echo "Load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
