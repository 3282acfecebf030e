#!/usr/bin/env bash
# Uses the libraries from outside the source tree, as a user would:
#   1. installs the static build BUILD_DIR (default build, already built) into
#      a temporary prefix, compiles each installed header alone, and builds
#      tests/consumer (find_package) and the examples against it, and the
#      consumer once more through pkg-config;
#   2. builds and installs the shared libraries and builds the consumer against them;
#   3. builds the consumer with Scrivane as a sub-project (add_subdirectory);
#   4. makes the Debian package of the static install and checks its contents.
# Every consumer and example runs against the SQLite DSN; expects the database
# servers' environment to be sourced already, as scripts/test.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
dsn=scrivane_sqlite
work=$(mktemp -d /tmp/scrivane-consumers.XXXXXX)
trap 'rm -rf "$work"' EXIT

consumer() {  # name cmake-args...: configure, build and run tests/consumer
  local name=$1; shift
  cmake -S tests/consumer -B "$work/$name" -G Ninja "$@" >/dev/null
  cmake --build "$work/$name" -j "$jobs" >/dev/null
  "$work/$name/consumer" "$dsn"
}

echo "== consumers: static install, every installed header compiles on its own"
cmake --install "$build" --prefix "$work/prefix-static" >/dev/null
headers=0
while IFS= read -r header; do
  printf '#include <%s>\n' "$header" |
    g++ -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I"$work/prefix-static/include" -x c++ -
  headers=$((headers + 1))
done < <(cd "$work/prefix-static/include" && find scrivane -name '*.h' | sort)
[ "$headers" -gt 0 ] || { echo "consumers: no headers installed" >&2; exit 1; }
echo "$headers headers"

echo "== consumers: static install, find_package"
consumer static -DCMAKE_PREFIX_PATH="$work/prefix-static"

echo "== consumers: static install, pkg-config"
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/consumer-pc" tests/consumer/main.cpp tests/consumer/queries.cpp \
  $(PKG_CONFIG_PATH="$work/prefix-static/lib/pkgconfig" pkg-config --cflags --libs scrivane)
"$work/consumer-pc" "$dsn"

echo "== examples: built against the static install"
cmake -S examples -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix-static" >/dev/null
cmake --build "$work/examples" -j "$jobs" >/dev/null
for program in "$work"/examples/*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  echo "-- $(basename "$program")"
  "$program" "$dsn"
done

echo "== consumers: shared libraries, find_package"
cmake -S . -B "$work/shared-build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON \
  -DSCRIVANE_TESTS=OFF -DSCRIVANE_BENCH=OFF -DSCRIVANE_EXAMPLES=OFF >/dev/null
cmake --build "$work/shared-build" -j "$jobs" >/dev/null
cmake --install "$work/shared-build" --prefix "$work/prefix-shared" >/dev/null
soname=$(objdump -p "$work/prefix-shared/lib/libscrivane_dbpool.so" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libscrivane_dbpool.so.1 ] || { echo "consumers: SONAME is '$soname'" >&2; exit 1; }
consumer shared -DCMAKE_PREFIX_PATH="$work/prefix-shared"
ldd "$work/shared/consumer" | grep -q "$work/prefix-shared/lib/libscrivane_core.so.1" ||
  { echo "consumers: the shared consumer does not load the installed libraries" >&2; exit 1; }
printf 'SELECT 1\ngo\nSELECT 2\n' >"$work/two.sql"
"$work/prefix-shared/bin/scrivane" -dsn "$dsn" -file "$work/two.sql" >/dev/null

echo "== consumers: sub-project"
consumer subproject -DSCRIVANE_SOURCE="$root"

echo "== Debian package"
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
contents=$(dpkg-deb -c "$work"/deb/scrivane_*.deb)
for path in ./usr/bin/scrivane ./usr/share/man/man1/scrivane.1 ./usr/include/scrivane/version.h \
    ./usr/include/scrivane/dbpool/handle.h ./usr/lib/libscrivane_dbpool.a \
    ./usr/lib/cmake/Scrivane/ScrivaneConfig.cmake ./usr/lib/pkgconfig/scrivane.pc; do
  grep -q " $path\$" <<<"$contents" || { echo "consumers: the package lacks $path" >&2; exit 1; }
done
echo "consumers: all passed"
