// The explicit and interpolated scalar coders and their writers: exact bytes.
#include "Compression/ZtIDxtAlpha.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace
{

using Block8 = std::array<uint8_t, 8>;

struct ScalarPixels
{
    float pixels[16][4] = {};
    ScalarPixels(const std::vector<float>& values, int channel)
    {
        for (int p = 0; p < 16; ++p)
            pixels[p][channel] = values[p % values.size()];
    }
};

Block8 EncodeChannel(const std::vector<float>& values, uint32_t mask, int channel = 3)
{
    ScalarPixels input(values, channel);
    Block8 out;
    out.fill(0xCD);
    CompressChannelDxt5(input.pixels, mask, out.data(), channel);
    return out;
}

// The 3-bit index of pixel p in an interpolated block.
int IndexOf(const Block8& block, int p)
{
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    return static_cast<int>((bits >> (3 * p)) & 7);
}

TEST(DxtChannelCoder, ExactBlocksForTypicalInputs)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        std::vector<float> values;
        uint32_t mask;
        Block8 expected;
    };
    const Case cases[] = {
        // Empty 5-step range widens to 0..5; both books exact, the 5-step one is kept.
        {"all zero", {0.0f}, 0xFFFF, {0, 5, 0, 0, 0, 0, 0, 0}},
        // 255 is code 7 of the 5-step book.
        {"all one", {1.0f}, 0xFFFF, {0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // Out-of-range values saturate instead of wrapping into the byte fields.
        {"above one saturates", {1.5f}, 0xFFFF, {0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"below zero saturates", {-0.1f}, 0xFFFF, {0, 5, 0, 0, 0, 0, 0, 0}},
        {"NaN and -inf are zero", {nan, -inf}, 0xFFFF, {0, 5, 0, 0, 0, 0, 0, 0}},
        {"+inf is 255", {inf}, 0xFFFF, {0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // No valid pixel: both ranges collapse, every index 0.
        {"nothing valid", {0.5f}, 0x0000, {0, 5, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodeChannel(c.values, c.mask), c.expected);
    }
}

TEST(DxtChannelCoder, FiveStepBookKeepsZeroAndFullThroughExtraCodes)
{
    // 0 and 255 with mid values 100..120: the range ignores the extremes.
    const Block8 block = EncodeChannel({0.0f, 1.0f, 100.5f / 255, 120.5f / 255}, 0xFFFF);
    EXPECT_EQ(block[0], 100);
    EXPECT_EQ(block[1], 120);
    for (int p = 0; p < 16; p += 4)
    {
        EXPECT_EQ(IndexOf(block, p), 6);
        EXPECT_EQ(IndexOf(block, p + 1), 7);
        EXPECT_EQ(IndexOf(block, p + 2), 0);
        EXPECT_EQ(IndexOf(block, p + 3), 1);
    }
}

TEST(DxtChannelCoder, SevenStepBlockStartsWithLargerEndpoint)
{
    // A ramp from 0 to 210 (in steps of 14) fits the 7-step book exactly once
    // its codes can reach 0; the 5-step book cannot reach every step.
    std::vector<float> ramp;
    for (int i = 0; i < 16; ++i)
        ramp.push_back((i % 8) * 30 / 255.0f + 0.5f / 255);
    const Block8 block = EncodeChannel(ramp, 0xFFFF);
    EXPECT_GT(block[0], block[1]);
    EXPECT_EQ(block[0], 210);
    EXPECT_EQ(block[1], 0);
    // Value 210 is endpoint 0 (index 0), value 0 endpoint 1 (index 1), and the
    // six interpolants follow from endpoint 0 downwards.
    const int expected[8] = {1, 7, 6, 5, 4, 3, 2, 0};
    for (int p = 0; p < 16; ++p)
        EXPECT_EQ(IndexOf(block, p), expected[p % 8]) << "pixel " << p;
}

TEST(DxtChannelCoder, TruncatesRatherThanRounds)
{
    // 0.999 * 255 = 254.7 becomes 254: the range 254..254 widens to 250..255
    // and 254 is the last interpolant (code 5); 255 would have been code 7.
    const Block8 block = EncodeChannel({0.999f}, 0xFFFF);
    EXPECT_EQ(block[0], 250);
    EXPECT_EQ(block[1], 255);
    for (int p = 0; p < 16; ++p)
        EXPECT_EQ(IndexOf(block, p), 5);
}

TEST(DxtChannelCoder, InvalidPixelsTakeNoPartAndGetIndexZero)
{
    std::vector<float> values(16, 0.5f);
    values[0] = values[15] = 1.0f; // would be code 7 if valid
    const Block8 block = EncodeChannel(values, 0x7FFE);
    EXPECT_EQ(IndexOf(block, 0), 0);
    EXPECT_EQ(IndexOf(block, 15), 0);
    const Block8 valid = EncodeChannel(std::vector<float>(16, 0.5f), 0xFFFF);
    EXPECT_EQ(block[0], valid[0]);
    EXPECT_EQ(block[1], valid[1]);
}

TEST(DxtChannelCoder, ReadsOnlyItsChannel)
{
    ScalarPixels input({0.25f}, 1);
    Block8 green, red;
    CompressChannelDxt5(input.pixels, 0xFFFF, green.data(), 1);
    CompressChannelDxt5(input.pixels, 0xFFFF, red.data(), 0);
    EXPECT_EQ(red, (Block8{0, 5, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(green[0], 63); // int(0.25 * 255) with its range widened upwards
    EXPECT_EQ(green[1], 68);
}

TEST(DxtAlphaWriters, PackingAndEndpointOrder)
{
    uint8_t indices[16];
    for (int p = 0; p < 16; ++p)
        indices[p] = static_cast<uint8_t>(p % 8);
    Block8 out;
    WriteAlphaBlock(17, 34, indices, out.data());
    // Indices 0..7 twice: 0b111'110'101'100'011'010'001'000 = 0xFAC688 per half.
    EXPECT_EQ(out, (Block8{17, 34, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA}));

    // A 5-step block given high before low swaps endpoints and codes 0-5 only.
    WriteAlphaBlock5(40, 10, indices, out.data());
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 40);
    const int mapped5[8] = {1, 0, 5, 4, 3, 2, 6, 7};
    for (int p = 0; p < 16; ++p)
        EXPECT_EQ(IndexOf(out, p), mapped5[p % 8]);

    // A 7-step block given low before high starts with the larger endpoint.
    WriteAlphaBlock7(10, 40, indices, out.data());
    EXPECT_EQ(out[0], 40);
    EXPECT_EQ(out[1], 10);
    const int mapped7[8] = {1, 0, 7, 6, 5, 4, 3, 2};
    for (int p = 0; p < 16; ++p)
        EXPECT_EQ(IndexOf(out, p), mapped7[p % 8]);
}

TEST(DxtAlphaDxt3, NibblesRoundAndClamp)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float pixels[16][4] = {};
    const float alphas[16] = {0.0f,  1.0f,  0.5f, 0.2f, -0.5f, 2.0f, nan,  0.999f,
                              0.03f, 0.04f, 1.0f, 1.0f, 1.0f,  1.0f, 1.0f, 1.0f};
    for (int p = 0; p < 16; ++p)
        pixels[p][3] = alphas[p];
    Block8 out;
    CompressAlphaDxt3(pixels, 0x7FFF, out.data()); // pixel 15 invalid
    // q: 0, 15, 8, 3, 0, 15, 0, 15, 0, 1, 15, 15, 15, 15, 15, 0
    EXPECT_EQ(out, (Block8{0xF0, 0x38, 0xF0, 0xF0, 0x10, 0xFF, 0xFF, 0x0F}));
}

} // namespace
