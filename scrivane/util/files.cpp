/*
 * Path text helpers, whole-file reading and writing over POSIX descriptors, an owned-text setter,
 * a word-set builder and std::tm wrappers over the platform time functions. Every returned text is
 * a malloc block the caller frees, and every failure returns null or a negative code.
 * FileDescriptor ties each opened file to its scope, so early returns close it. ReadWholeFile and
 * WriteWholeFile retry calls interrupted by signals.
 */
#include "scrivane/util/files.h"

#include "scrivane/core/dictionary.h"
#include "scrivane/platform/time64.h"
#include "scrivane/util/texttools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace scrivane {

namespace {

using TextPtr = std::unique_ptr<char, decltype(&std::free)>;

// `text` must not be null; the result is null only when malloc fails.
char* CopyText(const char* text) {
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

// The later of the last '/' and the last '\' of `path`, or null.
const char* LastSeparator(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    if (slash == nullptr) return backslash;
    if (backslash == nullptr) return slash;
    return slash > backslash ? slash : backslash;
}

// Closes a descriptor on every way out.
struct FileDescriptor {
    int fd;
    explicit FileDescriptor(int value) : fd(value) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) close(fd);
    }
    // Closes now and reports whether the close itself succeeded.
    bool closeNow() {
        const int value = fd;
        fd = -1;
        return close(value) == 0;
    }
};

}  // namespace

char* ReplaceFileName(const char* path, const char* name) {
    if (name == nullptr) return nullptr;
    if (path == nullptr) return CopyText(name);
    const char* separator = LastSeparator(path);
    // The kept prefix includes the separator: "dir/old.txt" with "new" keeps 4 bytes and gives
    // "dir/new". A path without a separator is replaced by `name` whole.
    const size_t keep = separator != nullptr ? static_cast<size_t>(separator - path) + 1 : 0;
    const size_t nameLength = std::strlen(name);
    char* result = static_cast<char*>(std::malloc(keep + nameLength + 1));
    if (result == nullptr) return nullptr;
    std::memcpy(result, path, keep);
    std::memcpy(result + keep, name, nameLength + 1);
    return result;
}

const char* BaseName(const char* path) {
    if (path == nullptr) return nullptr;
    const char* separator = LastSeparator(path);
    // A path ending in a separator gives the empty text at its terminator, e.g. "logs/" gives "".
    return separator != nullptr ? separator + 1 : path;
}

char* NameWithoutExtension(const char* path) {
    if (path == nullptr) return nullptr;
    // Unlike LastSeparator, a '\' wins wherever it sits; '/' is searched only when the path has no
    // '\'.
    const char* separator = std::strrchr(path, '\\');
    if (separator == nullptr) separator = std::strrchr(path, '/');
    const char* name = separator != nullptr ? separator + 1 : path;
    // The first dot ends the name, so "archive.tar.gz" gives "archive" and ".profile" gives "".
    const char* dot = std::strchr(name, '.');
    const size_t length = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
    char* result = static_cast<char*>(std::malloc(length + 1));
    if (result == nullptr) return nullptr;
    std::memcpy(result, name, length);
    result[length] = '\0';
    return result;
}

bool FileExists(const char* path) {
    struct stat status;
    // stat follows links and accepts any file type, so a directory also counts as existing.
    return path != nullptr && stat(path, &status) == 0;
}

char* ReadWholeFile(const char* path, size_t* length) {
    if (path == nullptr) return nullptr;
    // Non-blocking open so that a FIFO cannot hang the call before it is rejected.
    FileDescriptor file(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) return nullptr;
    struct stat status;
    // Only regular files are read; directories, FIFOs and devices return null, with the descriptor
    // closed by FileDescriptor.
    if (fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    const size_t expected = static_cast<size_t>(status.st_size);
    // Keeps `expected + 1` and the later doubling of the capacity from overflowing.
    if (expected >= SIZE_MAX / 2) return nullptr;

    // Read to the end, not just the stated size: files of /proc state 0.
    size_t capacity = expected + 1;
    TextPtr buffer(static_cast<char*>(std::malloc(capacity)), &std::free);
    if (buffer == nullptr) return nullptr;
    size_t used = 0;
    for (;;) {
        // One byte is always kept for the terminator. The buffer grows when only that byte is
        // left. A 100-byte file fills 100 of 101 bytes, then grows to 4096 so the next read can
        // report end of file. A /proc file stating size 0 starts at capacity 1 and grows at once.
        if (used + 1 == capacity) {
            const size_t grown = capacity < 4096 ? 4096 : capacity * 2;
            char* larger = static_cast<char*>(std::realloc(buffer.get(), grown));
            if (larger == nullptr) return nullptr;
            // realloc has already taken over the old block, so it is released without freeing
            // before the unique_ptr adopts the larger one. When realloc fails, the unique_ptr
            // still owns the old block and frees it.
            buffer.release();
            buffer.reset(larger);
            capacity = grown;
        }
        const ssize_t got = read(file.fd, buffer.get() + used, capacity - 1 - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        if (got == 0) break;
        used += static_cast<size_t>(got);
    }
    // Fewer bytes than the size stated at open: the file was cut short meanwhile.
    if (used < expected) return nullptr;
    buffer.get()[used] = '\0';
    if (length != nullptr) *length = used;
    // Ownership passes to the caller, and `*length` excludes the terminator.
    return buffer.release();
}

char* ReadWholeFile(const char* path) { return ReadWholeFile(path, nullptr); }

int WriteWholeFile(const char* path, const void* data, size_t length) {
    if (path == nullptr || (data == nullptr && length > 0)) return -1;
    // An existing file is truncated first; new files get 0666 as limited by the umask.
    FileDescriptor file(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.fd < 0) return -1;
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t written = 0;
    while (written < length) {
        const ssize_t put = write(file.fd, bytes + written, length - written);
        if (put < 0) {
            if (errno == EINTR) continue;
            // -1 means bad arguments or a failed open, and -2 a failed write or close. After -2
            // the file may hold part of the data.
            return -2;
        }
        written += static_cast<size_t>(put);
    }
    // A deferred write error (a full disk, a network file system) shows only here.
    return file.closeNow() ? 0 : -2;
}

int WriteWholeFile(const char* path, const char* text) {
    if (text == nullptr) return -1;
    return WriteWholeFile(path, text, std::strlen(text));
}

// A null `text` frees and clears the field. An equal text keeps the current pointer. On a failed
// copy the field is left unchanged.
int ReplaceOwnedText(const char* text, char** field) {
    if (field == nullptr) return -1;
    if (text == nullptr) {
        std::free(*field);
        *field = nullptr;
        return 0;
    }
    if (*field != nullptr && std::strcmp(*field, text) == 0) return 0;
    char* copy = CopyText(text);
    if (copy == nullptr) return -1;
    std::free(*field);
    *field = copy;
    return 0;
}

// `text` is cut in place by strtok_r, and runs of separators yield no empty words. Any failed copy
// or insert destroys the whole set and returns null.
Dictionary* WordSet(const char* separators, char* text) {
    if (separators == nullptr || text == nullptr) return nullptr;
    Dictionary* words = Dictionary::create(DictCaseInsensitive);
    if (words == nullptr) return nullptr;
    bool failed = false;
    char* rest = nullptr;
    for (char* word = strtok_r(text, separators, &rest); word != nullptr;
         word = strtok_r(nullptr, separators, &rest)) {
        char* copy = CopyText(word);
        if (copy == nullptr) {
            failed = true;
            continue;
        }
        TrimText(copy);
        // Key and value are one owned copy; a repeated word replaces the
        // entry, freeing the earlier copy with its key.
        if (words->insert(copy, copy, DictOwnKey) < 0) {
            std::free(copy);
            failed = true;
        }
    }
    if (failed) {
        Dictionary::destroy(words);
        return nullptr;
    }
    return words;
}

// Returns `out` filled with local time, or null when the platform conversion fails.
std::tm* LocalTimeOf(std::tm* out, int64_t time) {
    return platform::LocalTime64(time, out) ? out : nullptr;
}

std::tm* UtcTimeOf(std::tm* out, int64_t time) {
    return platform::UtcTime64(time, out) ? out : nullptr;
}

}  // namespace scrivane
