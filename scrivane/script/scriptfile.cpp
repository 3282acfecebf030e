/*
 * Holds one script's bytes as read-only mappings. open() maps a regular file in place,
 * copyStream() first copies any other readable input into an unlinked temporary file, and
 * openMemory() copies a block into anonymous memory. mapDescriptor() records the file's size and
 * modification time, then maps either the whole file or only its first window; view() later remaps
 * a window on demand. Each mapping has a guard slot, and unmap() folds that slot's fault state
 * into faultedBefore_ before releasing it, so faulted() and unchanged() still count faults in
 * windows already replaced.
 */
#include "scrivane/script/scriptfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scrivane/platform/mapguard.h"

namespace scrivane {

namespace script {

namespace {

size_t PageSize() {
    // Asked of the system once, on first call; every later call returns the cached value.
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Retries only when a signal interrupts the call; any other failure returns -1 with errno left as
// open() set it.
int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// An unlinked file for the copy of a stream: nobody else can name it, and it
// goes when it is closed.
int OpenTemporary() {
    // O_TMPFILE creates a file with no name at all; where that is refused, mkostemp creates a
    // named one and unlink removes the name at once, leaving only the descriptor.
    int fd = OpenRetrying(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    char name[] = P_tmpdir "/scrivane-XXXXXX";
    fd = mkostemp(name, O_CLOEXEC);
    if (fd >= 0) ::unlink(name);
    return fd;
}

// write() may take fewer bytes than asked, so the loop advances past what was written until
// nothing is left.
bool WriteAll(int fd, const char* bytes, size_t length) {
    while (length != 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

ScriptFile::~ScriptFile() {
    unmap(windows_[0]);
    unmap(windows_[1]);
    if (fd_ >= 0) ::close(fd_);
}

void ScriptFile::setWindowSize(size_t bytes) {
    if (bytes == 0) bytes = kDefaultWindow;
    const size_t page = PageSize();
    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192. A size within a page of
    // SIZE_MAX is kept as given, because adding the page would overflow.
    windowSize_ = bytes > SIZE_MAX - page ? bytes : (bytes + page - 1) & ~(page - 1);
}

int ScriptFile::fail(Failure failure, int errorNumber) {
    failure_ = failure;
    errorNumber_ = errorNumber;
    return -1;
}

void ScriptFile::unmap(Mapping& mapping) const {
    if (mapping.base == nullptr) return;
    // The fault state is read before the guard slot is released, since it is lost afterwards.
    if (platform::MappingFaulted(mapping.guard)) faultedBefore_ = true;
    platform::UnguardMapping(mapping.guard);
    ::munmap(mapping.base, mapping.length);
    mapping = Mapping();
}

const char* ScriptFile::data() const {
    // An empty script yields a non-null empty text whether or not anything was mapped.
    if (size_ == 0) return "";
    return whole_ ? windows_[0].base : nullptr;
}

const char* ScriptFile::view(uint64_t offset, size_t length, Window window) const {
    // Written as a subtraction so that a huge offset plus length cannot wrap past size_.
    if (offset > size_ || length > size_ - offset) return nullptr;
    if (length == 0) return "";
    // A whole mapping serves both windows, so window 1 stays unused.
    Mapping& mapping = windows_[whole_ ? 0 : static_cast<int>(window)];
    if (mapping.base != nullptr && offset >= mapping.offset && offset + length <= mapping.offset + mapping.length) {
        return mapping.base + (offset - mapping.offset);
    }
    if (whole_ || fd_ < 0) return nullptr;
    // With 4096-byte pages, a view of 100 bytes at offset 70000 maps from 69632. The mapping is
    // widened to the window size and then capped at the script's end.
    const uint64_t start = offset & ~static_cast<uint64_t>(PageSize() - 1);
    uint64_t want = offset + length - start;
    if (want < windowSize_) want = windowSize_;
    if (want > size_ - start) want = size_ - start;
    // The old window goes first; when mapRange() fails, the window stays empty and errorNumber_
    // holds the reason.
    unmap(mapping);
    if (!mapRange(mapping, start, static_cast<size_t>(want))) return nullptr;
    return mapping.base + (offset - start);
}

bool ScriptFile::mapRange(Mapping& mapping, uint64_t start, size_t length) const {
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(start));
    if (mapped == MAP_FAILED) {
        errorNumber_ = errno;
        return false;
    }
    mapping.base = static_cast<char*>(mapped);
    mapping.offset = start;
    mapping.length = length;
    mapping.guard = platform::GuardMapping(mapping.base, length);
    ::madvise(mapping.base, length, MADV_SEQUENTIAL);
    return true;
}

void ScriptFile::releaseScan() const {
    if (!whole_) unmap(windows_[1]);
}

int ScriptFile::mapDescriptor(int fd, size_t size) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return fail(Failure::Read, errno);
    openedSize_ = info.st_size;
    openedTime_ = info.st_mtim;
    fd_ = fd;
    size_ = size;
    // The choice between whole and windowed uses the window size in force now; a later
    // setWindowSize() does not change it.
    whole_ = size <= windowSize_;
    if (size == 0) return 0;
    // The whole file, or its first window: a file that cannot be mapped at
    // all fails here.
    if (mapRange(windows_[0], 0, whole_ ? size : windowSize_)) return 0;
    // On failure size_ is cleared, but fd_ still holds the descriptor, so callers reset fd_ before
    // closing it.
    size_ = 0;
    return fail(errorNumber_ == ENOMEM ? Failure::NoMemory : Failure::Read, errorNumber_);
}

int ScriptFile::open(const char* path) {
    const int fd = OpenRetrying(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Failure::Open, errno);
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        return fail(Failure::Open, error);
    }
    if (!S_ISREG(info.st_mode)) {
        const int result = copyStream(fd);
        ::close(fd);
        return result;
    }
    // An off_t size can exceed what size_t can hold, as on 32-bit targets.
    if (static_cast<uint64_t>(info.st_size) > SIZE_MAX) {
        ::close(fd);
        return fail(Failure::NoMemory, EFBIG);
    }
    if (mapDescriptor(fd, static_cast<size_t>(info.st_size)) != 0) {
        // The descriptor is closed here, so fd_ is cleared first to keep the destructor from
        // closing it again.
        fd_ = -1;
        ::close(fd);
        return -1;
    }
    return 0;
}

int ScriptFile::copyStream(int fd) {
    const int copy = OpenTemporary();
    if (copy < 0) return fail(Failure::Read, errno);
    constexpr size_t kChunk = 1u << 20;
    char* chunk = static_cast<char*>(std::malloc(kChunk));
    if (chunk == nullptr) {
        ::close(copy);
        return fail(Failure::NoMemory, ENOMEM);
    }
    uint64_t total = 0;
    int error = 0;
    for (;;) {
        const ssize_t count = ::read(fd, chunk, kChunk);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (!WriteAll(copy, chunk, static_cast<size_t>(count))) {
            error = errno;
            break;
        }
        total += static_cast<uint64_t>(count);
    }
    std::free(chunk);
    if (error == 0 && total > SIZE_MAX) error = EFBIG;
    if (error != 0 || mapDescriptor(copy, static_cast<size_t>(total)) != 0) {
        fd_ = -1;
        ::close(copy);
        return error != 0 ? fail(Failure::Read, error) : -1;
    }
    // The temporary copy stays open as fd_ and is marked as owned, so unchanged() never asks the
    // file system about it.
    own_ = true;
    return 0;
}

int ScriptFile::openMemory(const void* bytes, size_t length) {
    own_ = true;
    whole_ = true;
    // A null or empty block opens as an empty, whole script with nothing mapped.
    if (bytes == nullptr || length == 0) return 0;
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return fail(Failure::NoMemory, errno);
    std::memcpy(mapped, bytes, length);
    ::mprotect(mapped, length, PROT_READ);
    windows_[0].base = static_cast<char*>(mapped);
    windows_[0].length = length;
    size_ = length;
    return 0;
}

bool ScriptFile::faulted() const {
    return faultedBefore_ || platform::MappingFaulted(windows_[0].guard) || platform::MappingFaulted(windows_[1].guard);
}

bool ScriptFile::unchanged() const {
    if (faulted()) return false;
    if (own_ || fd_ < 0) return true;
    struct stat info;
    if (::fstat(fd_, &info) != 0) return false;
    return info.st_size == openedSize_ && info.st_mtim.tv_sec == openedTime_.tv_sec &&
           info.st_mtim.tv_nsec == openedTime_.tv_nsec;
}

void ScriptFile::dropBefore(uint64_t offset) {
    // Anonymous copies would lose their bytes: only file pages are dropped.
    const Mapping& mapping = windows_[0];
    if (mapping.base == nullptr || fd_ < 0) return;
    const uint64_t mappedEnd = mapping.offset + mapping.length;
    // Drops only up to a page boundary inside window 0. With the window at 0 and 4096-byte pages,
    // offset 10000 releases [0, 8192) and sets droppedTo_ to 8192. A later call with a smaller
    // offset starts again from the window's start.
    const uint64_t end = (offset < mappedEnd ? offset : mappedEnd) & ~static_cast<uint64_t>(PageSize() - 1);
    if (end < droppedTo_) droppedTo_ = 0;  // a new pass from the start
    const uint64_t from = droppedTo_ > mapping.offset ? droppedTo_ : mapping.offset;
    if (end > from) ::madvise(mapping.base + (from - mapping.offset), static_cast<size_t>(end - from), MADV_DONTNEED);
    if (end > droppedTo_) droppedTo_ = end;
}

}  // namespace script

}  // namespace scrivane
