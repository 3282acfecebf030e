#include "scrivane/platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace scrivane {

namespace platform {

bool SecureRandomAvailable() {
    // A zero-length request checks that the system call exists without
    // consuming entropy or blocking.
    char unused;
    return getrandom(&unused, 0, 0) == 0;
}

bool SecureRandomFill(void* buffer, size_t count) {
    if (count == 0) return true;
    if (buffer == nullptr) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const ssize_t got = getrandom(out, count, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Requests above 32 MiB - 1 come back short by design.
        out += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace platform

}  // namespace scrivane
