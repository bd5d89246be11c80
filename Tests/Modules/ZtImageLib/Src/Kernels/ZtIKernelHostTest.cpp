// The kernels' host: padding to whole blocks and what it hands a kernel entry.
#include "Kernels/ZtIKernelHost.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(KernelHostPadding, FillsTheLastBlockColumnAndRowAndNothingElse)
{
    const struct
    {
        int32_t width, height, paddedWidth, paddedHeight;
    } cases[] = {{1, 1, 4, 4}, {6, 5, 8, 8}, {4, 3, 4, 4}, {3, 8, 4, 8}, {9, 13, 12, 16}, {8, 8, 8, 8}};
    const float fill[4] = {-1.0f, -2.0f, -3.0f, -4.0f};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // A buffer two pixels wider than the padded band: the pixels beyond
        // the padded width must stay as they are.
        SourceImage band(c.paddedWidth + 2, c.paddedHeight);
        const SourceImage original = band;
        PadBlockEdges(band.floats.data(), band.Surface().stride, c.width, c.height, fill);
        for (int32_t y = 0; y < c.paddedHeight; ++y)
            for (int32_t x = 0; x < band.width; ++x)
            {
                const bool padded = x < c.paddedWidth && (x >= c.width || y >= c.height);
                ASSERT_TRUE(SamePixel(band.Pixel(x, y), padded ? fill : original.Pixel(x, y)))
                    << "pixel " << x << "," << y;
            }
    }
}

// What the recording entry below saw, one record per call.
struct EntryCall
{
    KernelSurface surface = {};
    std::vector<float> pixels; // the surface as the entry saw it, densely
    uint8_t* output = nullptr;
    const Bc7Settings* settings = nullptr;
};
std::vector<EntryCall> g_Seen;

void RecordingEntry(const KernelSurface* surface, uint8_t* output, const Bc7Settings* settings)
{
    EntryCall call;
    call.surface = *surface;
    call.output = output;
    call.settings = settings;
    for (int32_t y = 0; y < surface->height; ++y)
        for (int32_t x = 0; x < surface->width; ++x)
            call.pixels.insert(call.pixels.end(), PixelOf(*surface, x, y), PixelOf(*surface, x, y) + 4);
    g_Seen.push_back(std::move(call));
}

TEST(KernelHost, EncodesWholeSurfacesInPlaceAndOthersInPaddedStrips)
{
    Bc7Settings settings = {};
    constexpr int32_t kStripRows = 4 * kKernelStripBlockRows;
    const struct
    {
        int32_t width, height;
        bool padded;
    } cases[] = {{8, 4, false},
                 {4, 12, false},
                 {8, 100, false},
                 {6, 5, true},
                 {8, 5, true},
                 {5, 8, true},
                 {1, 1, true},
                 {6, kStripRows + 1, true},
                 {7, 2 * kStripRows, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const SourceImage source(c.width, c.height);
        const int32_t paddedWidth = (c.width + 3) & ~3, paddedHeight = (c.height + 3) & ~3;
        std::vector<uint8_t> output(size_t(paddedWidth / 4) * (paddedHeight / 4) * 16);
        g_Seen.clear();
        EncodeWholeBlocks(source.Surface(), output.data(), &settings, &RecordingEntry);
        if (!c.padded)
        {
            // A whole surface is encoded in place, with its own stride.
            ASSERT_EQ(g_Seen.size(), 1u);
            EXPECT_EQ(g_Seen[0].surface.pixels, source.floats.data());
            EXPECT_EQ(g_Seen[0].surface.stride, source.Surface().stride);
            EXPECT_EQ(g_Seen[0].output, output.data());
            continue;
        }
        // Strips of at most kStripRows rows, each padded with the top-left
        // pixel and writing the blocks that follow the previous strip's.
        ASSERT_EQ(g_Seen.size(), size_t((paddedHeight + kStripRows - 1) / kStripRows));
        for (size_t strip = 0; strip < g_Seen.size(); ++strip)
        {
            const EntryCall& call = g_Seen[strip];
            const int32_t top = int32_t(strip) * kStripRows;
            EXPECT_EQ(call.settings, &settings);
            EXPECT_EQ(call.surface.width, paddedWidth);
            EXPECT_EQ(call.surface.height, std::min(kStripRows, paddedHeight - top));
            EXPECT_EQ(call.surface.stride, paddedWidth * 16);
            EXPECT_EQ(call.output, output.data() + size_t(top / 4) * (paddedWidth / 4) * 16);
            for (int32_t y = 0; y < call.surface.height; ++y)
                for (int32_t x = 0; x < paddedWidth; ++x)
                {
                    const bool inside = x < c.width && top + y < c.height;
                    ASSERT_TRUE(SamePixel(&call.pixels[(size_t(y) * paddedWidth + x) * 4],
                                          inside ? source.Pixel(x, top + y) : source.Pixel(0, 0)))
                        << "pixel " << x << "," << top + y;
                }
        }
    }
}

TEST(KernelHost, AnEmptySurfaceRunsNothing)
{
    Bc7Settings settings = {};
    const float pixel[4] = {};
    for (const KernelSurface surface :
         {KernelSurface{pixel, 0, 5, 16}, KernelSurface{pixel, 5, 0, 80}, KernelSurface{pixel, -4, 4, 16}})
    {
        g_Seen.clear();
        EncodeWholeBlocks(surface, nullptr, &settings, &RecordingEntry);
        EXPECT_TRUE(g_Seen.empty());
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
        g_Seen.clear();
        EXPECT_THROW(EncodeWholeBlocks(surface, nullptr, &settings, &RecordingEntry), std::bad_alloc);
        EXPECT_TRUE(g_Seen.empty());
    }
}

} // namespace
