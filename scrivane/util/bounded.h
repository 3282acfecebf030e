#pragma once
// Copies into fixed-size buffers with truncation, number parsing guarded by a
// check that the text looks numeric, and joining a directory with a file name.
// Sizes count bytes including the terminator.
#include <cstddef>
#include <cstdint>

namespace scrivane {

// Copies `source` into `destination` of `size` bytes, truncating to size - 1
// characters, and always terminates. Returns the number of characters copied.
// A null source copies the empty text; a null destination or a size of 0
// writes nothing and returns 0.
size_t CopyBounded(char* destination, const char* source, size_t size);

// Appends `source` to the text in `destination` of `size` bytes, truncating so
// the result keeps its terminator. Returns the number of characters appended
// (not the new length). When the destination holds no terminator within
// `size` bytes it is left unchanged and the result is 0.
size_t AppendBounded(char* destination, const char* source, size_t size);

// Decimal value of `text` when IsDigitsText accepts it (digits, spaces, '.',
// '-' and '_' only), read up to the first character that is not part of the
// number ("1.5" gives 1, "4 2" gives 4); 0 for any other text, an empty text
// or null. Out-of-range values saturate at the type's limits.
int64_t ParseInt64Text(const char* text);
int32_t ParseIntText(const char* text);
// As above, unsigned: a negative value gives its 32-bit two's complement ("-7"
// gives 4294967289); a magnitude above 4294967295 gives 4294967295.
uint32_t ParseUIntText(const char* text);

// New text `directory` + separator + `name`, owned by the caller (free()).
// The separator is '\' when the directory holds a '\' and no '/', else '/',
// and none when the directory already ends with one. An absolute name
// (leading '/' or '\', or a drive letter "X:") is returned alone, as is the
// name when the directory is null or empty. Null when `name` is null or
// memory runs out.
char* JoinPath(const char* directory, const char* name);

}  // namespace scrivane
