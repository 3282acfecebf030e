// Outside markup read for attributes and outside patterns read for named
// groups: no out-of-bounds access or leak, values never longer than the tag.
#include "scrivane/util/tagattributes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scrivane/core/dictionary.h"
#include "scrivane/util/textlist.h"

using namespace scrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte sets a name length from 0 to 7. For example, byte 10 gives 2.
    const size_t nameLength = data[0] % 8;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::string all(bytes, strnlen(bytes, size - 1));
    const std::string name = all.substr(0, nameLength);
    // This uses name.size() and not nameLength, because substr cuts the name short on a short
    // text, and a start past the end would throw out_of_range.
    const std::string text = all.substr(name.size());

    char* value = TagAttributeValue(text.c_str(), name.c_str(), name.size());
    // A null result is allowed. A returned value may not be longer than the whole text it came
    // from.
    if (value != nullptr && strlen(value) > text.size()) abort();
    free(value);

    Dictionary* dict = Dictionary::create(DictCaseInsensitive);
    // If the dictionary cannot be created, the run just ends; that is not counted as a failure.
    if (dict == nullptr) return 0;
    // An empty name is passed as null, so both the named and the unnamed forms are exercised.
    if (ParseTagAttributes(dict, text.c_str(), name.empty() ? nullptr : name.c_str(), nullptr) != 0) abort();
    Dictionary::destroy(dict);

    char** names = NamedGroupNames(text.c_str());
    // A null list counts as a failure here. Any text must give a list of at most 400 names.
    if (names == nullptr || TextListCount(names) > 400) abort();
    FreeTextList(names);
    return 0;
}
