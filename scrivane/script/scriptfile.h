#pragma once
// ScriptFile: the bytes of one script, mapped read-only so that a script of
// any size costs address space, not memory. A regular file is mapped in
// place; input that cannot be mapped (a pipe, a FIFO, a terminal) is first
// read whole into an unlinked temporary file, and a memory block is copied.
//
// A file up to the window size is mapped whole. A larger one is mapped a
// window at a time, so that address space stays bounded too (a 4 GB script
// under a 1 GiB address-space limit): view() maps the window that holds the
// bytes asked for. There are two windows, the run's and one for scans
// (checksums, line counts), so that a scan does not move the text the run
// is sending.
//
// Invariants: size_ is the script's size; whole_ is true when windows_[0]
// maps all of it (or it is empty), and then windows_[1] is unused; a
// mapping in windows_ is this object's to unmap; fd_ is the open file
// behind the mappings (or -1 for a copied memory block, which is whole).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace scrivane {

namespace script {

class ScriptFile {
public:
    enum class Failure { None, Open, Read, NoMemory };
    enum class Window { Run, Scan };

    // Files larger than this are mapped a window at a time.
    static constexpr size_t kDefaultWindow = size_t{64} << 20;

    ScriptFile() = default;
    ~ScriptFile();
    ScriptFile(const ScriptFile&) = delete;
    ScriptFile& operator=(const ScriptFile&) = delete;

    // The window size in bytes for a later open() (rounded up to whole pages;
    // a window still grows to hold any one view). 0 restores the default.
    void setWindowSize(size_t bytes);
    size_t windowSize() const { return windowSize_; }

    // Maps the file at `path` (a directory counts as unopenable). 0, or -1
    // with failure() and errorNumber() set and nothing held.
    int open(const char* path);
    // Copies `length` bytes into memory of the object's own. 0, or -1
    // (Failure::NoMemory).
    int openMemory(const void* bytes, size_t length);

    size_t size() const { return size_; }
    // True when one mapping holds the whole script; data() is then all of it.
    bool whole() const { return whole_; }
    // The whole script when whole(), else null.
    const char* data() const;

    // The bytes [offset, offset + length) of the script, readable until the
    // next view() of the same window that asks for bytes outside it; null
    // when they lie outside the script or cannot be mapped (errorNumber()
    // then says why).
    const char* view(uint64_t offset, size_t length, Window window = Window::Run) const;
    // Unmaps the scan window of a file mapped in windows.
    void releaseScan() const;

    // False when the file has been written to, truncated or extended since it
    // was opened (its size or modification time differs), when a read of a
    // mapping met a page the file no longer backs (it then read zeros, see
    // platform/mapguard.h), or when the file cannot be examined any more.
    // Input of our own (a copy) is never changed.
    bool unchanged() const;
    // True when a read of a mapping met a page the file no longer backs
    // (part of unchanged(), without asking the file system).
    bool faulted() const;
    // Hints that the run window's bytes before `offset` are done with for
    // now: their pages leave the process's resident memory and may be read
    // again later.
    void dropBefore(uint64_t offset);

    Failure failure() const { return failure_; }
    int errorNumber() const { return errorNumber_; }

private:
    struct Mapping {
        char* base = nullptr;
        uint64_t offset = 0;  // the file offset of base[0]
        size_t length = 0;
        int guard = -1;       // the mapping's SIGBUS guard slot, -1 without one
    };

    int fail(Failure failure, int errorNumber);
    int mapDescriptor(int fd, size_t size);
    // Reads the whole of `fd` into an unlinked temporary file and maps that.
    int copyStream(int fd);
    void unmap(Mapping& mapping) const;
    // Maps file bytes [start, start + length) (start on a page) into the
    // empty `mapping`, guarded; false with errorNumber() set when it cannot.
    bool mapRange(Mapping& mapping, uint64_t start, size_t length) const;

    mutable Mapping windows_[2];  // indexed by Window
    size_t size_ = 0;
    bool whole_ = true;
    size_t windowSize_ = kDefaultWindow;
    int fd_ = -1;
    bool own_ = false;      // the bytes are a copy nobody else can change
    off_t openedSize_ = 0;  // the file's size and modification time when mapped
    struct timespec openedTime_ = {};
    uint64_t droppedTo_ = 0;  // dropBefore() released everything before this offset
    mutable bool faultedBefore_ = false;  // a mapping unmapped since had faulted
    Failure failure_ = Failure::None;
    mutable int errorNumber_ = 0;
};

}  // namespace script

}  // namespace scrivane
