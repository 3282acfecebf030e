#!/usr/bin/env python3
"""Atomicity drills: runs scrivane on generated scripts and disturbs the run.

Every trial generates a script of 50 to 500 batches, each with one checkable
effect (batch 1 creates the table drill_aux on engines whose DDL is
transactional; every other batch inserts its own number into drill_rows),
starts scrivane on it and disturbs the run in one of these ways:

  none     no disturbance
  fail     one batch fails at a random position (missing table, NOT NULL
           violation, syntax error; on PostgreSQL also a deferred foreign-key
           violation, which fails the commit instead)
  sigint   SIGINT at a random moment
  sigkill  SIGKILL at a random moment
  sever    the server ends the session at a random moment
           (PostgreSQL pg_terminate_backend, MariaDB KILL)
  restart  PostgreSQL stopped (pg_ctl stop -m fast) and started again
  reader   SQLite: another process holds a read transaction for a while from a
           random moment, so a write or the commit may find the file locked

Afterwards the database is read back with the engine's own command-line client
(sqlite3, psql, mariadb), never through ODBC. In one transaction (the default)
it must hold every batch's effect with exit code 0, or none of them with exit
code 255 and a report on stderr; after SIGKILL none of them and death by the
signal. With -trans 0 it must hold exactly the batches before the one the
report names (all of them after exit code 0); after SIGKILL a gap-free prefix.
A SIGINT that ends the process before its handler is installed (nothing
loaded yet) counts as "none" too. Every other outcome fails the trial, printed
with the seed that repeats it:

  drill.py --engines pg --replay SEED --kinds KIND --timing MS,MS

The seed fixes the script, the transaction mode and the moment of a timed
disturbance as a share of the expected batch time, counted from the moment the
tool reports its first batch; --timing fixes that time as it was estimated for
the failed trial. The machine's timing still varies, so a timed failure may
need a few repeats.

A disturbance lands when it happens inside the run: the tool still running,
with neither its success line nor a failure report printed yet; a sever only
when the server reported a session it ended. Each engine's summary prints how
many of each kind landed; the estimate of the batch time learns only from
runs that nothing held up (not from reader or restart trials), so that the
disturbances stay aimed inside the run.

Expects the environment of scripts/dbenv.sh (source DIR/env.sh first).
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from engines import (add_common_options, base_seed, chosen_kinds, executable, make_engine,  # noqa: E402
                     trial_seed)

KINDS_BY_ENGINE = {
    "sqlite": ["none", "fail", "sigint", "sigkill", "reader"],
    "pg": ["none", "fail", "sigint", "sigkill", "sever", "restart"],
    "maria": ["none", "fail", "sigint", "sigkill", "sever"],
}

# Longest time a trial's run may take before it counts as hung.
RUN_TIMEOUT_S = 120

REPORT_RE = re.compile(
    r"Query execution failed \(batch (\d+) of (\d+)\)|Batch execution \((\d+) of (\d+)\) canceled"
    r"|Query commit failed|Failed to begin transaction|Pool initialization failed"
    r"|Batch execution canceled while")


class Script:
    """A generated script and the effects its batches have."""

    def __init__(self, engine, rng, count, fail_at, slow_share, slow_weight):
        self.count = count
        self.fail_at = fail_at
        self.fail_deferred = False
        self.aux_batch = engine.transactional_ddl
        self.slow_share, self.slow_weight = slow_share, slow_weight
        parts = []
        for k in range(1, count + 1):
            # Lines outside batches the loader must skip or keep as notes.
            r = rng.random()
            if r < 0.05:
                parts.append(f"-- !note for batch {k}\n")
            elif r < 0.10:
                parts.append(f"-- batch {k}\n\n")
            if k == fail_at:
                failing = [
                    f"insert into drill_missing (n) values ({k})",
                    "insert into drill_rows (n) values (null)",
                    f"insert into drill_rows (n) valuez ({k})",
                ]
                deferred = engine.deferred_violation(k)
                if deferred:
                    failing.append(deferred)
                text = rng.choice(failing)
                self.fail_deferred = text == deferred
            elif k == 1 and self.aux_batch:
                text = "create table drill_aux (n integer)"
            elif rng.random() < slow_share:
                text = engine.slow_insert(k, slow_weight)
            elif rng.random() < 0.2:
                text = f"insert into drill_rows (n)\n-- batch {k} inside\nvalues ({k})"
            else:
                text = f"insert into drill_rows (n) values ({k})"
            parts.append(text + "\n")
            if k < count or rng.random() < 0.5:
                parts.append(rng.choice(["go\n", "GO\n", "Go\n", "/\n"]))
        self.text = "".join(parts)

    def effects(self, rows, aux):
        """The set of batch numbers whose effect the database shows, or None when
        some batch's effect is there twice or a row belongs to no batch."""
        done = set()
        if aux:
            done.add(1)
        for n in rows:
            if n in done or not 1 <= n <= self.count or (n == 1 and self.aux_batch):
                return None
            done.add(n)
        return done

    def all_effects(self):
        return set(range(1, self.count + 1)) - ({self.fail_at} if self.fail_at else set())


class Trial:
    def __init__(self, engine, seed, kind, scrivane, workdir, runtime):
        self.engine, self.seed, self.kind = engine, seed, kind
        self.scrivane, self.workdir, self.runtime = scrivane, workdir, runtime
        rng = random.Random(seed)
        self.rng = rng
        self.use_transaction = kind == "none" or rng.random() >= 0.3
        count = rng.randint(50, 500)
        fail_at = 0
        if kind == "fail":
            r = rng.random()
            fail_at = 1 if r < 0.1 else count if r < 0.2 else rng.randint(1, count)
        slow_share = 0.0 if kind in ("none", "fail") else 0.35
        slow_weight = slow_weight_for(engine.name, kind)
        self.script = Script(engine, rng, count, fail_at, slow_share, slow_weight)
        self.note = ""

    def describe(self):
        return (f"engine={self.engine.name} seed={self.seed} kind={self.kind} "
                + (f"delay={self.delay * 1000:.0f}ms " if self.kind not in ("none", "fail") else "")
                + f"elapsed={getattr(self, 'elapsed', 0) * 1000:.0f}ms "
                f"trans={'1' if self.use_transaction else '0'} batches={self.script.count}"
                + (f" fail_at={self.script.fail_at}" if self.script.fail_at else "")
                + (" (deferred)" if self.script.fail_deferred else ""))

    def run(self):
        """Returns (outcome label, failure text or None)."""
        self.engine.reset()
        path = self.path = os.path.join(self.workdir, f"{self.engine.name}.sql")
        with open(path, "w") as f:
            f.write(self.script.text)
        cmd = [self.scrivane] + self.engine.scrivane_args() + ["-file", path]
        if not self.use_transaction:
            cmd += ["-trans", "0"]
        out_path, err_path = path + ".out", path + ".err"
        # Timed disturbances are aimed at the batches: counted from the moment
        # the first batch runs, anywhere in the expected batch time, and three
        # times in ten near its end, where the last batches and the commit run.
        # The estimate is off by a quarter either way from run to run, so the
        # aim stays short of its end.
        share = self.rng.uniform(0.7, 0.9) if self.rng.random() < 0.3 else self.rng.uniform(0.0, 0.85)
        delay = share * self.runtime.batch_time(self.script)
        self.hold = self.rng.uniform(0.1, 1.0)
        self.from_start = False
        if self.kind == "reader" and self.rng.random() < 0.5:
            # Held from the start until about the commit, which then finds the
            # file locked and may see it free again a moment later.
            delay = 0.0
            self.from_start = True
            self.hold = self.runtime.estimate(self.script) + self.rng.uniform(0.1, 0.7)
        self.delay = delay
        # Whether the disturbance happened inside the run (None: no disturbance).
        self.landed = None
        self.batch_elapsed = None
        with open(out_path, "w") as out, open(err_path, "w") as err:
            t0 = time.monotonic()
            # A shell's background job inherits SIGINT ignored; a user at a
            # terminal has it at its default, so start the tool that way.
            proc = subprocess.Popen(cmd, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                    preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
            try:
                self.disturb(proc, delay, out_path, err_path)
                rc = proc.wait(timeout=RUN_TIMEOUT_S)
                end = time.monotonic()
                self.elapsed = end - t0
                if self.batches_began is not None:
                    self.batch_elapsed = end - self.batches_began
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                return "hung", f"scrivane did not finish within {RUN_TIMEOUT_S} s"
            finally:
                if self.kind == "restart" and getattr(self, "stopped", False):
                    self.engine.start()
                if getattr(self, "reader", None) is not None:
                    self.reader.wait(timeout=30)
        stdout = open(out_path, errors="replace").read()
        stderr = open(err_path, errors="replace").read()
        rows, aux = self.engine.read()
        return self.judge(rc, stdout, stderr, rows, aux)

    def wait_for_batches(self, proc, out_path):
        """Waits until the tool has run its first batch (it prints "Executing
        batch" then, after connecting and loading); the moment, or None when
        it ended or took longer than a minute to get there."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and proc.poll() is None:
            with open(out_path, errors="replace") as f:
                if "Executing batch" in f.read():
                    return time.monotonic()
            time.sleep(0.002)
        return None

    @staticmethod
    def running(proc, out_path, err_path):
        """True while the tool runs and has printed neither its success line
        nor a failure report: a disturbance now lands inside the run."""
        if proc.poll() is not None:
            return False
        with open(out_path, errors="replace") as f:
            if "successfully committed" in f.read():
                return False
        with open(err_path, errors="replace") as f:
            return REPORT_RE.search(f.read()) is None

    def disturb(self, proc, delay, out_path, err_path):
        self.batches_began = None
        if self.kind in ("none", "fail"):
            if getattr(self, "timed", False):
                self.batches_began = self.wait_for_batches(proc, out_path)
            return
        if not self.from_start:
            self.batches_began = self.wait_for_batches(proc, out_path)
            if self.batches_began is None:
                self.landed = False
                return
            # A sever reaches the session only after the client's own start-up
            # and query: start it that much earlier.
            lead = self.runtime.sever_s if self.kind == "sever" else 0.0
            time.sleep(max(0.0, self.batches_began + delay - lead - time.monotonic()))
        inside = self.running(proc, out_path, err_path)
        if self.kind == "sigint":
            proc.send_signal(signal.SIGINT)
            self.landed = inside
        elif self.kind == "sigkill":
            proc.send_signal(signal.SIGKILL)
            self.landed = inside
        elif self.kind == "sever":
            t = time.monotonic()
            ended = self.engine.sever()
            self.runtime.learn_sever(time.monotonic() - t)
            self.note = f"sessions ended: {ended}"
            self.landed = inside and ended > 0
        elif self.kind == "restart":
            self.stopped = True
            self.engine.stop()
            self.landed = inside
            time.sleep(self.rng.uniform(0.0, 0.5))
            self.stopped = False
            self.engine.start()
        elif self.kind == "reader":
            self.reader = self.engine.hold_read_lock(self.hold)
            self.landed = inside

    def judge(self, rc, stdout, stderr, rows, aux):
        s = self.script
        done = s.effects(rows, aux)
        everything = s.all_effects()

        def fail(why):
            return "FAIL", (f"{why}\n  exit={rc} rows={len(rows)} aux={aux} {self.note}\n"
                            f"  stderr: {stderr.strip()[:1500]}")

        if done is None:
            return fail("duplicate or foreign rows in drill_rows")
        prefix = done == set(range(1, len(done) + 1))
        report = REPORT_RE.search(stderr)
        if rc == -signal.SIGKILL:
            if self.kind != "sigkill":
                return fail("killed by SIGKILL without being sent one")
            if self.use_transaction:
                if not done:
                    return "none (killed)", None
                if done == everything and not s.fail_at:
                    # The kill came after the commit had taken effect but
                    # before the success line was out: the outcome was
                    # already decided, so it did not land inside the run.
                    self.landed = False
                    return "all (killed after its commit)", None
                return fail("killed mid-run yet some batches committed")
            return ("prefix (killed)", None) if prefix else fail("killed: committed batches are not a prefix")
        if rc == -signal.SIGINT and self.kind == "sigint" and "Loading" not in stdout and not done:
            return "none (SIGINT before the handler was installed)", None
        if rc < 0:
            return fail(f"ended by signal {-rc}")
        if rc == 0:
            if s.fail_at:
                return fail("exit 0 although a batch fails")
            if done != everything:
                return fail(f"exit 0 but {len(everything - done)} batch effects missing")
            if f"All {s.count} batches successfully committed" not in stdout:
                return fail("exit 0 without the success line")
            return "all", None
        if rc != 255:
            return fail("exit code neither 0 nor 255")
        if report is None:
            return fail("non-zero exit without a report on stderr")
        reported = None
        if report.group(1):
            reported = int(report.group(1))
        elif report.group(3):
            reported = int(report.group(3))
        if s.fail_deferred and self.use_transaction:
            if "Query commit failed" not in stderr:
                return fail("a deferred constraint violation did not fail the commit")
        elif s.fail_at and reported != s.fail_at:
            return fail(f"the report names batch {reported}, the failing batch is {s.fail_at}")
        what = ("batch failed" if report.group(1) else "canceled" if report.group(3)
                else report.group(0).lower())
        if self.use_transaction:
            if done:
                return fail(f"failure reported but {len(done)} batch effects are in the database")
            return f"none ({what})", None
        # -trans 0: exactly the batches before the reported one.
        if reported is None:
            if done:
                return fail("no batch named in the report, yet batches are in the database")
            return f"none ({what})", None
        if done != set(range(1, reported)):
            missing = sorted(set(range(1, reported)) - done)[:5]
            extra = sorted(done - set(range(1, reported)))[:5]
            return fail(f"-trans 0: expected batches 1..{reported - 1}; missing {missing}, extra {extra}")
        return f"prefix ({what})", None


class RunTime:
    """Expected length of an undisturbed run: start-up plus a time per batch.
    Measured before the trials and corrected by every run that was seen to
    complete, since the machine's load changes while the drills run."""

    def __init__(self, startup, per_batch):
        self.startup = startup
        # Seconds a batch took in recent clean runs, by the weight of the
        # slow batches (a heavier weight does not scale the batches' overhead).
        self.seen = {1: [per_batch]}
        self.sever_s = 0.0  # how long a sever takes to reach the server, roughly

    def batch_cost(self, weight):
        # A low quantile of the last runs: runs of one script differ by a
        # third from one to the next, and an aim that falls after the end of
        # the run tests nothing.
        seen = self.seen.get(weight)
        scale = 1
        if not seen:
            seen, scale = self.seen[1], weight
        recent = sorted(seen[-12:])
        return recent[len(recent) // 4] * scale

    @property
    def per_batch(self):
        return self.batch_cost(1)

    def learn_sever(self, seconds):
        # Half the call: the session ends somewhere inside it.
        self.sever_s = 0.7 * self.sever_s + 0.3 * seconds / 2

    def batch_time(self, script):
        return script.count * self.batch_cost(script.slow_weight)

    def estimate(self, script):
        return self.startup + self.batch_time(script)

    def learn(self, script, batch_elapsed):
        """Learns from the time between the first batch and the end of a run
        that nothing slowed down (its disturbance came too late to matter)."""
        if script.slow_share > 0:
            self.seen.setdefault(script.slow_weight, []).append(batch_elapsed / script.count)


def slow_weight_for(engine_name, kind):
    """How heavy the slow batches of a timed trial are. Timed disturbances
    need a run long enough to land in: a restart takes a second or so, a
    sever starts a client first, and SQLite's runs are short enough for the
    drill's own reaction time to matter."""
    if kind in ("none", "fail"):
        return 1
    if kind == "restart":
        return 3
    return 2 if kind == "sever" or engine_name == "sqlite" else 1


def timed_run(engine, scrivane, workdir, rng_seed, count, weight):
    """Runs an undisturbed script of `count` batches (slow ones of `weight`)
    in one transaction; (whole run, batch time) in seconds."""
    trial = Trial(engine, rng_seed, "none", scrivane, workdir, RunTime(0.0, 0.0))
    trial.use_transaction = True
    trial.timed = True
    trial.script = Script(engine, random.Random(rng_seed), count, 0, 0.35, weight)
    label, why = trial.run()
    if why or trial.batch_elapsed is None:
        sys.exit(f"drill: calibration run on {engine.name} failed: {why or 'no batch was reported'}")
    return trial.elapsed, trial.batch_elapsed


def calibrate(engine, scrivane, workdir, rng_seed):
    """Measures start-up and per-batch time of undisturbed runs, so that timed
    disturbances can be aimed inside the run."""
    startups, per_batch = [], []
    for count in (50, 400):
        elapsed, batches = timed_run(engine, scrivane, workdir, rng_seed, count, 1)
        startups.append(elapsed - batches)
        per_batch.append(max(batches / count, 1e-5))
    runtime = RunTime(max(min(startups), 0.005), per_batch[1])
    runtime.seen[1].append(per_batch[0])
    # Heavier slow batches get a run of their own.
    for weight in sorted({slow_weight_for(engine.name, k) for k in KINDS_BY_ENGINE[engine.name]} - {1}):
        runtime.seen[weight] = [timed_run(engine, scrivane, workdir, rng_seed, 200, weight)[1] / 200]
    if "sever" in KINDS_BY_ENGINE[engine.name]:
        # Nothing of the drill's is connected now: this ends no session.
        t = time.monotonic()
        engine.sever()
        runtime.learn_sever(time.monotonic() - t)
    return runtime


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_common_options(ap, trials=5)
    ap.add_argument("--timing", default=None, metavar="MS,MS",
                    help="start-up and per-batch time to assume instead of measuring them (for a replay)")
    ap.add_argument("--scrivane", default=os.environ.get("SCRIVANE_BIN", "build/app/scrivane"))
    args = ap.parse_args()

    scrivane = executable(args.scrivane, "drill")
    base = base_seed(args.seed, "drill")
    workdir = tempfile.mkdtemp(prefix="scrivane-drill.")
    failures = 0
    for name in args.engines.split(","):
        engine = make_engine(name, workdir)
        kinds = chosen_kinds(KINDS_BY_ENGINE[name], args.kinds)
        if args.timing:
            startup_ms, batch_ms = (float(v) for v in args.timing.split(","))
            runtime = RunTime(startup_ms / 1000, batch_ms / 1000)
        else:
            runtime = calibrate(engine, scrivane, workdir, base)
        print(f"drill: {name}: start-up {runtime.startup * 1000:.0f} ms, {runtime.per_batch * 1000:.2f} ms a batch")
        seeds = [args.replay] if args.replay is not None else [trial_seed(base, name, i) for i in range(args.trials)]
        tally = {}
        landed = {}  # kind -> [landed inside the run, disturbances]
        for i, seed in enumerate(seeds):
            kind = kinds[random.Random(seed).randrange(len(kinds))] if args.replay is not None \
                else kinds[i % len(kinds)]
            trial = Trial(engine, seed, kind, scrivane, workdir, runtime)
            timing = f"{runtime.startup * 1000:.1f},{runtime.per_batch * 1000:.3f}"
            label, why = trial.run()
            # Only runs nothing held up teach the estimate: a reader's lock or a
            # restart makes a run slower than the tool is.
            if label == "all" and kind not in ("restart", "reader") and trial.batch_elapsed is not None:
                runtime.learn(trial.script, trial.batch_elapsed)
            if trial.landed is not None:
                shots = landed.setdefault(kind, [0, 0])
                shots[0] += trial.landed
                shots[1] += 1
            key = (kind, "trans" if trial.use_transaction else "trans0", label)
            tally[key] = tally.get(key, 0) + 1
            if why:
                failures += 1
                for suffix in ("", ".out", ".err"):
                    shutil.copy(trial.path + suffix, os.path.join(workdir, f"fail-{name}-{seed}.sql{suffix}"))
                print(f"drill: FAIL {trial.describe()}\n  {why}\n  repeat: {sys.argv[0]} --scrivane {scrivane} --engines {name} "
                      f"--replay {seed} --kinds {kind} --timing {timing}", flush=True)
            elif args.verbose:
                print(f"drill: ok {trial.describe()} -> {label} {trial.note}"
                      + ("" if trial.landed is None else " landed" if trial.landed else " NOT landed"), flush=True)
        engine.drop()
        print(f"drill: {name}: {len(seeds)} trials")
        for (kind, mode, label), n in sorted(tally.items()):
            print(f"  {kind:8} {mode:6} {label:40} {n}")
        for kind, (inside, total) in sorted(landed.items()):
            print(f"  {kind:8} landed inside the run: {inside} of {total} ({100 * inside / total:.0f} %)"
                  + ("  (below 80 %)" if inside < 0.8 * total else ""))
    print(f"drill: {failures} failed trial(s)")
    if failures:
        print(f"drill: the failed trials' scripts and output are kept in {workdir}")
        return 1
    shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
