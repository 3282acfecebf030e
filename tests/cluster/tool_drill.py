#!/usr/bin/env python3
"""Cluster drills of the tool (scripts/cluster_drills.sh runs them):

  node   scrivane runs thousands of one-row batches against node 1 while node 1
         is killed (SIGKILL) or frozen (SIGSTOP) at a random moment inside the
         run, with and without -trans 0. Each outcome must be all, nothing, or
         exactly the batches before the reported one (one more when the report
         says the outcome of that batch or of the commit is unknown).
  race   two runs on two nodes update the same rows at once, each in one
         transaction: a run that exits 0 has every update applied, a run that
         fails has none (certification conflicts surface as failures).

Every node is read back with the engine's own client and wsrep_sync_wait=1.
Each trial prints its seed; a failure prints a repeat line.
Usage: tool_drill.py CLUSTER_DIR SCRIVANE [--trials N] [--seed S] [--batches B]
"""
import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLUSTER = os.path.join(HERE, "..", "..", "scripts", "cluster.sh")
UNKNOWN = "may or may not have been applied"


def node_sql(n, sql):
    sock = os.environ["SCRIVANE_CLUSTER_SOCKET%d" % n]
    r = subprocess.run(["mariadb", "--no-defaults", "-N", "-B", "-u", "root", "-S", sock, "scrivane", "-e",
                        "SET SESSION wsrep_sync_wait=1; " + sql], capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise RuntimeError("node %d: %s" % (n, r.stderr.strip()))
    return r.stdout


def wait_ready(n, seconds=180):
    end = time.time() + seconds
    while time.time() < end:
        try:
            if "ON" in node_sql(n, "SHOW STATUS LIKE 'wsrep_ready'"):
                return True
        except (RuntimeError, subprocess.TimeoutExpired):
            pass
        time.sleep(0.5)
    return False


def node(action, n, cluster_dir):
    subprocess.run(["bash", CLUSTER, "node", action, str(n), cluster_dir], capture_output=True, timeout=300)


def scrivane(binary, dsn, script, extra):
    return subprocess.Popen([binary, "-dsn", dsn, "-user", os.environ["SCRIVANE_CLUSTER_USER"], "-pass",
                             os.environ["SCRIVANE_CLUSTER_PASSWORD"], "-file", script] + extra,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def reported_batch(err):
    """The batch number of "(batch k of n)" in a failure report, or None."""
    at = err.find("(batch ")
    if at < 0:
        return None
    return int(err[at + 7:].split(" ", 1)[0])


def node_trial(args, rng, trial_seed, tmp):
    trans = rng.choice([[], ["-trans", "0"]])
    kind = rng.choice(["kill", "freeze"])
    n = args.batches
    node_sql(1, "DROP TABLE IF EXISTS drill_a; CREATE TABLE drill_a (id INT PRIMARY KEY)")
    script = os.path.join(tmp, "a.sql")
    with open(script, "w") as f:
        for i in range(1, n + 1):
            f.write("insert into drill_a values (%d)\ngo\n" % i)
    # Aimed inside the run: with -trans 0 after the first batches are visible
    # on another node, in one transaction a moment after the start.
    proc = scrivane(args.scrivane, "scrivane_node1", script, trans)
    landed = False
    deadline = time.time() + 60
    while time.time() < deadline and proc.poll() is None:
        try:
            count = int(node_sql(2, "SELECT count(*) FROM drill_a").strip() or 0)
        except RuntimeError:
            count = 0
        if count > 0 or trans == []:
            break
        time.sleep(0.05)
    time.sleep(rng.uniform(0.1, 0.8))
    if proc.poll() is None:
        landed = True
        if kind == "kill":
            node("kill", 1, args.cluster_dir)
        else:
            node("freeze", 1, args.cluster_dir)
            time.sleep(rng.uniform(10, 15))
            node("thaw", 1, args.cluster_dir)
    out, err = proc.communicate(timeout=300)
    code = proc.returncode
    if kind == "kill":
        node("start", 1, args.cluster_dir)
    for k in (1, 2, 3):
        wait_ready(k)
    rows = int(node_sql(2, "SELECT count(*) FROM drill_a").strip())
    agree = all(int(node_sql(k, "SELECT count(*) FROM drill_a").strip()) == rows for k in (1, 3))
    unknown = UNKNOWN in err
    batch = reported_batch(err)
    if code == 0:
        ok = rows == n
    elif not trans:  # one transaction
        ok = rows == 0 or (unknown and rows == n)
    else:
        # The reported batch itself may have run before its answer was lost.
        ok = batch is not None and rows in (batch - 1, batch)
    ok = ok and agree
    what = "%s %s, exit %d, %d of %d rows, reported batch %s%s%s" % (
        kind, "-trans 0" if trans else "one transaction", code, rows, n, batch,
        ", outcome unknown" if unknown else "", "" if landed else " (disturbance after the run)")
    return ok, landed, what


def race_trial(args, rng, trial_seed, tmp):
    rows = 50
    node_sql(1, "DROP TABLE IF EXISTS drill_b; CREATE TABLE drill_b (id INT PRIMARY KEY, n INT, last CHAR(1))")
    node_sql(1, "INSERT INTO drill_b VALUES " + ",".join("(%d,0,'-')" % i for i in range(1, rows + 1)))
    procs = {}
    for tag, n in (("A", 1), ("B", 2)):
        script = os.path.join(tmp, "%s.sql" % tag)
        order = list(range(1, rows + 1))
        rng.shuffle(order)
        with open(script, "w") as f:
            for i in order:
                f.write("update drill_b set n = n + 1, last = '%s' where id = %d\ngo\n" % (tag, i))
        procs[tag] = scrivane(args.scrivane, "scrivane_node%d" % n, script, [])
    codes = {}
    for tag, p in procs.items():
        p.communicate(timeout=300)
        codes[tag] = p.returncode
    for k in (1, 2, 3):
        wait_ready(k)
    table = node_sql(3, "SELECT n, last FROM drill_b ORDER BY id").split("\n")
    table = [line.split("\t") for line in table if line]
    winners = [t for t, c in codes.items() if c == 0]
    ok = all(int(r[0]) == len(winners) for r in table)
    if len(winners) == 1:
        ok = ok and all(r[1] == winners[0] for r in table)
    what = "exits A=%d B=%d, rows n=%s" % (codes["A"], codes["B"], sorted(set(r[0] for r in table)))
    return ok, True, what


def main():
    p = argparse.ArgumentParser()
    p.add_argument("cluster_dir")
    p.add_argument("scrivane")
    p.add_argument("--trials", type=int, default=2)
    p.add_argument("--seed", type=int, default=random.randrange(1 << 30))
    p.add_argument("--batches", type=int, default=10000)
    args = p.parse_args()
    failed = landed = total = 0
    with tempfile.TemporaryDirectory() as tmp:
        for t in range(args.trials):
            trial_seed = args.seed + t
            rng = random.Random(trial_seed)
            kind = "node" if trial_seed % 2 == 0 else "race"
            ok, hit, what = (node_trial if kind == "node" else race_trial)(args, rng, trial_seed, tmp)
            total += 1
            landed += hit
            print("%s trial seed %d: %s: %s" % (kind, trial_seed, "ok" if ok else "FAILED", what), flush=True)
            if not ok:
                failed += 1
                print("repeat: %s %s %s --trials 1 --seed %d --batches %d" % (
                    sys.argv[0], args.cluster_dir, args.scrivane, trial_seed, args.batches))
    print("cluster tool drills: %d trials, %d failed, %d of %d disturbances landed inside the run"
          % (total, failed, landed, total))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
