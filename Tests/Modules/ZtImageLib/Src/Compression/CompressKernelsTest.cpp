// The kernel road of CImage::Compress: the surface and settings the kernel
// host receives for BC6H and BC7, and the BC6H input values.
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

TEST(CompressKernels, Bc6hInputIsTheHalfPatternOfEachChannelWithoutNegatives)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float channel;
        float expected;
    } cases[] = {
        {1.0f, 15360.0f},     // 0x3C00
        {0.5f, 14336.0f},     // 0x3800
        {0.0f, 0.0f},         //
        {1.0f / 3, 13653.0f}, // 0x3555: truncated, not rounded
        {6.0e-8f, 1.0f},      // the smallest subnormal half
        {65504.0f, 31743.0f}, // 0x7BFF, the largest half
        {70000.0f, 31743.0f}, // beyond the largest half: the largest, not infinity
        {inf, 31743.0f},      //
        {-0.001f, 0.0f},      // the unsigned format has no negatives
        {-0.0f, 0.0f},        // not 0x8000
        {-inf, 0.0f},         //
        {nan, 0.0f},          //
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bc6hKernelValue(c.channel), c.expected) << "channel " << c.channel;
}

// What the recording host entries below received.
struct HostCall
{
    int bc7Calls = 0;
    int bc6hCalls = 0;
    KernelSurface surface = {};
    std::vector<float> pixels; // the surface, densely
    uint8_t* output = nullptr;
    Bc7Settings bc7 = {};
    Bc6hSettings bc6h = {};
};
HostCall g_Host;

void CopySurface(const KernelSurface& surface, uint8_t* output)
{
    g_Host.surface = surface;
    g_Host.output = output;
    for (int32_t y = 0; y < surface.height; ++y)
    {
        const float* row = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(surface.pixels) +
                                                          y * surface.stride);
        g_Host.pixels.insert(g_Host.pixels.end(), row, row + surface.width * 4);
    }
}

void RecordBc7(const KernelSurface& surface, uint8_t* output, const Bc7Settings* settings)
{
    ++g_Host.bc7Calls;
    g_Host.bc7 = *settings;
    CopySurface(surface, output);
}

void RecordBc6h(const KernelSurface& surface, uint8_t* output, const Bc6hSettings* settings)
{
    ++g_Host.bc6hCalls;
    g_Host.bc6h = *settings;
    CopySurface(surface, output);
}

constexpr KernelRoadHost kRecordingHost = {RecordBc7, RecordBc6h};

// Field by field: the records have padding bytes.
bool SameSettings(const Bc7Settings& a, const Bc7Settings& b)
{
    return std::memcmp(a.groupEnabled, b.groupEnabled, sizeof(a.groupEnabled)) == 0 &&
           std::memcmp(a.refineCount, b.refineCount, sizeof(a.refineCount)) == 0 &&
           a.skipMode2 == b.skipMode2 && a.fastSkipMode1 == b.fastSkipMode1 &&
           a.fastSkipMode3 == b.fastSkipMode3 && a.fastSkipMode7 == b.fastSkipMode7 &&
           a.firstRotationChannel == b.firstRotationChannel && a.channelRefineCount == b.channelRefineCount &&
           a.channelCount == b.channelCount;
}

bool SameSettings(const Bc6hSettings& a, const Bc6hSettings& b)
{
    return a.slowMode == b.slowMode && a.fastMode == b.fastMode && a.refineOneSubset == b.refineOneSubset &&
           a.refineTwoSubset == b.refineTwoSubset && a.fastSkipThreshold == b.fastSkipThreshold;
}

void MakeFloatImage(CImage& image, const std::vector<float>& rgba, uint32_t width, uint32_t height)
{
    ASSERT_TRUE(image.Create(ZTI_PF_R32G32B32A32F, width, height, 1, 1));
    ASSERT_EQ(rgba.size(), size_t(width) * height * 4);
    std::memcpy(image.m_Pixels.GetData(), rgba.data(), rgba.size() * sizeof(float));
}

std::vector<float> RampPixels(uint32_t width, uint32_t height)
{
    std::vector<float> rgba;
    for (uint32_t i = 0; i < width * height; ++i)
        rgba.insert(rgba.end(), {i / 64.0f, 1.0f - i / 64.0f, 0.25f, 0.5f + i / 128.0f});
    return rgba;
}

// Runs the road with the recording host on a 6 x 5 float image (not whole
// blocks: the host pads it) and checks what every target shares: one call
// of the target's entry with a dense 6 x 5 surface, writing the level.
void RunRoad(int32_t target, const std::vector<float>& rgba, CImage& floatImage)
{
    CImage destination;
    MakeFloatImage(floatImage, rgba, 6, 5);
    ASSERT_TRUE(destination.Create(target, 6, 5, 1, 1));
    EXPECT_EQ(destination.m_Pixels.GetSize(), 2u * 2 * 16);
    g_Host = HostCall();
    ASSERT_EQ(CompressWithKernels(floatImage, target, destination, kRecordingHost), 1);
    EXPECT_EQ(g_Host.bc7Calls, target == ZTI_PF_BC7 ? 1 : 0);
    EXPECT_EQ(g_Host.bc6hCalls, target == ZTI_PF_BC6HU ? 1 : 0);
    EXPECT_EQ(g_Host.surface.width, 6);
    EXPECT_EQ(g_Host.surface.height, 5);
    EXPECT_EQ(g_Host.surface.stride, 6 * 16);
    EXPECT_EQ(g_Host.output, destination.m_Pixels.GetData());
    ASSERT_EQ(g_Host.pixels.size(), rgba.size());
}

TEST(CompressKernels, Bc7HandsTheHostTheFloatImageItselfWithTheProfile)
{
    const std::vector<float> rgba = RampPixels(6, 5);
    CImage floatImage;
    RunRoad(ZTI_PF_BC7, rgba, floatImage);
    EXPECT_EQ(g_Host.surface.pixels, reinterpret_cast<const float*>(floatImage.m_Pixels.GetData()));
    EXPECT_EQ(g_Host.pixels, rgba); // unscaled, alpha kept
    Bc7Settings profile;
    InitBc7Settings(&profile);
    EXPECT_TRUE(SameSettings(g_Host.bc7, profile));
}

TEST(CompressKernels, Bc6hHandsTheHostHalfPatternsWithAlphaZeroAndTheProfile)
{
    std::vector<float> rgba = RampPixels(6, 5);
    rgba[0] = 1.0f;   // 0x3C00
    rgba[1] = -0.25f; // no negatives in the unsigned format
    rgba[2] = 1.0e6f; // above the largest half
    CImage floatImage;
    RunRoad(ZTI_PF_BC6HU, rgba, floatImage);
    EXPECT_EQ(g_Host.pixels[0], 15360.0f);
    EXPECT_EQ(g_Host.pixels[1], 0.0f);
    EXPECT_EQ(g_Host.pixels[2], 31743.0f);
    for (size_t i = 0; i < rgba.size(); ++i)
    {
        const float expected = i % 4 == 3 ? 0.0f : Bc6hKernelValue(rgba[i]);
        ASSERT_EQ(g_Host.pixels[i], expected) << "float " << i;
    }
    Bc6hSettings profile;
    InitBc6hSettings(&profile);
    EXPECT_TRUE(SameSettings(g_Host.bc6h, profile));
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
