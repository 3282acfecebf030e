#!/usr/bin/env bash
# Installs what building, running and testing Scrivane needs on Debian 12.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev valgrind man-db
  unixodbc unixodbc-dev odbcinst
  libsqliteodbc sqlite3
  postgresql odbc-postgresql
  mariadb-server mariadb-client odbc-mariadb
  netbase tzdata python3 pkg-config doxygen
)
# --cluster: what the three-node cluster drills need besides.
if [ "${1:-}" = "--cluster" ]; then
  packages+=(galera-4 rsync iproute2)
fi
if [ "${1:-}" = "--run-only" ]; then
  packages=(build-essential cmake ninja-build g++ unixodbc unixodbc-dev odbcinst libsqliteodbc sqlite3)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
