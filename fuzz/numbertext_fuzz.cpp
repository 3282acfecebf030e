// Outside decimal text parsed and tidied in place: no out-of-bounds access,
// no NaN, and tidying never lengthens the text.
#include "scrivane/util/numbertext.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace scrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte is the decimal separator and the rest is the text, so an empty input has
    // nothing to parse and returns at once.
    if (size < 1) return 0;
    const char decimal = static_cast<char>(data[0]);
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    // strnlen stops at the first NUL, so the text is at most size - 1 bytes and never reads past
    // the input.
    const std::string text(bytes, strnlen(bytes, size - 1));

    if (std::isnan(ParseDecimal(text.c_str(), decimal))) abort();
    if (std::isnan(ParseDecimalDot(text.c_str()))) abort();

    // An exact-size heap copy, so any write past the original terminator falls outside the
    // allocation.
    char* edit = static_cast<char*>(malloc(text.size() + 1));
    memcpy(edit, text.c_str(), text.size() + 1);
    TrimDecimalText(edit, decimal);
    if (strlen(edit) > text.size()) abort();
    free(edit);

    // Nine bytes are needed because the int64 read below copies eight bytes that follow the
    // separator byte.
    if (size >= 9) {
        int64_t value;
        memcpy(&value, data + 1, sizeof value);
        char buffer[32];
        if (Int64ToRadix64(buffer, value) > 12 || IntToRadix128(buffer, static_cast<int32_t>(value)) > 6) abort();
        // data[0] % 40 - 20 gives a digit count from -20 to 19; for example, byte 3 gives -17.
        if (std::isnan(RoundDecimal(static_cast<double>(value) / 7.0, data[0] % 40 - 20))) abort();
    }
    return 0;
}
