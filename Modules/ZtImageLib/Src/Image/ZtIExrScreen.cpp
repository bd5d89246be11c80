// OpenEXR files, checked before FreeImage decodes them: the chunks of a
// single-part image must be those its header declares, each inside the file.
// After the magic number and the version field come the header's attributes
// (a name, a type name, a little-endian length and the value; an empty name
// ends them), then a table of one 64-bit offset per chunk, then the chunks:
// blocks of scan lines (the first line's y, the data's length, the data) or
// tiles (the tile's and the level's coordinates, the length, the data). The
// OpenEXR library makes up the blocks that a damaged table does not lead to,
// and takes a block whose data is shorter than its lines as compressed data,
// so that a data window wider or taller than the chunks the file stores comes
// out with rows and columns it never held.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint32_t kExrMagic = 20000630;
// Version flags: tiles, no image of pixels (deep data), several parts.
constexpr uint32_t kTiledFlag = 0x200;
constexpr uint32_t kDeepFlag = 0x800;
constexpr uint32_t kMultipartFlag = 0x1000;

// Compressions, with the scan lines of each block.
enum ExrCompression : uint32_t
{
    EXR_NONE = 0,
    EXR_RLE = 1,
    EXR_ZIPS = 2,
    EXR_ZIP = 3,
    EXR_PIZ = 4,
    EXR_PXR24 = 5,
    EXR_B44 = 6,
    EXR_B44A = 7,
    EXR_DWAA = 8,
    EXR_DWAB = 9,
};

uint64_t LinesPerBlock(uint32_t compression)
{
    switch (compression)
    {
    case EXR_ZIP:
    case EXR_PXR24:
        return 16;
    case EXR_PIZ:
    case EXR_B44:
    case EXR_B44A:
    case EXR_DWAA:
        return 32;
    case EXR_DWAB:
        return 256;
    default:
        return 1;
    }
}

// Up to how many bytes a block's data may decode to per byte: none of these
// coders packs more than deflate's 1032 to 1 (run-length bytes 64 to 1, B44
// about 11 to 1), with room for a short block's fixed overhead. The lossy
// DCT coders (DWAA, DWAB) are left unbounded.
constexpr uint64_t kMostUnpackedPerByte = 2048;
constexpr uint64_t kUnpackedSlack = 4096;

struct ExrChannel
{
    uint32_t sampleBytes;
    int64_t xSampling, ySampling;
};

// The samples at positions from a to b of every s-th one counted from 0.
uint64_t Samples(int64_t a, int64_t b, int64_t s)
{
    const auto floorDiv = [](int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); };
    return static_cast<uint64_t>(floorDiv(b, s) - floorDiv(a - 1, s));
}

struct ExrHeader
{
    static constexpr uint32_t kMostChannels = 64;
    ExrChannel channels[kMostChannels];
    uint32_t channelCount = 0;
    bool tooManyChannels = false;
    bool hasChannels = false, hasWindow = false, hasCompression = false, hasTiles = false;
    uint32_t compression = 0;
    int64_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    uint64_t tileWidth = 0, tileHeight = 0;
    uint32_t levelMode = 0;

    // The bytes of the samples of the rows from y0 to y1 and the columns
    // from x0 to x1, as the library lays them out before compression.
    bool UnpackedBytes(int64_t x0, int64_t x1, int64_t y0, int64_t y1, uint64_t& bytes) const
    {
        bytes = 0;
        for (uint32_t c = 0; c < channelCount; ++c)
        {
            const ExrChannel& channel = channels[c];
            uint64_t samples, channelBytes;
            if (!MultiplyChecked(Samples(x0, x1, channel.xSampling), Samples(y0, y1, channel.ySampling),
                                 samples) ||
                !MultiplyChecked(samples, channel.sampleBytes, channelBytes) ||
                !AddChecked(bytes, channelBytes, bytes))
                return false;
        }
        return true;
    }
};

// Reads the channel list: per channel its name, pixel type (UINT, HALF,
// FLOAT), linear flag with three reserved bytes and x and y sampling; an
// empty name ends it.
bool ReadChannels(const uint8_t* value, uint64_t length, ExrHeader& h)
{
    uint64_t p = 0;
    while (p < length && value[p] != 0)
    {
        const void* end = std::memchr(value + p, 0, length - p);
        if (end == nullptr)
            return false;
        p = static_cast<const uint8_t*>(end) - value + 1;
        if (length - p < 16)
            return false;
        const uint32_t type = ReadU32(value, static_cast<uint32_t>(p));
        const int32_t xSampling = static_cast<int32_t>(ReadU32(value, static_cast<uint32_t>(p + 8)));
        const int32_t ySampling = static_cast<int32_t>(ReadU32(value, static_cast<uint32_t>(p + 12)));
        // The library refuses other types and samplings itself.
        if (type > 2 || xSampling < 1 || ySampling < 1)
            return false;
        if (h.channelCount == ExrHeader::kMostChannels)
        {
            h.tooManyChannels = true;
            return true;
        }
        h.channels[h.channelCount++] = {type == 1 ? 2u : 4u, xSampling, ySampling};
        p += 16;
    }
    return true;
}

// Whether the library reads an attribute's value (of typeName, length bytes)
// as long as its length says. It reads the values of fixed-size types, a
// channel list (up to its empty name), a preview (by its width and height)
// and the strings of a string vector (each after its own length) by what
// they hold; where that differs from the length, it reads the rest of the
// header out of step, and takes bytes from inside a value for the length of
// an attribute of its own: an allocation of up to 2 GiB, or a header that
// seems never to end.
bool IsReadAsLongAsItsLength(const char* typeName, const uint8_t* value, uint64_t length)
{
    struct FixedType
    {
        const char* name;
        uint64_t bytes;
    };
    static constexpr FixedType kFixedTypes[] = {
        {"box2i", 16},      {"box2f", 16},   {"chromaticities", 32},
        {"compression", 1}, {"double", 8},   {"envmap", 1},
        {"float", 4},       {"int", 4},      {"keycode", 28},
        {"lineOrder", 1},   {"m33f", 36},    {"m33d", 72},
        {"m44f", 64},       {"m44d", 128},   {"rational", 8},
        {"tiledesc", 9},    {"timecode", 8}, {"v2i", 8},
        {"v2f", 8},         {"v2d", 16},     {"v3i", 12},
        {"v3f", 12},        {"v3d", 24},     {"deepImageState", 1},
    };
    for (const FixedType& type : kFixedTypes)
        if (std::strcmp(typeName, type.name) == 0)
            return length == type.bytes;
    uint64_t p = 0;
    if (std::strcmp(typeName, "chlist") == 0)
    {
        // Each channel: its name, then 16 bytes of type, flags and sampling.
        while (p < length && value[p] != 0)
        {
            const void* end = std::memchr(value + p, 0, length - p);
            if (end == nullptr || length - (static_cast<const uint8_t*>(end) - value + 1) < 16)
                return false;
            p = static_cast<const uint8_t*>(end) - value + 1 + 16;
        }
        return p + 1 == length;
    }
    uint64_t pixels;
    if (std::strcmp(typeName, "preview") == 0)
        return length >= 8 && MultiplyChecked(ReadU32(value, 0), ReadU32(value, 4), pixels) &&
               pixels <= (length - 8) / 4 && length - 8 == 4 * pixels;
    if (std::strcmp(typeName, "stringvector") == 0)
    {
        while (p < length)
        {
            if (length - p < 4 || ReadU32(value, static_cast<uint32_t>(p)) > length - p - 4)
                return false;
            p += 4 + ReadU32(value, static_cast<uint32_t>(p));
        }
        return true;
    }
    if (std::strcmp(typeName, "floatvector") == 0)
        return length % 4 == 0;
    return true;
}

// Reads the attributes the chunks depend on; the offset of the table after
// them in tableAt. False when the header does not end inside the file.
bool ReadExrHeader(const uint8_t* data, uint64_t size, ExrHeader& h, uint64_t& tableAt)
{
    uint64_t p = 8;
    while (p < size && data[p] != 0)
    {
        const uint8_t* name = data + p;
        const void* nameEnd = std::memchr(name, 0, size - p);
        if (nameEnd == nullptr)
            return false;
        const uint64_t type = static_cast<const uint8_t*>(nameEnd) - data + 1;
        const void* typeEnd = type < size ? std::memchr(data + type, 0, size - type) : nullptr;
        if (typeEnd == nullptr)
            return false;
        const uint64_t lengthAt = static_cast<const uint8_t*>(typeEnd) - data + 1;
        if (size - lengthAt < 4)
            return false;
        const uint64_t value = lengthAt + 4;
        const uint64_t length = ReadU32(data, static_cast<uint32_t>(lengthAt));
        if (length > size - value ||
            !IsReadAsLongAsItsLength(reinterpret_cast<const char*>(data + type), data + value, length))
            return false;
        const auto is = [&](const char* attribute, const char* typeName, uint64_t least)
        {
            return std::strcmp(reinterpret_cast<const char*>(name), attribute) == 0 &&
                   std::strcmp(reinterpret_cast<const char*>(data + type), typeName) == 0 && length >= least;
        };
        if (is("channels", "chlist", 1))
        {
            if (!ReadChannels(data + value, length, h))
                return false;
            h.hasChannels = true;
        }
        else if (is("compression", "compression", 1))
        {
            h.compression = data[value];
            h.hasCompression = true;
        }
        else if (is("dataWindow", "box2i", 16))
        {
            const uint32_t at = static_cast<uint32_t>(value);
            h.xMin = static_cast<int32_t>(ReadU32(data, at));
            h.yMin = static_cast<int32_t>(ReadU32(data, at + 4));
            h.xMax = static_cast<int32_t>(ReadU32(data, at + 8));
            h.yMax = static_cast<int32_t>(ReadU32(data, at + 12));
            h.hasWindow = true;
        }
        else if (is("tiles", "tiledesc", 9))
        {
            h.tileWidth = ReadU32(data, static_cast<uint32_t>(value));
            h.tileHeight = ReadU32(data, static_cast<uint32_t>(value + 4));
            h.levelMode = data[value + 8] & 0xF;
            h.hasTiles = true;
        }
        p = value + length;
    }
    tableAt = p + 1;
    return p < size;
}

// Whether a chunk of dataBytes bytes may hold unpacked bytes of samples.
bool MayHold(uint32_t compression, uint64_t dataBytes, uint64_t unpacked)
{
    if (compression == EXR_NONE)
        return dataBytes == unpacked;
    if (compression == EXR_DWAA || compression == EXR_DWAB)
        return true;
    return unpacked <= kMostUnpackedPerByte * dataBytes + kUnpackedSlack;
}
} // namespace

bool HoldsExrChunks(const uint8_t* data, uint32_t size)
{
    if (size < 8 || ReadU32(data, 0) != kExrMagic)
        return false;
    const uint32_t flags = ReadU32(data, 4);
    // Deep data has no image for FreeImage, whose reader can take minutes
    // and gigabytes to find so.
    if ((flags & kDeepFlag) != 0)
        return false;
    ExrHeader h;
    uint64_t table;
    if (!ReadExrHeader(data, size, h, table))
        return false;
    // Every image (the first part's, of a file of several) has these
    // attributes; FreeImage's reader can spin for minutes or take gigabytes
    // on a header without them. The chunks of several parts are not checked.
    if (!h.hasChannels || !h.hasWindow || !h.hasCompression)
        return false;
    if ((flags & kMultipartFlag) != 0)
        return true;
    const bool tiled = (flags & kTiledFlag) != 0;
    // The library refuses an empty window or an unknown compression itself;
    // levels beyond the first are not checked.
    if (h.tooManyChannels || h.xMax < h.xMin || h.yMax < h.yMin || h.compression > EXR_DWAB ||
        (tiled && (!h.hasTiles || h.levelMode != 0 || h.tileWidth == 0 || h.tileHeight == 0)))
        return true;
    const uint64_t width = static_cast<uint64_t>(h.xMax - h.xMin) + 1;
    const uint64_t height = static_cast<uint64_t>(h.yMax - h.yMin) + 1;
    const uint64_t blockWidth = tiled ? h.tileWidth : width;
    const uint64_t blockHeight = tiled ? h.tileHeight : LinesPerBlock(h.compression);
    const uint64_t across = (width + blockWidth - 1) / blockWidth;
    const uint64_t down = (height + blockHeight - 1) / blockHeight;
    // Every chunk takes an offset and its own header of at least 8 bytes.
    if (across > size || down > size || across * down > (size - std::min<uint64_t>(size, table)) / 16)
        return false;
    const uint64_t chunks = across * down;
    const uint64_t chunksAt = table + 8 * chunks;
    const uint32_t chunkHeaderBytes = tiled ? 20 : 8;
    for (uint64_t i = 0; i < chunks; ++i)
    {
        const uint64_t at = ReadOrdered(data + table + 8 * i, 8, false);
        if (at < chunksAt || at > size || size - at < chunkHeaderBytes)
            return false;
        const uint64_t column = i % across, row = i / across;
        const uint32_t fields = static_cast<uint32_t>(at);
        // Each chunk is the block its place in the table names.
        if (tiled ? ReadU32(data, fields) != column || ReadU32(data, fields + 4) != row ||
                        ReadU32(data, fields + 8) != 0 || ReadU32(data, fields + 12) != 0
                  : static_cast<int32_t>(ReadU32(data, fields)) !=
                        h.yMin + static_cast<int64_t>(row * blockHeight))
            return false;
        const uint64_t dataBytes = ReadU32(data, fields + chunkHeaderBytes - 4);
        if (dataBytes > size - at - chunkHeaderBytes)
            return false;
        const int64_t x0 = h.xMin + static_cast<int64_t>(column * blockWidth);
        const int64_t y0 = h.yMin + static_cast<int64_t>(row * blockHeight);
        const int64_t x1 = std::min<int64_t>(x0 + static_cast<int64_t>(blockWidth) - 1, h.xMax);
        const int64_t y1 = std::min<int64_t>(y0 + static_cast<int64_t>(blockHeight) - 1, h.yMax);
        uint64_t unpacked;
        if (!h.UnpackedBytes(x0, x1, y0, y1, unpacked) || !MayHold(h.compression, dataBytes, unpacked))
            return false;
    }
    return true;
}
