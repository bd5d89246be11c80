// CImage::Resample, ResizeTo and Resize: resized images against a direct
// reference computed from the published sRGB curves, colour round trips, the
// packing of every format's channels, high dynamic range values, and the
// inputs that must be refused.
#include "Heap/ZtTLHeap.h"
#include "Image/ZtIImage.h"
#include "Math/ZtTLFloat16.h"
#include "Platform/ZtPlatformDebug.h"
#include "Platform/ZtPlatformHeap.h"
#include "Resampler/ZtIResampleFilters.h"

#include "Support/ResampleReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{

constexpr float kSrgb = -2.2f; // the tool's default: any negative gamma selects sRGB

double SrgbToLinearReference(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double LinearToSrgbReference(double l)
{
    return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

// An image created with one level of the given format and size.
class TestImage : public CImage
{
public:
    TestImage(int32_t format, uint32_t width, uint32_t height)
    {
        EXPECT_EQ(Create(format, width, height, 1, 1), 1u);
    }
};

uint8_t* PixelAddress(CImage& image, uint32_t x, uint32_t y)
{
    return image.m_Pixels.GetData() + ((size_t)y * image.m_Width + x) * BytesPerPixel[image.m_Format];
}

// Pixels as R, G, B, A floats, for every uncompressed format.
void SetPixel(CImage& image, uint32_t x, uint32_t y, const float* rgba)
{
    uint8_t* p = PixelAddress(image, x, y);
    if (image.m_Format == ZTI_PF_R32G32B32A32F)
        std::memcpy(p, rgba, 16);
    else if (image.m_Format == ZTI_PF_R16G16B16A16F)
    {
        for (int c = 0; c < 4; ++c)
        {
            uint16_t half;
            CFloat16::FromFloat(&half, rgba[c]);
            std::memcpy(p + 2 * c, &half, 2);
        }
    }
    else
        StorePixelMasked(p, PackPixelFloat(image.m_Format, rgba), BytesPerPixel[image.m_Format]);
}

std::vector<float> GetPixel(CImage& image, uint32_t x, uint32_t y)
{
    std::vector<float> rgba(4);
    const uint8_t* p = PixelAddress(image, x, y);
    if (image.m_Format == ZTI_PF_R32G32B32A32F)
        std::memcpy(rgba.data(), p, 16);
    else if (image.m_Format == ZTI_PF_R16G16B16A16F)
    {
        uint16_t halves[4];
        std::memcpy(halves, p, 8);
        HalfPixelToFloat(halves, rgba.data());
    }
    else
        UnpackPixelFloat(image.m_Format, LoadPixelWord(p), rgba.data());
    return rgba;
}

// Channel c (0 R, 1 G, 2 B, 3 A) of a packed pixel as its integer code.
uint32_t GetCode(CImage& image, uint32_t x, uint32_t y, int c)
{
    const uint64_t word = LoadPixelWord(PixelAddress(image, x, y));
    return (uint32_t)(word >> ChannelShifts[image.m_Format][c]) & ChannelMax(image.m_Format, c);
}

void SetCodes(CImage& image, uint32_t x, uint32_t y, const uint32_t* codes)
{
    uint64_t word = 0;
    for (int c = 0; c < 4; ++c)
        word |= (uint64_t)codes[c] << ChannelShifts[image.m_Format][c];
    StorePixelMasked(PixelAddress(image, x, y), word, BytesPerPixel[image.m_Format]);
}

struct ImageCase
{
    uint32_t sourceWidth, sourceHeight, destinationWidth, destinationHeight;
    uint32_t filter;
    int32_t wrap;
};

const ImageCase kImageCases[] = {
    {9, 7, 4, 3, ZTI_RF_LANCZOS3, ZTI_WM_CLAMP}, {5, 3, 11, 8, ZTI_RF_KAISER, ZTI_WM_MIRROR},
    {6, 6, 1, 1, ZTI_RF_CATROM, ZTI_WM_CLAMP},   {1, 1, 3, 3, ZTI_RF_TENT, ZTI_WM_WRAP},
    {8, 8, 4, 4, ZTI_RF_BOX, ZTI_WM_CLAMP},      {7, 1, 3, 2, ZTI_RF_MITCHELL, ZTI_WM_WRAP},
    {12, 12, 5, 5, ZTI_RF_KAISER, ZTI_WM_CLAMP},
};

// 8-bit RGBA in sRGB mode against the reference: colour decoded with the sRGB
// curve, filtered in linear light, encoded back; alpha filtered as it is. The
// tables quantise linear light in 4096 steps, so colour may be one code off.
TEST(ImageResample, Rgba8SrgbMatchesTheDirectReference)
{
    for (const ImageCase& c : kImageCases)
    {
        TestImage source(ZTI_PF_R8G8B8A8, c.sourceWidth, c.sourceHeight);
        std::mt19937 random(c.filter * 31 + c.sourceWidth);
        std::vector<std::vector<double>> planes(4,
                                                std::vector<double>((size_t)c.sourceWidth * c.sourceHeight));
        for (uint32_t y = 0; y < c.sourceHeight; ++y)
        {
            for (uint32_t x = 0; x < c.sourceWidth; ++x)
            {
                uint32_t codes[4];
                for (int ch = 0; ch < 4; ++ch)
                {
                    codes[ch] = random() % 256;
                    const double v = codes[ch] / 255.0;
                    planes[ch][(size_t)y * c.sourceWidth + x] = ch == 3 ? v : SrgbToLinearReference(v);
                }
                SetCodes(source, x, y, codes);
            }
        }
        CImage destination;
        ASSERT_EQ(source.ResizeTo(c.destinationWidth, c.destinationHeight, c.filter, destination, kSrgb,
                                  c.wrap, 1.0f),
                  1u);
        ASSERT_EQ(destination.m_Width, c.destinationWidth);
        ASSERT_EQ(destination.m_Height, c.destinationHeight);
        ASSERT_EQ(destination.m_Format, ZTI_PF_R8G8B8A8);
        for (int ch = 0; ch < 4; ++ch)
        {
            const std::vector<double> expected =
                ReferenceResize(planes[ch], c.sourceWidth, c.sourceHeight, c.destinationWidth,
                                c.destinationHeight, c.filter, c.wrap);
            for (uint32_t y = 0; y < c.destinationHeight; ++y)
            {
                for (uint32_t x = 0; x < c.destinationWidth; ++x)
                {
                    const double value =
                        std::fmin(std::fmax(expected[(size_t)y * c.destinationWidth + x], 0.0), 1.0);
                    const double code = (ch == 3 ? value : LinearToSrgbReference(value)) * 255.0;
                    EXPECT_NEAR((double)GetCode(destination, x, y, ch), code, ch == 3 ? 0.5 + 1e-4 : 1.0)
                        << ResampleFilterNames[c.filter] << " " << c.sourceWidth << "x" << c.sourceHeight
                        << "->" << c.destinationWidth << "x" << c.destinationHeight << " channel " << ch
                        << " at " << x << "," << y;
                }
            }
        }
    }
}

// Float and half images apply the curves without tables: a power law of 1 is
// the plain filter, sRGB mode the published curves; values above 1 are kept.
TEST(ImageResample, FloatAndHalfMatchTheDirectReference)
{
    for (int32_t format : {ZTI_PF_R32G32B32A32F, ZTI_PF_R16G16B16A16F})
    {
        for (float gamma : {1.0f, kSrgb, 2.2f})
        {
            for (const ImageCase& c : kImageCases)
            {
                TestImage source(format, c.sourceWidth, c.sourceHeight);
                std::mt19937 random(c.filter * 17 + c.sourceHeight);
                std::uniform_real_distribution<float> colour(0.0f, 4.0f), alpha(0.0f, 1.0f);
                std::vector<std::vector<double>> planes(
                    4, std::vector<double>((size_t)c.sourceWidth * c.sourceHeight));
                for (uint32_t y = 0; y < c.sourceHeight; ++y)
                {
                    for (uint32_t x = 0; x < c.sourceWidth; ++x)
                    {
                        float rgba[4] = {colour(random), colour(random), colour(random), alpha(random)};
                        SetPixel(source, x, y, rgba);
                        const std::vector<float> stored = GetPixel(source, x, y);
                        for (int ch = 0; ch < 4; ++ch)
                        {
                            const double v = stored[ch];
                            planes[ch][(size_t)y * c.sourceWidth + x] = ch == 3 ? v
                                                                        : gamma < 0
                                                                            ? SrgbToLinearReference(v)
                                                                            : std::pow(v, (double)gamma);
                        }
                    }
                }
                CImage destination;
                ASSERT_EQ(source.ResizeTo(c.destinationWidth, c.destinationHeight, c.filter, destination,
                                          gamma, c.wrap, 1.0f),
                          1u);
                for (int ch = 0; ch < 4; ++ch)
                {
                    const std::vector<double> expected =
                        ReferenceResize(planes[ch], c.sourceWidth, c.sourceHeight, c.destinationWidth,
                                        c.destinationHeight, c.filter, c.wrap);
                    for (uint32_t y = 0; y < c.destinationHeight; ++y)
                    {
                        for (uint32_t x = 0; x < c.destinationWidth; ++x)
                        {
                            double value = std::fmax(expected[(size_t)y * c.destinationWidth + x], 0.0);
                            if (ch == 3)
                                value = std::fmin(value, 1.0);
                            else
                                value =
                                    gamma < 0 ? LinearToSrgbReference(value) : std::pow(value, 1.0 / gamma);
                            // Halves keep 11 significant bits and truncate.
                            const double tolerance =
                                format == ZTI_PF_R16G16B16A16F ? 2e-3 * value + 1e-4 : 1e-4;
                            EXPECT_NEAR(GetPixel(destination, x, y)[ch], value, tolerance)
                                << "format " << format << " gamma " << gamma << " "
                                << ResampleFilterNames[c.filter] << " channel " << ch << " at " << x << ","
                                << y;
                        }
                    }
                }
            }
        }
    }
}

// A 256 x 2 image whose column x holds code x in every colour channel, halved
// vertically with a box: each linear value is averaged with itself, so only the
// table round trip acts on it.
std::vector<uint32_t> RoundTripCodes(float gamma)
{
    TestImage source(ZTI_PF_R8G8B8, 256, 2);
    for (uint32_t y = 0; y < 2; ++y)
    {
        for (uint32_t x = 0; x < 256; ++x)
        {
            const uint32_t codes[4] = {x, x, x, 0};
            SetCodes(source, x, y, codes);
        }
    }
    CImage destination;
    EXPECT_EQ(source.ResizeTo(256, 1, ZTI_RF_BOX, destination, gamma, ZTI_WM_CLAMP, 1.0f), 1u);
    std::vector<uint32_t> result(256);
    for (uint32_t x = 0; x < 256; ++x)
    {
        result[x] = GetCode(destination, x, 0, 0);
        EXPECT_EQ(GetCode(destination, x, 0, 1), result[x]);
        EXPECT_EQ(GetCode(destination, x, 0, 2), result[x]);
    }
    return result;
}

TEST(ImageResample, ColourCodesSurviveTheCurves)
{
    const std::vector<uint32_t> srgb = RoundTripCodes(kSrgb);
    const std::vector<uint32_t> linear = RoundTripCodes(1.0f);
    const std::vector<uint32_t> gamma22 = RoundTripCodes(2.2f);
    for (uint32_t code = 0; code < 256; ++code)
    {
        EXPECT_EQ(srgb[code], code);
        EXPECT_EQ(linear[code], code);
        // 4096 linear steps cannot tell the darkest codes of a 2.2 power law
        // apart; from there on every code comes back.
        if (code >= 24)
            EXPECT_EQ(gamma22[code], code);
        else
            EXPECT_NEAR((double)gamma22[code], (double)code, 4.0);
    }
    EXPECT_EQ(gamma22[0], 0u);
    EXPECT_EQ(gamma22[255], 255u);
}

// A gamma of 0 (what -rgbe and -gamma 0 give) means no curve, not black.
TEST(ImageResample, GammaZeroMeansNoCurve)
{
    for (int32_t format : {ZTI_PF_R8G8B8A8, ZTI_PF_R32G32B32A32F})
    {
        TestImage source(format, 6, 5);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        for (uint32_t y = 0; y < 5; ++y)
        {
            for (uint32_t x = 0; x < 6; ++x)
            {
                const float rgba[4] = {value(random), value(random), value(random), value(random)};
                SetPixel(source, x, y, rgba);
            }
        }
        CImage withZero, withOne;
        ASSERT_EQ(source.ResizeTo(3, 2, ZTI_RF_LANCZOS3, withZero, 0.0f, ZTI_WM_CLAMP, 1.0f), 1u);
        ASSERT_EQ(source.ResizeTo(3, 2, ZTI_RF_LANCZOS3, withOne, 1.0f, ZTI_WM_CLAMP, 1.0f), 1u);
        ASSERT_EQ(withZero.m_Pixels.GetSize(), withOne.m_Pixels.GetSize());
        EXPECT_EQ(
            std::memcmp(withZero.m_Pixels.GetData(), withOne.m_Pixels.GetData(), withOne.m_Pixels.GetSize()),
            0);
        float sum = 0.0f;
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 3; ++x)
                sum += GetPixel(withZero, x, y)[0];
        EXPECT_GT(sum, 0.5f);
    }
}

// Four pixels of one row averaged with a box to one pixel, in sRGB mode.
TEST(ImageResample, BoxAveragesInLinearLight)
{
    struct Case
    {
        int32_t format;
        uint32_t codes[4][4]; // four source pixels, R G B A codes
        uint32_t expected[4];
    };
    const Case cases[] = {
        // Black and white average to linear 0.5, sRGB code 188; alpha 0.5 rounds to 128.
        {ZTI_PF_R8G8B8A8,
         {{0, 255, 0, 0}, {255, 0, 0, 255}, {0, 255, 0, 0}, {255, 0, 0, 255}},
         {188, 188, 0, 128}},
        // Alpha of 1, 4 and 16 bits rounds to the nearest code too.
        {ZTI_PF_R5G5B5A1, {{31, 0, 0, 1}, {31, 0, 0, 1}, {31, 0, 0, 1}, {31, 0, 0, 0}}, {31, 0, 0, 1}},
        {ZTI_PF_R5G5B5A1, {{0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {0, 0, 0, 0}},
        {ZTI_PF_R4G4B4A4,
         {{15, 15, 15, 15}, {15, 15, 15, 0}, {15, 15, 15, 15}, {15, 15, 15, 0}},
         {15, 15, 15, 8}},
        {ZTI_PF_R16G16B16A16, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {0, 0, 0, 0}},
        // 16-bit colour passes the 8-bit tables: codes come back as code x 257.
        {ZTI_PF_R16G16B16A16,
         {{65535, 65535, 0, 65535}, {65535, 65535, 0, 65535}, {65535, 0, 0, 65535}, {65535, 0, 0, 65535}},
         {65535, 188 * 257, 0, 65535}},
    };
    for (const Case& c : cases)
    {
        TestImage source(c.format, 4, 1);
        for (uint32_t x = 0; x < 4; ++x)
            SetCodes(source, x, 0, c.codes[x]);
        CImage destination;
        ASSERT_EQ(source.ResizeTo(1, 1, ZTI_RF_BOX, destination, kSrgb, ZTI_WM_CLAMP, 1.0f), 1u);
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(GetCode(destination, 0, 0, ch), c.expected[ch])
                << "format " << c.format << " channel " << ch;
    }
}

// Every format carries each of its channels in place: a uniform image with one
// channel at its largest code and the others at 0 keeps exactly that.
TEST(ImageResample, EveryFormatKeepsItsChannelsInPlace)
{
    for (int32_t format = ZTI_PF_A8; format <= ZTI_PF_R32G32B32A32F; ++format)
    {
        for (int lit = 0; lit < 4; ++lit)
        {
            const bool wide = format >= ZTI_PF_R16G16B16A16F;
            if (!wide && ChannelBits[format][lit] == 0)
                continue;
            float rgba[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            rgba[lit] = 1.0f;
            TestImage source(format, 5, 4);
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 5; ++x)
                    SetPixel(source, x, y, rgba);
            CImage destination;
            ASSERT_EQ(source.ResizeTo(3, 7, ZTI_RF_TENT, destination, kSrgb, ZTI_WM_CLAMP, 1.0f), 1u);
            // Packed codes come back exactly; a half keeps 1.0 to within its last
            // bit, which its truncating conversion may drop.
            const std::vector<float> expected = GetPixel(source, 0, 0);
            for (uint32_t y = 0; y < 7; ++y)
            {
                for (uint32_t x = 0; x < 3; ++x)
                {
                    const std::vector<float> actual = GetPixel(destination, x, y);
                    for (int c = 0; c < 4; ++c)
                    {
                        EXPECT_NEAR(actual[c], expected[c], wide ? 1e-3f : 0.0f)
                            << "format " << format << " lit channel " << lit << " channel " << c;
                    }
                }
            }
        }
    }
}

// Out-of-range half and float values: colour above 1 stays above 1, below 0 and
// NaN become 0, and none of them spreads into the neighbours.
TEST(ImageResample, FloatValuesOutsideTheUnitRange)
{
    for (int32_t format : {ZTI_PF_R32G32B32A32F, ZTI_PF_R16G16B16A16F})
    {
        for (float gamma : {kSrgb, 2.2f, 1.0f})
        {
            TestImage source(format, 4, 4);
            const float special[] = {1.5f, -0.5f, NAN, INFINITY};
            for (uint32_t y = 0; y < 4; ++y)
            {
                for (uint32_t x = 0; x < 4; ++x)
                {
                    const float v = special[x];
                    const float rgba[4] = {v, 8.0f, v, v};
                    SetPixel(source, x, y, rgba);
                }
            }
            CImage destination;
            // Tall box: each column keeps its own values.
            ASSERT_EQ(source.ResizeTo(4, 2, ZTI_RF_BOX, destination, gamma, ZTI_WM_CLAMP, 1.0f), 1u);
            for (uint32_t y = 0; y < 2; ++y)
            {
                const std::vector<float> high = GetPixel(destination, 0, y);
                EXPECT_NEAR(high[0], 1.5f, 1.5f * 2e-3f) << gamma;
                EXPECT_NEAR(high[1], 8.0f, 8.0f * 2e-3f) << gamma;
                EXPECT_EQ(high[3], 1.0f);
                for (uint32_t x = 1; x <= 2; ++x)
                {
                    const std::vector<float> low = GetPixel(destination, x, y);
                    EXPECT_EQ(low[0], 0.0f) << "column " << x;
                    EXPECT_EQ(low[3], 0.0f) << "column " << x;
                    EXPECT_NEAR(low[1], 8.0f, 8.0f * 2e-3f);
                }
            }
            // A wide filter mixes all columns; the results stay finite.
            CImage mixed;
            ASSERT_EQ(source.ResizeTo(3, 3, ZTI_RF_LANCZOS3, mixed, gamma, ZTI_WM_CLAMP, 1.0f), 1u);
            for (uint32_t y = 0; y < 3; ++y)
                for (uint32_t x = 0; x < 3; ++x)
                    for (float v : GetPixel(mixed, x, y))
                        EXPECT_FALSE(std::isnan(v)) << "format " << format << " gamma " << gamma;
        }
    }
}

TEST(ImageResample, InvalidFilterIsReported)
{
    TestImage source(ZTI_PF_R8G8B8A8, 4, 4);
    for (int32_t filter : {17, -1, 1000})
    {
        TestImage destination(ZTI_PF_R8G8B8A8, 2, 2);
        ztplatform::CDebugCapture capture;
        EXPECT_EQ(source.Resample(2, 2, filter, destination, kSrgb, ZTI_WM_CLAMP, 1.0f), 0u);
        EXPECT_EQ(capture.Text(), "CImage::Resample(): Invalid filter.\r\n");
    }
}

TEST(ImageResample, BlockFormatsAreRefusedButTheSameSizeIsKept)
{
    TestImage blocks(ZTI_PF_DXT1, 8, 8);
    blocks.m_Pixels[0] = 0x5A;
    EXPECT_EQ(blocks.Resize(8, 8, ZTI_RF_BOX, kSrgb, ZTI_WM_CLAMP, 1.0f), 1u);
    EXPECT_EQ(blocks.m_Pixels[0], 0x5A);
    CImage destination;
    EXPECT_EQ(blocks.ResizeTo(4, 4, ZTI_RF_BOX, destination, kSrgb, ZTI_WM_CLAMP, 1.0f), 0u);
    EXPECT_EQ(blocks.Resize(4, 4, ZTI_RF_BOX, kSrgb, ZTI_WM_CLAMP, 1.0f), 0u);
    EXPECT_EQ(blocks.m_Width, 8u);
    EXPECT_EQ(blocks.m_Format, ZTI_PF_DXT1);
}

// Sizes of 0, images without a format, and destinations that do not match are
// refused without touching memory they do not own.
TEST(ImageResample, RefusesWhatCannotBeResampled)
{
    TestImage source(ZTI_PF_R8G8B8A8, 4, 4);
    CImage destination;
    EXPECT_EQ(source.ResizeTo(0, 4, ZTI_RF_BOX, destination, kSrgb, ZTI_WM_WRAP, 1.0f), 0u);
    EXPECT_EQ(source.ResizeTo(4, 0, ZTI_RF_BOX, destination, kSrgb, ZTI_WM_WRAP, 1.0f), 0u);
    EXPECT_EQ(source.Resize(0, 0, ZTI_RF_BOX, kSrgb, ZTI_WM_WRAP, 1.0f), 0u);
    EXPECT_EQ(source.m_Width, 4u);

    TestImage empty(ZTI_PF_R8G8B8A8, 0, 0);
    EXPECT_EQ(empty.ResizeTo(2, 2, ZTI_RF_BOX, destination, kSrgb, ZTI_WM_WRAP, 1.0f), 0u);
    CImage noFormat;
    EXPECT_EQ(noFormat.ResizeTo(2, 2, ZTI_RF_BOX, destination, kSrgb, ZTI_WM_CLAMP, 1.0f), 0u);

    TestImage otherFormat(ZTI_PF_R5G6B5, 2, 2);
    EXPECT_EQ(source.Resample(2, 2, ZTI_RF_BOX, otherFormat, kSrgb, ZTI_WM_CLAMP, 1.0f), 0u);
    TestImage otherSize(ZTI_PF_R8G8B8A8, 3, 2);
    EXPECT_EQ(source.Resample(2, 2, ZTI_RF_BOX, otherSize, kSrgb, ZTI_WM_CLAMP, 1.0f), 0u);
    EXPECT_EQ(source.Resample(2, 2, ZTI_RF_BOX, source, kSrgb, ZTI_WM_CLAMP, 1.0f), 0u);
    EXPECT_EQ(source.ResizeTo(2, 2, ZTI_RF_BOX, source, kSrgb, ZTI_WM_CLAMP, 1.0f), 0u);
    EXPECT_EQ(source.m_Width, 4u);
    TestImage shortStorage(ZTI_PF_R8G8B8A8, 2, 2);
    ASSERT_EQ(shortStorage.m_Pixels.Resize(16), 1u);
    EXPECT_EQ(source.Resample(2, 2, ZTI_RF_BOX, shortStorage, kSrgb, ZTI_WM_CLAMP, 1.0f), 0u);

    // A destination row that needs more source rows than the scan slots hold.
    TestImage tall(ZTI_PF_A8, 1, 20000);
    EXPECT_EQ(tall.ResizeTo(1, 1, ZTI_RF_BOX, destination, kSrgb, ZTI_WM_CLAMP, 1.0f), 0u);
}

// A size whose contributor rows the resampler cannot hold is refused before
// the destination is made: 300 million columns would be a 900 MB level and
// 4.8 GB of contributor rows.
TEST(ImageResample, SizesBeyondTheResamplerAreRefusedBeforeAllocating)
{
    TestImage source(ZTI_PF_R8G8B8, 6, 4);
    CImage destination;
    EXPECT_EQ(source.ResizeTo(300000000, 1, ZTI_RF_BOX, destination, kSrgb, ZTI_WM_CLAMP, 1.0f), 0u);
    EXPECT_EQ(destination.m_Format, ZTI_PF_NONE);
    EXPECT_EQ(destination.m_Pixels.GetSize(), 0u);
    EXPECT_EQ(source.Resize(300000000, 1, ZTI_RF_BOX, kSrgb, ZTI_WM_CLAMP, 1.0f), 0u);
    EXPECT_EQ(source.m_Width, 6u);
}

TEST(ImageResample, ResizeReplacesTheImageAndResizeToCarriesTheColourSpace)
{
    TestImage image(ZTI_PF_R8G8B8, 6, 4);
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x)
            SetPixel(image, x, y, grey);
    image.m_Linear = 0;
    CImage destination;
    ASSERT_EQ(image.ResizeTo(3, 2, ZTI_RF_KAISER, destination, kSrgb, ZTI_WM_CLAMP, 1.0f), 1u);
    EXPECT_EQ(destination.m_Linear, 0u);
    EXPECT_EQ(destination.m_Pitch, 9u);
    EXPECT_EQ(destination.m_MipLevels.GetSize(), 0u);

    ASSERT_EQ(image.Resize(12, 9, ZTI_RF_KAISER, kSrgb, ZTI_WM_CLAMP, 1.0f), 1u);
    EXPECT_EQ(image.m_Width, 12u);
    EXPECT_EQ(image.m_Height, 9u);
    EXPECT_EQ(image.m_Pitch, 36u);
    EXPECT_EQ(image.m_Linear, 0u);
    for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < 12; ++x)
            EXPECT_EQ(GetPixel(image, x, y), GetPixel(destination, 0, 0));

    // The same size copies through ResizeTo and leaves Resize alone.
    CImage copy;
    ASSERT_EQ(image.ResizeTo(12, 9, ZTI_RF_BOX, copy, kSrgb, ZTI_WM_CLAMP, 1.0f), 1u);
    ASSERT_EQ(copy.m_Pixels.GetSize(), image.m_Pixels.GetSize());
    EXPECT_EQ(std::memcmp(copy.m_Pixels.GetData(), image.m_Pixels.GetData(), image.m_Pixels.GetSize()), 0);
}

// Running out of memory anywhere in Resize, also in the final copy into the
// image, is a failed resize and never ends the process. Each round starts a
// fresh main heap that cannot take pools much larger than the image, and makes
// the k-th request for more memory fail.
TEST(ImageResample, ResizeSurvivesRunningOutOfMemory)
{
    const uint32_t side = 1024;
    const uint64_t imageBytes = (uint64_t)side * side * 16 + 8;
    bool copyFailed = false, succeeded = false;
    for (uint64_t k = 1; k <= 8; ++k)
    {
        ztstd::StopMainHeap();
        ASSERT_EQ(ztstd::StartMainHeap(65536, 1), 1u);
        ztplatform::PlatformHeapResetTestHooks();
        ztplatform::PlatformHeapSetSizeCap(imageBytes + 65536);
        {
            TestImage image(ZTI_PF_R32G32B32A32F, 4, 4);
            const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x)
                    SetPixel(image, x, y, grey);
            ztplatform::PlatformHeapFailRequest(k);
            const uint32_t result = image.Resize(side, side, ZTI_RF_TENT, 1.0f, ZTI_WM_CLAMP, 1.0f);
            ztplatform::PlatformHeapResetTestHooks();
            if (result == 1)
            {
                succeeded = true;
                EXPECT_EQ(image.m_Width, side);
                EXPECT_NEAR(GetPixel(image, side - 1, side - 1)[0], 0.5f, 1e-6f);
            }
            else if (image.m_Width == 4)
                EXPECT_NEAR(GetPixel(image, 3, 3)[0], 0.5f, 1e-6f) << "a failed resize leaves the image";
            else
            {
                // The copy into the image failed after the image was emptied.
                copyFailed = true;
                EXPECT_EQ(image.m_Format, ZTI_PF_NONE);
            }
        }
    }
    ztstd::StopMainHeap();
    ASSERT_EQ(ztstd::StartMainHeap(65536, 1), 1u);
    EXPECT_TRUE(succeeded);
    EXPECT_TRUE(copyFailed);
}

} // namespace
