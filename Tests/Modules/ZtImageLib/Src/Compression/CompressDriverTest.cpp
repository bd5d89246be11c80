// CImage::Compress: any number of workers gives the bytes of a one-piece
// encode, the 64-bit layout, partial blocks, the three roads, the weights
// rules and the refusals.
#include "Compression/ZtICompress.h"

#include "Compression/ZtICompressKernels.h"
#include "DxtTestImages.h"
#include "Kernels/ZtIKernelHost.h"
#include "Support/EmptyAllocator.h"
#include "Thread/ZtTLThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace
{

using namespace dxttest;
using testsupport::BcFormat;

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

// Sets the driver's worker count for one scope.
class ScopedWorkerCount
{
public:
    explicit ScopedWorkerCount(uint32_t count) { SetCompressWorkerCount(count); }
    ~ScopedWorkerCount() { SetCompressWorkerCount(0); }
};

// The level encoded in one piece on this thread, from a whole-level float
// copy: the plain block loop for the DXT road; for the kernel road the
// dispatcher over the whole surface of kernel samples, padded to whole
// blocks with its top-left sample.
std::vector<uint8_t> EncodeInOnePiece(const CImage& source, int32_t target, const CompressWeights& weights)
{
    CImage floats;
    source.Convert(ZTI_PF_R32G32B32A32F, floats);
    const int width = static_cast<int>(source.m_Width), height = static_cast<int>(source.m_Height);
    const float* pixels = reinterpret_cast<const float*>(floats.m_Pixels.GetData());
    if (!IsKernelRoadTarget(target))
    {
        if (target == ZTI_PF_DXT2 || target == ZTI_PF_DXT4)
        {
            EXPECT_TRUE(floats.PremultiplyAlpha());
        }
        FloatImage image;
        image.width = width;
        image.height = height;
        image.rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
        const ColorMetric metric = {weights.weightR, weights.weightG, weights.weightB,
                                    target == ZTI_PF_DXT1 ? weights.alphaThreshold : 0.0f};
        return EncodeBlocks(image, DxtFlagsForFormat(target), GetBlockBytes(target), metric);
    }
    const int paddedWidth = (width + 3) & ~3, paddedHeight = (height + 3) & ~3;
    std::vector<float> samples(pixels, pixels + static_cast<size_t>(width) * height * 4);
    ToKernelSamples(target, samples.data(), static_cast<size_t>(width) * height);
    std::vector<float> padded;
    for (int i = 0; i < paddedWidth * paddedHeight; ++i)
        padded.insert(padded.end(), samples.begin(), samples.begin() + 4);
    for (int y = 0; y < height; ++y)
        std::copy_n(&samples[static_cast<size_t>(y) * width * 4], width * 4,
                    &padded[static_cast<size_t>(y) * paddedWidth * 4]);
    const ztkernel::KernelSurface surface = {padded.data(), paddedWidth, paddedHeight, paddedWidth * 16};
    std::vector<uint8_t> out(static_cast<size_t>(paddedWidth / 4) * (paddedHeight / 4) * 16);
    const KernelRoadSettings settings = MakeKernelRoadSettings();
    if (target == ZTI_PF_BC7)
        ztkernel::DispatchEncodeBc7(&surface, out.data(), &settings.bc7);
    else
        ztkernel::DispatchEncodeBc6h(&surface, out.data(), &settings.bc6h);
    return out;
}

TEST(CompressDriver, EveryWorkerCountGivesTheBytesOfAOnePieceEncode)
{
    const uint32_t processors = ztstd::GetProcessorCount();
    // More bands of 12 block rows than the machine has workers.
    const int manyBands = static_cast<int>(4 * ZTI_COMPRESS_BAND_ROWS * (processors + 2) - 3);
    // The fixture covers every crop below, the 21 x 400 one too on machines
    // with few processors.
    const FloatImage photo = MakePhotoFixture(21, std::max(manyBands, 400));
    ASSERT_FALSE(photo.rgba.empty()) << "ImageMagick convert could not make the fixture";
    // 1x1, odd sizes, two bands of 12 and 1 block rows, 9 bands, and more
    // bands than workers; sources in 8-bit, half and float pixels, which
    // each band converts on its own.
    const struct
    {
        int width, height;
        int32_t format;
    } sizes[] = {{1, 1, ZTI_PF_R8G8B8A8},
                 {5, 3, ZTI_PF_R32G32B32A32F},
                 {6, 5, ZTI_PF_R8G8B8A8},
                 {13, 7, ZTI_PF_R16G16B16A16F},
                 {4, 52, ZTI_PF_R8G8B8A8},
                 {21, 400, ZTI_PF_R8G8B8A8},
                 {5, manyBands, ZTI_PF_R32G32B32A32F}};
    const uint32_t workerCounts[] = {1, 2, 3, processors};
    const int32_t targets[] = {ZTI_PF_DXT1, ZTI_PF_DXT2, ZTI_PF_DXT3,  ZTI_PF_DXT4, ZTI_PF_DXT5,
                               ZTI_PF_BC4U, ZTI_PF_BC5U, ZTI_PF_BC6HU, ZTI_PF_BC7};
    for (const auto& size : sizes)
    {
        FloatImage crop =
            MakeImage(size.width, size.height,
                      [&](int x, int y, float* p)
                      {
                          std::memcpy(p, photo.At(x, y), 16);
                          p[3] = 0.25f + 0.75f * ((x * 7 + y * 3) % 16) / 15.0f; // some alpha to premultiply
                      });
        CImage floatSource, source;
        ToImage(crop, floatSource);
        floatSource.Convert(size.format, source);
        // 8-bit sources hold sRGB colour, which DXT2 and DXT4 premultiply
        // through linear light.
        source.m_Linear = size.format == ZTI_PF_R8G8B8A8 ? 0 : 1;
        // The default record (null), and other weights with a threshold that
        // only DXT1 keeps.
        const CompressWeights custom = {0.6f, 0.5f, 0.3f, 0.2f};
        for (const CompressWeights* weights : {static_cast<const CompressWeights*>(nullptr), &custom})
        {
            for (int32_t target : targets)
            {
                if (weights && IsKernelRoadTarget(target))
                    continue; // the kernels take no weights
                const std::vector<uint8_t> expected =
                    EncodeInOnePiece(source, target, weights ? *weights : ZTI_DEFAULT_COMPRESS_WEIGHTS);
                for (uint32_t workers : workerCounts)
                {
                    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " format " +
                                 std::to_string(size.format) + " target " + std::to_string(target) +
                                 (weights ? " custom weights, " : " default weights, ") +
                                 std::to_string(workers) + " workers");
                    const ScopedWorkerCount scoped(workers);
                    CImage compressed;
                    ASSERT_EQ(source.Compress(target, compressed, weights), 1);
                    EXPECT_EQ(compressed.m_Format, target);
                    EXPECT_EQ(compressed.m_Width, static_cast<uint32_t>(size.width));
                    EXPECT_EQ(compressed.m_Height, static_cast<uint32_t>(size.height));
                    EXPECT_EQ(compressed.m_MipLevels.GetSize(), 0u);
                    EXPECT_EQ(LevelBytes(compressed), expected);
                }
            }
        }
    }
}

TEST(CompressDriver, LayoutOfLevelsBeyondTwoToThe28PixelsIsFormedIn64Bits)
{
    // 16384 x 16384 and larger: their four-float pixels pass 32 bits, their
    // block levels do not. Only a level whose blocks pass the 32-bit size
    // fields is refused.
    const struct
    {
        uint32_t width, height;
        int32_t target;
        bool fits;
        uint64_t bandCount, bandOutputBytes, bufferBytes;
    } cases[] = {
        {16384, 16384, ZTI_PF_DXT1, true, 342, 4096ull * 12 * 8, 16384ull * 48 * 16},
        {16384, 16384, ZTI_PF_BC7, true, 342, 4096ull * 12 * 16, 16384ull * 48 * 16},
        {65536, 32768, ZTI_PF_DXT1, true, 683, 16384ull * 12 * 8, 65536ull * 48 * 16},
        {65536, 65536, ZTI_PF_BC7, false, 0, 0, 0}, // 2^32 bytes of blocks
        {4, 2000000000u, ZTI_PF_BC4U, true, 41666667, 12 * 8, 4 * 48 * 16},
        // The widest DXT1 level: its band buffer alone passes 32 bits.
        {0x7FFFFFFCu, 1, ZTI_PF_DXT1, true, 1, 0x1FFFFFFFull * 12 * 8, 0x1FFFFFFFull * 4 * 16 * 4},
        {0x80000000u, 1, ZTI_PF_DXT1, false, 0, 0, 0},
        {0xFFFFFFFFu, 4, ZTI_PF_DXT5, false, 0, 0, 0},
        {7, 5, ZTI_PF_BC6HU, true, 1, 2 * 12 * 16, 8 * 8 * 16},
        {0, 5, ZTI_PF_DXT1, false, 0, 0, 0},
        {5, 5, ZTI_PF_R8G8B8A8, false, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " target " +
                     std::to_string(c.target));
        CompressLayout layout = {};
        ASSERT_EQ(ComputeCompressLayout(c.width, c.height, c.target, layout), c.fits);
        if (!c.fits)
            continue;
        EXPECT_EQ(layout.bandCount, c.bandCount);
        EXPECT_EQ(layout.bandOutputBytes, c.bandOutputBytes);
        EXPECT_EQ(layout.bufferBytes, c.bufferBytes);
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

    // A copy that cannot get storage is a failed compression with nothing
    // claimed, not a thrown status.
    CEmptyAllocator noStorage;
    CImage starved;
    starved.m_Pixels.~CByteVector();
    new (&starved.m_Pixels) CByteVector(&noStorage);
    EXPECT_EQ(source.Compress(ZTI_PF_DXT5, starved, nullptr), 0);
    EXPECT_EQ(starved.m_Format, ZTI_PF_NONE);
    EXPECT_EQ(starved.m_Pixels.GetSize(), 0u);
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

    // A size the stored pixels do not hold: refused before any band reads.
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
