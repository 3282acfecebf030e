// Outside text as a configuration file, a search and in-place edits: no
// out-of-bounds access, sections are parts of the text, edits never lengthen.
#include "scrivane/util/texttools.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace scrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte gives a name length from 0 to 7. The rest, cut at its first NUL, is split
    // into that name and the text after it.
    const size_t nameLength = data[0] % 8;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::string all(bytes, strnlen(bytes, size - 1));
    const std::string name = all.substr(0, nameLength);
    const std::string text = all.substr(name.size());

    char* body = ConfigSection(text.c_str(), name.c_str());
    // For any name the section must be non-null and no longer than the text. A non-empty section
    // must appear verbatim in the text.
    if (body == nullptr || strlen(body) > text.size()) abort();
    if (*body != '\0' && strstr(text.c_str(), body) == nullptr) abort();
    free(body);
    // A null name must also give a non-null result.
    body = ConfigSection(text.c_str(), nullptr);
    if (body == nullptr) abort();
    free(body);

    const char* found = FindTextNoCase(text.c_str(), name.c_str());
    // A match must lie wholly inside the text.
    if (found != nullptr && (found < text.c_str() || found + name.size() > text.c_str() + text.size())) abort();

    std::string edit = text;
    // Trimming in place may only shorten the text.
    TrimText(&edit[0]);
    if (strlen(edit.c_str()) > text.size()) abort();
    edit = text;
    // The enclosing character is the name's first character, or '"' when the name is empty. The
    // result may point anywhere from the start up to the terminator.
    const char* inner = StripEnclosing(&edit[0], name.empty() ? '"' : name[0]);
    if (inner < edit.c_str() || inner > edit.c_str() + edit.size()) abort();
    edit = text;
    // Whatever it returns must not exceed the original length.
    if (RemoveChar(&edit[0], name.empty() ? ' ' : name[0]) > text.size()) abort();
    // The result is ignored; the call only exercises memory access.
    EndsWithNoCase(text.c_str(), name.c_str());
    return 0;
}
