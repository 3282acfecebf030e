/*
 * Parses http and https addresses into port, host and path, and joins a base, a path and a file
 * extension into one address in a caller's buffer. SplitHttpUrl finds the authority after the
 * scheme, separates a bracketed or plain host from an optional port, and returns host and path as
 * new heap copies. JoinUrl works inside one fixed buffer, checks the room before each write, and
 * leaves the buffer empty on any failure.
 */
#include "scrivane/util/urltext.h"

#include <cstdlib>
#include <cstring>

namespace scrivane {

namespace {

// Only the text's letters are lowered, so `prefix` must already be lower case; a text shorter than
// the prefix stops at its NUL, which matches no prefix character.
bool startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix) return false;
    }
    return true;
}

char* copyRange(const char* start, size_t length) {
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy != nullptr) {
        memcpy(copy, start, length);
        copy[length] = '\0';
    }
    return copy;
}

// A written port: decimal digits only, 1..65535; -1 otherwise.
int parsePort(const char* start, const char* end) {
    int value = 0;
    for (const char* p = start; p < end; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
        // The check after each digit stops a long run such as "999999" at its sixth digit, before
        // the value can overflow int.
        if (value > 65535) return -1;
    }
    // An empty range leaves 0 here and is rejected the same way as "0" or "00".
    return value == 0 ? -1 : value;
}

size_t lengthWithoutSpaces(const char* text) {
    size_t length = 0;
    for (; *text != '\0'; ++text) length += (*text != ' ');
    return length;
}

// Appends `text` without its spaces at buffer + n; the caller has checked the room.
size_t appendWithoutSpaces(char* buffer, size_t n, const char* text) {
    for (; *text != '\0'; ++text) {
        if (*text != ' ') buffer[n++] = *text;
    }
    return n;
}

char firstNonSpace(const char* text) {
    while (*text == ' ') ++text;
    return *text;
}

}  // namespace

int SplitHttpUrl(const char* url, int* port, char** host, char** path) {
    // Nulling the outputs before any check makes every later -1 return leave them null.
    if (host != nullptr) *host = nullptr;
    if (path != nullptr) *path = nullptr;
    if (url == nullptr || port == nullptr || host == nullptr || path == nullptr) return -1;

    const char* authority;
    if (startsWithNoCase(url, "http://")) {
        *port = 80;
        authority = url + 7;
    } else if (startsWithNoCase(url, "https://")) {
        *port = 443;
        authority = url + 8;
    } else {
        return -1;
    }
    // The authority also ends at a query or fragment, so "http://h?q=1" has
    // the host "h" (and the path "/?q=1"), not "h?q=1".
    const char* authorityEnd = authority + strcspn(authority, "/?#");
    const size_t authorityLength = static_cast<size_t>(authorityEnd - authority);

    const char* hostStart = authority;
    const char* hostEnd = authorityEnd;
    const char* portStart = nullptr;
    const char* bracket = static_cast<const char*>(memchr(authority, ']', authorityLength));
    if (bracket != nullptr) {
        if (*authority != '[') return -1;
        hostStart = authority + 1;
        hostEnd = bracket;
        if (bracket + 1 < authorityEnd) {
            if (bracket[1] != ':') return -1;  // only a port may follow the brackets
            portStart = bracket + 2;
        }
    } else {
        // With no ']', the first ':' splits host from port, so "h:1:2" hands "1:2" to parsePort,
        // which fails on the second ':'.
        if (authorityLength > 0 && *authority == '[') return -1;
        const char* colon = static_cast<const char*>(memchr(authority, ':', authorityLength));
        if (colon != nullptr) {
            hostEnd = colon;
            portStart = colon + 1;
        }
    }
    if (hostEnd == hostStart) return -1;
    if (portStart != nullptr && portStart < authorityEnd) {
        const int value = parsePort(portStart, authorityEnd);
        if (value < 0) return -1;
        *port = value;
    }

    char* hostCopy = copyRange(hostStart, static_cast<size_t>(hostEnd - hostStart));
    char* pathCopy;
    if (*authorityEnd == '/') {
        pathCopy = copyRange(authorityEnd, strlen(authorityEnd));
    } else {
        const size_t restLength = strlen(authorityEnd);
        pathCopy = static_cast<char*>(malloc(restLength + 2));
        if (pathCopy != nullptr) {
            pathCopy[0] = '/';
            memcpy(pathCopy + 1, authorityEnd, restLength + 1);
        }
    }
    // Both copies are made before either is checked, so one cleanup covers a failure of either;
    // free ignores a null pointer.
    if (hostCopy == nullptr || pathCopy == nullptr) {
        free(hostCopy);
        free(pathCopy);
        return -1;
    }
    *host = hostCopy;
    *path = pathCopy;
    return 0;
}

int JoinUrl(char* buffer, size_t capacity, const char* base, const char* path,
            const char* extension) {
    if (buffer == nullptr || capacity == 0) return -1;
    buffer[0] = '\0';
    if (base == nullptr) return -1;
    const size_t total = strlen(base) + (path != nullptr ? strlen(path) : 0) +
                         (extension != nullptr ? strlen(extension) : 0);
    // These lengths still count the spaces that are dropped later, so they bound the copies; only
    // the inserted '/' and the replaced extension need their own checks below.
    if (total >= capacity) return -1;

    size_t n = appendWithoutSpaces(buffer, 0, base);
    buffer[n] = '\0';
    if (path == nullptr) return 0;

    const bool slash = !(n > 0 && buffer[n - 1] == '/') && memchr(buffer, '?', n) == nullptr &&
                       firstNonSpace(path) != '/';
    // The lengths checked above leave no room for the inserted '/' when the
    // texts together use capacity - 1 bytes.
    if (n + (slash ? 1 : 0) + lengthWithoutSpaces(path) >= capacity) {
        buffer[0] = '\0';
        return -1;
    }
    if (slash) buffer[n++] = '/';
    n = appendWithoutSpaces(buffer, n, path);
    buffer[n] = '\0';

    if (extension != nullptr && n > 6) {
        // The extension is in the last path segment: a '.' before a '/' (a
        // host name's) is never taken for one.
        size_t start = n - 6;
        // The scan covers the last six characters from the end; a '/' among them moves start past
        // it, so only the final segment is searched for the '.'.
        for (size_t i = n; i > start; --i) {
            if (buffer[i - 1] == '/') {
                start = i;
                break;
            }
        }
        const char* dot = static_cast<const char*>(memchr(buffer + start, '.', n - start));
        if (dot != nullptr) {
            size_t at = static_cast<size_t>(dot - buffer);
            const size_t extensionLength = lengthWithoutSpaces(extension);
            if (extensionLength > 0 && firstNonSpace(extension) != '.') ++at;  // keep the '.'
            if (at + extensionLength >= capacity) {
                buffer[0] = '\0';
                return -1;
            }
            n = appendWithoutSpaces(buffer, at, extension);
            buffer[n] = '\0';
        }
    }
    return 0;
}

}  // namespace scrivane
