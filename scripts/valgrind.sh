#!/usr/bin/env bash
# Runs the release build's scrivane end to end under valgrind memcheck on
# SQLite, PostgreSQL and MariaDB: a successful run, a failing batch (in one
# transaction and with -trans 0), a script that cannot be loaded, a failing
# commit, an unknown data source, a wrong password and a usage error; then the
# whole end-to-end suite (tests/app) with every run of the tool under memcheck.
# Any memory error or definite leak fails, and so does an exit code other than
# the expected one. Leaks inside the driver manager and the drivers are
# suppressed by tests/valgrind/drivers.supp, nothing else.
#
# Uses the servers of an env.sh already sourced (as scripts/test.sh does);
# otherwise starts its own with scripts/dbenv.sh and stops them at the end.
# BUILD_DIR selects the release build (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=${BUILD_DIR:-build}

command -v valgrind >/dev/null || { echo "valgrind: not installed (package valgrind)" >&2; exit 1; }
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" --target scrivane app_tests >/dev/null
scrivane=$root/$dir/app/scrivane

work=$(mktemp -d /tmp/scrivane-valgrind.XXXXXX)
dbdir=
cleanup() {
  [ -n "$dbdir" ] && { bash scripts/dbenv.sh stop "$dbdir" || true; rm -rf "$dbdir"; }
  rm -rf "$work"
}
trap cleanup EXIT
if [ "${SCRIVANE_DB_SERVERS:-}" != 1 ]; then
  dbdir=$(mktemp -d /tmp/scrivane-valgrind-db.XXXXXX)
  bash scripts/dbenv.sh start "$dbdir"
  # shellcheck disable=SC1091
  source "$dbdir/env.sh"
fi

# A private SQLite database as a user DSN; the system odbc.ini keeps scrivane_pg.
export ODBCINI=$work/odbc.ini
printf '[vg_sqlite]\nDriver=SQLite3\nDatabase=%s\n' "$work/vg.db" > "$ODBCINI"
pg_args=(-dsn scrivane_pg -user "$SCRIVANE_PG_USER" -pass "$SCRIVANE_PG_PASSWORD")
maria_args=(-dsn scrivane_maria -user "$SCRIVANE_MARIA_USER" -pass "$SCRIVANE_MARIA_PASSWORD")
mariasql() {
  MYSQL_PWD=$SCRIVANE_MARIA_PASSWORD mariadb --no-defaults -S "$SCRIVANE_MARIA_SOCKET" \
    -u "$SCRIVANE_MARIA_USER" "$SCRIVANE_MARIA_DATABASE" -e "$1"
}
pgsql() {
  PGPASSWORD=$SCRIVANE_PG_PASSWORD PGOPTIONS=--client-min-messages=warning psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 \
    -p "$SCRIVANE_PG_PORT" -U "$SCRIVANE_PG_USER" -d "$SCRIVANE_PG_DATABASE" -c "$1" >/dev/null
}

# Batches that create, fill and read a table (the last result set is left
# open for the teardown to close), then the same with a failing third batch.
cat > "$work/ok.sql" <<'SQL'
-- !create the table
create table vg_rows (n integer, name varchar(40))
go
insert into vg_rows (n, name) values (1, 'one')
go
insert into vg_rows (n, name) values (2, 'two')
/
select n, name from vg_rows order by n
go
SQL
cat > "$work/fail.sql" <<'SQL'
insert into vg_rows (n, name) values (3, 'three')
go
update vg_rows set name = 'uno' where n = 1
go
insert into vg_missing (n) values (4)
go
insert into vg_rows (n, name) values (5, 'five')
go
SQL

# On PostgreSQL only: a deferred foreign-key violation that fails the commit.
cat > "$work/commit-fail.sql" <<'SQL'
insert into vg_rows (n, name) values (6, 'six')
go
insert into vg_child (p) values (-1)
go
SQL

failures=0
# case NAME EXPECTED-EXIT-CODE scrivane-arguments...
case_() {
  local name=$1 expected=$2 rc=0
  shift 2
  local log=$work/$name.log
  # somalloc=NONE: the C++ runtime is linked into the executable, so its
  # operator new and delete are replaced there (mismatched frees stay visible).
  valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=1 \
    --soname-synonyms=somalloc=NONE --keep-debuginfo=yes --suppressions="$root/tests/valgrind/drivers.supp" --log-file="$log" \
    "$scrivane" "$@" >"$work/$name.out" 2>"$work/$name.err" || rc=$?
  if [ "$rc" -eq "$expected" ]; then
    local suppressed
    suppressed=$(sed -n 's/^==[0-9]*==  *suppressed: //p' "$log" | head -n 1)
    echo "valgrind: $name: clean (exit $rc; suppressed: ${suppressed:-nothing})"
    return 0
  fi
  failures=$((failures + 1))
  if [ "$rc" -eq 1 ]; then
    echo "valgrind: $name: memory errors or definite leaks:" >&2
    cat "$log" >&2
  else
    echo "valgrind: $name: exit code $rc, expected $expected" >&2
    cat "$work/$name.err" >&2
  fi
}

pgsql "drop table if exists vg_rows; drop table if exists vg_child; drop table if exists vg_parent"
pgsql "create table vg_parent (id integer primary key);
       create table vg_child (p integer references vg_parent deferrable initially deferred)"
mariasql "drop table if exists vg_rows"
for engine in sqlite pg maria; do
  case $engine in
    sqlite) args=(-dsn vg_sqlite) ;;
    pg) args=("${pg_args[@]}") ;;
    maria) args=("${maria_args[@]}") ;;
  esac
  case_ "$engine-success" 0 "${args[@]}" -file "$work/ok.sql"
  case_ "$engine-failing-batch" 255 "${args[@]}" -file "$work/fail.sql"
  case_ "$engine-failing-batch-trans0" 255 "${args[@]}" -file "$work/fail.sql" -trans 0
  case_ "$engine-load-failure" 255 "${args[@]}" -file "$work/no-such-script.sql"
done
case_ pg-commit-failure 255 "${pg_args[@]}" -file "$work/commit-fail.sql"
grep -q "Query commit failed" "$work/pg-commit-failure.err" ||
  { echo "valgrind: pg-commit-failure: the run did not fail at the commit" >&2; failures=$((failures + 1)); }
case_ usage-error 255 -dsn vg_sqlite
case_ unknown-dsn 255 -dsn vg_no_such_dsn -file "$work/ok.sql"
case_ pg-wrong-password 255 -dsn scrivane_pg -user "$SCRIVANE_PG_USER" -pass wrong -file "$work/ok.sql"
pgsql "drop table if exists vg_rows; drop table if exists vg_child; drop table if exists vg_parent"
mariasql "drop table if exists vg_rows"

# The end-to-end suite, each run of the tool under memcheck (tests/app/e2e.cpp).
echo "valgrind: the end-to-end suite under memcheck"
if ! SCRIVANE_E2E_VALGRIND=1 SCRIVANE_SOURCE_DIR="$root" SCRIVANE_BINARY_DIR="$root/$dir" \
  "$root/$dir/tests/app_tests" --gtest_brief=1; then
  echo "valgrind: the end-to-end suite failed under memcheck" >&2
  failures=$((failures + 1))
fi

if [ $failures -ne 0 ]; then
  echo "valgrind: $failures run(s) failed" >&2
  exit 1
fi
echo "valgrind: every run clean"
