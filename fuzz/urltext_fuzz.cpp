// Outside text as a URL to split and as pieces to join: no out-of-bounds
// access, results well formed, the joined text inside its capacity.
#include "scrivane/util/urltext.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace scrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Three header bytes come before the text: capacity, first cut and second cut.
    if (size < 3) return 0;
    // The capacity runs from 1 to 256, so there is always room for at least a terminator.
    const size_t capacity = data[0] + 1u;
    const size_t cut1 = data[1];
    const size_t cut2 = data[2];
    const char* bytes = reinterpret_cast<const char*>(data + 3);
    const std::string text(bytes, strnlen(bytes, size - 3));

    int port = 0;
    char* host = nullptr;
    char* path = nullptr;
    const int rc = SplitHttpUrl(text.c_str(), &port, &host, &path);
    if (rc == 0) {
        // On success the host must be non-empty, the path must begin with '/' and the port must be
        // from 1 to 65535.
        if (host == nullptr || path == nullptr || *host == '\0' || path[0] != '/') abort();
        if (port < 1 || port > 65535) abort();
    } else if (host != nullptr || path != nullptr) {
        abort();
    }
    free(host);
    free(path);

    // substr clamps each cut to the available text. The base is the first cut1 bytes, and the
    // remainder splits at cut2 into the piece and the extension.
    const std::string base = text.substr(0, cut1);
    const std::string rest = text.substr(base.size());
    const std::string piece = rest.substr(0, cut2);
    const std::string extension = rest.substr(piece.size());
    char* buffer = static_cast<char*>(malloc(capacity));
    const int joined = JoinUrl(buffer, capacity, base.c_str(), piece.c_str(),
                               (cut2 & 1) ? extension.c_str() : nullptr);
    // The buffer must be terminated within its capacity whatever happens. A failure must leave it
    // empty.
    if (strlen(buffer) >= capacity || (joined != 0 && buffer[0] != '\0')) abort();
    free(buffer);
    return 0;
}
