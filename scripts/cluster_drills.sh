#!/usr/bin/env bash
# Cluster drills: brings up the three-node cluster of scripts/cluster.sh in a
# private directory, runs the library drill over one pool group on all three
# nodes (a node killed and started again, another frozen) and the tool's drills
# (runs against a node killed or frozen inside the run; two runs on two nodes
# updating the same rows), and takes the cluster down again. Needs a build with
# the tests (build/tests/cluster_drill, build/app/scrivane) and root.
#
#   bash scripts/cluster_drills.sh [--trials N] [--seconds S] [--seed SEED]
#
# Each trial prints its seed and, on failure, a repeat line.
set -euo pipefail
cd "$(dirname "$0")/.."
trials=1 seconds=30 seed=${RANDOM}${RANDOM}
while [ $# -gt 0 ]; do
  case $1 in
    --trials) trials=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) echo "usage: $0 [--trials N] [--seconds S] [--seed SEED]" >&2; exit 2 ;;
  esac
done
bash scripts/deps.sh --cluster
drill=build/tests/cluster_drill
[ -x "$drill" ] && [ -x build/app/scrivane ] ||
  { cmake -S . -B build -G Ninja >/dev/null && cmake --build build --target cluster_drill scrivane; }
dir=$(mktemp -d /tmp/scrivane-cluster.XXXXXX)
trap 'bash scripts/cluster.sh stop "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
bash scripts/cluster.sh start "$dir"
# shellcheck disable=SC1091
source "$dir/cluster.env"
export SCRIVANE_SOURCE_DIR=$PWD
failed=0
for t in $(seq 1 "$trials"); do
  echo "== cluster trial $t of $trials"
  "$drill" "$dir" "$seconds" 8 $((seed + t)) || failed=$((failed + 1))
done
echo "== tool drills on the cluster"
python3 tests/cluster/tool_drill.py "$dir" build/app/scrivane --trials $((2 * trials)) --seed "$seed" ||
  failed=$((failed + 1))
echo "cluster drills: $trials library trials and $((2 * trials)) tool trials, $failed failed"
[ "$failed" -eq 0 ]
