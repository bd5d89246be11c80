// The BC1 and BC3 kernels in both compiled versions: the block walk, the
// degenerate blocks, the alpha ramp and the quality of what decodes.
#include "Kernels/ZtIKernelDispatch.h"
#include "Kernels/ZtIKernelHost.h"
#include "Kernels/ZtIKernelVersions.h"

#include "Support/DecodeBc1To5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

using namespace ztkernel;
using testsupport::BcFormat;

// Checks the BC1 and BC3 encode kernels of the SSE2 version, and of the SSE4.1 version when the
// processor gets it, on float RGBA images built here. Each run writes into a buffer with 16 canary
// bytes past the last block, which must come back untouched. The blocks are decoded by the test
// decoder and scored by PSNR against the input. The two versions, and the dispatched entry points,
// must give the same bytes. Each version pairs a name with its BC1 and BC3 entry points, and each
// entry point takes a surface and an output pointer.
struct Bc1Bc3Version
{
    const char* name;
    void (*bc1)(const KernelSurface*, uint8_t*);
    void (*bc3)(const KernelSurface*, uint8_t*);
};

// Both versions where the processor runs SSE4.1, else the SSE2 one alone.
std::vector<Bc1Bc3Version> Versions()
{
    // SSE2 is always listed; SSE4.1 is added only when ChooseKernelVersion picks it, so the tests
    // below run over one or two versions.
    std::vector<Bc1Bc3Version> versions{{"sse2", &sse2::EncodeBc1Blocks, &sse2::EncodeBc3Blocks}};
    if (ChooseKernelVersion() == KernelVersion::Sse41)
        versions.push_back({"sse41", &sse41::EncodeBc1Blocks, &sse41::EncodeBc3Blocks});
    return versions;
}

struct Image
{
    int width, height;
    std::vector<float> rgba;
    float* At(int x, int y) { return &rgba[(size_t(y) * width + x) * 4]; }
    // Rows are packed, so the stride in bytes is width × 4 floats × 4 bytes: a width of 20 gives
    // 320.
    KernelSurface Surface() const { return {rgba.data(), width, height, static_cast<ptrdiff_t>(width) * 16}; }
};

Image Filled(int width, int height, const float pixel[4])
{
    Image image{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        image.rgba.insert(image.rgba.end(), pixel, pixel + 4);
    return image;
}

// Smooth colour and alpha, a few units from pixel to pixel, as in photos
// (a 4x4 block of it is close to a line in colour space).
Image Smooth(int width, int height)
{
    Image image{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const float u = x / 64.0f, v = y / 64.0f;
            image.rgba.insert(image.rgba.end(), {0.5f + 0.4f * std::sin(6 * u + 2 * v), 0.2f + 0.7f * u * v,
                                                 0.9f - 0.6f * v, 0.3f + 0.6f * u});
        }
    return image;
}

constexpr uint8_t kCanary = 0xA5;

std::vector<uint8_t> Encode(void (*entry)(const KernelSurface*, uint8_t*), const Image& image,
                            size_t blockBytes)
{
    // Room is made only for whole 4x4 blocks, since the integer division drops partial ones. A
    // 20x12 image gives 5 × 3 = 15 blocks: 120 bytes for BC1 (8 each) or 240 for BC3 (16 each),
    // plus the 16 canary bytes.
    std::vector<uint8_t> out(size_t(image.width / 4) * (image.height / 4) * blockBytes + 16, kCanary);
    const KernelSurface surface = image.Surface();
    entry(&surface, out.data());
    for (size_t i = out.size() - 16; i < out.size(); ++i)
        EXPECT_EQ(out[i], kCanary) << "written past the last block";
    // The canary tail is cut off after the check, so callers compare and decode block bytes only.
    out.resize(out.size() - 16);
    return out;
}

double Psnr(const Image& image, const std::vector<uint8_t>& decoded, int channels)
{
    double sum = 0;
    // Only the first `channels` of each pixel are summed (3 skips alpha), with the input scaled
    // from 0..1 to 0..255. The sample count is size × channels / 4.
    for (size_t i = 0; i < image.rgba.size(); ++i)
        if (int(i % 4) < channels)
        {
            const double d = decoded[i] - image.rgba[i] * 255.0;
            sum += d * d;
        }
    return 10.0 * std::log10(255.0 * 255.0 * image.rgba.size() * channels / 4 / sum);
}

TEST(Bc1Bc3Kernels, SmoothImagesDecodeWellAndBothVersionsAgree)
{
    // Width 20: per row one whole group of four blocks and one single lane.
    const Image image = Smooth(20, 12);
    // Two slots, because Versions returns at most two entries.
    std::vector<uint8_t> bc1[2], bc3[2];
    const std::vector<Bc1Bc3Version> versions = Versions();
    for (size_t v = 0; v < versions.size(); ++v)
    {
        SCOPED_TRACE(versions[v].name);
        bc1[v] = Encode(versions[v].bc1, image, 8);
        bc3[v] = Encode(versions[v].bc3, image, 16);
        const std::vector<uint8_t> rgb =
            testsupport::DecodeBcImage(BcFormat::Bc1, bc1[v].data(), bc1[v].size(), 20, 12);
        const std::vector<uint8_t> rgba =
            testsupport::DecodeBcImage(BcFormat::Bc3, bc3[v].data(), bc3[v].size(), 20, 12);
        ASSERT_FALSE(rgb.empty());
        ASSERT_FALSE(rgba.empty());
        EXPECT_GT(Psnr(image, rgb, 3), 40.0);
        EXPECT_GT(Psnr(image, rgba, 4), 41.0);
        // Colour 0 above colour 1: the 4-colour mode, never transparency.
        for (size_t b = 0; b < bc1[v].size(); b += 8)
            EXPECT_FALSE(testsupport::Bc1IsThreeColor(&bc1[v][b])) << "block " << b / 8;
        // BC3 carries the same colour blocks as BC1.
        for (size_t b = 0; b < bc1[v].size() / 8; ++b)
            EXPECT_EQ(std::memcmp(&bc3[v][16 * b + 8], &bc1[v][8 * b], 8), 0) << "block " << b;
    }
    // The byte-for-byte comparison is made only when the SSE4.1 version ran.
    if (versions.size() == 2)
    {
        EXPECT_EQ(bc1[0], bc1[1]);
        EXPECT_EQ(bc3[0], bc3[1]);
    }

    std::vector<uint8_t> dispatched(bc3[0].size());
    const KernelSurface surface = image.Surface();
    // The dispatched output is compared with the SSE2 bytes; when both versions run they are
    // equal, so this holds whichever version dispatch picks.
    DispatchEncodeBc3(&surface, dispatched.data());
    EXPECT_EQ(dispatched, bc3[0]);
    // The buffer shrinks from the 240 BC3 bytes to the 120 BC1 bytes before the BC1 call.
    dispatched.resize(bc1[0].size());
    DispatchEncodeBc1(&surface, dispatched.data());
    EXPECT_EQ(dispatched, bc1[0]);
}

TEST(Bc1Bc3Kernels, ASurfaceLessThanFourHighWritesNothing)
{
    // Height 3 gives 3 / 4 = 0 block rows, so neither kernel may write any of the 32 bytes.
    const Image image = Smooth(8, 3);
    for (const Bc1Bc3Version& version : Versions())
    {
        uint8_t out[32];
        std::memset(out, kCanary, sizeof(out));
        const KernelSurface surface = image.Surface();
        version.bc1(&surface, out);
        version.bc3(&surface, out);
        for (uint8_t byte : out)
            EXPECT_EQ(byte, kCanary) << version.name;
    }
}

TEST(Bc1Bc3Kernels, AOneColourBlockHasEqualCodesAndIndexZero)
{
    const float pixel[4] = {0.3f, 0.55f, 0.8f, 1.0f};
    const Image image = Filled(8, 4, pixel);
    for (const Bc1Bc3Version& version : Versions())
    {
        SCOPED_TRACE(version.name);
        const std::vector<uint8_t> blocks = Encode(version.bc1, image, 8);
        for (size_t b = 0; b < blocks.size(); b += 8)
        {
            // Bytes 0-1 and 2-3 are the two 16-bit colour codes and bytes 4-7 the 2-bit indices. A
            // flat block must have equal codes and every index 0.
            EXPECT_EQ(blocks[b], blocks[b + 2]);
            EXPECT_EQ(blocks[b + 1], blocks[b + 3]);
            EXPECT_EQ(blocks[b + 4] | blocks[b + 5] | blocks[b + 6] | blocks[b + 7], 0);
            uint8_t rgba[16][4];
            testsupport::DecodeBcBlock(BcFormat::Bc1, &blocks[b], rgba);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(rgba[0][c], pixel[c] * 255.0f, 5.0f) << "channel " << c;
        }
    }
}

// The alpha index of pixel p in an 8-byte BC3 alpha block.
int AlphaIndex(const uint8_t* block, int p)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= uint64_t(block[i]) << (8 * i);
    return int((bits >> (16 + 3 * p)) & 7);
}

TEST(Bc1Bc3Kernels, ConstantAlphaUsesIndexOneAtTheTruncatedValue)
{
    const struct
    {
        float alpha;
        int alpha0, alpha1;
    } cases[] = {{0.5f, 127, 127}, {0.0f, 0, 0}, {1.0f, 255, 255}, {0.7f, 178, 178}};
    for (const Bc1Bc3Version& version : Versions())
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << version.name << " alpha " << c.alpha);
            const float pixel[4] = {0.2f, 0.4f, 0.6f, c.alpha};
            const std::vector<uint8_t> block = Encode(version.bc3, Filled(4, 4, pixel), 16);
            EXPECT_EQ(block[0], c.alpha0);
            EXPECT_EQ(block[1], c.alpha1);
            for (int p = 0; p < 16; ++p)
                EXPECT_EQ(AlphaIndex(block.data(), p), 1) << "pixel " << p;
        }
}

TEST(Bc1Bc3Kernels, AlphaWithinOneStepNeverFallsIntoTheSixValueMode)
{
    // Endpoints 100.3 and 100.8 both truncate to 100: written as they are,
    // the indices of the middle pixels would mean 0 and 255.
    const float values[] = {100.3f, 100.4f, 100.45f, 100.8f};
    const float colour[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    for (const Bc1Bc3Version& version : Versions())
    {
        SCOPED_TRACE(version.name);
        Image image = Filled(4, 4, colour);
        // The alpha varies by column (p % 4), so each row holds all four values: 100.3 to 100.8 on
        // the 0..255 scale.
        for (int p = 0; p < 16; ++p)
            image.rgba[p * 4 + 3] = values[p % 4] / 255.0f;
        const std::vector<uint8_t> block = Encode(version.bc3, image, 16);
        uint8_t rgba[16][4];
        testsupport::DecodeBcBlock(BcFormat::Bc3, block.data(), rgba);
        for (int p = 0; p < 16; ++p)
            EXPECT_NEAR(rgba[p][3], values[p % 4], 1.0f) << "pixel " << p;
    }
}

} // namespace
