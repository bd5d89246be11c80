// The reader of the image library's own format: a compressed header block
// (width, height, format, level count, sRGB flag), a method byte, then the
// level data stored by one of five methods: raw levels with byte counts, one
// compressed block per level, or the top level alone as per-channel bit
// planes, per-channel runs or a palette with bit-packed indices.
//
// The format has no magic number, so foreign data must be refused cleanly.
// Every level must hold exactly the bytes its size calls for, and storage for
// a level is taken only once the caller's size check has accepted the image
// and the file has shown that it holds (or could decode to) the data for it:
// a block whose payload could never decode to what its image needs is refused
// before anything is allocated, a level is decoded straight into its own
// storage, and no decoded block may grow beyond a small multiple of what its
// image can use.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"
#include "Misc/ZtCMisc.h"
#include "Stream/ZtTLBitStream.h"
#include "Stream/ZtTLMemoryStream.h"

#include <cstring>

namespace
{
enum ZTI_NATIVE_METHODS : uint8_t
{
    ZTI_NM_RAW = 0,
    ZTI_NM_BITPLANES = 1,
    ZTI_NM_RUNLENGTH = 2,
    ZTI_NM_PALETTE = 3,
    ZTI_NM_CHUNKED = 4,
};

// A compressed block's code width byte and payload length.
constexpr uint64_t kBlockHeaderBytes = 5;
// Bytes of the header that carry fields; writers may add more.
constexpr uint32_t kHeaderFieldBytes = 11;
// The most a header block may decode to.
constexpr uint64_t kMaxHeaderBytes = 65536;
// Palette entries a palette block always has room for, whatever the size of
// the image.
constexpr uint64_t kPaletteEntriesAllowed = 65536;

// The most a block that holds useful bytes of data may decode to: room for
// writers that pad, while a block can never make the reader hold more than a
// small multiple of what its image can use.
constexpr uint64_t DecodedLimit(uint64_t usefulBytes)
{
    return 2 * usefulBytes + 64;
}

// The bits-wide value at bitPosition of an LSB-first packed array of size
// bytes (bits at most 32); bytes past the end read as 0.
uint32_t ReadPackedValue(const uint8_t* bytes, uint64_t size, uint64_t bitPosition, uint32_t bits)
{
    const uint64_t first = bitPosition >> 3;
    uint64_t word = 0;
    for (uint32_t k = 0; k < 5 && first + k < size; ++k)
        word |= static_cast<uint64_t>(bytes[first + k]) << (8 * k);
    return static_cast<uint32_t>((word >> (bitPosition & 7)) & ((1ull << bits) - 1));
}

// The exact size of level k of the image, or false when it does not fit.
bool LevelBytes(const CImage& image, uint32_t level, uint32_t& bytes)
{
    return ComputeSurfaceSize(image.m_Format, GetLevelSide(image.m_Width, level),
                              GetLevelSide(image.m_Height, level), bytes);
}

// Levels the header may declare for methods 0 and 4: at least the top level,
// at most what the level list can count and, for pixel formats, the halving
// chain (block images may go on with further 1x1 levels, as DDS files do).
bool IsLevelCountAllowed(const CImage& image, uint32_t levelCount)
{
    if (levelCount == 0 || levelCount - 1 > CMipLevelList::kMaxCount)
        return false;
    return IsBlockFormat(image.m_Format) ||
           levelCount <= GetFullChainLevelCount(image.m_Width, image.m_Height);
}

// The top level that a single-level method fills: packed pixels only, stepped
// by the format's own pixel size whatever the image's fields say.
struct PackedTopLevel
{
    uint32_t bytes;
    uint32_t bytesPerPixel;
    uint64_t pixelCount;
};

// Describes the image's top level; false when there is no level data or the
// image is not one of packed pixels whose level fits the 32-bit sizes.
bool DescribePackedTopLevel(const CImage& image, uint32_t size, PackedTopLevel& level)
{
    if (size == 0 || !IsPackedFormat(image.m_Format) ||
        !ComputeSurfaceSize(image.m_Format, image.m_Width, image.m_Height, level.bytes))
        return false;
    level.bytesPerPixel = BytesPerPixel[image.m_Format];
    level.pixelCount = static_cast<uint64_t>(image.m_Width) * image.m_Height;
    return true;
}

// Gives the top level exactly bytes zero bytes.
bool ClearTopLevel(CByteVector& pixels, uint32_t bytes)
{
    if (!pixels.Resize(bytes))
        return false;
    std::memset(pixels.GetData(), 0, bytes);
    return true;
}

// Calls visit(channel, bits) for every channel the format has, in channel
// order; stops with false at the first visit that returns false.
template <typename Visit> bool ForEachStoredChannel(int32_t format, Visit visit)
{
    for (int channel = 0; channel < 4; ++channel)
        if (ChannelBits[format][channel] != 0 && !visit(channel, ChannelBits[format][channel]))
            return false;
    return true;
}

// Bytes of the value of a run: one, or two for a 16-bit channel.
constexpr uint32_t RunValueBytes(uint32_t channelBits)
{
    return channelBits < 16 ? 1 : 2;
}

// Walks the runs of every channel the format has, in order: each a value (1
// byte, 2 for 16-bit channels) and a count byte for 1 to 256 pixels, covering
// exactly pixelCount pixels per channel. Calls put(channel, value, run) for
// each run; false when a run is missing, passes the last pixel, or holds a
// value wider than its channel (which would spill into the neighbouring
// channel or pixel).
template <typename Put> bool WalkRuns(const CByteVector& runs, int32_t format, uint64_t pixelCount, Put put)
{
    CMemoryStream stream(static_cast<const void*>(runs.GetData()), runs.GetSize());
    const auto walkChannel = [&](int channel, uint32_t bits)
    {
        const uint32_t valueBytes = RunValueBytes(bits);
        for (uint64_t covered = 0; covered < pixelCount;)
        {
            if (stream.GetBytesLeft() < valueBytes + 1u)
                return false;
            const uint64_t value = valueBytes == 1 ? stream.ReadU8() : stream.ReadU16();
            const uint64_t run = stream.ReadU8() + 1u;
            if (run > pixelCount - covered || value > ChannelMax(format, channel))
                return false;
            put(channel, value, run);
            covered += run;
        }
        return true;
    };
    return ForEachStoredChannel(format, walkChannel);
}

// Calls visit(pixel, index) for the index of every pixel, packed bits wide;
// stops with false at the first visit that returns false.
template <typename Visit>
bool ForEachIndex(const CByteVector& indices, uint64_t pixelCount, uint32_t bits, Visit visit)
{
    for (uint64_t i = 0; i < pixelCount; ++i)
        if (!visit(i, ReadPackedValue(indices.GetData(), indices.GetSize(), i * bits, bits)))
            return false;
    return true;
}

// Method 0: per level a u32 byte count and the bytes.
uint32_t ReadNativeRawLevels(CImage& image, uint32_t levelCount, const uint8_t* data, uint32_t size,
                             CByteVector& pixels, CMipLevelList& levels)
{
    if (!IsLevelCountAllowed(image, levelCount) || size == 0)
        return 0;
    if (!levels.Resize(static_cast<uint16_t>(levelCount - 1)))
        return 0;
    CMemoryStream stream(static_cast<const void*>(data), size);
    for (uint32_t k = 0; k < levelCount; ++k)
    {
        uint32_t expected;
        if (stream.GetBytesLeft() < 4 || !LevelBytes(image, k, expected))
            return 0;
        const uint32_t n = stream.ReadU32();
        // A level of another size than its dimensions call for would be read
        // past its end (or misread) by every later stage.
        if (n == 0 || n > stream.GetBytesLeft() || n != expected)
            return 0;
        CByteVector& level = k == 0 ? pixels : levels[static_cast<uint16_t>(k - 1)];
        if (!level.Resize(n))
            return 0;
        std::memcpy(level.GetData(), stream.GetCurrentPtr(), n);
        stream.Skip(n);
    }
    return 1;
}

// Method 4: one compressed block per level.
uint32_t ReadNativeChunkLevels(CImage& image, uint32_t levelCount, const uint8_t* data, uint32_t size,
                               CByteVector& pixels, CMipLevelList& levels)
{
    if (!IsLevelCountAllowed(image, levelCount))
        return 0;
    if (!levels.Resize(static_cast<uint16_t>(levelCount - 1)))
        return 0;
    CMemoryStream stream(static_cast<const void*>(data), size);
    for (uint32_t k = 0; k < levelCount; ++k)
    {
        uint32_t expected;
        CByteVector& level = k == 0 ? pixels : levels[static_cast<uint16_t>(k - 1)];
        level.Reset();
        if (!LevelBytes(image, k, expected) ||
            !CMisc::ReadCompressedBlock(stream, level, expected, expected) || level.GetSize() != expected)
            return 0;
    }
    return 1;
}
} // namespace

uint32_t CImage::LoadNative(const uint8_t* data, uint32_t size, const ImageSizeCheck* sizeCheck)
{
    CMemoryStream file(static_cast<const void*>(data), size);
    CByteVector header;
    if (!CMisc::ReadCompressedBlock(file, header, kMaxHeaderBytes))
        return 0;
    Reset();
    if (header.GetSize() < kHeaderFieldBytes || file.GetBytesLeft() == 0)
        return 0;
    CMemoryStream fields(static_cast<const void*>(header.GetData()), header.GetSize());
    m_Width = fields.ReadU32();
    m_Height = fields.ReadU32();
    m_Format = fields.ReadU8();
    const uint32_t levelCount = fields.ReadU8();
    m_Linear = fields.ReadU8() == 0 ? 1 : 0;
    const uint8_t method = file.ReadU8();

    // A format outside the tables, or an image without pixels, is nothing this
    // library can hold or later stages can work on; an image the caller cannot
    // use is refused before any level or run is decoded.
    uint32_t topBytes;
    if (!IsValidFormat(m_Format) || m_Width == 0 || m_Height == 0 ||
        !ComputeAcceptedSurfaceSize(sizeCheck, m_Format, m_Width, m_Height, topBytes))
    {
        Reset();
        return 0;
    }
    UpdatePitch();

    const uint8_t* levelData = file.GetCurrentPtr();
    const uint32_t levelSize = static_cast<uint32_t>(file.GetBytesLeft());
    uint32_t result = 0;
    switch (method)
    {
    case ZTI_NM_RAW:
        result = ReadNativeRawLevels(*this, levelCount, levelData, levelSize, m_Pixels, m_MipLevels);
        break;
    case ZTI_NM_CHUNKED:
        result = ReadNativeChunkLevels(*this, levelCount, levelData, levelSize, m_Pixels, m_MipLevels);
        break;
    case ZTI_NM_BITPLANES:
    case ZTI_NM_RUNLENGTH:
    case ZTI_NM_PALETTE:
        // The single-level methods describe packed pixels only.
        if (IsPackedFormat(m_Format))
        {
            result = method == ZTI_NM_BITPLANES   ? ReadNativeBitPlanes(levelData, levelSize, m_Pixels)
                     : method == ZTI_NM_RUNLENGTH ? ReadNativeRunLength(levelData, levelSize, m_Pixels)
                                                  : ReadNativePalette(levelData, levelSize, m_Pixels);
        }
        break;
    default:
        break;
    }
    if (result == 0 || !ValidateImage(*this))
    {
        Reset();
        return 0;
    }
    return 1;
}

uint32_t CImage::ReadNativeBitPlanes(const uint8_t* data, uint32_t size, CByteVector& pixels)
{
    PackedTopLevel top;
    if (!DescribePackedTopLevel(*this, size, top))
        return 0;
    // The plane blocks follow one another: each payload must be able to
    // decode to its plane before storage for the image is taken.
    uint64_t offset = 0;
    const auto planeFits = [&](int, uint32_t bits)
    {
        if (offset + kBlockHeaderBytes > size)
            return false;
        const uint8_t codeWidth = data[offset];
        const uint32_t payloadBytes = ReadU32(data, static_cast<uint32_t>(offset) + 1);
        offset += kBlockHeaderBytes + static_cast<uint64_t>(payloadBytes);
        return CMisc::MostDecodedBytes(codeWidth, payloadBytes) >= (top.pixelCount * bits + 7) / 8;
    };
    if (!ForEachStoredChannel(m_Format, planeFits))
        return 0;
    CHeapBitStream source;
    source.Borrow(static_cast<const void*>(data), size);
    bool allocated = false;
    const auto readPlane = [&](int channel, uint32_t bits)
    {
        const uint64_t planeBytes = (top.pixelCount * bits + 7) / 8;
        CByteVector plane;
        if (!CMisc::ReadCompressedBlock(source, plane, DecodedLimit(planeBytes), planeBytes) ||
            plane.GetSize() < planeBytes)
            return false;
        if (!allocated && !ClearTopLevel(pixels, top.bytes))
            return false;
        allocated = true;
        const uint32_t shift = ChannelShifts[m_Format][channel];
        uint8_t* out = pixels.GetData();
        for (uint64_t i = 0; i < top.pixelCount; ++i, out += top.bytesPerPixel)
        {
            const uint64_t value = ReadPackedValue(plane.GetData(), plane.GetSize(), i * bits, bits);
            StorePixelWord(out, LoadPixelWord(out) | value << shift);
        }
        return true;
    };
    return ForEachStoredChannel(m_Format, readPlane) ? 1 : 0;
}

uint32_t CImage::ReadNativeRunLength(const uint8_t* data, uint32_t size, CByteVector& pixels)
{
    PackedTopLevel top;
    if (!DescribePackedTopLevel(*this, size, top))
        return 0;
    // A run is a value (1 byte, 2 for 16-bit channels) and a count byte and
    // covers 1 to 256 pixels: this bounds the bytes a channel can take.
    uint64_t mostBytes = 0;
    uint64_t leastBytes = 0;
    const auto countRunBytes = [&](int, uint32_t bits)
    {
        const uint64_t runBytes = RunValueBytes(bits) + 1;
        mostBytes += top.pixelCount * runBytes;
        leastBytes += (top.pixelCount + 255) / 256 * runBytes;
        return true;
    };
    ForEachStoredChannel(m_Format, countRunBytes);
    CHeapBitStream source;
    source.Borrow(static_cast<const void*>(data), size);
    CByteVector runs;
    // The runs are checked whole before storage for the image is taken.
    const auto noPixels = [](int, uint64_t, uint64_t) {};
    if (!CMisc::ReadCompressedBlock(source, runs, DecodedLimit(mostBytes), leastBytes) ||
        !WalkRuns(runs, m_Format, top.pixelCount, noPixels) || !ClearTopLevel(pixels, top.bytes))
        return 0;
    uint8_t* out = pixels.GetData();
    int currentChannel = -1;
    WalkRuns(runs, m_Format, top.pixelCount,
             [&](int channel, uint64_t value, uint64_t run)
             {
                 if (channel != currentChannel)
                     out = pixels.GetData(), currentChannel = channel;
                 const uint64_t shifted = value << ChannelShifts[m_Format][channel];
                 for (uint64_t i = 0; i < run; ++i, out += top.bytesPerPixel)
                     StorePixelWord(out, LoadPixelWord(out) | shifted);
             });
    return 1;
}

uint32_t CImage::ReadNativePalette(const uint8_t* data, uint32_t size, CByteVector& pixels)
{
    PackedTopLevel top;
    if (!DescribePackedTopLevel(*this, size, top))
        return 0;
    const uint32_t bpp = top.bytesPerPixel;
    CHeapBitStream source;
    source.Borrow(static_cast<const void*>(data), size);

    // Block A: the entry count and the entries, all of which must be there.
    CByteVector entries;
    const uint64_t usefulEntries =
        top.pixelCount > kPaletteEntriesAllowed ? top.pixelCount : kPaletteEntriesAllowed;
    if (!CMisc::ReadCompressedBlock(source, entries, DecodedLimit(4 + usefulEntries * bpp)) ||
        entries.GetSize() < 4)
        return 0;
    uint32_t count;
    std::memcpy(&count, entries.GetData(), 4);
    if (count == 0 || static_cast<uint64_t>(count) * bpp > entries.GetSize() - 4ull)
        return 0;
    CVectorPoD<uint64_t> palette;
    if (!palette.Resize(count))
        return 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint64_t entry = 0;
        std::memcpy(&entry, entries.GetData() + 4 + static_cast<uint64_t>(i) * bpp, bpp);
        palette[i] = entry;
    }
    entries.Reset();

    // Block B: the indices, max(1, bit length of count - 1) bits each.
    uint32_t indexBits = 1;
    while (indexBits < 32 && static_cast<uint64_t>(count - 1) >> indexBits != 0)
        ++indexBits;
    const uint64_t indexBytes = (top.pixelCount * indexBits + 7) / 8;
    CByteVector indices;
    // Every index is checked before storage for the image is taken.
    if (!CMisc::ReadCompressedBlock(source, indices, DecodedLimit(indexBytes), indexBytes) ||
        indices.GetSize() < indexBytes ||
        !ForEachIndex(indices, top.pixelCount, indexBits,
                      [&](uint64_t, uint32_t index) { return index < count; }) ||
        !ClearTopLevel(pixels, top.bytes))
        return 0;
    uint8_t* out = pixels.GetData();
    ForEachIndex(indices, top.pixelCount, indexBits,
                 [&](uint64_t i, uint32_t index)
                 {
                     uint8_t* pixel = out + i * top.bytesPerPixel;
                     StorePixelWord(pixel, LoadPixelWord(pixel) | palette[index]);
                     return true;
                 });
    return 1;
}
