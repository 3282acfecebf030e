#pragma once
// Fixture for tests through the scriptable driver: a fresh DSN per call (its
// own rules, hit counts and call log) and a one-connection pool on it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scrivane/dbpool/pool.h"
#include "tests/support/testdb.h"

// Fixtures for the test programs alone, which all use the library unqualified.
using namespace scrivane;

class FakeDsnTest : public ::testing::Test {
protected:
    void SetUp() override { testdb::Setup(); }

    static std::string NewDsn(const char* dbmsName, const std::string& rules = "") {
        static int serial = 0;
        // DSN names stay short: the driver manager refuses names past 32 characters.
        std::string dsn = "fake_case" + std::to_string(++serial);
        EXPECT_TRUE(testdb::AddFakeDsn(dsn, dbmsName));
        EXPECT_TRUE(testdb::SetRules(dsn, rules));
        return dsn;
    }
    // A data source whose every connect fails (a server that cannot be reached).
    static std::string DeadDsn() { return NewDsn("Microsoft SQL Server", "connect => error 08001 0 server unreachable\n"); }

    static std::unique_ptr<DbPool> PoolOn(const std::string& dsn, const char* user = "u",
                                          const char* password = "p") {
        auto pool = std::make_unique<DbPool>(1, 1, "scrivane");
        EXPECT_EQ(pool->addConnections(dsn.c_str(), user, password, 0), 0);
        return pool;
    }

    static size_t Count(const std::string& dsn, const std::string& prefix) {
        return testdb::CallLogLines(dsn, prefix).size();
    }
};
