// The GIF reader and its LZW code table. Files are built at test time by a small
// GIF writer and LZW encoder below (so every layout, code width and sub-block
// split can be chosen) and by ImageMagick; decoded pixels are checked against the
// indices the files were made from, or against Pillow's reading of the same file.
// Malformed and truncated files must be refused without reading past the data.
#include "Image/ZtIGifLzwTable.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"
#include "ImageTestSupport.h"
#include "ReaderTestSupport.h"
#include "Src/Misc/LzwTestEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Width of the next code as a GIF decoder sees it: the bit length of its table's
// count, at most 12.
uint32_t DecoderCodeWidth(uint32_t decoderCount)
{
    return std::min<uint32_t>(12, (uint32_t)std::bit_width(decoderCount));
}

// Writes codes with the widths a decoder expects: it adds a code for every code
// it reads except the first after a clear, until it holds 4096.
class GifCodeStream
{
public:
    explicit GifCodeStream(uint32_t minimumCodeSize) : m_Roots(1u << minimumCodeSize) { Clear(); }

    void Emit(uint32_t code)
    {
        m_Writer.Put(code, DecoderCodeWidth(m_DecoderCount));
        if (!m_FirstAfterClear && m_DecoderCount < 4096)
            ++m_DecoderCount;
        m_FirstAfterClear = false;
    }
    void Clear()
    {
        m_Writer.Put(m_Roots, DecoderCodeWidth(m_DecoderCount));
        m_DecoderCount = m_Roots + 2;
        m_FirstAfterClear = true;
    }
    void End() { m_Writer.Put(m_Roots + 1, DecoderCodeWidth(m_DecoderCount)); }
    uint32_t GetRoots() const { return m_Roots; }
    const Bytes& GetBytes() const { return m_Writer.Bytes(); }

private:
    zttest::CTestBitWriter m_Writer;
    uint32_t m_Roots;
    uint32_t m_DecoderCount = 0;
    bool m_FirstAfterClear = true;
};

// GIF LZW compression of indices. When the table fills, the encoder either sends a
// clear code or goes on with the full table (the decoder must then stop adding).
Bytes EncodeLzw(const Bytes& indices, uint32_t minimumCodeSize, bool clearWhenFull = true)
{
    GifCodeStream stream(minimumCodeSize);
    std::map<uint32_t, uint32_t> dictionary;
    uint32_t next = stream.GetRoots() + 2;
    uint32_t prefix = indices[0];
    for (size_t i = 1; i < indices.size(); ++i)
    {
        const uint32_t key = (prefix << 8) | indices[i];
        const auto found = dictionary.find(key);
        if (found != dictionary.end())
        {
            prefix = found->second;
            continue;
        }
        stream.Emit(prefix);
        if (next < 4096)
            dictionary[key] = next++;
        if (next == 4096 && clearWhenFull)
        {
            stream.Clear();
            dictionary.clear();
            next = stream.GetRoots() + 2;
        }
        prefix = indices[i];
    }
    stream.Emit(prefix);
    stream.End();
    return stream.GetBytes();
}

// Splits code bytes into data sub-blocks of at most blockSize bytes, with the
// terminating zero-length block.
Bytes SubBlocks(const Bytes& codes, size_t blockSize = 255)
{
    Bytes out;
    for (size_t at = 0; at < codes.size(); at += blockSize)
    {
        const size_t n = std::min(blockSize, codes.size() - at);
        out.push_back((uint8_t)n);
        out.insert(out.end(), codes.begin() + at, codes.begin() + at + n);
    }
    out.push_back(0);
    return out;
}

// Rows in the order an interlaced file stores them.
Bytes InterlaceRows(const Bytes& indices, uint32_t width, uint32_t height)
{
    Bytes out;
    for (const auto& [first, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}})
        for (uint32_t y = first; y < height; y += step)
            out.insert(out.end(), indices.begin() + (size_t)y * width,
                       indices.begin() + (size_t)(y + 1) * width);
    return out;
}

Bytes GraphicControl(uint8_t packed, uint8_t transparentIndex)
{
    return {0x21, 0xF9, 4, packed, 0, 0, transparentIndex, 0};
}

// The looping extension: the application name block and a second sub-block.
const Bytes kLoopingExtension = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                 'E',  '2',  '.', '0', 3,   1,   0,   0,   0};

// The parts of a GIF file; colours are 0xRRGGBB, tables a power of two long.
struct GifParts
{
    std::string version = "89a";
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> globalColours;
    std::vector<uint32_t> localColours;
    std::vector<Bytes> extensions;
    bool interlaced = false;
    uint8_t minimumCodeSize = 2;
    Bytes imageData; // sub-blocks with their terminator
    Bytes trailer = {0x3B};
};

uint8_t TableSizeBits(const std::vector<uint32_t>& colours)
{
    return (uint8_t)(std::bit_width(colours.size()) - 2);
}

void AppendColours(Bytes& out, const std::vector<uint32_t>& colours)
{
    for (uint32_t c : colours)
        out.insert(out.end(), {(uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c});
}

Bytes BuildGif(const GifParts& parts)
{
    Bytes out = {'G', 'I', 'F'};
    out.insert(out.end(), parts.version.begin(), parts.version.end());
    out.insert(out.end(), {(uint8_t)parts.width, (uint8_t)(parts.width >> 8), (uint8_t)parts.height,
                           (uint8_t)(parts.height >> 8)});
    out.push_back(parts.globalColours.empty() ? 0 : (uint8_t)(0x80 | TableSizeBits(parts.globalColours)));
    out.insert(out.end(), {0, 0});
    AppendColours(out, parts.globalColours);
    for (const Bytes& extension : parts.extensions)
        out.insert(out.end(), extension.begin(), extension.end());
    const uint8_t packed =
        (uint8_t)((parts.localColours.empty() ? 0 : 0x80 | TableSizeBits(parts.localColours)) |
                  (parts.interlaced ? 0x40 : 0));
    out.insert(out.end(), {0x2C, 0, 0, 0, 0, (uint8_t)parts.width, (uint8_t)(parts.width >> 8),
                           (uint8_t)parts.height, (uint8_t)(parts.height >> 8), packed});
    AppendColours(out, parts.localColours);
    out.push_back(parts.minimumCodeSize);
    out.insert(out.end(), parts.imageData.begin(), parts.imageData.end());
    out.insert(out.end(), parts.trailer.begin(), parts.trailer.end());
    return out;
}

// A GIF of the given indices (rows top-down) with a global table.
GifParts MakeGif(uint32_t width, uint32_t height, const Bytes& indices, const std::vector<uint32_t>& colours,
                 size_t blockSize = 255, bool interlaced = false)
{
    GifParts parts;
    parts.width = width;
    parts.height = height;
    parts.globalColours = colours;
    parts.interlaced = interlaced;
    parts.minimumCodeSize = (uint8_t)std::max<int>(2, (int)std::bit_width(colours.size() - 1));
    const Bytes stored = interlaced ? InterlaceRows(indices, width, height) : indices;
    parts.imageData = SubBlocks(EncodeLzw(stored, parts.minimumCodeSize), blockSize);
    return parts;
}

std::vector<uint32_t> Palette(size_t n)
{
    std::vector<uint32_t> colours(n);
    for (size_t i = 0; i < n; ++i)
        colours[i] = (uint32_t)((i * 0x3B1D57u + 0x102030u) & 0xFFFFFF);
    return colours;
}

Bytes RandomIndices(size_t count, uint32_t colours, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes indices(count);
    for (uint8_t& i : indices)
        i = (uint8_t)(random() % colours);
    return indices;
}

// What ReadGif made of a file (pixels as R8G8B8A8 words).
struct Decoded
{
    uint32_t result = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t format = ZTI_PF_NONE;
    std::vector<uint32_t> pixels;
};

// Reads a file from a copy of exactly its size, into storage of exactly the
// surface's size, so that the address sanitizer sees any access past either.
Decoded Read(const Bytes& file, size_t size, int32_t format = ZTI_PF_NONE)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
    std::copy(file.begin(), file.begin() + size, exact.get());
    Decoded decoded;
    decoded.format = format;
    CByteVector pixels(&TestMallocAllocator());
    decoded.result =
        ReadGif(exact.get(), (uint32_t)size, decoded.width, decoded.height, decoded.format, pixels);
    if (decoded.result == 1 && decoded.format == ZTI_PF_R8G8B8A8)
    {
        EXPECT_EQ(pixels.GetSize(), GetSurfaceSize(decoded.format, decoded.width, decoded.height));
        for (size_t i = 0; i < (size_t)decoded.width * decoded.height; ++i)
            decoded.pixels.push_back(LoadPixelWord32(pixels.GetData() + 4 * i));
    }
    else if (decoded.result != 1)
    {
        EXPECT_EQ(pixels.GetSize(), 0u);
    }
    return decoded;
}

Decoded Read(const Bytes& file, int32_t format = ZTI_PF_NONE)
{
    return Read(file, file.size(), format);
}

// The R8G8B8A8 words the indices stand for.
std::vector<uint32_t> ExpectedPixels(const Bytes& indices, const std::vector<uint32_t>& colours,
                                     int transparentIndex = -1)
{
    std::vector<uint32_t> words;
    for (uint8_t i : indices)
        words.push_back((colours[i] << 8) | (i == transparentIndex ? 0 : 0xFF));
    return words;
}

// Files written and read by other programs, in the test's temporary directory.
class GifFilesTest : public testing::Test
{
protected:
    std::string TempPath(const std::string& name) const { return m_Scratch.PathOf(name); }

    std::string Convert(const std::string& arguments, const std::string& name, const std::string& prefix = "")
    {
        const std::string path = TempPath(name);
        const std::string command = "/usr/bin/convert " + arguments + " '" + prefix + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    std::string Write(const Bytes& file, const std::string& name)
    {
        const std::string path = TempPath(name);
        std::ofstream(path, std::ios::binary).write((const char*)file.data(), (std::streamsize)file.size());
        return path;
    }

    static Bytes Load(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    zttest::CScratchDirectory m_Scratch;
};

TEST(GifLzwTableTest, StartsWithRootsClearAndEndCodes)
{
    CGifLzwTable table;
    ASSERT_EQ(table.Initialize(4, 12), 1u);
    EXPECT_EQ(table.GetCount(), 6u);
    EXPECT_EQ(table.GetCodeSize(), 3u);
    EXPECT_TRUE(table.IsClearCode(4));
    EXPECT_TRUE(table.IsEndCode(5));
    EXPECT_TRUE(table.IsClearCode(0x10004)); // only the low 16 bits count
    uint8_t string[CGifLzwTable::kMaxStringLength];
    ASSERT_EQ(table.GetString(3, string), 1u);
    EXPECT_EQ(string[0], 3);
    EXPECT_EQ(table.GetString(6, string), 0u);

    ASSERT_EQ(table.Initialize(256, 12), 1u);
    EXPECT_EQ(table.GetCount(), 258u);
    EXPECT_EQ(table.GetCodeSize(), 9u);
    ASSERT_EQ(table.Initialize(2, 12), 1u);
    EXPECT_EQ(table.GetCodeSize(), 2u);
}

TEST(GifLzwTableTest, RefusesTablesThatCannotHoldTheirCodes)
{
    CGifLzwTable table;
    EXPECT_EQ(table.Initialize(4094, 12), 1u);
    EXPECT_EQ(table.Initialize(4095, 12), 0u);
    EXPECT_EQ(table.Initialize(4, 13), 0u); // prefixes are 12-bit fields
    EXPECT_EQ(table.Initialize(4, 0), 0u);
    EXPECT_EQ(table.Initialize(0xFFFFFFFF, 12), 0u);
    EXPECT_EQ(table.GetCount(), 0u);
}

TEST(GifLzwTableTest, StringsGrowAndTheCodeWidensWhenItFillsItsBits)
{
    CGifLzwTable table;
    ASSERT_EQ(table.Initialize(4, 12), 1u);
    table.AddEntry(1, 2); // code 6 = 1 2
    table.AddEntry(6, 3); // code 7 = 1 2 3, filling 3 bits
    EXPECT_EQ(table.GetCodeSize(), 4u);
    uint8_t string[CGifLzwTable::kMaxStringLength];
    ASSERT_EQ(table.GetString(7, string), 3u);
    EXPECT_EQ(Bytes(string, string + 3), (Bytes{3, 2, 1}));
    table.AddEntry(9, 0); // 9 is no code yet
    EXPECT_EQ(table.GetCount(), 8u);

    // Filling the table to 4096 codes: the size passes 12, then nothing is added.
    for (uint32_t code = 8; code < 4096; ++code)
        table.AddEntry((uint16_t)(code - 1), (uint8_t)code);
    EXPECT_EQ(table.GetCount(), 4096u);
    EXPECT_EQ(table.GetCodeSize(), 13u);
    table.AddEntry(1, 1);
    EXPECT_EQ(table.GetCount(), 4096u);
    EXPECT_EQ(table.GetString(4095, string), 4091u); // the chain 4095 ... 8, 7, 6, 1

    // A clear starts over with the roots intact.
    ASSERT_EQ(table.Initialize(4, 12), 1u);
    EXPECT_EQ(table.GetCount(), 6u);
    EXPECT_EQ(table.GetCodeSize(), 3u);
    ASSERT_EQ(table.GetString(2, string), 1u);
    EXPECT_EQ(string[0], 2);

    EXPECT_EQ(table.Reserve(0), 1u);
    EXPECT_EQ(table.GetCount(), 0u);
    EXPECT_FALSE(table.IsClearCode(4));
}

// Images made by the test's writer decode to the indices they were made from:
// one case per layout feature, sub-block split and code width range.
TEST(GifReaderTest, DecodesWrittenImages)
{
    struct Case
    {
        const char* name;
        uint32_t width, height, colours;
        size_t blockSize;
        bool interlaced;
        bool clearWhenFull;
    };
    const Case cases[] = {
        {"two colours, first code 3 bits", 5, 3, 2, 255, false, true},
        {"16 colours", 16, 9, 16, 255, false, true},
        {"256 colours, codes to 12 bits, clear when full", 97, 61, 256, 255, false, true},
        {"256 colours, full table kept without clear", 97, 61, 256, 255, false, false},
        {"interlaced, 19 rows", 7, 19, 8, 255, true, true},
        {"interlaced, fewer rows than passes", 3, 3, 4, 255, true, true},
        {"interlaced, one row", 6, 1, 4, 255, true, true},
        {"codes across 1-byte sub-blocks", 23, 17, 64, 1, false, true},
        {"codes across 2-byte sub-blocks", 23, 17, 64, 2, false, true},
        {"codes across 3-byte sub-blocks, full table", 80, 80, 256, 3, false, false},
    };
    uint32_t seed = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes indices = RandomIndices((size_t)c.width * c.height, c.colours, seed++);
        const std::vector<uint32_t> colours = Palette(std::bit_ceil(std::max(2u, c.colours)));
        GifParts parts = MakeGif(c.width, c.height, indices, colours, c.blockSize, c.interlaced);
        if (!c.clearWhenFull)
        {
            const Bytes stored = c.interlaced ? InterlaceRows(indices, c.width, c.height) : indices;
            parts.imageData = SubBlocks(EncodeLzw(stored, parts.minimumCodeSize, false), c.blockSize);
        }
        const Decoded decoded = Read(BuildGif(parts));
        ASSERT_EQ(decoded.result, 1u);
        EXPECT_EQ(decoded.format, ZTI_PF_R8G8B8A8);
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        EXPECT_EQ(decoded.pixels, ExpectedPixels(indices, colours));
    }
}

// The transparent index of a graphic control extension counts when its flag is set.
TEST(GifReaderTest, TransparencyFollowsTheGraphicControlFlag)
{
    const Bytes indices = RandomIndices(8 * 5, 8, 7);
    const std::vector<uint32_t> colours = Palette(8);
    for (const auto& [packed, index, expected] :
         {std::tuple{0x01, 3, 3}, {0x00, 3, -1}, {0x09, 0, 0}, {0x01, 200, 200}})
    {
        SCOPED_TRACE(testing::Message() << "packed " << packed << " index " << index);
        GifParts parts = MakeGif(8, 5, indices, colours);
        parts.extensions = {GraphicControl((uint8_t)packed, (uint8_t)index)};
        const Decoded decoded = Read(BuildGif(parts));
        ASSERT_EQ(decoded.result, 1u);
        EXPECT_EQ(decoded.pixels, ExpectedPixels(indices, colours, expected));
    }
    // A graphic control block too short to hold an index makes nothing transparent.
    GifParts parts = MakeGif(8, 5, indices, colours);
    parts.extensions = {{0x21, 0xF9, 3, 0x01, 0, 0, 0}};
    const Decoded decoded = Read(BuildGif(parts));
    ASSERT_EQ(decoded.result, 1u);
    EXPECT_EQ(decoded.pixels, ExpectedPixels(indices, colours));
}

// A local table is used in place of the global one; a file with either, any
// version, and single-sub-block extensions loads.
TEST(GifReaderTest, ReadsLocalTablesVersionsAndSimpleExtensions)
{
    const Bytes indices = RandomIndices(12 * 7, 16, 11);
    const std::vector<uint32_t> global = Palette(4);
    std::vector<uint32_t> local = Palette(16);
    std::reverse(local.begin(), local.end());

    GifParts parts = MakeGif(12, 7, indices, global);
    parts.minimumCodeSize = 4;
    parts.imageData = SubBlocks(EncodeLzw(indices, 4));
    parts.localColours = local;
    Decoded decoded = Read(BuildGif(parts));
    ASSERT_EQ(decoded.result, 1u);
    EXPECT_EQ(decoded.pixels, ExpectedPixels(indices, local));

    parts.globalColours.clear();
    parts.version = "87a";
    decoded = Read(BuildGif(parts));
    ASSERT_EQ(decoded.result, 1u);
    EXPECT_EQ(decoded.pixels, ExpectedPixels(indices, local));

    parts.version = "89a";
    parts.extensions = {{0x21, 0xFE, 1, 'x', 0}, {0x21, 0x01, 3, 1, 2, 3, 0}, GraphicControl(1, 5)};
    decoded = Read(BuildGif(parts));
    ASSERT_EQ(decoded.result, 1u);
    EXPECT_EQ(decoded.pixels, ExpectedPixels(indices, local, 5));
}

// Decoding stops at the last pixel: what follows (the end code, broken codes,
// a broken second image) is not read; an image wider than the logical screen is read
// at its own size.
TEST(GifReaderTest, StopsAtTheLastPixel)
{
    const Bytes indices = RandomIndices(9 * 4, 4, 3);
    const std::vector<uint32_t> colours = Palette(4);
    GifParts parts = MakeGif(9, 4, indices, colours);
    Bytes codes = EncodeLzw(indices, 2);
    codes.insert(codes.end(), 300, 0xFF); // codes above the table
    parts.imageData = SubBlocks(codes);
    parts.trailer = {0x2C, 0xFF, 0xFF, 0xFF};
    const Bytes file = BuildGif(parts);
    Decoded decoded = Read(file);
    ASSERT_EQ(decoded.result, 1u);
    EXPECT_EQ(decoded.pixels, ExpectedPixels(indices, colours));

    Bytes wide = BuildGif(MakeGif(9, 4, indices, colours));
    wide[6] = 2; // logical screen 2 x 1
    wide[8] = 1;
    decoded = Read(wide);
    ASSERT_EQ(decoded.result, 1u);
    EXPECT_EQ(decoded.width, 9u);
    EXPECT_EQ(decoded.pixels, ExpectedPixels(indices, colours));
}

// The code equal to the next free code is the previous string and its own first
// byte; clear codes anywhere (also many in a row) start the table over.
TEST(GifReaderTest, DecodesHandWrittenCodeSequences)
{
    const std::vector<uint32_t> colours = Palette(4);
    // Four roots: clear 4, end 5, first free 6; widths 3 until the table holds 8.
    GifCodeStream kwkwk(2);
    for (uint32_t code : {1u, 6u, 7u, 0u})
        kwkwk.Emit(code); // 1, 1 1, 1 1 1, 0
    kwkwk.End();
    GifParts parts = MakeGif(7, 1, Bytes(7, 0), colours);
    parts.imageData = SubBlocks(kwkwk.GetBytes());
    Decoded decoded = Read(BuildGif(parts));
    ASSERT_EQ(decoded.result, 1u);
    EXPECT_EQ(decoded.pixels, ExpectedPixels({1, 1, 1, 1, 1, 1, 0}, colours));

    GifCodeStream storm(2);
    for (int i = 0; i < 20000; ++i)
        storm.Clear();
    storm.Emit(2);
    storm.Emit(3);
    storm.Clear();
    storm.Emit(1);
    storm.End();
    parts = MakeGif(3, 1, Bytes(3, 0), colours);
    parts.imageData = SubBlocks(storm.GetBytes());
    decoded = Read(BuildGif(parts));
    ASSERT_EQ(decoded.result, 1u);
    EXPECT_EQ(decoded.pixels, ExpectedPixels({2, 3, 1}, colours));
}

// Broken, hostile and unsupported files are refused, each for one reason; none
// reads or writes out of bounds (run under the address sanitizer).
TEST(GifReaderTest, RefusesMalformedFiles)
{
    const std::vector<uint32_t> colours = Palette(4);
    const Bytes indices = RandomIndices(6 * 5, 4, 5);
    const GifParts good = MakeGif(6, 5, indices, colours);
    ASSERT_EQ(Read(BuildGif(good)).result, 1u);

    // Image data of hand-written codes for the two-colour-table cases.
    const auto codes = [](std::initializer_list<uint32_t> emitted, bool withEnd = true)
    {
        GifCodeStream stream(2);
        for (uint32_t code : emitted)
            stream.Emit(code);
        if (withEnd)
            stream.End();
        return SubBlocks(stream.GetBytes());
    };

    // Broken unless the change makes data that is no GIF file, or one laid
    // out in a way the reader leaves to FreeImage.
    struct Case
    {
        const char* name;
        std::function<void(GifParts&)> change;
        std::function<void(Bytes&)> patch;
        uint32_t result = ZTI_READ_BROKEN;
    };
    const auto none = [](Bytes&) {};
    const auto keep = [](GifParts&) {};
    const std::vector<Case> cases = {
        {"signature", keep, [](Bytes& f) { f[0] = 'J'; }, ZTI_READ_DECLINED},
        {"version 88a", keep, [](Bytes& f) { f[4] = '8'; }, ZTI_READ_DECLINED},
        {"no colour table", [](GifParts& p) { p.globalColours.clear(); }, none, ZTI_READ_DECLINED},
        {"global table past the end", keep, [](Bytes& f) { f[10] = 0x87; }},
        {"local table past the end", keep, [&](Bytes& f) { f[13 + 12 + 9] = 0x87; }},
        {"GIF87a with an extension",
         [](GifParts& p)
         {
             p.version = "87a";
             p.extensions = {GraphicControl(1, 1)};
         },
         none, ZTI_READ_DECLINED},
        {"GIF87a with an extension whose bytes read as an image",
         [](GifParts& p)
         {
             // Width 1, height 1, no local table, then a code size of 2 and a
             // sub-block with the codes clear, 1, end.
             p.version = "87a";
             p.extensions = {{0x21, 0x01, 12, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0}};
         },
         none, ZTI_READ_DECLINED},
        {"looping application extension", [](GifParts& p) { p.extensions = {kLoopingExtension}; }, none,
         ZTI_READ_DECLINED},
        {"comment longer than one byte",
         [](GifParts& p) {
             p.extensions = {{0x21, 0xFE, 2, 'h', 'i', 0}};
         },
         none, ZTI_READ_DECLINED},
        {"comment of two sub-blocks",
         [](GifParts& p) {
             p.extensions = {{0x21, 0xFE, 1, 'h', 1, 'i', 0}};
         },
         none, ZTI_READ_DECLINED},
        {"extension block past the end",
         [](GifParts& p) {
             p.extensions = {{0x21, 0x01, 250, 0}};
         },
         none},
        {"unknown block", [](GifParts& p) { p.extensions = {{0x3B}}; }, none, ZTI_READ_DECLINED},
        {"zero width", [](GifParts& p) { p.width = 0; }, none},
        {"zero height", [](GifParts& p) { p.height = 0; }, none},
        {"65535 x 65535 from a few bytes", [](GifParts& p) { p.width = p.height = 0xFFFF; }, none},
        {"32768 x 32000 from a few bytes",
         [](GifParts& p)
         {
             p.width = 32768;
             p.height = 32000;
         },
         none},
        {"minimum code size 12", [](GifParts& p) { p.minimumCodeSize = 12; }, none},
        {"minimum code size 200", [](GifParts& p) { p.minimumCodeSize = 200; }, none},
        {"no image data",
         [](GifParts& p)
         {
             p.imageData = {};
             p.trailer = {};
         },
         none},
        {"first sub-block empty", [](GifParts& p) { p.imageData = {0}; }, none},
        {"sub-block past the end",
         [](GifParts& p)
         {
             p.imageData = {200, 4, 1};
             p.trailer = {};
         },
         none},
        {"end code before the last pixel",
         [&](GifParts& p) {
             p.imageData = codes({1, 2, 3});
         },
         none},
        {"data ends before the last pixel",
         [&](GifParts& p) {
             p.imageData = codes({1, 2, 3}, false);
         },
         none},
        {"code above the next free code",
         [&](GifParts& p) {
             p.imageData = codes({1, 7});
         },
         none},
        {"next free code right after a clear", [&](GifParts& p) { p.imageData = codes({6}); }, none},
        {"index beyond a two-colour table",
         [&](GifParts& p)
         {
             p.globalColours = Palette(2);
             p.width = 3;
             p.height = 1;
             p.imageData = codes({0, 1, 3});
         },
         none},
        {"more indices than pixels in one string",
         [&](GifParts& p)
         {
             p.width = 2;
             p.height = 1;
             p.imageData = codes({1, 6});
         },
         none},
        {"clear codes only",
         [](GifParts& p)
         {
             GifCodeStream storm(2);
             for (int i = 0; i < 5000; ++i)
                 storm.Clear();
             p.imageData = SubBlocks(storm.GetBytes());
         },
         none},
        {"root code past a byte",
         [](GifParts& p)
         {
             // Code 257 would wrap onto colour 1.
             p.minimumCodeSize = 9;
             GifCodeStream stream(9);
             stream.Emit(257);
             stream.End();
             p.width = p.height = 1;
             p.imageData = SubBlocks(stream.GetBytes());
         },
         none},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GifParts parts = good;
        c.change(parts);
        Bytes file = BuildGif(parts);
        c.patch(file);
        const Decoded decoded = Read(file);
        EXPECT_EQ(decoded.result, c.result);
    }
}

// The index buffer grows with what the data decodes to: 52 KB of clear codes
// under a header of 65535 x 11400 pixels (within what that much data could
// describe) take no storage for the pixels before the file is refused.
TEST(GifReaderTest, IndexStorageFollowsTheDecodedData)
{
    GifParts parts = MakeGif(2, 2, {0, 1, 2, 3}, Palette(4));
    GifCodeStream storm(2);
    for (int i = 0; i < 140000; ++i)
        storm.Clear();
    parts.imageData = SubBlocks(storm.GetBytes());
    parts.width = 65535;
    parts.height = 11400;
    const Bytes file = BuildGif(parts);
    EXPECT_LT(
        zttest::LargestHeapRequestDuring([&] { EXPECT_EQ(Read(file).result, (uint32_t)ZTI_READ_BROKEN); }),
        1u << 20);
}

// Every cut of a file, and every byte of it set to a few hostile values, is read
// without touching memory outside the file: the cut files that lose image data
// are refused, the rest decode to the same pixels.
TEST(GifReaderTest, SurvivesTruncationAndCorruption)
{
    const Bytes indices = RandomIndices(13 * 11, 16, 9);
    const std::vector<uint32_t> colours = Palette(16);
    GifParts parts = MakeGif(13, 11, indices, colours, 255, true);
    parts.extensions = {GraphicControl(1, 2)};
    GifParts split = MakeGif(13, 11, indices, colours, 1);
    split.localColours = Palette(16);
    for (const Bytes& file : {BuildGif(parts), BuildGif(split)})
    {
        const Decoded whole = Read(file);
        ASSERT_EQ(whole.result, 1u);
        for (size_t size = 0; size < file.size(); ++size)
        {
            const Decoded cut = Read(file, size);
            if (cut.result == 1)
            {
                EXPECT_GE(size, file.size() - 8);
                EXPECT_EQ(cut.pixels, whole.pixels);
            }
        }
        for (size_t at = 0; at < file.size(); ++at)
            for (uint8_t value : {0x00, 0xFF, 0x80, 0x21, 0x2C})
            {
                Bytes changed = file;
                changed[at] = value;
                const Decoded decoded = Read(changed);
                if (decoded.result == 1)
                {
                    EXPECT_EQ(decoded.pixels.size(), (size_t)decoded.width * decoded.height);
                }
            }
    }
}

// A format other than none asks for the pixels in that packed format; formats
// without packed pixels are refused.
TEST(GifReaderTest, ConvertsToTheRequestedPackedFormat)
{
    const Bytes indices = {0, 1, 2, 3};
    const GifParts parts = MakeGif(2, 2, indices, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
    const Bytes file = BuildGif(parts);
    uint32_t width = 0, height = 0;
    int32_t format = ZTI_PF_R5G6B5;
    CByteVector pixels(&TestMallocAllocator());
    ASSERT_EQ(ReadGif(file.data(), (uint32_t)file.size(), width, height, format, pixels), 1u);
    EXPECT_EQ(format, ZTI_PF_R5G6B5);
    ASSERT_EQ(pixels.GetSize(), 2u * 2 * 2 + 8);
    const uint16_t expected[] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    EXPECT_EQ(std::memcmp(pixels.GetData(), expected, sizeof expected), 0);

    format = ZTI_PF_R32G32B32A32F;
    EXPECT_EQ(ReadGif(file.data(), (uint32_t)file.size(), width, height, format, pixels), 0u);
}

// ImageMagick's GIFs (both versions, interlaced or not, with transparency, with
// 256 colours so that the codes reach 12 bits and the table fills) read as Pillow
// reads them.
TEST_F(GifFilesTest, ImageMagickFilesMatchPillow)
{
    struct Case
    {
        const char* arguments;
        const char* prefix;
    };
    const Case cases[] = {
        {"-size 97x61 xc: -seed 4 +noise Random -colors 256", ""},
        {"-size 97x61 xc: -seed 4 +noise Random -colors 256 -interlace GIF", ""},
        {"-size 97x61 xc: -seed 5 +noise Random -colors 200", "GIF87:"},
        {"-size 33x21 xc: -seed 6 +noise Random -colors 16 -interlace GIF", "GIF87:"},
        {"-size 40x26 gradient:red-blue -colors 12 -fill lime -draw 'rectangle 3,4 20,9' -transparent lime",
         ""},
        {"-size 40x26 gradient:red-blue -colors 12 -fill lime -draw 'rectangle 3,4 20,9' -transparent lime "
         "-interlace GIF",
         ""},
        {"-size 1x1 xc:white", ""},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        const std::string path = Convert(c.arguments, "magick" + std::to_string(n++) + ".gif", c.prefix);
        const Decoded decoded = Read(Load(path));
        ASSERT_EQ(decoded.result, 1u);
        EXPECT_EQ(decoded.pixels, zttest::DecodeWithPillow(path));
    }
}

// The test's own writer is checked against Pillow, interlacing and local tables included.
TEST_F(GifFilesTest, WrittenFilesMatchPillow)
{
    const Bytes indices = RandomIndices(31 * 23, 256, 21);
    GifParts parts = MakeGif(31, 23, indices, Palette(256), 7, true);
    parts.extensions = {GraphicControl(1, 17)};
    const std::string path = Write(BuildGif(parts), "written.gif");
    const Decoded decoded = Read(Load(path));
    ASSERT_EQ(decoded.result, 1u);
    EXPECT_EQ(decoded.pixels, zttest::DecodeWithPillow(path));
    EXPECT_EQ(decoded.pixels, ExpectedPixels(indices, Palette(256), 17));
}

// Files the reader refuses still load: the next readers and FreeImage take them.
TEST_F(GifFilesTest, RefusedFilesStillLoadThroughFreeImage)
{
    InitializeImageLibrary();
    const Bytes indices = RandomIndices(10 * 6, 4, 13);
    GifParts parts = MakeGif(10, 6, indices, Palette(4));
    parts.extensions = {kLoopingExtension, GraphicControl(1, 2)};
    const Bytes file = BuildGif(parts);
    ASSERT_EQ(Read(file).result, 0u);
    CImage image;
    ASSERT_EQ(image.LoadFromMemory(file.data(), (uint32_t)file.size()), 1u);
    ASSERT_EQ(image.m_Format, ZTI_PF_R8G8B8A8);
    const std::vector<uint32_t> expected = ExpectedPixels(indices, Palette(4), 2);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 10; ++x)
            EXPECT_EQ(WordAt(image, x, y) & 0xFFFFFFFF, expected[y * 10 + x]) << x << "," << y;
}

// A GIF file cut inside its image data is broken: the load ends there rather
// than letting FreeImage make up the missing pixels.
TEST_F(GifFilesTest, CutFilesFailTheLoad)
{
    InitializeImageLibrary();
    const Bytes indices = RandomIndices(40 * 30, 16, 21);
    Bytes file = BuildGif(MakeGif(40, 30, indices, Palette(16)));
    file.resize(file.size() * 2 / 3);
    EXPECT_EQ(Read(file).result, (uint32_t)ZTI_READ_BROKEN);
    CImage image;
    EXPECT_EQ(image.LoadFromMemory(file.data(), (uint32_t)file.size()), 0u);
}
} // namespace
