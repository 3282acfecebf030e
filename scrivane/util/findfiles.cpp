/*
 * Lists one directory and collects the entries whose names match a wildcard pattern into a
 * case-insensitive Dictionary. FindFiles splits the pattern at its last separator of either kind,
 * opens the directory part (or "." when there is none) and tests each entry name against the name
 * part with fnmatch. Each match is keyed by the directory part as written joined to the name, with
 * the bare name as value. The table, the directory handle and each path text are held by
 * unique_ptr holders, so every early return frees what was made so far.
 */
#include "scrivane/util/findfiles.h"

#include "scrivane/core/dictionary.h"

#include <dirent.h>
#include <fnmatch.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace scrivane {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

using TextPtr = std::unique_ptr<char, decltype(&std::free)>;

// A NUL-terminated copy of the first `length` bytes of `text`, or a null holder when malloc fails.
TextPtr CopyPart(const char* text, size_t length) {
    TextPtr copy(static_cast<char*>(std::malloc(length + 1)), &std::free);
    if (copy != nullptr) {
        std::memcpy(copy.get(), text, length);
        copy.get()[length] = '\0';
    }
    return copy;
}

}  // namespace

Dictionary* FindFiles(const char* pattern) {
    if (pattern == nullptr) return nullptr;
    std::unique_ptr<Dictionary, decltype(&Dictionary::destroy)> found(
        Dictionary::create(DictCaseInsensitive), &Dictionary::destroy);
    if (found == nullptr) return nullptr;

    // The later of the last '/' and the last '\' is the split point: in "a\b/c*.txt" the '/' at
    // index 3 beats the '\' at 1, so the directory part is "a\b/" (length 4) and the name pattern
    // is "c*.txt".
    const char* slash = std::strrchr(pattern, '/');
    const char* backslash = std::strrchr(pattern, '\\');
    const char* separator = slash == nullptr ? backslash
                            : backslash == nullptr ? slash
                            : slash > backslash ? slash : backslash;
    // The length includes the separator, so the key keeps it and the name pattern starts right
    // after it.
    const size_t directoryLength = separator != nullptr ? static_cast<size_t>(separator - pattern) + 1 : 0;
    const char* namePattern = pattern + directoryLength;

    // The directory to open: the directory part with '\' read as '/'.
    TextPtr directory = directoryLength > 0 ? CopyPart(pattern, directoryLength) : CopyPart(".", 1);
    if (directory == nullptr) return nullptr;
    for (char* c = directory.get(); *c != '\0'; ++c) {
        if (*c == '\\') *c = '/';
    }

    std::unique_ptr<DIR, DirCloser> listing(opendir(directory.get()));
    if (listing == nullptr) return found.release();
    while (const dirent* entry = readdir(listing.get())) {
        // Flags 0 leave out FNM_PERIOD, which is why '*' matches a leading '.'.
        if (fnmatch(namePattern, entry->d_name, 0) != 0) continue;
        // The key is the pattern's directory part as written followed by the
        // name; a found name is never absolute, whatever characters it holds.
        const size_t nameLength = std::strlen(entry->d_name);
        TextPtr path(static_cast<char*>(std::malloc(directoryLength + nameLength + 1)), &std::free);
        // Returning here lets the holders destroy the table and close the listing.
        if (path == nullptr) return nullptr;
        std::memcpy(path.get(), pattern, directoryLength);
        std::memcpy(path.get() + directoryLength, entry->d_name, nameLength + 1);
        // The path is released to the table only after the insert succeeds; on a failed insert the
        // holder still owns it.
        if (found->insert(path.get(), const_cast<char*>(entry->d_name), DictOwnKey | DictCopyValue) < 0) {
            return nullptr;
        }
        path.release();  // owned by the table now
    }
    return found.release();
}

}  // namespace scrivane
