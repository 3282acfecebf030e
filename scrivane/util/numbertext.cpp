#include "scrivane/util/numbertext.h"

#include <cmath>
#include <cstdint>

namespace scrivane {

// Position = digit value. 0-15 punctuation, 16-67 letters in lower/upper
// pairs, 68-75 brackets and quotes, 76 tab, 77-106 0xC0-0xDD, 107-111
// 0xDF-0xE3, 112-121 digits, 122-124 "~`?", 125-127 0xE4-0xE6.
const unsigned char Radix128Digits[128] = {
    '!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '-', '_', '=', '+', '<', '>',
    'a', 'A', 'b', 'B', 'c', 'C', 'd', 'D', 'e', 'E', 'f', 'F', 'g', 'G', 'h', 'H',
    'i', 'I', 'j', 'J', 'k', 'K', 'l', 'L', 'm', 'M', 'n', 'N', 'o', 'O', 'p', 'P',
    'q', 'Q', 'r', 'R', 's', 'S', 't', 'T', 'u', 'U', 'v', 'V', 'w', 'W', 'x', 'X',
    'y', 'Y', 'z', 'Z', '[', '{', ']', '}', ';', '\'', '|', '\\', '\t',
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE,
    0xCF, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD,
    0xDF, 0xE0, 0xE1, 0xE2, 0xE3,
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '~', '`', '?',
    0xE4, 0xE5, 0xE6,
};

const char Radix64Digits[65] = "0123456789aAbBcCdDeEfFgGhHiIjJkKlLmMnNoOpPqQrRsStTuUvVwWxXyYzZ-_";

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Writes the digits of `magnitude` most significant first, after a '-' when
// `negative`; returns the length.
int writeDigits(char* buffer, uint64_t magnitude, bool negative, unsigned radix,
                const unsigned char* digits) {
    if (buffer == nullptr) return 0;
    char reversed[64];
    int n = 0;
    do {
        reversed[n++] = static_cast<char>(digits[magnitude % radix]);
        magnitude /= radix;
    } while (magnitude != 0);
    int length = 0;
    if (negative) buffer[length++] = '-';
    while (n > 0) buffer[length++] = reversed[--n];
    buffer[length] = '\0';
    return length;
}

const unsigned char DecimalDigits[] = "0123456789";

uint64_t magnitudeOf(int64_t value) {
    return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

}  // namespace

double ParseDecimal(const char* text, char decimal) {
    if (text == nullptr) return 0.0;
    const char* p = text;
    while (isWhite(*p)) ++p;
    double sign = 1.0;
    if (*p == '-') {
        sign = -1.0;
        ++p;
    } else if (*p == '+') {
        ++p;
    }
    // The digits form one integer: up to 19 significant ones are kept exactly
    // in `mantissa`, and `exponent` counts the dropped integer digits minus the
    // kept fraction digits, so the value is mantissa * 10^exponent.
    uint64_t mantissa = 0;
    int kept = 0;
    int64_t exponent = 0;
    for (; isDigit(*p); ++p) {
        const int d = *p - '0';
        if (kept < 19) {
            if (mantissa != 0 || d != 0) {
                mantissa = mantissa * 10 + static_cast<uint64_t>(d);
                ++kept;
            }
        } else {
            ++exponent;
        }
    }
    if (decimal != '\0' && *p == decimal) {
        for (++p; isDigit(*p); ++p) {
            const int d = *p - '0';
            if (kept < 19) {
                if (mantissa != 0 || d != 0) {
                    mantissa = mantissa * 10 + static_cast<uint64_t>(d);
                    ++kept;
                }
                --exponent;
            }
        }
    }
    if (mantissa == 0) return 0.0;  // no digits, or only zeros: plain 0, never -0
    double value = static_cast<double>(mantissa);
    if (exponent > 0) {
        value *= IntPower(10.0, exponent > 400 ? 400 : static_cast<int>(exponent));
    } else {
        // Divide in steps so 10^|exponent| never overflows to infinity first.
        while (exponent < -300 && value != 0.0) {
            value /= 1e300;
            exponent += 300;
        }
        value /= IntPower(10.0, static_cast<int>(-exponent));
    }
    return sign * value;
}

double ParseDecimalDot(const char* text) { return ParseDecimal(text, '.'); }

void TrimDecimalText(char* text, char decimal) {
    if (text == nullptr) return;
    if (decimal == '\0') decimal = '.';
    if (text[0] == '+') {
        char* out = text;
        for (const char* in = text; *in != '\0'; ++in) {
            if (*in != '+') *out++ = *in;
        }
        *out = '\0';
    }
    char* separator = nullptr;
    char separatorWas = '\0';
    bool nonzeroAfter = false;
    for (char* p = text;; ++p) {
        const char c = *p;
        if (c == '\0') {
            if (separator != nullptr) {
                char* end = p;
                while (end > separator + 1 && end[-1] == '0') --end;
                if (end == separator + 1) end = separator;
                *end = '\0';
            }
            return;
        }
        if (isDigit(c)) {
            if (separator != nullptr && c != '0') nonzeroAfter = true;
            continue;
        }
        if (c == '-' && p == text) continue;
        if ((c == '.' || c == decimal) && separator == nullptr) {
            separator = p;
            separatorWas = c;
            *p = decimal;
            continue;
        }
        if (separator != nullptr && !nonzeroAfter) *separator = separatorWas;
        return;
    }
}

int Int64ToText(char* buffer, int64_t value) {
    return writeDigits(buffer, magnitudeOf(value), value < 0, 10, DecimalDigits);
}

int IntToText(char* buffer, int32_t value) { return Int64ToText(buffer, value); }

int UIntToText(char* buffer, uint32_t value) {
    return writeDigits(buffer, value, false, 10, DecimalDigits);
}

int IntToRadix128(char* buffer, int32_t value) {
    return writeDigits(buffer, magnitudeOf(value), value < 0, 128, Radix128Digits);
}

int IntToRadix64(char* buffer, int32_t value) { return Int64ToRadix64(buffer, value); }

int Int64ToRadix64(char* buffer, int64_t value) {
    return writeDigits(buffer, magnitudeOf(value), value < 0, 64,
                       reinterpret_cast<const unsigned char*>(Radix64Digits));
}

double RoundDecimal(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    const double factor = IntPower(10.0, decimals);
    if (factor == 0.0) return std::copysign(0.0, value);  // a scale far above any double
    const double scaled = value * factor;
    if (!std::isfinite(scaled)) return value;
    const double magnitude = std::fabs(scaled);
    if (magnitude >= 9.0e18) return value;  // already whole at this scale; beyond int64
    int64_t whole = static_cast<int64_t>(magnitude);
    // Halves round up, and so does a fraction just below one half that is
    // only the residue of a decimal that a double cannot hold (2.675).
    if (magnitude - static_cast<double>(whole) > 0.499999999) ++whole;
    const double rounded = static_cast<double>(whole) / factor;
    return scaled < 0 ? -rounded : rounded;
}

bool NearlyEqual(double a, double b, double tolerance) { return std::fabs(a - b) < tolerance; }

void SplitInclusiveAmount(double gross, double rate, double* base, double* share) {
    double b = gross;
    double s = 0.0;
    if (rate > 0) {
        const double q = gross / (rate + 1.0);
        b = RoundDecimal(q, 2);
        s = RoundDecimal(rate * q, 2);
        if (gross - 0.001 > b + s) s += 0.01;  // never a cent short of the gross
    }
    if (base != nullptr) *base = b;
    if (share != nullptr) *share = s;
}

bool InRange32(int32_t low, int32_t high, int32_t value) {
    return (low <= 0 || low <= value) && (high <= 0 || value <= high);
}

bool InRange64(int64_t low, int64_t high, int64_t value) {
    return (low <= 0 || low <= value) && (high <= 0 || value <= high);
}

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

bool HasCommonBit(uint32_t a, uint32_t b) { return (a & b) != 0; }

bool HasCommonBit(uint32_t a, uint32_t b, uint32_t c) { return (a & b & c) != 0; }

uint32_t SetBits(uint32_t* target, uint32_t mask) {
    if (target == nullptr) return 0;
    *target |= mask;
    return *target;
}

double IntPower(double x, int e) {
    // The magnitude is taken unsigned so that INT_MIN has one.
    unsigned int n = e < 0 ? 0u - static_cast<unsigned int>(e) : static_cast<unsigned int>(e);
    double result = 1.0;
    double square = x;
    while (n != 0) {
        if (n & 1u) result *= square;
        square *= square;
        n >>= 1;
    }
    return e < 0 ? 1.0 / result : result;
}

uint16_t InternetChecksum(const void* bytes, size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    // 64 bits hold the sum of 2^48 words without loss, so no carry is dropped
    // before the folds however long the data is.
    uint64_t sum = 0;
    size_t i = 0;
    if (p != nullptr) {
        for (; i + 1 < count; i += 2) sum += static_cast<uint64_t>(p[i]) | (static_cast<uint64_t>(p[i + 1]) << 8);
        if (i < count) sum += p[i];
    }
    while ((sum >> 16) != 0) sum = (sum >> 16) + (sum & 0xFFFF);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

}  // namespace scrivane
