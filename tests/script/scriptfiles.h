#pragma once
// Shared by the script tests: real temporary files and a view of the batches.
#include "scrivane/script/script.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Fixtures for the test programs alone, which all use the library unqualified.
using namespace scrivane;

// Loading never touches the database handle: the script only keeps the
// reference, so these tests give it storage that is never used as one.
inline DbHandle& UnusedHandle() {
    alignas(64) static unsigned char storage[64];
    return *reinterpret_cast<DbHandle*>(storage);
}

// A private directory removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/scrivane-script-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made != nullptr ? made : "/tmp";
    }
    ~TempDir() {
        const std::string command = "rm -rf '" + path_ + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
    const std::string& path() const { return path_; }

    // Writes `bytes` exactly (binary) to a new file in the directory.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string file = path_ + "/" + name;
        FILE* out = std::fopen(file.c_str(), "wb");
        EXPECT_NE(out, nullptr);
        if (out != nullptr) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
            std::fclose(out);
        }
        return file;
    }

private:
    std::string path_;
};

struct BatchView {
    std::string sql;
    std::string note;  // "" when the batch has none
    bool hasNote;
    std::string source;
    int number;
    int status;
};

// Walks the batches with the cursor (which this moves: it rewinds, so every
// status reads 1 again).
inline std::vector<BatchView> Batches(SqlScript& script) {
    std::vector<BatchView> out;
    if (script.rewind() != 0 || script.batchCount() == 0) return out;
    do {
        const char* note = script.currentNote();
        const char* source = script.currentSource();
        out.push_back({script.currentSql(), note != nullptr ? note : "", note != nullptr,
                       source != nullptr ? source : "", script.currentNumber(), script.currentStatus()});
    } while (script.advance());
    return out;
}

inline std::vector<std::string> SqlTexts(SqlScript& script) {
    std::vector<std::string> out;
    for (const BatchView& batch : Batches(script)) out.push_back(batch.sql);
    return out;
}
