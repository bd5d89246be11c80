// The native image format reader. Native files can only be made by hand, so the
// test-only writer (Support/NativeTestFile.h) and the method builders below
// make them from the layout; every method round-trips through them, and
// malformed, truncated and mutated files must be refused without reading or
// writing out of bounds and without large allocations.
#include "Image/ZtIImage.h"
#include "ImageTestSupport.h"
#include "Platform/ZtPlatformDebug.h"
#include "ReaderTestSupport.h"
#include "Support/NativeTestFile.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

using zttest::HeaderFields;
using zttest::kBitPlanes;
using zttest::kChunked;
using zttest::kPalette;
using zttest::kRaw;
using zttest::kRunLength;
using zttest::NativeFile;

void PutU32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// The image a file should load as: packed pixels (formats 0-7) in row order,
// or the bytes of each level.
struct Picture
{
    uint32_t width;
    uint32_t height;
    int32_t format;
    std::vector<uint64_t> pixels;
};

// Random pixels whose channels stay within their bits.
Picture RandomPicture(int32_t format, uint32_t width, uint32_t height, uint32_t seed, uint32_t colours = 0)
{
    std::mt19937 random(seed);
    std::vector<uint64_t> choices;
    const auto makePixel = [&]
    {
        uint64_t pixel = 0;
        for (int c = 0; c < 4; ++c)
            if (ChannelBits[format][c] != 0)
                pixel |= (uint64_t)(random() % (ChannelMax(format, c) + 1ull)) << ChannelShifts[format][c];
        return pixel;
    };
    for (uint32_t i = 0; i < colours; ++i)
        choices.push_back(makePixel());
    Picture picture{width, height, format, {}};
    for (uint64_t i = 0; i < (uint64_t)width * height; ++i)
        picture.pixels.push_back(colours != 0 ? choices[random() % colours] : makePixel());
    return picture;
}

// The top level bytes the reader should produce for a picture.
Bytes LevelOf(const Picture& picture)
{
    CImage image;
    EXPECT_EQ(image.Create(picture.format, picture.width, picture.height, 1, 1), 1u);
    FillLevel(image.m_Pixels, picture.format, picture.pixels);
    return Bytes(image.m_Pixels.begin(), image.m_Pixels.end());
}

uint32_t ChannelValue(const Picture& picture, size_t i, int channel)
{
    return (uint32_t)((picture.pixels[i] >> ChannelShifts[picture.format][channel]) &
                      ChannelMax(picture.format, channel));
}

// Method 1: per channel, a block of the values packed LSB first.
Bytes BitPlanes(const Picture& picture, uint8_t blockWidth)
{
    Bytes data;
    for (int c = 0; c < 4; ++c)
    {
        const uint32_t bits = ChannelBits[picture.format][c];
        if (bits == 0)
            continue;
        zttest::CTestBitWriter plane;
        for (size_t i = 0; i < picture.pixels.size(); ++i)
            plane.Put(ChannelValue(picture, i, c), bits);
        Append(data, zttest::EncodeBlock(plane.Bytes(), blockWidth));
    }
    return data;
}

// Method 2: one block of runs (value, count - 1) per channel.
Bytes RunLength(const Picture& picture, uint8_t blockWidth)
{
    Bytes runs;
    for (int c = 0; c < 4; ++c)
    {
        const uint32_t bits = ChannelBits[picture.format][c];
        if (bits == 0)
            continue;
        for (size_t i = 0; i < picture.pixels.size();)
        {
            const uint32_t value = ChannelValue(picture, i, c);
            size_t run = 1;
            while (run < 256 && i + run < picture.pixels.size() && ChannelValue(picture, i + run, c) == value)
                ++run;
            runs.push_back(static_cast<uint8_t>(value));
            if (bits == 16)
                runs.push_back(static_cast<uint8_t>(value >> 8));
            runs.push_back(static_cast<uint8_t>(run - 1));
            i += run;
        }
    }
    return zttest::EncodeBlock(runs, blockWidth);
}

// Method 3: block A with the count and entries, block B with the indices.
Bytes Palette(const Picture& picture, uint8_t blockWidth, std::vector<uint64_t> entries = {})
{
    std::vector<uint32_t> indices;
    for (uint64_t pixel : picture.pixels)
    {
        size_t index = 0;
        while (index < entries.size() && entries[index] != pixel)
            ++index;
        if (index == entries.size())
            entries.push_back(pixel);
        indices.push_back(static_cast<uint32_t>(index));
    }
    const uint32_t bpp = BytesPerPixel[picture.format];
    Bytes blockA;
    PutU32(blockA, static_cast<uint32_t>(entries.size()));
    for (uint64_t entry : entries)
        for (uint32_t b = 0; b < bpp; ++b)
            blockA.push_back(static_cast<uint8_t>(entry >> (8 * b)));
    const uint32_t indexBits = entries.size() <= 1 ? 1 : zttest::BitLength(entries.size() - 1);
    zttest::CTestBitWriter packed;
    for (uint32_t index : indices)
        packed.Put(index, indexBits);
    Bytes data = zttest::EncodeBlock(blockA, blockWidth);
    Append(data, zttest::EncodeBlock(packed.Bytes(), blockWidth));
    return data;
}

// Methods 0 and 4: every level as counted raw bytes or as one block.
Bytes RawLevels(const std::vector<Bytes>& levels)
{
    Bytes data;
    for (const Bytes& level : levels)
    {
        PutU32(data, static_cast<uint32_t>(level.size()));
        Append(data, level);
    }
    return data;
}

Bytes ChunkLevels(const std::vector<Bytes>& levels, uint8_t blockWidth)
{
    Bytes data;
    for (const Bytes& level : levels)
        Append(data, zttest::EncodeBlock(level, blockWidth));
    return data;
}

// Levels of the given size filled with random bytes.
std::vector<Bytes> RandomLevels(int32_t format, uint32_t width, uint32_t height, uint32_t count,
                                uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<Bytes> levels;
    for (uint32_t k = 0; k < count; ++k)
    {
        Bytes level(GetSurfaceSize(format, GetLevelSide(width, k), GetLevelSide(height, k)));
        for (uint8_t& byte : level)
            byte = static_cast<uint8_t>(random() % 7); // repetitive enough to compress
        levels.push_back(level);
    }
    return levels;
}

uint32_t Load(CImage& image, const Bytes& file)
{
    return image.LoadNative(file.data(), static_cast<uint32_t>(file.size()));
}

Bytes TopLevel(const CImage& image)
{
    return Bytes(image.m_Pixels.begin(), image.m_Pixels.end());
}

Bytes PictureFile(const Picture& picture, uint8_t method, uint8_t blockWidth)
{
    const Bytes level = method == kBitPlanes   ? BitPlanes(picture, blockWidth)
                        : method == kRunLength ? RunLength(picture, blockWidth)
                                               : Palette(picture, blockWidth);
    return NativeFile(HeaderFields(picture.width, picture.height, static_cast<uint8_t>(picture.format), 1, 0),
                      method, level, blockWidth);
}

TEST(NativeReaderTest, StoredRawTwoByTwo)
{
    Bytes level(24);
    for (size_t i = 0; i < level.size(); ++i)
        level[i] = static_cast<uint8_t>(10 + i);
    for (uint8_t srgb : {0, 1})
    {
        CImage image;
        ASSERT_EQ(
            Load(image, NativeFile(HeaderFields(2, 2, ZTI_PF_R8G8B8A8, 1, srgb), kRaw, RawLevels({level}))),
            1u);
        EXPECT_EQ(image.m_Width, 2u);
        EXPECT_EQ(image.m_Height, 2u);
        EXPECT_EQ(image.m_Format, ZTI_PF_R8G8B8A8);
        EXPECT_EQ(image.m_Pitch, 8u);
        EXPECT_EQ(image.m_BytesPerPixel, 4u);
        EXPECT_EQ(image.m_Linear, srgb == 0 ? 1u : 0u);
        EXPECT_EQ(image.m_MipLevels.GetSize(), 0u);
        EXPECT_EQ(Bytes(image.m_Pixels.begin(), image.m_Pixels.begin() + 16),
                  Bytes(level.begin(), level.begin() + 16));
        EXPECT_EQ(ValidateImage(image), 1u);
    }
}

// Methods 1 to 3 on every packed format, stored and coded blocks, odd sizes.
TEST(NativeReaderTest, SingleLevelMethodsRoundTripEveryPackedFormat)
{
    const uint32_t sizes[][2] = {{1, 1}, {5, 3}, {37, 19}};
    for (int32_t format = ZTI_PF_A8; format <= ZTI_PF_R16G16B16A16; ++format)
        for (uint8_t method : {kBitPlanes, kRunLength, kPalette})
            for (uint8_t blockWidth : {0, 9, 12, 24})
                for (const auto& size : sizes)
                {
                    // Few colours give runs and small palettes; the palette
                    // also meets many colours once.
                    const uint32_t colours = method == kPalette && size[0] == 37 && blockWidth == 12 ? 0 : 5;
                    const Picture picture =
                        RandomPicture(format, size[0], size[1], format * 100 + method, colours);
                    CImage image;
                    UseMallocStorage(image);
                    ASSERT_EQ(Load(image, PictureFile(picture, method, blockWidth)), 1u)
                        << "format " << format << " method " << int(method) << " width " << int(blockWidth);
                    EXPECT_EQ(TopLevel(image), LevelOf(picture))
                        << "format " << format << " method " << int(method) << " width " << int(blockWidth);
                    EXPECT_EQ(image.m_MipLevels.GetSize(), 0u);
                }
}

TEST(NativeReaderTest, LevelMethodsRoundTripTheirChains)
{
    const int32_t formats[] = {ZTI_PF_R8G8B8A8, ZTI_PF_R32G32B32A32F, ZTI_PF_DXT1, ZTI_PF_BC7};
    for (int32_t format : formats)
    {
        const std::vector<Bytes> levels = RandomLevels(format, 13, 6, 3, format);
        const Bytes header = HeaderFields(13, 6, static_cast<uint8_t>(format), 3, 1);
        const Bytes files[] = {NativeFile(header, kRaw, RawLevels(levels)),
                               NativeFile(header, kChunked, ChunkLevels(levels, 0), 10),
                               NativeFile(header, kChunked, ChunkLevels(levels, 11), 24)};
        for (const Bytes& file : files)
        {
            CImage image;
            ASSERT_EQ(Load(image, file), 1u) << format;
            ASSERT_EQ(image.m_MipLevels.GetSize(), 2u);
            for (uint32_t k = 0; k < 3; ++k)
            {
                const CByteVector& level = GetImageLevel(image, k);
                EXPECT_EQ(Bytes(level.begin(), level.end()), levels[k]) << format << " level " << k;
                EXPECT_EQ(level.GetCapacity(), level.GetSize());
            }
            EXPECT_EQ(image.m_Linear, 0u);
        }
    }
}

TEST(NativeReaderTest, PaletteIndexWidths)
{
    // One entry: 1-bit indices that must all be 0.
    const Picture single = RandomPicture(ZTI_PF_R5G6B5, 6, 2, 7, 1);
    CImage image;
    ASSERT_EQ(Load(image, PictureFile(single, kPalette, 0)), 1u);
    EXPECT_EQ(TopLevel(image), LevelOf(single));

    Bytes header = HeaderFields(6, 2, ZTI_PF_R5G6B5, 1, 0);
    Bytes blockA;
    PutU32(blockA, 1);
    blockA.insert(blockA.end(), {0x34, 0x12});
    zttest::CTestBitWriter indices;
    for (int i = 0; i < 12; ++i)
        indices.Put(i == 11 ? 1 : 0, 1);
    Bytes data = zttest::EncodeBlock(blockA, 0);
    Append(data, zttest::EncodeBlock(indices.Bytes(), 0));
    EXPECT_EQ(Load(image, NativeFile(header, kPalette, data)), 0u) << "index 1 of 1 entry";

    // 257 entries take 9-bit indices; 8-byte entries are copied whole.
    std::vector<uint64_t> entries;
    for (uint64_t i = 0; i < 257; ++i)
        entries.push_back(i * 0x0101010101010101ull + 0x8000000000000000ull);
    Picture wide{17, 3, ZTI_PF_R16G16B16A16, {}};
    for (int i = 0; i < 51; ++i)
        wide.pixels.push_back(entries[(i * 37) % 257]);
    const Bytes file =
        NativeFile(HeaderFields(17, 3, ZTI_PF_R16G16B16A16, 1, 0), kPalette, Palette(wide, 12, entries));
    ASSERT_EQ(Load(image, file), 1u);
    EXPECT_EQ(TopLevel(image), LevelOf(wide));
}

TEST(NativeReaderTest, RunsMayEndAtTheLastPixelButNotPassIt)
{
    // R5G6B5, 3x3: channel R as one run of 5 pixels, then a run of k + 1.
    const auto file = [](uint8_t lastK)
    {
        Bytes runs = {1, 4, 2, lastK}; // R: 5 pixels of 1, then lastK + 1 pixels of 2
        runs.insert(runs.end(), {3, 8, 4, 8});
        return NativeFile(HeaderFields(3, 3, ZTI_PF_R5G6B5, 1, 0), kRunLength, zttest::EncodeBlock(runs, 0));
    };
    CImage image;
    ASSERT_EQ(Load(image, file(3)), 1u);
    EXPECT_EQ(WordAt(image, 2, 2) & 0xFFFF, (2u << 11) | (3u << 5) | 4u);
    EXPECT_EQ(WordAt(image, 1, 0) & 0xFFFF, (1u << 11) | (3u << 5) | 4u);
    EXPECT_EQ(Load(image, file(4)), 0u);
}

TEST(NativeReaderTest, BitPlanesReadOneBlockPerChannel)
{
    // A8: one plane; the file ends right after it.
    const Picture alpha = RandomPicture(ZTI_PF_A8, 4, 4, 3);
    CImage image;
    ASSERT_EQ(Load(image, PictureFile(alpha, kBitPlanes, 9)), 1u);
    EXPECT_EQ(TopLevel(image), LevelOf(alpha));
    // R5G6B5: three planes of 5, 6 and 5 bits; without the last one it fails.
    const Picture rgb = RandomPicture(ZTI_PF_R5G6B5, 3, 5, 4);
    Bytes planes = BitPlanes(rgb, 0);
    EXPECT_EQ(planes.size(), 3 * 5 + 10u + 12u + 10u);
    ASSERT_EQ(Load(image, NativeFile(HeaderFields(3, 5, ZTI_PF_R5G6B5, 1, 0), kBitPlanes, planes)), 1u);
    EXPECT_EQ(TopLevel(image), LevelOf(rgb));
    planes.resize(planes.size() - 15);
    EXPECT_EQ(Load(image, NativeFile(HeaderFields(3, 5, ZTI_PF_R5G6B5, 1, 0), kBitPlanes, planes)), 0u);
}

// Files that must be refused, each leaving an empty image behind.
TEST(NativeReaderTest, MalformedFilesAreRefused)
{
    const Bytes rgba = HeaderFields(2, 2, ZTI_PF_R8G8B8A8, 1, 0);
    const Bytes level24(24, 5);
    const Picture picture = RandomPicture(ZTI_PF_R4G4B4A4, 4, 3, 9, 3);
    Bytes paletteNoEntries;
    {
        Bytes blockA;
        PutU32(blockA, 0);
        Append(paletteNoEntries, zttest::EncodeBlock(blockA, 0));
        Append(paletteNoEntries, zttest::EncodeBlock(Bytes(2, 0), 0));
    }
    Bytes paletteShortEntries;
    {
        Bytes blockA;
        PutU32(blockA, 3);
        blockA.insert(blockA.end(), {1, 2, 3, 4, 5}); // 2 entries and a half
        Append(paletteShortEntries, zttest::EncodeBlock(blockA, 0));
        Append(paletteShortEntries, zttest::EncodeBlock(Bytes(3, 0), 0));
    }
    Bytes headerTen = rgba;
    headerTen.pop_back();
    struct Case
    {
        const char* name;
        Bytes file;
    } cases[] = {
        {"empty file", {}},
        {"header of 10 bytes", NativeFile(headerTen, kRaw, RawLevels({level24}))},
        {"nothing after the header", zttest::EncodeBlock(rgba, 0)},
        {"method 5", NativeFile(rgba, 5, RawLevels({level24}))},
        {"method 255", NativeFile(rgba, 255, RawLevels({level24}))},
        {"format 10", NativeFile(HeaderFields(2, 2, 10, 1, 0), kRaw, RawLevels({level24}))},
        {"format 99", NativeFile(HeaderFields(2, 2, 99, 1, 0), kRaw, RawLevels({level24}))},
        {"format 113", NativeFile(HeaderFields(2, 2, 113, 1, 0), kRaw, RawLevels({level24}))},
        {"width 0", NativeFile(HeaderFields(0, 2, ZTI_PF_R8G8B8A8, 1, 0), kRaw, RawLevels({Bytes(8, 0)}))},
        {"height 0", NativeFile(HeaderFields(2, 0, ZTI_PF_R8G8B8A8, 1, 0), kRaw, RawLevels({Bytes(8, 0)}))},
        {"level count 0", NativeFile(HeaderFields(2, 2, ZTI_PF_R8G8B8A8, 0, 0), kRaw, RawLevels({level24}))},
        {"more levels than the chain",
         NativeFile(HeaderFields(2, 2, ZTI_PF_R8G8B8A8, 3, 0), kRaw,
                    RawLevels({level24, Bytes(12, 0), Bytes(12, 0)}))},
        {"raw count short of the level", NativeFile(rgba, kRaw, RawLevels({Bytes(16, 5)}))},
        {"raw count beyond the level", NativeFile(rgba, kRaw, RawLevels({Bytes(32, 5)}))},
        {"raw count 0", NativeFile(rgba, kRaw, RawLevels({Bytes()}))},
        {"raw count past the file", [&] { Bytes f = NativeFile(rgba, kRaw, RawLevels({level24})); f.pop_back(); return f; }()},
        {"raw count cut", [&] { Bytes f = NativeFile(rgba, kRaw, {}); f.insert(f.end(), {24, 0}); return f; }()},
        {"chunk of the wrong size", NativeFile(rgba, kChunked, ChunkLevels({Bytes(23, 1)}, 9))},
        {"chunk too large", NativeFile(rgba, kChunked, ChunkLevels({Bytes(25, 1)}, 0))},
        {"block format with bit planes",
         NativeFile(HeaderFields(4, 4, ZTI_PF_DXT1, 1, 0), kBitPlanes, zttest::EncodeBlock(Bytes(8, 0), 0))},
        {"float format with runs",
         NativeFile(HeaderFields(1, 1, ZTI_PF_R32G32B32A32F, 1, 0), kRunLength, zttest::EncodeBlock(Bytes(8, 0), 0))},
        {"empty plane", NativeFile(HeaderFields(2, 2, ZTI_PF_A8, 1, 0), kBitPlanes, zttest::EncodeBlock({}, 0))},
        {"empty runs", NativeFile(HeaderFields(2, 2, ZTI_PF_A8, 1, 0), kRunLength, zttest::EncodeBlock({}, 0))},
        {"runs short of the pixels",
         NativeFile(HeaderFields(2, 2, ZTI_PF_A8, 1, 0), kRunLength, zttest::EncodeBlock({7, 2}, 0))},
        {"run value wider than its channel",
         NativeFile(HeaderFields(2, 2, ZTI_PF_R3G3B2, 1, 0), kRunLength,
                    zttest::EncodeBlock({8, 3, 0, 3, 0, 3}, 0))},
        {"palette of 0 entries",
         NativeFile(HeaderFields(2, 2, ZTI_PF_A8, 1, 0), kPalette, paletteNoEntries)},
        {"palette short of its entries",
         NativeFile(HeaderFields(2, 3, ZTI_PF_R5G6B5, 1, 0), kPalette, paletteShortEntries)},
        {"palette without indices",
         [&] { Bytes d = Palette(picture, 0); d.resize(d.size() - 5 - 3); return NativeFile(HeaderFields(4, 3, ZTI_PF_R4G4B4A4, 1, 0), kPalette, d); }()},
        {"header width 8", NativeFile(rgba, kRaw, RawLevels({level24}), 8)},
        {"header width 25", NativeFile(rgba, kRaw, RawLevels({level24}), 25)},
        {"huge size", NativeFile(HeaderFields(65536, 65536, ZTI_PF_R8G8B8A8, 1, 0), kRaw, RawLevels({level24}))},
    };
    ztplatform::CDebugCapture capture; // header width 8 explains itself there
    for (const Case& c : cases)
    {
        CImage image;
        UseMallocStorage(image);
        EXPECT_EQ(Load(image, c.file), 0u) << c.name;
        EXPECT_EQ(image.m_Format, ZTI_PF_NONE) << c.name;
        EXPECT_EQ(image.m_Pixels.GetSize(), 0u) << c.name;
    }
}

// Counts what the top level asks for and refuses anything large.
class CSmallAllocator : public CMallocAllocator
{
public:
    void* Alloc(uint64_t size) override { return Note(size) ? CMallocAllocator::Alloc(size) : nullptr; }
    void* Realloc(void* block, uint64_t size) override
    {
        return Note(size) ? CMallocAllocator::Realloc(block, size) : nullptr;
    }
    uint64_t m_Largest = 0;

private:
    bool Note(uint64_t size)
    {
        m_Largest = size > m_Largest ? size : m_Largest;
        return size <= (1u << 20);
    }
};

// Level data of a one-entry palette for 8192 x 8192 pixels whose 1-bit
// indices are all 0 but the last.
Bytes LateBadIndex()
{
    Bytes entries;
    PutU32(entries, 1);
    entries.push_back(0x40);
    Bytes indices(8192 * 8192 / 8, 0);
    indices.back() = 0x80;
    Bytes data = zttest::EncodeBlock(entries, 0);
    Append(data, zttest::EncodeBlock(indices, 16));
    return data;
}

// A header may claim an image of gigabytes; the reader must find out that the
// file cannot describe it before it takes storage for it. Storage for what a
// block really decodes to is fine.
TEST(NativeReaderTest, ClaimedSizesAloneTakeNoStorage)
{
    const uint32_t side = 30000; // 30000 x 30000 x 4 bytes: 3.35 GiB
    const Bytes header = HeaderFields(side, side, ZTI_PF_R8G8B8A8, 1, 0);
    Bytes claimedRaw = NativeFile(header, kRaw, {});
    PutU32(claimedRaw, side * side * 4 + 8);
    claimedRaw.insert(claimedRaw.end(), 64, 1);
    const Bytes files[] = {
        claimedRaw,
        NativeFile(header, kChunked, zttest::EncodeBlock(Bytes(5000, 3), 12)),
        NativeFile(header, kChunked, zttest::MakeBlock(0, Bytes(100, 3))),
        NativeFile(header, kBitPlanes, zttest::EncodeBlock(Bytes(5000, 3), 12)),
        NativeFile(header, kRunLength, zttest::EncodeBlock(Bytes(5000, 255), 12)),
        NativeFile(header, kPalette, Palette(Picture{1, 1, ZTI_PF_R8G8B8A8, {7}}, 9)),
        // Blocks that decode to enough bytes, but whose content cannot make the
        // image: caught before storage for the image is taken.
        // 16384 x 16384 A8: 2 MB of one-pixel runs cover 1M pixels of 256M.
        NativeFile(HeaderFields(16384, 16384, ZTI_PF_A8, 1, 0), kRunLength,
                   zttest::EncodeBlock(Bytes(2 << 20, 0), 12)),
        // 8192 x 8192 A8 of a one-entry palette: the last of the 1-bit indices is 1.
        NativeFile(HeaderFields(8192, 8192, ZTI_PF_A8, 1, 0), kPalette, LateBadIndex()),
        // 2048 x 2048 R3G3B2: the red plane is whole, the green block can hold
        // nothing like its plane.
        NativeFile(HeaderFields(2048, 2048, ZTI_PF_R3G3B2, 1, 0), kBitPlanes,
                   []
                   {
                       Bytes planes = zttest::EncodeBlock(Bytes(2048 * 2048 * 3 / 8, 0), 12);
                       Append(planes, zttest::EncodeBlock(Bytes(100, 0), 12));
                       Append(planes, zttest::EncodeBlock(Bytes(100, 0), 12));
                       return planes;
                   }()),
    };
    for (const Bytes& file : files)
    {
        CImage image;
        CSmallAllocator allocator;
        UseTopLevelAllocator(image, &allocator);
        EXPECT_EQ(Load(image, file), 0u);
        EXPECT_LE(allocator.m_Largest, 5000u);
    }
}

// Every cut of a valid file, and random byte changes, are refused or read
// without faults (the address sanitizer watches the reads and writes).
TEST(NativeReaderTest, TruncatedAndMutatedFilesNeverFault)
{
    const Picture picture = RandomPicture(ZTI_PF_R5G5B5A1, 7, 5, 11, 4);
    const std::vector<Bytes> levels = RandomLevels(ZTI_PF_R8G8B8, 4, 4, 3, 5);
    const Bytes header = HeaderFields(4, 4, ZTI_PF_R8G8B8, 3, 0);
    const Bytes files[] = {
        PictureFile(picture, kBitPlanes, 9),
        PictureFile(picture, kRunLength, 10),
        PictureFile(picture, kPalette, 9),
        NativeFile(header, kRaw, RawLevels(levels), 9),
        NativeFile(header, kChunked, ChunkLevels(levels, 9), 9),
    };
    std::mt19937 random(77);
    ztplatform::CDebugCapture capture;
    for (const Bytes& file : files)
    {
        CImage image;
        ASSERT_EQ(Load(image, file), 1u);
        for (size_t cut = 0; cut < file.size(); ++cut)
        {
            // A copy of exactly the cut length, so that any read past it is seen.
            const Bytes shorter(file.begin(), file.begin() + cut);
            EXPECT_EQ(Load(image, shorter), 0u) << cut;
        }
        for (int trial = 0; trial < 300; ++trial)
        {
            Bytes mutated = file;
            for (int changes = 1 + random() % 3; changes > 0; --changes)
                mutated[random() % mutated.size()] ^= static_cast<uint8_t>(1 + random() % 255);
            CImage other;
            UseMallocStorage(other);
            if (Load(other, mutated) == 1)
            {
                EXPECT_EQ(ValidateImage(other), 1u);
            }
        }
    }
}

// The single-level readers are members that callers may reach with fields of
// their own: they take the pixel layout from the format alone.
TEST(NativeReaderTest, SingleLevelReadersTrustOnlyTheFormat)
{
    const Picture picture = RandomPicture(ZTI_PF_A8, 4, 2, 31);
    const Bytes planes = BitPlanes(picture, 9);
    const Bytes runs = RunLength(picture, 0);
    const Bytes palette = Palette(picture, 0);
    for (const Bytes* data : {&planes, &runs, &palette})
    {
        CImage image;
        UseMallocStorage(image);
        image.m_Width = 4;
        image.m_Height = 2;
        image.m_Format = ZTI_PF_A8;
        image.m_BytesPerPixel = 16;
        image.m_Pitch = 64;
        const uint32_t size = static_cast<uint32_t>(data->size());
        const uint32_t result =
            data == &planes ? image.ReadNativeBitPlanes(data->data(), size, image.m_Pixels)
            : data == &runs ? image.ReadNativeRunLength(data->data(), size, image.m_Pixels)
                            : image.ReadNativePalette(data->data(), size, image.m_Pixels);
        ASSERT_EQ(result, 1u);
        EXPECT_EQ(TopLevel(image), LevelOf(picture));
        image.m_Format = ZTI_PF_DXT5;
        EXPECT_EQ(image.ReadNativeBitPlanes(planes.data(), size, image.m_Pixels), 0u);
    }
}

TEST(NativeReaderTest, LoadFromMemoryReachesTheNativeReader)
{
    const Picture picture = RandomPicture(ZTI_PF_R8G8B8A8, 9, 7, 21, 6);
    const Bytes file = PictureFile(picture, kRunLength, 12);
    CImage image;
    ASSERT_EQ(image.LoadFromMemory(file.data(), static_cast<uint32_t>(file.size())), 1u);
    EXPECT_EQ(image.m_Format, ZTI_PF_R8G8B8A8);
    EXPECT_EQ(TopLevel(image), LevelOf(picture));
}
} // namespace
