// The block encoder's request word, colour set and exact blocks: solid
// colours, transparent blocks, the layout of BC4 and BC5, non-finite input.
#include "Compression/ZtIDxtBlock.h"
#include "Compression/ZtIDxtColorBlock.h"

#include "DxtTestImages.h"
#include "Support/DecodeBc1To5.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace
{

using testsupport::BcFormat;

using dxttest::kDefaultMetric;
// Raw request words as a caller would pass them. The DxtFlags table pins what NormalizeDxtFlags
// makes of each one, so these constants should change only together with that table.
constexpr int32_t kDxt1 = 0x1A1, kDxt3 = 0x1A2, kDxt5 = 0x1A4, kBc4 = 0x3A0, kBc5 = 0x5A0;

// One 4 x 4 block of RGBA floats, indexed by pixel number 0..15. It starts zeroed, so any channel
// a test leaves unset reads as 0.
struct Block
{
    float pixels[16][4] = {};
    // Gives every pixel the same colour, for the solid-colour cases. Tests then overwrite single
    // pixels to make them differ.
    void Fill(float r, float g, float b, float a)
    {
        for (auto& p : pixels)
        {
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = a;
        }
    }
};

// Encodes into a buffer with guard bytes on both sides and checks them.
std::vector<uint8_t> Encode(const Block& block, uint32_t mask, int32_t word, size_t bytes,
                            const ColorMetric& metric = kDefaultMetric)
{
    // The block is written at offset 16 of a buffer padded by 16 guard bytes of 0xA5 on each side.
    // Any write outside the expected size shows up as a changed guard byte. The caller must pass
    // the size the format really writes: 8 for DXT1 and BC4, 16 for DXT3, DXT5 and BC5. Too small
    // a size fails the guard check; too large returns untouched 0xA5 fill.
    std::vector<uint8_t> buffer(bytes + 32, 0xA5);
    CompressDxtBlock(block.pixels, mask, buffer.data() + 16, word, &metric);
    for (size_t i = 0; i < 16; ++i)
    {
        EXPECT_EQ(buffer[i], 0xA5) << "guard byte before the block was written";
        EXPECT_EQ(buffer[16 + bytes + i], 0xA5) << "guard byte after the block was written";
    }
    // Only the block bytes are returned, without the guards, so cases can compare them against
    // expected byte lists.
    return std::vector<uint8_t>(buffer.begin() + 16, buffer.begin() + 16 + bytes);
}

TEST(DxtFlags, NormalizationKeepsOneMethodFitAndMetric)
{
    struct Case
    {
        int32_t word;
        int32_t expected;
    };
    const Case cases[] = {
        {0x0, ZTI_DXT_DXT1 | ZTI_DXT_CLUSTER_FIT | ZTI_DXT_PERCEPTUAL},
        {0x10, ZTI_DXT_DXT1 | ZTI_DXT_RANGE_FIT | ZTI_DXT_PERCEPTUAL},
        {0x118, ZTI_DXT_DXT1 | ZTI_DXT_CLUSTER_FIT | ZTI_DXT_PERCEPTUAL},
        {0x110, ZTI_DXT_DXT1 | ZTI_DXT_CLUSTER_FIT | ZTI_DXT_PERCEPTUAL}, // iterative never survives
        {0x40, ZTI_DXT_DXT1 | ZTI_DXT_CLUSTER_FIT | ZTI_DXT_UNIFORM},
        {0x60, ZTI_DXT_DXT1 | ZTI_DXT_CLUSTER_FIT | ZTI_DXT_PERCEPTUAL},
        {0x3, ZTI_DXT_DXT1 | ZTI_DXT_CLUSTER_FIT | ZTI_DXT_PERCEPTUAL}, // two methods
        {0x1A1, 0xA9},
        {0x1A2, 0xAA},
        {0x1A4, 0xAC},
        {0x3A0, 0x2A8},
        {0x5A0, 0x4A8},
        {0x600, 0xA9 & ~0x80},
        {ZTI_DXT_BC4 | ZTI_DXT_RANGE_FIT | ZTI_DXT_UNIFORM, 0x250},
        {0x7FFFF800 | ZTI_DXT_DXT5, ZTI_DXT_DXT5 | ZTI_DXT_CLUSTER_FIT | ZTI_DXT_PERCEPTUAL},
    };
    // The word is printed in hex when a case fails, because the table's inputs are hex literals.
    for (const Case& c : cases)
        EXPECT_EQ(NormalizeDxtFlags(c.word), c.expected) << std::hex << "word 0x" << c.word;
}

TEST(DxtBlock, ExactBytesOfSolidAndEmptyBlocks)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::array<float, 4> color;
        uint32_t mask;
        int32_t word;
        float threshold;
        std::vector<uint8_t> expected;
    };
    // Each case's expected vector also sets how many bytes Encode reads back. This is 8 for DXT1
    // and 16 for DXT3 and DXT5.
    const Case cases[] = {
        // The 3-colour attempt comes first and an equal 4-colour error does not
        // replace it: smaller value first, every pixel on colour 1.
        {"DXT1 white", {1, 1, 1, 1}, 0xFFFF, kDxt1, 0.0f, {0x00, 0x00, 0xFF, 0xFF, 0x55, 0x55, 0x55, 0x55}},
        {"DXT1 black", {0, 0, 0, 1}, 0xFFFF, kDxt1, 0.0f, {0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0}},
        {"DXT1 white, one valid pixel",
         {1, 1, 1, 1},
         0x0001,
         kDxt1,
         0.0f,
         {0x00, 0x00, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF}},
        {"DXT1 all below threshold",
         {1, 1, 1, 0.25f},
         0xFFFF,
         kDxt1,
         0.5f,
         {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"DXT5 white",
         {1, 1, 1, 1},
         0xFFFF,
         kDxt5,
         0.0f,
         {0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0}},
        {"DXT3 white, half alpha",
         {1, 1, 1, 0.5f},
         0xFFFF,
         kDxt3,
         0.0f,
         {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0}},
        // The threshold only matters for DXT1.
        {"DXT5 ignores threshold",
         {1, 1, 1, 1},
         0xFFFF,
         kDxt5,
         2.0f,
         {0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0}},
        // Out-of-range and infinite solid colours saturate; NaN counts as 0.
        {"DXT5 saturated colour",
         {2.0f, 70000.0f, inf, 1},
         0xFFFF,
         kDxt5,
         0.0f,
         {0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0}},
        {"DXT1 NaN colour", {nan, nan, nan, 1}, 0xFFFF, kDxt1, 0.0f, {0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0}},
        {"DXT1 pure red",
         {1, 0, 0, 1},
         0xFFFF,
         kDxt1,
         0.0f,
         {0x00, 0x00, 0x00, 0xF8, 0x55, 0x55, 0x55, 0x55}},
        // DXT5 colour: larger value first, every index 0.
        {"DXT5 pure green",
         {0, 1, 0, 1},
         0xFFFF,
         kDxt5,
         0.0f,
         {0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE0, 0x07, 0x00, 0x00, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Block block;
        block.Fill(c.color[0], c.color[1], c.color[2], c.color[3]);
        // Each case starts from the default metric and overrides only the alpha threshold. Per the
        // cases' own comments, only the DXT1 cases depend on it.
        ColorMetric metric = kDefaultMetric;
        metric.alphaThreshold = c.threshold;
        EXPECT_EQ(Encode(block, c.mask, c.word, c.expected.size(), metric), c.expected);
    }
}

TEST(DxtBlock, SolidColoursDecodeToTheNearestReachableColour)
{
    // Every grey level, as a solid block, decodes within the distance the
    // 5:6:5 grid and its interpolants allow.
    for (int level = 0; level < 256; ++level)
    {
        Block block;
        const float v = level / 255.0f;
        block.Fill(v, v, v, 1.0f);
        // DXT1 output is 8 bytes and decoded as BC1; DXT5 output is 16 bytes and decoded as BC3.
        // Only pixel 5 is checked, within 3 levels per colour channel.
        for (int32_t word : {kDxt1, kDxt5})
        {
            const std::vector<uint8_t> bytes = Encode(block, 0xFFFF, word, word == kDxt1 ? 8 : 16);
            uint8_t rgba[16][4];
            testsupport::DecodeBcBlock(word == kDxt1 ? BcFormat::Bc1 : BcFormat::Bc3, bytes.data(), rgba);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(rgba[5][c], level, 3) << "level " << level << " word " << word;
        }
    }
}

TEST(DxtBlock, Bc4AndBc5Layout)
{
    Block block;
    block.Fill(0.0f, 1.0f, 0.5f, 0.25f);
    // BC4 reads only red, which is 0 here. It gives the same all-zero 5-step block as the scalar
    // coder's all-zero case: endpoints 0 and 5, every index 0.
    const std::vector<uint8_t> bc4 = Encode(block, 0xFFFF, kBc4, 8);
    EXPECT_EQ(bc4, (std::vector<uint8_t>{0, 5, 0, 0, 0, 0, 0, 0})); // red only
    // BC5 adds a second 8-byte block for green. Green is 1, so the index bytes are all 0xFF (code
    // 7 of the 5-step book). Blue and alpha take no part.
    const std::vector<uint8_t> bc5 = Encode(block, 0xFFFF, kBc5, 16);
    EXPECT_EQ(bc5, (std::vector<uint8_t>{0, 5, 0, 0, 0, 0, 0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(DxtColorBlock, PackingOrdersEndpointsAndSwapsIndices)
{
    const float black[3] = {0, 0, 0}, white[3] = {1, 1, 1}, grey[3] = {0.5f, 0.5f, 0.5f};
    uint8_t indices[16];
    // Indices 0, 1, 2, 3 per row pack two bits each into 0xE4 (11 10 01 00). That byte is the
    // unswapped reference for each case.
    for (int p = 0; p < 16; ++p)
        indices[p] = static_cast<uint8_t>(p % 4);
    struct Case
    {
        const char* name;
        bool threeColor;
        const float* start;
        const float* end;
        std::vector<uint8_t> expected;
    };
    // Swapping 4-colour endpoints flips each index's low bit: 0,1,2,3 becomes 1,0,3,2, which packs
    // to 0xB1. A 3-colour swap trades only 0 and 1: 1,0,2,3 packs to 0xE1. Endpoints are stored
    // low byte first, so grey 0x8410 appears as 0x10, 0x84.
    const Case cases[] = {
        // 4 colours: the larger value first; swapped endpoints flip every index's low bit.
        {"4, in order", false, white, black, {0xFF, 0xFF, 0x00, 0x00, 0xE4, 0xE4, 0xE4, 0xE4}},
        {"4, swapped", false, black, white, {0xFF, 0xFF, 0x00, 0x00, 0xB1, 0xB1, 0xB1, 0xB1}},
        // Equal endpoints: every index 0.
        {"4, equal", false, grey, grey, {0x10, 0x84, 0x10, 0x84, 0, 0, 0, 0}},
        // 3 colours: the smaller value first; a swap trades indices 0 and 1 only.
        {"3, in order", true, black, white, {0x00, 0x00, 0xFF, 0xFF, 0xE4, 0xE4, 0xE4, 0xE4}},
        {"3, swapped", true, white, black, {0x00, 0x00, 0xFF, 0xFF, 0xE1, 0xE1, 0xE1, 0xE1}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> out(8);
        if (c.threeColor)
            WriteColorBlock3(c.start, c.end, indices, out.data());
        else
            WriteColorBlock4(c.start, c.end, indices, out.data());
        EXPECT_EQ(out, c.expected) << c.name;
    }

    // Out-of-range and NaN components saturate instead of wrapping.
    const float wild[3] = {2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
    // Red 2 clamps to the top of its 5 bits, giving 0xF800. Green -1 and blue NaN both become 0
    // rather than wrapping.
    EXPECT_EQ(FloatTo565(wild), 0xF800);
    // 0x8410 is red 16, green 32, blue 16. Half of 31 and half of 63 are both rounded up here.
    EXPECT_EQ(FloatTo565(grey), 0x8410);
}

TEST(DxtColorSet, EqualColoursShareOnePointWithSummedWeights)
{
    Block block;
    block.Fill(0.25f, 0.5f, 0.75f, 1.0f);
    block.pixels[3][3] = 0.0f; // same colour, other alpha
    block.pixels[7][0] = 0.9f; // a second colour
    const ColorMetric metric = kDefaultMetric;
    // Pixel 12 is masked out, pixel 7 is the second colour, and pixel 3 differs only in alpha. So
    // 13 full-weight pixels plus pixel 3 merge into point 0. The weights field holds the square
    // root of each point's summed weight; alpha 0 still counts as 1/256.
    const CBlockColorSet set(block.pixels, 0xFFFF & ~(1u << 12), NormalizeDxtFlags(kDxt1), &metric);
    ASSERT_EQ(set.count, 2);
    EXPECT_FALSE(set.transparent);
    EXPECT_EQ(set.remap[3], 0);
    EXPECT_EQ(set.remap[7], 1);
    EXPECT_EQ(set.remap[12], -1);
    // Weight by alpha: 13 pixels of weight 1 and one of weight 1/256.
    EXPECT_FLOAT_EQ(set.weights[0], std::sqrt(13.0f + 1.0f / 256.0f));
    EXPECT_FLOAT_EQ(set.weights[1], 1.0f);
}

TEST(DxtColorSet, TransparentPixelsTakeNoPart)
{
    Block block;
    block.Fill(0.5f, 0.5f, 0.5f, 1.0f);
    block.pixels[0][3] = 0.1f; // transparent, same colour as the rest
    ColorMetric metric = kDefaultMetric;
    metric.alphaThreshold = 0.5f;
    // Threshold 0.5 puts pixel 0 (alpha 0.1) outside the set. This marks the set transparent,
    // gives pixel 0 remap -1, and leaves one point.
    const CBlockColorSet set(block.pixels, 0xFFFF, NormalizeDxtFlags(kDxt1), &metric);
    EXPECT_TRUE(set.transparent);
    EXPECT_EQ(set.count, 1);
    EXPECT_EQ(set.remap[0], -1);
    EXPECT_EQ(set.remap[1], 0);
    // Outside DXT1 the threshold does not apply.
    const CBlockColorSet dxt5(block.pixels, 0xFFFF, NormalizeDxtFlags(kDxt5), &metric);
    EXPECT_FALSE(dxt5.transparent);
    EXPECT_EQ(dxt5.remap[0], 0);
}

TEST(DxtBlock, TransparentPixelsForceThreeColourModeWithIndexThree)
{
    Block block;
    for (int p = 0; p < 16; ++p)
    {
        const float t = p / 15.0f;
        block.pixels[p][0] = t;
        block.pixels[p][1] = 1.0f - t;
        block.pixels[p][2] = 0.5f * t;
        // Pixels 0, 5, 10 and 15 get alpha 0.2, below the 0.5 threshold set next.
        block.pixels[p][3] = (p % 5 == 0) ? 0.2f : 1.0f;
    }
    ColorMetric metric = kDefaultMetric;
    metric.alphaThreshold = 0.5f;
    // Pixel 6 is also left out through the mask. With the four low-alpha pixels, five pixels must
    // come out as code 3, the transparent entry of 3-colour mode.
    const uint32_t mask = 0xFFFF & ~(1u << 6);
    const std::vector<uint8_t> bytes = Encode(block, mask, kDxt1, 8, metric);
    EXPECT_TRUE(testsupport::Bc1IsThreeColor(bytes.data()));
    for (int p = 0; p < 16; ++p)
    {
        const bool takesPart = (mask & (1u << p)) && block.pixels[p][3] >= 0.5f;
        // Every other pixel must avoid code 3, so the check runs in both directions.
        EXPECT_EQ(testsupport::Bc1Code(bytes.data(), p) == 3, !takesPart) << "pixel " << p;
    }
}

TEST(DxtBlock, NonFiniteColoursStillGiveAWrittenBlock)
{
    // NaN, infinities, huge values and negative alpha weights leave the
    // least-squares search without a comparable error; the block must still be
    // written, with the finite pixels encoded sensibly.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {nan, inf, -inf, 3e38f};
    for (float special : specials)
    {
        for (int32_t word : {kDxt1, kDxt5, kDxt1 | ZTI_DXT_RANGE_FIT})
        {
            Block block;
            for (int p = 0; p < 16; ++p)
            {
                // Each column holds a grey ramp step of 0, 1/3, 2/3 or 1. This lets pixels 0 and 3
                // be checked near 0 and 255 whatever the special value does.
                block.pixels[p][0] = block.pixels[p][1] = block.pixels[p][2] = (p % 4) / 3.0f;
                block.pixels[p][3] = 1.0f;
            }
            // The special value goes into one colour channel and one alpha channel. It reaches
            // both the colour search and the alpha weighting.
            block.pixels[5][1] = special;
            block.pixels[9][3] = special;
            const size_t bytes = word == kDxt5 ? 16 : 8;
            // The block is encoded twice, into buffers prefilled with 0x00 and 0xFF. A byte the
            // encoder never writes keeps its fill and makes the two results differ.
            std::vector<uint8_t> first(bytes, 0x00), second(bytes, 0xFF);
            CompressDxtBlock(block.pixels, 0xFFFF, first.data(), word, &kDefaultMetric);
            CompressDxtBlock(block.pixels, 0xFFFF, second.data(), word, &kDefaultMetric);
            EXPECT_EQ(first, second) << "some bytes were left unwritten, special " << special;
            uint8_t rgba[16][4];
            testsupport::DecodeBcBlock(bytes == 8 ? BcFormat::Bc1 : BcFormat::Bc3, first.data(), rgba);
            EXPECT_NEAR(rgba[0][0], 0, 40);
            // The tolerance of 40 allows for the special pixel pulling the endpoints. It only asks
            // that the finite ramp ends stay dark and bright.
            EXPECT_NEAR(rgba[3][0], 255, 40);
        }
    }
}

TEST(DxtBlock, NegativeAlphaWeightsStillGiveAWrittenBlock)
{
    Block block;
    for (int p = 0; p < 16; ++p)
    {
        block.pixels[p][0] = block.pixels[p][2] = (p % 4) / 3.0f;
        block.pixels[p][1] = (p / 4) / 3.0f;
        // Every pixel has the same negative alpha, so every colour weight under alpha weighting is
        // negative. Only DXT3 and DXT5 are run, with the same two-buffer check for unwritten
        // bytes.
        block.pixels[p][3] = -4.0f; // a float source: negative weight under alpha weighting
    }
    for (int32_t word : {kDxt3, kDxt5})
    {
        std::vector<uint8_t> first(16, 0x00), second(16, 0xFF);
        CompressDxtBlock(block.pixels, 0xFFFF, first.data(), word, &kDefaultMetric);
        CompressDxtBlock(block.pixels, 0xFFFF, second.data(), word, &kDefaultMetric);
        EXPECT_EQ(first, second);
    }
}

} // namespace
