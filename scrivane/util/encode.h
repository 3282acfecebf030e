#pragma once
// Converters between text forms: HTML entities, hexadecimal text of bytes and
// numbers, hex byte strings with separators, URL form encoding, and a byte
// stuffing that turns any bytes into a text without NUL bytes and back.
// Texts returned as char* are new heap texts owned by the caller (free());
// null means memory ran out (or a null argument). In-place operations never
// lengthen their input.
#include <cstddef>
#include <cstdint>

namespace scrivane {

// Escapes '"' as "&quot;", '&' as "&amp;", '<' as "&lt;", '>' as "&gt;" into
// `destination` of `capacity` bytes, stopping before the first piece that does
// not fit with the terminator (an entity is never cut). The destination is
// always terminated; a null destination or capacity 0 does nothing; a null
// source gives the empty text.
void EscapeHtmlInto(const char* source, char* destination, size_t capacity);
// As EscapeHtmlInto into a new text of exactly the needed size.
char* EscapeHtml(const char* source);

// Replaces, in place, &amp; &apos; &gt; &lt; &nbsp; &quot; (letters in any
// case, semicolon required) by '&', '\'', '>', '<', ' ', '"'; everything else
// stays. A null text is ignored.
void UnescapeHtmlInPlace(char* text);

// New text of 2 * count lowercase hex digits of `bytes` ("" for count 0).
char* BytesToHex(const void* bytes, size_t count);
// '0'..'9', 'a'..'f', 'A'..'F' give 0..15; any other character 0.
int HexDigitValue(char c);
// Each pair of characters of `hex` gives one byte of `output`, which holds
// strlen(hex) / 2 bytes; non-hex characters count as 0. Returns 0, or -1
// (nothing written) when the length is odd or an argument is null.
int HexToBytes(const char* hex, unsigned char* output);

// Decodes in place the first `length` bytes of `buffer` when they are hex
// digits in pairs with optional separators (space, tab, LF, CR, ':', '-') and
// an optional "0x"/"0X" before the first digit, e.g. "0x0A:1B-2C": the bytes
// are written from the buffer's start, terminated when room remains, and
// `outCount` gets their number. Otherwise the buffer is untouched and, with
// `acceptRaw`, taken as `length` raw bytes (result 0, outCount = length);
// without it the result is -1 and outCount = 0. `outCount` may be null.
int DecodeHexBytes(char* buffer, size_t length, bool acceptRaw, size_t* outCount);
// As DecodeHexBytes over the NUL-terminated `text`.
int DecodeHexText(char* text, bool acceptRaw, size_t* outCount);

// New text in the form encoding of query strings: ' ' becomes '+', letters,
// digits and ". _ - ~" stay, every other byte becomes "%XX" (uppercase hex).
char* UrlEncodeForm(const char* text);

// Size of the buffer UIntToHex needs: 8 digits and the terminator.
constexpr int UIntToHexSize = 9;
// Writes `value` in uppercase hex without leading zeros ("0" for 0) into
// `output`, which holds at least UIntToHexSize bytes.
void UIntToHex(char* output, uint32_t value);

// Writes each byte b as (b + 2) mod 256, or as the pair 0x01 0x01 for 0xFE
// and 0x01 0x02 for 0xFF, so the output holds no 0 and 0x01 only as a pair's
// first byte. A further byte is encoded only while the output length is at
// most capacity - 3; the output is terminated (capacity >= 1). Returns the
// output length without the terminator. `consumed`, when given, gets the
// number of input bytes encoded: fewer than `count` means the output was too
// small (2 * count + 3 bytes always hold everything).
size_t StuffBytes(const void* bytes, size_t count, char* output, size_t capacity,
                  size_t* consumed = nullptr);

// Reverses StuffBytes, reading `stuffed` at offsets 0..maxOffset at most and
// stopping at its terminator: 0x01 0x01 gives 0xFE, 0x01 0x02 gives 0xFF, any
// other 0x01 is dropped (and nothing past maxOffset is read to complete a
// pair), any other byte c gives c - 2. `output` holds maxOffset + 1 bytes.
// Returns the number of bytes produced (0 for a null argument).
size_t UnstuffBytes(const char* stuffed, void* output, size_t maxOffset);

}  // namespace scrivane
