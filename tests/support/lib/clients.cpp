// Independent command-line clients (sqlite3, psql, mariadb): tests read a
// database back through them, so what they see does not depend on our code or
// on ODBC.
#include "tests/support/testdb.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Read by Run so that the child inherits this process's environment.
extern char** environ;

namespace testdb {
namespace {

// After this many seconds Run sends SIGKILL to a client that is still running.
constexpr int ClientTimeoutSeconds = 60;

// A file that cannot be opened reads as an empty string.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs argv[0] (searched in PATH) with the environment plus `extraEnv`
// ("NAME=value" entries), standard input from /dev/null, and returns what it
// wrote. No shell is involved, so SQL text needs no quoting.
ClientResult Run(const std::vector<std::string>& args,
                 const std::vector<std::string>& extraEnv = {}) {
    ClientResult result;
    const std::string& dir = Setup();
    // The process id together with a counter incremented atomically gives each call its own output
    // files, even across threads or forked processes that share the directory, for example
    // client.1234.7.out.
    static int serial = 0;
    const std::string stem = dir + "/client." + std::to_string(getpid()) + "." +
                             std::to_string(__atomic_add_fetch(&serial, 1, __ATOMIC_SEQ_CST));
    const std::string outPath = stem + ".out";
    const std::string errPath = stem + ".err";

    std::vector<char*> argv;
    // posix_spawnp takes char* arrays. The strings in args and envText outlive the spawn, so
    // pointers into them remain valid.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The extraEnv entries come before the inherited ones, so a lookup that takes the first match
    // sees them over an inherited variable of the same name.
    std::vector<std::string> envText(extraEnv);
    for (char** entry = environ; *entry; ++entry) envText.push_back(*entry);
    std::vector<char*> envp;
    for (const std::string& entry : envText) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input from /dev/null gives end of input to a client that tries to read. Output goes
    // to files, so the child never waits on a pipe while this process is only polling.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno, which is why strerror gets
    // `spawned`. In that case status is left at its default.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.err = args[0] + ": " + std::strerror(spawned);
        return result;
    }

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ClientTimeoutSeconds);
    bool killed = false;
    for (;;) {
        // The child is polled every 5 ms. EINTR retries, and any other waitpid error ends the
        // wait. After the kill the loop keeps polling until the child is reaped.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.out = ReadWhole(outPath);
    result.err = ReadWhole(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    // status is set only on a normal exit. A kill or another signal leaves it at its default, and
    // a kill also adds a note to err.
    if (killed)
        result.err += "\n" + args[0] + " killed after " + std::to_string(ClientTimeoutSeconds) + " s";
    else if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

}  // namespace

// An empty databasePath means the private configuration's SQLite file. -bail stops at the first
// failing statement, and NULLs print as "NULL" between '|' separators.
ClientResult QuerySqlite(const std::string& sql, const std::string& databasePath) {
    const std::string path = databasePath.empty() ? SqliteDatabasePath() : databasePath;
    return Run({"sqlite3", "-batch", "-bail", "-noheader", "-list", "-separator", "|",
                "-nullvalue", "NULL", path, sql});
}

// Postgres() gives an empty account when the server is not configured, so an empty port means the
// query is not attempted. -X skips the user's psqlrc, and ON_ERROR_STOP makes a failed statement
// end psql with a nonzero status.
ClientResult QueryPostgres(const std::string& sql, bool asAdmin) {
    const ServerAccount& pg = Postgres();
    if (pg.port.empty()) {
        ClientResult result;
        result.err = "PostgreSQL is not configured";
        return result;
    }
    std::vector<std::string> args = {"psql", "-X", "-q", "-A", "-t", "-F", "|", "-P",
                                     "null=NULL", "-v", "ON_ERROR_STOP=1", "-p", pg.port,
                                     "-d", pg.database, "-c", sql};
    // The admin connects as adminUser through the socket directory with no password. The normal
    // user connects over TCP to the host, with the password taken from PGPASSWORD and -w so that
    // psql never prompts.
    if (asAdmin) {
        args.insert(args.end(), {"-h", pg.socket, "-U", pg.adminUser});
        return Run(args);
    }
    args.insert(args.end(), {"-h", pg.host, "-U", pg.user, "-w"});
    return Run(args, {"PGPASSWORD=" + pg.password, "PGCONNECT_TIMEOUT=10"});
}

ClientResult QueryMariaDb(const std::string& sql, bool asAdmin) {
    const ServerAccount& maria = MariaDb();
    if (maria.port.empty()) {
        ClientResult result;
        result.err = "MariaDB is not configured";
        return result;
    }
    // --no-defaults ignores option files, so only these arguments decide the connection.
    std::vector<std::string> args = {"mariadb", "--no-defaults", "--batch",
                                      "--skip-column-names", "--connect-timeout=10",
                                      "-D", maria.database};
    if (asAdmin) {
        args.insert(args.end(), {"-S", maria.socket, "-u", maria.adminUser});
    } else {
        // The password is joined to "-p" because a separate argument would not be taken as the
        // password.
        args.insert(args.end(), {"-h", maria.host, "-P", maria.port, "--protocol=TCP",
                                 "-u", maria.user, "-p" + maria.password});
    }
    args.insert(args.end(), {"-e", sql});
    ClientResult result = Run(args);
    // Batch mode separates columns with tabs; use the same '|' as the others.
    for (char& c : result.out)
        if (c == '\t') c = '|';
    return result;
}

// Ends every session of the test user except the one running this query. Returns the count that
// psql prints, with atoi reading "3\n" as 3, or -1 if the query failed.
int KillPostgresSessions() {
    const ClientResult result = QueryPostgres(
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = '" +
            Postgres().user + "' AND pid <> pg_backend_pid()",
        true);
    return result.ok() ? std::atoi(result.out.c_str()) : -1;
}

// Lists the test user's sessions as the admin and kills each one by id. Returns how many kills
// succeeded, or -1 if the list could not be read.
int KillMariaDbSessions() {
    const ClientResult list = QueryMariaDb(
        "SELECT id FROM information_schema.processlist WHERE user = '" + MariaDb().user + "'", true);
    if (!list.ok()) return -1;
    std::istringstream ids(list.out);
    std::string id;
    int killed = 0;
    while (std::getline(ids, id)) {
        if (id.empty()) continue;
        // A session may end by itself meanwhile: only count the ones we ended.
        if (QueryMariaDb("KILL " + id, true).ok()) ++killed;
    }
    return killed;
}

}  // namespace testdb
