// Pixel formats: the channel converters bit for bit against the exact rational
// rule, single-pixel packing and unpacking, the half forms and the row functions.
#include "Image/ZtIPixelFormats.h"

#include "Math/ZtTLFloat16.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// A packed pixel of format f from its four channel values.
uint64_t MakePixel(int32_t format, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    // Values are shifted into place without masking, so each must already fit its channel or it
    // spills into the neighbouring field; channels of zero bits are skipped, so their value is
    // ignored.
    const uint32_t values[4] = {r, g, b, a};
    uint64_t packed = 0;
    for (int c = 0; c < 4; ++c)
        if (ChannelBits[format][c] != 0)
            packed |= (uint64_t)values[c] << ChannelShifts[format][c];
    return packed;
}

// The mask after the shift drops the channels stored above this one, so only this channel's bits
// remain.
uint32_t ChannelOf(int32_t format, uint64_t packed, int c)
{
    return (uint32_t)(packed >> ChannelShifts[format][c]) & ChannelMax(format, c);
}

TEST(PixelFormats, TablesDescribeTheLayouts)
{
    // Formats 0 to 7 are the packed ones. Each field is the channel maximum moved to its shift,
    // and the fields must not overlap. Together they must fill the pixel's bytes; for R5G6B5,
    // 0xF800 | 0x07E0 | 0x001F = 0xFFFF.
    for (int32_t f = 0; f < 8; ++f)
    {
        uint64_t used = 0;
        for (int c = 0; c < 4; ++c)
        {
            const uint64_t field = (uint64_t)ChannelMax(f, c) << ChannelShifts[f][c];
            EXPECT_EQ(used & field, 0u) << "channels overlap in format " << f;
            used |= field;
        }
        // Every packed format uses every bit of its bytes, red holding the highest.
        EXPECT_EQ(used, PixelByteMasks[BytesPerPixel[f]]) << f;
    }
    // For every byte count from 0 to 8, the byte mask and the keep mask are complements, so
    // between them they cover every bit of a 64-bit word exactly once.
    for (int n = 0; n <= 8; ++n)
        EXPECT_EQ(PixelByteMasks[n] ^ PixelKeepMasks[n], ~0ull) << n;
    // The three-byte mask covers the low 24 bits, and its 32-bit keep mask leaves only the top
    // byte.
    EXPECT_EQ(PixelByteMasks[3], 0xFFFFFFu);
    EXPECT_EQ(PixelKeepMasks32[3], 0xFF000000u);
}

// Every converter, every channel and every source value against
// floor(v (2^b - 1) / (2^a - 1)), apart from the codes where the float factor
// lands one below the exact quotient.
TEST(PixelFormats, ChannelConvertersFollowTheRuleForEveryValue)
{
    // (a, b, v) -> the code the float arithmetic gives instead.
    const std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> lowCodes = {
        {{3, 5, 7}, 30},      {{3, 8, 7}, 254},     {{6, 8, 63}, 254},    {{4, 6, 15}, 62},
        {{6, 16, 21}, 21844}, {{6, 16, 42}, 43689}, {{6, 16, 63}, 65534},
    };
    // Records which listed exceptions were actually met, so the count check at the end fails if an
    // entry never arises.
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> lowCodesSeen;
    // The converter table is indexed [source][target][channel] and is checked here for every pair
    // of packed formats.
    for (int32_t s = 0; s < 8; ++s)
        for (int32_t t = 0; t < 8; ++t)
            for (int c = 0; c < 4; ++c)
            {
                const uint32_t a = ChannelBits[s][c];
                const uint32_t b = ChannelBits[t][c];
                const ChannelConverter convert = ChannelConverters[s][t][c];
                // When the source lacks the channel, a is 0 and sourceMax is 0, so the loop runs
                // once with v = 0.
                const uint32_t sourceMax = (1u << a) - 1;
                const uint64_t targetMax = (1ull << b) - 1;
                for (uint32_t v = 0; v <= sourceMax; ++v)
                {
                    uint32_t expected;
                    // If the target lacks the channel, the result is 0. If the source lacks it,
                    // alpha becomes full and colour becomes 0. Narrowing keeps the top bits (8 to
                    // 5 bits: 255 >> 3 = 31). Widening uses the exact floor rule (5 to 8 bits: 16
                    // * 255 / 31 = 131.6, giving 131).
                    if (b == 0)
                        expected = 0;
                    else if (a == 0)
                        expected = c == 3 ? (uint32_t)targetMax : 0;
                    else if (a >= b)
                        expected = v >> (a - b);
                    else
                    {
                        // Here a < b, so b is at most 16 and the product fits easily in 64 bits.
                        // As an example, 3 to 5 bits with v = 7 gives exactly 31, but the table
                        // says the converter yields 30.
                        expected = (uint32_t)(v * targetMax / sourceMax);
                        const auto low = lowCodes.find({a, b, v});
                        if (low != lowCodes.end())
                        {
                            expected = low->second;
                            lowCodesSeen.insert(low->first);
                        }
                    }
                    const uint32_t got = convert(v);
                    if (got != expected)
                    {
                        ADD_FAILURE() << "converter [" << s << "][" << t << "][" << c << "] (" << a << " -> "
                                      << b << " bits) maps " << v << " to " << got << ", not " << expected;
                        // Stops at the first mismatch so that one wrong converter reports once
                        // instead of for every value.
                        return;
                    }
                }
            }
    // Every listed exception belongs to a pair of formats that occurs.
    EXPECT_EQ(lowCodesSeen.size(), lowCodes.size());
}

TEST(PixelFormats, ConvertPixelExamples)
{
    struct Case
    {
        int32_t source;
        int32_t target;
        uint64_t packed;
        uint64_t expected;
    };
    // In R8G8B8A8, red is the highest byte. So 0x12345678 reads as R 0x12, G 0x34, B 0x56, A 0x78,
    // and (2 << 11) | (13 << 5) | 10 = 0x11AA. Widening 0x80 to 16 bits gives 128 * 65535 / 255 =
    // 32896.
    const Case cases[] = {
        // 5-6-5 white: 5-bit 31 -> 255, 6-bit 63 -> 254, absent alpha -> 255.
        {ZTI_PF_R5G6B5, ZTI_PF_R8G8B8A8, 0xFFFF, MakePixel(ZTI_PF_R8G8B8A8, 255, 254, 255, 255)},
        // 0x12 >> 3, 0x34 >> 2, 0x56 >> 3; alpha dropped.
        {ZTI_PF_R8G8B8A8, ZTI_PF_R5G6B5, 0x12345678, 0x11AA},
        {ZTI_PF_R8G8B8, ZTI_PF_R8G8B8A8, 0x123456, 0x123456FF},
        // The one-bit alpha is bit 7 of the alpha byte.
        {ZTI_PF_R8G8B8A8, ZTI_PF_R5G5B5A1, 0xFFFFFF80, 0xFFFF},
        {ZTI_PF_R8G8B8A8, ZTI_PF_R5G5B5A1, 0xFFFFFF7F, 0xFFFE},
        // Equal formats clear everything outside the channels.
        {ZTI_PF_R8G8B8, ZTI_PF_R8G8B8, 0xFFFFFFFFFF123456ull, 0x123456},
        {ZTI_PF_A8, ZTI_PF_A8, 0x1234, 0x34},
        {ZTI_PF_R16G16B16A16, ZTI_PF_R16G16B16A16, 0x0123456789ABCDEFull, 0x0123456789ABCDEFull},
        // Colour into A8 is dropped; A8 into colour formats gives black.
        {ZTI_PF_R8G8B8A8, ZTI_PF_A8, 0x11223344, 0x44},
        {ZTI_PF_A8, ZTI_PF_R8G8B8A8, 0x80, 0x80},
        {ZTI_PF_A8, ZTI_PF_R5G6B5, 0x80, 0},
        // Widening to 16 bits, one-bit alpha to four bits.
        {ZTI_PF_R8G8B8A8, ZTI_PF_R16G16B16A16, 0xFF800001, MakePixel(7, 65535, 32896, 0, 257)},
        {ZTI_PF_R5G5B5A1, ZTI_PF_R4G4B4A4, 0x0001, 0x000F},
        {ZTI_PF_R3G3B2, ZTI_PF_R5G6B5, 0xFF, 0xF7FF}, // 7 -> 30 (one low), 7 -> 63, 3 -> 31
        {ZTI_PF_R16G16B16A16, ZTI_PF_R3G3B2, 0xFFFF8000FFFF0000ull, 0xF3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConvertPixel(c.source, c.target, c.packed), c.expected)
            << c.source << " -> " << c.target << " of 0x" << std::hex << c.packed;
}

TEST(PixelFormats, UnpackAndPackExamples)
{
    float rgba[4];
    // Only blue is set, so it unpacks to 1.0. The format has no alpha, and absent alpha unpacks as
    // 1.
    UnpackPixelFloat(ZTI_PF_R8G8B8, 0x0000FF, rgba);
    EXPECT_EQ(rgba[0], 0.0f);
    EXPECT_EQ(rgba[1], 0.0f);
    EXPECT_EQ(rgba[2], 1.0f);
    EXPECT_EQ(rgba[3], 1.0f);

    // A8 carries only alpha: colour stays 0 and alpha is 128 / 255.
    UnpackPixelFloat(ZTI_PF_A8, 0x80, rgba);
    EXPECT_EQ(rgba[0], 0.0f);
    EXPECT_EQ(rgba[2], 0.0f);
    EXPECT_EQ(rgba[3], 128.0f / 255.0f);

    UnpackPixelFloat(ZTI_PF_R5G5B5A1, 0x0001, rgba);
    EXPECT_EQ(rgba[0], 0.0f);
    EXPECT_EQ(rgba[3], 1.0f);

    // Out-of-range and NaN inputs clamp; 127.5 + 0.5 = 128 exactly.
    const float odd[4] = {std::numeric_limits<float>::quiet_NaN(), -1.0f, 2.0f, 0.5f};
    EXPECT_EQ(PackPixelFloat(ZTI_PF_R8G8B8A8, odd), MakePixel(ZTI_PF_R8G8B8A8, 0, 0, 255, 128));
    const float infinite[4] = {std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 0.25f, 1.0f};
    // Infinities clamp to the ends of the range. 0.25 * 65535 + 0.5 = 16384.25 floors to 16384.
    EXPECT_EQ(PackPixelFloat(ZTI_PF_R16G16B16A16, infinite), MakePixel(7, 65535, 0, 16384, 65535));
    // Channels the format lacks are ignored.
    const float grey[4] = {0.5f, 0.5f, 0.5f, 0.0f};
    // Each channel gives 0.5 * 255 + 0.5 = 128 = 0x80. R8G8B8 has no alpha to take the 0, and A8
    // reads only that 0.
    EXPECT_EQ(PackPixelFloat(ZTI_PF_R8G8B8, grey), 0x808080u);
    EXPECT_EQ(PackPixelFloat(ZTI_PF_A8, grey), 0u);
}

TEST(PixelFormats, UnpackThenPackGivesEveryChannelValueBack)
{
    // Unpacking must give exactly v / max and packing must return v, for every value of every
    // channel; a 16-bit channel means 65536 values.
    for (int32_t f = 0; f < 8; ++f)
        for (int c = 0; c < 4; ++c)
        {
            const uint32_t max = ChannelMax(f, c);
            if (max == 0)
                continue;
            for (uint32_t v = 0; v <= max; ++v)
            {
                // Only the channel under test is set; the others stay 0.
                const uint64_t packed = (uint64_t)v << ChannelShifts[f][c];
                float rgba[4];
                UnpackPixelFloat(f, packed, rgba);
                if (rgba[c] != (float)v / (float)max)
                {
                    ADD_FAILURE() << "format " << f << " channel " << c << " value " << v << " unpacks to "
                                  << rgba[c];
                    return;
                }
                const uint64_t back = PackPixelFloat(f, rgba);
                if (ChannelOf(f, back, c) != v)
                {
                    ADD_FAILURE() << "format " << f << " channel " << c << " value " << v << " comes back as "
                                  << ChannelOf(f, back, c);
                    return;
                }
            }
        }
}

TEST(PixelFormats, HalfForms)
{
    const uint64_t packed = MakePixel(ZTI_PF_R8G8B8A8, 255, 128, 1, 0);
    float floats[4];
    uint16_t halves[4];
    UnpackPixelFloat(ZTI_PF_R8G8B8A8, packed, floats);
    UnpackPixelHalf(ZTI_PF_R8G8B8A8, packed, halves);
    for (int c = 0; c < 4; ++c)
    {
        uint16_t expected;
        CFloat16::FromFloat(&expected, floats[c]);
        EXPECT_EQ(halves[c], expected) << c;
    }
    // 255 / 255 unpacks to 1.0, which is half 0x3C00.
    EXPECT_EQ(halves[0], 0x3C00);

    float back[4];
    HalfPixelToFloat(halves, back);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(back[c], CFloat16::ToFloat(&halves[c]));
    // Halves truncate 128/255, yet still pack to the same code.
    EXPECT_EQ(PackPixelHalf(ZTI_PF_R8G8B8A8, halves), packed);
    const uint16_t overRange[4] = {0x4000 /* 2.0 */, 0xBC00 /* -1.0 */, 0x7E00 /* NaN */, 0x3800 /* 0.5 */};
    // 2.0 clamps to 255, -1.0 and NaN go to 0, and 0.5 packs to 128.
    EXPECT_EQ(PackPixelHalf(ZTI_PF_R8G8B8A8, overRange), MakePixel(ZTI_PF_R8G8B8A8, 255, 0, 0, 128));
}

TEST(PixelFormats, RowFunctions)
{
    // Three R5G6B5 pixels; 8 spare bytes after the packed output.
    const std::vector<uint64_t> pixels = {0xF800, 0x07E0, 0x001F};
    // Loads such as LoadPixelWord read eight bytes, so the spare bytes keep whole-word loads at
    // the last pixel inside the vector.
    std::vector<uint8_t> source(3 * 2 + 8, 0);
    for (size_t i = 0; i < pixels.size(); ++i)
        StorePixelMasked(source.data() + 2 * i, pixels[i], 2);

    // Each pixel takes four floats (16 bytes) or four halves (8 bytes). The 0xCC fill makes any
    // byte left unwritten show up in the memcmp checks.
    std::vector<uint8_t> floats(3 * 16, 0xCC);
    UnpackRowFloat(ZTI_PF_R5G6B5, source.data(), floats.data(), 3);
    std::vector<uint8_t> halves(3 * 8, 0xCC);
    UnpackRowHalf(ZTI_PF_R5G6B5, source.data(), halves.data(), 3);
    for (size_t i = 0; i < 3; ++i)
    {
        float expected[4];
        UnpackPixelFloat(ZTI_PF_R5G6B5, pixels[i], expected);
        EXPECT_EQ(std::memcmp(floats.data() + 16 * i, expected, 16), 0) << i;
        uint16_t expectedHalves[4];
        UnpackPixelHalf(ZTI_PF_R5G6B5, pixels[i], expectedHalves);
        EXPECT_EQ(std::memcmp(halves.data() + 8 * i, expectedHalves, 8), 0) << i;
    }

    std::vector<uint8_t> packed(3 * 3 + 8, 0xCC);
    PackRowFloat(floats.data(), ZTI_PF_R8G8B8, packed.data(), 3);
    // Pure R5G6B5 red (0xF800) unpacks to (1, 0, 0, 1) and packs to 0xFF0000. The load reads a
    // whole word, so the result is masked to the pixel's 24 bits.
    EXPECT_EQ(LoadPixelWord(packed.data()) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(LoadPixelWord(packed.data() + 3) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(LoadPixelWord(packed.data() + 6) & 0xFFFFFF, 0x0000FFu);
    std::vector<uint8_t> packedFromHalves(3 * 3 + 8, 0xCC);
    PackRowHalf(halves.data(), ZTI_PF_R8G8B8, packedFromHalves.data(), 3);
    // 0 and 1 are exact in half precision, so packing from the halves must give the same nine
    // bytes as packing from the floats.
    EXPECT_EQ(std::memcmp(packed.data(), packedFromHalves.data(), 9), 0);

    std::vector<uint8_t> converted(3 * 4 + 8, 0xCC);
    ConvertRow(ZTI_PF_R5G6B5, ZTI_PF_R8G8B8A8, source.data(), converted.data(), 3);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(LoadPixelWord32(converted.data() + 4 * i),
                  ConvertPixel(ZTI_PF_R5G6B5, ZTI_PF_R8G8B8A8, pixels[i]));

    // A count of 0 writes nothing.
    std::vector<uint8_t> untouched(16, 0xCC);
    UnpackRowFloat(ZTI_PF_R5G6B5, source.data(), untouched.data(), 0);
    PackRowFloat(floats.data(), ZTI_PF_A8, untouched.data(), 0);
    ConvertRow(ZTI_PF_R5G6B5, ZTI_PF_A8, source.data(), untouched.data(), 0);
    EXPECT_EQ(untouched, std::vector<uint8_t>(16, 0xCC));

    // The row tables start at format 8, so each float format is indexed by its value minus 8.
    EXPECT_EQ(UnpackRowFunctions[ZTI_PF_R16G16B16A16F - 8], &UnpackRowHalf);
    EXPECT_EQ(UnpackRowFunctions[ZTI_PF_R32G32B32A32F - 8], &UnpackRowFloat);
    EXPECT_EQ(PackRowFunctions[ZTI_PF_R16G16B16A16F - 8], &PackRowHalf);
    EXPECT_EQ(PackRowFunctions[ZTI_PF_R32G32B32A32F - 8], &PackRowFloat);
}

// Values that are no packed format (floats, blocks, none) never index the tables.
TEST(PixelFormats, OtherFormatsActAsFormatsWithoutChannels)
{
    // Every value outside 0 to 7, negative ones included, must behave as a format with no
    // channels. Unpacking gives colour 0 and alpha 1, packing and conversion give 0, and the row
    // functions called with a count of 2 leave the 0xCC row as it is.
    for (int32_t format : {8, 9, 100, 10000, -1})
    {
        SCOPED_TRACE(format);
        float rgba[4] = {9, 9, 9, 9};
        UnpackPixelFloat(format, ~0ull, rgba);
        EXPECT_EQ(rgba[0], 0.0f);
        EXPECT_EQ(rgba[3], 1.0f);
        const float ones[4] = {1, 1, 1, 1};
        EXPECT_EQ(PackPixelFloat(format, ones), 0u);
        EXPECT_EQ(ConvertPixel(format, ZTI_PF_R8G8B8A8, ~0ull), 0u);
        EXPECT_EQ(ConvertPixel(ZTI_PF_R8G8B8A8, format, ~0ull), 0u);
        std::vector<uint8_t> row(64, 0xCC);
        const std::vector<uint8_t> source(64, 0xFF);
        UnpackRowFloat(format, source.data(), row.data(), 2);
        PackRowFloat(source.data(), format, row.data(), 2);
        ConvertRow(format, ZTI_PF_A8, source.data(), row.data(), 2);
        ConvertRow(ZTI_PF_A8, format, source.data(), row.data(), 2);
        EXPECT_EQ(row, std::vector<uint8_t>(64, 0xCC));
    }
}

TEST(PixelFormats, MaskedStoresKeepTheFollowingBytes)
{
    uint8_t bytes[16];
    std::memset(bytes, 0xAB, sizeof bytes);
    // Only the low three bytes are written, lowest first (0x88, 0x77, 0x66). Bytes 0 and 4 keep
    // their 0xAB.
    StorePixelMasked(bytes + 1, 0x1122334455667788ull, 3);
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[1], 0x88);
    EXPECT_EQ(bytes[2], 0x77);
    EXPECT_EQ(bytes[3], 0x66);
    EXPECT_EQ(bytes[4], 0xAB);
    EXPECT_EQ(LoadPixelWord(bytes + 8), 0xABABABABABABABABull);
    StorePixelMasked32(bytes + 8, 0x11223344u, 2);
    // A two-byte store changes only the low half of the 32-bit word, giving 0xABAB3344.
    EXPECT_EQ(LoadPixelWord32(bytes + 8), 0xABAB3344u);
    // A count of 8 replaces the whole word and keeps nothing.
    StorePixelMasked(bytes, 0x0102030405060708ull, 8);
    EXPECT_EQ(LoadPixelWord(bytes), 0x0102030405060708ull);
}
} // namespace
