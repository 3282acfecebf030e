#include "scrivane/core/dictionary.h"
#include "scrivane/script/script.h"
#include "tests/script/scriptfiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace scrivane;

namespace {

TEST(SqlScript, StartsEmptyWithEchoOn) {
    SqlScript script(UnusedHandle());
    EXPECT_EQ(script.batchCount(), 0);
    EXPECT_EQ(script.checksum(), 0u);
    EXPECT_STREQ(script.lastError(), "");
    EXPECT_EQ(script.currentNumber(), 0);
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

// A batch is added for its lines, even when they substitute to nothing.
TEST(SqlScript, BatchSubstitutedToNothingIsStillABatch) {
    TempDir dir;
    const std::string path = dir.write("e.sql", "-- !note\n$e$e\ngo\n$e");
    SqlScript script(UnusedHandle());
    ASSERT_EQ(script.setVariable("e", ""), 0);
    ASSERT_EQ(script.load(path.c_str(), nullptr), 0);
    const std::vector<BatchView> batches = Batches(script);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].sql, "\n");
    EXPECT_EQ(batches[0].note, "note\n");
    EXPECT_EQ(batches[1].sql, "");
    EXPECT_EQ(script.checksum(), static_cast<uint32_t>(TextHash16("\n", false)) + 0xFFFFu);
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

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SCRIVANE_SHADOW_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SCRIVANE_SHADOW_MEMORY 1
#endif

long AddressSpaceKilobytes() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmSize:", 7) == 0) kilobytes = std::strtol(line + 7, nullptr, 10);
    }
    std::fclose(status);
    return kilobytes;
}

// Loads `path` in a child whose address space may grow by `roomMb` only;
// the child exits 0 when the load failed with `expected` in the error and
// kept `kept` batches ("select 1" first) and nothing after them.
void ExpectOutOfMemory(const std::string& path, long roomMb, const char* expected, int kept) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SqlScript script(UnusedHandle());
        script.setVariable("v", "value");
        const long base = AddressSpaceKilobytes();
        const rlimit limit = {static_cast<rlim_t>((base + roomMb * 1024) * 1024),
                              static_cast<rlim_t>((base + roomMb * 1024) * 1024)};
        if (base < 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        const int result = script.load(path.c_str(), "Scrivane");
        const bool ok = result == -1 && std::strstr(script.lastError(), expected) != nullptr &&
                        script.batchCount() == kept &&
                        (kept == 0 || SqlTexts(script)[0] == "select 1\n");
        if (!ok) std::fprintf(stderr, "result %d, error '%s', %d batches\n", result, script.lastError(), script.batchCount());
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << expected;
}

// Memory running out fails the load with a message; batches added before
// stay, no batch goes missing silently. The children limit their address
// space, which sanitizer runtimes (reserving terabytes of shadow) cannot.
TEST(SqlScript, RunningOutOfMemoryFailsTheLoad) {
#ifdef SCRIVANE_SHADOW_MEMORY
    GTEST_SKIP() << "address-space limits do not work under sanitizers";
#endif
    TempDir dir;
    const size_t size = 40u << 20;
    std::string big = "select 1\ngo\nselect '$v";
    big.append(size, 'x');
    big += "'\ngo\nselect 3\n";
    const std::string path = dir.write("big.sql", big);
    // The 40 MB file cannot be mapped at all; or it can, and the substituted
    // text of its second batch cannot grow to 40 MB.
    ExpectOutOfMemory(path, 16, "Out of memory mapping", 0);
    ExpectOutOfMemory(path, 60, "Out of memory re-allocating query buffer", 1);
}

TEST(SqlScript, NullPathIsAnError) {
    SqlScript script(UnusedHandle());
    EXPECT_EQ(script.load(nullptr, "Scrivane"), -1);
    EXPECT_STRNE(script.lastError(), "");
}

}  // namespace
