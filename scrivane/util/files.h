#pragma once
// Paths, whole files, owned texts and word sets.
//
// Paths take both '/' and '\' as directory separators. Files are read and
// written as bytes, without line-end translation. A text returned as `char*`
// is a new heap text that the caller frees with free(); null means memory ran
// out or, for the file operations, that the file was unusable. No state, no
// locks.
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace scrivane {

struct Dictionary;

// A copy of `path` with everything after its last separator replaced by
// `name` (the whole of it when it has no separator); a copy of `name` for a
// null path. Null when memory runs out or `name` is null.
char* ReplaceFileName(const char* path, const char* name);

// The part of `path` after its last separator (the empty text at its end when
// it ends with one), pointing into `path` itself; `path` when it holds none.
const char* BaseName(const char* path);

// The file name of `path` up to its first '.', as a new text. The name
// starts after the last '\', or only when there is none after the last '/':
// a/b\c/d.txt gives "c/d". Null when memory runs out or `path` is null.
char* NameWithoutExtension(const char* path);

// True when the file-status query for `path` succeeds (files, directories and
// anything else that exists).
bool FileExists(const char* path);

// The whole content of the regular file at `path` in a new buffer of length
// + 1 bytes, the last of them a NUL, with the length stored through `length`
// (when given). NUL bytes inside are kept. Null, with `length` untouched,
// when the file cannot be opened, is not a regular file (a directory, a
// pipe), or cannot be read whole, or memory runs out.
char* ReadWholeFile(const char* path, size_t* length);
char* ReadWholeFile(const char* path);

// Creates (or truncates) the file at `path` and writes `length` bytes of
// `data` to it. 0 when everything was written, including the empty file for
// a length of 0; -1 when the file cannot be opened (or `data` is null with a
// nonzero length, which leaves any file untouched); -2 when opened but not
// written whole (the file may then hold part of the data).
int WriteWholeFile(const char* path, const void* data, size_t length);
// The text without its terminator; a null text is -1 and touches nothing.
int WriteWholeFile(const char* path, const char* text);

// Keeps `*field`, an owned heap text or null, equal to `text`: a null text
// frees it and stores null; an equal text changes nothing; otherwise a copy
// replaces it (the old copy is freed). 0, or -1 when the copy fails (the
// field then keeps its old text) or `field` is null.
int ReplaceOwnedText(const char* text, char** field);

// Splits `text` in place (it is modified) at any of the `separators` into
// words, trims blanks, carriage returns and line feeds off each, and returns
// a new case-insensitive Dictionary holding each word once as key and value
// (one owned copy; a later spelling replaces an earlier one). A word that
// trims to nothing is the empty key. Null when memory runs out (nothing left
// allocated) or an argument is null. The caller destroys the table.
Dictionary* WordSet(const char* separators, char* text);

// Fill `out` with the local (LocalTimeOf) or UTC (UtcTimeOf) fields of
// `time`: `out`, or null (out untouched) when the time does not convert
// (outside 1970-01-01 .. 3000-12-31 UTC) or `out` is null.
std::tm* LocalTimeOf(std::tm* out, int64_t time);
std::tm* UtcTimeOf(std::tm* out, int64_t time);

}  // namespace scrivane
