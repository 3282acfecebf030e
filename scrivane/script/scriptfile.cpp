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
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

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
    int fd = OpenRetrying(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    char name[] = P_tmpdir "/scrivane-XXXXXX";
    fd = mkostemp(name, O_CLOEXEC);
    if (fd >= 0) ::unlink(name);
    return fd;
}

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
    platform::UnguardMapping(guard_);
    if (data_ != nullptr) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
}

int ScriptFile::fail(Failure failure, int errorNumber) {
    failure_ = failure;
    errorNumber_ = errorNumber;
    return -1;
}

int ScriptFile::mapDescriptor(int fd, size_t size) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return fail(Failure::Read, errno);
    openedSize_ = info.st_size;
    openedTime_ = info.st_mtim;
    fd_ = fd;
    if (size == 0) return 0;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return fail(errno == ENOMEM ? Failure::NoMemory : Failure::Read, errno);
    data_ = static_cast<char*>(mapped);
    size_ = size;
    guard_ = platform::GuardMapping(data_, size_);
    ::madvise(data_, size_, MADV_SEQUENTIAL);
    return 0;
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
    if (static_cast<uint64_t>(info.st_size) > SIZE_MAX) {
        ::close(fd);
        return fail(Failure::NoMemory, EFBIG);
    }
    if (mapDescriptor(fd, static_cast<size_t>(info.st_size)) != 0) {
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
    own_ = true;
    return 0;
}

int ScriptFile::openMemory(const void* bytes, size_t length) {
    own_ = true;
    if (bytes == nullptr || length == 0) return 0;
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return fail(Failure::NoMemory, errno);
    std::memcpy(mapped, bytes, length);
    ::mprotect(mapped, length, PROT_READ);
    data_ = static_cast<char*>(mapped);
    size_ = length;
    return 0;
}

bool ScriptFile::faulted() const { return platform::MappingFaulted(guard_); }

bool ScriptFile::unchanged() const {
    if (faulted()) return false;
    if (own_ || fd_ < 0) return true;
    struct stat info;
    if (::fstat(fd_, &info) != 0) return false;
    return info.st_size == openedSize_ && info.st_mtim.tv_sec == openedTime_.tv_sec &&
           info.st_mtim.tv_nsec == openedTime_.tv_nsec;
}

void ScriptFile::dropBefore(size_t offset) {
    if (data_ == nullptr || offset > size_) return;
    const size_t end = offset & ~(PageSize() - 1);
    if (end < droppedTo_) droppedTo_ = 0;  // a new pass from the start
    if (end <= droppedTo_) return;
    // Anonymous copies would lose their bytes: only file pages are dropped.
    if (fd_ >= 0) ::madvise(data_ + droppedTo_, end - droppedTo_, MADV_DONTNEED);
    droppedTo_ = end;
}

void ScriptFile::willRead(size_t offset, size_t length) const {
    if (data_ == nullptr || offset >= size_) return;
    const size_t start = offset & ~(PageSize() - 1);
    if (length > size_ - offset) length = size_ - offset;
    ::madvise(data_ + start, offset + length - start, MADV_WILLNEED);
}

}  // namespace script

}  // namespace scrivane
