/*
 * Tests the path, file, text and time helpers. Path functions are checked on strings that mix '/'
 * and '\\' separators. Whole-file reading and writing run in a fresh temporary directory per test
 * through WholeFileTest, covering binary, empty, unreadable and unwritable files.
 * ReplaceOwnedText, WordSet and the time breakdown functions are checked for how they treat equal,
 * null, duplicate and out-of-range input. Heap strings are held by Text and released with
 * std::free, and WordSet tables by a unique_ptr that calls Dictionary::destroy.
 */
#include "tests/zonescope.h"
#include "scrivane/util/files.h"

#include "scrivane/core/dictionary.h"
#include "scrivane/platform/time64.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

using namespace scrivane;

namespace fs = std::filesystem;

namespace {

using Text = std::unique_ptr<char, decltype(&std::free)>;
Text Own(char* text) { return Text(text, &std::free); }

TEST(ReplaceFileName, ReplacesWhatFollowsTheLaterSeparator) {
    const struct {
        const char* path;
        const char* name;
        const char* result;
    } cases[] = {
        {"c:\\data\\old.sql", "new.sql", "c:\\data\\new.sql"},
        {"old.sql", "new.sql", "new.sql"},
        {"dir/sub\\x.txt", "y.txt", "dir/sub\\y.txt"},
        {"dir\\sub/x.txt", "y.txt", "dir\\sub/y.txt"},
        {"/var/log/", "z", "/var/log/z"},
        {"", "z", "z"},
        {nullptr, "n.txt", "n.txt"},
        {"a/b.txt", "", "a/"},
        {"a/b", "a much longer name than the path", "a/a much longer name than the path"},
    };
    // The separator that appears last decides, whichever kind it is, and a null path yields the
    // new name on its own.
    for (const auto& c : cases) {
        Text result = Own(ReplaceFileName(c.path, c.name));
        ASSERT_NE(result, nullptr) << (c.path ? c.path : "(null)");
        EXPECT_STREQ(result.get(), c.result);
    }
    // A null name gives null instead of a path.
    EXPECT_EQ(ReplaceFileName("a/b", nullptr), nullptr);
}

TEST(BaseName, PointsAfterTheLaterSeparatorInsideThePath) {
    const char* paths[] = {"a/b\\c.txt", "a\\b/c", "dir/", "plain", ""};
    const size_t offsets[] = {4, 4, 4, 0, 0};
    for (size_t i = 0; i < std::size(paths); ++i) {
        // BaseName returns a pointer into the given string, not a copy, so the test compares
        // addresses.
        EXPECT_EQ(BaseName(paths[i]), paths[i] + offsets[i]) << paths[i];
    }
    EXPECT_STREQ(BaseName("dir/"), "");
    EXPECT_EQ(BaseName(nullptr), nullptr);
}

TEST(NameWithoutExtension, CutsTheNameAtItsFirstDot) {
    const struct {
        const char* path;
        const char* result;
    } cases[] = {
        {"a/b\\c/d.txt", "c/d"},  // a backslash wins over a later slash
        {"archive.tar.gz", "archive"},
        {"c:\\dir\\.profile", ""},
        {"/usr/lib/libx.so.1", "libx"},
        {"dir.d/file", "file"},
        {"noext", "noext"},
        {"dir/", ""},
        {"", ""},
    };
    // Once the base name is found, everything from its first dot on is dropped: archive.tar.gz
    // keeps archive, and a name that starts with a dot becomes empty.
    for (const auto& c : cases) {
        Text result = Own(NameWithoutExtension(c.path));
        ASSERT_NE(result, nullptr) << c.path;
        EXPECT_STREQ(result.get(), c.result) << c.path;
    }
    EXPECT_EQ(NameWithoutExtension(nullptr), nullptr);
}

// A temporary directory, removed afterwards.
class WholeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so each test
        // gets a directory of its own.
        char name[] = "/tmp/wholefileXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    static std::string Content(const std::string& file) {
        // Binary mode returns the bytes exactly, so CR LF and NUL checks see what was written.
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir_;
};

TEST_F(WholeFileTest, BinaryContentRoundTripsWithNulBytes) {
    std::string data;
    // Multiplying by the odd number 7 cycles through all 256 byte values, so the 3000 bytes
    // include NUL, CR and LF.
    for (int i = 0; i < 3000; ++i) data += static_cast<char>(i * 7);  // NULs, CR LF, high bytes
    const std::string file = path("data.bin");
    ASSERT_EQ(WriteWholeFile(file.c_str(), data.data(), data.size()), 0);
    EXPECT_EQ(Content(file), data);
    size_t length = 0;
    Text read = Own(ReadWholeFile(file.c_str(), &length));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(length, data.size());
    EXPECT_EQ(std::memcmp(read.get(), data.data(), length), 0);
    // A terminator follows the data, one byte past length, even though the data itself contains
    // NULs.
    EXPECT_EQ(read.get()[length], '\0');

    // The text form writes without the terminator and truncates the longer old content.
    ASSERT_EQ(WriteWholeFile(file.c_str(), "line\r\n"), 0);
    EXPECT_EQ(Content(file), "line\r\n");
    Text text = Own(ReadWholeFile(file.c_str()));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), "line\r\n");
}

TEST_F(WholeFileTest, EmptyFilesAndEmptyWrites) {
    const std::string file = path("empty");
    // The old content shows that an empty write truncates the file rather than leaving it alone.
    std::ofstream(file) << "old content";
    EXPECT_EQ(WriteWholeFile(file.c_str(), "", size_t{0}), 0);
    EXPECT_TRUE(FileExists(file.c_str()));
    EXPECT_EQ(fs::file_size(file), 0u);
    // A null pointer with length 0 is accepted and creates an empty file.
    EXPECT_EQ(WriteWholeFile(path("new-empty").c_str(), nullptr, 0), 0);
    EXPECT_EQ(fs::file_size(path("new-empty")), 0u);

    size_t length = 99;
    Text read = Own(ReadWholeFile(file.c_str(), &length));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(length, 0u);
    // An empty file still reads as a heap buffer holding just the terminator.
    EXPECT_EQ(read.get()[0], '\0');
}

TEST_F(WholeFileTest, UnusableFilesAreReportedAndTouchNothing) {
    size_t length = 77;
    // Missing, a directory, a FIFO (rejected without waiting for a writer),
    // and a /proc file that even root cannot read.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // Every one of these reads fails without touching length, which keeps 77.
    for (const std::string& unreadable : {path("missing"), dir_, path("missing/x"), path("fifo"),
                                          std::string("/proc/self/mem")}) {
        EXPECT_EQ(ReadWholeFile(unreadable.c_str(), &length), nullptr) << unreadable;
        EXPECT_EQ(length, 77u);
    }
    EXPECT_EQ(ReadWholeFile(nullptr), nullptr);

    // Cannot be opened for writing: -1.
    EXPECT_EQ(WriteWholeFile(dir_.c_str(), "x"), -1);
    EXPECT_EQ(WriteWholeFile(path("missing/x").c_str(), "x"), -1);
    EXPECT_EQ(WriteWholeFile(nullptr, "x"), -1);
    // Opened, but the write fails: -2.
    EXPECT_EQ(WriteWholeFile("/dev/full", "x"), -2);

    // Bad arguments leave an existing file as it was.
    const std::string kept = path("kept");
    std::ofstream(kept) << "keep me";
    // Bad arguments are refused before the file is opened, so the existing content is not
    // truncated.
    EXPECT_EQ(WriteWholeFile(kept.c_str(), nullptr, 5), -1);
    EXPECT_EQ(WriteWholeFile(kept.c_str(), static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(Content(kept), "keep me");
}

TEST_F(WholeFileTest, FilesThatStateNoSizeAreReadToTheirEnd) {
    size_t length = 0;
    // Files under /proc report a size of 0, so the reader must keep reading to end of file rather
    // than trust the stated size.
    Text status = Own(ReadWholeFile("/proc/self/status", &length));
    ASSERT_NE(status, nullptr);
    EXPECT_GT(length, 0u);
    EXPECT_EQ(std::strncmp(status.get(), "Name:", 5), 0);
    // strlen equal to length means the data holds no NUL and length counts every byte.
    EXPECT_EQ(std::strlen(status.get()), length);
}

TEST_F(WholeFileTest, FileExistsForFilesAndDirectories) {
    std::ofstream(path("f")) << "x";
    EXPECT_TRUE(FileExists(path("f").c_str()));
    EXPECT_TRUE(FileExists(dir_.c_str()));
    EXPECT_FALSE(FileExists(path("none").c_str()));
    // A path below a regular file does not exist.
    EXPECT_FALSE(FileExists(path("f/below").c_str()));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(FileExists(nullptr));
}

TEST(ReplaceOwnedText, KeepsTheFieldEqualToTheText) {
    char* field = nullptr;
    ASSERT_EQ(ReplaceOwnedText("first", &field), 0);
    ASSERT_NE(field, nullptr);
    EXPECT_STREQ(field, "first");
    char source[] = "first";
    const char* before = field;
    // source is a separate array holding equal text, so comparing pointers shows whether the
    // stored copy was replaced.
    ASSERT_EQ(ReplaceOwnedText(source, &field), 0);
    EXPECT_EQ(field, before);  // equal text: the same copy stays
    ASSERT_EQ(ReplaceOwnedText("First", &field), 0);  // letter case counts
    EXPECT_STREQ(field, "First");
    ASSERT_EQ(ReplaceOwnedText(field, &field), 0);  // its own text: nothing changes
    EXPECT_STREQ(field, "First");
    // Null releases the copy and clears the field; passing null again to an already cleared field
    // also succeeds.
    ASSERT_EQ(ReplaceOwnedText(nullptr, &field), 0);
    EXPECT_EQ(field, nullptr);
    EXPECT_EQ(ReplaceOwnedText(nullptr, &field), 0);
    // A null field pointer is the only case here that returns -1.
    EXPECT_EQ(ReplaceOwnedText("x", nullptr), -1);
}

// Keys of a table; each value must be its key's own pointer.
std::set<std::string> WordKeys(Dictionary* words) {
    // Iteration begins with start(nullptr); each next call returns a key and fills value, until
    // next returns null.
    std::set<std::string> keys;
    words->start(nullptr);
    void* value = nullptr;
    while (const char* key = words->next(&value)) {
        EXPECT_EQ(static_cast<const void*>(key), value) << key;
        keys.insert(key);
    }
    return keys;
}

TEST(WordSet, HoldsEachTrimmedWordOnceIgnoringCase) {
    using Table = std::unique_ptr<Dictionary, decltype(&Dictionary::destroy)>;
    char text[] = "a, b,,A ,c";
    // The text is split in place, the pieces are trimmed, and keys compare regardless of case. So
    // a and A give one entry, whose key and value are the later spelling.
    Table words(WordSet(",", text), &Dictionary::destroy);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(WordKeys(words.get()), (std::set<std::string>{"A", "b", "c"}));
    EXPECT_STREQ(static_cast<const char*>(words->find("a")), "A");  // the later spelling
    EXPECT_STREQ(text, "a");  // split in place

    // Each piece's surrounding spaces and CR are trimmed, so one and ONE meet as the same word and
    // the later ONE is kept.
    char lines[] = "\r\n one\r\n two \r\n\r\n  \r\nONE";
    Table fromLines(WordSet("\n", lines), &Dictionary::destroy);
    ASSERT_NE(fromLines, nullptr);
    // The blank line trims to the empty word.
    EXPECT_EQ(WordKeys(fromLines.get()), (std::set<std::string>{"", "ONE", "two"}));

    char none[] = ",,,";
    Table empty(WordSet(",", none), &Dictionary::destroy);
    ASSERT_NE(empty, nullptr);
    // Empty pieces between separators add nothing, unlike a piece of blanks that trims to the
    // empty word.
    EXPECT_EQ(empty->entryCount, 0);
    EXPECT_EQ(WordSet(",", nullptr), nullptr);
    // A null text or a null separator gives no table.
    EXPECT_EQ(WordSet(nullptr, none), nullptr);
}

TEST(LocalTimeOf, BreaksDownInsideTheTimeRangeOnly) {
    scrivanetest::ZoneScope zone("America/New_York");
    std::tm out{};
    EXPECT_EQ(LocalTimeOf(&out, 0), &out);
    EXPECT_EQ(out.tm_year, 69);  // 1969-12-31 19:00 EST
    EXPECT_EQ(out.tm_hour, 19);
    // UtcTimeOf ignores the zone, so the epoch breaks down to 1970 at hour 0.
    EXPECT_EQ(UtcTimeOf(&out, 0), &out);
    EXPECT_EQ(out.tm_year, 70);
    EXPECT_EQ(out.tm_hour, 0);
    EXPECT_EQ(UtcTimeOf(&out, 951782400), &out);  // 2000-02-29
    EXPECT_EQ(out.tm_mon, 1);
    EXPECT_EQ(out.tm_mday, 29);

    // Setting tm_mday to 12 lets the checks below show that failing calls leave out untouched.
    out.tm_mday = 12;
    EXPECT_EQ(LocalTimeOf(&out, -1), nullptr);
    EXPECT_EQ(UtcTimeOf(&out, -1), nullptr);
    // The upper end of the domain is enforced as well as the lower: TimeDomainMax + 1 fails just
    // as -1 does.
    EXPECT_EQ(UtcTimeOf(&out, platform::TimeDomainMax + 1), nullptr);
    EXPECT_EQ(out.tm_mday, 12);
    EXPECT_EQ(LocalTimeOf(nullptr, 0), nullptr);
}

}  // namespace
