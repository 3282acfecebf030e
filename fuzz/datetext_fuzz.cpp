// Outside text read as a compact timestamp, a guarded number or a path:
// no out-of-bounds access, and a parsed time formats inside its buffer.
#include "scrivane/util/bounded.h"
#include "scrivane/util/datetext.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace scrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Stops at the first zero byte, so the text is the input up to any embedded terminator and
    // never longer than size.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const platform::Time64 time = ParseCompactTimestamp(text.c_str());
    std::vector<char> date(HttpDateTextSize);
    const int result = HttpDateText(time, date.data());
    // A non-negative time must format with result 0 and a negative one must not; any other pairing
    // aborts.
    if ((time >= 0) != (result == 0)) abort();
    if (std::strlen(date.data()) >= HttpDateTextSize) abort();

    // Results are ignored here; these calls only exercise the parsers for out-of-bounds access.
    ParseInt64Text(text.c_str());
    ParseIntText(text.c_str());
    ParseUIntText(text.c_str());

    // For "abcde" half is 2, so "ab" is joined to "cde"; the joined path may be at most one byte
    // longer than the text.
    const size_t half = text.size() / 2;
    char* joined = JoinPath(text.substr(0, half).c_str(), text.substr(half).c_str());
    if (joined == nullptr || std::strlen(joined) > text.size() + 1) abort();
    free(joined);

    // Capacity 1 to 16 from the first byte: byte 35 gives 35 % 16 + 1 = 4; an empty input uses 1.
    const size_t size1 = size == 0 ? 1 : data[0] % 16 + 1;
    std::vector<char> bounded(size1);
    CopyBounded(bounded.data(), text.c_str(), size1);
    AppendBounded(bounded.data(), text.c_str(), size1);
    // After both the copy and the append, the text plus its terminator must still fit in size1
    // bytes.
    if (std::strlen(bounded.data()) >= size1) abort();
    return 0;
}
