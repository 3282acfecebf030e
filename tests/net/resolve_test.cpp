/*
 * Tests how the name-resolution table is filled and used. LoadSocketApi adopts getaddrinfo,
 * getnameinfo and freeaddrinfo from the first candidate library that exports all three;
 * LoadSocketApiEntry fills a process table on first use; ResolveNameInfo sets h_errno; and the
 * Fallback functions stand in when no library is adopted. A fake loader reads globals that the
 * test sets, so each library and export set can be staged, and its close log shows which handles
 * were released. The ResolverTable fixture runs one set of resolver expectations against both the
 * C library's entries and the replacements. Endpoints reduces record chains to an unordered set,
 * so both implementations compare whatever their record order.
 */
#include "scrivane/net/resolve.h"

#include "scrivane/platform/dynlib.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace scrivane;

namespace {

// (socket type, dotted address, port) of every IPv4 stream or datagram record.
using Endpoint = std::tuple<int, std::string, int>;

// Keeps only IPv4 stream and datagram records, as (type, dotted address, host-order port); the
// multiset keeps duplicates and ignores chain order.
std::multiset<Endpoint> Endpoints(const struct addrinfo* records) {
    std::multiset<Endpoint> out;
    for (; records != nullptr; records = records->ai_next) {
        if (records->ai_family != AF_INET) continue;
        if (records->ai_socktype != SOCK_STREAM && records->ai_socktype != SOCK_DGRAM) continue;
        struct sockaddr_in in;
        memcpy(&in, records->ai_addr, sizeof in);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        out.emplace(records->ai_socktype, text, ntohs(in.sin_port));
    }
    return out;
}

// The port is given in host order and stored in network order.
struct sockaddr_in Ipv4(const char* dotted, int port) {
    struct sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, dotted, &in.sin_addr);
    return in;
}

const struct sockaddr* AsAddress(const void* address) { return static_cast<const struct sockaddr*>(address); }

// Zero-initialised, so the address, length, canonical name and next fields are empty;
// FallbackGetAddrInfo fails with EAI_FAIL when any of them is set.
struct addrinfo Hints(int family, int socketType, int flags) {
    struct addrinfo hints = {};
    hints.ai_family = family;
    hints.ai_socktype = socketType;
    hints.ai_flags = flags;
    return hints;
}

// A loader whose libraries and exports are listed by the test, to reach the
// adoption rules without a real library that lacks a name.
struct FakeLibrary {
    // The path that FakeOpen matches against the requested name.
    const char* path;
    // The names FakeFind reports as found; any other name is missing.
    std::vector<const char*> exports;
};
// Shared with FakeOpen. A test that sets it clears it afterwards, so later tests see no libraries.
std::vector<FakeLibrary> fakeLibraries;
std::vector<std::string> fakeClosed;
char fakeExport[3];  // distinct addresses handed out as exports

// The handle is the element's own address, valid until fakeLibraries is reassigned.
void* FakeOpen(const char* path) {
    for (FakeLibrary& library : fakeLibraries) {
        if (strcmp(library.path, path) == 0) return &library;
    }
    return nullptr;
}
void* FakeFind(void* library, const char* name) {
    const auto* fake = static_cast<FakeLibrary*>(library);
    for (const char* exported : fake->exports) {
        if (strcmp(exported, name) != 0) continue;
        // Each resolver name gets its own slot, 0, 1 or 2, which matches the table's entry order
        // asserted below.
        if (strcmp(name, "getaddrinfo") == 0) return &fakeExport[0];
        if (strcmp(name, "getnameinfo") == 0) return &fakeExport[1];
        return &fakeExport[2];
    }
    return nullptr;
}
// Records closures in order, so a test can compare them with the libraries it expects released.
void FakeClose(void* library) { fakeClosed.push_back(static_cast<FakeLibrary*>(library)->path); }
const SocketApiLoader kFakeLoader = {&FakeOpen, &FakeFind, &FakeClose};

// True when every entry address equals the one in a fresh FallbackSocketApi, meaning nothing was
// adopted.
bool IsFallback(const SocketApi& api) {
    const SocketApi fallback = FallbackSocketApi();
    for (int i = 0; i < SocketApiEntryCount; ++i) {
        if (api.entry[i].address != fallback.entry[i].address) return false;
    }
    return true;
}

// The closed column shows that a candidate missing any name is closed before the next is tried,
// the adopted library stays open, and a path that never opens is never closed. On failure the
// table keeps the replacements.
TEST(LoadSocketApi, AdoptsAllThreeNamesOrNone) {
    const std::vector<const char*> all = {"getaddrinfo", "getnameinfo", "freeaddrinfo"};
    struct Case {
        const char* name;
        std::vector<FakeLibrary> libraries;
        int result;
        std::vector<std::string> closed;
    } const cases[] = {
        {"library with all three", {{"ws", all}}, 0, {}},
        {"no freeaddrinfo", {{"ws", {"getaddrinfo", "getnameinfo"}}}, -1, {"ws"}},
        {"no getnameinfo", {{"ws", {"getaddrinfo", "freeaddrinfo"}}}, -1, {"ws"}},
        {"first lacks getaddrinfo, second has all", {{"ws", {"getnameinfo"}}, {"ip6", all}}, 0, {"ws"}},
        {"second candidate incomplete", {{"ip6", {"getaddrinfo"}}}, -1, {"ip6"}},
        {"nothing loads", {}, -1, {}},
    };
    const char* const paths[] = {"ws", "ip6"};
    for (const Case& c : cases) {
        fakeLibraries = c.libraries;
        fakeClosed.clear();
        SocketApi api = FallbackSocketApi();
        EXPECT_EQ(LoadSocketApi(&api, kFakeLoader, paths, 2), c.result) << c.name;
        EXPECT_EQ(fakeClosed, c.closed) << c.name;
        if (c.result == 0) {
            // Entry i must be fakeExport[i], so adoption keeps the table's order: getaddrinfo,
            // getnameinfo, freeaddrinfo.
            for (int i = 0; i < SocketApiEntryCount; ++i) EXPECT_EQ(api.entry[i].address, &fakeExport[i]) << c.name;
        } else {
            EXPECT_TRUE(IsFallback(api)) << c.name;
        }
    }
    // Cleared so that later tests start with no fake libraries.
    fakeLibraries.clear();
}

// The first path names a library that cannot load, so success shows the loader moved on to
// libc.so.6. Each adopted address must equal the one the platform lookup returns.
TEST(LoadSocketApi, TakesTheCLibraryExports) {
    SocketApi api = FallbackSocketApi();
    const char* const paths[] = {"libscrivane-no-such-library.so.0", "libc.so.6"};
    ASSERT_EQ(LoadSocketApi(&api, SystemSocketApiLoader(), paths, 2), 0);
    void* libc = platform::OpenLibrary("libc.so.6");
    ASSERT_NE(libc, nullptr);
    for (int i = 0; i < SocketApiEntryCount; ++i) {
        EXPECT_EQ(api.entry[i].address, platform::FindLibrarySymbol(libc, api.entry[i].name)) << i;
    }
    platform::CloseLibrary(libc);

    SocketApi missing = FallbackSocketApi();
    // With only the missing library offered, loading fails and the replacements stay.
    EXPECT_EQ(LoadSocketApi(&missing, SystemSocketApiLoader(), paths, 1), -1);
    EXPECT_TRUE(IsFallback(missing));
}

// Threads race for the very first call of the table; exits 0 when every
// thread saw the C library's entry point for its index.
void RaceForTheFirstTableUse() {
    void* libc = platform::OpenLibrary("libc.so.6");
    const char* const names[] = {"getaddrinfo", "getnameinfo", "freeaddrinfo"};
    // go releases all threads together so their first calls overlap; wrong is atomic because
    // several threads may count at once.
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            // The index cycles through the three names, so two or three threads race for each
            // entry.
            const uint16_t index = static_cast<uint16_t>(t % 3);
            if (LoadSocketApiEntry(index) != platform::FindLibrarySymbol(libc, names[index])) ++wrong;
        });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    // Index 3 is past the three entries and must give nullptr.
    if (LoadSocketApiEntry(3) != nullptr) ++wrong;
    // The result travels as the exit status, which is what EXPECT_EXIT inspects.
    std::exit(wrong.load() == 0 ? 0 : 1);
}

TEST(LoadSocketApiEntry, FillsTheProcessTableOnceFromTheCLibrary) {
    // "threadsafe" runs the body in a fresh process, where the table is
    // still unfilled.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts any output on stderr; only exit code 0 counts.
    EXPECT_EXIT(RaceForTheFirstTableUse(), ::testing::ExitedWithCode(0), "");
}

// ResolveNameInfo is expected to leave its own result in h_errno: 12345 must become 0 on success,
// and an unsupported family's nonzero result must appear there too.
TEST(ResolveNameInfo, PassesThroughAndKeepsTheResult) {
    const struct sockaddr_in in = Ipv4("127.0.0.1", 80);
    char host[64];
    char service[16];
    h_errno = 12345;
    EXPECT_EQ(ResolveNameInfo(AsAddress(&in), sizeof in, host, sizeof host, service, sizeof service,
                              NI_NUMERICHOST | NI_NUMERICSERV),
              0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_STREQ(service, "80");
    EXPECT_EQ(h_errno, 0);

    struct sockaddr_in other = in;
    other.sin_family = AF_APPLETALK;
    const int result = ResolveNameInfo(AsAddress(&other), sizeof other, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    EXPECT_NE(result, 0);
    EXPECT_EQ(h_errno, result);
}

// The same resolver expectations, run against the C library's entry points
// and against the replacements.
class ResolverTable : public ::testing::TestWithParam<bool> {
protected:
    // With the parameter true, the table takes the exports of libc.so.6; with false, the fake
    // loader finds no library, so the replacements remain.
    void SetUp() override {
        api_ = FallbackSocketApi();
        if (GetParam()) {
            const char* const paths[] = {"libc.so.6"};
            ASSERT_EQ(LoadSocketApi(&api_, SystemSocketApiLoader(), paths, 1), 0);
        } else {
            // A loader that finds no library leaves the replacements in place.
            fakeLibraries.clear();
            const char* const paths[] = {"libc.so.6"};
            ASSERT_EQ(LoadSocketApi(&api_, kFakeLoader, paths, 1), -1);
            ASSERT_TRUE(IsFallback(api_));
        }
        // Table entries hold untyped addresses, so each is cast to its own function type before it
        // is called.
        getAddrInfo_ = reinterpret_cast<GetAddrInfoEntry>(api_.entry[SocketApiGetAddrInfo].address);
        getNameInfo_ = reinterpret_cast<GetNameInfoEntry>(api_.entry[SocketApiGetNameInfo].address);
        freeAddrInfo_ = reinterpret_cast<FreeAddrInfoEntry>(api_.entry[SocketApiFreeAddrInfo].address);
    }

    // The endpoints, or the error as a lone record of socket type -result.
    std::multiset<Endpoint> Resolve(const char* node, const char* service, const struct addrinfo* hints,
                                    std::string* canonical = nullptr) {
        // It is seeded with its own address, a non-null value that no call would store, so the
        // check below sees whether a failure wrote null.
        struct addrinfo* records = reinterpret_cast<struct addrinfo*>(&records);  // must be overwritten
        const int result = getAddrInfo_(node, service, hints, &records);
        if (result != 0) {
            // The replacements clear the result; the C library leaves it alone.
            if (!GetParam()) {
                EXPECT_EQ(records, nullptr);
            }
            // Negating the error code puts a failure in the same multiset form as real records.
            return {Endpoint(-result, "", 0)};
        }
        std::multiset<Endpoint> out = Endpoints(records);
        // Only the first record's canonical name is read.
        if (canonical != nullptr) *canonical = records->ai_canonname != nullptr ? records->ai_canonname : "";
        // The chain is freed through the same table that allocated it.
        freeAddrInfo_(records);
        return out;
    }

    SocketApi api_;
    GetAddrInfoEntry getAddrInfo_ = nullptr;
    GetNameInfoEntry getNameInfo_ = nullptr;
    FreeAddrInfoEntry freeAddrInfo_ = nullptr;
};

TEST_P(ResolverTable, ResolvesLoopbackNamesAndWellKnownServices) {
    const struct addrinfo stream = Hints(AF_INET, SOCK_STREAM, 0);
    const struct addrinfo datagram = Hints(AF_INET, SOCK_DGRAM, 0);
    const struct addrinfo passive = Hints(AF_INET, SOCK_STREAM, AI_PASSIVE);
    const struct addrinfo any = Hints(AF_INET, 0, 0);
    using Set = std::multiset<Endpoint>;
    EXPECT_EQ(Resolve("localhost", "http", &stream), (Set{{SOCK_STREAM, "127.0.0.1", 80}}));
    EXPECT_EQ(Resolve("127.0.0.1", "80", &stream), (Set{{SOCK_STREAM, "127.0.0.1", 80}}));
    EXPECT_EQ(Resolve("localhost", "80", &datagram), (Set{{SOCK_DGRAM, "127.0.0.1", 80}}));
    EXPECT_EQ(Resolve(nullptr, "80", &stream), (Set{{SOCK_STREAM, "127.0.0.1", 80}}));
    EXPECT_EQ(Resolve(nullptr, "http", &passive), (Set{{SOCK_STREAM, "0.0.0.0", 80}}));
    // A service of both databases gives stream and datagram records.
    EXPECT_EQ(Resolve("localhost", "domain", &any), (Set{{SOCK_STREAM, "127.0.0.1", 53}, {SOCK_DGRAM, "127.0.0.1", 53}}));
    EXPECT_EQ(Resolve("127.0.0.1", "80", &any), (Set{{SOCK_STREAM, "127.0.0.1", 80}, {SOCK_DGRAM, "127.0.0.1", 80}}));
}

// A numeric node reports its own text as the canonical name.
TEST_P(ResolverTable, ReportsTheCanonicalName) {
    const struct addrinfo hints = Hints(AF_INET, SOCK_STREAM, AI_CANONNAME);
    std::string canonical;
    EXPECT_EQ(Resolve("localhost", "http", &hints, &canonical).size(), 1u);
    EXPECT_EQ(canonical, "localhost");
    EXPECT_EQ(Resolve("127.0.0.1", "http", &hints, &canonical).size(), 1u);
    EXPECT_EQ(canonical, "127.0.0.1");
}

TEST_P(ResolverTable, SharedFailures) {
    const struct addrinfo numeric = Hints(AF_INET, SOCK_STREAM, AI_NUMERICHOST);
    const struct addrinfo stream = Hints(AF_INET, SOCK_STREAM, 0);
    // AF_INET6 + 1000 is not a family either table accepts, so both must answer EAI_FAMILY.
    const struct addrinfo ipv6 = Hints(AF_INET6 + 1000, 0, 0);
    using Set = std::multiset<Endpoint>;
    // AI_NUMERICHOST refuses a name. A null node together with a null service is also EAI_NONAME.
    EXPECT_EQ(Resolve("localhost", "http", &numeric), (Set{{-EAI_NONAME, "", 0}}));
    EXPECT_EQ(Resolve(nullptr, nullptr, &stream), (Set{{-EAI_NONAME, "", 0}}));
    EXPECT_EQ(Resolve("localhost", "scrivane-no-such-service", &stream), (Set{{-EAI_SERVICE, "", 0}}));
    EXPECT_EQ(Resolve("localhost", "http", &ipv6), (Set{{-EAI_FAMILY, "", 0}}));
}

TEST_P(ResolverTable, NamesLoopbackAddressesAndPorts) {
    const struct sockaddr_in loopback = Ipv4("127.0.0.1", 80);
    char host[64];
    char service[32];
    // Flags of 0 ask for names, so port 80 on loopback comes back as localhost and http.
    ASSERT_EQ(getNameInfo_(AsAddress(&loopback), sizeof loopback, host, sizeof host, service, sizeof service, 0), 0);
    EXPECT_STREQ(host, "localhost");
    EXPECT_STREQ(service, "http");
    ASSERT_EQ(getNameInfo_(AsAddress(&loopback), sizeof loopback, host, sizeof host, service, sizeof service,
                           NI_NUMERICHOST | NI_NUMERICSERV),
              0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_STREQ(service, "80");
    const struct sockaddr_in tftp = Ipv4("127.0.0.1", 69);
    // NI_DGRAM looks the port up as a datagram service, and 69 is named tftp there.
    ASSERT_EQ(getNameInfo_(AsAddress(&tftp), sizeof tftp, nullptr, 0, service, sizeof service, NI_DGRAM), 0);
    EXPECT_STREQ(service, "tftp");
    const struct sockaddr_in unnamed = Ipv4("127.0.0.1", 65001);
    // A port with no service name falls back to its digits.
    ASSERT_EQ(getNameInfo_(AsAddress(&unnamed), sizeof unnamed, nullptr, 0, service, sizeof service, 0), 0);
    EXPECT_STREQ(service, "65001");
    EXPECT_NE(getNameInfo_(AsAddress(&loopback), sizeof loopback, host, 3, nullptr, 0, NI_NUMERICHOST), 0);
}

INSTANTIATE_TEST_SUITE_P(Resolver, ResolverTable, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Names the two instances CLibrary and Replacements in test output.
                             return info.param ? std::string("CLibrary") : std::string("Replacements");
                         });

// The chain is owned by a unique_ptr whose deleter is FallbackFreeAddrInfo, so reassigning records
// frees the previous chain; on failure the pointer is null and no deleter runs.
std::unique_ptr<struct addrinfo, void (*)(struct addrinfo*)> FallbackResolve(const char* node, const char* service,
                                                                            const struct addrinfo* hints,
                                                                            int* result) {
    struct addrinfo* records = nullptr;
    *result = FallbackGetAddrInfo(node, service, hints, &records);
    return {records, &FallbackFreeAddrInfo};
}

// Every row must fail with the listed code and leave records null. Hints must have empty address,
// length, name and next fields; AI_CANONNAME needs a node; and only IPv4 and known socket types
// pass. An unknown service gives EAI_SERVICE when a socket type is named but EAI_NONAME when any
// type is allowed, and http has no raw service.
TEST(FallbackGetAddrInfo, ReportsThePlatformErrorResults) {
    struct addrinfo withAddress = Hints(0, 0, 0);
    struct sockaddr_in in = Ipv4("1.2.3.4", 1);
    withAddress.ai_addr = reinterpret_cast<struct sockaddr*>(&in);
    struct addrinfo withLength = Hints(0, 0, 0);
    withLength.ai_addrlen = 16;
    struct addrinfo withName = Hints(0, 0, 0);
    char name[] = "x";
    withName.ai_canonname = name;
    struct addrinfo withNext = Hints(0, 0, 0);
    withNext.ai_next = &withLength;
    const struct addrinfo canonical = Hints(0, 0, AI_CANONNAME);
    const struct addrinfo ipv6 = Hints(AF_INET6, 0, 0);
    const struct addrinfo badType = Hints(0, 7, 0);
    const struct addrinfo stream = Hints(0, SOCK_STREAM, 0);
    const struct addrinfo raw = Hints(0, SOCK_RAW, 0);
    const struct addrinfo any = Hints(0, 0, 0);
    const struct addrinfo numeric = Hints(0, 0, AI_NUMERICHOST);
    struct Case {
        const char* what;
        const char* node;
        const char* service;
        const struct addrinfo* hints;
        int result;
    } const cases[] = {
        {"no node, no service", nullptr, nullptr, nullptr, EAI_NONAME},
        {"hints with an address", "127.0.0.1", nullptr, &withAddress, EAI_FAIL},
        {"hints with a length", "127.0.0.1", nullptr, &withLength, EAI_FAIL},
        {"hints with a name", "127.0.0.1", nullptr, &withName, EAI_FAIL},
        {"hints with a next", "127.0.0.1", nullptr, &withNext, EAI_FAIL},
        {"canonical name without node", nullptr, "80", &canonical, EAI_BADFLAGS},
        {"IPv6 family", "127.0.0.1", nullptr, &ipv6, EAI_FAMILY},
        {"socket type 7", "127.0.0.1", nullptr, &badType, EAI_SOCKTYPE},
        {"unknown service, stream", "127.0.0.1", "scrivane-no-such-service", &stream, EAI_SERVICE},
        {"unknown service, raw", "127.0.0.1", "http", &raw, EAI_SERVICE},
        {"unknown service, any type", "127.0.0.1", "scrivane-no-such-service", &any, EAI_NONAME},
        {"name with numeric-only flag", "localhost", nullptr, &numeric, EAI_NONAME},
        {"two dots are not numeric", "10.1.2", nullptr, &numeric, EAI_NONAME},
        {"five parts are not numeric", "1.2.3.4.5", nullptr, &numeric, EAI_NONAME},
    };
    for (const Case& c : cases) {
        // The self-address marker shows that each failure cleared the output.
        struct addrinfo* records = reinterpret_cast<struct addrinfo*>(&records);
        EXPECT_EQ(FallbackGetAddrInfo(c.node, c.service, c.hints, &records), c.result) << c.what;
        EXPECT_EQ(records, nullptr) << c.what;
    }
}

// Expects a stream record first, then its datagram twin, and nothing after them.
TEST(FallbackGetAddrInfo, BuildsStreamRecordsWithDatagramTwins) {
    using Set = std::multiset<Endpoint>;
    int result;
    // No node, a numeric service and no hints: loopback stream, then its twin.
    auto records = FallbackResolve(nullptr, "80", nullptr, &result);
    ASSERT_EQ(result, 0);
    ASSERT_NE(records.get(), nullptr);
    EXPECT_EQ(records->ai_socktype, SOCK_STREAM);
    ASSERT_NE(records->ai_next, nullptr);
    EXPECT_EQ(records->ai_next->ai_socktype, SOCK_DGRAM);
    EXPECT_EQ(records->ai_next->ai_next, nullptr);
    EXPECT_EQ(Endpoints(records.get()), (Set{{SOCK_STREAM, "127.0.0.1", 80}, {SOCK_DGRAM, "127.0.0.1", 80}}));
    // The first record carries an IPv4 address with the matching length.
    EXPECT_EQ(records->ai_family, AF_INET);
    EXPECT_EQ(records->ai_addrlen, sizeof(struct sockaddr_in));

    const struct addrinfo passive = Hints(0, 0, AI_PASSIVE);
    records = FallbackResolve(nullptr, "80", &passive, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(Endpoints(records.get()), (Set{{SOCK_STREAM, "0.0.0.0", 80}, {SOCK_DGRAM, "0.0.0.0", 80}}));

    // Services of one database only give records of that type only.
    records = FallbackResolve("localhost", "ssh", nullptr, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(Endpoints(records.get()), (Set{{SOCK_STREAM, "127.0.0.1", 22}}));
    records = FallbackResolve("localhost", "tftp", nullptr, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(Endpoints(records.get()), (Set{{SOCK_DGRAM, "127.0.0.1", 69}}));

    // No service: one record of the requested type, port 0.
    records = FallbackResolve("localhost", nullptr, nullptr, &result);
    ASSERT_EQ(result, 0);
    ASSERT_NE(records.get(), nullptr);
    // The socket type stays 0 when no hints ask for one.
    EXPECT_EQ(records->ai_socktype, 0);
    EXPECT_EQ(records->ai_next, nullptr);
}

// Dotted four-part text is marked AI_NUMERICHOST on its record, and AI_CANONNAME then echoes that
// text unchanged.
TEST(FallbackGetAddrInfo, MarksNumericNodes) {
    int result;
    const struct addrinfo canonical = Hints(0, 0, AI_CANONNAME);
    auto records = FallbackResolve("10.1.2.3", nullptr, &canonical, &result);
    ASSERT_EQ(result, 0);
    ASSERT_NE(records.get(), nullptr);
    EXPECT_EQ(records->ai_next, nullptr);
    EXPECT_NE(records->ai_flags & AI_NUMERICHOST, 0);
    ASSERT_NE(records->ai_canonname, nullptr);
    EXPECT_STREQ(records->ai_canonname, "10.1.2.3");

    // All ones is an address like any other.
    records = FallbackResolve("255.255.255.255", nullptr, nullptr, &result);
    ASSERT_EQ(result, 0);
    EXPECT_NE(records->ai_flags & AI_NUMERICHOST, 0);

    // Two dots: not numeric, so the host database reads it (as 10.1.0.2).
    records = FallbackResolve("10.1.2", "80", &canonical, &result);
    ASSERT_EQ(result, 0);
    ASSERT_NE(records.get(), nullptr);
    // The record has no numeric mark, because the host database supplied the address.
    EXPECT_EQ(records->ai_flags & AI_NUMERICHOST, 0);
    EXPECT_EQ(Endpoints(records.get()), (std::multiset<Endpoint>{{SOCK_STREAM, "10.1.0.2", 80}, {SOCK_DGRAM, "10.1.0.2", 80}}));
}

// Rows cover a null address, a length of 15, a family other than AF_INET at either size, a null
// host with a zero-length service, conflicting flags, and buffers one byte short. With
// terminators, localhost needs 10 bytes, http needs 5 and the digits 80 need 3.
TEST(FallbackGetNameInfo, ReportsThePlatformErrorResults) {
    const struct sockaddr_in loopback = Ipv4("127.0.0.1", 80);
    struct sockaddr_in ipv6Family = loopback;
    ipv6Family.sin_family = AF_INET6;  // 16 bytes, wrong family
    struct sockaddr_in6 ipv6 = {};
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_addr = in6addr_loopback;
    char host[64];
    char service[32];
    struct Case {
        const char* what;
        const void* address;
        socklen_t length;
        char* host;
        socklen_t hostLength;
        char* service;
        socklen_t serviceLength;
        int flags;
        int result;
    } const cases[] = {
        {"null address", nullptr, 16, host, sizeof host, service, sizeof service, 0, EAI_FAIL},
        {"short length", &loopback, 15, host, sizeof host, service, sizeof service, 0, EAI_FAIL},
        {"16-byte IPv6 family", &ipv6Family, sizeof ipv6Family, host, sizeof host, nullptr, 0, 0, EAI_FAMILY},
        {"IPv6 address", &ipv6, sizeof ipv6, host, sizeof host, nullptr, 0, 0, EAI_FAMILY},
        {"no buffers", &loopback, sizeof loopback, nullptr, 10, service, 0, 0, EAI_NONAME},
        {"numeric host and name required", &loopback, sizeof loopback, host, sizeof host, nullptr, 0,
         NI_NUMERICHOST | NI_NAMEREQD, EAI_BADFLAGS},
        {"host one short of localhost", &loopback, sizeof loopback, host, 9, nullptr, 0, 0, EAI_FAIL},
        {"service one short of http", &loopback, sizeof loopback, nullptr, 0, service, 4, 0, EAI_FAIL},
        {"numeric service too long", &loopback, sizeof loopback, nullptr, 0, service, 2, NI_NUMERICSERV, EAI_FAIL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FallbackGetNameInfo(AsAddress(c.address), c.length, c.host, c.hostLength, c.service,
                                      c.serviceLength, c.flags),
                  c.result)
            << c.what;
    }
    // The service is written before the host fails.
    service[0] = '\0';
    EXPECT_EQ(FallbackGetNameInfo(AsAddress(&loopback), sizeof loopback, host, 9, service, sizeof service, 0), EAI_FAIL);
    EXPECT_STREQ(service, "http");
    // Exactly enough room.
    EXPECT_EQ(FallbackGetNameInfo(AsAddress(&loopback), sizeof loopback, host, 10, service, 5, 0), 0);
    EXPECT_STREQ(host, "localhost");
    EXPECT_STREQ(service, "http");
}

// A null chain is accepted. Then a chain with a canonical name and stream and datagram twins is
// freed when records goes out of scope.
TEST(FallbackFreeAddrInfo, IgnoresNull) {
    FallbackFreeAddrInfo(nullptr);
    int result;
    const struct addrinfo canonical = Hints(0, 0, AI_CANONNAME);
    // A chain with a canonical name and twins is released whole (checked by
    // the leak sanitizer in sanitizer builds).
    auto records = FallbackResolve("localhost", "domain", &canonical, &result);
    ASSERT_EQ(result, 0);
    // The domain service exists for both stream and datagram, which gives two records.
    EXPECT_EQ(Endpoints(records.get()).size(), 2u);
}

}  // namespace
