#pragma once
// Wildcard file search.

namespace scrivane {

struct Dictionary;

// The entries of a directory whose names match the file-name part of
// `pattern` (after its last '/' or '\'), with the shell wildcards '*', '?'
// and bracket expressions; '*' also matches a leading '.', and the entries
// "." and ".." and subdirectories count when they match. The directory part
// is searched as written, a '\' in it read as '/'; with none, the current
// directory. Names are compared as the file system stores them (letter case
// matters).
//
// Returns a new case-insensitive Dictionary from each match's path (the
// directory part of the pattern as written, then the name) to the bare name;
// the table owns both, and names differing only in letter case end up as one
// key. A pattern that matches nothing, or whose directory cannot be read,
// gives an empty table. Null when memory runs out or `pattern` is null. The
// caller destroys the table.
Dictionary* FindFiles(const char* pattern);

}  // namespace scrivane
