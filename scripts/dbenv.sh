#!/usr/bin/env bash
# Starts and stops the database servers the tests use, each private to DIR:
#
#   scripts/dbenv.sh start DIR   PostgreSQL 15 and MariaDB on 127.0.0.1, each on a
#                                free port, plus DIR/odbcinst.ini, DIR/odbc.ini and
#                                DIR/env.sh (source it to point ODBC at DIR)
#   scripts/dbenv.sh stop DIR    stops both by their pid files and removes their
#                                data; harmless when nothing runs
#
# Both are idempotent. Run as root (CI) or as an ordinary user; as root PostgreSQL
# runs as the `postgres` user and MariaDB as root. Every wait is bounded; a server
# that does not come up ends the script with its log tail and a non-zero status.
#
# DSNs written to DIR/odbc.ini: scrivane_sqlite (DIR/sqlite.db), scrivane_pg
# (as the README advises: no savepoint per statement), scrivane_maria. They hold no credentials: the user and password come from
# env.sh, so a wrong password is really rejected (both servers check passwords on
# TCP: scram-sha-256 and mysql_native_password).
#
# Layout others rely on: PostgreSQL keeps its socket, data/ and postgresql.log in
# SCRIVANE_PG_SOCKET_DIR (owned by postgres); MariaDB its socket, data/, pid file
# and mariadbd.log in DIR/maria.
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
dir=$2
case $action in start|stop) ;; *) usage ;; esac

pg_bin=${SCRIVANE_PG_BIN:-/usr/lib/postgresql/15/bin}
wait_seconds=${SCRIVANE_DB_WAIT:-60}
is_root=0
[ "$(id -u)" -eq 0 ] && is_root=1

log() { echo "[dbenv] $*"; }
fail() { echo "[dbenv] error: $*" >&2; exit 1; }

now_ms() { date +%s%3N; }

# Shows the last lines of a server log on stderr.
log_tail() {
  if [ -f "$1" ]; then
    echo "[dbenv] --- last lines of $1 ---" >&2
    tail -n 30 "$1" >&2 || true
    echo "[dbenv] ---" >&2
  fi
}

# Runs a command as the PostgreSQL owner: `postgres` when we are root (the server
# refuses to run as root), ourselves otherwise.
# Runs from / so that a working directory postgres may not enter (the checkout
# under /root, say) cannot get in the way.
as_pg() {
  if [ $is_root -eq 1 ]; then
    (cd / && runuser -u postgres -- "$@")
  else
    "$@"
  fi
}

# True when something accepts TCP connections on 127.0.0.1:$1.
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Prints a port on 127.0.0.1 that nothing listens on, from a range that neither
# server uses by default, picked at random so parallel runs rarely collide (a
# collision is caught anyway: the server then fails to bind and says so).
free_port() {
  local p tries=0
  while [ $tries -lt 200 ]; do
    p=$(( 20000 + (RANDOM * 32768 + RANDOM) % 30000 ))
    port_in_use "$p" || { echo "$p"; return 0; }
    tries=$((tries + 1))
  done
  fail "no free TCP port found on 127.0.0.1"
}

pid_alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }

# Sends TERM to the pid in file $1, waits up to $2 seconds, then KILLs.
stop_by_pidfile() {
  local file=$1 limit=$2 pid i
  [ -f "$file" ] || return 0
  pid=$(head -n 1 "$file" 2>/dev/null | tr -dc '0-9')
  if pid_alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < limit * 10; i++)); do
      pid_alive "$pid" || break
      sleep 0.1
    done
    if pid_alive "$pid"; then
      log "pid $pid did not stop after ${limit}s; killing it"
      kill -KILL "$pid" 2>/dev/null || true
      sleep 0.2
    fi
  fi
  rm -f "$file"
}

# ---------------------------------------------------------------- locations

set_paths() {
  dir=$(cd "$dir" && pwd -P)
  pg_root_file=$dir/pg.root   # where the PostgreSQL files live (see pg_place)
  maria_root=$dir/maria
  maria_data=$maria_root/data
  maria_sock=$maria_root/mariadb.sock
  maria_pidfile=$maria_root/mariadbd.pid
  maria_log=$maria_root/mariadbd.log
}

# PostgreSQL must reach its files as `postgres`. DIR is often a mktemp directory
# (mode 700, owned by root): give it search permission only (o+x: no listing) and
# check that postgres can now enter it; when it still cannot (a parent is closed
# too), keep the PostgreSQL files in a directory of their own under /tmp and
# remember where in DIR/pg.root.
pg_place() {
  local root=$dir/pg
  if [ $is_root -eq 1 ]; then
    chmod o+x "$dir"
    if ! runuser -u postgres -- test -x "$dir"; then
      root=$(mktemp -d /tmp/scrivane-pg.XXXXXX)
      chmod 711 "$root"
    fi
  fi
  mkdir -p "$root"
  [ $is_root -eq 1 ] && chown postgres: "$root"
  chmod 700 "$root"
  echo "$root" > "$pg_root_file"
}

pg_root() { [ -f "$pg_root_file" ] && cat "$pg_root_file" || echo "$dir/pg"; }

# ---------------------------------------------------------------- stop

stop_pg() {
  local root data
  root=$(pg_root)
  data=$root/data
  if [ -f "$data/postmaster.pid" ]; then
    as_pg "$pg_bin/pg_ctl" -D "$data" -m fast -t "$wait_seconds" stop >/dev/null 2>&1 ||
      stop_by_pidfile "$data/postmaster.pid" 10
    log "PostgreSQL stopped"
  fi
  rm -rf "$data"
  # A directory of our own outside DIR goes too.
  case $root in /tmp/scrivane-pg.*) rm -rf "$root" ;; esac
  rm -f "$pg_root_file"
}

stop_maria() {
  if [ -f "$maria_pidfile" ]; then
    stop_by_pidfile "$maria_pidfile" "$wait_seconds"
    log "MariaDB stopped"
  fi
  rm -rf "$maria_data"
}

do_stop() {
  [ -d "$dir" ] || return 0
  stop_pg
  stop_maria
  rm -f "$dir/env.sh"
}

# ---------------------------------------------------------------- PostgreSQL

start_pg() {
  local t0 root data log_file port
  t0=$(now_ms)
  pg_place
  root=$(pg_root)
  data=$root/data
  log_file=$root/postgresql.log
  [ -x "$pg_bin/initdb" ] || fail "PostgreSQL binaries not found in $pg_bin (package postgresql)"

  # The superuser's password only has to exist: setup runs over the Unix socket
  # with trust, every TCP login checks a password.
  local pwfile=$root/superuser.pw
  head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' > "$pwfile"
  [ $is_root -eq 1 ] && chown postgres: "$pwfile"
  if ! as_pg "$pg_bin/initdb" -D "$data" -U postgres --pwfile="$pwfile" \
      --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
      --no-sync >"$root/initdb.log" 2>&1; then
    log_tail "$root/initdb.log"
    fail "PostgreSQL initdb failed"
  fi
  rm -f "$pwfile"

  local attempt started=0
  for attempt in 1 2 3; do
    port=$(free_port)
    if as_pg "$pg_bin/pg_ctl" -D "$data" -l "$log_file" -w -t "$wait_seconds" \
        -o "-p $port -k $root -c listen_addresses=127.0.0.1 -c fsync=off \
            -c synchronous_commit=off -c full_page_writes=off -c max_connections=100" \
        start >/dev/null 2>&1; then
      started=1
      break
    fi
    # A port taken between our probe and the bind: try another one.
    grep -q 'could not bind\|Address already in use' "$log_file" 2>/dev/null || break
  done
  if [ $started -ne 1 ]; then
    log_tail "$log_file"
    fail "PostgreSQL did not start"
  fi

  # Test role and database. The role may create databases and signal its own
  # sessions (pg_terminate_backend), which is all the tests need.
  if ! as_pg "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$root" -p "$port" \
      -U postgres -d postgres >"$root/setup.log" 2>&1 <<SQL
CREATE ROLE $pg_user LOGIN CREATEDB PASSWORD '$pg_password';
CREATE DATABASE $pg_database OWNER $pg_user;
SQL
  then
    log_tail "$root/setup.log"
    log_tail "$log_file"
    fail "PostgreSQL setup of the test role failed"
  fi
  # Readable by the tests, which run as root and use the socket directory too.
  chmod 711 "$root"
  pg_port=$port
  pg_socket_dir=$root
  log "PostgreSQL 15 on 127.0.0.1:$port ready in $(( $(now_ms) - t0 )) ms"
}

# ---------------------------------------------------------------- MariaDB

# Options shared by the bootstrap and the server: small, fast and private.
maria_opts() {
  local opts=(--no-defaults --datadir="$maria_data" --socket="$maria_sock"
    --skip-name-resolve --innodb-buffer-pool-size=32M --innodb-log-file-size=16M
    --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 --skip-log-bin
    --tmpdir="$maria_root")
  [ $is_root -eq 1 ] && opts+=(--user=root)
  printf '%s\n' "${opts[@]}"
}

start_maria() {
  local t0 port i
  t0=$(now_ms)
  command -v mariadbd >/dev/null 2>&1 || [ -x /usr/sbin/mariadbd ] ||
    fail "mariadbd not found (package mariadb-server)"
  local mariadbd=/usr/sbin/mariadbd
  command -v mariadbd >/dev/null 2>&1 && mariadbd=$(command -v mariadbd)
  mkdir -p "$maria_root"
  local -a opts
  mapfile -t opts < <(maria_opts)

  # --no-defaults must come first for mariadb-install-db too.
  if ! mariadb-install-db "${opts[@]}" --auth-root-authentication-method=normal \
      --skip-test-db >"$maria_root/install.log" 2>&1; then
    log_tail "$maria_root/install.log"
    fail "mariadb-install-db failed"
  fi

  local attempt started=0 pid=""
  for attempt in 1 2 3; do
    port=$(free_port)
    rm -f "$maria_log"
    setsid "$mariadbd" "${opts[@]}" --port="$port" --bind-address=127.0.0.1 \
      --pid-file="$maria_pidfile" --log-error="$maria_log" --max-connections=200 \
      </dev/null >/dev/null 2>&1 &
    pid=$!
    for ((i = 0; i < wait_seconds * 20; i++)); do
      if [ -S "$maria_sock" ] && port_in_use "$port" &&
          mariadb --no-defaults -S "$maria_sock" -u root -e 'SELECT 1' >/dev/null 2>&1; then
        started=1
        break
      fi
      pid_alive "$pid" || break
      sleep 0.05
    done
    [ $started -eq 1 ] && break
    if pid_alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
    wait "$pid" 2>/dev/null || true
    grep -q 'Address already in use\|Do you already have another' "$maria_log" 2>/dev/null || break
  done
  if [ $started -ne 1 ]; then
    log_tail "$maria_log"
    fail "MariaDB did not accept connections within ${wait_seconds}s"
  fi
  # The server writes its pid file itself; make sure stop can find it even if
  # it has not been written yet.
  [ -f "$maria_pidfile" ] || echo "$pid" > "$maria_pidfile"

  if ! mariadb --no-defaults -S "$maria_sock" -u root >"$maria_root/setup.log" 2>&1 <<SQL
DELETE FROM mysql.global_priv WHERE User = 'root' AND Host <> 'localhost';
FLUSH PRIVILEGES;
CREATE DATABASE $maria_database;
CREATE USER '$maria_user'@'%' IDENTIFIED BY '$maria_password';
CREATE USER '$maria_user'@'localhost' IDENTIFIED BY '$maria_password';
GRANT ALL PRIVILEGES ON $maria_database.* TO '$maria_user'@'%';
GRANT ALL PRIVILEGES ON $maria_database.* TO '$maria_user'@'localhost';
SQL
  then
    log_tail "$maria_root/setup.log"
    fail "MariaDB setup of the test user failed"
  fi
  maria_port=$port
  log "MariaDB on 127.0.0.1:$port ready in $(( $(now_ms) - t0 )) ms"
}

# ---------------------------------------------------------------- ODBC files

driver_path() {  # package library-name
  local path
  path=$(dpkg -L "$1" 2>/dev/null | grep "/$2\$" | head -n 1 || true)
  [ -n "$path" ] && [ -f "$path" ] || fail "ODBC driver $2 not found (package $1)"
  echo "$path"
}

write_odbc_files() {
  local sqlite_lib pg_lib maria_lib
  sqlite_lib=$(driver_path libsqliteodbc libsqlite3odbc.so)
  pg_lib=$(driver_path odbc-postgresql psqlodbcw.so)
  maria_lib=$(driver_path odbc-mariadb libmaodbc.so)
  # DontDLClose: a driver stays loaded after its last connection, so a leak
  # report at exit can still name the library it came from.
  cat > "$dir/odbcinst.ini" <<EOF
[SQLite3]
Description=SQLite 3
Driver=$sqlite_lib
DontDLClose=1

[PostgreSQL]
Description=PostgreSQL
Driver=$pg_lib
DontDLClose=1

[MariaDB]
Description=MariaDB
Driver=$maria_lib
DontDLClose=1
EOF
  cat > "$dir/odbc.ini" <<EOF
[scrivane_sqlite]
Driver=SQLite3
Database=$dir/sqlite.db

[scrivane_pg]
Driver=PostgreSQL
Servername=127.0.0.1
Port=$pg_port
Database=$pg_database
Protocol=7.4-1

[scrivane_maria]
Driver=MariaDB
Server=127.0.0.1
Port=$maria_port
Database=$maria_database
Option=67108864
EOF
  # Written last and atomically: its presence means everything is up.
  cat > "$dir/env.sh.tmp" <<EOF
# Written by scripts/dbenv.sh; source it to use the test servers.
export ODBCSYSINI='$dir'
export ODBCINI='$dir/odbc.ini'
export SCRIVANE_DB_DIR='$dir'
export SCRIVANE_DB_SERVERS=1
export SCRIVANE_SQLITE_DATABASE='$dir/sqlite.db'
export SCRIVANE_SQLITE_DRIVER='$sqlite_lib'
export SCRIVANE_PG_DRIVER='$pg_lib'
export SCRIVANE_PG_HOST=127.0.0.1
export SCRIVANE_PG_PORT=$pg_port
export SCRIVANE_PG_DATABASE=$pg_database
export SCRIVANE_PG_USER=$pg_user
export SCRIVANE_PG_PASSWORD='$pg_password'
export SCRIVANE_PG_SOCKET_DIR='$pg_socket_dir'
export SCRIVANE_PG_DATA_DIR='$pg_socket_dir/data'
export SCRIVANE_PG_BIN='$pg_bin'
export SCRIVANE_PG_ADMIN_USER=postgres
export SCRIVANE_MARIA_DRIVER='$maria_lib'
export SCRIVANE_MARIA_HOST=127.0.0.1
export SCRIVANE_MARIA_PORT=$maria_port
export SCRIVANE_MARIA_DATABASE=$maria_database
export SCRIVANE_MARIA_USER=$maria_user
export SCRIVANE_MARIA_PASSWORD='$maria_password'
export SCRIVANE_MARIA_SOCKET='$maria_sock'
export SCRIVANE_MARIA_ADMIN_USER=root
EOF
  chmod 600 "$dir/env.sh.tmp"   # it holds the passwords
  mv "$dir/env.sh.tmp" "$dir/env.sh"
}

# ---------------------------------------------------------------- start

servers_running() {
  local pgpid mpid
  [ -f "$dir/env.sh" ] || return 1
  pgpid=$(head -n 1 "$(pg_root)/data/postmaster.pid" 2>/dev/null | tr -dc '0-9')
  mpid=$(head -n 1 "$maria_pidfile" 2>/dev/null | tr -dc '0-9')
  pid_alive "$pgpid" && pid_alive "$mpid"
}

do_start() {
  mkdir -p "$dir"
  set_paths
  if servers_running; then
    log "servers already running for $dir"
    return 0
  fi
  # Whatever a broken earlier start left behind goes first.
  do_stop
  # A failure below leaves nothing running.
  trap 'status=$?; if [ $status -ne 0 ]; then do_stop >/dev/null 2>&1 || true; fi' EXIT

  pg_user=scrivane
  pg_database=scrivane
  pg_password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  maria_user=scrivane
  maria_database=scrivane
  maria_password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')

  local t0
  t0=$(now_ms)
  start_pg
  start_maria
  write_odbc_files
  log "ready in $(( $(now_ms) - t0 )) ms; source $dir/env.sh"
}

case $action in
  start) do_start ;;
  stop)
    if [ -d "$dir" ]; then
      set_paths
      do_stop
    fi
    ;;
esac
