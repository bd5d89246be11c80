// The kernel road of CImage::Compress: the samples BC6H and BC7 receive, and
// what the levels decode to.
#include "Compression/ZtICompressKernels.h"

#include "Compression/ZtICompress.h"
#include "DxtTestImages.h"
#include "Kernels/ZtIKernelDispatch.h"
#include "Math/ZtTLFloat16.h"
#include "Support/DecodeBc6hBc7.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

using namespace ztkernel;

// BC6H: the half pattern of the channel without negatives; BC7: the channel
// clamped to [0, 1].
TEST(CompressKernels, KernelValueOfOneChannel)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float (*value)(float);
        float channel;
        float expected;
    } cases[] = {
        {Bc6hKernelValue, 1.0f, 15360.0f},     // 0x3C00
        {Bc6hKernelValue, 0.5f, 14336.0f},     // 0x3800
        {Bc6hKernelValue, 0.0f, 0.0f},         //
        {Bc6hKernelValue, 1.0f / 3, 13653.0f}, // 0x3555: truncated, not rounded
        {Bc6hKernelValue, 6.0e-8f, 1.0f},      // the smallest subnormal half
        {Bc6hKernelValue, 65504.0f, 31743.0f}, // 0x7BFF, the largest half
        {Bc6hKernelValue, 70000.0f, 31743.0f}, // beyond the largest half: the largest, not infinity
        {Bc6hKernelValue, inf, 31743.0f},      //
        {Bc6hKernelValue, -0.001f, 0.0f},      // the unsigned format has no negatives
        {Bc6hKernelValue, -0.0f, 0.0f},        // not 0x8000
        {Bc6hKernelValue, -inf, 0.0f},         //
        {Bc6hKernelValue, nan, 0.0f},          //
        {Bc7KernelValue, 0.0f, 0.0f},          //
        {Bc7KernelValue, 0.25f, 0.25f},        //
        {Bc7KernelValue, 1.0f, 1.0f},          //
        {Bc7KernelValue, 1.0001f, 1.0f},       // above 1: 1
        {Bc7KernelValue, 6.0f, 1.0f},          //
        {Bc7KernelValue, 1e30f, 1.0f},         //
        {Bc7KernelValue, inf, 1.0f},           //
        {Bc7KernelValue, -0.0f, 0.0f},         // not -0
        {Bc7KernelValue, -0.5f, 0.0f},         // below 0: 0
        {Bc7KernelValue, -1e30f, 0.0f},        //
        {Bc7KernelValue, -inf, 0.0f},          //
        {Bc7KernelValue, nan, 0.0f},           //
    };
    for (const auto& c : cases)
    {
        const float value = c.value(c.channel);
        EXPECT_EQ(value, c.expected) << "channel " << c.channel;
        EXPECT_FALSE(std::signbit(value)) << "channel " << c.channel;
    }
}

TEST(CompressKernels, KernelSamplesOfEachTarget)
{
    const float pixels[2][4] = {{1.0f, -0.25f, 1.0e6f, 0.5f},
                                {0.5f, 2.0f, std::numeric_limits<float>::quiet_NaN(), 3.0f}};
    const struct
    {
        int32_t target;
        float expected[2][4];
    } cases[] = {
        // Half patterns of the colour (0x3C00, none, the largest half), alpha 0.
        {ZTI_PF_BC6HU, {{15360.0f, 0.0f, 31743.0f, 0.0f}, {14336.0f, 16384.0f, 0.0f, 0.0f}}},
        // Every channel, alpha included, clamped to [0, 1].
        {ZTI_PF_BC7, {{1.0f, 0.0f, 1.0f, 0.5f}, {0.5f, 1.0f, 0.0f, 1.0f}}},
    };
    for (const auto& c : cases)
    {
        float samples[2][4];
        std::memcpy(samples, pixels, sizeof(samples));
        ToKernelSamples(c.target, &samples[0][0], 2);
        for (int p = 0; p < 2; ++p)
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(samples[p][k], c.expected[p][k])
                    << "target " << c.target << " pixel " << p << " channel " << k;
    }
}

void MakeFloatImage(CImage& image, const std::vector<float>& rgba, uint32_t width, uint32_t height)
{
    ASSERT_TRUE(image.Create(ZTI_PF_R32G32B32A32F, width, height, 1, 1));
    ASSERT_EQ(rgba.size(), size_t(width) * height * 4);
    std::memcpy(image.m_Pixels.GetData(), rgba.data(), rgba.size() * sizeof(float));
}

// Decodes a whole BC7 or BC6H level to RGBA floats (BC7 in 0..1, BC6H as
// the halves' values with alpha 1), cropped to the image.
std::vector<float> DecodeLevel(const CImage& level)
{
    const uint32_t blocksPerRow = (level.m_Width + 3) / 4;
    std::vector<float> rgba(size_t(level.m_Width) * level.m_Height * 4);
    for (uint32_t y = 0; y < level.m_Height; ++y)
        for (uint32_t x = 0; x < level.m_Width; ++x)
        {
            const uint8_t* block = level.m_Pixels.GetData() + (size_t(y / 4) * blocksPerRow + x / 4) * 16;
            const int p = int(y % 4) * 4 + int(x % 4);
            float* out = &rgba[(size_t(y) * level.m_Width + x) * 4];
            if (level.m_Format == ZTI_PF_BC7)
            {
                uint8_t decoded[16][4];
                testsupport::DecodeBc7Block(block, decoded);
                for (int c = 0; c < 4; ++c)
                    out[c] = decoded[p][c] / 255.0f;
            }
            else
            {
                uint16_t decoded[16][3];
                testsupport::DecodeBc6hBlock(block, false, decoded);
                for (int c = 0; c < 3; ++c)
                    out[c] = CFloat16::ToFloat(&decoded[p][c]);
                out[3] = 1.0f;
            }
        }
    return rgba;
}

double PsnrOverRgb(const std::vector<float>& a, const std::vector<float>& b, float peak)
{
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 3)
        {
            sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
            ++count;
        }
    return sum == 0 ? 99.0 : 10.0 * std::log10(double(peak) * peak * count / sum);
}

TEST(CompressKernelRoad, Bc7AndBc6hComeOutAsWholeBlocksCloseToTheSource)
{
    // Odd sizes: the host pads the last block row and column.
    const dxttest::FloatImage photo = dxttest::MakePhotoFixture(22, 13);
    ASSERT_FALSE(photo.rgba.empty()) << "ImageMagick convert could not make the fixture";
    CImage source;
    MakeFloatImage(source, photo.rgba, 22, 13);

    for (const int32_t target : {ZTI_PF_BC7, ZTI_PF_BC6HU})
    {
        SCOPED_TRACE(target);
        CImage level;
        ASSERT_EQ(source.Compress(target, level, nullptr), 1);
        EXPECT_EQ(level.m_Format, target);
        EXPECT_EQ(level.m_Width, 22u);
        EXPECT_EQ(level.m_Height, 13u);
        ASSERT_EQ(level.m_Pixels.GetSize(), 6u * 4 * 16);
        // BC6H interpolates the half patterns, not the values: a little less.
        EXPECT_GT(PsnrOverRgb(DecodeLevel(level), photo.rgba, 1.0f), target == ZTI_PF_BC7 ? 40.0 : 36.0);
    }
}

TEST(CompressKernelRoad, Bc6hKeepsHighValuesAndWritesNoNegatives)
{
    // Blocks of 8 x 8 pixels: a dim ramp (top left, bottom right), a bright
    // highlight far above 1 (top right), and black with negative and
    // not-a-number specks (bottom left) as resampling filters with negative
    // lobes leave them: the unsigned format must not turn those bright.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const dxttest::FloatImage image =
        dxttest::MakeImage(8, 8,
                           [&](int x, int y, float* rgba)
                           {
                               const bool right = x >= 4, bottom = y >= 4;
                               const float base =
                                   right == bottom ? 0.25f + 0.01f * x : (right ? 40.0f : 0.0f);
                               rgba[0] = base;
                               rgba[1] = base * 0.5f;
                               rgba[2] = base * 0.25f;
                               rgba[3] = 1.0f;
                               if (bottom && !right)
                               {
                                   const float speck[] = {-0.001f, -0.0f, nan, -5.0f};
                                   rgba[(x + y) % 3] = speck[(x * 5 + y) % 4];
                               }
                           });
    CImage source, level;
    MakeFloatImage(source, image.rgba, 8, 8);
    ASSERT_EQ(source.Compress(ZTI_PF_BC6HU, level, nullptr), 1);
    const std::vector<float> decoded = DecodeLevel(level);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c)
            {
                const float in = image.At(x, y)[c];
                const float out = decoded[(size_t(y) * 8 + x) * 4 + c];
                const float expected = in > 0.0f ? in : 0.0f; // NaN and negatives: 0
                EXPECT_NEAR(out, expected, 0.02f * expected + 0.02f) << x << "," << y << " channel " << c;
            }
}

} // namespace

namespace
{

TEST(CompressKernelRoad, Bc7DecodesOutOfRangeSamplesAsTheirClampedValues)
{
    // Blocks of 4 x 4: solid not-a-number, infinities and 1e30 in the
    // channels; values above 1 and below 0 over a ramp; a grey block mixing
    // all of them pixel by pixel; and an ordinary ramp. None may come out as the
    // reserved block (black, transparent) that infinite errors used to leave.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float mixed[] = {nan, inf, -inf, 1e30f, -1e30f, 3.0f, -2.0f, 0.25f, 0.75f, 1.5f};
    const dxttest::FloatImage image =
        dxttest::MakeImage(16, 4,
                           [&](int x, int y, float* rgba)
                           {
                               const int block = x / 4, p = (y % 4) * 4 + x % 4;
                               const float ramp = p / 15.0f;
                               switch (block)
                               {
                               case 0:
                               {
                                   const float solid[4] = {nan, inf, 1e30f, 2.0f};
                                   std::memcpy(rgba, solid, sizeof(solid));
                                   break;
                               }
                               case 1:
                               {
                                   const float scaled[4] = {1.0f + ramp, -ramp, ramp * 4.0f - 2.0f, 1.0f};
                                   std::memcpy(rgba, scaled, sizeof(scaled));
                                   break;
                               }
                               case 2:
                                   rgba[0] = rgba[1] = rgba[2] = mixed[(p * 3) % 10];
                                   rgba[3] = 1.0f;
                                   break;
                               default:
                                   rgba[0] = rgba[1] = rgba[2] = ramp;
                                   rgba[3] = 1.0f;
                               }
                           });
    CImage source, level;
    MakeFloatImage(source, image.rgba, 16, 4);
    ASSERT_EQ(source.Compress(ZTI_PF_BC7, level, nullptr), 1);
    const std::vector<float> decoded = DecodeLevel(level);
    for (int block = 0; block < 4; ++block)
    {
        testsupport::Bc7Fields fields;
        EXPECT_TRUE(testsupport::ParseBc7Block(level.m_Pixels.GetData() + block * 16, fields))
            << "block " << block << " is the reserved block";
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 4; ++c)
            {
                const float in = image.At(x, y)[c];
                const float expected = in > 0.0f ? std::fmin(in, 1.0f) : 0.0f; // NaN fails the test
                // The mixed block spans the whole range with values between.
                const float tolerance = x / 4 == 2 ? 0.03f : 2.0f / 255.0f;
                EXPECT_NEAR(decoded[(size_t(y) * 16 + x) * 4 + c], expected, tolerance)
                    << x << "," << y << " channel " << c;
            }
}

} // namespace
