// The sizing rules as a pure function of the options and the loaded size.
#include "Img2DdsTargetSize.h"
#include "Image/ZtIPixelFormats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// One row of the sizing table: the loaded size, the options ComputeTargetSize reads, whether the
// call should succeed, and the size it should give then.
struct SizeCase
{
    const char* name;
    uint32_t sourceWidth, sourceHeight;
    int32_t rescaleMode;
    int32_t clampWidth, clampHeight;
    float relScaleX, relScaleY;
    int32_t prescaleWidth, prescaleHeight;
    // ok is what ComputeTargetSize is expected to return; width and height are compared only when
    // it is true.
    bool ok;
    uint32_t width, height;
};

// Fills only the sizing fields of a default ConvertOptions, so every other option keeps its
// default in each case.
void Check(const SizeCase& c)
{
    ConvertOptions options;
    options.rescaleMode = c.rescaleMode;
    options.clampWidth = c.clampWidth;
    options.clampHeight = c.clampHeight;
    options.relScaleX = c.relScaleX;
    options.relScaleY = c.relScaleY;
    options.prescaleWidth = c.prescaleWidth;
    options.prescaleHeight = c.prescaleHeight;
    // Starting at 0 means a success that never writes a side shows up as a mismatch, since no row
    // expects a size of 0.
    uint32_t width = 0, height = 0;
    // ASSERT here returns from this Check call only, so a case with the wrong result skips its
    // size comparison and the loop goes on to the next case.
    ASSERT_EQ(ComputeTargetSize(options, c.sourceWidth, c.sourceHeight, width, height), c.ok) << c.name;
    if (c.ok)
    {
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
    }
}
} // namespace

TEST(Img2DdsTargetSize, SizingRules)
{
    // A NaN or infinite scale must be rejected rather than turned into a size.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Worked rows: nearest takes 1000 to 1024 and 600 to 512 (88 away against 424); at 768 both
    // powers are 256 away and lo is expected; 257 × 0.5 = 128.5 and 3 × 0.5 = 1.5 truncate to 128
    // and 1; 10 × 0.01 = 0.1 truncates to 0, which fails; 0x7FFFFFFF × 2 rounded up by hi is 2^32,
    // one past uint32; 8 × 2e18 is beyond 2^63, and only a clamp of 32 makes that a success.
    const SizeCase cases[] = {
        {"unchanged", 1000, 600, RESCALE_NONE, 0, 0, 1, 1, 0, 0, true, 1000, 600},
        {"nearest", 1000, 600, RESCALE_NEAREST, 0, 0, 1, 1, 0, 0, true, 1024, 512},
        {"lo", 1000, 600, RESCALE_LO, 0, 0, 1, 1, 0, 0, true, 512, 512},
        {"hi", 1000, 600, RESCALE_HI, 0, 0, 1, 1, 0, 0, true, 1024, 1024},
        {"nearest tie takes lo", 768, 768, RESCALE_NEAREST, 0, 0, 1, 1, 0, 0, true, 512, 512},
        {"clamp wins over hi", 1000, 600, RESCALE_HI, 600, 600, 1, 1, 0, 0, true, 600, 600},
        {"relative scale truncates", 257, 3, RESCALE_NONE, 0, 0, 0.5f, 0.5f, 0, 0, true, 128, 1},
        {"prescale needs both sides", 100, 50, RESCALE_NONE, 0, 0, 1, 1, 512, 0, true, 100, 50},
        {"prescale replaces the size", 100, 50, RESCALE_NONE, 0, 0, 0.5f, 1, 512, 256, true, 256, 256},
        {"huge scale clamped back", 100, 100, RESCALE_HI, 512, 512, 1e10f, 1, 0, 0, true, 512, 128},
        {"negative scale", 1000, 1000, RESCALE_NONE, 0, 0, -1, -1, 0, 0, false, 0, 0},
        {"infinite scale", 1000, 1000, RESCALE_HI, 0, 0, inf, 1, 0, 0, false, 0, 0},
        {"NaN scale", 1000, 1000, RESCALE_NONE, 0, 0, nan, 1, 0, 0, false, 0, 0},
        {"scale beyond 32 bits", 1000, 1000, RESCALE_HI, 0, 0, 1e10f, 1, 0, 0, false, 0, 0},
        {"scale to 0", 10, 10, RESCALE_NONE, 0, 0, 0.01f, 1, 0, 0, false, 0, 0},
        {"negative prescale", 10, 10, RESCALE_NONE, 0, 0, 1, 1, -1000, -1000, false, 0, 0},
        {"hi of a side of 2^32", 10, 10, RESCALE_HI, 0, 0, 2, 1, 0x7FFFFFFF, 0x7FFFFFFF, false, 0, 0},
        {"hi above 2^63 saturates", 8, 8, RESCALE_HI, 32, 32, 2e18f, 1, 0, 0, true, 32, 8},
        {"hi above 2^63 without a clamp", 8, 8, RESCALE_HI, 0, 0, 2e18f, 1, 0, 0, false, 0, 0},
        {"nearest above 2^63", 8, 8, RESCALE_NEAREST, 32, 32, 2e18f, 1, 0, 0, true, 32, 8},
    };
    for (const SizeCase& c : cases)
        Check(c);
}

// The images and the file a conversion makes at a size must fit the image
// object's 32-bit byte counts: the resized level in the source's format and
// the whole DDS file. Block encoders convert band by band, so 2^28 pixels and
// more still fit.
TEST(Img2DdsTargetSize, ConversionLimits)
{
    struct LimitCase
    {
        const char* name;
        int32_t format;
        int32_t mipmaps;
        int32_t sourceFormat;
        uint32_t width, height;
        bool fits;
    };
    // Byte counts: 16384² is 2^28 pixels, 2^30 bytes at 4 per pixel; 32768² at 4 bytes is exactly
    // 2^32, one too many; 37000² is 1,369,000,000 pixels, which is 4,107,000,000 bytes at 3 per
    // pixel but 5,476,000,000 at 4, so only the RGB source fits.
    const LimitCase cases[] = {
        {"DXT3 of 2^28 pixels", OUTPUT_FORMAT_DXT3, 1, ZTI_PF_R8G8B8, 16384, 16384, true},
        {"BC7 of 2^28 pixels", OUTPUT_FORMAT_BC7, 0, ZTI_PF_R8G8B8A8, 16384, 16384, true},
        {"block source level beyond 4 GiB", OUTPUT_FORMAT_DXT5, 1, ZTI_PF_R8G8B8A8, 32768, 32768, false},
        {"uncompressed level just below 4 GiB", OUTPUT_FORMAT_L8, 1, ZTI_PF_R8G8B8, 37000, 37000, true},
        {"resized level beyond 4 GiB", OUTPUT_FORMAT_L8, 1, ZTI_PF_R8G8B8A8, 37000, 37000, false},
        {"file of the top level only", OUTPUT_FORMAT_A8R8G8B8, 0, ZTI_PF_R8G8B8, 32768, 32767, true},
        {"file with its mip chain", OUTPUT_FORMAT_A8R8G8B8, 1, ZTI_PF_R8G8B8, 32768, 32767, false},
        {"file beyond 4 GiB", OUTPUT_FORMAT_A8R8G8B8, 0, ZTI_PF_R8G8B8, 32768, 32768, false},
    };
    for (const LimitCase& c : cases)
    {
        ConvertOptions options;
        options.format = c.format;
        options.mipmaps = c.mipmaps;
        // Only format and mipmaps come from options; the source format and the size are passed
        // directly.
        EXPECT_EQ(FitsConversionLimits(options, c.sourceFormat, c.width, c.height), c.fits) << c.name;
    }
}

// The exact size of the file, which the conversion reserves before writing
// it, up to the last byte below 4 GiB.
TEST(Img2DdsTargetSize, FileBytes)
{
    struct FileCase
    {
        const char* name;
        int32_t format;
        int32_t mipmaps;
        uint32_t width, height;
        bool fits;
        uint32_t bytes;
    };
    // Expected sizes: 32768 × 32767 × 4 = 4294836224 plus a 128-byte header gives 4294836352. The
    // 4×4 BC7 file is a 148-byte header and one 16-byte block for each of the 4×4, 2×2 and 1×1
    // levels. L8 at 3×1 is 3 bytes plus 128, with no smaller levels even though mipmaps is 1.
    const FileCase cases[] = {
        {"just under 4 GiB", OUTPUT_FORMAT_A8R8G8B8, 0, 32768, 32767, true, 4294836352u},
        {"4 GiB and the header", OUTPUT_FORMAT_A8R8G8B8, 0, 32768, 32768, false, 0},
        {"pixels beyond 64 bits of bytes", OUTPUT_FORMAT_A8R8G8B8, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, false, 0},
        {"DX10 header and one block", OUTPUT_FORMAT_BC7, 1, 4, 4, true, 148 + 16 + 16 + 16},
        {"one row gets no mip chain", OUTPUT_FORMAT_L8, 1, 3, 1, true, 131},
    };
    for (const FileCase& c : cases)
    {
        ConvertOptions options;
        options.format = c.format;
        options.mipmaps = c.mipmaps;
        uint32_t bytes = 0;
        // bytes is compared only when the call is expected to fit.
        ASSERT_EQ(ComputeDdsFileBytes(options, c.width, c.height, bytes), c.fits) << c.name;
        if (c.fits)
        {
            EXPECT_EQ(bytes, c.bytes) << c.name;
        }
    }
}
