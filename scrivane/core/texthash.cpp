// TextHash16: h starts at 0xFFFF; per byte b, h = T[(h ^ b) & 0xFF] ^ (h >> 8),
// where T is the most-significant-bit-first table of the polynomial 0x1021.
//
// The update is linear over GF(2): with f(h) = T[h & 0xFF] ^ (h >> 8), one step is
// f(h ^ b) = f(h) ^ f(b), and f(x << 8) = x for a byte x. So eight bytes b0..b7
// fold into the state as
//   f^8(lo ^ b0) ^ f^7(hi ^ b1) ^ f^6(b2) ^ ... ^ f^1(b7)
// which is eight independent lookups in precomputed tables S[k][x] = f^(k+1)(x)
// (slicing-by-8), giving the same result as the byte-wise definition. The
// unfolded hash over long texts takes sixteen bytes a step the same way.
#include "scrivane/core/dictionary.h"

#include <cstring>

namespace scrivane {

namespace {

struct HashTables {
    uint16_t slice[16][256];       // slice[k][x] = f^(k+1)(x); slice[0] is T itself
    uint16_t foldedSlice[8][256];  // foldedSlice[k][x] = slice[k][fold[x]]
    uint8_t fold[256];             // a..z to A..Z, every other byte to itself

    constexpr HashTables() : slice(), foldedSlice(), fold() {
        for (int i = 0; i < 256; ++i) {
            fold[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - ('a' - 'A') : i);
            uint16_t r = static_cast<uint16_t>(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x1021 : (r << 1));
            slice[0][i] = r;
        }
        for (int k = 1; k < 16; ++k)
            for (int x = 0; x < 256; ++x) {
                const uint16_t v = slice[k - 1][x];
                slice[k][x] = static_cast<uint16_t>(slice[0][v & 0xFF] ^ (v >> 8));
            }
        for (int k = 0; k < 8; ++k)
            for (int x = 0; x < 256; ++x) foldedSlice[k][x] = slice[k][fold[x]];
    }
};

constexpr HashTables kTables;
static_assert(kTables.slice[0][1] == 0x1021 && kTables.slice[0][2] == 0x2042 &&
                  kTables.slice[0][128] == 0x9188,
              "CCITT table");

template <bool Fold>
uint16_t HashBytes(const uint8_t* p, size_t length, uint16_t h) {
    const auto& s = kTables.slice;
    const auto& sx = Fold ? kTables.foldedSlice : kTables.slice;
    if (!Fold) {
        for (; length >= 16; length -= 16, p += 16) {
            h = static_cast<uint16_t>(s[15][(h ^ p[0]) & 0xFF] ^ s[14][(h >> 8) ^ p[1]] ^ s[13][p[2]] ^
                                      s[12][p[3]] ^ s[11][p[4]] ^ s[10][p[5]] ^ s[9][p[6]] ^
                                      s[8][p[7]] ^ s[7][p[8]] ^ s[6][p[9]] ^ s[5][p[10]] ^
                                      s[4][p[11]] ^ s[3][p[12]] ^ s[2][p[13]] ^ s[1][p[14]] ^
                                      s[0][p[15]]);
        }
    }
    for (; length >= 8; length -= 8, p += 8) {
        const uint8_t b0 = Fold ? kTables.fold[p[0]] : p[0];
        const uint8_t b1 = Fold ? kTables.fold[p[1]] : p[1];
        h = static_cast<uint16_t>(s[7][(h ^ b0) & 0xFF] ^ s[6][(h >> 8) ^ b1] ^ sx[5][p[2]] ^
                                  sx[4][p[3]] ^ sx[3][p[4]] ^ sx[2][p[5]] ^ sx[1][p[6]] ^
                                  sx[0][p[7]]);
    }
    for (; length > 0; --length, ++p) {
        const uint8_t b = Fold ? kTables.fold[*p] : *p;
        h = static_cast<uint16_t>(s[0][(h ^ b) & 0xFF] ^ (h >> 8));
    }
    return h;
}

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

}  // namespace

uint16_t TextHash16(const char* text, bool fold) {
    if (text == nullptr) return 0xFFFF;
    const size_t length = std::strlen(text);
    return fold ? HashBytes<true>(Bytes(text), length, 0xFFFF)
                : HashBytes<false>(Bytes(text), length, 0xFFFF);
}

uint16_t TextHash16Bytes(const void* bytes, size_t length) {
    if (bytes == nullptr) return 0xFFFF;
    return HashBytes<false>(static_cast<const uint8_t*>(bytes), length, 0xFFFF);
}

uint16_t TextHash16Folded(const char* text) { return TextHash16(text, true); }

uint16_t TextHash16FoldedUntil(const char* text, char stop) {
    if (text == nullptr) return 0xFFFF;
    const char* end = stop != '\0' ? std::strchr(text, stop) : nullptr;
    const size_t length = end != nullptr ? static_cast<size_t>(end - text) : std::strlen(text);
    return HashBytes<true>(Bytes(text), length, 0xFFFF);
}

uint16_t TextHash16FoldedBytes(const void* bytes, size_t length) {
    if (bytes == nullptr) return 0xFFFF;
    return HashBytes<true>(static_cast<const uint8_t*>(bytes), length, 0xFFFF);
}

}  // namespace scrivane
