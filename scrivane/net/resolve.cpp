#include "scrivane/net/resolve.h"

#include "scrivane/net/dottedquad.h"
#include "scrivane/platform/dynlib.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace scrivane {

namespace {

// Longest host name the lookups carry, with its terminator.
constexpr size_t kNameSize = 1025;
// Official names followed before a lookup gives up.
constexpr int kMaxLookups = 16;
// Largest scratch area offered to the reentrant database calls.
constexpr size_t kMaxScratch = 1 << 20;

// Scratch space for the reentrant host and service database calls, grown
// when a call reports ERANGE.
class Scratch {
public:
    // A failed first allocation leaves size 0. That makes grow refuse, and callers check data()
    // for null before each call.
    Scratch() : data_(static_cast<char*>(malloc(1024))), size_(data_ != nullptr ? 1024 : 0) {}
    ~Scratch() { free(data_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    char* data() const { return data_; }
    size_t size() const { return size_; }
    // False when the area cannot grow (too large already, or out of memory).
    bool grow() {
        // Starting at 1024 bytes, ten doublings reach 1048576 = kMaxScratch, after which grow
        // refuses.
        if (size_ == 0 || size_ >= kMaxScratch) return false;
        // On failure realloc leaves the old block in place, so data_ stays valid and the
        // destructor still frees it.
        char* bigger = static_cast<char*>(realloc(data_, size_ * 2));
        if (bigger == nullptr) return false;
        data_ = bigger;
        size_ *= 2;
        return true;
    }

private:
    char* data_;
    size_t size_;
};

// The EAI_* result of a failed host lookup, from the database's error.
int HostLookupResult(int hostError) {
    // Every other database error, including a name with no entry, becomes EAI_NONAME.
    if (hostError == TRY_AGAIN) return EAI_AGAIN;
    if (hostError == NO_RECOVERY) return EAI_FAIL;
    return EAI_NONAME;
}

// Copies at most size - 1 characters and terminates.
void CopyName(char* destination, const char* source, size_t size) {
    // A null source copies as empty text. Callers pass kNameSize, so size - 1 never underflows.
    if (source == nullptr) source = "";
    size_t length = strlen(source);
    if (length >= size) length = size - 1;
    memcpy(destination, source, length);
    destination[length] = '\0';
}

// The address is taken in network byte order, as s_addr holds it; text is left empty if conversion
// fails.
void DottedText(uint32_t address, char* text) {  // text holds INET_ADDRSTRLEN
    struct in_addr in;
    in.s_addr = address;
    if (inet_ntop(AF_INET, &in, text, INET_ADDRSTRLEN) == nullptr) text[0] = '\0';
}

// Port (network order) of the service for the protocol; false when unknown or
// when memory runs out.
bool ServicePort(const char* name, const char* protocol, uint16_t* port) {
    // Each call starts with its own 1024-byte scratch area.
    Scratch scratch;
    for (;;) {
        if (scratch.data() == nullptr) return false;
        struct servent entry;
        struct servent* found = nullptr;
        const int rc = getservbyname_r(name, protocol, &entry, scratch.data(), scratch.size(), &found);
        // ERANGE means the buffer was too small, so the same call is retried with a doubled
        // buffer.
        if (rc == ERANGE) {
            if (!scratch.grow()) return false;
            continue;
        }
        // s_port is already in network byte order and is kept as it is.
        if (rc != 0 || found == nullptr) return false;
        *port = static_cast<uint16_t>(found->s_port);
        return true;
    }
}

// Frees through FallbackFreeAddrInfo, which matches the calloc and strdup allocations made here.
struct ChainRelease {
    void operator()(struct addrinfo* records) const { FallbackFreeAddrInfo(records); }
};
using Chain = std::unique_ptr<struct addrinfo, ChainRelease>;

// A zero-filled IPv4 record with its own zero-filled socket address, or null.
struct addrinfo* NewRecord(int socketType, int protocol, uint16_t port, uint32_t address) {
    // calloc zero-fills, so ai_next, ai_canonname and ai_flags start null or 0, which
    // FallbackFreeAddrInfo and the chain code rely on.
    auto* record = static_cast<struct addrinfo*>(calloc(1, sizeof(struct addrinfo)));
    auto* socketAddress = static_cast<struct sockaddr_in*>(calloc(1, sizeof(struct sockaddr_in)));
    if (record == nullptr || socketAddress == nullptr) {
        free(record);
        free(socketAddress);
        return nullptr;
    }
    socketAddress->sin_family = AF_INET;
    // Port and address are stored exactly as given; callers pass network byte order.
    socketAddress->sin_port = port;
    socketAddress->sin_addr.s_addr = address;
    record->ai_family = AF_INET;
    record->ai_socktype = socketType;
    record->ai_protocol = protocol;
    record->ai_addrlen = sizeof(struct sockaddr_in);
    record->ai_addr = reinterpret_cast<struct sockaddr*>(socketAddress);
    return record;
}

uint32_t RecordAddress(const struct addrinfo* record) {
    struct sockaddr_in in;
    // Copied out rather than read through a cast pointer to sockaddr_in.
    memcpy(&in, record->ai_addr, sizeof in);
    return in.sin_addr.s_addr;
}

// Looks the name up in the host database, following official names, and
// appends one record per IPv4 address to `chain`. 0 or an EAI_* result.
int LookUpHost(const char* nodeName, int socketType, int protocol, uint16_t port, bool wantCanonical,
               Chain* chain) {
    // The two buffers swap roles by pointer, so following a chain of official names needs no
    // copying between them.
    char first[kNameSize];
    char second[kNameSize];
    char* name = first;
    char* alias = second;
    CopyName(name, nodeName, kNameSize);
    alias[0] = '\0';
    Scratch scratch;
    struct addrinfo* tail = nullptr;
    // Each pass looks up name. If it yields no IPv4 address, the official name it reports becomes
    // the next name. The loop gives EAI_FAIL when that name is empty or unchanged, or after
    // kMaxLookups passes.
    for (int lookups = 1;; ++lookups) {
        struct hostent entry;
        struct hostent* found = nullptr;
        int hostError = 0;
        for (;;) {
            if (scratch.data() == nullptr) return EAI_MEMORY;
            // The scratch area is kept across passes, so a buffer grown once stays large for later
            // lookups.
            const int rc = gethostbyname_r(name, &entry, scratch.data(), scratch.size(), &found, &hostError);
            if (rc != ERANGE) break;
            if (!scratch.grow()) return EAI_MEMORY;
        }
        if (found == nullptr) return HostLookupResult(hostError);
        // Only 4-byte AF_INET entries produce records; any other entry adds nothing and leads to
        // following its official name.
        if (found->h_addrtype == AF_INET && found->h_length == 4 && found->h_addr_list != nullptr) {
            for (char** item = found->h_addr_list; *item != nullptr; ++item) {
                uint32_t address;
                memcpy(&address, *item, 4);
                struct addrinfo* record = NewRecord(socketType, protocol, port, address);
                if (record == nullptr) return EAI_MEMORY;
                if (tail == nullptr) {
                    // The first record becomes the chain's head and later ones hang off tail.
                    // Because chain owns them all, an EAI_MEMORY return here frees what was
                    // already built.
                    chain->reset(record);
                } else {
                    tail->ai_next = record;
                }
                tail = record;
            }
        }
        // alias holds this lookup's official name: the next name to try, or the canonical name
        // once records exist.
        CopyName(alias, found->h_name, kNameSize);
        if (tail != nullptr) break;
        if (alias[0] == '\0' || strcmp(alias, name) == 0 || lookups >= kMaxLookups) return EAI_FAIL;
        char* swap = name;
        name = alias;
        alias = swap;
    }
    if (wantCanonical) {
        // Only the head record carries the canonical name; chain is non-null here because tail was
        // set.
        chain->get()->ai_canonname = strdup(alias);
        if (chain->get()->ai_canonname == nullptr) return EAI_MEMORY;
    }
    return 0;
}

int CountChar(const char* text, char ch) {
    int count = 0;
    for (; *text != '\0'; ++text) count += *text == ch;
    return count;
}

}  // namespace

SocketApi FallbackSocketApi() {
    SocketApi api = {{
        {"getaddrinfo", reinterpret_cast<void*>(&FallbackGetAddrInfo)},
        {"getnameinfo", reinterpret_cast<void*>(&FallbackGetNameInfo)},
        {"freeaddrinfo", reinterpret_cast<void*>(&FallbackFreeAddrInfo)},
    }};
    return api;
}

SocketApiLoader SystemSocketApiLoader() {
    return SocketApiLoader{&platform::OpenLibrary, &platform::FindLibrarySymbol, &platform::CloseLibrary};
}

// Takes the first path whose library opens and exports getaddrinfo, then looks up every entry name
// in it. On success the library stays open so the addresses remain usable. If no library qualifies
// or any name is missing, the result is -1 and api is left as it was.
int LoadSocketApi(SocketApi* api, const SocketApiLoader& loader, const char* const* paths,
                  size_t pathCount) {
    if (api == nullptr || paths == nullptr) return -1;
    void* library = nullptr;
    for (size_t i = 0; i < pathCount && library == nullptr; ++i) {
        library = loader.open(paths[i]);
        if (library != nullptr && loader.find(library, "getaddrinfo") == nullptr) {
            loader.close(library);
            library = nullptr;
        }
    }
    if (library == nullptr) return -1;
    void* found[SocketApiEntryCount];
    for (uint16_t i = 0; i < SocketApiEntryCount; ++i) {
        found[i] = loader.find(library, api->entry[i].name);
        if (found[i] == nullptr) {
            loader.close(library);
            return -1;
        }
    }
    // All three or none: the table never pairs a library's getaddrinfo with
    // a replacement freeaddrinfo.
    for (uint16_t i = 0; i < SocketApiEntryCount; ++i) api->entry[i].address = found[i];
    return 0;
}

void* LoadSocketApiEntry(uint16_t index) {
    // A function-local static is filled exactly once; concurrent first
    // callers wait for that filling, and the table is read-only afterwards.
    static const SocketApi table = [] {
        SocketApi api = FallbackSocketApi();
        static const char* const kLibraries[] = {"libc.so.6"};
        LoadSocketApi(&api, SystemSocketApiLoader(), kLibraries, 1);
        return api;
    }();
    // An index outside the table gives null.
    if (index >= SocketApiEntryCount) return nullptr;
    return table.entry[index].address;
}

int ResolveNameInfo(const struct sockaddr* address, socklen_t addressLength, char* host,
                    socklen_t hostLength, char* service, socklen_t serviceLength, int flags) {
    // The entry is looked up once, on the first call, and reused afterwards.
    static const auto entry = reinterpret_cast<GetNameInfoEntry>(LoadSocketApiEntry(SocketApiGetNameInfo));
    const int result = entry(address, addressLength, host, hostLength, service, serviceLength, flags);
    h_errno = result;
    return result;
}

int FallbackGetAddrInfo(const char* nodeName, const char* serviceName, const struct addrinfo* hints,
                        struct addrinfo** result) {
    if (result == nullptr) return EAI_FAIL;
    *result = nullptr;
    if (nodeName == nullptr && serviceName == nullptr) return EAI_NONAME;

    int flags = 0;
    int socketType = 0;
    int protocol = 0;
    if (hints != nullptr) {
        // Hints may carry only flags, family, socket type and protocol; any other field set gives
        // EAI_FAIL.
        if (hints->ai_addrlen != 0 || hints->ai_canonname != nullptr || hints->ai_addr != nullptr ||
            hints->ai_next != nullptr) {
            return EAI_FAIL;
        }
        // A canonical name can only be reported for a given node name.
        if ((hints->ai_flags & AI_CANONNAME) != 0 && nodeName == nullptr) return EAI_BADFLAGS;
        // Only AF_UNSPEC and AF_INET are served; every record made here is IPv4.
        if (hints->ai_family != AF_UNSPEC && hints->ai_family != AF_INET) return EAI_FAMILY;
        if (hints->ai_socktype != 0 && hints->ai_socktype != SOCK_STREAM &&
            hints->ai_socktype != SOCK_DGRAM && hints->ai_socktype != SOCK_RAW) {
            return EAI_SOCKTYPE;
        }
        flags = hints->ai_flags;
        socketType = hints->ai_socktype;
        protocol = hints->ai_protocol;
    }

    uint16_t port = 0;  // network byte order, as both ports below
    uint16_t datagramPort = 0;
    bool cloneForDatagram = false;
    if (serviceName != nullptr) {
        char* end = nullptr;
        // The whole service text must be decimal digits to count as a port number; otherwise it is
        // looked up by name.
        const unsigned long number = strtoul(serviceName, &end, 10);
        if (*end == '\0') {
            port = htons(static_cast<uint16_t>(number));
            datagramPort = port;
            // With no socket type asked for, a stream record is made and later given a datagram
            // twin.
            if (socketType == 0) {
                socketType = SOCK_STREAM;
                cloneForDatagram = true;
            }
        } else {
            uint16_t udpPort = 0;
            uint16_t tcpPort = 0;
            // Each protocol is looked up only when the socket type allows it.
            const bool udp = (socketType == 0 || socketType == SOCK_DGRAM) && ServicePort(serviceName, "udp", &udpPort);
            const bool tcp = (socketType == 0 || socketType == SOCK_STREAM) && ServicePort(serviceName, "tcp", &tcpPort);
            // The error depends on whether the caller asked for a socket type.
            if (!udp && !tcp) return socketType != 0 ? EAI_SERVICE : EAI_NONAME;
            // A service known only for tcp, with no socket type asked for, gives port = tcpPort,
            // datagramPort = port, SOCK_STREAM and no twin.
            port = tcp ? tcpPort : udpPort;
            datagramPort = udp ? udpPort : port;
            if (socketType == 0) {
                socketType = tcp ? SOCK_STREAM : SOCK_DGRAM;
                cloneForDatagram = tcp && udp;
            }
        }
    }

    Chain chain;
    uint32_t address = 0;
    // Only a text with exactly three dots counts as numeric, so "10.1" goes to the host database
    // instead.
    const bool numeric =
        nodeName != nullptr && CountChar(nodeName, '.') == 3 && ParseDottedQuad(nodeName, &address) == 0;
    if (nodeName == nullptr || numeric) {
        // With no node name, AI_PASSIVE gives the wildcard address and anything else the loopback
        // address, both in network byte order.
        if (nodeName == nullptr) address = htonl((flags & AI_PASSIVE) != 0 ? INADDR_ANY : INADDR_LOOPBACK);
        chain.reset(NewRecord(socketType, protocol, port, address));
        if (!chain) return EAI_MEMORY;
        if (nodeName != nullptr) {
            chain->ai_flags |= AI_NUMERICHOST;
            if ((flags & AI_CANONNAME) != 0) {
                char dotted[INET_ADDRSTRLEN];
                DottedText(address, dotted);
                chain->ai_canonname = strdup(dotted);
                if (chain->ai_canonname == nullptr) return EAI_MEMORY;
            }
        }
    } else if ((flags & AI_NUMERICHOST) != 0) {
        // A non-numeric name with AI_NUMERICHOST fails without any lookup.
        return EAI_NONAME;
    } else {
        const int rc = LookUpHost(nodeName, socketType, protocol, port, (flags & AI_CANONNAME) != 0, &chain);
        if (rc != 0) return rc;
    }

    if (cloneForDatagram) {
        // Each twin is inserted right after its record, and the loop then steps past it. Records
        // A, B become A stream, A datagram, B stream, B datagram.
        for (struct addrinfo* record = chain.get(); record != nullptr; record = record->ai_next) {
            struct addrinfo* twin = NewRecord(SOCK_DGRAM, record->ai_protocol, datagramPort, RecordAddress(record));
            if (twin == nullptr) return EAI_MEMORY;
            // The twin copies the flags but not the canonical name, which stays on the head record
            // only.
            twin->ai_flags = record->ai_flags;
            twin->ai_next = record->ai_next;
            record->ai_next = twin;
            record = twin;
        }
    }
    *result = chain.release();
    return 0;
}

int FallbackGetNameInfo(const struct sockaddr* address, socklen_t addressLength, char* host,
                        socklen_t hostLength, char* service, socklen_t serviceLength, int flags) {
    // Anything shorter than a sockaddr_in gives EAI_FAIL before the family is read.
    if (address == nullptr || addressLength < sizeof(struct sockaddr_in)) return EAI_FAIL;
    if (address->sa_family != AF_INET) return EAI_FAMILY;
    const bool hostUsable = host != nullptr && hostLength > 0;
    const bool serviceUsable = service != nullptr && serviceLength > 0;
    // With neither a host nor a service buffer, nothing can be returned.
    if (!hostUsable && !serviceUsable) return EAI_NONAME;
    if ((flags & NI_NUMERICHOST) != 0 && (flags & NI_NAMEREQD) != 0) return EAI_BADFLAGS;

    struct sockaddr_in in;
    memcpy(&in, address, sizeof in);
    // One scratch area serves both lookups, so a buffer grown for the service lookup stays grown
    // for the host lookup.
    Scratch scratch;

    if (serviceUsable) {
        char number[6];
        // The largest port, "65535", plus its terminator fits the six bytes.
        snprintf(number, sizeof number, "%u", static_cast<unsigned>(ntohs(in.sin_port)));
        const char* text = number;
        struct servent entry;
        struct servent* found = nullptr;
        if ((flags & NI_NUMERICSERV) == 0) {
            for (;;) {
                if (scratch.data() == nullptr) return EAI_MEMORY;
                // A null protocol matches any protocol; NI_DGRAM narrows the lookup to udp.
                const int rc = getservbyport_r(in.sin_port, (flags & NI_DGRAM) != 0 ? "udp" : nullptr, &entry,
                                               scratch.data(), scratch.size(), &found);
                if (rc != ERANGE) break;
                if (!scratch.grow()) return EAI_MEMORY;
            }
            // Without a database entry the decimal port text is used.
            if (found != nullptr && found->s_name != nullptr) text = found->s_name;
        }
        const size_t length = strlen(text);
        // Text that does not fit is not cut short; the call fails with EAI_FAIL.
        if (length >= serviceLength) return EAI_FAIL;
        memcpy(service, text, length + 1);
    }

    if (hostUsable) {
        char dotted[INET_ADDRSTRLEN];
        DottedText(in.sin_addr.s_addr, dotted);
        const char* text = dotted;
        size_t length = strlen(dotted);
        if ((flags & NI_NUMERICHOST) == 0) {
            struct hostent entry;
            struct hostent* found = nullptr;
            int hostError = 0;
            for (;;) {
                if (scratch.data() == nullptr) return EAI_MEMORY;
                const int rc = gethostbyaddr_r(&in.sin_addr, 4, AF_INET, &entry, scratch.data(), scratch.size(),
                                               &found, &hostError);
                if (rc != ERANGE) break;
                if (!scratch.grow()) return EAI_MEMORY;
            }
            if (found != nullptr && found->h_name != nullptr) {
                text = found->h_name;
                length = strlen(text);
                // NI_NOFQDN keeps the name up to its first dot, so "a.b.c" becomes "a".
                if ((flags & NI_NOFQDN) != 0) {
                    const char* dot = strchr(text, '.');
                    if (dot != nullptr) length = static_cast<size_t>(dot - text);
                }
            } else if (found == nullptr && (flags & NI_NAMEREQD) != 0) {
                return HostLookupResult(hostError);
            }
        }
        // As with the service, a host text that does not fit gives EAI_FAIL.
        if (length >= hostLength) return EAI_FAIL;
        memcpy(host, text, length);
        host[length] = '\0';
    }
    return 0;
}

// Frees each record's canonical name, socket address and the record itself; a null list is a
// no-op.
void FallbackFreeAddrInfo(struct addrinfo* records) {
    while (records != nullptr) {
        struct addrinfo* next = records->ai_next;
        free(records->ai_canonname);
        free(records->ai_addr);
        free(records);
        records = next;
    }
}

}  // namespace scrivane
