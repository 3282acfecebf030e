"""The engines the atomicity drills run on: each one's DSN for scrivane, its own
command-line client (sqlite3, psql, mariadb) to set up and read back the
drill tables without ODBC, and the disturbances only a server can make.

Expects the environment of scripts/dbenv.sh (source DIR/env.sh first).
"""

import os
import random
import re
import shlex
import subprocess
import sys


def env(name):
    value = os.environ.get(name)
    if not value:
        sys.exit(f"drill: {name} is not set; source the env.sh written by scripts/dbenv.sh")
    return value


def run(cmd, *, input_text=None, extra_env=None, check=True, cwd=None):
    full_env = dict(os.environ)
    if extra_env:
        full_env.update(extra_env)
    proc = subprocess.run(cmd, input=input_text, capture_output=True, text=True, env=full_env,
                          cwd=cwd, timeout=180)
    if check and proc.returncode != 0:
        raise RuntimeError(f"{shlex.join(cmd)} failed ({proc.returncode}): {proc.stderr.strip()}")
    return proc


def as_pg_owner(cmd):
    """PostgreSQL's server tools refuse to run as root: run them as postgres then."""
    return ["runuser", "-u", "postgres", "--"] + cmd if os.geteuid() == 0 else cmd


class Engine:
    """One database product: its DSN, its independent client and its disturbances."""

    name = ""
    transactional_ddl = False

    def scrivane_args(self):
        raise NotImplementedError

    def reset(self):
        """Empty drill_rows and drop drill_aux, with the independent client."""
        raise NotImplementedError

    def drop(self):
        """Drops what the drills created."""

    def read(self):
        """Returns (sorted row numbers, whether drill_aux exists)."""
        raise NotImplementedError

    def slow_insert(self, k, weight):
        raise NotImplementedError

    def deferred_violation(self, k):
        """A statement that runs but makes the commit fail, or None."""
        return None

    def sever(self):
        """Ends the tool's sessions from the server side; returns how many."""
        raise NotImplementedError

    # The library drill's tables: libdrill_rows (k, v) without any key, so a
    # row inserted twice shows, and where the product has deferred
    # constraints libdrill_parent / libdrill_child to make commits fail.
    # b takes the data sent at execution, which travels as binary.
    LIB_TABLES = ("create table libdrill_rows (k bigint not null, v varchar(80), b {binary});\n"
                  "create table libdrill_parent (id integer primary key);\n"
                  "create table libdrill_child (p integer references libdrill_parent (id) "
                  "deferrable initially deferred);\n")
    LIB_DROP = ("drop table if exists libdrill_rows; drop table if exists libdrill_child; "
                "drop table if exists libdrill_parent;\n")
    LIB_READ = "select k, count(*) from libdrill_rows group by k;\n"

    def lib_args(self):
        """Arguments of the library drill program: the DSN, credentials, and
        the statement that makes a commit fail, if the product has one."""
        raise NotImplementedError


class Sqlite(Engine):
    name = "sqlite"
    transactional_ddl = True

    def __init__(self, workdir):
        # A private database file and DSN: the drill never touches other tests' data.
        self.path = os.path.join(workdir, "drill.db")
        ini = os.path.join(workdir, "odbc.ini")
        # Timeout: the driver's busy timeout in milliseconds, short so that a
        # locked file fails a write or the commit instead of stalling the run.
        with open(ini, "w") as f:
            f.write(f"[drill_sqlite]\nDriver=SQLite3\nDatabase={self.path}\nTimeout=200\n")
            # The library drill's writers queue for the file instead of failing at once.
            f.write(f"[libdrill_sqlite]\nDriver=SQLite3\nDatabase={self.path}\nTimeout=5000\n")
        os.environ["ODBCINI"] = ini  # user DSNs; the system file keeps scrivane_pg/_maria

    def scrivane_args(self):
        return ["-dsn", "drill_sqlite"]

    def sql(self, text):
        return run(["sqlite3", "-batch", self.path], input_text=text).stdout

    def reset(self):
        for suffix in ("", "-journal", "-wal", "-shm"):
            if os.path.exists(self.path + suffix):
                os.remove(self.path + suffix)
        self.sql("create table drill_rows (n integer not null);\n")

    def read(self):
        out = self.sql("select n from drill_rows order by n;\n"
                       "select 'aux=' || count(*) from sqlite_master where name = 'drill_aux';\n")
        return parse_rows(out)

    def lib_reset(self):
        self.reset()
        self.sql(self.LIB_TABLES.format(binary="blob"))

    def lib_read(self):
        return parse_counts(self.sql(self.LIB_READ))

    def lib_args(self):
        # Foreign keys are off on every new SQLite connection until asked for.
        return ["--dsn", "libdrill_sqlite", "--connect-statement", "PRAGMA foreign_keys = ON",
                "--violation", "insert into libdrill_child (p) values (-%k)"]

    def hold_read_lock(self, seconds):
        """Starts a process that holds a read transaction (a shared lock on the
        file) for about `seconds`; waits up to 5 s for the lock itself."""
        reader = subprocess.Popen(
            ["sqlite3", "-batch", self.path], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, text=True)
        reader.stdin.write(f".timeout 5000\nbegin;\nselect count(*) from drill_rows;\n"
                           f".shell sleep {seconds:.3f}\ncommit;\n")
        reader.stdin.close()
        return reader

    def slow_insert(self, k, weight):
        # SQLite has no sleep: count through a recursive CTE (about 0.4 us a step).
        return (f"insert into drill_rows (n)\nselect {k} from (with recursive c(x) as "
                f"(select 1 union all select x + 1 from c where x < {2500 * weight}) select max(x) from c)")


class Postgres(Engine):
    name = "pg"
    transactional_ddl = True

    def __init__(self):
        self.port = env("SCRIVANE_PG_PORT")
        self.user = env("SCRIVANE_PG_USER")
        self.password = env("SCRIVANE_PG_PASSWORD")
        self.database = env("SCRIVANE_PG_DATABASE")
        self.socket_dir = env("SCRIVANE_PG_SOCKET_DIR")
        self.admin = os.environ.get("SCRIVANE_PG_ADMIN_USER", "postgres")
        self.bin = os.environ.get("SCRIVANE_PG_BIN", "/usr/lib/postgresql/15/bin")
        self.data = os.path.join(self.socket_dir, "data")

    def scrivane_args(self):
        return ["-dsn", "scrivane_pg", "-user", self.user, "-pass", self.password]

    def psql(self, text, admin=False):
        cmd = ["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-p", self.port, "-d", self.database]
        if admin:
            cmd += ["-h", self.socket_dir, "-U", self.admin]
        else:
            cmd += ["-h", "127.0.0.1", "-U", self.user]
        return run(cmd, input_text=text, extra_env={"PGPASSWORD": self.password}, cwd="/").stdout

    def drop(self):
        self.psql("drop table if exists drill_aux; drop table if exists drill_rows;\n"
                  "drop table if exists drill_child; drop table if exists drill_parent;\n")

    def reset(self):
        self.drop()
        self.psql("create table drill_rows (n integer not null);\n"
                  "create table drill_parent (id integer primary key);\n"
                  "create table drill_child (p integer references drill_parent deferrable initially deferred);\n")

    def lib_reset(self):
        self.psql(self.LIB_DROP + self.LIB_TABLES.format(binary="bytea"))

    def lib_read(self):
        return parse_counts(self.psql(self.LIB_READ))

    def lib_args(self):
        return ["--dsn", "scrivane_pg", "--user", self.user, "--password", self.password,
                "--violation", "insert into libdrill_child (p) values (-%k)"]

    def deferred_violation(self, k):
        # Checked at the commit in a transaction, at once in autocommit mode.
        return f"insert into drill_child (p) values ({-k})"

    def read(self):
        return parse_rows(self.psql(
            "select n from drill_rows order by n;\n"
            "select 'aux=' || count(*) from pg_class where relname = 'drill_aux';\n"))

    def slow_insert(self, k, weight):
        return f"insert into drill_rows (n) select {k} from pg_sleep({0.004 * weight:.3f})"

    def sever(self):
        out = self.psql(
            "select count(pg_terminate_backend(pid)) from pg_stat_activity "
            f"where usename = '{self.user}' and pid <> pg_backend_pid();\n", admin=True)
        return int(out.strip() or 0)

    def stop(self):
        opts = shlex.split(open(os.path.join(self.data, "postmaster.opts")).read())
        self.start_options = opts
        run(as_pg_owner([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-m", "fast", "-w", "-t", "60",
                         "stop"]), cwd="/")

    def start(self):
        # The server is started with the options it last ran with (port, socket
        # directory, settings), which pg_ctl kept in postmaster.opts.
        args = self.start_options[1:]
        if "-D" in args:
            i = args.index("-D")
            del args[i:i + 2]
        log = os.path.join(self.socket_dir, "postgresql.log")
        run(as_pg_owner([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-l", log, "-w", "-t", "60",
                         "-o", shlex.join(args), "start"]), cwd="/")


class MariaDb(Engine):
    name = "maria"
    transactional_ddl = False  # DDL commits at once: the scripts are DML only

    def __init__(self):
        self.socket = env("SCRIVANE_MARIA_SOCKET")
        self.user = env("SCRIVANE_MARIA_USER")
        self.password = env("SCRIVANE_MARIA_PASSWORD")
        self.database = env("SCRIVANE_MARIA_DATABASE")
        self.admin = os.environ.get("SCRIVANE_MARIA_ADMIN_USER", "root")

    def scrivane_args(self):
        return ["-dsn", "scrivane_maria", "-user", self.user, "-pass", self.password]

    def client(self, text, admin=False):
        cmd = ["mariadb", "--no-defaults", "-S", self.socket, "-N", "-B"]
        if admin:
            return run(cmd + ["-u", self.admin], input_text=text).stdout
        return run(cmd + ["-u", self.user, self.database], input_text=text,
                   extra_env={"MYSQL_PWD": self.password}).stdout

    def drop(self):
        self.client("drop table if exists drill_aux; drop table if exists drill_rows;\n")

    def reset(self):
        self.drop()
        self.client("create table drill_rows (n integer not null) engine = InnoDB;\n")

    def read(self):
        return parse_rows(self.client(
            "select n from drill_rows order by n;\n"
            "select concat('aux=', count(*)) from information_schema.tables "
            f"where table_schema = '{self.database}' and table_name = 'drill_aux';\n"))

    def slow_insert(self, k, weight):
        return f"insert into drill_rows (n) values ({k} + sleep({0.004 * weight:.3f}))"

    def lib_reset(self):
        # InnoDB checks foreign keys at once: no deferred constraint here.
        self.client("drop table if exists libdrill_rows;\n"
                    "create table libdrill_rows (k bigint not null, v varchar(80), b blob) engine = InnoDB;\n")

    def lib_read(self):
        return parse_counts(self.client(self.LIB_READ))

    def lib_args(self):
        return ["--dsn", "scrivane_maria", "--user", self.user, "--password", self.password]

    def sever(self):
        ids = self.client(f"select id from information_schema.processlist where user = '{self.user}';\n",
                          admin=True).split()
        killed = 0
        for i in ids:
            # A session may end by itself in between: ignore "Unknown thread id".
            if run(["mariadb", "--no-defaults", "-S", self.socket, "-u", self.admin, "-e", f"KILL {i}"],
                   check=False).returncode == 0:
                killed += 1
        return killed


def parse_counts(out):
    """key -> number of rows, from "k|count" or "k<TAB>count" lines."""
    counts = {}
    for line in out.splitlines():
        if line.strip():
            k, n = re.split(r"[|\t]", line.strip())
            counts[int(k)] = int(n)
    return counts


def parse_rows(out):
    rows, aux = [], None
    for line in out.split():
        if line.startswith("aux="):
            aux = int(line[4:]) > 0
        else:
            rows.append(int(line))
    if aux is None:
        raise RuntimeError(f"unexpected read-back output: {out!r}")
    return rows, aux


# ---- What both drill drivers share: options, seeds, engines.

def add_common_options(ap, trials):
    ap.add_argument("--engines", default="sqlite,pg,maria", help="comma-separated: sqlite, pg, maria")
    ap.add_argument("--trials", type=int, default=trials, help="trials per engine")
    ap.add_argument("--seed", type=int, default=None, help="base seed (default: random, printed)")
    ap.add_argument("--kinds", default=None, help="only these disturbances (comma-separated)")
    ap.add_argument("--replay", type=int, default=None, help="run the one trial with this seed")
    ap.add_argument("-v", "--verbose", action="store_true", help="print every trial")


def executable(path, who):
    """The absolute path of a program the drill runs; exits when there is none."""
    env("ODBCSYSINI")
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        sys.exit(f"{who}: {path} is not an executable")
    return path


def base_seed(seed, who):
    """The given base seed or a random one, printed either way."""
    base = seed if seed is not None else random.SystemRandom().randrange(2 ** 31)
    print(f"{who}: base seed {base}")
    return base


def trial_seed(base, engine_name, i):
    return (base * 1000003 + sum(map(ord, engine_name)) * 7919 + i) % (2 ** 31)


def make_engine(name, workdir):
    return {"sqlite": lambda: Sqlite(workdir), "pg": Postgres, "maria": MariaDb}[name]()


def chosen_kinds(all_kinds, wanted):
    """The kinds of an engine, narrowed to --kinds when given."""
    return [k for k in all_kinds if k in wanted.split(",")] if wanted else list(all_kinds)
