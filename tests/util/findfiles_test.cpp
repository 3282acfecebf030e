#include "scrivane/util/findfiles.h"

#include "scrivane/core/dictionary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace scrivane;

namespace fs = std::filesystem;

namespace {

using Table = std::unique_ptr<Dictionary, decltype(&Dictionary::destroy)>;

Table Find(const std::string& pattern) { return Table(FindFiles(pattern.c_str()), &Dictionary::destroy); }

// Every key → value pair of a table.
std::map<std::string, std::string> Entries(Dictionary* table) {
    std::map<std::string, std::string> entries;
    table->start(nullptr);
    void* value = nullptr;
    while (const char* key = table->next(&value)) entries[key] = static_cast<const char*>(value);
    return entries;
}

// A temporary directory with a few files, removed afterwards.
class FindFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/findfilesXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        for (const char* file : {"a.txt", "A.txt", "b.txt", "c.log", ".hidden.txt", "c:x.txt", "back\\slash.txt"}) {
            std::ofstream(dir_ + "/" + file) << file;
        }
        fs::create_directory(dir_ + "/sub.txt");
        std::ofstream(dir_ + "/sub.txt/x.txt") << "x";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string dir_;
};

TEST_F(FindFilesTest, KeysArePathsAndNamesDifferingInCaseAreOneKey) {
    Table found = Find(dir_ + "/*.txt");
    ASSERT_NE(found, nullptr);
    const auto entries = Entries(found.get());
    // a.txt and A.txt share a key; the stored key takes the letters of the one found last.
    EXPECT_EQ(entries.size(), 6u);
    for (const auto& [key, value] : entries) EXPECT_EQ(key, dir_ + "/" + value);
    const char* aValue = static_cast<const char*>(found->find((dir_ + "/A.TXT").c_str()));
    ASSERT_NE(aValue, nullptr);
    EXPECT_TRUE(std::string(aValue) == "a.txt" || std::string(aValue) == "A.txt") << aValue;
    EXPECT_STREQ(static_cast<const char*>(found->find((dir_ + "/b.txt").c_str())), "b.txt");
    // '*' takes a leading dot; a matching directory counts; the directory stays in the key
    // whatever the name holds.
    EXPECT_NE(found->find((dir_ + "/.hidden.txt").c_str()), nullptr);
    EXPECT_NE(found->find((dir_ + "/sub.txt").c_str()), nullptr);
    EXPECT_STREQ(static_cast<const char*>(found->find((dir_ + "/c:x.txt").c_str())), "c:x.txt");
    EXPECT_STREQ(static_cast<const char*>(found->find((dir_ + "/back\\slash.txt").c_str())), "back\\slash.txt");
}

TEST_F(FindFilesTest, WildcardsAndTheDotEntries) {
    auto keys = [](Dictionary* table) {
        std::string joined;
        for (const auto& entry : Entries(table)) joined += entry.second + " ";
        return joined;
    };
    Table single = Find(dir_ + "/?.txt");
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->entryCount, 2);  // a.txt / A.txt, b.txt
    Table all = Find(dir_ + "/*");
    ASSERT_NE(all, nullptr);
    EXPECT_NE(all->find((dir_ + "/.").c_str()), nullptr) << keys(all.get());
    EXPECT_NE(all->find((dir_ + "/..").c_str()), nullptr);
    EXPECT_EQ(all->entryCount, 9) << keys(all.get());  // ., .., 7 names (a.txt and A.txt as one)
    Table exact = Find(dir_ + "/c.log");
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(keys(exact.get()), "c.log ");
}

TEST_F(FindFilesTest, NoMatchOrNoDirectoryGivesAnEmptyTable) {
    for (const std::string& pattern : {dir_ + "/*.none", dir_ + "/missing/*.txt", dir_ + "/", dir_ + "/c.log/*"}) {
        Table found = Find(pattern);
        ASSERT_NE(found, nullptr) << pattern;
        EXPECT_EQ(found->entryCount, 0) << pattern;
    }
    EXPECT_EQ(FindFiles(nullptr), nullptr);
}

TEST_F(FindFilesTest, DirectoryPartIsKeptAsWritten) {
    // A subdirectory in the pattern, written with a backslash: searched as a
    // directory, and the key keeps the pattern's own spelling.
    Table found = Find(dir_ + "\\sub.txt\\*.txt");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Entries(found.get()), (std::map<std::string, std::string>{{dir_ + "\\sub.txt\\x.txt", "x.txt"}}));

    // Without a directory part the current directory is searched and keys are bare names.
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    Table here = Find("*.log");
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_NE(here, nullptr);
    EXPECT_EQ(Entries(here.get()), (std::map<std::string, std::string>{{"c.log", "c.log"}}));
}

}  // namespace
