// A commit whose answer never comes back. The server may have committed, so
// the tool must not report a rollback it cannot know of; on PostgreSQL it
// asks a new session what became of the transaction. The answer is lost by a
// relay on loopback between the tool and the real server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/e2e.h"
#include "tests/support/testdb.h"

namespace {

using e2e::Describe;
using e2e::Visible;

// COMMIT as a statement: not the end of AUTOCOMMIT, which the MariaDB
// driver sends when a transaction begins. Only a COMMIT with the four bytes
// before it in the window counts: the window may have cut an AUTO off.
bool HoldsCommit(const std::string& upper) {
    for (size_t at = upper.find("COMMIT"); at != std::string::npos; at = upper.find("COMMIT", at + 1)) {
        if (at >= 4 && upper.compare(at - 4, 4, "AUTO") != 0) return true;
    }
    return false;
}

// Forwards TCP connections to a server port and, on the first client data
// holding COMMIT (any case), loses the exchange: it either forwards the
// COMMIT and throws away the server's answer (the server commits, the client
// never hears of it), or drops the COMMIT itself (the server sees the client
// leave and rolls back). Then it closes both sides. With `refuseAfterLoss`
// it accepts no connection after that.
class CommitLossRelay {
public:
    enum class Mode { DropAnswer, DropCommit };

    CommitLossRelay(int serverPort, Mode mode, bool refuseAfterLoss)
        : serverPort_(serverPort), mode_(mode), refuseAfterLoss_(refuseAfterLoss) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~CommitLossRelay() {
        stopping_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        for (std::thread& t : pumps_) t.join();
        if (listener_ >= 0) close(listener_);
    }

    int port() const { return port_; }
    bool lost() const { return lost_; }

private:
    void acceptLoop() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (refuseAfterLoss_ && lost_) {
                close(client);
                continue;
            }
            pumps_.emplace_back([this, client] { pump(client); });
        }
    }

    void pump(int client) {
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(serverPort_));
        if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(client);
            if (server >= 0) close(server);
            return;
        }
        std::string recent;  // the last client bytes, upper-cased, to find COMMIT across reads
        bool dropping = false;
        char buffer[65536];
        while (!stopping_) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(fds, 2, 50) <= 0) continue;
            if (fds[1].revents != 0) {
                const ssize_t n = read(server, buffer, sizeof buffer);
                if (n <= 0) break;
                // The answer to COMMIT arrived: the server has decided.
                if (dropping) break;
                if (write(client, buffer, static_cast<size_t>(n)) != n) break;
            }
            if (fds[0].revents != 0 && !dropping) {
                const ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                for (ssize_t i = 0; i < n; ++i) recent += static_cast<char>(std::toupper(static_cast<unsigned char>(buffer[i])));
                if (recent.size() > 64) recent.erase(0, recent.size() - 64);
                const bool commit = !lost_ && HoldsCommit(recent);
                if (commit) lost_ = true;
                if (commit && mode_ == Mode::DropCommit) break;
                if (write(server, buffer, static_cast<size_t>(n)) != n) break;
                dropping = commit;
            }
        }
        close(client);
        close(server);
    }

    int serverPort_;
    Mode mode_;
    bool refuseAfterLoss_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> lost_{false};
    std::thread acceptor_;
    std::vector<std::thread> pumps_;  // touched by the acceptor thread only, joined after it
};

// Adds a DSN for `driverSection` (the lines after the DSN's name) to the
// test program's private odbc.ini.
std::string AddDsn(const std::string& name, const std::string& lines) {
    std::ofstream ini(testdb::Setup() + "/odbc.ini", std::ios::app);
    ini << "\n[" << name << "]\n" << lines << "\n";
    return name;
}

std::string PostgresRelayDsn(const CommitLossRelay& relay) {
    const testdb::ServerAccount& pg = testdb::Postgres();
    return AddDsn("e2e_relay_pg_" + std::to_string(relay.port()),
                  "Driver=PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(relay.port()) +
                      "\nDatabase=" + pg.database);
}

const char* const Script = "insert into e2e_doubt values (1)\ngo\ninsert into e2e_doubt values (2)\ngo\n";
const char* const UnknownHead =
    "Query commit failed.  The connection was lost while committing; the changes may or may not have been applied: ";

TEST(LostCommit, PostgresAsksANewSessionWhatHappened) {
    TESTDB_REQUIRE_POSTGRES();
    const testdb::ServerAccount& pg = testdb::Postgres();
    e2e::TempDir dir;
    const std::string script = dir.write("commit.sql", Script);
    const std::string lostText = "server closed the connection unexpectedly";
    struct Case {
        const char* what;
        CommitLossRelay::Mode mode;
        bool refuseAfterLoss;
        int exitCode;
        std::string errHead;  // then the commit's own failure
        const char* rows;
    };
    const Case cases[] = {
        {"answer lost, the server committed", CommitLossRelay::Mode::DropAnswer, false, 0,
         "Note: the connection was lost while committing, but a new session found the transaction committed: ",
         "1\n2\n"},
        {"COMMIT lost, the server rolled back", CommitLossRelay::Mode::DropCommit, false, 255,
         "Query commit failed.  ALL changes rolled back: ", ""},
        // Nobody can be asked: the outcome stays unknown, and the report
        // names the commit's failure, not the failed reconnect.
        {"answer lost, no new session", CommitLossRelay::Mode::DropAnswer, true, 255, UnknownHead, "1\n2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(testdb::QueryPostgres("drop table if exists e2e_doubt; create table e2e_doubt (id int)").ok());
        CommitLossRelay relay(std::stoi(pg.port), c.mode, c.refuseAfterLoss);
        ASSERT_NE(relay.port(), 0);
        const std::string dsn = PostgresRelayDsn(relay);
        const e2e::RunResult result = e2e::Run({"-dsn", dsn, "-user", pg.user, "-pass", pg.password, "-file", script});
        EXPECT_TRUE(relay.lost());
        EXPECT_EQ(result.exitCode, c.exitCode) << Describe(result);
        EXPECT_EQ(result.err.compare(0, c.errHead.size(), c.errHead), 0) << Visible(result.err);
        EXPECT_NE(result.err.find(lostText), std::string::npos) << Visible(result.err);
        const e2e::ProgressRun progress = e2e::ParseProgressRun(result.out, script, 2);
        EXPECT_EQ(progress.problem, "") << Visible(result.out);
        EXPECT_EQ(progress.tail, c.exitCode == 0 ? e2e::SuccessLine(2) : "\n") << Visible(result.out);
        EXPECT_EQ(testdb::QueryPostgres("select id from e2e_doubt order by id").out, c.rows);
    }
    testdb::QueryPostgres("drop table if exists e2e_doubt");
}

// Where the product cannot be asked, a commit that failed on the link is
// reported as of unknown outcome; one the server refused is a rollback.
TEST(LostCommit, OtherProductsReportTheOutcomeUnknown) {
    TESTDB_REQUIRE_MARIADB();
    const testdb::ServerAccount& maria = testdb::MariaDb();
    e2e::TempDir dir;
    const std::string script = dir.write("commit.sql", Script);
    ASSERT_TRUE(testdb::QueryMariaDb("drop table if exists e2e_doubt; create table e2e_doubt (id int) engine=InnoDB").ok());
    CommitLossRelay relay(std::stoi(maria.port), CommitLossRelay::Mode::DropAnswer, false);
    ASSERT_NE(relay.port(), 0);
    const std::string dsn = AddDsn("e2e_relay_maria_" + std::to_string(relay.port()),
                                   "Driver=MariaDB\nServer=127.0.0.1\nPort=" + std::to_string(relay.port()) +
                                       "\nDatabase=" + maria.database + "\nOption=67108864");
    const e2e::RunResult result = e2e::Run({"-dsn", dsn, "-user", maria.user, "-pass", maria.password, "-file", script});
    EXPECT_TRUE(relay.lost());
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    EXPECT_EQ(result.err.compare(0, std::string(UnknownHead).size(), UnknownHead), 0) << Visible(result.err);
    // The server did commit: the report was right not to claim a rollback.
    EXPECT_EQ(testdb::QueryMariaDb("select id from e2e_doubt order by id").out, "1\n2\n");
    testdb::QueryMariaDb("drop table if exists e2e_doubt");

    // The same through the scriptable driver, beside a commit the server refused.
    const char* fake = testdb::FakeMsSqlDsn;
    ASSERT_TRUE(testdb::SetRules(fake, "commit => lost 10054\n"));
    e2e::RunResult lost = e2e::Run({"-dsn", fake, "-file", script});
    EXPECT_EQ(lost.exitCode, 255) << Describe(lost);
    EXPECT_EQ(lost.err, std::string(UnknownHead) + "[Scrivane][TestDriver] Communication link failure") << Visible(lost.err);
    ASSERT_TRUE(testdb::SetRules(fake, "commit => error 40001 1205 [x] Deadlock victim.\n"));
    lost = e2e::Run({"-dsn", fake, "-file", script});
    EXPECT_EQ(lost.exitCode, 255) << Describe(lost);
    EXPECT_EQ(lost.err, "Query commit failed.  ALL changes rolled back: [x] Deadlock victim.") << Visible(lost.err);
    ASSERT_TRUE(testdb::SetRules(fake, ""));
}

}  // namespace
