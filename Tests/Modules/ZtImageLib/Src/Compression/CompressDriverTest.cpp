// CImage::Compress: the threaded bands give the bytes of a plain band-by-band
// run, partial blocks, the three roads, the weights rules and the refusals.
#include "Compression/ZtICompress.h"

#include "DxtTestImages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using namespace dxttest;
using testsupport::BcFormat;

const int32_t kDxtRoadTargets[] = {ZTI_PF_DXT1, ZTI_PF_DXT2, ZTI_PF_DXT3, ZTI_PF_DXT4,
                                   ZTI_PF_DXT5, ZTI_PF_BC4U, ZTI_PF_BC5U};

void ToImage(const FloatImage& source, CImage& image)
{
    ASSERT_TRUE(image.Create(ZTI_PF_R32G32B32A32F, source.width, source.height, 1, 1));
    std::memcpy(image.m_Pixels.GetData(), source.rgba.data(), source.rgba.size() * sizeof(float));
}

std::vector<uint8_t> LevelBytes(const CImage& image)
{
    const uint8_t* data = image.m_Pixels.GetData();
    return std::vector<uint8_t>(data, data + image.m_Pixels.GetSize());
}

// The same bands, one after the other on the calling thread.
std::vector<uint8_t> CompressBandByBand(const CImage& floatImage, int32_t target,
                                        const CompressWeights& weights)
{
    const uint32_t blocksPerRow = (floatImage.m_Width + 3) / 4, blockRows = (floatImage.m_Height + 3) / 4;
    std::vector<uint8_t> out(static_cast<size_t>(blocksPerRow) * blockRows * GetBlockBytes(target));
    for (uint32_t row = 0; row < blockRows; row += ZTI_COMPRESS_BAND_ROWS)
    {
        CompressJob job;
        job.firstColumn = 0;
        job.row = row;
        job.image = &floatImage;
        job.out = out.data() + static_cast<size_t>(row) * blocksPerRow * GetBlockBytes(target);
        job.format = target;
        job.done.store(0);
        job.weights = &weights;
        EXPECT_EQ(CompressBandThread(&job), 0u);
        EXPECT_EQ(job.done.load(), 1);
    }
    return out;
}

TEST(CompressDriver, ThreadedBandsEqualBandByBandRun)
{
    const FloatImage photo = MakePhotoFixture(21, 400);
    ASSERT_FALSE(photo.rgba.empty()) << "ImageMagick convert could not make the fixture";
    // 1x1, odd sizes, two bands of 12 and 1 block rows, and 100 block rows
    // (9 bands, so slots are reused).
    const int sizes[][2] = {{1, 1}, {5, 3}, {6, 5}, {13, 7}, {4, 52}, {21, 400}};
    for (const auto& size : sizes)
    {
        FloatImage crop =
            MakeImage(size[0], size[1],
                      [&](int x, int y, float* p)
                      {
                          std::memcpy(p, photo.At(x, y), 16);
                          p[3] = 0.25f + 0.75f * ((x * 7 + y * 3) % 16) / 15.0f; // some alpha to premultiply
                      });
        CImage source;
        ToImage(crop, source);
        // The default record (null), and other weights with a threshold that
        // only DXT1 keeps.
        const CompressWeights custom = {0.6f, 0.5f, 0.3f, 0.2f};
        for (const CompressWeights* weights : {static_cast<const CompressWeights*>(nullptr), &custom})
        {
            for (int32_t target : kDxtRoadTargets)
            {
                SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " target " +
                             std::to_string(target) + (weights ? " custom weights" : " default weights"));
                CImage compressed;
                ASSERT_EQ(source.Compress(target, compressed, weights), 1);
                EXPECT_EQ(compressed.m_Format, target);
                EXPECT_EQ(compressed.m_Width, static_cast<uint32_t>(size[0]));
                EXPECT_EQ(compressed.m_Height, static_cast<uint32_t>(size[1]));
                EXPECT_EQ(compressed.m_MipLevels.GetSize(), 0u);

                CImage reference;
                source.Convert(ZTI_PF_R32G32B32A32F, reference);
                if (target == ZTI_PF_DXT2 || target == ZTI_PF_DXT4)
                {
                    ASSERT_TRUE(reference.PremultiplyAlpha());
                }
                CompressWeights used = weights ? *weights : ZTI_DEFAULT_COMPRESS_WEIGHTS;
                if (target != ZTI_PF_DXT1)
                    used.alphaThreshold = 0.0f;
                EXPECT_EQ(LevelBytes(compressed), CompressBandByBand(reference, target, used));
            }
        }
    }
}

TEST(CompressDriver, MatchesPlainBlockLoopAndDecodesWell)
{
    const FloatImage photo = MakePhotoFixture(30, 70);
    ASSERT_FALSE(photo.rgba.empty());
    CImage source;
    ToImage(photo, source);
    struct Case
    {
        int32_t target;
        BcFormat format;
    };
    const Case cases[] = {{ZTI_PF_DXT1, BcFormat::Bc1},
                          {ZTI_PF_DXT3, BcFormat::Bc2},
                          {ZTI_PF_DXT5, BcFormat::Bc3},
                          {ZTI_PF_BC4U, BcFormat::Bc4},
                          {ZTI_PF_BC5U, BcFormat::Bc5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.target);
        CImage compressed;
        ASSERT_EQ(source.Compress(c.target, compressed, nullptr), 1);
        const std::vector<uint8_t> bytes = LevelBytes(compressed);
        EXPECT_EQ(bytes, EncodeBlocks(photo, DxtFlagsForFormat(c.target), BcBlockBytes(c.format)));
        const std::vector<uint8_t> decoded =
            testsupport::DecodeBcImage(c.format, bytes.data(), bytes.size(), photo.width, photo.height);
        ASSERT_FALSE(decoded.empty());
        EXPECT_LE(MeasureChannel(photo, decoded, 0).rms, 4.0);
    }
}

TEST(CompressDriver, PartialBlocksIgnorePixelsOutsideTheImage)
{
    // If the zero pixels outside the image took part, the endpoints would be
    // pulled towards black.
    const int sizes[][2] = {{5, 5}, {6, 5}, {1, 1}, {3, 7}};
    for (const auto& size : sizes)
    {
        CImage source;
        ASSERT_TRUE(source.Create(ZTI_PF_R8G8B8A8, size[0], size[1], 1, 1));
        std::memset(source.m_Pixels.GetData(), 0xFF, static_cast<size_t>(size[0]) * size[1] * 4);
        const struct
        {
            int32_t target;
            BcFormat format;
        } cases[] = {
            {ZTI_PF_DXT1, BcFormat::Bc1}, {ZTI_PF_DXT5, BcFormat::Bc3}, {ZTI_PF_BC5U, BcFormat::Bc5}};
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " target " +
                         std::to_string(c.target));
            CImage compressed;
            ASSERT_EQ(source.Compress(c.target, compressed, nullptr), 1);
            const std::vector<uint8_t> bytes = LevelBytes(compressed);
            const std::vector<uint8_t> decoded =
                testsupport::DecodeBcImage(c.format, bytes.data(), bytes.size(), size[0], size[1]);
            ASSERT_FALSE(decoded.empty());
            const int channels = c.format == BcFormat::Bc5 ? 2 : 4;
            for (size_t i = 0; i < decoded.size(); i += 4)
                for (int k = 0; k < channels; ++k)
                    ASSERT_EQ(decoded[i + k], 255) << "pixel " << i / 4 << " channel " << k;
        }
    }
}

TEST(CompressDriver, BlockSourcesAreCopiedOnlyToTheirOwnFormat)
{
    CImage source;
    ASSERT_TRUE(source.Create(ZTI_PF_DXT5, 8, 12, 1, 1));
    for (uint32_t i = 0; i < source.m_Pixels.GetSize(); ++i)
        source.m_Pixels[i] = static_cast<uint8_t>(i * 37 + 11);

    CImage copy;
    ASSERT_EQ(source.Compress(ZTI_PF_DXT5, copy, nullptr), 1);
    EXPECT_EQ(copy.m_Format, ZTI_PF_DXT5);
    EXPECT_EQ(LevelBytes(copy), LevelBytes(source));

    CImage untouched;
    ASSERT_TRUE(untouched.Create(ZTI_PF_R8G8B8A8, 2, 2, 1, 1));
    EXPECT_EQ(source.Compress(ZTI_PF_DXT1, untouched, nullptr), 0);
    EXPECT_EQ(untouched.m_Format, ZTI_PF_R8G8B8A8);
    EXPECT_EQ(untouched.m_Width, 2u);
}

TEST(CompressDriver, RefusesTargetsWithoutAnEncoderAndUnusableSources)
{
    CImage source;
    ASSERT_TRUE(source.Create(ZTI_PF_R8G8B8A8, 8, 8, 1, 1));
    // Signed BC4/BC5 would be written as 8-byte colour blocks in a 16-byte
    // stride; the kernels encode neither signed BC6H nor sRGB BC7; the rest are
    // not block formats.
    const int32_t refused[] = {ZTI_PF_BC4S,
                               ZTI_PF_BC5S,
                               ZTI_PF_BC6HS,
                               ZTI_PF_BC7_SRGB,
                               ZTI_PF_R8G8B8A8,
                               ZTI_PF_R32G32B32A32F,
                               ZTI_PF_NONE,
                               99,
                               113,
                               -1};
    for (int32_t target : refused)
    {
        CImage destination;
        EXPECT_EQ(source.Compress(target, destination, nullptr), 0) << "target " << target;
    }

    CImage empty;
    CImage destination;
    EXPECT_EQ(empty.Compress(ZTI_PF_DXT1, destination, nullptr), 0);

    // Dimensions whose four-float copy would need more than 4 GiB: refused up
    // front instead of wrapping a 32-bit size.
    CImage huge;
    ASSERT_TRUE(huge.Create(ZTI_PF_R8G8B8A8, 1, 1, 1, 1));
    huge.m_Width = 16384;
    huge.m_Height = 16384;
    EXPECT_EQ(huge.Compress(ZTI_PF_DXT1, destination, nullptr), 0);

    // A float source whose size claims more pixels than it holds: the workers
    // would read past its bytes.
    for (int32_t format : {ZTI_PF_R32G32B32A32F, ZTI_PF_R8G8B8A8})
    {
        CImage inflated;
        ASSERT_TRUE(inflated.Create(format, 4, 4, 1, 1));
        inflated.m_Width = 64;
        inflated.m_Height = 64;
        EXPECT_EQ(inflated.Compress(ZTI_PF_DXT5, destination, nullptr), 0) << "format " << format;
    }
}

TEST(CompressDriver, WeightsThresholdAndPremultiplication)
{
    // Left half opaque, right half at alpha 0.4; colour white.
    const FloatImage image = MakeImage(8, 8,
                                       [](int x, int, float* p)
                                       {
                                           p[0] = p[1] = p[2] = 1.0f;
                                           p[3] = x < 4 ? 1.0f : 0.4f;
                                       });
    CImage source;
    ToImage(image, source);
    auto compress = [&](int32_t target, const CompressWeights* weights)
    {
        CImage compressed;
        EXPECT_EQ(source.Compress(target, compressed, weights), 1);
        return LevelBytes(compressed);
    };

    // Null weights are the default record.
    const CompressWeights defaults = ZTI_DEFAULT_COMPRESS_WEIGHTS;
    EXPECT_EQ(compress(ZTI_PF_DXT1, nullptr), compress(ZTI_PF_DXT1, &defaults));

    // The threshold applies to DXT1 only.
    CompressWeights threshold = defaults;
    threshold.alphaThreshold = 128.0f / 255.0f;
    EXPECT_EQ(compress(ZTI_PF_DXT5, &threshold), compress(ZTI_PF_DXT5, nullptr));
    const std::vector<uint8_t> dxt1 = compress(ZTI_PF_DXT1, &threshold);
    const std::vector<uint8_t> decoded =
        testsupport::DecodeBcImage(BcFormat::Bc1, dxt1.data(), dxt1.size(), 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(decoded[(y * 8 + x) * 4 + 3], x < 4 ? 255 : 0) << x << ", " << y;

    // DXT2 and DXT4 premultiply the colour by alpha; DXT3 and DXT5 do not.
    struct Case
    {
        int32_t target;
        BcFormat format;
        int expectedRight; // colour of the alpha-0.4 half
    };
    const Case cases[] = {{ZTI_PF_DXT2, BcFormat::Bc2, 102},
                          {ZTI_PF_DXT3, BcFormat::Bc2, 255},
                          {ZTI_PF_DXT4, BcFormat::Bc3, 102},
                          {ZTI_PF_DXT5, BcFormat::Bc3, 255}};
    for (const Case& c : cases)
    {
        const std::vector<uint8_t> bytes = compress(c.target, nullptr);
        const std::vector<uint8_t> rgba =
            testsupport::DecodeBcImage(c.format, bytes.data(), bytes.size(), 8, 8);
        EXPECT_EQ(rgba[0], 255) << "target " << c.target;
        EXPECT_NEAR(rgba[6 * 4], c.expectedRight, 3) << "target " << c.target;
        EXPECT_NEAR(rgba[6 * 4 + 3], 102, 9) << "target " << c.target;
    }
}

} // namespace
