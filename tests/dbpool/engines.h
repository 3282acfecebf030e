#pragma once
// One test body per real database engine: SQLite always, PostgreSQL and
// MariaDB when the test servers run. Each test gets a pool of one connection
// on the engine's DSN and names its tables with the engine's suffix, so the
// engines' runs never meet.
#include "tests/zonescope.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "scrivane/dbpool/handle.h"
#include "scrivane/dbpool/pool.h"
#include "tests/support/testdb.h"

namespace engines {

using namespace scrivane;

enum class Kind { Sqlite, Postgres, MariaDb };

struct Engine {
    const char* name;
    Kind kind;
};

inline std::string PrintName(const ::testing::TestParamInfo<Engine>& info) { return info.param.name; }

class OnEngine : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        testdb::Setup();
        const char* dsn = testdb::SqliteDsn;
        std::string user, password;
        if (kind() == Kind::Postgres) {
            TESTDB_REQUIRE_POSTGRES();
            dsn = testdb::PostgresDsn;
            user = testdb::Postgres().user;
            password = testdb::Postgres().password;
        } else if (kind() == Kind::MariaDb) {
            TESTDB_REQUIRE_MARIADB();
            dsn = testdb::MariaDbDsn;
            user = testdb::MariaDb().user;
            password = testdb::MariaDb().password;
        }
        pool = std::make_unique<DbPool>(1, 1, "scrivane");
        ASSERT_EQ(pool->addConnections(dsn, user.empty() ? nullptr : user.c_str(),
                                       password.empty() ? nullptr : password.c_str(), 0),
                  0);
    }

    Kind kind() const { return GetParam().kind; }
    std::string Table(const char* base) const { return std::string(base) + "_" + GetParam().name; }

    // Engine-specific spelling of a column type.
    const char* Type(const char* sqlite, const char* postgres, const char* mariadb) const {
        return kind() == Kind::Sqlite ? sqlite : kind() == Kind::Postgres ? postgres : mariadb;
    }

    // Runs a statement that must succeed; the failure shows the driver's message.
    static void Run(DbHandle& h, const std::string& sql) {
        ASSERT_TRUE(h.execute(sql.c_str())) << sql << "\n" << h.errorText();
    }

    std::unique_ptr<DbPool> pool;
};

inline const Engine All[] = {
    {"sqlite", Kind::Sqlite},
    {"postgres", Kind::Postgres},
    {"mariadb", Kind::MariaDb},
};

using ScopedTimeZone = scrivanetest::ZoneScope;

}  // namespace engines
