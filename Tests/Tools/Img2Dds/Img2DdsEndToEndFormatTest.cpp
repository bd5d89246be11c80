// The real img2dds on real files, for every output format with and without a
// mip chain: the DDS header fields and level sizes, and every level decoded
// (an independent block decoder, the layout masks, and Pillow as a second
// opinion) against the source resized the same way.
#include "EndToEndSupport.h"
#include "Support/DecodeBc1To5.h"
#include "Support/DecodeBc6hBc7.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace
{
using namespace endtoend;
using testsupport::BcFormat;

// Runs the img2dds program as a separate process on PNG files written into a scratch directory,
// then checks the DDS files and console output it produces. A table of FormatCase entries, indexed
// by the numeric format value, describes each output format. ExpectedLayout, LevelBytes and
// ExpectedFileBytes derive the chain length and file size from the writer's rules, and CheckHeader
// compares every header field against them. DecodeLevel turns each stored level back into RGBA8,
// and ExpectedLevel applies the format's own changes to the source or its ReferenceResize copy;
// ComparedChannels and Tolerance decide what must match and how closely. The parameterised test
// covers each of the 29 formats with and without a chain, and the other tests pin exact sizes,
// transcripts, packed bits and individual blocks.
struct FormatCase
{
    // Option name without its leading dash; the test passes it as "-" + option, and FormatName
    // uses it in the test name.
    const char* option;
    // Must equal the entry's position in kFormats, because FormatOf indexes by it; values 0 to 9
    // are block formats and 8 and 9 also get the DX10 header.
    int value;
    // Block formats: FourCC, block bytes, decoder format, premultiplied colour,
    // channels the format keeps (1 R, 2 G, 4 B, 8 A).
    uint32_t fourCc;
    // Bytes per 4x4 block: 8 for the BC1 and BC4 entries, 16 for the rest.
    uint32_t blockBytes;
    // DecodeLevel reads this only for block formats without a DX10 header, so the Bc1 given for
    // values 8 and 9 is never used.
    BcFormat bc;
    // When set, ExpectedLevel multiplies each colour channel by alpha before comparing.
    bool premultiplied;
    // Bit mask of channels in the order R, G, B, A; ComparedChannels uses it, except for values 0
    // and 1, which compare all four.
    unsigned blockChannels;
    // Uncompressed layouts: pixel-format flags, bits and masks (R, G, B, A).
    uint32_t pfFlags;
    // Bits per pixel; every layout in the table is a multiple of 8, so bits / 8 gives whole bytes
    // per pixel.
    uint32_t bits;
    // A zero mask means the layout lacks that channel; DecodeLevel then fills colour with 0 and
    // alpha with 255.
    uint32_t masks[4];
    // Pillow 9.4 is known to open this format.
    bool pillowOpens;

    // True for values 0 to 9, the entries built by Block.
    bool IsBlock() const { return value < 10; }
    bool IsDx10() const { return value == 8 || value == 9; }
    // Every luminance layout in the table, including A8L8 and A4L4, has exactly 0x20000, so alpha
    // is read from its mask, not from a flag bit.
    bool IsLuminance() const { return pfFlags == 0x20000; }
};

// Builds a block-format entry whose layout fields are all zero; fourCc takes four characters plus
// the terminator, hence the array size 5.
constexpr FormatCase Block(const char* option, int value, const char (&fourCc)[5], uint32_t blockBytes,
                           BcFormat bc, bool premultiplied, unsigned channels, bool pillow)
{
    return {option, value, FourCc(fourCc), blockBytes, bc, premultiplied, channels,
            0,      0,     {0, 0, 0, 0},   pillow};
}

// Builds an uncompressed entry; fourCc and blockBytes are zero and bc is a placeholder that no
// code path reads, since IsBlock is false.
constexpr FormatCase Layout(const char* option, int value, uint32_t flags, uint32_t bits, uint32_t r,
                            uint32_t g, uint32_t b, uint32_t a, bool pillow)
{
    return {option, value, 0, 0, BcFormat::Bc1, false, 0, flags, bits, {r, g, b, a}, pillow};
}

// Entries are listed in value order 0 to 28. The two DX10 entries share one FourCC, and
// CheckHeader tells them apart by the first DX10 field.
const FormatCase kFormats[] = {
    Block("dxt1c", 0, "DXT1", 8, BcFormat::Bc1, false, 7, true),
    Block("bc1a", 1, "DXT1", 8, BcFormat::Bc1, false, 7, true),
    Block("dxt2", 2, "DXT2", 16, BcFormat::Bc2, true, 15, false),
    Block("bc2", 3, "DXT3", 16, BcFormat::Bc2, false, 15, true),
    Block("dxt4", 4, "DXT4", 16, BcFormat::Bc3, true, 15, false),
    Block("bc3", 5, "DXT5", 16, BcFormat::Bc3, false, 15, true),
    Block("bc4", 6, "ATI1", 8, BcFormat::Bc4, false, 1, true),
    Block("bc5", 7, "ATI2", 16, BcFormat::Bc5, false, 3, true),
    Block("bc6h", 8, "DX10", 16, BcFormat::Bc1, false, 7, true),
    Block("bc7", 9, "DX10", 16, BcFormat::Bc1, false, 15, true),
    Layout("A8B8G8R8", 10, 0x41, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, false),
    Layout("G16R16", 11, 0x41, 32, 0xFFFF, 0xFFFF0000, 0, 0, false),
    Layout("A2B10G10R10", 12, 0x41, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, false),
    Layout("A1R5G5B5", 13, 0x41, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, false),
    Layout("R5G6B5", 14, 0x40, 16, 0xF800, 0x7E0, 0x1F, 0, false),
    Layout("A8", 15, 0x2, 8, 0, 0, 0, 0xFF, false),
    Layout("A8R8G8B8", 16, 0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, true),
    Layout("X8R8G8B8", 17, 0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0, false),
    Layout("X8B8G8R8", 18, 0x40, 32, 0xFF, 0xFF00, 0xFF0000, 0, false),
    Layout("A2R10G10B10", 19, 0x41, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, false),
    Layout("R8G8B8", 20, 0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0, true),
    Layout("X1R5G5B5", 21, 0x40, 16, 0x7C00, 0x3E0, 0x1F, 0, false),
    Layout("A4R4G4B4", 22, 0x41, 16, 0xF00, 0xF0, 0xF, 0xF000, false),
    Layout("X4R4G4B4", 23, 0x40, 16, 0xF00, 0xF0, 0xF, 0, false),
    Layout("A8R3G3B2", 24, 0x41, 16, 0xE0, 0x1C, 0x3, 0xFF00, false),
    Layout("A8L8", 25, 0x20000, 16, 0xFF, 0, 0, 0xFF00, false),
    Layout("L16", 26, 0x20000, 16, 0xFFFF, 0, 0, 0, false),
    Layout("L8", 27, 0x20000, 8, 0xFF, 0, 0, 0, true),
    Layout("A4L4", 28, 0x20000, 8, 0xF, 0, 0, 0xF0, false),
};

// No range check: value must lie in 0 to 28.
const FormatCase& FormatOf(int value)
{
    return kFormats[value];
}

// ---- Expected layout, from the writer's rules ----

struct ChainLayout
{
    // Whether the header should carry the mip-count flag and the chain caps.
    bool mipFlag;
    // Number of levels stored, counting the top level.
    uint32_t levels;
};

// Worked example: 62 x 38 with mipmaps and a limit of 32 gives bit_width(62) = 6, so min(6, 32) =
// 6 levels; 64 x 64 with a limit of 0x80000000 gives 7; 1 x 256 gives one level and no flag.
ChainLayout ExpectedLayout(int width, int height, bool mipmaps, uint32_t mipCount)
{
    // A chain needs mipmaps requested, a limit of at least 1, and both sides above 1, so 2 x 1 and
    // 1 x 256 get none; with a limit of 1 the flag is still set but the chain holds one level.
    const bool mipFlag = mipmaps && mipCount >= 1 && width > 1 && height > 1;
    // bit_width of the larger side is the count of halvings down to 1, plus one: 256 gives 9.
    uint32_t chain = uint32_t(std::bit_width(uint32_t(std::max(width, height))));
    return {mipFlag, mipFlag ? std::min(chain, mipCount) : 1u};
}

// Block sizes round each side up to whole 4x4 blocks: 5 x 3 in DXT1 is 2 x 1 blocks, or 16 bytes.
// Layout sizes are tightly packed: 3 x 2 R8G8B8 is 18 bytes.
uint64_t LevelBytes(const FormatCase& format, int w, int h)
{
    if (format.IsBlock())
        return uint64_t((w + 3) / 4) * uint64_t((h + 3) / 4) * format.blockBytes;
    return uint64_t(w) * uint64_t(h) * format.bits / 8;
}

// Worked example: BC7 100 x 60 top level only is 148 header bytes plus 25 x 15 blocks of 16 bytes,
// so 6148.
uint64_t ExpectedFileBytes(const FormatCase& format, int width, int height, uint32_t levels)
{
    // The 128 bytes are the magic plus the 124-byte header; DX10 formats add 20 bytes of extended
    // header.
    uint64_t total = format.IsDx10() ? 148 : 128;
    // Each level's size comes from LevelSide, so sides that do not halve evenly are counted as the
    // writer stores them.
    for (uint32_t k = 0; k < levels; ++k)
        total += LevelBytes(format, LevelSide(width, int(k)), LevelSide(height, int(k)));
    return total;
}

// Checks every header field; returns the number of levels the file holds.
uint32_t CheckHeader(const DdsFile& dds, const FormatCase& format, int width, int height, bool mipmaps,
                     uint32_t mipCount)
{
    // The header is checked against the layout the writer's rules predict, not against what the
    // file claims.
    const ChainLayout layout = ExpectedLayout(width, height, mipmaps, mipCount);
    EXPECT_EQ(dds.magic, FourCc("DDS "));
    EXPECT_EQ(dds.size, 124u);
    EXPECT_EQ(dds.height, uint32_t(height));
    EXPECT_EQ(dds.width, uint32_t(width));
    EXPECT_EQ(dds.depth, 0u);
    EXPECT_EQ(dds.mipCount, layout.levels);
    for (uint32_t reserved : dds.reserved1)
        EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(dds.pfSize, 32u);
    const uint32_t mipFlags = layout.mipFlag ? 0x20000u : 0u;
    if (format.IsBlock())
    {
        // The DX10 formats are expected without the 0x1000 bit that the other block formats carry;
        // mipFlags adds 0x20000 when a chain is written.
        EXPECT_EQ(dds.flags, (format.IsDx10() ? 0x80007u : 0x81007u) | mipFlags);
        // Block formats store the byte count of one row of blocks: 62 wide in DXT1 gives 16 blocks
        // of 8, so 128.
        EXPECT_EQ(dds.pitch, uint32_t((width + 3) / 4) * format.blockBytes);
        // 4 is the FourCC pixel-format flag; bit count and masks must then be zero.
        EXPECT_EQ(dds.pfFlags, 4u);
        EXPECT_EQ(dds.fourCc, format.fourCc);
        EXPECT_EQ(dds.bitCount, 0u);
        EXPECT_EQ(dds.redMask | dds.greenMask | dds.blueMask | dds.alphaMask, 0u);
    }
    else
    {
        // Same base as for block formats, but with 0x1000 and 0x8 set together and no 0x80000.
        EXPECT_EQ(dds.flags, 0x100Fu | mipFlags);
        // Row bytes round up to whole bytes: R8G8B8 at width 3 gives (72 + 7) / 8 = 9, A4L4 at
        // width 5 gives 5.
        EXPECT_EQ(dds.pitch, (format.bits * uint32_t(width) + 7) / 8);
        EXPECT_EQ(dds.pfFlags, format.pfFlags);
        EXPECT_EQ(dds.fourCc, 0u);
        EXPECT_EQ(dds.bitCount, format.bits);
        EXPECT_EQ(dds.redMask, format.masks[0]);
        EXPECT_EQ(dds.greenMask, format.masks[1]);
        EXPECT_EQ(dds.blueMask, format.masks[2]);
        EXPECT_EQ(dds.alphaMask, format.masks[3]);
    }
    // 0x1000 alone for a single level; with a chain 0x400008 is added.
    EXPECT_EQ(dds.caps, layout.mipFlag ? 0x401008u : 0x1000u);
    EXPECT_EQ(dds.caps2 | dds.caps3 | dds.caps4 | dds.reserved2, 0u);
    if (format.IsDx10())
    {
        EXPECT_TRUE(dds.hasDx10);
        // Five expected fields in order; only the first differs between the two DX10 formats.
        const uint32_t expected[5] = {format.value == 8 ? 95u : 98u, 3, 0, 1, 1};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(dds.dx10[i], expected[i]) << "DX10 field " << i;
    }
    // Uses the predicted level count, so a wrong mip count in the header also shows up as a size
    // mismatch.
    EXPECT_EQ(dds.bytes.size(), ExpectedFileBytes(format, width, height, layout.levels));
    return layout.levels;
}

// ---- Decoding one level ----

uint32_t ReadLe(const uint8_t* p, uint32_t bytes)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

// Shifts the masked bits down to bit 0; a zero mask yields 0. Example: word 0x12B3 with mask
// 0xF800 gives 0x1000 >> 11 = 2.
uint32_t Field(uint32_t word, uint32_t mask)
{
    return mask ? (word & mask) >> std::countr_zero(mask) : 0;
}

// Scales a field to 0..255 with rounding; the caller must pass a nonzero mask. Example: field 22
// of mask 0x1F gives (5610 + 15) / 31 = 181.
uint8_t Expand(uint32_t field, uint32_t mask)
{
    const uint32_t largest = mask >> std::countr_zero(mask);
    return uint8_t((field * 255 + largest / 2) / largest);
}

// Reads the exponent and mantissa of a half float, with subnormals when the exponent is 0; bit 15
// is not read. Example: 0x3800 is 0.5, giving lround(127.5) = 128.
uint8_t HalfToByte(uint16_t half)
{
    const int exponent = (half >> 10) & 31, mantissa = half & 1023;
    const double value =
        exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024 + mantissa, exponent - 25);
    // Values above 1.0 saturate at 255.
    return uint8_t(std::clamp(std::lround(value * 255.0), 0L, 255L));
}

// Three paths: BC1 to BC5 through the whole-image decoder, BC6H and BC7 one block at a time, and
// uncompressed layouts pixel by pixel.
Rgba8Image DecodeLevel(const FormatCase& format, const uint8_t* data, size_t size, int w, int h)
{
    Rgba8Image image(w, h);
    if (format.IsBlock() && !format.IsDx10())
    {
        image.pixels = testsupport::DecodeBcImage(format.bc, data, size, w, h);
        return image;
    }
    if (format.IsBlock())
    {
        // Blocks are stored row by row, 16 bytes each; 62 wide gives 16 blocks per row.
        const int blocksWide = (w + 3) / 4;
        for (int by = 0; by < (h + 3) / 4; ++by)
        {
            for (int bx = 0; bx < blocksWide; ++bx)
            {
                const uint8_t* block = data + (size_t(by) * blocksWide + bx) * 16;
                uint8_t rgba[16][4];
                if (format.value == 9)
                {
                    testsupport::DecodeBc7Block(block, rgba);
                }
                else
                {
                    uint16_t rgb[16][3];
                    testsupport::DecodeBc6hBlock(block, false, rgb);
                    // BC6H yields half-float RGB, turned into bytes here with opaque alpha, since
                    // that format has no alpha.
                    for (int p = 0; p < 16; ++p)
                        rgba[p][0] = HalfToByte(rgb[p][0]), rgba[p][1] = HalfToByte(rgb[p][1]),
                        rgba[p][2] = HalfToByte(rgb[p][2]), rgba[p][3] = 255;
                }
                for (int p = 0; p < 16; ++p)
                {
                    // Pixel p of a block sits at column p % 4 and row p / 4.
                    const int x = bx * 4 + p % 4, y = by * 4 + p / 4;
                    // Partial edge blocks drop their outside pixels: the last block of a 62-wide
                    // row covers x 60 to 63 and keeps only 60 and 61.
                    if (x < w && y < h)
                        std::memcpy(image.At(x, y), rgba[p], 4);
                }
            }
        }
        return image;
    }
    const uint32_t bytes = format.bits / 8;
    // Pixels are read with no row padding, which matches the pitch CheckHeader expects, because
    // every layout here has whole-byte pixels.
    for (int i = 0; i < w * h; ++i)
    {
        const uint32_t word = ReadLe(data + size_t(i) * bytes, bytes);
        uint8_t* p = &image.pixels[size_t(i) * 4];
        for (int c = 0; c < 4; ++c)
            p[c] =
                format.masks[c] ? Expand(Field(word, format.masks[c]), format.masks[c]) : (c == 3 ? 255 : 0);
        // Luminance sits in the red mask, so it is copied to green and blue for a grey result.
        if (format.IsLuminance())
            p[1] = p[2] = p[0];
    }
    return image;
}

// What a level should decode to: the reference with the format's own changes.
Rgba8Image ExpectedLevel(const FormatCase& format, const Rgba8Image& reference)
{
    // The reference is copied, so the caller's source stays unchanged for later levels.
    Rgba8Image expected = reference;
    for (size_t i = 0; i < expected.pixels.size(); i += 4)
    {
        uint8_t* p = &expected.pixels[i];
        // Rounds colour times alpha over 255: red 200 with alpha 128 gives (25600 + 127) / 255 =
        // 100.
        if (format.premultiplied)
        {
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t((p[c] * p[3] + 127) / 255);
        }
        if (format.value <= 1)
            p[3] = 255; // DXT1 without a threshold: every pixel opaque
        // Matches the grey expansion DecodeLevel does for luminance layouts.
        if (format.IsLuminance())
            p[1] = p[2] = p[0];
    }
    return expected;
}

// Returns a mask in R, G, B, A bit order; channels outside it are not compared.
unsigned ComparedChannels(const FormatCase& format)
{
    if (format.IsBlock())
        return format.value <= 1 ? 15u : format.blockChannels;
    unsigned mask = 0;
    for (int c = 0; c < 4; ++c)
        mask |= format.masks[c] ? 1u << c : 0u;
    // Luminance layouts compare red plus alpha when present: A8L8 gives 9 and L8 gives 1. Other
    // layouts give the channels they have: G16R16 gives 3 and A8 gives 8.
    return format.IsLuminance() ? (mask & 8u) | 1u : mask;
}

// Largest difference channel c of a decoded level may show: the layout's own
// step plus the encoder's and the mip filter's share.
int Tolerance(const FormatCase& format, int c, bool mipLevel)
{
    // Resized levels allow 4 more, since the writer's filter and ReferenceResize may round
    // differently.
    const int filter = mipLevel ? 4 : 0;
    if (format.IsBlock())
        return 12 + filter;
    const int bits = std::popcount(format.masks[c]);
    // One quantisation step of the channel: 5 bits give 255 / 31 = 8, 4 bits give 17, 2 bits give
    // 85, a 1-bit alpha gives 255, and 8 or more bits give 1.
    return (bits >= 8 ? 1 : 255 / ((1 << bits) - 1)) + filter;
}

// The exact field a top-level pixel gets in an uncompressed layout: the 8-bit
// value widened to 16 bits by repetition, then its top bits.
uint32_t PackedWord(const FormatCase& format, const uint8_t* rgba)
{
    uint32_t word = 0;
    for (int c = 0; c < 4; ++c)
    {
        const uint32_t mask = format.masks[c];
        if (!mask)
            continue;
        // Multiplying by 257 repeats the byte: 0xAB becomes 0xABAB.
        const uint32_t wide = uint32_t(rgba[c]) * 257;
        // Keeps the top bits for the mask width and moves them into place: 0xABAB >> 11 = 0x15 for
        // 5-bit red, and >> 6 = 0x2AE for a 10-bit field.
        word |= (wide >> (16 - std::popcount(mask))) << std::countr_zero(mask);
    }
    return word;
}

// Gives names such as "bc7_Mips" or "L8_TopOnly".
std::string FormatName(const ::testing::TestParamInfo<std::tuple<int, bool>>& info)
{
    return std::string(FormatOf(std::get<0>(info.param)).option) +
           (std::get<1>(info.param) ? "_Mips" : "_TopOnly");
}

// The parameter is the format value and whether a mip chain is requested.
class Img2DdsEndToEndFormat : public ::testing::TestWithParam<std::tuple<int, bool>>
{
};

// The source: smooth ramps with alpha, 62 x 38 so that the chain has partial
// blocks and levels whose size is not half of the level above.
constexpr int kWidth = 62;
// With 62 as the larger side, bit_width gives a 6-level chain.
constexpr int kHeight = 38;

TEST_P(Img2DdsEndToEndFormat, WritesTheLayoutAndEveryLevelDecodesCloseToTheSource)
{
    const FormatCase& format = FormatOf(std::get<0>(GetParam()));
    const bool mipmaps = std::get<1>(GetParam());
    ScratchDirectory dir;
    const Rgba8Image source = SmoothImage(kWidth, kHeight, true);
    WritePng(dir / "a.png", source, true);

    // Without -nmips; the 32 passed to ExpectedLayout below is above the 6 levels that 62 allows,
    // so it does not shorten the chain.
    std::vector<std::string> arguments{"-file", "a.png", std::string("-") + format.option};
    // The -nomipmap option makes ExpectedLayout expect a single level.
    if (!mipmaps)
        arguments.push_back("-nomipmap");
    const ProcessResult run = RunImg2Dds(dir.Path(), arguments);

    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const ChainLayout layout = ExpectedLayout(kWidth, kHeight, mipmaps, 32);
    // The console names DXT for every block format, BC6H and BC7 included, and "uncompressed
    // format" for the layouts.
    std::vector<std::string> console{std::string("Converting a.png to ") +
                                     (format.IsBlock() ? "DXT." : "uncompressed format.")};
    // One line per level below the top, giving that level's sides from LevelSide.
    for (uint32_t k = 1; k < layout.levels; ++k)
    {
        console.push_back("Generating mipmap " + std::to_string(k) + " (" +
                          std::to_string(LevelSide(kWidth, int(k))) + " by " +
                          std::to_string(LevelSide(kHeight, int(k))) + ").");
    }
    // The reported size must equal the predicted file size.
    console.push_back("Size: " + std::to_string(ExpectedFileBytes(format, kWidth, kHeight, layout.levels)) +
                      ".");
    console.push_back("Saved to a.dds.");
    // Lines end in CR LF, as CrLfLines builds them.
    EXPECT_EQ(run.out, CrLfLines(console));
    // Before the total-time line, standard error carries only the output name.
    EXPECT_EQ(BeforeTotalTime(run.err), "a.dds\r\n");
    EXPECT_TRUE(EndsWithTotalTime(run.err)) << run.err;
    // Checks that the run left only the source and the DDS in the directory.
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"a.dds", "a.png"}));

    const std::optional<DdsFile> dds = ReadDds(dir / "a.dds");
    ASSERT_TRUE(dds);
    const uint32_t levels = CheckHeader(*dds, format, kWidth, kHeight, mipmaps, 32);
    // Asserted so the level reads below cannot run past the bytes read.
    ASSERT_EQ(dds->bytes.size(), ExpectedFileBytes(format, kWidth, kHeight, levels));

    // Levels follow one another directly after the header, 128 or 148 bytes in.
    size_t offset = dds->dataOffset;
    Rgba8Image topLevel;
    for (uint32_t k = 0; k < levels; ++k)
    {
        SCOPED_TRACE("level " + std::to_string(k));
        const int w = LevelSide(kWidth, int(k)), h = LevelSide(kHeight, int(k));
        const size_t bytes = size_t(LevelBytes(format, w, h));
        const uint8_t* data = dds->bytes.data() + offset;
        offset += bytes;
        const Rgba8Image decoded = DecodeLevel(format, data, bytes, w, h);
        if (k == 0)
            topLevel = decoded;

        if (k == 0 && !format.IsBlock())
        {
            // The top level is not resized: every pixel is packed exactly.
            const uint32_t pixelBytes = format.bits / 8;
            int mismatches = 0;
            // Stops after 5 mismatches so a wrong layout does not flood the log.
            for (int i = 0; i < w * h && mismatches < 5; ++i)
            {
                const uint32_t expected = PackedWord(format, &source.pixels[size_t(i) * 4]);
                const uint32_t actual = ReadLe(data + size_t(i) * pixelBytes, pixelBytes);
                if (expected != actual)
                {
                    ++mismatches;
                    ADD_FAILURE() << "pixel " << i << ": " << std::hex << actual << " instead of "
                                  << expected;
                }
            }
            // The exact check replaces the tolerance comparison for this level.
            continue;
        }
        // The top level is compared with the source itself; lower levels with ReferenceResize to
        // the same sides.
        const Rgba8Image reference = k == 0 ? source : ReferenceResize(source, w, h);
        const Rgba8Image expected = ExpectedLevel(format, reference);
        for (int c = 0; c < 4; ++c)
        {
            if (!(ComparedChannels(format) & (1u << c)))
                continue;
            const ChannelError error = CompareImages(decoded, expected, 1u << c);
            const int tolerance = Tolerance(format, c, k != 0);
            EXPECT_LE(error.largest, tolerance) << "channel " << c;
            // Levels of a few pixels have no meaningful mean.
            if (w * h >= 16)
            {
                // Block formats must average within 5; layouts within 0.6 of the tolerance plus 1.
                // A 5-bit channel on a mip level allows 12, giving 8.2.
                EXPECT_LE(error.mean, format.IsBlock() ? 5.0 : 0.6 * tolerance + 1.0) << "channel " << c;
            }
        }
    }

    // A second opinion on the top level from an unrelated decoder, which
    // reads no mip levels, for the formats it is known to read right.
    if (mipmaps || !format.pillowOpens)
        return;
    const std::optional<Rgba8Image> pillow = DecodeWithPillow(dir / "a.dds");
    ASSERT_TRUE(pillow) << "Pillow could not open the " << format.option << " file";
    const unsigned channels = format.value == 6 ? 1u : ComparedChannels(format); // Pillow gives BC4 as grey
    const ChannelError error = CompareImages(*pillow, topLevel, channels);
    // Three levels of difference are allowed between the two decoders.
    EXPECT_LE(error.largest, 3) << "Pillow disagrees with the test decoder";
}

// Range(0, 29) gives values 0 to 28, each with and without a chain, so 58 cases.
INSTANTIATE_TEST_SUITE_P(AllFormats, Img2DdsEndToEndFormat,
                         ::testing::Combine(::testing::Range(0, 29), ::testing::Bool()), FormatName);

// ---- Worked files: exact sizes and header values ----

struct WorkedFile
{
    // Label shown by SCOPED_TRACE when a case fails.
    const char* name;
    int width, height;
    std::vector<std::string> options;
    bool mipmaps;
    // Chain limit handed to ExpectedLayout; 32 serves cases that pass no -nmips.
    uint32_t mipCount;
    // Index into kFormats; the case with no format option uses 3, as the tool writes DXT3 by
    // default.
    int format;
    // Worked example: DXT1 256 x 256 holds 4096 + 1024 + 256 + 64 + 16 + 4 + 1 + 1 + 1 = 5463
    // blocks, and 5463 x 8 + 128 = 43832; DXT3 doubles the blocks to 87536.
    uint64_t fileBytes;
    uint32_t pitch;
};

TEST(Img2DdsEndToEndWorkedFiles, HaveTheirExactSizesAndHeaders)
{
    // The -nmips 1 case keeps the chain flag with a single level, 128 + 2048 = 2176 bytes. The
    // 2147483648 case is limited by the 7-level chain of 64: 128 + 2048 + 512 + 128 + 32 + 3 x 8 =
    // 2872.
    const WorkedFile cases[] = {
        {"DXT1 256x256 full chain", 256, 256, {"-dxt1c"}, true, 32, 0, 43832, 512},
        {"BC7 100x60 top level", 100, 60, {"-bc7", "-nomipmap"}, false, 32, 9, 6148, 400},
        {"A8R8G8B8 100x50 top level", 100, 50, {"-A8R8G8B8", "-nomipmap"}, false, 32, 16, 20128, 400},
        {"DXT3 by default 256x256", 256, 256, {}, true, 32, 3, 87536, 1024},
        {"DXT5 100x60 full chain", 100, 60, {"-dxt5"}, true, 32, 5, 8400, 400},
        {"DXT1 5x3 full chain", 5, 3, {"-bc1"}, true, 32, 0, 160, 16},
        {"DXT1 64x64 -nmips 1", 64, 64, {"-dxt1c", "-nmips", "1"}, true, 1, 0, 2176, 128},
        {"DXT5 256x256 -nmips 3", 256, 256, {"-dxt5", "-nmips", "3"}, true, 3, 5, 86144, 1024},
        {"DXT1 64x64 -nmips 2147483648",
         64,
         64,
         {"-dxt1c", "-nmips", "2147483648"},
         true,
         0x80000000u,
         0,
         2872,
         128},
        {"A8R8G8B8 256x256 full chain", 256, 256, {"-A8R8G8B8"}, true, 32, 16, 349652, 1024},
        {"R8G8B8 width 3", 3, 2, {"-R8G8B8", "-nomipmap"}, false, 32, 20, 146, 9},
        {"A4L4 width 5", 5, 2, {"-A4L4", "-nomipmap"}, false, 32, 28, 138, 5},
        {"R5G6B5 width 3", 3, 2, {"-R5G6B5", "-nomipmap"}, false, 32, 14, 140, 6},
        {"1x256 gets no chain", 1, 256, {"-dxt1c"}, true, 32, 0, 128 + 64 * 8, 8},
        {"2x1 gets no chain", 2, 1, {"-dxt1c"}, true, 32, 0, 136, 8},
    };
    for (const WorkedFile& worked : cases)
    {
        SCOPED_TRACE(worked.name);
        const FormatCase& format = FormatOf(worked.format);
        ScratchDirectory dir;
        // A solid colour, since only sizes and header fields are checked here.
        WritePng(dir / "a.png", SolidImage(worked.width, worked.height, {90, 160, 40, 255}), false);
        std::vector<std::string> arguments{"-file", "a.png"};
        arguments.insert(arguments.end(), worked.options.begin(), worked.options.end());
        const ProcessResult run = RunImg2Dds(dir.Path(), arguments);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::optional<DdsFile> dds = ReadDds(dir / "a.dds");
        ASSERT_TRUE(dds);
        EXPECT_EQ(dds->bytes.size(), worked.fileBytes);
        EXPECT_EQ(dds->pitch, worked.pitch);
        // Runs every header check, including the size derived from the layout.
        CheckHeader(*dds, format, worked.width, worked.height, worked.mipmaps, worked.mipCount);
        // Only the size line is checked here, so its place among the other console lines does not
        // matter.
        EXPECT_NE(run.out.find("Size: " + std::to_string(worked.fileBytes) + ".\r\n"), std::string::npos);
    }
}

// The transcript of one DXT1 file, byte for byte on both outputs.
TEST(Img2DdsEndToEndWorkedFiles, OneFileGivesTheDocumentedTranscript)
{
    ScratchDirectory dir;
    WritePng(dir / "a.png", SolidImage(256, 256, {255, 255, 255, 255}), false);
    const ProcessResult run = RunImg2Dds(dir.Path(), {"-file", "a.png", "-dxt1c"});
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> console{"Converting a.png to DXT."};
    // Levels 1 to 8 of 256 have sides 128 down to 1.
    for (int k = 1; k <= 8; ++k)
        console.push_back("Generating mipmap " + std::to_string(k) + " (" + std::to_string(256 >> k) +
                          " by " + std::to_string(256 >> k) + ").");
    console.push_back("Size: 43832.");
    console.push_back("Saved to a.dds.");
    EXPECT_EQ(run.out, CrLfLines(console));
    EXPECT_EQ(BeforeTotalTime(run.err), "a.dds\r\n");
    EXPECT_TRUE(EndsWithTotalTime(run.err)) << run.err;

    // Solid white: every block of every level is the solid-colour block.
    const std::vector<uint8_t> bytes = ReadBytes(dir / "a.dds");
    const uint8_t white[8] = {0x00, 0x00, 0xFF, 0xFF, 0x55, 0x55, 0x55, 0x55};
    // DXT1 has no DX10 header, so level data begins at 128.
    size_t offset = 128, whiteBlocks = 0;
    for (int k = 0; k < 9; ++k)
    {
        // Sides 2 and 1 still occupy one 8-byte block, which the offset must pass.
        const int side = LevelSide(256, k), blocks = ((side + 3) / 4) * ((side + 3) / 4);
        for (int b = 0; b < blocks; ++b, offset += 8)
        {
            // Only levels at least 4 wide are counted, so the blocks of sides 2 and 1 are skipped.
            if (side >= 4)
                whiteBlocks += std::memcmp(&bytes[offset], white, 8) == 0;
        }
    }
    // One term for each counted level, sides 256 down to 4.
    EXPECT_EQ(whiteBlocks, 4096u + 1024 + 256 + 64 + 16 + 4 + 1);
}

// -dxt1c and -dxt1a write the same file; so do the options that are stored
// but never read.
TEST(Img2DdsEndToEndWorkedFiles, EquivalentOptionsWriteIdenticalFiles)
{
    ScratchDirectory dir;
    WritePng(dir / "a.png", SmoothImage(20, 12, true), true);
    // Every variant is a BC1 option; -clampScale takes two values.
    const std::vector<std::vector<std::string>> variants = {
        {"-dxt1c"}, {"-dxt1a"}, {"-bc1", "-quick"}, {"-bc1a", "-quality_highest", "-clampScale", "1", "1"}};
    std::vector<std::vector<uint8_t>> files;
    for (size_t i = 0; i < variants.size(); ++i)
    {
        const std::string out = std::to_string(i) + ".dds";
        // Distinct output names keep every file for the comparison.
        std::vector<std::string> arguments{"-file", "a.png", "-outfile", out};
        arguments.insert(arguments.end(), variants[i].begin(), variants[i].end());
        ASSERT_EQ(RunImg2Dds(dir.Path(), arguments).status, 0);
        files.push_back(ReadBytes(dir / out));
    }
    for (size_t i = 1; i < files.size(); ++i)
        EXPECT_EQ(files[i], files[0]) << "variant " << i;
}

// A pixel whose 16-bit channels are R 0x1234, G 0x5678, B 0x9ABC, A 0xDEF0 in
// every layout: each channel keeps its top bits.
TEST(Img2DdsEndToEndPacking, SixteenBitChannelsKeepTheirTopBitsInEveryLayout)
{
    ScratchDirectory dir;
    // A 2 x 2 image whose four pixels all carry these 16-bit channels.
    WritePng16(dir / "p.png", 2, 2, {0x1234, 0x5678, 0x9ABC, 0xDEF0});
    // Bytes of the first pixel for six formats. R5G6B5 gets red 2, green 0x15 and blue 0x13, so 2
    // << 11 | 0x15 << 5 | 0x13 = 0x12B3, stored as B3 12.
    const std::pair<int, std::vector<uint8_t>> documented[] = {
        {16, {0x9A, 0x56, 0x12, 0xDE}}, {14, {0xB3, 0x12}}, {12, {0x48, 0x64, 0xA5, 0xE6}},
        {11, {0x34, 0x12, 0x78, 0x56}}, {25, {0x12, 0xDE}}, {20, {0x9A, 0x56, 0x12}},
    };
    const uint16_t channels[4] = {0x1234, 0x5678, 0x9ABC, 0xDEF0};
    // Walks every uncompressed layout, values 10 to 28.
    for (int value = 10; value <= 28; ++value)
    {
        const FormatCase& format = FormatOf(value);
        SCOPED_TRACE(format.option);
        const ProcessResult run = RunImg2Dds(dir.Path(), {"-file", "p.png", "-outfile", "p.dds",
                                                          std::string("-") + format.option, "-nomipmap"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::vector<uint8_t> bytes = ReadBytes(dir / "p.dds");
        const uint32_t pixelBytes = format.bits / 8;
        // The 128-byte header plus four tightly packed pixels.
        ASSERT_EQ(bytes.size(), 128 + 4 * pixelBytes);

        // Built as 64-bit so shifting a field into the top of a 32-bit word cannot overflow.
        uint64_t word = 0;
        for (int c = 0; c < 4; ++c)
        {
            if (format.masks[c])
                word |= uint64_t(channels[c] >> (16 - std::popcount(format.masks[c])))
                        << std::countr_zero(format.masks[c]);
        }
        for (int pixel = 0; pixel < 4; ++pixel)
            EXPECT_EQ(ReadLe(&bytes[128 + pixel * pixelBytes], pixelBytes), word) << "pixel " << pixel;
        for (const auto& [documentedFormat, documentedBytes] : documented)
        {
            if (documentedFormat == value)
            {
                EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 128, bytes.begin() + 128 + pixelBytes),
                          documentedBytes);
            }
        }
    }
}

// ---- Exact blocks ----

// In an opaque DXT5 file every alpha block codes 255 through index 7 of the
// 0..5 book; pixels outside a level get index 0.
TEST(Img2DdsEndToEndBlocks, OpaqueDxt5AlphaBlocksAreExact)
{
    ScratchDirectory dir;
    constexpr int width = 10, height = 6;
    WritePng(dir / "o.png", SmoothImage(width, height, false), false);
    ASSERT_EQ(RunImg2Dds(dir.Path(), {"-file", "o.png", "-dxt5"}).status, 0);
    const std::vector<uint8_t> bytes = ReadBytes(dir / "o.dds");
    // A width of 10 gives bit_width 4, so four levels.
    const uint32_t levels = ExpectedLayout(width, height, true, 32).levels;
    size_t offset = 128;
    for (uint32_t k = 0; k < levels; ++k)
    {
        const int w = LevelSide(width, int(k)), h = LevelSide(height, int(k));
        for (int by = 0; by < (h + 3) / 4; ++by)
        {
            for (int bx = 0; bx < (w + 3) / 4; ++bx, offset += 16)
            {
                // Three index bits per pixel, 48 bits for the block.
                uint64_t indices = 0;
                for (int p = 0; p < 16; ++p)
                {
                    if (bx * 4 + p % 4 < w && by * 4 + p / 4 < h)
                        indices |= uint64_t(7) << (3 * p);
                }
                std::vector<uint8_t> expected{0x00, 0x05};
                // The six index bytes follow the two endpoint bytes, least significant first.
                for (int i = 0; i < 6; ++i)
                    expected.push_back(uint8_t(indices >> (8 * i)));
                // Asserted so a short file stops the test before the reads below.
                ASSERT_LE(offset + 16, bytes.size());
                // Only the first 8 bytes of each block, the alpha half, are compared.
                EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + ptrdiff_t(offset),
                                               bytes.begin() + ptrdiff_t(offset + 8)),
                          expected)
                    << "level " << k << " block " << bx << "," << by;
            }
        }
    }
    // The blocks walked must use up the file exactly.
    EXPECT_EQ(offset, bytes.size());
}

// The DXT3 alpha of an unresized top level is int(a / 255 * 15 + 0.5) for
// every 8-bit alpha.
TEST(Img2DdsEndToEndBlocks, Dxt3AlphaNibblesRoundEveryByteValue)
{
    ScratchDirectory dir;
    Rgba8Image image(16, 16);
    // The 16 x 16 image holds each alpha from 0 to 255 once, at x = i % 16, y = i / 16.
    for (int i = 0; i < 256; ++i)
    {
        uint8_t* p = image.At(i % 16, i / 16);
        p[0] = 40, p[1] = 80, p[2] = 120, p[3] = uint8_t(i);
    }
    WritePng(dir / "a.png", image, true);
    ASSERT_EQ(RunImg2Dds(dir.Path(), {"-file", "a.png", "-dxt3", "-nomipmap"}).status, 0);
    const std::vector<uint8_t> bytes = ReadBytes(dir / "a.dds");
    ASSERT_EQ(bytes.size(), 128u + 16 * 16);
    for (int i = 0; i < 256; ++i)
    {
        const int x = i % 16, y = i / 16;
        // Blocks are stored row by row, 4 per row of the 16-pixel image, 16 bytes each with alpha
        // first.
        const size_t block = 128 + size_t((y / 4) * 4 + x / 4) * 16;
        const int p = (y % 4) * 4 + x % 4;
        // Pixel p's alpha nibble is in byte p / 2, the low nibble for even p. Example: alpha 128
        // expects int(128 / 255 * 15 + 0.5) = 8.
        const int nibble = (bytes[block + size_t(p / 2)] >> (4 * (p % 2))) & 15;
        EXPECT_EQ(nibble, int(i / 255.0 * 15 + 0.5)) << "alpha " << i;
    }
}

// Alpha below the DXT1 threshold makes a block transparent; thresholds above
// 255, negative ones included, act as 255.
TEST(Img2DdsEndToEndBlocks, AlphaThresholdMakesTransparentDxt1Blocks)
{
    ScratchDirectory dir;
    // Alpha 254 sits below a threshold of 255.
    WritePng(dir / "a.png", SolidImage(8, 8, {200, 100, 50, 254}), true);
    const std::vector<std::string> thresholds{"255", "300", "-1"};
    std::vector<std::vector<uint8_t>> files;
    for (const std::string& threshold : thresholds)
    {
        const std::string out = "t" + threshold + ".dds";
        ASSERT_EQ(RunImg2Dds(dir.Path(), {"-file", "a.png", "-outfile", out, "-dxt1a", "-nomipmap",
                                          "-alpha_threshold", threshold})
                      .status,
                  0);
        files.push_back(ReadBytes(dir / out));
    }
    // An 8 x 8 DXT1 top level is four 8-byte blocks after the 128-byte header.
    ASSERT_EQ(files[0].size(), 128u + 4 * 8);
    const uint8_t transparent[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(std::memcmp(&files[0][128 + size_t(b) * 8], transparent, 8), 0) << "block " << b;
    // Thresholds of 300 and -1 must give the same file as 255.
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(files[2], files[0]);

    // Without a threshold the same picture stays opaque.
    ASSERT_EQ(RunImg2Dds(dir.Path(), {"-file", "a.png", "-outfile", "o.dds", "-dxt1a", "-nomipmap"}).status,
              0);
    const std::vector<uint8_t> opaque = ReadBytes(dir / "o.dds");
    const std::vector<uint8_t> decoded =
        testsupport::DecodeBcImage(BcFormat::Bc1, opaque.data() + 128, opaque.size() - 128, 8, 8);
    ASSERT_EQ(decoded.size(), 8u * 8 * 4);
    for (size_t i = 0; i < decoded.size(); i += 4)
        EXPECT_EQ(decoded[i + 3], 255);
}

// Red stays red through the loader's channel order, in a block format and a
// layout.
TEST(Img2DdsEndToEndBlocks, PureRedStaysRed)
{
    ScratchDirectory dir;
    WritePng(dir / "r.png", SolidImage(8, 8, {255, 0, 0, 255}), false);
    ASSERT_EQ(RunImg2Dds(dir.Path(), {"-file", "r.png", "-outfile", "r1.dds", "-dxt1c", "-nomipmap"}).status,
              0);
    ASSERT_EQ(
        RunImg2Dds(dir.Path(), {"-file", "r.png", "-outfile", "r2.dds", "-A8R8G8B8", "-nomipmap"}).status, 0);
    const std::vector<uint8_t> block = ReadBytes(dir / "r1.dds");
    const std::vector<uint8_t> decoded =
        testsupport::DecodeBcImage(BcFormat::Bc1, block.data() + 128, block.size() - 128, 8, 8);
    ASSERT_EQ(decoded.size(), 256u);
    // The first pixel, in RGBA order, must come back as pure opaque red.
    EXPECT_EQ(std::vector<uint8_t>(decoded.begin(), decoded.begin() + 4),
              (std::vector<uint8_t>{255, 0, 0, 255}));
    const std::vector<uint8_t> layout = ReadBytes(dir / "r2.dds");
    ASSERT_EQ(layout.size(), 128u + 256);
    // With A8R8G8B8 masks, opaque red is alpha 0xFF in the top byte and red 0xFF in the next.
    EXPECT_EQ(ReadLe(&layout[128], 4), 0xFFFF0000u);
}

} // namespace
