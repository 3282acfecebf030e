// Uses the installed headers and libraries the way a user's program does,
// next to names of its own that the libraries must not collide with.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <scrivane/core/dictionary.h>
#include <scrivane/net/ranges.h>
#include <scrivane/util/textlist.h>
#include <scrivane/version.h>

#include "queries.h"

// The consumer's own Dictionary and SplitText live beside the libraries'.
struct Dictionary {
    int words = 0;
};
static int SplitText(const char*) { return 0; }

static_assert(SCRIVANE_VERSION >= 10000, "version macros");

static int Fail(const char* what) {
    std::fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: consumer <dsn>");
    Dictionary own;
    own.words = SplitText("own");

    scrivane::Dictionary* table = scrivane::Dictionary::create(scrivane::DictCaseInsensitive);
    if (table == nullptr) return Fail("Dictionary::create");
    table->insert("Key", const_cast<char*>("value"), scrivane::DictCopyKey | scrivane::DictCopyValue);
    const bool found = table->find("KEY") != nullptr && std::strcmp(static_cast<char*>(table->find("key")), "value") == 0;
    scrivane::Dictionary::destroy(table);
    if (!found) return Fail("case-insensitive find");

    char** parts = scrivane::SplitText(",", "a,b,c");
    const int count = scrivane::TextListCount(parts);
    scrivane::FreeTextList(parts);
    if (count != 3) return Fail("SplitText");

    char range[] = "10.0.0.0/8";
    if (!scrivane::Ipv4InRange(range, 0x0A010203)) return Fail("Ipv4InRange");

    const int total = AddOnServer(argv[1], 2);
    if (total != 42) return Fail("query through the pool");

    std::printf("consumer %s: ok (own words %d, server total %d)\n", SCRIVANE_VERSION_STRING, own.words, total);
    return 0;
}
