// PICT files, sized before FreeImage decodes them (its reader cannot stop
// after the header): the opcodes are followed up to the first pixel map, or
// to the JPEG image of a QuickTime-compressed picture, whose size FreeImage's
// image takes.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

#include <algorithm>
#include <cstring>

namespace
{
// The size in the frame header (SOFn) of the JPEG stream at begin, read
// marker by marker as the JPEG library reads them: bytes before a marker
// skipped, every other segment passed by its length.
bool ReadJpegSize(const uint8_t* data, uint64_t begin, uint64_t end, uint64_t& width, uint64_t& height)
{
    if (end - begin < 2 || ReadBig(data + begin, 2) != 0xFFD8)
        return false;
    for (uint64_t p = begin + 2;;)
    {
        uint32_t marker = 0;
        while (marker == 0)
        {
            while (p < end && data[p] != 0xFF)
                ++p;
            while (p < end && data[p] == 0xFF)
                ++p;
            if (p >= end)
                return false;
            marker = data[p++];
        }
        // TEM and the restart markers stand alone; a scan, an end or a second
        // start before the frame header is no image.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || end - p < 7)
            return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        {
            height = ReadBig(data + p + 3, 2);
            width = ReadBig(data + p + 5, 2);
            return true;
        }
        p += ReadBig(data + p, 2);
    }
}

// The bytes of data after a PICT opcode that may come before the image, by
// QuickDraw's published table, the length read from the data where it has
// one; false for pixel patterns, whose length takes a reader of their own.
bool PictOpcodeDataBytes(const uint8_t* data, uint32_t size, uint64_t p, uint32_t opcode, uint64_t& bytes)
{
    // Fixed sizes of opcodes 0x00 to 0x2F; -1 for those read from the data.
    static constexpr int8_t kFixed[0x30] = {
        // 0x00: NOP, clip, patterns, text and pen state, colours
        0, -1, 8, 2, 1, 2, 4, 4, 2, 8, 8, 4, 4, 2, 4, 4,
        // 0x10: ratio, version, pixel patterns, text extras, reserved, RGB colours, hilite
        8, 2, -1, -1, -1, 2, 2, 0, 0, 0, 6, 6, 0, 6, 0, 6,
        // 0x20: lines, then text and reserved opcodes with data of their own length
        8, 4, 6, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    const auto lengthAt = [&](uint64_t offset, uint32_t fieldBytes, uint64_t before)
    {
        if (p + offset + fieldBytes > size)
            return false;
        bytes = before + ReadBig(data + p + offset, fieldBytes);
        return true;
    };
    if (opcode < 0x30 && kFixed[opcode] >= 0)
        bytes = static_cast<uint64_t>(kFixed[opcode]);
    else if (opcode == 0x12 || opcode == 0x13 || opcode == 0x14)
        return false;
    // A clipping region, polygon or region: its size word counts itself.
    else if (opcode == 0x01 || (opcode >= 0x70 && opcode <= 0x77) || (opcode >= 0x80 && opcode <= 0x87))
        return lengthAt(0, 2, 0);
    // Text after a position of 4, 1, 1 or 2 bytes, its length first.
    else if (opcode >= 0x28 && opcode <= 0x2B)
    {
        const uint64_t position = opcode == 0x28 ? 4 : opcode == 0x2B ? 2 : 1;
        return lengthAt(position, 1, position + 1);
    }
    else if (opcode < 0x30 || (opcode >= 0x9C && opcode <= 0x9F) || (opcode >= 0xA2 && opcode <= 0xAF))
        return lengthAt(0, 2, 2);
    // Rectangles, rounded rectangles, ovals and arcs, and their repeats.
    else if (opcode < 0x70)
        bytes = (opcode & 8) != 0 ? (opcode >= 0x60 ? 4 : 0) : (opcode >= 0x60 ? 12 : 8);
    else if (opcode < 0x90 || (opcode >= 0xB0 && opcode <= 0xCF) || (opcode >= 0x8000 && opcode <= 0x80FF))
        bytes = 0;
    else if (opcode == 0xA0)
        bytes = 2;
    else if (opcode == 0xA1)
        return lengthAt(2, 2, 4);
    else if (opcode >= 0x100 && opcode <= 0x7FFF)
        bytes = (opcode >> 8) * 2ull;
    else
        return lengthAt(0, 4, 4);
    return true;
}
} // namespace

namespace
{
// Where FreeImage's image of a PICT file comes from.
enum class PictImage
{
    None,
    PixelMap,  // a pixel opcode, its data at the offset found
    QuickTime, // the data of a QuickTime-compressed picture (0x8200) at the offset
};

// PICT, after the 512-byte preamble that FreeImage expects of a file: the
// picture's size and frame, then the opcodes of version 2 (FreeImage takes
// no other), two bytes each at even offsets. FreeImage makes its image of
// the first pixel opcode (BitsRect to DirectBitsRgn), or of the JPEG image of
// a QuickTime-compressed one, and reads no further.
PictImage FindPictImage(const uint8_t* data, uint32_t size, uint32_t& opcode, uint64_t& at)
{
    uint64_t p = 512 + 10;
    if (size < p + 4 || ReadBig(data + p, 4) != 0x001102FF)
        return PictImage::None;
    for (;;)
    {
        p = (p + 1) & ~1ull;
        if (p + 2 > size)
            return PictImage::None;
        opcode = static_cast<uint32_t>(ReadBig(data + p, 2));
        p += 2;
        at = p;
        if (opcode >= 0x90 && opcode <= 0x9B)
            return PictImage::PixelMap;
        if (opcode == 0x8200)
            return PictImage::QuickTime;
        uint64_t bytes;
        if (opcode == 0xFF || !PictOpcodeDataBytes(data, size, p, opcode, bytes))
            return PictImage::None;
        p += bytes;
    }
}

// A pixel opcode's data: a direct pixel map starts with a base address, the
// others with the row bytes (the top bit set for a pixel map, clear for a
// 1-bit bitmap); the bounds follow as top, left, bottom, right, signed, and
// a pixel map's fields, its pixel size 18 bytes after the bounds.
uint64_t PictBounds(uint32_t opcode, uint64_t at)
{
    return at + (opcode >= 0x9A ? 6 : 2);
}
} // namespace

// The frame does not count. (FreeImage takes the bounds unsigned: across 0
// its image is not the one declared.)
bool ReadPictSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height)
{
    uint32_t opcode;
    uint64_t p;
    const PictImage image = FindPictImage(data, size, opcode, p);
    if (image == PictImage::PixelMap)
    {
        const uint64_t bounds = PictBounds(opcode, p);
        if (bounds + 8 > size)
            return false;
        const int64_t top = static_cast<int16_t>(ReadBig(data + bounds, 2));
        const int64_t left = static_cast<int16_t>(ReadBig(data + bounds + 2, 2));
        height = static_cast<uint64_t>(
            std::max<int64_t>(static_cast<int16_t>(ReadBig(data + bounds + 4, 2)) - top, 0));
        width = static_cast<uint64_t>(
            std::max<int64_t>(static_cast<int16_t>(ReadBig(data + bounds + 6, 2)) - left, 0));
        return width != 0 && height != 0;
    }
    if (image != PictImage::QuickTime)
        return false;
    // The data's size, version, matrix, matte size and rectangle, mode,
    // source rectangle, accuracy and mask size, then the image description
    // (its size, then the codec) before the image.
    constexpr uint64_t kMatteSize = 4 + 2 + 36, kMaskSize = kMatteSize + 4 + 8 + 2 + 8 + 4;
    constexpr uint64_t kDescription = kMaskSize + 4;
    if (p + kDescription + 8 > size || ReadBig(data + p + kMatteSize, 4) != 0 ||
        ReadBig(data + p + kMaskSize, 4) != 0 || std::memcmp(data + p + kDescription + 4, "jpeg", 4) != 0)
        return false;
    const uint64_t end = std::min<uint64_t>(size, p + 4 + ReadBig(data + p, 4));
    const uint64_t jpeg = p + kDescription + ReadBig(data + p + kDescription, 4);
    return jpeg < end && ReadJpegSize(data, jpeg, end, width, height);
}

namespace
{
// Pixel map packings: rows stored whole, or 32-bit pixels stored as three
// bytes without the alpha byte; any other packs each row, as does a pixel
// map of 8 row bytes or more.
constexpr uint32_t kUnpacked = 1;
constexpr uint32_t kWithoutAlpha = 2;
// A pixel map's fields after its bounds, and a colour table's before its
// entries of 8 bytes.
constexpr uint64_t kPixelMapFields = 36;
constexpr uint64_t kColourTableHeader = 8;

// Whether the rows of the pixel map whose packed data starts at p lie inside
// the file: rows of rowBytes bytes stored whole, 3 bytes per pixel without
// alpha, or packed, each after its length (2 bytes in rows of more than 250
// bytes, else 1). FreeImage's reader reads ahead of what it decodes, so a
// file cut short inside its rows would come out with made-up rows.
bool HoldsPictPixelRows(const uint8_t* data, uint64_t size, uint64_t p, uint64_t rowBytes, uint32_t packing,
                        uint64_t width, uint64_t height)
{
    if (packing == kUnpacked || rowBytes < 8)
        return p <= size && rowBytes * height <= size - p;
    if (packing == kWithoutAlpha)
        return p <= size && 3 * width * height <= size - p;
    const uint32_t lengthBytes = rowBytes > 250 ? 2 : 1;
    for (uint64_t row = 0; row < height; ++row)
    {
        if (p + lengthBytes > size)
            return false;
        p += lengthBytes + ReadBig(data + p, lengthBytes);
    }
    return p <= size;
}
} // namespace

// FreeImage unpacks each row of a pixel map into the row bytes it declares:
// fewer than a row of its width leaves the image blank. After the bounds
// come a pixel map's fields and, for an indexed one (not DirectBits), its
// colour table; then the source and destination rectangles, the transfer
// mode, the mask region of an opcode with one (its size word counting
// itself), and the rows.
bool HoldsPictRows(const uint8_t* data, uint32_t size)
{
    uint32_t opcode;
    uint64_t p, width, height;
    if (FindPictImage(data, size, opcode, p) != PictImage::PixelMap ||
        !ReadPictSize(data, size, width, height))
        return true;
    const uint64_t bounds = PictBounds(opcode, p);
    const uint32_t rowField = static_cast<uint32_t>(ReadBig(data + bounds - 2, 2));
    const bool direct = opcode >= 0x9A;
    const bool pixelMap = direct || (rowField & 0x8000) != 0;
    uint64_t at = bounds + 8;
    uint64_t pixelBits = 1;
    uint32_t packing = 0;
    if (pixelMap)
    {
        if (at + kPixelMapFields > size)
            return false;
        packing = static_cast<uint32_t>(ReadBig(data + at + 2, 2));
        pixelBits = ReadBig(data + at + 18, 2);
        at += kPixelMapFields;
        if (!direct)
        {
            if (at + kColourTableHeader > size)
                return false;
            at += kColourTableHeader + 8 * (ReadBig(data + at + 6, 2) + 1);
        }
    }
    const uint64_t rowBytes = rowField & 0x3FFF;
    if (rowBytes < (width * pixelBits + 7) / 8)
        return false;
    // The rectangles and the mode, then a region's size word.
    at += 8 + 8 + 2;
    const bool region = (opcode & 1) != 0;
    if (region)
    {
        if (at + 2 > size)
            return false;
        at += ReadBig(data + at, 2);
    }
    // BitsRect and BitsRgn store their rows whole.
    const bool packedOpcode = opcode >= 0x98;
    return HoldsPictPixelRows(data, size, at, rowBytes, packedOpcode ? packing : kUnpacked, width, height);
}
