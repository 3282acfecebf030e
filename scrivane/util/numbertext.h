#pragma once
// Number text (decimal with a chosen separator, compact radix-128 and radix-64
// text) and small arithmetic operations.
//
// Writers put NUL-terminated text into a caller buffer of the documented size
// and return its length. Nothing here allocates or keeps state.
#include <cstddef>
#include <cstdint>

namespace scrivane {

// The value of decimal text: leading white space, an optional '-' or '+',
// digits, then optionally `decimal` and fraction digits. Reading stops at the
// first other character; there is no exponent form. Text without digits, and
// a null text, give 0. Significant digits past the 19th are dropped (the
// value stays within an ulp or so); very long texts give +-infinity only when
// the value is beyond the double range, and never NaN.
double ParseDecimal(const char* text, char decimal);
// ParseDecimal with '.'.
double ParseDecimalDot(const char* text);

// Tidies decimal text in place: a leading '+' removes every '+'; the first
// '.' or `decimal` becomes `decimal`; at the end of the text, trailing zeros
// after the separator are cut, and the separator too when no nonzero digit
// follows it ("12.500" -> "12.5", "12.000" -> "12", "3.50" with ',' ->
// "3,5"). Any character other than digits (and '-' first) or a second
// separator stops the work; the first separator is then put back as it was
// unless a nonzero digit followed it. A null text is ignored; a NUL `decimal`
// means '.'.
void TrimDecimalText(char* text, char decimal);

// Decimal text of the value (leading '-' when negative); returns its length.
// Buffers: 21 bytes for 64 bits, 12 for signed and 11 for unsigned 32 bits.
// A null buffer gives 0 and nothing is written (here and for the radix forms).
int Int64ToText(char* buffer, int64_t value);
int IntToText(char* buffer, int32_t value);
int UIntToText(char* buffer, uint32_t value);

// The digit alphabets, indexed by digit value (128 and 64 bytes, no
// terminator counted). The radix-128 one holds bytes above 127.
extern const unsigned char Radix128Digits[128];
extern const char Radix64Digits[65];

// Compact text of the value: digits most significant first, a leading '-'
// for a negative value ('-' is also a digit in both alphabets, so negative
// and positive texts can coincide); 0 is the digit of value 0. Returns the
// length. Buffers: 7, 8 and 13 bytes.
int IntToRadix128(char* buffer, int32_t value);
int IntToRadix64(char* buffer, int32_t value);
int Int64ToRadix64(char* buffer, int64_t value);

// Rounds to `decimals` places, halves away from zero; a fraction within 1e-9
// below one half also rounds up. Values too large to carry a fraction at that
// scale, infinities and NaN come back unchanged.
double RoundDecimal(double value, int decimals);

// |a - b| < tolerance.
bool NearlyEqual(double a, double b, double tolerance);

// Splits a gross amount that includes a proportional share (rate 0.08 for
// 8%) into base and share, each rounded to cents, the share raised by a cent
// when the two would fall short of the gross. For rate <= 0 the base is the
// gross and the share 0. Null outputs are skipped.
void SplitInclusiveAmount(double gross, double rate, double* base, double* share);

// low <= value <= high, where a bound of 0 or below means no bound on that side.
bool InRange32(int32_t low, int32_t high, int32_t value);
bool InRange64(int64_t low, int64_t high, int64_t value);

// True for a value with exactly one bit set.
bool IsPowerOfTwo(uint32_t value);
// True when at least one bit is set in every mask.
bool HasCommonBit(uint32_t a, uint32_t b);
bool HasCommonBit(uint32_t a, uint32_t b, uint32_t c);
// ORs every bit of `mask` into *target and returns the new target
// (0 and nothing stored for a null target).
uint32_t SetBits(uint32_t* target, uint32_t mask);

// x to the integer power e by square-and-multiply; 1 / x^|e| for negative e.
double IntPower(double x, int e);

// The Internet checksum (RFC 1071) of `count` bytes: 16-bit words taken low
// byte first, an odd last byte as a lone low byte, carries folded back in,
// one's complement. Any length is summed without losing carries.
uint16_t InternetChecksum(const void* bytes, size_t count);

}  // namespace scrivane
