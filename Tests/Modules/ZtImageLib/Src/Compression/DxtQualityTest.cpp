// Encode-decode error bounds on photo-like and synthetic content, checked with
// the independent test decoder and with python3-pil as a second decoder.
#include "DxtTestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{

using namespace dxttest;
using testsupport::BcFormat;

// One format under test: a trace name, the encoder word, the test decoder's format, the DDS
// four-character code for python3-pil, and the channels compared.
struct Target
{
    const char* name;
    int32_t word;
    BcFormat format;
    const char* fourCC;
    std::vector<int> channels; // the channels the format stores
};

const Target kTargets[] = {
    {"DXT1", 0x1A1, BcFormat::Bc1, "DXT1", {0, 1, 2}},
    {"DXT3", 0x1A2, BcFormat::Bc2, "DXT3", {0, 1, 2, 3}},
    {"DXT5", 0x1A4, BcFormat::Bc3, "DXT5", {0, 1, 2, 3}},
    {"BC4", 0x3A0, BcFormat::Bc4, "ATI1", {0}},
    {"BC5", 0x5A0, BcFormat::Bc5, "ATI2", {0, 1}},
};

// The result is RGBA8, row-major, four bytes per pixel, sized by the source image.
std::vector<uint8_t> Decode(BcFormat format, const std::vector<uint8_t>& blocks, const FloatImage& image)
{
    return testsupport::DecodeBcImage(format, blocks.data(), blocks.size(), image.width, image.height);
}

// In every 3-colour DXT1 block, code 3 (transparent black) may only be used by
// pixels outside the image or below the alpha threshold.
void ExpectCodeThreeOnlyWhereTransparent(const FloatImage& image, const std::vector<uint8_t>& blocks,
                                         float threshold)
{
    // Rounded up, so a 94-pixel width gives 24 blocks per row.
    const int blocksWide = (image.width + 3) / 4;
    // Steps in 8-byte units, so this only fits BC1 block streams.
    for (size_t b = 0; b < blocks.size() / 8; ++b)
    {
        const uint8_t* block = &blocks[b * 8];
        // Only three-colour blocks give code 3 its transparent-black meaning; four-colour blocks
        // are skipped.
        if (!testsupport::Bc1IsThreeColor(block))
            continue;
        for (int p = 0; p < 16; ++p)
        {
            // Blocks are row-major, and pixel p sits at column p % 4, row p / 4. With 24 blocks
            // per row, block 25 pixel 6 is (6, 5).
            const int x = static_cast<int>(b % blocksWide) * 4 + p % 4;
            const int y = static_cast<int>(b / blocksWide) * 4 + p / 4;
            // Written as !(threshold > alpha), so a NaN alpha counts as taking part. With
            // threshold 0 every in-image pixel of nonnegative alpha must avoid code 3.
            const bool takesPart = x < image.width && y < image.height && !(threshold > image.At(x, y)[3]);
            if (takesPart)
            {
                EXPECT_NE(testsupport::Bc1Code(block, p), 3) << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

TEST(DxtQuality, PhotoLikeImageWithinBoundsForEveryTarget)
{
    // Not a multiple of 4 either way, so the right and bottom blocks are partial.
    const FloatImage photo = MakePhotoFixture(94, 78);
    // Without ImageMagick the fixture is empty and every target would be meaningless, so the test
    // stops.
    ASSERT_FALSE(photo.rgba.empty()) << "ImageMagick convert could not make the fixture";
    for (const Target& target : kTargets)
    {
        SCOPED_TRACE(target.name);
        const std::vector<uint8_t> blocks = EncodeBlocks(photo, target.word, BcBlockBytes(target.format));
        const std::vector<uint8_t> decoded = Decode(target.format, blocks, photo);
        // BC4 and BC5 store 8-bit channels, not 5:6:5 colour, and get the tighter bounds below.
        const bool colorBlock = target.format != BcFormat::Bc4 && target.format != BcFormat::Bc5;
        for (int c : target.channels)
        {
            const ChannelError e = MeasureChannel(photo, decoded, c);
            // Colour: 5:6:5 endpoints with 2-bit indices; single channels: 8-bit
            // endpoints with 3-bit indices; the opaque alpha is exact.
            const double rmsBound = c == 3 ? 0.0 : colorBlock ? (c == 1 ? 2.6 : 3.8) : 1.1;
            const double maxBound = c == 3 ? 0.0 : colorBlock ? 20.0 : 5.0;
            EXPECT_LE(e.rms, rmsBound) << "channel " << c;
            EXPECT_LE(e.max, maxBound) << "channel " << c;
        }
        // The photo is opaque and the threshold is 0, so only the pixels past the partial right
        // and bottom edges may use code 3.
        if (target.format == BcFormat::Bc1)
            ExpectCodeThreeOnlyWhereTransparent(photo, blocks, 0.0f);
    }
}

TEST(DxtQuality, ClusterFitBeatsRangeFitOnPhotoLikeImage)
{
    const FloatImage photo = MakePhotoFixture(64, 64);
    ASSERT_FALSE(photo.rgba.empty());
    // The encoder gets the same equal channel weighting that the sum below measures, so the
    // comparison is fair to both fits.
    const ColorMetric uniform = {1.0f, 1.0f, 1.0f, 0.0f};
    for (int32_t method : {ZTI_DXT_DXT1, ZTI_DXT_DXT5})
    {
        const BcFormat format = method == ZTI_DXT_DXT1 ? BcFormat::Bc1 : BcFormat::Bc3;
        const size_t bytes = BcBlockBytes(format);
        // The sum of the three channels' rms squared: the mean squared error per pixel over RGB.
        // Each call re-encodes the whole image with the other fit flag.
        auto totalSquaredError = [&](int32_t fit)
        {
            const std::vector<uint8_t> blocks =
                EncodeBlocks(photo, method | fit | ZTI_DXT_UNIFORM, bytes, uniform);
            const std::vector<uint8_t> decoded = Decode(format, blocks, photo);
            double sum = 0;
            for (int c = 0; c < 3; ++c)
                sum += std::pow(MeasureChannel(photo, decoded, c).rms, 2);
            return sum;
        };
        const double cluster = totalSquaredError(ZTI_DXT_CLUSTER_FIT);
        const double range = totalSquaredError(ZTI_DXT_RANGE_FIT);
        // The cluster fit must lower the error by more than 10%.
        EXPECT_LT(cluster, range * 0.9) << "method " << method;
    }
}

TEST(DxtQuality, SyntheticPatterns)
{
    struct Pattern
    {
        const char* name;
        FloatImage image;
        double maxColorError; // per channel, 8-bit units
    };
    const Pattern patterns[] = {
        {"horizontal ramp",
         MakeImage(64, 8,
                   [](int x, int, float* p)
                   {
                       // Red rises while green falls, so the colours of each 4-column block lie on
                       // one line.
                       p[0] = x / 63.0f;
                       p[1] = 1.0f - x / 63.0f;
                       p[2] = 0.5f;
                       p[3] = 1.0f;
                   }),
         6.0},
        {"diagonal ramp",
         MakeImage(37, 29,
                   [](int x, int y, float* p)
                   {
                       p[0] = x / 36.0f;
                       p[1] = y / 28.0f;
                       p[2] = (x + y) / 64.0f;
                       p[3] = 1.0f;
                   }),
         // Colours spread over a plane inside each block; a line of four codes
         // reaches within about half a block's step of each.
         16.0},
        // Block-unaligned edge: every block holds at most two colours.
        {"vertical edge",
         MakeImage(30, 12,
                   [](int x, int, float* p)
                   {
                       // The edge at x = 13 falls inside the block of columns 12..15, so that
                       // block mixes both colours. Width 30 also leaves a partial last block.
                       const bool left = x < 13;
                       p[0] = left ? 0.8f : 0.1f;
                       p[1] = left ? 0.2f : 0.9f;
                       p[2] = left ? 0.1f : 0.7f;
                       p[3] = 1.0f;
                   }),
         5.0},
        {"checkerboard",
         MakeImage(16, 16,
                   [](int x, int y, float* p)
                   {
                       // Only pure black and white occur, and both are exact endpoints, so no
                       // error is allowed.
                       const float v = ((x + y) % 2) ? 1.0f : 0.0f;
                       p[0] = p[1] = p[2] = v;
                       p[3] = 1.0f;
                   }),
         0.0},
    };
    for (const Pattern& pattern : patterns)
    {
        for (const Target& target : kTargets)
        {
            // Only RGB is compared, so the single- and two-channel formats are skipped.
            if (target.format == BcFormat::Bc4 || target.format == BcFormat::Bc5)
                continue;
            SCOPED_TRACE(std::string(pattern.name) + " " + target.name);
            const std::vector<uint8_t> blocks =
                EncodeBlocks(pattern.image, target.word, BcBlockBytes(target.format));
            const std::vector<uint8_t> decoded = Decode(target.format, blocks, pattern.image);
            for (int c = 0; c < 3; ++c)
                EXPECT_LE(MeasureChannel(pattern.image, decoded, c).max, pattern.maxColorError)
                    << "channel " << c;
            if (target.format == BcFormat::Bc1)
                ExpectCodeThreeOnlyWhereTransparent(pattern.image, blocks, 0.0f);
        }
    }
}

TEST(DxtQuality, AlphaRamps)
{
    // A full 0..1 ramp inside every block, and a gentle one across the image.
    const FloatImage steep = MakeImage(20, 12,
                                       [](int x, int y, float* p)
                                       {
                                           p[0] = p[1] = p[2] = 0.5f;
                                           // Each block holds all 16 levels 0, 1/15, ..., 1 once,
                                           // and 20x12 is block-aligned.
                                           p[3] = (4 * (y % 4) + (x % 4)) / 15.0f;
                                       });
    const FloatImage gentle = MakeImage(64, 4,
                                        [](int x, int y, float* p)
                                        {
                                            p[0] = p[1] = p[2] = 0.5f;
                                            // Alpha runs from 0 to 66/66 = 1 across the image.
                                            // Within one block it spans at most 6/66, about 23
                                            // units.
                                            p[3] = (x + y) / 66.0f;
                                        });
    struct Case
    {
        const char* name;
        const FloatImage* image;
        int32_t word;
        BcFormat format;
        double maxError;
    };
    const Case cases[] = {
        // 4-bit alpha: half of 17 units from the rounding (and a float's last bit).
        {"DXT3 steep", &steep, 0x1A2, BcFormat::Bc2, 8.51},
        {"DXT3 gentle", &gentle, 0x1A2, BcFormat::Bc2, 8.51},
        // 16 values over the full range with 8 codes: at most one step of 36 / 2.
        {"DXT5 steep", &steep, 0x1A4, BcFormat::Bc3, 19.0},
        {"DXT5 gentle", &gentle, 0x1A4, BcFormat::Bc3, 2.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // DXT3 and DXT5 blocks are both 16 bytes.
        const std::vector<uint8_t> blocks = EncodeBlocks(*c.image, c.word, 16);
        const std::vector<uint8_t> decoded = Decode(c.format, blocks, *c.image);
        EXPECT_LE(MeasureChannel(*c.image, decoded, 3).max, c.maxError);
    }
}

TEST(DxtQuality, PunchThroughAlphaInDxt1)
{
    // Discs of transparency over a colour gradient, with the threshold at 0.5.
    const FloatImage image =
        MakeImage(41, 35,
                  [](int x, int y, float* p)
                  {
                      p[0] = x / 40.0f;
                      p[1] = 0.3f + 0.4f * y / 34.0f;
                      p[2] = 1.0f - x / 40.0f;
                      // The distance from the centre of each 12-pixel cell, which lies at 5.5 on
                      // both axes.
                      const float dx = (x % 12) - 5.5f, dy = (y % 12) - 5.5f;
                      p[3] = std::sqrt(dx * dx + dy * dy) / 6.0f; // 0 at the centres, above 1 at the corners
                  });
    ColorMetric metric = kDefaultMetric;
    // The encoder gets the threshold through the metric; the checks below split pixels at the same
    // 0.5.
    metric.alphaThreshold = 0.5f;
    const std::vector<uint8_t> blocks = EncodeBlocks(image, 0x1A1, 8, metric);
    const std::vector<uint8_t> decoded = Decode(BcFormat::Bc1, blocks, image);
    int transparent = 0;
    for (int y = 0; y < image.height; ++y)
    {
        for (int x = 0; x < image.width; ++x)
        {
            const float alpha = image.At(x, y)[3];
            const uint8_t* d = &decoded[(static_cast<size_t>(y) * image.width + x) * 4];
            // Pixels below the threshold must decode as code 3 does: alpha 0 and black.
            if (alpha < 0.5f)
            {
                ++transparent;
                EXPECT_EQ(d[3], 0) << "(" << x << ", " << y << ")";
                EXPECT_EQ(d[0] | d[1] | d[2], 0) << "(" << x << ", " << y << ")";
                continue;
            }
            // Opaque pixels must stay fully opaque and close to the gradient.
            EXPECT_EQ(d[3], 255) << "(" << x << ", " << y << ")";
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(d[c], image.At(x, y)[c] * 255.0f, 14.0f) << "(" << x << ", " << y << ") " << c;
        }
    }
    // Guards against a pattern that gives too few transparent pixels to test anything.
    EXPECT_GT(transparent, 100);
    // With threshold 0.5, pixels below it may legitimately use code 3.
    ExpectCodeThreeOnlyWhereTransparent(image, blocks, 0.5f);
}

TEST(DxtQuality, SecondDecoderAgrees)
{
    // python3-pil decodes the same files; the publications leave the rounding
    // of interpolated values open, so two decoders may differ by 2 units.
    const FloatImage photo = MakePhotoFixture(40, 24);
    ASSERT_FALSE(photo.rgba.empty());
    for (const Target& target : kTargets)
    {
        SCOPED_TRACE(target.name);
        const std::vector<uint8_t> blocks = EncodeBlocks(photo, target.word, BcBlockBytes(target.format));
        const std::vector<uint8_t> ours = Decode(target.format, blocks, photo);
        // DecodeWithPil gives an empty result on any failure, which the size check then reports.
        const std::vector<uint8_t> pil = DecodeWithPil(target.fourCC, photo.width, photo.height, blocks);
        ASSERT_EQ(pil.size(), ours.size()) << "python3-pil could not decode the file";
        int largest = 0;
        // Only the channels the format stores are compared; the others are left out.
        for (size_t i = 0; i < ours.size() / 4; ++i)
            for (int c : target.channels)
                largest = std::max(largest, std::abs(ours[i * 4 + c] - pil[i * 4 + c]));
        EXPECT_LE(largest, 2);
    }
}

} // namespace
