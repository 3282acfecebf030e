#include "scrivane/util/randombytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace scrivane;

namespace {

TEST(RandomBytes, TwoCallsGiveDifferentBytes) {
    RandomProvider provider = nullptr;
    ASSERT_EQ(AcquireRandomProvider(&provider), 0);
    ASSERT_NE(provider, nullptr);
    unsigned char first[32] = {};
    unsigned char second[32] = {};
    ASSERT_EQ(RandomBytes(provider, first, sizeof first), 0);
    ASSERT_EQ(RandomBytes(provider, second, sizeof second), 0);
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
    EXPECT_TRUE(ReleaseRandomProvider(provider));
}

TEST(RandomBytes, LargeRequestFillsEveryByte) {
    RandomProvider provider = nullptr;
    ASSERT_EQ(AcquireRandomProvider(&provider), 0);
    // Larger than one getrandom call delivers (32 MiB - 1), and not a multiple of 16.
    std::vector<unsigned char> buffer(33u * 1024 * 1024 + 17, 0);
    ASSERT_EQ(RandomBytes(provider, buffer.data(), buffer.size()), 0);
    // A byte left out would leave its block of zeros; 16 random zero bytes in
    // a row have probability 2^-128.
    size_t zeroBlocks = 0;
    for (size_t start = 0; start < buffer.size(); start += 16) {
        const size_t end = std::min(buffer.size(), start + 16);
        bool allZero = true;
        for (size_t i = start; i < end && allZero; ++i) allZero = buffer[i] == 0;
        // The last block is 1 byte long: a zero there is a 1 in 256 chance, so it is not counted.
        if (allZero && end - start == 16) ++zeroBlocks;
    }
    EXPECT_EQ(zeroBlocks, 0u);
    EXPECT_NE(buffer.back() | buffer[buffer.size() - 2] | buffer[buffer.size() - 3], 0);
    EXPECT_TRUE(ReleaseRandomProvider(provider));
}

TEST(RandomBytes, RejectsMissingHandlesAndBuffers) {
    EXPECT_EQ(AcquireRandomProvider(nullptr), -1);
    unsigned char byte = 0;
    EXPECT_EQ(RandomBytes(nullptr, &byte, 1), -1);
    RandomProvider provider = nullptr;
    ASSERT_EQ(AcquireRandomProvider(&provider), 0);
    EXPECT_EQ(RandomBytes(provider, nullptr, 4), -1);
    EXPECT_EQ(RandomBytes(provider, nullptr, 0), 0);  // nothing asked, nothing to fail
    EXPECT_TRUE(ReleaseRandomProvider(provider));
    EXPECT_FALSE(ReleaseRandomProvider(nullptr));
}

}  // namespace
