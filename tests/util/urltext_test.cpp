/*
 * Tests SplitHttpUrl, which breaks an http or https address into port, host and path as new
 * allocations. Also tests JoinUrl, which writes a base and a path into a caller's buffer and may
 * swap the path's extension. Tables fix the accepted shapes and the rejections. The join helper
 * fills buffers with 'Z' and reports the buffer text on failure, so the tests can require that a
 * failed join leaves an empty string.
 */
#include "scrivane/util/urltext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace scrivane;

// The scheme is matched without case and sets the default port of 80 or 443. Leading zeros are
// accepted in a port. A bracketed host loses its brackets, and a missing path becomes "/". A '?'
// or '#' ends the host, and "/" is put before it in the path.
TEST(SplitHttpUrl, SplitsSchemeHostPortAndPath) {
    struct Case {
        const char* url;
        int port;
        const char* host;
        const char* path;
    } cases[] = {
        {"HTTP://[::1]:8080/a?b=1", 8080, "::1", "/a?b=1"},
        {"https://example.com", 443, "example.com", "/"},
        {"http://example.com/", 80, "example.com", "/"},
        {"hTTpS://h:8443", 8443, "h", "/"},
        {"http://h:/x", 80, "h", "/x"},  // an empty port keeps the scheme's
        {"http://h:080/x", 80, "h", "/x"},
        {"http://h:65535", 65535, "h", "/"},
        {"http://[fe80::1]/p:q", 80, "fe80::1", "/p:q"},
        {"http://user\xE9host/\xE9", 80, "user\xE9host", "/\xE9"},
        {"http://h/a//b?c=/d", 80, "h", "/a//b?c=/d"},
        {"http://h?q=1/x", 80, "h", "/?q=1/x"},  // the query ends the host
        {"http://h:81#top", 81, "h", "/#top"},
    };
    for (const Case& c : cases) {
        int port = -7;
        char* host = nullptr;
        char* path = nullptr;
        ASSERT_EQ(SplitHttpUrl(c.url, &port, &host, &path), 0) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
        free(host);
        free(path);
    }
}

// Each rejected URL must return -1 with host and path set to null, which their non-null starting
// markers prove. The list covers other schemes, ports of 0 or above 65535, ports with non-digits,
// unbalanced or misplaced brackets, and empty hosts.
TEST(SplitHttpUrl, RejectsBadUrlsWithNullOutputs) {
    const char* bad[] = {
        "ftp://h/x",        "http:/h",        "http://h:0/",     "http://h:abc/",
        "http://h:12ab/",   "http://h:-5/",   "http://h:65536/", "http://h:99999999999999999999/",
        "http://[::1/x",    "http://a]b/",    "http://[::1]x/",  "http://x[::1]:80/",
        "http:///x",        "http://",        "http://[]/",      "http://:80/",
        "http://a:b:c/",    "",               "https:/",         "http//h/",
        "http://?q",        "http://h:8a?q",
    };
    for (const char* url : bad) {
        int port = 0;
        char* host = reinterpret_cast<char*>(1);
        char* path = reinterpret_cast<char*>(1);
        EXPECT_EQ(SplitHttpUrl(url, &port, &host, &path), -1) << url;
        EXPECT_EQ(host, nullptr) << url;
        EXPECT_EQ(path, nullptr) << url;
    }
    int port = 0;
    char* host = nullptr;
    char* path = nullptr;
    EXPECT_EQ(SplitHttpUrl(nullptr, &port, &host, &path), -1);
    // A null port or host pointer is refused, and path does not come back set.
    EXPECT_EQ(SplitHttpUrl("http://h/", nullptr, &host, &path), -1);
    EXPECT_EQ(SplitHttpUrl("http://h/", &port, nullptr, &path), -1);
    EXPECT_EQ(path, nullptr);
    // The scheme's port is known before the rest fails.
    EXPECT_EQ(SplitHttpUrl("https://h:0/", &port, &host, &path), -1);
    EXPECT_EQ(port, 443);
}

namespace {

// Pre-filling with 'Z' shows a missing terminator, and "(fail:...)" lets callers check that a
// failed join left an empty string.
std::string join(const char* base, const char* path, const char* extension, size_t capacity = 256,
                 int* rc = nullptr) {
    std::unique_ptr<char[]> buffer(new char[capacity]);
    memset(buffer.get(), 'Z', capacity);
    const int result = JoinUrl(buffer.get(), capacity, base, path, extension);
    if (rc != nullptr) *rc = result;
    if (result != 0) return "(fail:" + std::string(buffer.get()) + ")";
    return buffer.get();
}

}  // namespace

// Spaces are removed from every piece, and a leading '/' on the path or trailing '/' on the base
// is not doubled. A base holding '?' takes the path with no separator, and a null path gives the
// base alone. An extension's leading '.' is optional: an empty extension drops the old one, and a
// null one keeps it.
TEST(JoinUrl, JoinsAndReplacesTheExtension) {
    struct Case {
        const char* base;
        const char* path;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"http://h/x", "page.htm", ".asp", "http://h/x/page.asp"},
        {"http://h/x", "page.htm", "asp", "http://h/x/page.asp"},
        {"http://h/x", "page.htm", "", "http://h/x/page"},
        {"http://h/x", "page.htm", nullptr, "http://h/x/page.htm"},
        {"http://h/x", "page.htm", " .a sp ", "http://h/x/page.asp"},
        {"http://h/x/", "page.htm", nullptr, "http://h/x/page.htm"},
        {"http://h/x", "/page", nullptr, "http://h/x/page"},
        {"http://h/x", " /page", nullptr, "http://h/x/page"},
        {"http://h/x?a=", "b", nullptr, "http://h/x?a=b"},
        {"http://h/ x", "pa ge.htm", "", "http://h/x/page"},
        {"http://h", nullptr, ".asp", "http://h"},  // no path: only the base
        {"", nullptr, nullptr, ""},
        {"http://h/x", "page", ".asp", "http://h/x/page"},        // no extension to replace
        {"http://h/x", "archive.tar.gz", ".zip", "http://h/x/archive.tar.zip"},  // first '.' in the last 6
        {"http://h.com", "a", ".asp", "http://h.com/a"},         // a host's '.' is no extension
        {"a", "b.c", "d", "a/b.c"},                               // 5 characters: too short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(join(c.base, c.path, c.extension), c.expected)
            << c.base << " + " << (c.path ? c.path : "(null)") << " + " << (c.extension ? c.extension : "(null)");
    }
}

TEST(JoinUrl, FailsWithAnEmptyBufferWhenThePiecesDoNotFit) {
    struct Case {
        const char* base;
        const char* path;
        const char* extension;
    } cases[] = {
        {"http://h/x", "page.htm", ".asp"},
        {"http://h/x", "page.htm", ""},
        {"http://h/x/", "page", nullptr},
        {"http://h/x", "page", nullptr},
        {"ab cd", "e f", " g"},
        {"http://h/x", "p.htm", ".longer-extension"},
    };
    for (const Case& c : cases) {
        const size_t total = strlen(c.base) + (c.path ? strlen(c.path) : 0) + (c.extension ? strlen(c.extension) : 0);
        const std::string full = join(c.base, c.path, c.extension);
        const std::string joined = join(c.base, c.path, nullptr);
        // Every capacity from 1 on, in exact-size buffers: success exactly
        // when the raw lengths, the joined text and the final text all fit.
        for (size_t capacity = 1; capacity <= total + 3; ++capacity) {
            int rc = 0;
            const std::string got = join(c.base, c.path, c.extension, capacity, &rc);
            const bool fits = total < capacity && joined.size() < capacity && full.size() < capacity;
            if (fits) {
                ASSERT_EQ(rc, 0) << c.base << " " << capacity;
                ASSERT_EQ(got, full);
            } else {
                ASSERT_EQ(rc, -1) << c.base << " " << capacity;
                ASSERT_EQ(got, "(fail:)");
            }
        }
    }
    // A null base fails but still clears the buffer. A null buffer or zero capacity is refused.
    char buffer[4] = "xyz";
    EXPECT_EQ(JoinUrl(buffer, sizeof buffer, nullptr, "a", nullptr), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(JoinUrl(nullptr, 10, "a", "b", nullptr), -1);
    EXPECT_EQ(JoinUrl(buffer, 0, "a", "b", nullptr), -1);
}
