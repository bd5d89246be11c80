// CImage::Convert: every pair of uncompressed formats against the single-pixel
// functions, the level chain, and the refusal of what it cannot address.
#include "Image/ZtIImage.h"

#include "ImageTestSupport.h"
#include "Math/ZtTLFloat16.h"

#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// Bytes of one pixel of format target made from pixel i of a source level, by the
// single-pixel rules.
std::vector<uint8_t> ExpectedPixel(int32_t source, int32_t target, const uint8_t* pixel)
{
    std::vector<uint8_t> out(16 + 8, 0);
    // Same format means the expected bytes are the source bytes themselves, whatever the format.
    if (source == target)
        return std::vector<uint8_t>(pixel, pixel + BytesPerPixel[source]);
    float floats[4];
    uint16_t halves[4];
    if (IsPackedFormat(source))
    {
        // The loaded word may reach into the next pixel or the spare bytes; the mask keeps only
        // the source's own bytes so neighbours cannot change the expected result.
        const uint64_t word = LoadPixelWord(pixel) & PixelByteMasks[BytesPerPixel[source]];
        // Packed-to-packed goes through ConvertPixel; a non-packed target is either four floats
        // or, by elimination, four halves.
        if (IsPackedFormat(target))
            StorePixelWord(out.data(), ConvertPixel(source, target, word));
        else if (target == ZTI_PF_R32G32B32A32F)
        {
            UnpackPixelFloat(source, word, floats);
            std::memcpy(out.data(), floats, 16);
        }
        else
        {
            UnpackPixelHalf(source, word, halves);
            std::memcpy(out.data(), halves, 8);
        }
    }
    else if (source == ZTI_PF_R32G32B32A32F)
    {
        // The floats are copied out first so the source pointer is never read as a float array,
        // whatever its alignment.
        std::memcpy(floats, pixel, 16);
        if (IsPackedFormat(target))
            StorePixelWord(out.data(), PackPixelFloat(target, floats));
        else
        {
            // Halves are made one channel at a time from the floats, so NaN and infinity in the
            // source reach the half encoding unchanged in kind.
            for (int c = 0; c < 4; ++c)
                CFloat16::FromFloat(&halves[c], floats[c]);
            std::memcpy(out.data(), halves, 8);
        }
    }
    else
    {
        std::memcpy(halves, pixel, 8);
        if (IsPackedFormat(target))
            StorePixelWord(out.data(), PackPixelHalf(target, halves));
        else
        {
            // A half source into the float target widens all four channels at once.
            HalfPixelToFloat(halves, floats);
            std::memcpy(out.data(), floats, 16);
        }
    }
    out.resize(BytesPerPixel[target]);
    return out;
}

// Fills every pixel byte of every level: random bits for packed and half
// formats, floats in and around [0, 1] (with NaN and infinities) for floats.
void FillRandomly(CImage& image, std::mt19937& random)
{
    // Besides ordinary values, this mix gives the converters negatives, values above one, NaN,
    // infinity and a tiny value.
    const float specials[] = {0.0f,
                              1.0f,
                              -0.5f,
                              1.5f,
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              0.5f,
                              1e-8f};
    // Ordinary float values stray slightly past both ends of [0, 1].
    std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
    for (uint32_t k = 0; k < GetImageLevelCount(image); ++k)
    {
        CByteVector& level = GetImageLevel(image, k);
        // Only pixel bytes are filled; the trailing spare bytes keep whatever Create left there.
        const uint32_t pixelBytes = level.GetSize() - ZTI_LEVEL_SPARE_BYTES;
        if (image.m_Format == ZTI_PF_R32G32B32A32F)
            for (uint32_t i = 0; i < pixelBytes; i += 4)
            {
                // About one float in four (random() % 4 == 0) is drawn from the eight specials;
                // random() % 8 picks any of them.
                const float value = random() % 4 == 0 ? specials[random() % 8] : unit(random);
                std::memcpy(level.GetData() + i, &value, 4);
            }
        else
            for (uint32_t i = 0; i < pixelBytes; ++i)
                level[i] = (uint8_t)random();
    }
}

// True when every one of the level's last ZTI_LEVEL_SPARE_BYTES bytes is zero.
bool SpareBytesAreZero(const CByteVector& level)
{
    for (uint32_t i = level.GetSize() - ZTI_LEVEL_SPARE_BYTES; i < level.GetSize(); ++i)
        if (level[i] != 0)
            return false;
    return true;
}

// Every pair of the formats 0-9, at 1x1, at odd widths and with a level chain.
// The top levels live in storage of their exact size, so a word access past the
// spare bytes would be reported by the address sanitizer.
TEST(ImageConvert, EveryFormatPairMatchesTheSinglePixelRules)
{
    struct Size
    {
        uint32_t width;
        uint32_t height;
        uint32_t levels;
    };
    // A levels count of 0 asks Create for the whole halving chain, as the BC7 test below shows
    // with three mip levels at 8 x 8.
    const Size sizes[] = {{1, 1, 1}, {3, 1, 1}, {5, 3, 0}, {7, 2, 2}};
    // A fixed seed gives the same pixels on every run, so a failing pair reproduces.
    std::mt19937 random(1234);
    for (int32_t source = 0; source <= ZTI_PF_R32G32B32A32F; ++source)
        for (int32_t target = 0; target <= ZTI_PF_R32G32B32A32F; ++target)
            for (const Size& size : sizes)
            {
                SCOPED_TRACE(testing::Message()
                             << source << " -> " << target << " at " << size.width << " x " << size.height);
                CImage from;
                UseMallocStorage(from);
                ASSERT_EQ(from.Create(source, size.width, size.height, size.levels, 0), 1u);
                FillRandomly(from, random);
                CImage to;
                UseMallocStorage(to);
                from.Convert(target, to);

                ASSERT_EQ(ValidateImage(to), 1u);
                EXPECT_EQ(to.m_Format, target);
                EXPECT_EQ(to.m_Linear, 0u);
                ASSERT_EQ(GetImageLevelCount(to), GetImageLevelCount(from));
                for (uint32_t k = 0; k < GetImageLevelCount(from); ++k)
                {
                    const CByteVector& fromLevel = GetImageLevel(from, k);
                    const CByteVector& toLevel = GetImageLevel(to, k);
                    // Pixels are compared one by one, laid end to end with no row padding, as the
                    // offsets below assume.
                    const uint32_t count = GetLevelSide(size.width, k) * GetLevelSide(size.height, k);
                    for (uint32_t i = 0; i < count; ++i)
                    {
                        const std::vector<uint8_t> expected =
                            ExpectedPixel(source, target, fromLevel.GetData() + i * BytesPerPixel[source]);
                        const std::vector<uint8_t> got(toLevel.GetData() + i * BytesPerPixel[target],
                                                       toLevel.GetData() + (i + 1) * BytesPerPixel[target]);
                        // ASSERT stops at the first wrong pixel, so one bad pair reports once
                        // instead of for every pixel.
                        ASSERT_EQ(got, expected) << "level " << k << ", pixel " << i;
                    }
                    EXPECT_TRUE(SpareBytesAreZero(toLevel)) << "level " << k;
                }
            }
}

TEST(ImageConvert, ThreeLevelRgbToFloatHasOpaqueAlphaEverywhere)
{
    CImage rgb;
    ASSERT_EQ(rgb.Create(ZTI_PF_R8G8B8, 4, 4, 3, 1), 1u);
    std::vector<uint64_t> pixels(16);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0x010203 * (uint64_t)i;
    FillLevel(rgb.m_Pixels, ZTI_PF_R8G8B8, pixels);
    FillLevel(rgb.m_MipLevels[0], ZTI_PF_R8G8B8, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
    FillLevel(rgb.m_MipLevels[1], ZTI_PF_R8G8B8, {0x808080});

    CImage floats;
    rgb.Convert(ZTI_PF_R32G32B32A32F, floats);
    ASSERT_EQ(GetImageLevelCount(floats), 3u);
    // Four pixels of 16 bytes each make a 64-byte row.
    EXPECT_EQ(floats.m_Pitch, 64u);
    EXPECT_EQ(floats.m_Linear, 1u);
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t i = 0; i < GetLevelSide(4, k) * GetLevelSide(4, k); ++i)
        {
            float rgba[4];
            FloatsAt(GetImageLevel(floats, k), i, rgba);
            // R8G8B8 has no alpha, so every level, mips included, must come out with alpha exactly
            // 1.
            EXPECT_EQ(rgba[3], 1.0f) << "level " << k << ", pixel " << i;
        }
    float rgba[4];
    // Mip 0 pixel 1 is 0x00FF00, which must give red 0 and green 1.
    FloatsAt(floats.m_MipLevels[0], 1, rgba);
    EXPECT_EQ(rgba[0], 0.0f);
    EXPECT_EQ(rgba[1], 1.0f);
    FloatsAt(floats.m_MipLevels[1], 0, rgba);
    // Grey 0x80 must become exactly 128 / 255 as a float, compared with EXPECT_EQ, not a
    // tolerance.
    EXPECT_EQ(rgba[2], 128.0f / 255.0f);
}

TEST(ImageConvert, SameFormatCopiesWhateverTheFormat)
{
    CImage blocks;
    ASSERT_EQ(blocks.Create(ZTI_PF_BC7, 8, 8, 0, 1), 1u);
    // A marked byte shows the block data is copied, not recreated.
    blocks.m_Pixels[5] = 77;
    CImage copy;
    blocks.Convert(ZTI_PF_BC7, copy);
    EXPECT_EQ(copy.m_Format, ZTI_PF_BC7);
    EXPECT_EQ(copy.m_Pixels[5], 77);
    // 8 x 8 with the full chain gives mips of 4, 2 and 1: three.
    EXPECT_EQ(copy.m_MipLevels.GetSize(), 3u);
}

TEST(ImageConvert, IntoItself)
{
    CImage image;
    ASSERT_EQ(image.Create(ZTI_PF_R8G8B8A8, 2, 2, 0, 1), 1u);
    FillLevel(image.m_Pixels, ZTI_PF_R8G8B8A8, {0xFF0000FF, 0x00FF00FF, 0x0000FF80, 0});
    // Source and destination are the same object, so Convert must read all of the old pixels
    // before it replaces them.
    image.Convert(ZTI_PF_R5G6B5, image);
    EXPECT_EQ(image.m_Format, ZTI_PF_R5G6B5);
    EXPECT_EQ(ValidateImage(image), 1u);
    // R5G6B5 pixels are two bytes, so only the low 16 bits of the word are compared; opaque red
    // gives the five top bits, 0xF800.
    EXPECT_EQ(WordAt(image, 0, 0) & 0xFFFF, 0xF800u);
    EXPECT_EQ(WordAt(image, 1, 0) & 0xFFFF, 0x07E0u);
    // Blue gives 0x001F; its alpha of 0x80 has no place in R5G6B5.
    EXPECT_EQ(WordAt(image, 0, 1) & 0xFFFF, 0x001Fu);
}

TEST(ImageConvert, RefusesWhatItCannotAddress)
{
    // The destination is a real 3 x 3 A8 image marked with 9, so any write before the refusal
    // would show in the checks after the catch.
    auto expectRefusal = [](const CImage& from, int32_t target, const char* what)
    {
        CImage to;
        ASSERT_EQ(to.Create(ZTI_PF_A8, 3, 3, 1, 1), 1u);
        to.m_Pixels[0] = 9;
        try
        {
            from.Convert(target, to);
            // Reached only if Convert returned normally instead of throwing.
            ADD_FAILURE() << what << ": no refusal";
        }
        catch (ZTSTD_ERRORS error)
        {
            EXPECT_EQ(error, ZTSTD_E_INVALIDCALL) << what;
        }
        // The destination is left as it was.
        EXPECT_EQ(to.m_Format, ZTI_PF_A8) << what;
        EXPECT_EQ(to.m_Pixels[0], 9) << what;
    };

    CImage blocks;
    ASSERT_EQ(blocks.Create(ZTI_PF_DXT1, 8, 8, 1, 1), 1u);
    expectRefusal(blocks, ZTI_PF_R32G32B32A32F, "block source");

    CImage rgba;
    ASSERT_EQ(rgba.Create(ZTI_PF_R8G8B8A8, 8, 8, 0, 1), 1u);
    expectRefusal(rgba, ZTI_PF_DXT5, "block target");
    expectRefusal(rgba, ZTI_PF_NONE, "no target format");
    // 11 lies past every format the loops above use.
    expectRefusal(rgba, 11, "unknown target format");

    // More levels than the halving chain holds, as a native file could claim.
    CImage extra;
    // The 8 x 8 copy has mips 4, 2 and 1; pushing another copy of the 1 x 1 mip gives a fourth
    // level, one more than 8 x 8 can halve to.
    extra = rgba;
    ASSERT_EQ(extra.m_MipLevels.Push(extra.m_MipLevels[2]), 1u);
    expectRefusal(extra, ZTI_PF_R32G32B32A32F, "level past the chain");

    // A level shorter than its size.
    CImage shortLevel;
    shortLevel = rgba;
    // Mip 0 is 4 x 4 RGBA, so its pixels alone need 64 bytes; 20 is too few.
    ASSERT_EQ(shortLevel.m_MipLevels[0].Resize(20), 1u);
    expectRefusal(shortLevel, ZTI_PF_R32G32B32A32F, "short level");

    CImage empty;
    // A default-constructed image has no format or levels to convert.
    expectRefusal(empty, ZTI_PF_R8G8B8A8, "empty image");
}
} // namespace
