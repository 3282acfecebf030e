// The private ODBC configuration of a test program and the control of the
// scriptable driver's files.
#include "tests/support/testdb.h"

#include <dlfcn.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#ifndef SCRIVANE_TESTDRIVER_PATH
#error "SCRIVANE_TESTDRIVER_PATH must name the scriptable driver library"
#endif
#ifndef SCRIVANE_SQLITE_ODBC_DRIVER
#define SCRIVANE_SQLITE_ODBC_DRIVER ""
#endif

// The suppressions of this test program (leaks.cpp).
extern "C" const char* __lsan_default_suppressions();

namespace testdb {
namespace {

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool FileExists(const std::string& path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Writes the whole text to path through a temporary file and rename, so a reader
// sees the old or the new text, never a part.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        out.flush();
        if (!out) return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool AppendFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The SQLite 3 ODBC driver: from scripts/dbenv.sh, from the build's configure
// step, or from the places Debian installs it.
std::string SqliteDriverPath() {
    const std::string candidates[] = {
        EnvText("SCRIVANE_SQLITE_DRIVER"),
        SCRIVANE_SQLITE_ODBC_DRIVER,
        "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
        "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so",
        "/usr/lib/odbc/libsqlite3odbc.so",
        "/usr/local/lib/libsqlite3odbc.so",
    };
    for (const std::string& path : candidates)
        if (FileExists(path)) return path;
    return "libsqlite3odbc.so";  // left to the loader's search path
}

ServerAccount ReadAccount(const char* prefix) {
    const std::string p = prefix;
    ServerAccount account;
    account.host = EnvText((p + "HOST").c_str());
    account.port = EnvText((p + "PORT").c_str());
    account.database = EnvText((p + "DATABASE").c_str());
    account.user = EnvText((p + "USER").c_str());
    account.password = EnvText((p + "PASSWORD").c_str());
    account.socket = EnvText((p + (p == "SCRIVANE_PG_" ? "SOCKET_DIR" : "SOCKET")).c_str());
    account.adminUser = EnvText((p + "ADMIN_USER").c_str());
    return account;
}

bool Configured(const ServerAccount& account) {
    return EnvText("SCRIVANE_DB_SERVERS") == "1" && !account.port.empty() &&
           !account.user.empty();
}

struct FakeProduct {
    const char* dsn;
    const char* dbmsName;
};
// One DSN per product kind the database layer tells apart, plus a name that none
// of its tests matches (so it falls to the default kind) and the MariaDB name.
const FakeProduct FakeProducts[] = {
    {FakeMsSqlDsn, "Microsoft SQL Server"},
    {FakeAccessDsn, "ACCESS"},
    {FakeSybaseDsn, "SQL Server"},
    {FakeOracleDsn, "Oracle"},
    {FakeMySqlDsn, "MySQL"},
    {FakePostgresDsn, "PostgreSQL"},
    {FakeOtherDsn, "Adaptive Server Enterprise"},
    {FakeMariaDbDsn, "MariaDB"},
};

// The configuration directory and what was written into it. Guarded by mutex
// because tests may add DSNs from several threads.
struct Config {
    std::mutex mutex;
    std::string dir;
    std::string sqlitePath;
    std::vector<std::string> dsns;
    pid_t owner = 0;

    ~Config() {
        // A forked child (death test, spawned client) must not remove the
        // parent's files when it exits.
        if (dir.empty() || getpid() != owner || !EnvText("SCRIVANE_KEEP_TESTDB").empty())
            return;
        // Depth first, without following links; what cannot be removed stays.
        nftw(dir.c_str(),
             [](const char* path, const struct stat*, int, struct FTW*) {
                 std::remove(path);
                 return 0;
             },
             16, FTW_DEPTH | FTW_PHYS);
    }
};

Config& TheConfig() {
    static Config config;
    return config;
}

std::string FakeDsnEntry(const std::string& dir, const std::string& dsn,
                         const std::string& dbmsName) {
    return "[" + dsn + "]\nDriver=Scrivane Test\nDbmsName=" + dbmsName + "\nRules=" + dir +
           "/" + dsn + ".rules\nLog=" + dir + "/" + dsn + ".log\n\n";
}

std::string SqliteDsnEntry(const std::string& dsn, const std::string& path) {
    // A busy database waits instead of failing at once when two connections of
    // one test write in turn.
    return "[" + dsn + "]\nDriver=SQLite3\nDatabase=" + path + "\nTimeout=5000\n\n";
}

[[noreturn]] void SetupFailed(const std::string& what) {
    std::fprintf(stderr, "testdb: cannot set up the private ODBC configuration: %s\n",
                 what.c_str());
    std::exit(2);
}

std::string MakeConfig(Config& config) {
    std::string base = EnvText("TMPDIR");
    if (base.empty()) base = "/tmp";
    std::string pattern = base + "/scrivane-odbc.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) SetupFailed("mkdtemp in " + base + ": " + std::strerror(errno));
    const std::string dir = buffer.data();
    config.dir = dir;
    config.owner = getpid();

    // DontDLClose keeps a driver (and what it loaded) in memory after its last
    // connection closes, so LeakSanitizer can still name the module of a leak
    // at exit: the suppressions match module names.
    const auto driver = [](const char* name, const std::string& path) {
        return "[" + std::string(name) + "]\nDriver=" + path + "\nDontDLClose=1\n\n";
    };
    std::string drivers = driver("SQLite3", SqliteDriverPath());
    drivers += driver("Scrivane Test", SCRIVANE_TESTDRIVER_PATH);
    const std::string pgDriver = EnvText("SCRIVANE_PG_DRIVER");
    const std::string mariaDriver = EnvText("SCRIVANE_MARIA_DRIVER");
    if (!pgDriver.empty()) drivers += driver("PostgreSQL", pgDriver);
    if (!mariaDriver.empty()) drivers += driver("MariaDB", mariaDriver);

    config.sqlitePath = dir + "/sqlite.db";
    std::string sources = SqliteDsnEntry(SqliteDsn, config.sqlitePath);
    config.dsns.push_back(SqliteDsn);
    const ServerAccount pg = ReadAccount("SCRIVANE_PG_");
    if (Configured(pg) && !pgDriver.empty()) {
        sources += std::string("[") + PostgresDsn + "]\nDriver=PostgreSQL\nServername=" +
                   pg.host + "\nPort=" + pg.port + "\nDatabase=" + pg.database + "\n\n";
        config.dsns.push_back(PostgresDsn);
    }
    const ServerAccount maria = ReadAccount("SCRIVANE_MARIA_");
    if (Configured(maria) && !mariaDriver.empty()) {
        // Option 67108864 lets one batch hold several statements.
        sources += std::string("[") + MariaDbDsn + "]\nDriver=MariaDB\nServer=" + maria.host +
                   "\nPort=" + maria.port + "\nDatabase=" + maria.database +
                   "\nOption=67108864\n\n";
        config.dsns.push_back(MariaDbDsn);
    }
    for (const FakeProduct& product : FakeProducts) {
        sources += FakeDsnEntry(dir, product.dsn, product.dbmsName);
        config.dsns.push_back(product.dsn);
    }

    if (!WriteFileAtomically(dir + "/odbcinst.ini", drivers) ||
        !WriteFileAtomically(dir + "/odbc.ini", sources) ||
        !WriteFileAtomically(config.sqlitePath, ""))
        SetupFailed("cannot write into " + dir);
    for (const FakeProduct& product : FakeProducts)
        if (!WriteFileAtomically(dir + "/" + product.dsn + ".rules", "") ||
            !WriteFileAtomically(dir + "/" + product.dsn + ".log", ""))
            SetupFailed("cannot write into " + dir);

    // ODBCSYSINI alone makes unixODBC read both files here; ODBCINI also hides
    // a user's ~/.odbc.ini, whose DSNs would otherwise win over ours.
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);

    // Leak suppressions match module names, so the module of a leak must still
    // be loaded when LeakSanitizer reports at exit. NOTE: the SQLite driver
    // loads libodbcinst itself and unloads it again; holding it here for the
    // whole process keeps its leaks nameable.
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);

    // Programs the tests start (the tool itself, built with LeakSanitizer) get
    // the same suppressions through the environment. They unwind fully, as
    // third-party libraries have no frame pointers and a short stack would
    // miss the driver that leaked.
    const std::string suppressions = dir + "/lsan.supp";
    if (WriteFileAtomically(suppressions, __lsan_default_suppressions())) {
        std::string options = EnvText("LSAN_OPTIONS");
        if (options.find("suppressions=") == std::string::npos) {
            if (!options.empty()) options += ':';
            options += "suppressions=" + suppressions;
            if (options.find("fast_unwind_on_malloc=") == std::string::npos)
                options += ":fast_unwind_on_malloc=0";
            setenv("LSAN_OPTIONS", options.c_str(), 1);
        }
    }
    return dir;
}

bool HasDsn(const Config& config, const std::string& dsn) {
    for (const std::string& known : config.dsns)
        if (strcasecmp(known.c_str(), dsn.c_str()) == 0) return true;
    return false;
}

// A DSN of the scriptable driver: it has a rules file (made with the DSN).
bool IsFakeDsn(const std::string& dsn) {
    const std::string& dir = Setup();
    Config& config = TheConfig();
    {
        std::lock_guard<std::mutex> guard(config.mutex);
        if (!HasDsn(config, dsn)) return false;
    }
    struct stat info;
    return stat((dir + "/" + dsn + ".rules").c_str(), &info) == 0;
}

// Before main(): the configuration exists before any test or static object of
// the program can make an ODBC call.
[[maybe_unused]] const bool SetUpBeforeMain = (Setup(), true);

}  // namespace

const std::string& Setup() {
    Config& config = TheConfig();
    static std::once_flag once;
    std::call_once(once, [&config] { MakeConfig(config); });
    return config.dir;
}

std::string SqliteDatabasePath() {
    Setup();
    return TheConfig().sqlitePath;
}

bool AddSqliteDsn(const std::string& dsn, std::string* path) {
    const std::string& dir = Setup();
    Config& config = TheConfig();
    std::lock_guard<std::mutex> guard(config.mutex);
    if (dsn.empty() || HasDsn(config, dsn)) return false;
    const std::string file = dir + "/" + dsn + ".db";
    if (!WriteFileAtomically(file, "")) return false;
    if (!AppendFile(dir + "/odbc.ini", SqliteDsnEntry(dsn, file))) return false;
    config.dsns.push_back(dsn);
    if (path) *path = file;
    return true;
}

bool AddFakeDsn(const std::string& dsn, const std::string& dbmsName) {
    const std::string& dir = Setup();
    Config& config = TheConfig();
    std::lock_guard<std::mutex> guard(config.mutex);
    if (dsn.empty() || HasDsn(config, dsn)) return false;
    if (!WriteFileAtomically(dir + "/" + dsn + ".rules", "") ||
        !WriteFileAtomically(dir + "/" + dsn + ".log", ""))
        return false;
    if (!AppendFile(dir + "/odbc.ini", FakeDsnEntry(dir, dsn, dbmsName))) return false;
    config.dsns.push_back(dsn);
    return true;
}

bool ServersRequired() {
    return !EnvText("CI").empty() || EnvText("SCRIVANE_DB_SERVERS") == "1";
}

const ServerAccount& Postgres() {
    static const ServerAccount account = [] {
        ServerAccount read = ReadAccount("SCRIVANE_PG_");
        return Configured(read) ? read : ServerAccount{};
    }();
    return account;
}

const ServerAccount& MariaDb() {
    static const ServerAccount account = [] {
        ServerAccount read = ReadAccount("SCRIVANE_MARIA_");
        return Configured(read) ? read : ServerAccount{};
    }();
    return account;
}

bool HavePostgres() {
    Setup();
    std::lock_guard<std::mutex> guard(TheConfig().mutex);
    return !Postgres().port.empty() && HasDsn(TheConfig(), PostgresDsn);
}

bool HaveMariaDb() {
    Setup();
    std::lock_guard<std::mutex> guard(TheConfig().mutex);
    return !MariaDb().port.empty() && HasDsn(TheConfig(), MariaDbDsn);
}

const char* DriverPath() { return SCRIVANE_TESTDRIVER_PATH; }

std::string RulesPath(const std::string& dsn) { return Setup() + "/" + dsn + ".rules"; }

std::string CallLogPath(const std::string& dsn) { return Setup() + "/" + dsn + ".log"; }

bool SetRules(const std::string& dsn, const std::string& rules) {
    if (!IsFakeDsn(dsn)) return false;
    const std::string path = RulesPath(dsn);
    // The driver keeps the counts of `once`/`times=` rules beside the rules.
    std::remove((path + ".hits").c_str());
    return WriteFileAtomically(path, rules);
}

std::string CallLog(const std::string& dsn) { return ReadFile(CallLogPath(dsn)); }

std::vector<std::string> CallLogLines(const std::string& dsn) {
    return CallLogLines(dsn, "");
}

std::vector<std::string> CallLogLines(const std::string& dsn, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(CallLog(dsn));
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    return lines;
}

bool ClearCallLog(const std::string& dsn) {
    if (!IsFakeDsn(dsn)) return false;
    // Truncate in place: the driver appends to the same file with O_APPEND.
    std::ofstream out(CallLogPath(dsn), std::ios::binary | std::ios::trunc);
    return static_cast<bool>(out);
}

}  // namespace testdb
