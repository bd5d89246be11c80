// Checks the test-only BC7/BC6H reference decoder that the packing tests rely on: hand-made blocks
// whose pixels are known from the published rules, and agreement with python3-pil, a decoder
// written by others, on random blocks of every mode.
#include "Support/DecodeBc6hBc7.h"
#include "Support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace
{
using namespace testsupport;

// Sets `width` bits of the block at `position` to the low bits of `value`, LSB first.
void SetBits(uint8_t block[16], int position, int width, uint32_t value)
{
    for (int i = 0; i < width; ++i, ++position)
    {
        const uint8_t bit = uint8_t(1u << (position & 7));
        block[position >> 3] =
            uint8_t((value >> i) & 1 ? block[position >> 3] | bit : block[position >> 3] & ~bit);
    }
}

float HalfToFloat(uint16_t h)
{
    const int exponent = (h >> 10) & 31, mantissa = h & 1023;
    const float magnitude =
        exponent == 0 ? std::ldexp(float(mantissa), -24) : std::ldexp(float(mantissa | 1024), exponent - 25);
    return h & 0x8000 ? -magnitude : magnitude;
}

// Decodes `blocks` (a row-major grid of blocksWide x blocksHigh) with python3-pil; skips the test
// when PIL cannot read the format.
bool DecodeWithPil(uint32_t dxgiFormat, int blocksWide, int blocksHigh, const std::vector<uint8_t>& blocks,
                   std::vector<uint8_t>& pixels, int& channels, std::string& error)
{
    const std::vector<uint8_t> dds = MakeDx10Dds(dxgiFormat, 4 * blocksWide, 4 * blocksHigh, blocks);
    const zttest::CScratchDirectory scratch;
    const std::string path = scratch.PathOf("blocks.dds");
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
    {
        error = "cannot write " + path;
        return false;
    }
    std::fwrite(dds.data(), 1, dds.size(), out);
    std::fclose(out);
    return DecodeDdsWithPil(path, pixels, channels, error);
}

TEST(ReferenceDecoderBc7, Mode6EndpointsWithPbitsAndIndexExtremes)
{
    uint8_t block[16] = {};
    SetBits(block, 0, 7, 0x40);
    const int r[2] = {50, 100}, g[2] = {100, 20}, b[2] = {127, 0}, a[2] = {127, 64};
    int position = 7;
    for (const int* channel : {r, g, b, a})
        for (int e = 0; e < 2; ++e, position += 7)
            SetBits(block, position, 7, uint32_t(channel[e]));
    SetBits(block, 63, 1, 1); // p-bit of endpoint 0
    SetBits(block, 64, 1, 0); // p-bit of endpoint 1
    // Pixel 0 index 0 (3 bits), pixel 1 index 15, the rest 0.
    SetBits(block, 68, 4, 15);

    uint8_t rgba[16][4];
    DecodeBc7Block(block, rgba);
    const uint8_t pixel0[4] = {101, 201, 255, 255};
    const uint8_t pixel1[4] = {200, 40, 0, 128};
    for (int c = 0; c < 4; ++c)
    {
        EXPECT_EQ(rgba[0][c], pixel0[c]) << c;
        EXPECT_EQ(rgba[1][c], pixel1[c]) << c;
        EXPECT_EQ(rgba[2][c], pixel0[c]) << c;
    }
}

TEST(ReferenceDecoderBc7, ReservedBlockDecodesToZero)
{
    uint8_t block[16];
    std::memset(block, 0xFF, sizeof block);
    block[0] = 0;
    uint8_t rgba[16][4];
    std::memset(rgba, 0x55, sizeof rgba);
    DecodeBc7Block(block, rgba);
    for (int p = 0; p < 16; ++p)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(rgba[p][c], 0);
}

// Mode 1, two-subset partition 0 (columns 0-1 subset 0, columns 2-3 subset 1): flat colours per
// subset reproduce the pattern, the shared p-bit widens both endpoints of its subset.
TEST(ReferenceDecoderBc7, Mode1SubsetsAndSharedPbits)
{
    uint8_t block[16] = {};
    SetBits(block, 0, 2, 2);
    SetBits(block, 2, 6, 0);
    // Red R0..R3 = 10, 10, 40, 40; green and blue 0.
    const int red[4] = {10, 10, 40, 40};
    for (int e = 0; e < 4; ++e)
        SetBits(block, 8 + 6 * e, 6, uint32_t(red[e]));
    SetBits(block, 80, 1, 1); // shared p-bit of subset 0
    SetBits(block, 81, 1, 0);

    uint8_t rgba[16][4];
    DecodeBc7Block(block, rgba);
    // Subset 0: (10 << 1 | 1) = 21, 7 bits -> (21 << 1) | (21 >> 6) = 42. Subset 1: 80 -> 161.
    for (int p = 0; p < 16; ++p)
    {
        EXPECT_EQ(rgba[p][0], (p % 4) < 2 ? 42 : 161) << p;
        EXPECT_EQ(rgba[p][3], 255) << p;
    }
    Bc7Fields fields;
    ASSERT_TRUE(ParseBc7Block(block, fields));
    EXPECT_EQ(fields.mode, 1);
    EXPECT_EQ(fields.raw[1][0], 21);
    EXPECT_EQ(fields.raw[2][0], 80);
}

// Mode 4 with rotation 1 (red exchanged with alpha) and index selection 1 (colour from the 3-bit
// set): the "alpha" endpoints describe red.
TEST(ReferenceDecoderBc7, Mode4RotationAndIndexSelection)
{
    uint8_t block[16] = {};
    SetBits(block, 0, 5, 0x10);
    SetBits(block, 5, 2, 1);
    SetBits(block, 7, 1, 1);
    const int colour[6] = {31, 0, 0, 31, 8, 8}; // R0 R1 G0 G1 B0 B1 (5 bits)
    for (int i = 0; i < 6; ++i)
        SetBits(block, 8 + 5 * i, 5, uint32_t(colour[i]));
    SetBits(block, 38, 6, 0);
    SetBits(block, 44, 6, 63);
    // Primary (2-bit, here alpha): pixel 1 index 3. Secondary (3-bit, here colour): pixel 1 index 7.
    SetBits(block, 50 + 1, 2, 3);
    SetBits(block, 81 + 2, 3, 7);

    uint8_t rgba[16][4];
    DecodeBc7Block(block, rgba);
    // Pixel 0: colour index 0 -> (255, 0, 66), scalar index 0 -> 0; rotation puts scalar in red.
    EXPECT_EQ(rgba[0][0], 0);
    EXPECT_EQ(rgba[0][1], 0);
    EXPECT_EQ(rgba[0][2], 66);
    EXPECT_EQ(rgba[0][3], 255);
    // Pixel 1: colour index 7 -> (0, 255, 66), scalar index 3 -> 255.
    EXPECT_EQ(rgba[1][0], 255);
    EXPECT_EQ(rgba[1][1], 255);
    EXPECT_EQ(rgba[1][2], 66);
    EXPECT_EQ(rgba[1][3], 0);
}

// Three-subset partition 23 has its subset-2 anchor (8) before its subset-1 anchor (10): both
// store one bit less, in pixel order.
TEST(ReferenceDecoderBc7, Mode2AnchorsInEitherOrder)
{
    EXPECT_EQ(Bc7AnchorPixel(3, 23, 1), 10);
    EXPECT_EQ(Bc7AnchorPixel(3, 23, 2), 8);
    uint8_t block[16] = {};
    SetBits(block, 0, 3, 4);
    SetBits(block, 3, 6, 23);
    // Every endpoint 1 red = 31, endpoint 0 red = 0.
    for (int e = 0; e < 6; ++e)
        SetBits(block, 9 + 5 * e, 5, e % 2 ? 31 : 0);
    // Indices at 99: pixel 0 1 bit, pixels 8 and 10 1 bit, others 2 bits; set every index to its max.
    int position = 99;
    for (int p = 0; p < 16; ++p)
    {
        const int bits = (p == 0 || p == 8 || p == 10) ? 1 : 2;
        SetBits(block, position, bits, (1u << bits) - 1);
        position += bits;
    }
    ASSERT_EQ(position, 128);
    uint8_t rgba[16][4];
    DecodeBc7Block(block, rgba);
    for (int p = 0; p < 16; ++p)
    {
        const bool anchor = p == 0 || p == 8 || p == 10;
        EXPECT_EQ(rgba[p][0], anchor ? 84 : 255) << p; // index 1 of 2 bits: (21 * 255 + 32) >> 6
    }
}

TEST(ReferenceDecoderBc6h, Mode10AbsoluteEndpointsUnquantiseToTheExtremes)
{
    uint8_t block[16] = {};
    SetBits(block, 0, 5, 3);
    SetBits(block, 5, 10, 1023); // R0 = top
    SetBits(block, 15, 10, 0);   // G0
    SetBits(block, 25, 10, 512); // B0
    SetBits(block, 35, 10, 0);   // R1
    SetBits(block, 45, 10, 1023);
    SetBits(block, 55, 10, 512);
    SetBits(block, 68, 4, 15); // pixel 1 index 15
    uint16_t rgb[16][3];
    DecodeBc6hBlock(block, false, rgb);
    // 0xFFFF * 31 >> 6 = 0x7BFF (65504); 512 -> ((512 << 15) + 0x4000) >> 9 = 32800 -> 15887.
    EXPECT_EQ(rgb[0][0], 0x7BFF);
    EXPECT_EQ(rgb[0][1], 0);
    EXPECT_EQ(rgb[0][2], 15887);
    EXPECT_EQ(rgb[1][0], 0);
    EXPECT_EQ(rgb[1][1], 0x7BFF);
    EXPECT_EQ(rgb[1][2], 15887);
    EXPECT_NEAR(HalfToFloat(rgb[0][0]), 65504.0f, 0.0f);
}

// Mode 13 stores the top six base bits reversed; mode 11 wraps E0 + delta to the endpoint width.
TEST(ReferenceDecoderBc6h, ReversedHighBitsAndDeltaWrap)
{
    uint8_t block[16] = {};
    SetBits(block, 0, 5, 15);
    SetBits(block, 39, 1, 1); // R0 bit 15
    SetBits(block, 64, 1, 1); // B0 bit 10
    Bc6hFields fields;
    ASSERT_TRUE(ParseBc6hBlock(block, false, fields));
    EXPECT_EQ(fields.mode, 13);
    EXPECT_EQ(fields.endpoints[0][0], 0x8000);
    EXPECT_EQ(fields.endpoints[0][2], 0x400);
    EXPECT_EQ(fields.unquantised[0][0], 0x8000); // 16 bits: identity

    std::memset(block, 0, sizeof block);
    SetBits(block, 0, 5, 7);
    SetBits(block, 35, 9, 0x1FF); // R1 delta -1 from R0 = 0
    SetBits(block, 45, 9, 0x0FF); // G1 delta +255
    ASSERT_TRUE(ParseBc6hBlock(block, false, fields));
    EXPECT_EQ(fields.mode, 11);
    EXPECT_EQ(fields.endpoints[1][0], 2047);
    EXPECT_EQ(fields.unquantised[1][0], 0xFFFF);
    EXPECT_EQ(fields.endpoints[1][1], 255);
    EXPECT_EQ(fields.unquantised[1][1], ((255 << 15) + 0x4000) >> 10);
}

TEST(ReferenceDecoderBc6h, TwoRegionPartitionAndAnchor)
{
    // Mode 9 (absolute 6-bit), partition 13 (rows 0-1 region 0, rows 2-3 region 1; anchor 15).
    uint8_t block[16] = {};
    SetBits(block, 0, 5, 30);
    SetBits(block, 65, 6, 63); // R2
    SetBits(block, 71, 6, 63); // R3
    SetBits(block, 77, 5, 13);
    Bc6hFields fields;
    ASSERT_TRUE(ParseBc6hBlock(block, false, fields));
    EXPECT_EQ(fields.partition, 13);
    uint16_t rgb[16][3];
    DecodeBc6hBlock(block, false, rgb);
    for (int p = 0; p < 16; ++p)
        EXPECT_EQ(rgb[p][0], p < 8 ? 0 : 0x7BFF) << p;
}

TEST(ReferenceDecoderBc6h, ReservedModeFieldsDecodeToZero)
{
    for (int field : {19, 23, 27, 31})
    {
        uint8_t block[16];
        std::memset(block, 0xA5, sizeof block);
        SetBits(block, 0, 5, uint32_t(field));
        uint16_t rgb[16][3];
        DecodeBc6hBlock(block, false, rgb);
        for (int p = 0; p < 16; ++p)
            EXPECT_EQ(rgb[p][0] | rgb[p][1] | rgb[p][2], 0) << field;
    }
}

TEST(ReferenceDecoderBc6h, SignedEndpointsAndScaling)
{
    // Mode 10, R0 = -512 (10-bit 0x200) saturates to -0x7FFF; G0 = +511 saturates to 0x7FFF.
    uint8_t block[16] = {};
    SetBits(block, 0, 5, 3);
    SetBits(block, 5, 10, 0x200);
    SetBits(block, 15, 10, 511);
    SetBits(block, 25, 10, 0x3FF); // -1
    Bc6hFields fields;
    ASSERT_TRUE(ParseBc6hBlock(block, true, fields));
    EXPECT_EQ(fields.endpoints[0][0], -512);
    EXPECT_EQ(fields.unquantised[0][0], -0x7FFF);
    EXPECT_EQ(fields.unquantised[0][1], 0x7FFF);
    EXPECT_EQ(fields.unquantised[0][2], -(((1 << 15) + 0x4000) >> 9));
    uint16_t rgb[16][3];
    DecodeBc6hBlock(block, true, rgb);
    EXPECT_EQ(rgb[0][0], 0xFBFF); // -65504
    EXPECT_EQ(rgb[0][1], 0x7BFF);
    EXPECT_LT(HalfToFloat(rgb[0][2]), 0.0f);
}

// Random bits with a valid mode marker form a valid BC7 block; PIL must decode every one exactly
// as we do.
TEST(ReferenceDecoderBc7, AgreesWithPilOnRandomBlocksOfEveryMode)
{
    constexpr int kBlocksWide = 64, kBlocksHigh = 16; // 128 blocks per mode
    std::mt19937 random(7);
    std::vector<uint8_t> blocks(16 * kBlocksWide * kBlocksHigh);
    for (int i = 0; i < kBlocksWide * kBlocksHigh; ++i)
    {
        uint8_t* block = &blocks[16 * i];
        for (int b = 0; b < 16; ++b)
            block[b] = uint8_t(random());
        const int mode = i % 8;
        SetBits(block, 0, mode + 1, 1u << mode);
    }
    std::vector<uint8_t> pil;
    int channels = 0;
    std::string error;
    if (!DecodeWithPil(98, kBlocksWide, kBlocksHigh, blocks, pil, channels, error))
        GTEST_SKIP() << "python3-pil cannot decode BC7: " << error;
    ASSERT_EQ(channels, 4);
    ASSERT_EQ(pil.size(), size_t(16 * 4 * kBlocksWide * kBlocksHigh));
    const int width = 4 * kBlocksWide;
    for (int i = 0; i < kBlocksWide * kBlocksHigh; ++i)
    {
        uint8_t rgba[16][4];
        DecodeBc7Block(&blocks[16 * i], rgba);
        const int bx = i % kBlocksWide, by = i / kBlocksWide;
        for (int p = 0; p < 16; ++p)
            for (int c = 0; c < 4; ++c)
            {
                const size_t at = size_t(((4 * by + p / 4) * width + 4 * bx + p % 4) * 4 + c);
                ASSERT_EQ(pil[at], rgba[p][c]) << "mode " << i % 8 << " block " << i << " pixel " << p;
            }
    }
}

// PIL's BC6H decoder interpolates without the published "+ 32" and delivers the half value
// clamped to 0..1, times 255, truncated. In the signed format only values between non-negative
// endpoints are compared. The expected bytes are built from our parsed fields with
// that model; everything else (header layouts, partitions, anchors, unquantisation) must agree.
void CheckBc6hAgainstPil(bool isSigned)
{
    constexpr int kBlocksWide = 56, kBlocksHigh = 10; // 40 blocks per mode
    std::mt19937 random(isSigned ? 11 : 5);
    const int fieldValues[14] = {0, 1, 2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15};
    std::vector<uint8_t> blocks(16 * kBlocksWide * kBlocksHigh);
    for (int i = 0; i < kBlocksWide * kBlocksHigh; ++i)
    {
        uint8_t* block = &blocks[16 * i];
        for (int b = 0; b < 16; ++b)
            block[b] = uint8_t(random());
        const int field = fieldValues[i % 14];
        SetBits(block, 0, field < 2 ? 2 : 5, uint32_t(field));
    }
    std::vector<uint8_t> pil;
    int channels = 0;
    std::string error;
    if (!DecodeWithPil(isSigned ? 96 : 95, kBlocksWide, kBlocksHigh, blocks, pil, channels, error))
        GTEST_SKIP() << "python3-pil cannot decode BC6H: " << error;
    ASSERT_EQ(channels, 3);
    const int width = 4 * kBlocksWide;
    int checked = 0;
    for (int i = 0; i < kBlocksWide * kBlocksHigh; ++i)
    {
        Bc6hFields f;
        ASSERT_TRUE(ParseBc6hBlock(&blocks[16 * i], isSigned, f));
        const int bx = i % kBlocksWide, by = i / kBlocksWide;
        for (int p = 0; p < 16; ++p)
            for (int c = 0; c < 3; ++c)
            {
                const int s = f.subsetOf[p];
                if (f.unquantised[2 * s][c] < 0 || f.unquantised[2 * s + 1][c] < 0)
                    continue; // PIL's results for negative signed values follow no rule we could model
                ++checked;
                const int weights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
                const int weights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
                const int w = f.indexBits == 3 ? weights3[f.indices[p]] : weights4[f.indices[p]];
                const int v = (f.unquantised[2 * s][c] * (64 - w) + f.unquantised[2 * s + 1][c] * w) >> 6;
                const int h = !isSigned ? (v * 31) >> 6 : v < 0 ? (((-v) * 31) >> 5) | 0x8000 : (v * 31) >> 5;
                const float value = std::fmin(std::fmax(HalfToFloat(uint16_t(h)), 0.0f), 1.0f);
                const int expected = int(value * 255.0f);
                const size_t at = size_t(((4 * by + p / 4) * width + 4 * bx + p % 4) * 3 + c);
                ASSERT_EQ(int(pil[at]), expected) << "mode " << f.mode << " block " << i << " pixel " << p;
            }
    }
    EXPECT_GT(checked, kBlocksWide * kBlocksHigh * 48 / 4); // at least a quarter of the values
}

TEST(ReferenceDecoderBc6h, UnsignedAgreesWithPilOnRandomBlocksOfEveryMode)
{
    CheckBc6hAgainstPil(false);
}

TEST(ReferenceDecoderBc6h, SignedAgreesWithPilOnRandomBlocksOfEveryMode)
{
    CheckBc6hAgainstPil(true);
}

} // namespace
