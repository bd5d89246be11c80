// The kernels' host with the real kernels: surfaces of any size come out as
// whole blocks, padded with the top-left pixel, from the version the
// processor runs.
#include "Kernels/ZtIKernelDispatch.h"
#include "Kernels/ZtIKernelHost.h"
#include "Kernels/ZtIKernelVersions.h"

#include "Support/DecodeBc6hBc7.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace
{

using namespace ztkernel;

// Dense RGBA floats of a width x height surface.
struct Pixels
{
    int32_t width, height;
    std::vector<float> rgba;
    KernelSurface Surface() const { return {rgba.data(), width, height, static_cast<ptrdiff_t>(width) * 16}; }
};

// Smooth, distinct content in the range each format reads: 0..1 for BC7,
// half patterns of 0..2 for BC6H (0x4000 is the half 2.0).
Pixels MakePixels(int32_t width, int32_t height, float scale)
{
    Pixels p{width, height, {}};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            p.rgba.insert(p.rgba.end(), {scale * (0.1f + 0.06f * x), scale * (0.9f - 0.1f * y),
                                         scale * (0.04f * (x + y)), scale * 0.75f});
    return p;
}

// The same pixels grown to whole blocks by hand, the added pixels a copy of
// the top-left one.
Pixels PadByHand(const Pixels& p)
{
    Pixels padded{(p.width + 3) & ~3, (p.height + 3) & ~3, {}};
    for (int32_t y = 0; y < padded.height; ++y)
        for (int32_t x = 0; x < padded.width; ++x)
        {
            const size_t from = x < p.width && y < p.height ? (size_t(y) * p.width + x) * 4 : 0;
            padded.rgba.insert(padded.rgba.end(), &p.rgba[from], &p.rgba[from] + 4);
        }
    return padded;
}

constexpr uint8_t kCanary = 0xA5;

// Decodes every block of `blocks` (the padded surface's layout) and checks
// the first `channels` channels of each pixel against the padded surface.
template <typename Decode>
void ExpectBlocksNear(const Pixels& padded, const std::vector<uint8_t>& blocks, Decode decode, int channels,
                      float tolerance)
{
    const int32_t blocksPerRow = padded.width / 4;
    for (int32_t by = 0; by < padded.height / 4; ++by)
        for (int32_t bx = 0; bx < blocksPerRow; ++bx)
        {
            float decoded[16][4];
            decode(&blocks[(size_t(by) * blocksPerRow + bx) * 16], decoded);
            for (int p = 0; p < 16; ++p)
                for (int ch = 0; ch < channels; ++ch)
                {
                    const size_t at = ((size_t(4 * by + p / 4)) * padded.width + 4 * bx + p % 4) * 4 + ch;
                    ASSERT_NEAR(decoded[p][ch], padded.rgba[at], tolerance)
                        << "block " << bx << "," << by << " pixel " << p << " channel " << ch;
                }
        }
}

struct SurfaceCase
{
    int32_t width, height, blocks;
};
const SurfaceCase kSurfaceCases[] = {{1, 1, 1}, {6, 5, 4}, {8, 4, 2}, {4, 9, 3}, {13, 2, 4}};

// One format through the host: its output equals the SSE2 entry run on the
// surface padded by hand (the canary after the last block included), and
// each block decodes near its pixels, so what the host handed on was the
// image and not some other whole-block surface. The bound is coarse (the
// content is a plane, which one line per subset fits loosely); the
// encoders' own tests measure quality.
template <typename Settings, typename Decode>
void CheckHostAgainstHandPadding(void (*host)(const KernelSurface&, uint8_t*, const Settings*),
                                 KernelEntry<Settings> sse2Entry, const Settings& settings, float scale,
                                 Decode decode, int channels, float tolerance)
{
    for (const SurfaceCase& c : kSurfaceCases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const Pixels source = MakePixels(c.width, c.height, scale);
        std::vector<uint8_t> hosted(c.blocks * 16 + 16, kCanary);
        host(source.Surface(), hosted.data(), &settings);

        const Pixels padded = PadByHand(source);
        std::vector<uint8_t> direct(c.blocks * 16 + 16, kCanary);
        const KernelSurface paddedSurface = padded.Surface();
        sse2Entry(&paddedSurface, direct.data(), &settings);
        EXPECT_EQ(hosted, direct);
        ExpectBlocksNear(padded, hosted, decode, channels, tolerance);
    }
}

TEST(KernelHostEncode, Bc7WritesWholeBlocksOfTheTopLeftPaddedSurface)
{
    Bc7Settings settings;
    InitBc7Settings(&settings);
    CheckHostAgainstHandPadding(
        &EncodeBc7Surface, &sse2::EncodeBc7Blocks, settings, 1.0f,
        [](const uint8_t* block, float decoded[16][4])
        {
            uint8_t rgba[16][4];
            testsupport::DecodeBc7Block(block, rgba);
            for (int p = 0; p < 16; ++p)
                for (int ch = 0; ch < 4; ++ch)
                    decoded[p][ch] = rgba[p][ch] / 255.0f;
        },
        4, 32.0f / 255.0f);
}

TEST(KernelHostEncode, Bc6hWritesWholeBlocksOfTheTopLeftPaddedSurface)
{
    Bc6hSettings settings;
    InitBc6hSettings(&settings);
    // Half patterns up to 0x4000 (2.0), as floats; the kernel interpolates
    // the patterns linearly, so decoded patterns are compared as numbers.
    CheckHostAgainstHandPadding(
        &EncodeBc6hSurface, &sse2::EncodeBc6hBlocks, settings, 16384.0f,
        [](const uint8_t* block, float decoded[16][4])
        {
            uint16_t rgb[16][3];
            testsupport::DecodeBc6hBlock(block, false, rgb);
            for (int p = 0; p < 16; ++p)
                for (int ch = 0; ch < 3; ++ch)
                    decoded[p][ch] = rgb[p][ch];
        },
        3, 0.08f * 16384.0f);
}

TEST(KernelHostEncode, BothVersionsGiveTheDispatchersBytes)
{
    const Pixels source = MakePixels(20, 8, 1.0f);
    const KernelSurface surface = source.Surface();
    Bc7Settings bc7;
    InitBc7Settings(&bc7);
    std::vector<uint8_t> dispatched(10 * 16), sse2Bytes(10 * 16), sse41Bytes(10 * 16);
    DispatchEncodeBc7(&surface, dispatched.data(), &bc7);
    sse2::EncodeBc7Blocks(&surface, sse2Bytes.data(), &bc7);
    EXPECT_EQ(dispatched, sse2Bytes);
    if (ChooseKernelVersion() == KernelVersion::Sse41)
    {
        sse41::EncodeBc7Blocks(&surface, sse41Bytes.data(), &bc7);
        EXPECT_EQ(dispatched, sse41Bytes);
    }
}

TEST(KernelHostEncode, ASurfaceTooLargeToPadThrowsWithoutWriting)
{
    Bc7Settings bc7;
    InitBc7Settings(&bc7);
    Bc6hSettings bc6h;
    InitBc6hSettings(&bc6h);
    const float pixel[4] = {};
    const KernelSurface huge{pixel, INT32_MAX - 3, INT32_MAX - 4, 0};
    uint8_t output[16];
    std::memset(output, kCanary, sizeof(output));
    EXPECT_THROW(EncodeBc7Surface(huge, output, &bc7), std::bad_alloc);
    EXPECT_THROW(EncodeBc6hSurface(huge, output, &bc6h), std::bad_alloc);
    for (uint8_t byte : output)
        EXPECT_EQ(byte, kCanary);
}

} // namespace
