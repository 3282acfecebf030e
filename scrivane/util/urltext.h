#pragma once
// Splitting and joining of web addresses.
#include <cstddef>

namespace scrivane {

// Splits an "http://" or "https://" URL (scheme compared without regard to
// case). On success returns 0 and stores the port (the explicit one, else 80
// or 443), a new host text without brackets or port, and a new path text
// running from the first '/' to the end (query included), or "/" followed by
// the query or fragment when the authority ends at '?' or '#' instead; the
// caller frees host and path. A bracketed IPv6 host must start
// the authority and may be followed only by a port. The port, when written,
// must be decimal digits only, 1..65535.
// Returns -1 for a null argument, another scheme, an empty host, malformed
// brackets or a bad port, or when memory runs out; host and path are then
// null. The port output is set as soon as the scheme is known.
int SplitHttpUrl(const char* url, int* port, char** host, char** path);

// Writes into `buffer` the base with its spaces removed; then, when `path` is
// given, a '/' (unless the text already ends with '/' or holds a '?', or the
// path begins with '/') and the path with its spaces removed; then, when
// `extension` is given and the text is longer than 6 characters, replaces the
// file extension: the first '.' within the last 6 characters and after the
// last '/' starts it. A nonempty extension replaces everything after the '.'
// (and the '.' itself when the extension begins with '.'); an empty extension
// removes the '.' and what follows. Spaces in the extension are removed.
// Returns 0, or -1 with an empty buffer (capacity >= 1) when the lengths of
// the three texts together are not below `capacity`, when the joined result
// would not fit, or when buffer or base is null.
int JoinUrl(char* buffer, size_t capacity, const char* base, const char* path,
            const char* extension);

}  // namespace scrivane
