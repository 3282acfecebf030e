#!/usr/bin/env bash
# Builds scrivane and runs it on the embedded SQLite default: a private ODBC
# configuration with one SQLite DSN for a demo database under ./demo
# (SCRIVANE_DEMO_DIR elsewhere), the sample migration from examples/, then a
# failing script that is rolled back.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
demo=${SCRIVANE_DEMO_DIR:-$root/demo}

bash scripts/deps.sh --run-only
# SCRIVANE_BIN names an already built scrivane and skips the build (the test
# suite runs the demo with its own binary).
if [ -n "${SCRIVANE_BIN:-}" ]; then
  scrivane=$SCRIVANE_BIN
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target scrivane
  scrivane=$root/build/app/scrivane
fi

driver=$(dpkg -L libsqliteodbc | grep '/libsqlite3odbc\.so$' | head -n 1)
mkdir -p "$demo"
rm -f "$demo/demo.db"
cat >"$demo/odbcinst.ini" <<INI
[SQLite3]
Description=SQLite 3 ODBC driver
Driver=$driver
INI
cat >"$demo/odbc.ini" <<INI
[scrivane_demo]
Driver=SQLite3
Database=$demo/demo.db
INI
# The driver manager reads both files from this directory; nothing system-wide changes.
export ODBCSYSINI=$demo

echo "== running examples/migration.sql"
"$scrivane" -dsn scrivane_demo -file examples/migration.sql
echo
echo "== what landed in $demo/demo.db"
sqlite3 -header -column "$demo/demo.db" \
  "select c.id, c.name, c.city, count(o.id) as orders, coalesce(sum(o.amount), 0) as total
     from customers c left join orders o on o.customer_id = c.id group by c.id order by c.id;"

echo
echo "== running examples/failing.sql (its third batch fails; expect exit code 255)"
set +e
"$scrivane" -dsn scrivane_demo -file examples/failing.sql
status=$?
set -e
echo "exit code: $status"
rows=$(sqlite3 "$demo/demo.db" "select count(*) from customers where id = 10;")
echo "customers with id 10 after the failed run: $rows (rolled back)"
if [ "$status" -ne 255 ] || [ "$rows" -ne 0 ]; then
  echo "demo: the failing script was not rolled back as expected" >&2
  exit 1
fi
