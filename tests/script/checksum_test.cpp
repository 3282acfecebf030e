// The checksum is summed when first asked for; it must still be the sum over
// the texts as loaded when execution has rewritten a text in place since.
#include "scrivane/core/dictionary.h"
#include "scrivane/dbpool/handle.h"
#include "scrivane/dbpool/pool.h"
#include "scrivane/script/script.h"
#include "tests/dbpool/fakedsn.h"
#include "tests/script/scriptfiles.h"

#include <string>

using namespace scrivane;

namespace {

class ChecksumAfterRewrite : public FakeDsnTest {};

TEST_F(ChecksumAfterRewrite, IsTheSumOfTheLoadedTexts) {
    struct Case {
        const char* dbmsName;
        std::string rules;
        std::string rewritten;  // the first batch's text after its execution
    };
    const std::string create = "CREATE PROCEDURE p (@a int) AS\nselect @a\n";
    const Case cases[] = {
        // An existing procedure is altered in place, and the text stays so.
        {"Microsoft SQL Server", "exec CREATE PROCEDURE* => error 42S01 2714 exists\n",
         "ALTER  PROCEDURE p (@a int) AS\nselect @a\n"},
        // The drop by name fails: the text stays the drop statement.
        {"SQL Server", "exec CREATE PROCEDURE* => error 42000 2004 exists\nexec DROP* => error 42000 3701 no drop\n",
         "DROP  PROCEDURE p "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbmsName);
        const std::string dsn = NewDsn(c.dbmsName, c.rules);
        auto pool = PoolOn(dsn);
        DbHandle handle(pool.get(), 0, 1000);
        TempDir dir;
        const std::string path = dir.write("p.sql", create + "go\nselect 2\n");
        SqlScript script(handle);
        ASSERT_EQ(script.load(path.c_str(), nullptr), 0);
        ASSERT_EQ(script.batchCount(), 2);
        const uint32_t loaded = static_cast<uint32_t>(TextHash16(create.c_str(), false)) +
                                static_cast<uint32_t>(TextHash16("select 2\n", false));

        script.setEcho(false);
        ASSERT_EQ(script.rewind(), 0);
        script.executeCurrent();
        EXPECT_EQ(std::string(script.currentSql()), c.rewritten);
        EXPECT_EQ(script.checksum(), loaded);
        EXPECT_EQ(script.checksum(), loaded);  // asking again adds nothing
    }
}

}  // namespace
