// The in-place passes: vertical flip, alpha premultiplication (linear and sRGB),
// normal renormalisation, and the sRGB curves they share with the resampler.
#include "Image/ZtIColorSpace.h"
#include "Image/ZtIImage.h"

#include "ImageTestSupport.h"
#include "Math/ZtTLFloat16.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace
{
std::vector<uint8_t> Bytes(const CByteVector& level)
{
    return std::vector<uint8_t>(level.begin(), level.end());
}

// An R8G8B8 image whose top-level pixel (x, y) is 0x010000 * y + x, and whose mip
// levels hold their own recognisable bytes.
void MakeRowImage(CImage& image, uint32_t width, uint32_t height)
{
    UseMallocStorage(image);
    ASSERT_EQ(image.Create(ZTI_PF_R8G8B8, width, height, 0, 1), 1u);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            StorePixelMasked(image.m_Pixels.GetData() + RowOffset(image.m_Pitch, y) + 3 * x, 0x010000 * y + x,
                             3);
    for (CByteVector& level : image.m_MipLevels)
        for (uint32_t i = 0; i < level.GetSize() - ZTI_LEVEL_SPARE_BYTES; ++i)
            level[i] = (uint8_t)(i + 1);
}

TEST(ImagePasses, FlipReversesTheRowsOfTheTopLevelOnly)
{
    for (uint32_t height : {1u, 2u, 3u, 4u})
    {
        SCOPED_TRACE(testing::Message() << "height " << height);
        CImage image;
        MakeRowImage(image, 3, height);
        std::vector<std::vector<uint8_t>> mips;
        for (const CByteVector& level : image.m_MipLevels)
            mips.push_back(Bytes(level));

        EXPECT_EQ(image.FlipVertical(), 1u);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < 3; ++x)
                EXPECT_EQ(WordAt(image, x, y) & 0xFFFFFF, 0x010000u * (height - 1 - y) + x) << x << ", " << y;
        ASSERT_EQ(image.m_MipLevels.GetSize(), mips.size());
        for (size_t k = 0; k < mips.size(); ++k)
            EXPECT_EQ(Bytes(image.m_MipLevels[(uint16_t)k]), mips[k]) << "level " << k + 1;
    }
}

// A block image holds a quarter of its height in block rows: it is left alone.
TEST(ImagePasses, PassesLeaveBlockImagesUntouched)
{
    for (int32_t format : {ZTI_PF_DXT1, ZTI_PF_DXT5, ZTI_PF_BC7})
    {
        CImage image;
        UseMallocStorage(image);
        ASSERT_EQ(image.Create(format, 256, 256, 1, 1), 1u);
        for (uint32_t i = 0; i < image.m_Pixels.GetSize(); ++i)
            image.m_Pixels[i] = (uint8_t)(i * 7);
        const std::vector<uint8_t> before = Bytes(image.m_Pixels);
        EXPECT_EQ(image.FlipVertical(), 0u) << format;
        EXPECT_EQ(image.PremultiplyAlpha(), 0u) << format;
        EXPECT_EQ(image.Normalize(), 0u) << format;
        EXPECT_EQ(Bytes(image.m_Pixels), before) << format;
    }

    CImage empty;
    EXPECT_EQ(empty.FlipVertical(), 0u);
    EXPECT_EQ(empty.PremultiplyAlpha(), 0u);
    EXPECT_EQ(empty.Normalize(), 0u);
}

TEST(ImagePasses, PassesRefuseBrokenLayouts)
{
    CImage image;
    MakeRowImage(image, 4, 4);
    ASSERT_EQ(image.m_Pixels.Resize(20), 1u); // shorter than its rows
    const std::vector<uint8_t> before = Bytes(image.m_Pixels);
    EXPECT_EQ(image.FlipVertical(), 0u);
    EXPECT_EQ(image.PremultiplyAlpha(), 0u);
    EXPECT_EQ(image.Normalize(), 0u);
    EXPECT_EQ(Bytes(image.m_Pixels), before);
}

TEST(ImagePasses, PremultiplyLinear)
{
    CImage image;
    UseMallocStorage(image);
    ASSERT_EQ(image.Create(ZTI_PF_R8G8B8A8, 2, 1, 0, 1), 1u);
    FillLevel(image.m_Pixels, ZTI_PF_R8G8B8A8, {0xFF800080, 0x12345600});
    FillLevel(image.m_MipLevels[0], ZTI_PF_R8G8B8A8, {0xFFFFFF33});
    EXPECT_EQ(image.PremultiplyAlpha(), 1u);
    // 1.0 x 128/255 packs to 128; (128/255)^2 x 255 + 0.5 truncates to 64.
    EXPECT_EQ(WordAt(image, 0, 0) & 0xFFFFFFFF, 0x80400080u);
    EXPECT_EQ(WordAt(image, 1, 0) & 0xFFFFFFFF, 0x00000000u);
    EXPECT_EQ(LoadPixelWord32(image.m_MipLevels[0].GetData()), 0x33333333u);

    // Without alpha (alpha reads as 1) nothing changes.
    CImage opaque;
    ASSERT_EQ(opaque.Create(ZTI_PF_R5G6B5, 3, 1, 1, 1), 1u);
    FillLevel(opaque.m_Pixels, ZTI_PF_R5G6B5, {0x1234, 0xFFFF, 0x8001});
    const std::vector<uint8_t> before = Bytes(opaque.m_Pixels);
    EXPECT_EQ(opaque.PremultiplyAlpha(), 1u);
    EXPECT_EQ(Bytes(opaque.m_Pixels), before);
}

TEST(ImagePasses, PremultiplySrgbGoesThroughLinearLight)
{
    CImage image;
    ASSERT_EQ(image.Create(ZTI_PF_R32G32B32A32F, 2, 1, 1, 0), 1u);
    const float opaque[4] = {0.2f, 0.5f, 0.9f, 1.0f};
    const float half[4] = {0.2f, 0.5f, 0.9f, 0.5f};
    SetFloatsAt(image.m_Pixels, 0, opaque);
    SetFloatsAt(image.m_Pixels, 1, half);
    EXPECT_EQ(image.PremultiplyAlpha(), 1u);
    float rgba[4];
    FloatsAt(image.m_Pixels, 0, rgba);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(rgba[c], opaque[c], 1e-6f) << c;
    EXPECT_EQ(rgba[3], 1.0f);
    FloatsAt(image.m_Pixels, 1, rgba);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(rgba[c], LinearToSrgb(SrgbToLinear(half[c]) * 0.5f)) << c;
    // Half the light is far more than half the sRGB code.
    EXPECT_NEAR(rgba[1], 0.3613f, 1e-3f);
    EXPECT_EQ(rgba[3], 0.5f);

    // The same pixel linear is a plain product.
    image.m_Linear = 1;
    SetFloatsAt(image.m_Pixels, 1, half);
    EXPECT_EQ(image.PremultiplyAlpha(), 1u);
    FloatsAt(image.m_Pixels, 1, rgba);
    EXPECT_EQ(rgba[1], 0.25f);
}

TEST(ImagePasses, PremultiplyHalfPixels)
{
    CImage image;
    ASSERT_EQ(image.Create(ZTI_PF_R16G16B16A16F, 1, 1, 1, 1), 1u);
    const uint16_t pixel[4] = {0x3C00 /* 1 */, 0x3800 /* 0.5 */, 0x0000, 0x3400 /* 0.25 */};
    std::memcpy(image.m_Pixels.GetData(), pixel, 8);
    EXPECT_EQ(image.PremultiplyAlpha(), 1u);
    uint16_t result[4];
    std::memcpy(result, image.m_Pixels.GetData(), 8);
    EXPECT_EQ(result[0], 0x3400); // 0.25
    EXPECT_EQ(result[1], 0x3000); // 0.125
    EXPECT_EQ(result[2], 0x0000);
    EXPECT_EQ(result[3], 0x3400);
}

TEST(ImagePasses, NormalizeMakesUnitVectors)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float in[4];
        float out[4];
    };
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f, 0.7f}, {0.5f, 0.5f, 0.5f, 0.7f}}, // zero vector: left alone
        {{1.0f, 0.5f, 0.5f, 0.3f}, {1.0f, 0.5f, 0.5f, 0.3f}}, // already unit length
        {{1.0f, 1.0f, 0.5f, 0.2f}, {0.8535534f, 0.8535534f, 0.5f, 0.2f}},
        {{0.5f, 0.5f, 0.0f, 1.0f}, {0.5f, 0.5f, 0.0f, 1.0f}},
        {{0.5f, 0.5f, 3.0f, 1.0f}, {0.5f, 0.5f, 1.0f, 1.0f}},
    };
    CImage image;
    ASSERT_EQ(image.Create(ZTI_PF_R32G32B32A32F, 6, 1, 1, 1), 1u);
    for (size_t i = 0; i < std::size(cases); ++i)
        SetFloatsAt(image.m_Pixels, i, cases[i].in);
    const float nanPixel[4] = {nan, 0.5f, 0.5f, 1.0f};
    SetFloatsAt(image.m_Pixels, 5, nanPixel);

    EXPECT_EQ(image.Normalize(), 1u);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        float rgba[4];
        FloatsAt(image.m_Pixels, i, rgba);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(rgba[c], cases[i].out[c], 2e-7f) << "pixel " << i << ", channel " << c;
    }
    // A NaN length leaves the pixel's bits as they were.
    EXPECT_EQ(std::memcmp(image.m_Pixels.GetData() + 5 * 16, nanPixel, 16), 0);
}

TEST(ImagePasses, NormalizePackedPixelsOnEveryLevel)
{
    CImage image;
    UseMallocStorage(image);
    ASSERT_EQ(image.Create(ZTI_PF_R8G8B8A8, 2, 2, 0, 1), 1u);
    FillLevel(image.m_Pixels, ZTI_PF_R8G8B8A8, {0xFFFF8042, 0x80808011, 0xFF808001, 0x00808000});
    FillLevel(image.m_MipLevels[0], ZTI_PF_R8G8B8A8, {0xFFFF8042});
    EXPECT_EQ(image.Normalize(), 1u);
    // (1, 1, 0.00392) becomes 0.853552 for red and green (code 218), blue stays 128.
    EXPECT_EQ(WordAt(image, 0, 0) & 0xFFFFFFFF, 0xDADA8042u);
    // Code 128 is not exactly 0.5: the short vector (1, 1, 1) / 127.5 grows to
    // unit length, 0.788675 (code 201) per channel.
    EXPECT_EQ(WordAt(image, 1, 0) & 0xFFFFFFFF, 0xC9C9C911u);
    EXPECT_EQ(WordAt(image, 0, 1) & 0xFFFFFFFF, 0xFF808001u);
    EXPECT_EQ(WordAt(image, 1, 1) & 0xFFFFFFFF, 0x00808000u);
    EXPECT_EQ(LoadPixelWord32(image.m_MipLevels[0].GetData()), 0xDADA8042u);
}

TEST(ColorSpace, SrgbCurvesAtTheirThresholds)
{
    // The thresholds themselves take the straight segment.
    EXPECT_EQ(SrgbToLinear(0.04045f), 0.04045f * 0.07739938f);
    EXPECT_EQ(LinearToSrgb(0.0031308f), 0.0031308f * 12.92f);
    EXPECT_EQ(SrgbToLinear(0.0f), 0.0f);
    EXPECT_EQ(LinearToSrgb(0.0f), 0.0f);
    EXPECT_NEAR(SrgbToLinear(1.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(LinearToSrgb(1.0f), 1.0f, 1e-6f);
    // Both segments meet: just above a threshold the curve continues the line.
    const float above = std::nextafter(0.04045f, 1.0f);
    EXPECT_NEAR(SrgbToLinear(above), 0.04045f / 12.92f, 1e-6f);
    const float aboveLinear = std::nextafter(0.0031308f, 1.0f);
    EXPECT_NEAR(LinearToSrgb(aboveLinear), 0.0031308f * 12.92f, 1e-6f);
    // Mid-grey, and the round trip.
    EXPECT_NEAR(SrgbToLinear(0.5f), 0.21404114f, 1e-6f);
    EXPECT_NEAR(LinearToSrgb(0.21404114f), 0.5f, 1e-6f);
    for (int code = 0; code <= 255; ++code)
        EXPECT_NEAR(LinearToSrgb(SrgbToLinear(code / 255.0f)), code / 255.0f, 2e-6f) << code;
    // NaN takes the straight segment and stays NaN.
    EXPECT_TRUE(std::isnan(SrgbToLinear(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(LinearToSrgb(std::numeric_limits<float>::quiet_NaN())));
}
} // namespace
