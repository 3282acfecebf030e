#pragma once
// ScriptFile: the bytes of one script, mapped read-only so that a script of
// any size costs address space, not memory. A regular file is mapped in
// place; input that cannot be mapped (a pipe, a FIFO, a terminal) is first
// read whole into an unlinked temporary file, and a memory block is copied,
// so every script is one readable range for as long as the object lives.
//
// Invariants: data_ is null exactly when size_ is 0; a non-null data_ is a
// mapping of size_ bytes that this object unmaps; fd_ is the open file
// behind it (or -1 for a copied memory block).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace scrivane {

namespace script {

class ScriptFile {
public:
    enum class Failure { None, Open, Read, NoMemory };

    ScriptFile() = default;
    ~ScriptFile();
    ScriptFile(const ScriptFile&) = delete;
    ScriptFile& operator=(const ScriptFile&) = delete;

    // Maps the file at `path` (a directory counts as unopenable). 0, or -1
    // with failure() and errorNumber() set and nothing held.
    int open(const char* path);
    // Copies `length` bytes into memory of the object's own. 0, or -1
    // (Failure::NoMemory).
    int openMemory(const void* bytes, size_t length);

    const char* data() const { return data_ != nullptr ? data_ : ""; }
    size_t size() const { return size_; }

    // False when the file has been written to, truncated or extended since it
    // was opened (its size or modification time differs), when a read of the
    // mapping met a page the file no longer backs (it then read zeros, see
    // platform/mapguard.h), or when the file cannot be examined any more.
    // Input of our own (a copy) is never changed.
    bool unchanged() const;
    // True when a read of the mapping met a page the file no longer backs
    // (part of unchanged(), without asking the file system).
    bool faulted() const;
    // Hints that data()[0, offset) is done with for now: its pages leave the
    // process's resident memory and may be read again later.
    void dropBefore(size_t offset);
    // Hints that data()[offset, offset + length) is read next, in order.
    void willRead(size_t offset, size_t length) const;

    Failure failure() const { return failure_; }
    int errorNumber() const { return errorNumber_; }

private:
    int fail(Failure failure, int errorNumber);
    int mapDescriptor(int fd, size_t size);
    // Reads the whole of `fd` into an unlinked temporary file and maps that.
    int copyStream(int fd);

    char* data_ = nullptr;
    size_t size_ = 0;
    int fd_ = -1;
    int guard_ = -1;        // the mapping's SIGBUS guard slot, -1 without one
    bool own_ = false;      // the bytes are a copy nobody else can change
    off_t openedSize_ = 0;  // the file's size and modification time when mapped
    struct timespec openedTime_ = {};
    size_t droppedTo_ = 0;  // dropBefore() released everything before this offset
    Failure failure_ = Failure::None;
    int errorNumber_ = 0;
};

}  // namespace script

}  // namespace scrivane
