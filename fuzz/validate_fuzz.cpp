// Masking and the predicates on outside text: everything stays inside the
// given capacity, and a masked non-blank text is recognised as masked.
#include "scrivane/util/validate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace scrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int kind = data[0] % 6;           // 0 and 5 are not masking kinds
    const size_t capacity = data[1] % 40 + 1;
    const std::string text(reinterpret_cast<const char*>(data + 2), strnlen(reinterpret_cast<const char*>(data + 2), size - 2));

    std::vector<char> output(capacity);
    if (MaskSensitiveText(text.c_str(), kind, output.data(), capacity) != 0) abort();
    if (std::strlen(output.data()) >= capacity) abort();
    const std::string copied = text.substr(0, capacity - 1);
    const bool masks = kind >= 1 && kind <= 4;
    if (masks && capacity >= 2 && !IsBlankText(copied.c_str()) && !IsMaskedText(output.data(), kind)) abort();

    std::vector<char> inPlace(text.c_str(), text.c_str() + text.size() + 1);
    MaskSensitiveText(inPlace.data(), kind, inPlace.data(), inPlace.size());

    std::vector<char> probe(text.c_str(), text.c_str() + text.size() + 1);
    IsMaskedText(probe.data(), kind);

    const char* t = text.c_str();
    // Digits implies printable; all-digits implies digits text and alnum.
    if (IsAllDigits(t) && !(IsDigitsText(t) && IsAlnumText(t))) abort();
    if (IsDigitsText(t) && !IsPrintableText(t)) abort();
    if (IsHostNameText(t) && !IsSafeNameText(t)) abort();
    if (IsBlankText(t) && !text.empty() && IsAlnumText(t)) abort();
    if (IsMacAddressText(t) && !SameMacAddress(t, t)) abort();
    const size_t half = text.size() / 2;
    SameMacAddress(text.substr(0, half).c_str(), text.substr(half).c_str());

    std::vector<char> safe(text.c_str(), text.c_str() + text.size() + 1);
    if (KeepSafeCharacters(safe.data()) > text.size()) abort();
    return 0;
}
