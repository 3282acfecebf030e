#include "scrivane/core/dictionary.h"
#include "scrivane/script/script.h"
#include "scrivane/script/splitter.h"
#include "tests/script/scriptfiles.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

using namespace scrivane;

namespace {

using namespace std::string_literals;

struct Expected {
    const char* sql;
    const char* note;  // null: the batch has no note
};

struct FormatCase {
    const char* what;
    std::string file;
    std::vector<Expected> batches;
};

// Loads `bytes` from a real file and returns the script's batches.
class LoaderTest : public ::testing::Test {
protected:
    int load(const std::string& bytes) { return script_.load(dir_.write("script.sql", bytes).c_str(), "Scrivane"); }

    TempDir dir_;
    SqlScript script_{UnusedHandle()};
};

const std::vector<FormatCase>& FormatCases() {
    static const std::vector<FormatCase> cases = {
        {"two batches with go", "select 1\ngo\nselect 2\ngo\n", {{"select 1\n", nullptr}, {"select 2\n", nullptr}}},
        {"last batch needs no go", "select 1\ngo\nselect 2\n", {{"select 1\n", nullptr}, {"select 2\n", nullptr}}},
        {"last line without line end", "select 1", {{"select 1", nullptr}}},
        {"go in any letter case", "a\nGO\nb\nGo\nc\ngO\nd\n", {{"a\n", nullptr}, {"b\n", nullptr}, {"c\n", nullptr}, {"d\n", nullptr}}},
        {"slash separates", "select 1\n/\nselect 2\n", {{"select 1\n", nullptr}, {"select 2\n", nullptr}}},
        // Only a line that is exactly go separates; inside a batch the rest is text.
        {"near-separators inside a batch", "select 1\ngo \n go\ngo;\ngo -- end\n/ \nGO\n",
         {{"select 1\ngo \n go\ngo;\ngo -- end\n/ \n", nullptr}}},
        {"near-separator outside starts a batch", "go;\nselect 1\n", {{"go;\nselect 1\n", nullptr}}},
        {"blank go outside starts a batch", " go\n", {{" go\n", nullptr}}},
        {"separators in a row add nothing", "go\ngo\n/\nselect 1\ngo\ngo\n", {{"select 1\n", nullptr}}},
        {"leading blanks and comments are not part of the batch", "\n-- head\n\n  \nselect 1\n\n-- tail\ngo\n",
         {{"select 1\n\n-- tail\n", nullptr}}},
        {"note before a batch", "-- !Create tables\ncreate table t (a int)\ngo\n",
         {{"create table t (a int)\n", "Create tables\n"}}},
        {"notes gather until the next batch", "-- !one\n-- plain comment\n-- !two\nselect 1\ngo\nselect 2\n",
         {{"select 1\n", "one\ntwo\n"}, {"select 2\n", nullptr}}},
        {"note survives a separator without batch", "-- !kept\ngo\nselect 1\n", {{"select 1\n", "kept\n"}}},
        {"note inside a batch is text", "select 1\n-- !not a note\ngo\n", {{"select 1\n-- !not a note\n", nullptr}}},
        {"notes after the last batch are dropped", "select 1\ngo\n-- !orphan\n", {{"select 1\n", nullptr}}},
        {"hash lines skipped outside, kept inside", "# one\nselect 1\n# two\n", {{"select 1\n# two\n", nullptr}}},
        // Outside a batch a block comment is skipped through its close, across
        // lines; what follows the close on its line is classified as a line.
        {"block comment over lines skipped", "/*\n * $Id: x $\n * licence\n */\ncreate table t (a int)\n",
         {{"create table t (a int)\n", nullptr}}},
        {"statement after a closed comment starts the batch", "/* first */ insert into t values(1)\ngo\n",
         {{" insert into t values(1)\n", nullptr}}},
        {"comments closed in a row", "/* a */\n/* b\n c */\n/* d */-- !n\n/* e */select 1\n",
         {{"select 1\n", "n\n"}}},
        {"separator after a closed comment", "/* a */go\nselect 1\n", {{"select 1\n", nullptr}}},
        {"block comment inside a batch is text", "select 1\n/* a\ngo\n*/ select 2\n",
         {{"select 1\n/* a\n", nullptr}, {"*/ select 2\n", nullptr}}},
        // A comment never closed skips its own line only, as it always did.
        {"unclosed block comment skips one line", "/* open\nselect 1\ngo\nselect 2\n",
         {{"select 1\n", nullptr}, {"select 2\n", nullptr}}},
        {"close only in a later batch is still a close", "/* a\nselect 1\ngo\nselect 2 */ select 3\n",
         {{" select 3\n", nullptr}}},
        {"punctuation starts a batch", ")\n", {{")\n", nullptr}}},
        {"semicolon starts a batch", ";\n", {{";\n", nullptr}}},
        {"digits and operators skipped outside", "123\n+-*\n  \t\nselect 1\n", {{"select 1\n", nullptr}}},
        {"CR LF reads as LF", "select 1\r\ngo\r\n-- !n\r\nselect 2\r\n", {{"select 1\n", nullptr}, {"select 2\n", "n\n"}}},
        {"lone CR inside a line stays", "select '\r'\n", {{"select '\r'\n", nullptr}}},
        {"CR ending the last line reads as a blank", "select 1\r", {{"select 1 ", nullptr}}},
        // ...so a last line "go\r" is text, not a separator.
        {"go CR at the end is text", "select 1\ngo\r", {{"select 1\ngo ", nullptr}}},
        {"go CR CR LF separates", "select 1\ngo\r\r\nselect 2\n", {{"select 1\n", nullptr}, {"select 2\n", nullptr}}},
        {"UTF-8 byte-order mark skipped", "\xEF\xBB\xBFselect 1\ngo\n", {{"select 1\n", nullptr}}},
        {"byte-order mark only inside the first line", "select 1\n\xEF\xBB\xBF\n", {{"select 1\n\xEF\xBB\xBF\n", nullptr}}},
        {"empty file", "", {}},
        {"only comments, notes and separators", "-- a\n# b\n/* c */\n-- !d\ngo\n/\n\n123\n", {}},
    };
    return cases;
}

TEST_F(LoaderTest, SplitsAndClassifiesLines) {
    for (const FormatCase& c : FormatCases()) {
        SCOPED_TRACE(c.what);
        SqlScript script(UnusedHandle());
        ASSERT_EQ(script.load(dir_.write("case.sql", c.file).c_str(), "Scrivane"), 0) << script.lastError();
        EXPECT_STREQ(script.lastError(), "");
        const std::vector<BatchView> batches = Batches(script);
        ASSERT_EQ(batches.size(), c.batches.size());
        EXPECT_EQ(script.batchCount(), static_cast<int>(c.batches.size()));
        for (size_t i = 0; i < batches.size(); ++i) {
            EXPECT_EQ(batches[i].sql, c.batches[i].sql) << "batch " << i + 1;
            EXPECT_EQ(batches[i].hasNote, c.batches[i].note != nullptr) << "batch " << i + 1;
            if (c.batches[i].note != nullptr) {
                EXPECT_EQ(batches[i].note, c.batches[i].note);
            }
            EXPECT_EQ(batches[i].number, static_cast<int>(i + 1));
            EXPECT_EQ(batches[i].status, 1);
            EXPECT_EQ(batches[i].source, "Scrivane");
        }
    }
}

TEST_F(LoaderTest, ChecksumSumsTheUnfoldedHashOfEachBatch) {
    ASSERT_EQ(load("abc\ngo\nabc"), 0);
    // "abc" hashes to 0x3C5F; the first batch is "abc\n".
    EXPECT_EQ(script_.checksum(), static_cast<uint32_t>(TextHash16("abc\n", false)) + 0x3C5Fu);
}

TEST_F(LoaderTest, LoadingAgainAppendsAndNumbersOn) {
    ASSERT_EQ(load("select 1\ngo\nselect 2\n"), 0);
    const uint32_t first = script_.checksum();
    ASSERT_EQ(script_.load(dir_.write("second.sql", "select 3\n").c_str(), "Second"), 0);
    const std::vector<BatchView> batches = Batches(script_);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[2].sql, "select 3\n");
    EXPECT_EQ(batches[2].number, 3);
    EXPECT_EQ(batches[1].source, "Scrivane");
    EXPECT_EQ(batches[2].source, "Second");
    EXPECT_EQ(script_.batchCount(), 3);
    EXPECT_EQ(script_.checksum(), first + TextHash16("select 3\n", false));
}

TEST_F(LoaderTest, NullSourceLeavesBatchesWithoutSource) {
    ASSERT_EQ(script_.load(dir_.write("s.sql", "select 1\n").c_str(), nullptr), 0);
    script_.rewind();
    ASSERT_EQ(script_.currentNumber(), 1);
    EXPECT_EQ(script_.currentSource(), nullptr);
}

// Lines come in pieces of 8191 characters, yet a line is classified and kept whole.
TEST_F(LoaderTest, LongLinesLoadWhole) {
    const std::string longLine = "select '" + std::string(10000, 'x') + "'\n";
    const std::string hugeLine = "insert into t values ('" + std::string(3 << 20, 'y') + "')\n";
    // A long line whose last piece would read "go" on its own is still text.
    const std::string endsInGo = "select '" + std::string(8191 - 8, 'z') + "go\n";
    ASSERT_EQ(load(longLine + "go\n" + hugeLine + "go\n" + endsInGo + "go\n"), 0);
    EXPECT_EQ(SqlTexts(script_), (std::vector<std::string>{longLine, hugeLine, endsInGo}));
}

// A last line without line end whose length is a multiple of the piece size.
TEST_F(LoaderTest, LastLineFillingWholePiecesLoads) {
    for (size_t length : {size_t{8191}, size_t{16382}}) {
        const std::string line = "select '" + std::string(length - 9, 'x') + "'";
        SqlScript script(UnusedHandle());
        ASSERT_EQ(script.load(dir_.write("exact.sql", line).c_str(), nullptr), 0);
        EXPECT_EQ(SqlTexts(script), std::vector<std::string>{line});
    }
}

TEST_F(LoaderTest, LongLinesOutsideABatchKeepTheirLineClass) {
    const std::string tail = std::string(9000, ' ') + "DROP TABLE t\n";
    // The tail of a long comment or skipped line never becomes a batch.
    const std::string file = "#" + tail + "/*" + tail + "--" + tail +
                             // a long note is kept whole
                             "-- !" + std::string(200000, 'n') + "\n" +
                             // a line whose first piece holds no letter still starts a batch
                             std::string(9000, ' ') + "select 1\n" + "go\n" +
                             // and a line of blanks only is skipped however long it is
                             std::string(20000, ' ') + "\n" + "select 2\n";
    ASSERT_EQ(load(file), 0);
    const std::vector<BatchView> batches = Batches(script_);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].sql, std::string(9000, ' ') + "select 1\n");
    EXPECT_EQ(batches[0].note, std::string(200000, 'n') + "\n");
    EXPECT_EQ(batches[1].sql, "select 2\n");
    EXPECT_FALSE(batches[1].hasNote);
}

// Lines inside a batch are scanned 16 bytes at a time: put separators, short
// lines and line ends at every offset of such a block.
TEST_F(LoaderTest, SeparatorsAtEveryOffsetInsideABatch) {
    for (size_t offset = 0; offset < 40; ++offset) {
        SCOPED_TRACE(offset);
        const std::string first = "select '" + std::string(offset, 'x') + "'\n\n;\nend\n-- go\n";
        const std::string second = "a\n" + std::string(offset, ' ') + "b\n";
        const std::string file = first + "go\n" + second + "/\n\nGo\nc\n";
        SqlScript script(UnusedHandle());
        ASSERT_EQ(script.loadBuffer(file.data(), file.size(), "offsets", nullptr), 0) << script.lastError();
        EXPECT_EQ(SqlTexts(script), (std::vector<std::string>{first, second, "c\n"}));
    }
}

TEST_F(LoaderTest, ManyBatchesKeepOrderAndNumbers) {
    std::string file;
    for (int i = 1; i <= 5000; ++i) file += "select " + std::to_string(i) + "\n" + (i % 2 ? "go\n" : "/\n");
    ASSERT_EQ(load(file), 0);
    ASSERT_EQ(script_.batchCount(), 5000);
    int expected = 1;
    for (const BatchView& b : Batches(script_)) {
        ASSERT_EQ(b.number, expected);
        ASSERT_EQ(b.sql, "select " + std::to_string(expected) + "\n");
        ++expected;
    }
    EXPECT_EQ(expected, 5001);
}

TEST_F(LoaderTest, SubstitutesVariablesSetBeforeTheLoad) {
    ASSERT_EQ(script_.setVariable("Schema", "dbo"), 0);
    ASSERT_EQ(load("select * from $schema.t\ngo\nselect * from Tarnvik..Orders where x = '$unset'\n"), 0);
    ASSERT_EQ(script_.setVariable("deverudud", "proddb"), 0);
    ASSERT_EQ(script_.load(dir_.write("later.sql", "select * from Tarnvik..Orders\n").c_str(), nullptr), 0);
    EXPECT_EQ(SqlTexts(script_), (std::vector<std::string>{"select * from dbo.t\n",
                                                            "select * from $convertdb..Orders where x = '$unset'\n",
                                                            "select * from proddb..Orders\n"}));
    // The checksum covers the substituted texts.
    uint32_t sum = 0;
    for (const std::string& sql : SqlTexts(script_)) sum += TextHash16(sql.c_str(), false);
    EXPECT_EQ(script_.checksum(), sum);
}

TEST_F(LoaderTest, MissingFileAndDirectoryCannotBeOpened) {
    const std::string missing = dir_.path() + "/missing.sql";
    EXPECT_EQ(script_.load(missing.c_str(), "Scrivane"), -1);
    EXPECT_EQ(std::string(script_.lastError()), "Can't open " + missing + " for read");
    EXPECT_EQ(script_.load(dir_.path().c_str(), "Scrivane"), -1);
    EXPECT_EQ(std::string(script_.lastError()), "Can't open " + dir_.path() + " for read");
    EXPECT_EQ(script_.batchCount(), 0);
    // The next load starts with a clean error.
    ASSERT_EQ(load("select 1\n"), 0);
    EXPECT_STREQ(script_.lastError(), "");
}

TEST_F(LoaderTest, Utf16FileIsRefused) {
    for (const std::string& bom : {std::string("\xFF\xFE"), std::string("\xFE\xFF")}) {
        SqlScript script(UnusedHandle());
        const std::string path = dir_.write("wide.sql", bom + "s\0e\0l\0\n\0"s);
        EXPECT_EQ(script.load(path.c_str(), "Scrivane"), -1);
        EXPECT_NE(std::string(script.lastError()).find("UTF-16"), std::string::npos) << script.lastError();
        EXPECT_NE(std::string(script.lastError()).find(path), std::string::npos);
        EXPECT_EQ(script.batchCount(), 0);
    }
}

TEST_F(LoaderTest, NulByteFailsTheLoadNamingTheLine) {
    ASSERT_EQ(load("select 1\ngo\n-- c\nselect 'a\0b'\ngo\nselect 3\n"s), -1);
    EXPECT_NE(std::string(script_.lastError()).find("NUL byte on line 4"), std::string::npos) << script_.lastError();
    // What was added before the failure stays, as after any failure mid-file;
    // nothing after it is loaded.
    EXPECT_EQ(SqlTexts(script_), std::vector<std::string>{"select 1\n"});
}

TEST_F(LoaderTest, NulByteInALongLineIsFound) {
    std::string file = "select '" + std::string(20000, 'x') + "'\n";
    file[15000] = '\0';
    ASSERT_EQ(load(file), -1);
    EXPECT_NE(std::string(script_.lastError()).find("NUL byte on line 1"), std::string::npos) << script_.lastError();
    EXPECT_EQ(script_.batchCount(), 0);
}

// A pipe cannot be mapped: it is read and loads like the file.
TEST_F(LoaderTest, PipeLoadsLikeAFile) {
    const std::string text = "-- !n\nselect 1\r\ngo\n/* c\n*/select 2\n";
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(ends[1]);
    const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    ASSERT_EQ(script_.load(path.c_str(), "S"), 0) << script_.lastError();
    close(ends[0]);
    SqlScript fromFile(UnusedHandle());
    ASSERT_EQ(fromFile.load(dir_.write("p.sql", text).c_str(), "S"), 0);
    EXPECT_EQ(SqlTexts(script_), (std::vector<std::string>{"select 1\n", "select 2\n"}));
    EXPECT_EQ(SqlTexts(script_), SqlTexts(fromFile));
    EXPECT_EQ(Batches(script_)[0].note, "n\n");
}

// Each batch knows the line of its file it begins on, however it is kept
// (in place, translated, substituted) and in whatever order it is asked.
TEST_F(LoaderTest, BatchesKnowTheirFirstLine) {
    ASSERT_EQ(script_.setVariable("v", "2"), 0);
    const std::string path = dir_.write("lines.sql",
                                        "\xEF\xBB\xBF-- head\r\n/* a\r\n b */\r\nselect 1\r\ngo\r\n\r\n"
                                        "-- !note\nselect $v\n\nfrom t\ngo\n/* c */ select 3\n");
    ASSERT_EQ(script_.load(path.c_str(), nullptr), 0) << script_.lastError();
    EXPECT_EQ(SqlTexts(script_), (std::vector<std::string>{"select 1\n", "select 2\n\nfrom t\n", " select 3\n"}));
    const int64_t lines[] = {4, 8, 12};
    for (int round = 0; round < 2; ++round) {
        script_.rewind();
        for (int64_t line : lines) {
            EXPECT_EQ(script_.currentLine(), line) << "batch " << script_.currentNumber();
            EXPECT_STREQ(script_.currentFile(), path.c_str());
            script_.advance();
        }
    }
    EXPECT_EQ(script_.currentLine(), 0);  // no batch under the cursor
}

// A batch over 1 GiB is refused naming its first line. The input is one
// 64 KiB block of text mapped again and again, so it costs no memory.
TEST(Splitter, RefusesABatchOver1GiB) {
    const size_t block = 64 * 1024;
    const size_t blocks = (script::kLargestBatch / block) + 2;
    const int fd = memfd_create("batch", 0);
    ASSERT_GE(fd, 0);
    std::string text(block, 'x');
    for (size_t at = 99; at < block; at += 100) text[at] = '\n';
    ASSERT_EQ(write(fd, text.data(), block), static_cast<ssize_t>(block));
    char* base = static_cast<char*>(mmap(nullptr, block * blocks, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    bool mapped = true;
    for (size_t i = 0; i < blocks && mapped; ++i) {
        mapped = mmap(base + i * block, block, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
    }
    close(fd);
    ASSERT_TRUE(mapped);
    script::Splitter splitter(base, block * blocks);
    script::SplitBatch batch;
    EXPECT_EQ(splitter.next(batch), -1);
    EXPECT_EQ(splitter.failure(), script::Splitter::Failure::TooLarge);
    EXPECT_EQ(splitter.failureLine(), 1);
    munmap(base, block * blocks);
}

// Statement mode: each statement is a batch, without its delimiter.
TEST_F(LoaderTest, StatementModeSplitsAtDelimitersOutsideQuotesCommentsAndBodies) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> statements;
    };
    const Case cases[] = {
        {"statements on lines and on one line", "insert 1;\ninsert 2; insert 3;\n",
         {"insert 1", "insert 2", "insert 3"}},
        {"the last one needs no delimiter", "insert 1;\ninsert 2\n", {"insert 1", "insert 2\n"}},
        {"delimiters inside quotes", "select ';', \"a;b\", `c;d`, 'it''s;';\nselect 2;",
         {"select ';', \"a;b\", `c;d`, 'it''s;'", "select 2"}},
        {"delimiters inside comments", "select 1 -- not; here\n/* nor; here */ + 1;\n",
         {"select 1 -- not; here\n/* nor; here */ + 1"}},
        {"comments between statements", "/*\n * licence\n */\nselect 1; -- one\n/* two */ select 2;\n-- three\n",
         {"select 1", "select 2"}},
        {"dollar quotes",
         "create function f() returns int as $$ begin return 1; end; $$ language plpgsql;\n"
         "create function g() returns int as $body$ select 1; $body$ language sql;\nselect $1;",
         {"create function f() returns int as $$ begin return 1; end; $$ language plpgsql",
          "create function g() returns int as $body$ select 1; $body$ language sql", "select $1"}},
        {"BEGIN ... END bodies",
         "create trigger t after insert on a for each row begin\n  if new.x then update b set y = 1; end if;\n"
         "  update c set z = case when 1 then 2 end;\nend;\nbegin;\ncommit;\n",
         {"create trigger t after insert on a for each row begin\n  if new.x then update b set y = 1; end if;\n"
          "  update c set z = case when 1 then 2 end;\nend",
          "begin", "commit"}},
        {"DELIMITER lines", "DELIMITER $$\ncreate procedure p() begin select 1; end$$\ndelimiter ;\nselect 2;\n",
         {"create procedure p() begin select 1; end", "select 2"}},
        {"separator lines still end a statement", "select 1\ngo\nselect 2\n/\nselect 3;\n",
         {"select 1\n", "select 2\n", "select 3"}},
        {"CR LF reads as LF", "select 1;\r\nselect\r\n 2;\r\n", {"select 1", "select\n 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SqlScript script(UnusedHandle());
        script.setSplitStatements(true);
        ASSERT_EQ(script.load(dir_.write("statements.sql", c.file).c_str(), nullptr), 0) << script.lastError();
        EXPECT_EQ(SqlTexts(script), c.statements);
    }
}

// Long statements are split from 64 bytes classified at a time: quoted
// texts (with doubled quotes, escapes, delimiters and line ends inside),
// words past six letters and the delimiter land at every place of that
// block and across its end, and split as short ones do.
TEST_F(LoaderTest, StatementModeSplitsTheSameAtEveryOffsetOfLongStatements) {
    const std::string padding = "-- " + std::string(100, 'p') + "\n";
    for (bool escapes : {false, true}) {
        for (size_t k = 0; k < 80; ++k) {
            SCOPED_TRACE("escapes " + std::to_string(escapes) + ", offset " + std::to_string(k));
            const std::string quoted = escapes ? "'a''b\\';c\nd'" : "'a''b;c\nd'";
            const std::string first = "select " + std::string(k, 'x') + " " + quoted + ", \"q;\", `r;`, beginning ";
            const std::string second = "update t set u = case when 1 then 2 end";
            const std::string file = first + ";\n" + second + ";\nselect 3;\n" + padding;
            script::Splitter splitter(file.data(), file.size(), script::SplitMode::Statements, escapes);
            std::vector<std::string> texts;
            std::vector<int64_t> lines;
            script::SplitBatch batch;
            while (splitter.next(batch) > 0) {
                texts.push_back(file.substr(batch.begin, batch.length));
                lines.push_back(batch.firstLine);
            }
            EXPECT_EQ(texts, (std::vector<std::string>{first, second, "select 3"}));
            // The LF inside the quoted text counts.
            EXPECT_EQ(lines, (std::vector<int64_t>{1, 3, 4}));
        }
    }
}

// A NUL byte fails the load in statement mode too, also inside a comment
// between statements that is never closed (found by the fuzzer).
TEST_F(LoaderTest, StatementModeRefusesANulByteAnywhere) {
    for (const std::string& file :
         {"select 1; /* open\n\nx\0y\n"s, "select 1;\nselect '\0';\n"s, "select 1; /* a\n\0 */ select 2;\n"s}) {
        SqlScript script(UnusedHandle());
        script.setSplitStatements(true);
        EXPECT_EQ(script.load(dir_.write("nul.sql", file).c_str(), nullptr), -1);
        EXPECT_NE(std::string(script.lastError()).find("NUL byte on line"), std::string::npos) << script.lastError();
    }
    // A NUL in a comment skipped after a delimiter is named on its own line,
    // not on the line where the split next looks at a whole line.
    SqlScript script(UnusedHandle());
    script.setSplitStatements(true);
    EXPECT_EQ(script.load(dir_.write("nul.sql", "(\n;--\0x\n\nselect 1\n"s).c_str(), nullptr), -1);
    EXPECT_NE(std::string(script.lastError()).find("NUL byte on line 2;"), std::string::npos) << script.lastError();
}

TEST_F(LoaderTest, StatementModeKeepsNotesLinesAndEscapes) {
    SqlScript script(UnusedHandle());
    script.setSplitStatements(true, true);
    const std::string path =
        dir_.write("s.sql", "-- !first\nselect 'a\\';b';\n\nselect 2; select\n3;\n-- !last\nselect 4;\n");
    ASSERT_EQ(script.load(path.c_str(), nullptr), 0) << script.lastError();
    const std::vector<BatchView> batches = Batches(script);
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_EQ(batches[0].sql, "select 'a\\';b'");
    EXPECT_EQ(batches[0].note, "first\n");
    EXPECT_EQ(batches[2].sql, "select\n3");
    EXPECT_FALSE(batches[2].hasNote);
    EXPECT_EQ(batches[3].note, "last\n");
    script.rewind();
    for (int64_t line : {2, 4, 4, 7}) {
        EXPECT_EQ(script.currentLine(), line) << "statement " << script.currentNumber();
        script.advance();
    }
}

// A file larger than the mapping window is split a window at a time: the
// batches, notes, lines and checksum are those of the same file mapped whole,
// wherever the window ends fall (inside batches, comments, quotes, CR LF
// pairs, separators) and when a batch is larger than a window.
struct LoadedBatch {
    std::string sql;
    std::string note;
    int64_t line;
    bool operator==(const LoadedBatch& other) const {
        return sql == other.sql && note == other.note && line == other.line;
    }
};

std::vector<LoadedBatch> LoadWithWindow(const std::string& path, size_t window, bool statements, uint32_t* sum,
                                        std::string* error) {
    SqlScript script(UnusedHandle());
    script.setMapWindow(window);
    script.setSplitStatements(statements);
    EXPECT_EQ(script.setVariable("v", "substituted"), 0);
    std::vector<LoadedBatch> out;
    *error = script.load(path.c_str(), nullptr) == 0 ? "" : script.lastError() + std::string(" @") +
                                                                std::to_string(script.lastErrorLine());
    if (script.rewind() != 0 || script.batchCount() == 0) return out;
    do {
        const char* note = script.currentNote();
        out.push_back({script.currentSql(), note != nullptr ? note : "", script.currentLine()});
    } while (script.advance());
    *sum = script.checksum();
    return out;
}

std::string MixedScript(uint32_t seed, bool statements) {
    static const char* const kPieces[] = {
        "select 1\ngo\n", "-- !a note\r\n", "/* a comment\n over\n three lines */\n", "/* closed */ select 2\n/\n",
        "# hash\n", "insert into t values ('$v', 'it''s\n;go\n')\ngo\n", "select 3\r\nfrom t\r\ngo\r\n", "123\n",
        "create procedure p as begin select 1; select 2; end;\ngo\n", "select $$ a ; b $$;\n",
        "DELIMITER //\nselect 4 // select 5 //\nDELIMITER ;\n", "select \"x;y\"; -- tail ; \nselect 6;\n", "\n\n",
        "-- plain\n", "update t set a = 1 /* ; */ where b = 2;\n", "/* disabled\ngo\nselect 0\ngo\n*/\n"};
    std::mt19937 rng(seed);
    std::string text = seed % 3 == 0 ? "\xEF\xBB\xBF" : "";
    while (text.size() < 60000) {
        const uint32_t pick = rng() % 21;
        if (pick < 16) {
            text += kPieces[pick];
        } else if (pick < 19) {
            text += "-- " + std::string(rng() % 300, 'c') + "\n";
        } else {
            // A batch larger than the smallest windows.
            text += "select '" + std::string(3000 + rng() % 9000, 'x') + "'\n" + (statements ? ";\n" : "go\n");
        }
    }
    if (seed % 2 == 0) text += "/* never closed\nselect 7\n";
    return text;
}

TEST_F(LoaderTest, WindowedLoadMatchesTheWholeMapping) {
    for (bool statements : {false, true}) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE((statements ? "statements, seed " : "batches, seed ") + std::to_string(seed));
            const std::string path = dir_.write("mixed.sql", MixedScript(seed, statements));
            uint32_t wholeSum = 0;
            std::string wholeError;
            const std::vector<LoadedBatch> whole = LoadWithWindow(path, 0, statements, &wholeSum, &wholeError);
            ASSERT_EQ(wholeError, "");
            ASSERT_GT(whole.size(), 20u);
            for (size_t window : {size_t{4096}, size_t{3 * 4096}, size_t{5 * 4096 + 1}}) {
                SCOPED_TRACE("window " + std::to_string(window));
                uint32_t sum = 0;
                std::string error;
                const std::vector<LoadedBatch> windowed = LoadWithWindow(path, window, statements, &sum, &error);
                EXPECT_EQ(error, "");
                ASSERT_EQ(windowed.size(), whole.size());
                for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(windowed[i], whole[i]) << "batch " << i + 1;
                EXPECT_EQ(sum, wholeSum);
            }
        }
    }
}

// A window end inside a comment that hides batches: the comment is still
// skipped whole, not taken for one that never closes.
TEST_F(LoaderTest, WindowEndInsideACommentThatHidesBatches) {
    for (size_t shift = 0; shift < 40; ++shift) {
        SCOPED_TRACE(shift);
        const std::string text = "-- " + std::string(4096 - 60 + shift, 'p') + "\n" +
                                 "/* disabled\ngo\nselect 0\ngo\n*/\nselect 1\ngo\n" + std::string(5000, '\n') +
                                 "select 2\n";
        const std::string path = dir_.write("hidden.sql", text);
        uint32_t sum = 0;
        std::string error;
        const std::vector<LoadedBatch> windowed = LoadWithWindow(path, 4096, false, &sum, &error);
        ASSERT_EQ(windowed.size(), 2u) << error;
        EXPECT_EQ(windowed[0], (LoadedBatch{"select 1\n", "", 7}));
        EXPECT_EQ(windowed[1].sql, "select 2\n");
    }
}

// A line that a window's end cuts is classified again over the next window:
// here a statement ends before the cut and the NUL on its line lies after it,
// so nothing may be taken from that line before the NUL fails the load.
TEST_F(LoaderTest, WindowEndCuttingALineWithALateNul) {
    const std::string text = "-- " + std::string(4096 - 10, 'p') + "\n" + std::string("Z$A;xS\0\nselect 2\n", 16);
    const std::string path = dir_.write("cut.sql", text);
    for (bool statements : {false, true}) {
        SCOPED_TRACE(statements ? "statements" : "batches");
        uint32_t sum = 0;
        std::string wholeError;
        std::string windowError;
        const std::vector<LoadedBatch> whole = LoadWithWindow(path, 0, statements, &sum, &wholeError);
        const std::vector<LoadedBatch> windowed = LoadWithWindow(path, 4096, statements, &sum, &windowError);
        EXPECT_NE(wholeError.find("NUL byte on line 2"), std::string::npos) << wholeError;
        EXPECT_EQ(windowError, wholeError);
        EXPECT_EQ(windowed.size(), whole.size());
    }
}

TEST_F(LoaderTest, WindowedLoadNamesTheLineOfALateNul) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "select " + std::to_string(i) + "\ngo\n";
    text += "select '\0'\n";
    text[text.size() - 4] = '\0';
    const std::string path = dir_.write("nul.sql", text);
    uint32_t sum = 0;
    std::string wholeError;
    std::string windowError;
    LoadWithWindow(path, 0, false, &sum, &wholeError);
    LoadWithWindow(path, 4096, false, &sum, &windowError);
    EXPECT_NE(wholeError.find("NUL byte on line 6001"), std::string::npos) << wholeError;
    EXPECT_EQ(windowError, wholeError);
}

TEST_F(LoaderTest, FromMemoryLoadsLikeTheFile) {
    const std::string text = "-- !n\r\nselect $a\r\ngo\r\nselect 2";
    SqlScript fromFile(UnusedHandle());
    ASSERT_EQ(fromFile.load(dir_.write("m.sql", text).c_str(), "S"), 0);
    ASSERT_EQ(script_.loadBuffer(text.data(), text.size(), "memory", "S"), 0);
    EXPECT_EQ(SqlTexts(script_), SqlTexts(fromFile));
    EXPECT_EQ(script_.checksum(), fromFile.checksum());
    EXPECT_EQ(script_.loadBuffer("\xFF\xFE", 2, "memory", "S"), -1);
    EXPECT_NE(std::string(script_.lastError()).find("memory"), std::string::npos);
}

}  // namespace
