#!/usr/bin/env bash
# Starts and stops a three-node synchronous MariaDB cluster on 127.0.0.1,
# private to DIR, for the cluster drills and for trying scrivane against one:
#
#   scripts/cluster.sh start DIR   three nodes, each with its own data directory,
#                                  client port and replication ports; writes
#                                  DIR/odbcinst.ini, DIR/odbc.ini (DSNs
#                                  scrivane_node1..3) and DIR/cluster.env (source
#                                  it: ports, sockets, account, ODBC variables)
#   scripts/cluster.sh stop DIR    stops every node by its pid file and removes the
#                                  data; harmless when nothing runs
#   scripts/cluster.sh node start|stop|kill|freeze|thaw N DIR
#                                  one node: restart it (it rejoins by state
#                                  transfer), stop it, SIGKILL it, SIGSTOP/SIGCONT it
#
# Needs the Debian packages mariadb-server, galera-4 and rsync (scripts/deps.sh
# --cluster installs them). Runs as root: the servers run as the `mysql` user,
# since the rsync state transfer drops root privileges. Every wait is bounded.
# All ports lie below Linux's ephemeral range (32768-60999), so no outgoing
# connection of a drill can land on one of them.
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR | node start|stop|kill|freeze|thaw N DIR" >&2; exit 2; }
log() { echo "[cluster] $*"; }
fail() { echo "[cluster] error: $*" >&2; exit 1; }

[ $# -ge 2 ] || usage
wait_seconds=${SCRIVANE_CLUSTER_WAIT:-90}
nodes=3

provider() {
  local so
  so=$(dpkg -L galera-4 2>/dev/null | grep -m1 '/libgalera_smm\.so$' || true)
  [ -n "$so" ] || fail "libgalera_smm.so not found (package galera-4)"
  echo "$so"
}

port_in_use() { ss -Htln "sport = :$1" 2>/dev/null | grep -q .; }

# Node N's ports from the base: client, group communication, incremental
# transfer, rsync state transfer.
node_ports() {
  local n=$1
  client_port=$((base + 10 * n))
  gcomm_port=$((client_port + 1))
  ist_port=$((client_port + 2))
  sst_port=$((client_port + 3))
}

node_dir() { echo "$dir/node$1"; }

node_opts() {
  local n=$1 nd
  nd=$(node_dir "$n")
  node_ports "$n"
  local members=""
  for m in $(seq 1 $nodes); do
    members+="127.0.0.1:$((base + 10 * m + 1)),"
  done
  members=${members%,}
  printf '%s\n' --no-defaults --user=mysql --datadir="$nd/data" --socket="$nd/mariadb.sock" \
    --pid-file="$nd/mariadbd.pid" --log-error="$nd/mariadbd.log" --tmpdir="$nd" \
    --port="$client_port" --bind-address=127.0.0.1 --skip-name-resolve \
    --innodb-buffer-pool-size=32M --innodb-log-file-size=16M --max-connections=200 \
    --binlog-format=ROW --innodb-autoinc-lock-mode=2 --default-storage-engine=InnoDB \
    --wsrep-on=ON --wsrep-provider="$(provider)" \
    --wsrep-cluster-address="gcomm://$members" --wsrep-cluster-name=scrivane \
    --wsrep-node-address="127.0.0.1:$gcomm_port" --wsrep-node-name="node$n" \
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:$sst_port" \
    --wsrep-provider-options="base_host=127.0.0.1;base_port=$gcomm_port;gmcast.listen_addr=tcp://127.0.0.1:$gcomm_port;ist.recv_addr=127.0.0.1:$ist_port;gcache.size=64M"
}

node_sql() {  # N SQL: runs as root over the node's socket
  mariadb --no-defaults -S "$(node_dir "$1")/mariadb.sock" -u root -N -B -e "$2" 2>/dev/null
}

node_ready() {
  [ "$(node_sql "$1" "SHOW STATUS LIKE 'wsrep_ready'" | awk '{print $2}')" = "ON" ]
}

wait_ready() {
  local n=$1 start=$SECONDS
  while ! node_ready "$n"; do
    if [ $((SECONDS - start)) -ge "$wait_seconds" ]; then
      tail -n 30 "$(node_dir "$n")/mariadbd.log" >&2 || true
      fail "node $n not ready after ${wait_seconds}s"
    fi
    sleep 0.5
  done
  log "node $n ready in $((SECONDS - start)) s"
}

start_node() {  # N [--wsrep-new-cluster]
  local n=$1; shift
  local nd
  nd=$(node_dir "$n")
  mkdir -p "$nd"
  chown mysql:mysql "$nd"
  if [ ! -d "$nd/data/mysql" ]; then
    mkdir -p "$nd/data"
    chown mysql:mysql "$nd/data"
    mariadb-install-db --no-defaults --user=mysql --datadir="$nd/data" --auth-root-authentication-method=normal \
      --skip-test-db >"$nd/install.log" 2>&1 || { tail -n 20 "$nd/install.log" >&2; fail "install of node $n failed"; }
  fi
  mapfile -t opts < <(node_opts "$n")
  setsid /usr/sbin/mariadbd "${opts[@]}" "$@" </dev/null >/dev/null 2>&1 &
  echo $! >"$nd/launcher.pid"
}

stop_node() {  # N SIGNAL
  local n=$1 sig=${2:-TERM} nd pid
  nd=$(node_dir "$n")
  pid=$(cat "$nd/mariadbd.pid" 2>/dev/null || cat "$nd/launcher.pid" 2>/dev/null || true)
  [ -n "$pid" ] || return 0
  kill -CONT "$pid" 2>/dev/null || true
  kill "-$sig" "$pid" 2>/dev/null || true
  local start=$SECONDS
  while kill -0 "$pid" 2>/dev/null; do
    if [ $((SECONDS - start)) -ge 30 ]; then kill -KILL "$pid" 2>/dev/null || true; fi
    sleep 0.2
  done
  rm -f "$nd/mariadbd.pid" "$nd/launcher.pid"
}

write_env() {
  local maria_lib
  maria_lib=$(dpkg -L odbc-mariadb 2>/dev/null | grep -m1 'libmaodbc\.so$' || true)
  [ -n "$maria_lib" ] || fail "libmaodbc.so not found (package odbc-mariadb)"
  printf '[MariaDB]\nDriver=%s\n' "$maria_lib" >"$dir/odbcinst.ini"
  : >"$dir/odbc.ini"
  for n in $(seq 1 $nodes); do
    node_ports "$n"
    printf '[scrivane_node%d]\nDriver=MariaDB\nServer=127.0.0.1\nPort=%d\nDatabase=scrivane\nOption=67108864\n\n' \
      "$n" "$client_port" >>"$dir/odbc.ini"
  done
  {
    echo "# Written by scripts/cluster.sh; source it to use the cluster."
    echo "export ODBCSYSINI='$dir'"
    echo "export ODBCINI='$dir/odbc.ini'"
    echo "export SCRIVANE_CLUSTER_DIR='$dir'"
    echo "export SCRIVANE_CLUSTER_BASE=$base"
    echo "export SCRIVANE_CLUSTER_USER=scrivane"
    echo "export SCRIVANE_CLUSTER_PASSWORD='$password'"
    for n in $(seq 1 $nodes); do
      node_ports "$n"
      echo "export SCRIVANE_CLUSTER_PORT$n=$client_port"
      echo "export SCRIVANE_CLUSTER_SOCKET$n='$(node_dir "$n")/mariadb.sock'"
    done
  } >"$dir/cluster.env"
}

case $1 in
  start)
    [ $# -eq 2 ] || usage
    dir=$(realpath -m "$2")
    [ "$(id -u)" -eq 0 ] || fail "run as root (the nodes run as the mysql user)"
    id mysql >/dev/null 2>&1 || fail "no mysql user (package mariadb-server)"
    mkdir -p "$dir"
    chmod 755 "$dir"
    # A base whose twelve ports are all free.
    for _ in $(seq 1 50); do
      base=$((20000 + (RANDOM % 1000) * 10))
      free=1
      for p in $(seq $((base + 10)) $((base + 10 * nodes + 3))); do
        if port_in_use "$p"; then free=0; break; fi
      done
      [ $free -eq 1 ] && break
    done
    [ $free -eq 1 ] || fail "no free block of ports"
    echo "$base" >"$dir/base"
    password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
    started=$SECONDS
    start_node 1 --wsrep-new-cluster
    wait_ready 1
    node_sql 1 "CREATE DATABASE scrivane; CREATE USER 'scrivane'@'%' IDENTIFIED BY '$password';
      CREATE USER 'scrivane'@'localhost' IDENTIFIED BY '$password';
      GRANT ALL PRIVILEGES ON scrivane.* TO 'scrivane'@'%'; GRANT ALL PRIVILEGES ON scrivane.* TO 'scrivane'@'localhost';" ||
      fail "account setup failed"
    for n in $(seq 2 $nodes); do
      start_node "$n"
      wait_ready "$n"
    done
    write_env
    log "cluster of $nodes nodes ready in $((SECONDS - started)) s; source $dir/cluster.env"
    ;;
  stop)
    [ $# -eq 2 ] || usage
    dir=$(realpath -m "$2")
    for n in $(seq $nodes -1 1); do stop_node "$n" TERM; done
    for n in $(seq 1 $nodes); do rm -rf "$(node_dir "$n")"; done
    rm -f "$dir/odbc.ini" "$dir/odbcinst.ini" "$dir/cluster.env" "$dir/base"
    log "stopped"
    ;;
  node)
    [ $# -eq 4 ] || usage
    action=$2 n=$3
    dir=$(realpath -m "$4")
    base=$(cat "$dir/base" 2>/dev/null) || fail "no cluster in $dir"
    pid=$(cat "$(node_dir "$n")/mariadbd.pid" 2>/dev/null || true)
    case $action in
      start) start_node "$n"; wait_ready "$n" ;;
      stop) stop_node "$n" TERM ;;
      kill) stop_node "$n" KILL ;;
      freeze) [ -n "$pid" ] && kill -STOP "$pid" ;;
      thaw) [ -n "$pid" ] && kill -CONT "$pid" ;;
      *) usage ;;
    esac
    ;;
  *) usage ;;
esac
