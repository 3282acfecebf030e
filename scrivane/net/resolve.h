#pragma once
// The resolver entry points getaddrinfo, getnameinfo and freeaddrinfo, taken
// from the C library at run time, with IPv4-only replacements built on the
// host and service databases for when the library lacks any of them.
//
// The replacements take and return the platform's own values: AI_*, NI_*
// flags, AF_INET, SOCK_* types, and EAI_* results (0 is success).
#include <netdb.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace scrivane {

using GetAddrInfoEntry = int (*)(const char* nodeName, const char* serviceName,
                                 const struct addrinfo* hints, struct addrinfo** result);
using GetNameInfoEntry = int (*)(const struct sockaddr* address, socklen_t addressLength,
                                 char* host, socklen_t hostLength, char* service,
                                 socklen_t serviceLength, int flags);
using FreeAddrInfoEntry = void (*)(struct addrinfo* records);

// Entry indexes of a SocketApi table.
enum : uint16_t {
    SocketApiGetAddrInfo = 0,
    SocketApiGetNameInfo = 1,
    SocketApiFreeAddrInfo = 2,
    SocketApiEntryCount = 3,
};

struct SocketApiEntry {
    const char* name;  // exported name: "getaddrinfo", "getnameinfo", "freeaddrinfo"
    void* address;     // never null: a library export or the matching replacement
};

// The three entry points, in index order. Entries are either all from one
// library or all replacements, never a mix.
struct SocketApi {
    SocketApiEntry entry[SocketApiEntryCount];
};

// How LoadSocketApi reaches a dynamic loader, so the adoption rules can run
// against a loader that lacks some names. `open` returns null on failure,
// `find` null for a missing name; every opened library is closed or kept.
struct SocketApiLoader {
    void* (*open)(const char* path);
    void* (*find)(void* library, const char* name);
    void (*close)(void* library);
};

// A table holding the three replacements.
SocketApi FallbackSocketApi();

// The platform's dynamic loader.
SocketApiLoader SystemSocketApiLoader();

// Tries the libraries in order; the first that loads and exports
// "getaddrinfo" is the candidate (one that lacks it is closed). When the
// candidate exports all three names, they replace all three entries of `api`
// and the library stays loaded for good: returns 0. Otherwise `api` is left
// untouched, the candidate is closed, and -1 is returned.
int LoadSocketApi(SocketApi* api, const SocketApiLoader& loader, const char* const* paths,
                  size_t pathCount);

// The address of entry `index` (0 to 2) of the process-wide table, or null for
// any other index. The first call fills the table once from the C library
// (replacements stay when it lacks a name); concurrent first calls all wait
// for that one filling and see the same table.
void* LoadSocketApiEntry(uint16_t index);

// getnameinfo through the process-wide table, all seven arguments passed on
// unchanged. The result is also stored as the thread's resolver error (h_errno).
int ResolveNameInfo(const struct sockaddr* address, socklen_t addressLength, char* host,
                    socklen_t hostLength, char* service, socklen_t serviceLength, int flags);

// IPv4-only getaddrinfo: numeric dotted quads (exactly three dots), the
// loopback or any-address without a node name, else a host-database lookup
// that follows up to 16 official names. A service is a decimal port or a
// service-database name. With socket type 0 a stream record is followed by a
// datagram twin where both apply. Returns 0 with a chain the caller releases
// with FallbackFreeAddrInfo, or an EAI_* result with *result null.
int FallbackGetAddrInfo(const char* nodeName, const char* serviceName,
                        const struct addrinfo* hints, struct addrinfo** result);

// IPv4-only getnameinfo. Writes the service before the host, so a host
// failure leaves the service text in place. Returns 0 or an EAI_* result;
// EAI_FAIL also for a buffer too small for its text.
int FallbackGetNameInfo(const struct sockaddr* address, socklen_t addressLength, char* host,
                        socklen_t hostLength, char* service, socklen_t serviceLength, int flags);

// Releases a chain made by FallbackGetAddrInfo (each record, its socket
// address and canonical name). A null chain is ignored.
void FallbackFreeAddrInfo(struct addrinfo* records);

}  // namespace scrivane
