#!/usr/bin/env python3
"""Peer benchmarks: the same generated workloads through scrivane, the bare
ODBC loop (bench/odbcloop, the floor) and the clients a user would otherwise
pick, on SQLite, PostgreSQL and MariaDB. Prints a Markdown table.

Run through bench/peers.sh, which builds the programs and starts the servers;
this script expects the environment of scripts/dbenv.sh (env.sh sourced) and
the paths of the two programs.

Every run starts from an empty table (reset with the engine's own client and
flushed to disk, not timed), is timed as a whole process (start, connect, load, run, commit, exit)
and is checked afterwards: the table must hold exactly the rows the workload
inserts, or the run counts as failed. Tools are interleaved run by run, each
run starting with another tool, so a change in the machine's load touches all
of them alike; the figure is the median of the runs. Short workloads get more
runs (up to 25, so that each tool runs for about two seconds in all): a run of
a twentieth of a second is easily disturbed. The ratio against the bare loop is
the median of the ratios within a round, where both ran close together.
"""
import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

# Short workloads run until each tool has run about SECONDS_PER_TOOL in all,
# at most MAX_RUNS times (the --runs count is the least).
SECONDS_PER_TOOL = 2.0
MAX_RUNS = 25

TABLE = "bench_t"
CREATE = f"create table {TABLE} (id integer primary key, name varchar(40), payload text)"


def insert(i, payload=None):
    if payload is None:
        return f"insert into {TABLE} (id, name) values ({i}, 'row {i}');"
    return f"insert into {TABLE} (id, name, payload) values ({i}, 'row {i}', '{payload}');"


class Engine:
    """How to reach one engine with each tool, reset it and count its rows."""

    def __init__(self, name, dsn, user, password):
        self.name, self.dsn, self.user, self.password = name, dsn, user, password

    def odbc_args(self, dsn=None):
        return ["-dsn", dsn or self.dsn] + (["-user", self.user, "-pass", self.password] if self.user else [])

    # Further DSNs of the same database that scrivane runs on too: {label: DSN}.
    def variants(self):
        return {}


class Sqlite(Engine):
    def __init__(self):
        super().__init__("SQLite", "scrivane_sqlite", "", "")
        self.db = os.environ["SCRIVANE_SQLITE_DATABASE"]

    def client(self):
        return ["sqlite3", "-bail", self.db]

    # A run stopped at the time limit can leave a hot journal that the next
    # opener rolls back: wait for the lock rather than fail.
    def reset(self):
        run_sql(["sqlite3", "-bail", "-cmd", ".timeout 10000", self.db, f"drop table if exists {TABLE}; {CREATE};"])

    def count(self):
        return int(run_sql(["sqlite3", "-bail", "-cmd", ".timeout 10000", self.db,
                            f"select count(*) from {TABLE};"]).strip())

    def peer_files(self, statements, batches):
        # sqlite3 CLI: one explicit transaction around everything.
        return {"sqlite3 (BEGIN/COMMIT)": ("BEGIN;\n" + "\n".join(statements) + "\nCOMMIT;\n", self.client())}


class Postgres(Engine):
    def __init__(self):
        super().__init__("PostgreSQL", "scrivane_pg", os.environ["SCRIVANE_PG_USER"],
                         os.environ["SCRIVANE_PG_PASSWORD"])
        self.base = ["psql", "-X", "-q", "-h", os.environ["SCRIVANE_PG_HOST"], "-p",
                     os.environ["SCRIVANE_PG_PORT"], "-U", self.user, "-d", os.environ["SCRIVANE_PG_DATABASE"],
                     "-v", "ON_ERROR_STOP=1"]
        os.environ["PGPASSWORD"] = self.password

    def reset(self):
        run_sql(self.base + ["-c", f"drop table if exists {TABLE}", "-c", CREATE])

    def count(self):
        return int(run_sql(self.base + ["-At", "-c", f"select count(*) from {TABLE}"]).strip())

    def peer_files(self, statements, batches):
        return {"psql -1 -f": ("\n".join(statements) + "\n", self.base + ["-1", "-f", "-"])}

    # scrivane_pg sets Protocol=7.4-1 (as the README advises); this one keeps
    # the driver's default, a savepoint around every statement.
    def variants(self):
        dsn = os.environ.get("SCRIVANE_PEERS_PG_DEFAULT_DSN")
        return {"driver default": dsn} if dsn else {}


class Maria(Engine):
    def __init__(self):
        super().__init__("MariaDB", "scrivane_maria", os.environ["SCRIVANE_MARIA_USER"],
                         os.environ["SCRIVANE_MARIA_PASSWORD"])
        self.base = ["mariadb", "-h", os.environ["SCRIVANE_MARIA_HOST"], "-P", os.environ["SCRIVANE_MARIA_PORT"],
                     "-u", self.user, f"-p{self.password}", os.environ["SCRIVANE_MARIA_DATABASE"]]

    def reset(self):
        run_sql(self.base + ["-e", f"drop table if exists {TABLE}; {CREATE};"])

    def count(self):
        return int(run_sql(self.base + ["-N", "-B", "-e", f"select count(*) from {TABLE}"]).strip())

    def peer_files(self, statements, batches):
        text = "SET autocommit=0;\n" + "\n".join(statements) + "\nCOMMIT;\n"
        return {"mariadb (autocommit off)": (text, self.base)}


def run_sql(cmd):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"peers: {' '.join(cmd[:3])} ... failed: {done.stderr.strip()}")
    return done.stdout


def measure(cmd, stdin_path, limit):
    """Runs cmd through runmeasure (stdin from stdin_path or nothing).

    Returns (seconds, peak RSS in MiB, exit code, stderr tail, CPU seconds of
    the command); exit code None
    when the run took longer than `limit` seconds and was stopped.
    """
    with open(stdin_path if stdin_path else os.devnull, "rb") as stdin, \
            tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile("r") as report:
        proc = subprocess.Popen([RUNMEASURE, report.name] + cmd, stdin=stdin, stdout=subprocess.DEVNULL,
                                stderr=err, start_new_session=True)
        try:
            proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)  # runmeasure and the command it started, nothing else
            proc.wait()
            return limit, 0.0, None, "", 0.0
        err.seek(0)
        tail = err.read()[-300:].decode(errors="replace").strip()
        fields = report.read().split()
        if proc.returncode != 0 or len(fields) != 4:
            return 0.0, 0.0, -1, tail or "runmeasure failed", 0.0
        return float(fields[0]), int(fields[1]) / 1024.0, int(fields[2]), tail, float(fields[3])


def count_instructions(cmd, workdir):
    """Instructions the command's own process executed (valgrind callgrind), or None.

    Independent of the machine's load, unlike the clock: the client-side cost
    of a tool, the server's work left out (SQLite's engine runs in the client).
    """
    out = os.path.join(workdir, "callgrind.out")
    done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + cmd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if os.path.exists(out):
        os.unlink(out)
    for line in done.stderr.splitlines():
        if "Collected :" in line and done.returncode == 0:
            return int(line.split(":")[-1].strip())
    return None


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def workload_files(engine, kind, rows, per_batch, payload, workdir, with_isql, statement_mode=False):
    """Writes the script of every tool for one workload; returns {tool: (cmd, stdin path)}, notes.

    statement_mode: "scrivane" runs the statements as the clients get them
    (one file, no separator lines, `-split statements`); the same statements
    with a go line after each run as "scrivane (go lines)" and through the
    bare loop.
    """
    notes = []
    statements = [insert(i, payload) for i in range(1, rows + 1)]
    if per_batch == 1:
        batches = [[s] for s in statements]
    else:
        batches = [statements[i:i + per_batch] for i in range(0, rows, per_batch)]
        if isinstance(engine, Sqlite):
            # NOTE: the SQLite ODBC driver runs several statements in one call
            # only when the text begins with one of its keywords (savepoint is
            # one); a savepoint per batch keeps every batch inside the run's
            # transaction.
            batches = [[f"savepoint b{n};"] + b + [f"release b{n};"] for n, b in enumerate(batches)]
            notes.append("SQLite batches are `savepoint bN; ...100 inserts...; release bN;` "
                         "(the driver runs several statements only after a leading keyword)")
    flat = [s for b in batches for s in b]
    tag = f"{engine.name}-{kind}"
    script = write(os.path.join(workdir, f"{tag}.sql"), "".join("\n".join(b) + "\ngo\n" for b in batches))
    tools = {
        "scrivane": ([SCRIVANE] + engine.odbc_args() + ["-file", script], None),
        "bare ODBC loop": ([ODBCLOOP, engine.dsn, engine.user, engine.password, script], None),
    }
    if statement_mode:
        plain = write(os.path.join(workdir, f"{tag}-statements.sql"), "\n".join(statements) + "\n")
        tools = {
            "scrivane": ([SCRIVANE] + engine.odbc_args() + ["-file", plain, "-split", "statements"], None),
            "scrivane (go lines)": tools["scrivane"],
            "bare ODBC loop": tools["bare ODBC loop"],
        }
    for label, dsn in ({} if statement_mode else engine.variants()).items():
        tools[f"scrivane ({label})"] = ([SCRIVANE] + engine.odbc_args(dsn) + ["-file", script], None)
    for tool, (text, cmd) in engine.peer_files(flat, batches).items():
        tools[tool] = (cmd, write(os.path.join(workdir, f"{tag}-{tool.split()[0]}.sql"), text))
    if with_isql:
        # isql -b sends each input line as one statement in autocommit: one
        # line per batch, no transaction around the run.
        text = "".join(" ".join(b) + "\n" for b in batches)
        cmd = ["isql", "-b", engine.dsn] + ([engine.user, engine.password] if engine.user else [])
        tools["isql -b (autocommit)"] = (cmd, write(os.path.join(workdir, f"{tag}-isql.sql"), text))
    return tools, notes, os.path.getsize(script)


def main():
    global SCRIVANE, ODBCLOOP, RUNMEASURE
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--scrivane", required=True)
    ap.add_argument("--odbcloop", required=True)
    ap.add_argument("--runmeasure", required=True)
    ap.add_argument("--limit", type=float, default=120.0,
                    help="seconds after which a run is stopped and the tool is not run again")
    ap.add_argument("--quick", action="store_true", help="a tenth of the rows, 3 runs")
    ap.add_argument("--runs", type=int, default=None)
    ap.add_argument("--engines", default="sqlite,pg,maria")
    ap.add_argument("--instructions", action="store_true",
                    help="also count the client instructions of scrivane and the bare loop once (callgrind; slow)")
    ap.add_argument("--big-mb", type=int, default=None, help="size of the large SQLite script (default 200)")
    ap.add_argument("--statements", action="store_true",
                    help="also run 130,000 statements of one file in statement mode (-split statements)")
    args = ap.parse_args()
    SCRIVANE, ODBCLOOP, RUNMEASURE = args.scrivane, args.odbcloop, args.runmeasure
    runs = args.runs or (3 if args.quick else 5)
    scale = 10 if args.quick else 1
    big_mb = args.big_mb or (20 if args.quick else 200)

    engines = {"sqlite": Sqlite, "pg": Postgres, "maria": Maria}
    chosen = [engines[e]() for e in args.engines.split(",") if e]
    payload = "x" * 900  # about 1 KB a statement
    big_rows = big_mb * 1024 * 1024 // len(insert(100000, payload) + "\ngo\n")
    statement_rows = 130000 // scale
    workloads = [("A", f"{20000 // scale:,} one-statement batches", 20000 // scale, 1, None, True)]
    workloads.append(("B", f"{200 // scale} batches x 100 statements", 20000 // scale, 100, None, True))
    workloads.append(("C", f"{big_mb} MB script, {big_rows:,} one-row batches", big_rows, 1, payload, False))
    if args.statements:
        workloads.append(("S", f"{statement_rows:,} statements, one file", statement_rows, 1, None, False))

    rows_out, notes, misses = [], [], []
    with tempfile.TemporaryDirectory(prefix="scrivane-peers.") as workdir:
        for engine in chosen:
            for kind, title, rows, per_batch, pl, with_isql in workloads:
                if kind == "C" and not isinstance(engine, Sqlite):
                    continue
                tools, wl_notes, size = workload_files(engine, kind, rows, per_batch, pl, workdir, with_isql,
                                                       statement_mode=kind == "S")
                notes.extend(n for n in wl_notes if n not in notes)
                results = {tool: [] for tool in tools}
                by_round = {tool: {} for tool in tools}  # round -> seconds
                wanted = {tool: runs for tool in tools}
                failures = {}
                names = list(tools)
                r = 0
                while any(len(results[t]) < wanted[t] and t not in failures for t in names):
                    # Each run starts with another tool, so none always runs first
                    # after the files of the workload were written.
                    for tool in names[r % len(names):] + names[:r % len(names)]:
                        cmd, stdin_path = tools[tool]
                        if tool in failures or len(results[tool]) >= wanted[tool]:
                            continue
                        engine.reset()
                        # The reset's and the generator's dirty pages go to disk
                        # now, not during the next tool's commit.
                        os.sync()
                        seconds, rss, code, tail, cpu = measure(cmd, stdin_path, args.limit)
                        if code is None:
                            failures[tool] = f"stopped after {args.limit:.0f} s"
                            continue
                        got = engine.count()
                        if code != 0 or got != rows:
                            failures[tool] = f"exit {code}, {got} of {rows} rows: {tail[-160:]}"
                            continue
                        results[tool].append((seconds, rss, cpu))
                        by_round[tool][r] = seconds
                        if r == 0:
                            wanted[tool] = max(runs, min(MAX_RUNS, math.ceil(SECONDS_PER_TOOL / max(seconds, 1e-3))))
                    r += 1
                    print(f"[peers] {engine.name} {kind} round {r} done", file=sys.stderr, flush=True)
                counts = {}
                if args.instructions:
                    for tool in ("scrivane", "bare ODBC loop"):
                        engine.reset()
                        counts[tool] = count_instructions(tools[tool][0], workdir)
                        if counts[tool] is not None and engine.count() != rows:
                            counts[tool] = None
                floor = statistics.median(r[0] for r in results["bare ODBC loop"]) if results["bare ODBC loop"] else None
                medians, ratios = {}, {}
                for tool in tools:
                    if tool in failures:
                        value = "failed" if not failures[tool].startswith("stopped") else f"> {args.limit:.0f}"
                        rows_out.append((engine.name, title, tool, value, "", "", "", "", str(len(results[tool])), failures[tool]))
                        continue
                    t = statistics.median(r[0] for r in results[tool])
                    m = max(r[1] for r in results[tool])
                    c = statistics.median(r[2] for r in results[tool])
                    medians[tool] = t
                    paired = [by_round[tool][k] / by_round["bare ODBC loop"][k]
                              for k in by_round[tool] if k in by_round["bare ODBC loop"]]
                    ratios[tool] = statistics.median(paired) if paired else None
                    ratio = f"{ratios[tool]:.2f}x" if ratios[tool] else ""
                    instr = ""
                    if counts.get(tool) and counts.get("bare ODBC loop"):
                        instr = f"{counts[tool] / 1e6:,.0f} M ({counts[tool] / counts['bare ODBC loop']:.3f}x)"
                    rows_out.append((engine.name, title, tool, f"{t:.3f}", ratio, f"{c:.3f}", instr, f"{m:.0f}",
                                     str(len(results[tool])), ""))
                if kind == "S" and "scrivane" in medians:
                    # Statement mode answers to the clients (within 1.05x;
                    # psql, which parses the statements itself, 1.15x) and to
                    # the same statements with go lines (no slower, 2 % for
                    # the clock's noise), not to the bare loop.
                    for tool, t in medians.items():
                        if tool == "scrivane" or tool == "bare ODBC loop":
                            continue
                        allowed = 1.02 if tool.startswith("scrivane") else 1.15 if tool.startswith("psql") else 1.05
                        if medians["scrivane"] > allowed * t:
                            misses.append(f"{engine.name} {title}: scrivane -split statements "
                                          f"{medians['scrivane']:.3f} s > {allowed:.2f} x {tool} {t:.3f} s")
                elif "scrivane" in medians and floor:
                    if ratios["scrivane"] is not None and ratios["scrivane"] > 1.05:
                        misses.append(f"{engine.name} {title}: scrivane {ratios['scrivane']:.2f}x the bare loop")
                    for tool, t in medians.items():
                        if not tool.startswith("scrivane") and tool != "bare ODBC loop" and t <= medians["scrivane"]:
                            floor_note = (f"; the bare ODBC loop, {floor:.3f} s, is behind it too" if floor >= t
                                          else f"; the bare ODBC loop: {floor:.3f} s")
                            misses.append(f"{engine.name} {title}: {tool} {t:.3f} s <= scrivane "
                                          f"{medians['scrivane']:.3f} s{floor_note}")
                    for tool, why in failures.items():
                        if not tool.startswith("scrivane") and not why.startswith("stopped"):
                            notes.append(f"{engine.name} {title}: {tool} failed ({why})")
                elif "scrivane" in failures:
                    misses.append(f"{engine.name} {title}: scrivane failed")

    print(f"Medians of at least {runs} runs, up to {MAX_RUNS} for short workloads (whole process: start, connect, "
          "load, run, commit, exit); ratio against the bare ODBC loop: the median of the ratios of runs in the same "
          "round; client CPU is the median user + system time of the tool's own "
          "process (the server's work is not in it); client instructions (with --instructions) are counted once "
          "under callgrind, a measure the machine's load does not disturb; peak RSS is the largest of the runs.\n")
    print("| engine | workload | tool | median s | ratio | client CPU s | client instructions | peak RSS MiB | runs | note |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|---|")
    for row in rows_out:
        print("| " + " | ".join(row) + " |")
    print()
    notes.append("`isql -b` has no transaction option: it runs every line in autocommit (one commit per line).")
    notes.append("The bare ODBC loop streams its script (one batch in memory); scrivane loads the whole script first.")
    for n in notes:
        print(f"- {n}")
    print()
    if misses:
        print("Targets missed (within 1.05x of the bare loop, ahead of every peer):")
        for m in misses:
            print(f"- {m}")
    else:
        print("Targets met: scrivane within 1.05x of the bare loop and ahead of every peer on every engine.")
    return 1 if misses else 0


if __name__ == "__main__":
    sys.exit(main())
