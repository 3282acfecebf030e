#pragma once
// The script's private records, shared by its source files: one per load(),
// and the sparse notes and error texts of its batches.
#include <cstddef>
#include <cstdint>

#include "scrivane/script/script.h"
#include "scrivane/script/scriptfile.h"

namespace scrivane {

namespace script {

// Pages of a script file that the loader or the run has gone past are
// released every this many bytes, so the resident set stays bounded.
constexpr size_t kDropWindow = 32u << 20;

}  // namespace script

// One load: the mapped file that its batches' spans point into.
struct SqlScript::Load {
    Load* next = nullptr;
    script::ScriptFile file;
    char* name = nullptr;      // owned copy of the path (or the memory block's name)
    char* source = nullptr;    // the load's source name, owned by the script's source list, or null
    int32_t firstNumber = 0;   // number of its first batch; its batches run up to the next load's first
    bool changed = false;      // the file was seen changed: its texts are no longer read
    // Monotonic nanosecond from which the file's size and time are read again
    // before a batch is sent (0: at the next batch).
    int64_t statDueNs = 0;
    size_t droppedTo = 0;      // pages before this offset were released after their batches ran
};

struct SqlScript::NoteEntry {
    int32_t number;  // batch with this note; entries ascend by number
    char* text;      // in the script's store
};

struct SqlScript::ErrorEntry {
    ErrorEntry* next;
    int32_t number;
    char* text;  // owned
};

}  // namespace scrivane
