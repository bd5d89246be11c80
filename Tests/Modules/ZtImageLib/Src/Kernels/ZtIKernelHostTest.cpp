// The kernels' host: padding to whole blocks and what it hands a kernel entry.
#include "Kernels/ZtIKernelHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace
{

using namespace ztkernel;

// An image of distinct pixels (every float differs) with a row stride wider
// than the row, so a copy that ignores the stride shows.
struct SourceImage
{
    int32_t width;
    int32_t height;
    int32_t rowFloats;
    std::vector<float> floats;

    SourceImage(int32_t w, int32_t h)
        : width(w), height(h), rowFloats(w * 4 + 8), floats(size_t(h) * rowFloats, -7.0f)
    {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int32_t c = 0; c < 4; ++c)
                    floats[size_t(y) * rowFloats + x * 4 + c] = float(1000 * y + 10 * x + c);
    }
    KernelSurface Surface() const
    {
        return {floats.data(), width, height, static_cast<ptrdiff_t>(rowFloats * sizeof(float))};
    }
    const float* Pixel(int32_t x, int32_t y) const { return &floats[size_t(y) * rowFloats + x * 4]; }
};

const float* PixelOf(const KernelSurface& surface, int32_t x, int32_t y)
{
    return reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(surface.pixels) +
                                          y * surface.stride) +
           x * 4;
}

bool SamePixel(const float* a, const float* b)
{
    return std::memcmp(a, b, 16) == 0;
}

TEST(KernelHostPadding, GrowsToWholeBlocksAndRepeatsTheTopLeftPixel)
{
    const struct
    {
        int32_t width, height, paddedWidth, paddedHeight;
    } cases[] = {{1, 1, 4, 4}, {6, 5, 8, 8}, {4, 3, 4, 4}, {3, 8, 4, 8}, {9, 13, 12, 16}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const SourceImage source(c.width, c.height);
        KernelSurface padded = source.Surface();
        const std::unique_ptr<float[]> owned = PadKernelSurface(source.Surface(), padded);
        ASSERT_EQ(padded.pixels, owned.get());
        ASSERT_EQ(padded.width, c.paddedWidth);
        ASSERT_EQ(padded.height, c.paddedHeight);
        ASSERT_EQ(padded.stride, c.paddedWidth * 16);
        for (int32_t y = 0; y < c.paddedHeight; ++y)
            for (int32_t x = 0; x < c.paddedWidth; ++x)
            {
                const bool inside = x < c.width && y < c.height;
                const float* expected = inside ? source.Pixel(x, y) : source.Pixel(0, 0);
                ASSERT_TRUE(SamePixel(PixelOf(padded, x, y), expected)) << "pixel " << x << "," << y;
            }
    }
}

// What the recording entry below saw on its last call.
struct EntryCall
{
    int calls = 0;
    KernelSurface surface = {};
    std::vector<float> pixels; // the surface as the entry saw it, densely
    uint8_t* output = nullptr;
    const Bc7Settings* settings = nullptr;
};
EntryCall g_Seen;

void RecordingEntry(const KernelSurface* surface, uint8_t* output, const Bc7Settings* settings)
{
    ++g_Seen.calls;
    g_Seen.surface = *surface;
    g_Seen.output = output;
    g_Seen.settings = settings;
    g_Seen.pixels.clear();
    for (int32_t y = 0; y < surface->height; ++y)
        for (int32_t x = 0; x < surface->width; ++x)
            g_Seen.pixels.insert(g_Seen.pixels.end(), PixelOf(*surface, x, y), PixelOf(*surface, x, y) + 4);
}

TEST(KernelHost, HandsTheEntryAPaddedCopyOnlyWhenASideIsNotWhole)
{
    Bc7Settings settings = {};
    uint8_t output[64];
    const struct
    {
        int32_t width, height;
        bool padded;
    } cases[] = {{8, 4, false}, {4, 12, false}, {6, 5, true}, {8, 5, true}, {5, 8, true}, {1, 1, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const SourceImage source(c.width, c.height);
        g_Seen = EntryCall();
        EncodeWholeBlocks(source.Surface(), output, &settings, &RecordingEntry);
        ASSERT_EQ(g_Seen.calls, 1);
        EXPECT_EQ(g_Seen.output, output);
        EXPECT_EQ(g_Seen.settings, &settings);
        EXPECT_EQ(g_Seen.surface.width, (c.width + 3) & ~3);
        EXPECT_EQ(g_Seen.surface.height, (c.height + 3) & ~3);
        // A whole surface is encoded in place, with its own stride.
        EXPECT_EQ(g_Seen.surface.pixels == source.floats.data(), !c.padded);
        EXPECT_EQ(g_Seen.surface.stride, c.padded ? g_Seen.surface.width * 16 : source.Surface().stride);
        EXPECT_TRUE(SamePixel(&g_Seen.pixels[0], source.Pixel(0, 0)));
        EXPECT_TRUE(SamePixel(&g_Seen.pixels[g_Seen.pixels.size() - 4],
                              c.padded ? source.Pixel(0, 0) : source.Pixel(c.width - 1, c.height - 1)));
    }
}

TEST(KernelHost, AnEmptySurfaceRunsNothing)
{
    Bc7Settings settings = {};
    const float pixel[4] = {};
    for (const KernelSurface surface :
         {KernelSurface{pixel, 0, 5, 16}, KernelSurface{pixel, 5, 0, 80}, KernelSurface{pixel, -4, 4, 16}})
    {
        g_Seen = EntryCall();
        EncodeWholeBlocks(surface, nullptr, &settings, &RecordingEntry);
        EXPECT_EQ(g_Seen.calls, 0);
    }
}

TEST(KernelHost, APaddedSizeBeyondTheRecordOrMemoryThrowsBeforeTheEntryRuns)
{
    Bc7Settings settings = {};
    const float pixel[4] = {};
    // Sides whose padded value leaves int32, and a float count beyond what
    // can be addressed: refused before any allocation, nothing read.
    for (const KernelSurface surface :
         {KernelSurface{pixel, INT32_MAX, 4, 0}, KernelSurface{pixel, 4, INT32_MAX - 1, 0},
          KernelSurface{pixel, INT32_MAX - 3, INT32_MAX - 4, 0}})
    {
        g_Seen = EntryCall();
        EXPECT_THROW(EncodeWholeBlocks(surface, nullptr, &settings, &RecordingEntry), std::bad_alloc);
        EXPECT_EQ(g_Seen.calls, 0);
    }
}

} // namespace
