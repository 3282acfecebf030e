#include "script/script.h"
#include "tests/script/scriptfiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(SqlScript, StartsEmptyWithEchoOn) {
    SqlScript script(UnusedHandle());
    EXPECT_EQ(script.batchCount(), 0);
    EXPECT_EQ(script.checksum(), 0u);
    EXPECT_STREQ(script.lastError(), "");
    EXPECT_EQ(script.firstBatch(), nullptr);
    EXPECT_TRUE(script.echo());
    EXPECT_EQ(&script.handle(), &UnusedHandle());
    script.setEcho(false);
    EXPECT_FALSE(script.echo());
}

TEST(SqlScript, SetErrorCopiesAndClears) {
    SqlScript script(UnusedHandle());
    std::string text = "first failure";
    script.setError(text.c_str());
    text[0] = 'X';
    EXPECT_STREQ(script.lastError(), "first failure");
    script.setError(nullptr);
    EXPECT_STREQ(script.lastError(), "");
}

// Variables are seen through the batches they are substituted into.
TEST(SqlScript, VariablesReplaceIgnoreCaseAndUnset) {
    TempDir dir;
    const std::string path = dir.write("v.sql", "select $Name, $count, $gone\n");
    SqlScript script(UnusedHandle());
    script.setError("stale");
    ASSERT_EQ(script.setVariable("name", "first"), 0);
    EXPECT_STREQ(script.lastError(), "");
    ASSERT_EQ(script.setVariable("NAME", "second"), 0);  // same variable, later value wins
    ASSERT_EQ(script.setVariable("count", -42), 0);
    ASSERT_EQ(script.setVariable("gone", "x"), 0);
    ASSERT_EQ(script.setVariable("gone", nullptr), 0);  // unset
    ASSERT_EQ(script.load(path.c_str(), nullptr), 0);
    EXPECT_EQ(SqlTexts(script), std::vector<std::string>{"select second, -42, $gone\n"});
    EXPECT_EQ(script.setVariable(nullptr, "x"), -1);
    EXPECT_STRNE(script.lastError(), "");
}

TEST(SqlScript, IntegerVariablesCoverTheRange) {
    TempDir dir;
    const std::string path = dir.write("i.sql", "$lo $hi $zero\n");
    SqlScript script(UnusedHandle());
    ASSERT_EQ(script.setVariable("lo", INT32_MIN), 0);
    ASSERT_EQ(script.setVariable("hi", INT32_MAX), 0);
    ASSERT_EQ(script.setVariable("zero", 0), 0);
    ASSERT_EQ(script.load(path.c_str(), nullptr), 0);
    EXPECT_EQ(SqlTexts(script), std::vector<std::string>{"-2147483648 2147483647 0\n"});
}

// Root is not stopped by file modes, so the check runs in a child that has
// given up root first.
TEST(SqlScript, FileWithoutReadPermissionCannotBeOpened) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.write("secret.sql", "select 1\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        SqlScript script(UnusedHandle());
        const int result = script.load(path.c_str(), "Scrivane");
        const bool expected = result == -1 && script.batchCount() == 0 &&
                              std::string(script.lastError()) == "Can't open " + path + " for read";
        _exit(expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SqlScript, NullPathIsAnError) {
    SqlScript script(UnusedHandle());
    EXPECT_EQ(script.load(nullptr, "Scrivane"), -1);
    EXPECT_STRNE(script.lastError(), "");
}

}  // namespace
