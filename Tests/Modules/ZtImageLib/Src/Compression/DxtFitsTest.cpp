// The endpoint fits: the solid-colour tables, the principal axis, and colour
// sets that a fit must reproduce exactly or within the 5:6:5 grid.
#include "Compression/ZtIDxtBlock.h"
#include "Compression/ZtIDxtPrincipalAxis.h"
#include "Compression/ZtIDxtSolidColorFit.h"

#include "DxtTestImages.h"
#include "Support/DecodeBc1To5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{

using testsupport::BcFormat;

using dxttest::kDefaultMetric;
constexpr ColorMetric kUniformMetric = {1.0f, 1.0f, 1.0f, 0.0f};

struct TableRow
{
    const char* table;
    const SolidColorTable* data;
    int target;
    int slot;
    int start, end, error;
};

// Each row checks one hand-worked table entry, chosen where the nearest code or the interpolation
// rounding is easy to get wrong.
TEST(DxtSolidColorTables, TellingRows)
{
    // Worked example: in 5x3, target 5, slot 1 uses endpoints 0 and 1, which expand to 0 and 8,
    // and (0 + 8) / 2 = 4 is one unit away. In 6x4, target 128, slot 1 uses endpoints 16 and 63,
    // which expand to 65 and 255, and (2 * 65 + 255) / 3 = 128 exactly.
    const TableRow rows[] = {
        {"5x3", &g_SolidColorTable5x3, 5, 0, 1, 0, 3}, // 8 is the nearest expanded value
        {"5x3", &g_SolidColorTable5x3, 5, 1, 0, 1, 1},
        {"5x3", &g_SolidColorTable5x3, 128, 1, 0, 31, 1}, // no pair averages to 128
        {"6x4", &g_SolidColorTable6x4, 128, 0, 32, 0, 2},
        {"6x4", &g_SolidColorTable6x4, 128, 1, 16, 63, 0},
        {"5x3", &g_SolidColorTable5x3, 255, 0, 31, 0, 0},
        {"6x3", &g_SolidColorTable6x3, 255, 0, 63, 0, 0},
        {"5x4", &g_SolidColorTable5x4, 255, 0, 31, 0, 0},
        {"6x4", &g_SolidColorTable6x4, 255, 0, 63, 0, 0},
        {"5x4", &g_SolidColorTable5x4, 0, 0, 0, 0, 0},
    };
    for (const TableRow& row : rows)
    {
        // Each target owns six bytes, two 3-byte triples (start, end, error) for slot 0 and slot
        // 1, so target 5 slot 1 starts at byte 33.
        const uint8_t* entry = row.data->data() + 6 * row.target + 3 * row.slot;
        EXPECT_EQ(entry[0], row.start) << row.table << " t=" << row.target << " slot " << row.slot;
        EXPECT_EQ(entry[1], row.end) << row.table << " t=" << row.target << " slot " << row.slot;
        EXPECT_EQ(entry[2], row.error) << row.table << " t=" << row.target << " slot " << row.slot;
    }
}

// Every entry must describe a real endpoint pair whose code is exactly error
// units away, and no other pair may come closer.
TEST(DxtSolidColorTables, EntriesAreConsistentAndOptimal)
{
    // bits is the endpoint width, and mode picks the slot-1 formula in code below: 3 takes the
    // midpoint, 4 the one-third point.
    struct Table
    {
        const SolidColorTable* data;
        int bits, mode;
    };
    const Table tables[] = {{&g_SolidColorTable5x3, 5, 3},
                            {&g_SolidColorTable6x3, 6, 3},
                            {&g_SolidColorTable5x4, 5, 4},
                            {&g_SolidColorTable6x4, 6, 4}};
    for (const Table& table : tables)
    {
        const int levels = 1 << table.bits;
        // Bit replication: for 5 bits this is v << 3 | v >> 2, so 1 becomes 8 and 31 becomes 255.
        // For 6 bits it is v << 2 | v >> 4, so 32 becomes 130.
        auto expand = [&](int v) { return (v << (8 - table.bits)) | (v >> (2 * table.bits - 8)); };
        // Slot 0 is the start endpoint alone. Slot 1 is the interpolated code, with integer
        // division truncating as a decoder would.
        auto code = [&](int s, int e, int slot)
        {
            const int a = expand(s), b = expand(e);
            return slot == 0 ? a : table.mode == 3 ? (a + b) / 2 : (2 * a + b) / 3;
        };
        for (int t = 0; t < 256; ++t)
        {
            for (int slot = 0; slot < 2; ++slot)
            {
                const uint8_t* entry = table.data->data() + 6 * t + 3 * slot;
                // Endpoints must be valid levels before the stored error is recomputed from them.
                ASSERT_LT(entry[0], levels);
                ASSERT_LT(entry[1], levels);
                EXPECT_EQ(std::abs(code(entry[0], entry[1], slot) - t), entry[2]);
                // Brute force over all level pairs (1024 or 4096) finds the smallest reachable
                // error. 255 is a safe starting bound because no code is further than that from a
                // target in 0..255.
                int best = 255;
                for (int s = 0; s < levels; ++s)
                    for (int e = 0; e < levels; ++e)
                        best = std::min(best, std::abs(code(s, e, slot) - t));
                // The entry must match the best error, but it may be any pair that reaches it.
                EXPECT_EQ(entry[2], best) << "bits " << table.bits << " mode " << table.mode << " t " << t;
            }
        }
    }
}

TEST(DxtPrincipalAxis, FollowsTheDirectionOfSpread)
{
    struct Case
    {
        const char* name;
        std::vector<std::array<float, 3>> points;
        std::array<float, 3> direction;
    };
    // Directions are compared by angle only, so their length and sign don't matter. {2, 1, 0} fits
    // the tilted line because its points step by (0.5, 0.25, 0).
    const Case cases[] = {
        {"red axis", {{0, 0.5f, 0.5f}, {0.3f, 0.5f, 0.5f}, {1, 0.5f, 0.5f}}, {1, 0, 0}},
        {"blue axis", {{0.2f, 0.2f, 0}, {0.2f, 0.2f, 0.9f}, {0.2f, 0.2f, 0.4f}}, {0, 0, 1}},
        {"grey diagonal", {{0, 0, 0}, {0.25f, 0.25f, 0.25f}, {1, 1, 1}, {0.6f, 0.6f, 0.6f}}, {1, 1, 1}},
        {"tilted line", {{0, 0, 0}, {0.5f, 0.25f, 0}, {1, 0.5f, 0}}, {2, 1, 0}},
        {"planar spread", {{0, 0, 0}, {1, 0.1f, 0}, {0.1f, 0.3f, 0}, {0.9f, 0.4f, 0}}, {1, 0.1f, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Sixteen rows, as in a block; only the first count rows are filled, each with unit
        // weight.
        float points[16][3];
        float weights[16];
        const int count = static_cast<int>(c.points.size());
        for (int i = 0; i < count; ++i)
        {
            for (int k = 0; k < 3; ++k)
                points[i][k] = c.points[i][k];
            weights[i] = 1.0f;
        }
        float axis[3];
        ComputePrincipalAxis(ComputeWeightedCovariance(count, points, weights), axis);
        const float* d = c.direction.data();
        // The cosine of the angle between the axis and the expected direction. fabs below lets an
        // axis pointing the opposite way pass.
        const float dot = axis[0] * d[0] + axis[1] * d[1] + axis[2] * d[2];
        const float norms = std::sqrt((axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]) *
                                      (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
        // A zero axis would make the cosine a division by zero, so the case stops here.
        ASSERT_GT(norms, 0.0f);
        // The planar case only needs the dominant direction roughly.
        EXPECT_GT(std::fabs(dot) / norms, c.points.size() == 4 && d[1] == 0.1f ? 0.95f : 0.9999f);
    }
}

TEST(DxtPrincipalAxis, EmptySetGivesZeroMatrixAndAxis)
{
    // One dummy element each, because count 0 must not read them.
    float points[1][3] = {};
    float weights[1] = {};
    const SymmetricMatrix3 m = ComputeWeightedCovariance(0, points, weights);
    for (float term : m.m)
        EXPECT_EQ(term, 0.0f);
    // Preset to nonzero so the test shows that the call writes zeros rather than leaving the axis
    // untouched.
    float axis[3] = {5, 5, 5};
    ComputePrincipalAxis(m, axis);
    EXPECT_EQ(axis[0], 0.0f);
    EXPECT_EQ(axis[1], 0.0f);
    EXPECT_EQ(axis[2], 0.0f);
}

struct FitCase
{
    const char* name;
    std::vector<std::array<float, 3>> colors; // repeated over the 16 pixels
    int tolerance;                            // per channel, in 8-bit units
};

// Colours repeat by p % size. With three colours, colour 0 takes 6 pixels and the others 5 each.
// Every pixel is opaque, and colors must not be empty.
void Fill(const FitCase& c, float pixels[16][4])
{
    for (int p = 0; p < 16; ++p)
    {
        const auto& color = c.colors[p % c.colors.size()];
        pixels[p][0] = color[0];
        pixels[p][1] = color[1];
        pixels[p][2] = color[2];
        pixels[p][3] = 1.0f;
    }
}

// Colour sets that sit on the 5:6:5 grid or on one line decode exactly or
// within the grid's quantisation, for every fit, metric and colour format.
TEST(DxtFits, ColourSetsOnGridAndLineDecodeClosely)
{
    // Steps of the 5- and 6-bit grids, so 3 * r5 lies on 5-bit level 3.
    const float r5 = 1.0f / 31, g6 = 1.0f / 63;
    const FitCase cases[] = {
        {"black and white", {{0, 0, 0}, {1, 1, 1}}, 0},
        {"red and blue", {{1, 0, 0}, {0, 0, 1}}, 0},
        // Bit replication of 5:6:5 differs from v * 255 / 31 by up to one unit.
        {"two grid colours", {{3 * r5, 40 * g6, 9 * r5}, {20 * r5, 7 * g6, 30 * r5}}, 1},
        {"three on a line", {{0, 0, 0}, {1 / 3.0f, 1 / 6.0f, 1 / 3.0f}, {1, 0.5f, 1}}, 6},
        {"four on a line",
         {{0.1f, 0.2f, 0.3f}, {0.3f, 0.4f, 0.5f}, {0.5f, 0.6f, 0.7f}, {0.7f, 0.8f, 0.9f}},
         6},
    };
    // The encoder word, the decoder format that reads its block, and the metric passed to the
    // encoder.
    struct Mode
    {
        int32_t word;
        BcFormat format;
        const ColorMetric* metric;
    };
    const Mode modes[] = {
        {0x1A1, BcFormat::Bc1, &kDefaultMetric},
        {0x1A4, BcFormat::Bc3, &kDefaultMetric},
        {0x1A2, BcFormat::Bc2, &kDefaultMetric},
        {0x1E1, BcFormat::Bc1, &kUniformMetric},
        {0x1B1, BcFormat::Bc1, &kDefaultMetric},
        {0x1B4, BcFormat::Bc3, &kDefaultMetric},
        {ZTI_DXT_DXT5 | ZTI_DXT_UNIFORM, BcFormat::Bc3, &kUniformMetric},
    };
    // Every case meets every mode, which makes 35 encodes.
    for (const FitCase& c : cases)
    {
        for (const Mode& mode : modes)
        {
            SCOPED_TRACE(std::string(c.name) + " word " + std::to_string(mode.word));
            // The word is normalised before testing the ZTI_DXT_RANGE_FIT bit.
            const bool rangeFit = (NormalizeDxtFlags(mode.word) & ZTI_DXT_RANGE_FIT) != 0;
            float pixels[16][4];
            Fill(c, pixels);
            // Sixteen bytes hold the largest of these blocks; BC1 fills only the first 8.
            uint8_t block[16];
            // Mask 0xFFFF lets all 16 pixels take part.
            CompressDxtBlock(pixels, 0xFFFF, block, mode.word, mode.metric);
            uint8_t rgba[16][4];
            testsupport::DecodeBcBlock(mode.format, block, rgba);
            // The range fit only places endpoints at the extremes; a third
            // colour on the line then falls between codes.
            const int tolerance = rangeFit && c.colors.size() > 2 ? 16 : c.tolerance;
            // The extra 0.5 absorbs the rounding of color * 255; with tolerance 0, white must
            // decode to exactly 255.
            for (int p = 0; p < 16; ++p)
            {
                const auto& color = c.colors[p % c.colors.size()];
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(rgba[p][k], color[k] * 255.0f, tolerance + 0.5f)
                        << "pixel " << p << " channel " << k;
            }
        }
    }
}

} // namespace
