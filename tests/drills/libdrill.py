#!/usr/bin/env python3
"""Library drills: runs the libdrill program (16 threads sharing 8 pooled
connections, inserting rows with unique keys in autocommit statements,
transactions and data-at-execution inserts; on SQLite and PostgreSQL one
transaction in four breaks a deferred constraint so that its commit fails)
and disturbs the server while it runs:

  none     no disturbance
  sever    the server ends every session of the drill's user, one to three
           times (PostgreSQL pg_terminate_backend, MariaDB KILL)
  restart  PostgreSQL stopped (pg_ctl stop -m fast) and started again
  reader   SQLite: another process holds a read transaction for a while, so
           writers and commits find the file locked

Afterwards the engine's own command-line client (sqlite3, psql, mariadb)
reads the table back. Every key the library acknowledged must be there
exactly once, none it reported as failed, and an in-doubt one at most once;
no row may belong to no recorded insert. The program itself fails the trial
when a thread waited for a checkout while a connection was free, or when a
commit that broke a constraint succeeded.

A disturbance counts as landed when it happened inside the run: between the
program's "started" and "finished" lines, and for sever only when the server
reported at least one session it ended. Each engine's summary prints the
landed share per kind. Any failure prints its seed and a repeat line:

  libdrill.py --program build/tests/libdrill --engines pg --replay SEED --kinds KIND

The seed fixes the program's choice of roads and the timing of the
disturbances; the machine's timing still varies.

Expects the environment of scripts/dbenv.sh (source DIR/env.sh first).
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from engines import (add_common_options, base_seed, chosen_kinds, executable, make_engine,  # noqa: E402
                     trial_seed)

# Disturbances first, so that a handful of trials covers each of them.
KINDS_BY_ENGINE = {
    "sqlite": ["reader", "none"],
    "pg": ["sever", "restart", "none"],
    "maria": ["sever", "none"],
}

# The workload's length; disturbances are aimed inside it.
WORKLOAD_MS = 2500
# Longest time a trial may take before it counts as hung.
RUN_TIMEOUT_S = 120


class Run:
    """The drill program as it runs, and the moments of its output lines."""

    def __init__(self, cmd):
        self.started = threading.Event()
        self.finished_at = None
        self.lines = []
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            self.lines.append(line)
            if line == "started":
                self.started.set()
            elif line == "finished":
                self.finished_at = time.monotonic()
        self.started.set()  # also when it ended without starting

    def inside(self):
        """True while the workload runs (started, not finished, alive)."""
        return self.finished_at is None and self.proc.poll() is None


class Trial:
    def __init__(self, engine, seed, kind, program, workdir):
        self.engine, self.seed, self.kind, self.program = engine, seed, kind, program
        self.out = os.path.join(workdir, f"lib-{engine.name}.out")
        self.rng = random.Random(seed)
        self.disturbances = 0
        self.landed = 0
        self.notes = []

    def run(self):
        """Returns a failure text, or None."""
        self.engine.lib_reset()
        if os.path.exists(self.out):
            os.remove(self.out)
        cmd = [self.program, "--seed", str(self.seed), "--ms", str(WORKLOAD_MS), "--out", self.out] \
            + self.engine.lib_args()
        run = Run(cmd)
        stopped = False
        try:
            if not run.started.wait(60):
                run.proc.kill()
                return "the program did not start its workload within 60 s"
            t0 = time.monotonic()
            stopped = self.disturb(run, t0)
            try:
                run.proc.wait(timeout=RUN_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                run.proc.kill()
                run.proc.wait()
                return f"the program did not finish within {RUN_TIMEOUT_S} s"
        finally:
            if stopped:
                self.engine.start()
            if getattr(self, "lock_holder", None) is not None:
                self.lock_holder.wait(timeout=30)
        run.reader.join(timeout=10)
        stderr = run.proc.stderr.read()
        self.summary = run.lines[-1] if run.lines else ""
        if run.proc.returncode == 2:
            return f"the program could not run: {stderr.strip()[:500]}"
        return self.judge(run.proc.returncode, stderr)

    def wait_until(self, t0, share):
        time.sleep(max(0.0, t0 + share * WORKLOAD_MS / 1000 - time.monotonic()))

    def disturb(self, run, t0):
        """Disturbs the running program; True when the server was left stopped."""
        if self.kind == "sever":
            # A quarter of the workload apart: the pool reopens ended sessions
            # only at their next use, so a second sever right after the first
            # would find none to end.
            for share in [0.05 + 0.25 * i + self.rng.uniform(0.0, 0.15) for i in range(self.rng.randint(1, 3))]:
                self.wait_until(t0, share)
                was_inside = run.inside()
                ended = self.engine.sever()
                self.disturbances += 1
                self.notes.append(f"sever@{share:.2f}:{ended}")
                if was_inside and ended > 0 and run.inside():
                    self.landed += 1
        elif self.kind == "restart":
            self.wait_until(t0, self.rng.uniform(0.1, 0.6))
            pause = self.rng.uniform(0.0, 0.5)
            was_inside = run.inside()
            self.engine.stop()
            self.disturbances += 1
            if was_inside and run.inside():
                self.landed += 1
            time.sleep(pause)
            self.engine.start()
            self.notes.append(f"restart pause {pause:.2f}s")
        elif self.kind == "reader":
            share = self.rng.uniform(0.05, 0.7)
            hold = self.rng.uniform(0.2, 1.5)
            self.wait_until(t0, share)
            was_inside = run.inside()
            self.lock_holder = self.engine.hold_read_lock(hold)
            self.disturbances += 1
            if was_inside:
                self.landed += 1
            self.notes.append(f"reader@{share:.2f} for {hold:.2f}s")
        return False

    def judge(self, rc, stderr):
        outcomes, faults = {}, []
        self.details = {}
        self.errors = []
        with open(self.out) as f:
            for line in f:
                status, rest = line.rstrip("\n").split(" ", 1)
                if status == "E":
                    faults.append(rest)
                elif status == "X":
                    self.errors.append(rest)
                else:
                    key, road, index, state = rest.split(" ")
                    outcomes[int(key)] = status
                    self.details[int(key)] = f"{road}@{index}" + ("" if state == "-" else f" {state}")
        if faults:
            return "the program saw: " + "; ".join(faults)
        if rc != 0:
            return f"the program exited with {rc}: {stderr.strip()[:500]}"
        counts = self.engine.lib_read()
        problems = []
        for key, status in outcomes.items():
            n = counts.get(key, 0)
            if status == "A" and n != 1:
                problems.append(f"acknowledged key {key} ({self.details[key]}) found {n} times")
            elif status == "F" and n != 0:
                problems.append(f"key {key} reported as failed ({self.details[key]}) found {n} times")
            elif status == "D" and n > 1:
                problems.append(f"in-doubt key {key} ({self.details[key]}) found {n} times")
        foreign = sorted(set(counts) - set(outcomes))
        if foreign:
            problems.append(f"{len(foreign)} key(s) in the table that no insert recorded, e.g. {foreign[:3]}")
        self.tally = {s: sum(1 for v in outcomes.values() if v == s) for s in "AFD"}
        self.found_in_doubt = sum(1 for k, v in outcomes.items() if v == "D" and counts.get(k, 0) == 1)
        if problems:
            return f"{len(problems)} problem(s): " + "; ".join(problems[:8])
        return None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_common_options(ap, trials=3)
    ap.add_argument("--program", default=os.environ.get("SCRIVANE_LIBDRILL_BIN", "build/tests/libdrill"))
    args = ap.parse_args()

    program = executable(args.program, "libdrill")
    base = base_seed(args.seed, "libdrill")
    workdir = tempfile.mkdtemp(prefix="scrivane-libdrill.")
    failures = 0
    for name in args.engines.split(","):
        engine = make_engine(name, workdir)
        kinds = chosen_kinds(KINDS_BY_ENGINE[name], args.kinds)
        if not kinds:
            continue
        seeds = [args.replay] if args.replay is not None else [trial_seed(base, name, i) for i in range(args.trials)]
        per_kind = {}
        for i, seed in enumerate(seeds):
            kind = kinds[i % len(kinds)]
            trial = Trial(engine, seed, kind, program, workdir)
            why = trial.run()
            k = per_kind.setdefault(kind, {"trials": 0, "failed": 0, "disturbances": 0, "landed": 0,
                                           "A": 0, "F": 0, "D": 0, "D found": 0})
            k["trials"] += 1
            k["disturbances"] += trial.disturbances
            k["landed"] += trial.landed
            for s, n in getattr(trial, "tally", {}).items():
                k[s] += n
            k["D found"] += getattr(trial, "found_in_doubt", 0)
            if why:
                failures += 1
                k["failed"] += 1
                print(f"libdrill: FAIL engine={name} seed={seed} kind={kind} {' '.join(trial.notes)}\n  {why}\n"
                      f"  repeat: {sys.argv[0]} --program {program} --engines {name} --replay {seed} --kinds {kind}",
                      flush=True)
            elif args.verbose:
                print(f"libdrill: ok engine={name} seed={seed} kind={kind} {' '.join(trial.notes)} "
                      f"-> {trial.summary}", flush=True)
                for e in getattr(trial, "errors", []):
                    print(f"    error seen: {e[:300]}")
        print(f"libdrill: {name}: {len(seeds)} trials")
        for kind, k in sorted(per_kind.items()):
            landed = (f"landed {k['landed']} of {k['disturbances']} "
                      f"({100 * k['landed'] / k['disturbances']:.0f} %)" if k["disturbances"] else "no disturbance")
            print(f"  {kind:8} trials {k['trials']:4}  failed {k['failed']}  {landed}  "
                  f"keys acknowledged {k['A']} failed {k['F']} in doubt {k['D']} (found {k['D found']})")
    print(f"libdrill: {failures} failed trial(s)")
    if failures:
        print(f"libdrill: output kept in {workdir}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
