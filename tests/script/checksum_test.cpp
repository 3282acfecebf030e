// The checksum is summed when first asked for; it must still be the sum over
// the texts as loaded when execution has rewritten a text in place since.
#include "scrivane/core/dictionary.h"
#include "scrivane/dbpool/handle.h"
#include "scrivane/dbpool/pool.h"
#include "scrivane/script/script.h"
#include "scrivane/script/splitter.h"
#include "tests/dbpool/fakedsn.h"
#include "tests/script/scriptfiles.h"

#include <algorithm>
#include <cstdint>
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

// The check that tells a batch's bytes from changed ones: any one byte
// changed, the text cut or grown by a byte, or two words swapped changes it,
// at every length around the 32- and 128-byte blocks its sums take, and at
// any alignment of the text.
TEST(SpanCheck, TellsEveryOneByteChangeCutAndSwap) {
    std::string base(301, '\0');
    for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>('a' + (i * 7) % 26);
    for (size_t length = 0; length <= 300; ++length) {
        for (size_t offset : {size_t{0}, size_t{1}, size_t{5}}) {
            const std::string text = base.substr(offset, std::min(length, base.size() - offset));
            const uint32_t check = script::SpanCheck(text.data(), text.size());
            ASSERT_EQ(script::SpanCheck(text.data(), text.size()), check);
            std::string changed = text;
            for (size_t at = 0; at < changed.size(); ++at) {
                changed[at] ^= 0x20;
                ASSERT_NE(script::SpanCheck(changed.data(), changed.size()), check) << length << " @" << at;
                changed[at] = text[at];
            }
            if (!text.empty()) {
                ASSERT_NE(script::SpanCheck(text.data(), text.size() - 1), check) << length;
            }
            const std::string grown = text + '\0';
            ASSERT_NE(script::SpanCheck(grown.data(), grown.size()), check) << length;
            if (text.size() >= 16) {
                std::string swapped = text.substr(8, 8) + text.substr(0, 8) + text.substr(16);
                if (swapped != text) {
                    ASSERT_NE(script::SpanCheck(swapped.data(), swapped.size()), check) << length;
                }
            }
        }
    }
}

// The loader's test for what it may have to translate or substitute: a CR,
// '$' or '.' anywhere in the text, in a whole block or in the tail, at any
// alignment; none in a text without them.
TEST(SpanHasMarks, FindsEveryMarkByteAnywhere) {
    std::string base(301, '\0');
    for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>('a' + (i * 7) % 26);
    for (size_t length : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{127}, size_t{128},
                          size_t{160}, size_t{300}}) {
        for (size_t offset : {size_t{0}, size_t{3}}) {
            const std::string text = base.substr(offset, std::min(length, base.size() - offset));
            ASSERT_FALSE(script::SpanHasMarks(text.data(), text.size())) << length;
            for (char mark : {'\r', '$', '.'}) {
                for (size_t at = 0; at < text.size(); ++at) {
                    std::string marked = text;
                    marked[at] = mark;
                    ASSERT_TRUE(script::SpanHasMarks(marked.data(), marked.size()))
                        << length << " @" << at << " " << int{mark};
                }
            }
        }
    }
}

}  // namespace
