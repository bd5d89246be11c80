// The BMP reader: Windows bitmaps of 8 bits per pixel with a palette (plain or
// run-length encoded) and of 16, 24 and 32 bits per pixel with default or
// explicit channel masks, stored top row first in the library's packed formats.
// 1-, 2- and 4-bit files and short headers are declined so that FreeImage reads
// them; any other bitmap that is malformed is broken. The palette, the masks and
// every stored row are checked against the file's bytes in 64 bits before they
// are read. The 1-, 2- and 4-bit files left to FreeImage are checked here too:
// indices inside the palette, and 4-bit run-length codes that stay in their
// rows and image and write enough of it to be believed.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIImageLoad.h"
#include "Image/ZtIImageSize.h"
#include "Image/ZtIPixelFormats.h"

#include <bit>
#include <cstring>

namespace
{
constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kMasksOffset = kFileHeaderBytes + kInfoHeaderBytes;

enum BmpCompression : uint32_t
{
    BMP_RGB = 0,
    BMP_RLE8 = 1,
    BMP_RLE4 = 2,
    BMP_BITFIELDS = 3,
    BMP_JPEG = 4,
    BMP_PNG = 5,
    BMP_ALPHABITFIELDS = 6,
};

// One channel mask: where its field starts and how wide the run of set bits
// there is (bits of the mask beyond that run are not read).
struct ChannelField
{
    uint32_t mask = 0;
    uint32_t low = 32;
    uint32_t bits = 0;
    uint32_t fieldMax = 0;
    uint8_t widened[256] = {}; // fields of up to 8 bits, widened to 8

    explicit ChannelField(uint32_t channelMask) : mask(channelMask)
    {
        if (mask == 0)
            return;
        low = static_cast<uint32_t>(std::countr_zero(mask));
        bits = static_cast<uint32_t>(std::countr_one(mask >> low));
        fieldMax = bits == 32 ? ~0u : (1u << bits) - 1;
        if (bits <= 8)
            for (uint32_t v = 0; v <= fieldMax; ++v)
                widened[v] = static_cast<uint8_t>(WidenToByte(v, bits));
    }

    // The field of value as an 8-bit channel: narrower fields widened (a 5-bit
    // 31 becomes 255), wider ones keep their top 8 bits; empty is returned when
    // the mask is 0.
    uint32_t Extract(uint32_t value, uint32_t empty) const
    {
        if (mask == 0)
            return empty;
        const uint32_t field = (value >> low) & fieldMax;
        return bits <= 8 ? widened[field] : field >> (bits - 8);
    }
};

// The packed format that holds 16-bit pixels of these channel widths exactly;
// any other widths are widened to 8 bits a channel.
int32_t SixteenBitFormat(const ChannelField (&fields)[4])
{
    for (int32_t format : {ZTI_PF_R5G6B5, ZTI_PF_R5G5B5A1, ZTI_PF_R4G4B4A4})
        if (fields[0].bits == ChannelBits[format][0] && fields[1].bits == ChannelBits[format][1] &&
            fields[2].bits == ChannelBits[format][2] && fields[3].bits == ChannelBits[format][3])
            return format;
    return fields[3].bits == 0 ? ZTI_PF_R8G8B8 : ZTI_PF_R8G8B8A8;
}

// Whether some 32-bit pixel of the stored rows has a byte other than 0 in the
// place of alpha: most writers of plain 32-bit bitmaps leave that byte 0 in
// every pixel, which then means no alpha rather than a transparent image.
bool AnyAlphaByteSet(const uint8_t* rows, uint64_t stride, uint32_t width, uint64_t height)
{
    for (uint64_t r = 0; r < height; ++r)
    {
        const uint8_t* row = rows + stride * r;
        for (uint32_t x = 0; x < width; ++x)
            if (row[4 * static_cast<uint64_t>(x) + 3] != 0)
                return true;
    }
    return false;
}

// One stored row of masked pixels of PixelBytes bytes into format: each pixel's
// channels are widened to R8G8B8A8 (alpha 255 without an alpha mask) and
// converted. Exactly the row's bytes are read.
template <uint32_t PixelBytes>
void ConvertMaskedRow(const uint8_t* source, uint32_t width, const ChannelField (&fields)[4], int32_t format,
                      uint8_t* target)
{
    const uint32_t targetBytes = BytesPerPixel[format];
    for (uint32_t x = 0; x < width; ++x, source += PixelBytes, target += targetBytes)
    {
        const uint32_t value = ReadLittle(source, PixelBytes);
        const uint32_t rgba = fields[0].Extract(value, 0) << 24 | fields[1].Extract(value, 0) << 16 |
                              fields[2].Extract(value, 0) << 8 | fields[3].Extract(value, 255);
        StorePixelMasked32(target, static_cast<uint32_t>(ConvertPixel(ZTI_PF_R8G8B8A8, format, rgba)),
                           targetBytes);
    }
}

// Where the palette indices of an 8-bit file go: each must lie inside the
// palette and becomes its R8G8B8 colour at stored row r (counted from the first
// stored row), column x.
struct PaletteTarget
{
    const uint8_t* palette;
    uint32_t entries;
    uint8_t* pixels;
    uint32_t width, height;
    bool topDown;

    static constexpr uint32_t kTargetBytes = 3; // ZTI_PF_R8G8B8

    uint8_t* RowAt(uint32_t r) const
    {
        return pixels + static_cast<uint64_t>(kTargetBytes) * width * (topDown ? r : height - 1 - r);
    }

    bool Put(uint32_t index, uint8_t* target) const
    {
        if (index >= entries)
            return false;
        const uint8_t* entry = palette + 4 * index;
        StorePixelMasked32(
            target, static_cast<uint32_t>(entry[2]) << 16 | static_cast<uint32_t>(entry[1]) << 8 | entry[0],
            kTargetBytes);
        return true;
    }
};

// Stored rows of one index byte per pixel.
bool ReadPaletteRows(const uint8_t* rows, uint64_t stride, const PaletteTarget& target)
{
    for (uint32_t r = 0; r < target.height; ++r)
    {
        const uint8_t* source = rows + stride * r;
        uint8_t* row = target.RowAt(r);
        for (uint32_t x = 0; x < target.width; ++x)
            if (!target.Put(source[x], row + PaletteTarget::kTargetBytes * x))
                return false;
    }
    return true;
}

// Where the codes of a run-length bitmap may put pixels: the built-in reader
// skips those outside the image, while FreeImage's reader of 4-bit codes
// stops at a move or a stored run that leaves the row or the image, and keeps
// the rest of the image blank.
enum class RunBounds
{
    Skip,
    HoldToRows,
};

// Run-length rows of PixelBits (8 or 4) bits per index: pairs of a count and
// a value, the value's index repeated (in 4-bit codes its two nibbles, the
// high one first, alternate), or of 0 and a code: 0 ends the row, 1 the
// bitmap, 2 moves by the next two bytes (right, rows), and 3 or more gives
// that many stored indices (bytes, or nibbles high first), padded to an even
// count of bytes. Calls put(x, r, index) for every index at column x of
// stored row r, also for those that fall outside the image (skipped pixels
// stay 0). False when the codes run past the data, put refuses an index, or
// bounds hold a move or stored indices to the row and image of width x
// height that they leave; the data must end with the end of the bitmap or
// after the last row.
template <uint32_t PixelBits, typename Put>
bool WalkRunLengthRows(const uint8_t* codes, uint64_t size, uint64_t width, uint32_t height, RunBounds bounds,
                       Put put)
{
    static_assert(PixelBits == 8 || PixelBits == 4);
    const bool held = bounds == RunBounds::HoldToRows;
    const auto index = [](uint32_t value, uint32_t i) {
        return PixelBits == 8 ? value : (i & 1) == 0 ? value >> 4 : value & 0xF;
    };
    uint64_t x = 0, r = 0, offset = 0;
    while (offset + 2 <= size)
    {
        const uint32_t count = codes[offset], code = codes[offset + 1];
        offset += 2;
        if (count != 0)
        {
            for (uint32_t i = 0; i < count; ++i)
                if (!put(x++, r, index(code, i)))
                    return false;
        }
        else if (code == 0)
        {
            x = 0;
            ++r;
        }
        else if (code == 1)
            return true;
        else if (code == 2)
        {
            if (offset + 2 > size)
                return false;
            x += codes[offset];
            r += codes[offset + 1];
            offset += 2;
            if (held && (x > width || r > height || (r == height && x != 0)))
                return false;
        }
        else
        {
            const uint64_t storedBytes = PixelBits == 8 ? code : (code + 1) / 2;
            if (offset + storedBytes > size || (held && x + code > width))
                return false;
            for (uint32_t i = 0; i < code; ++i)
                if (!put(x++, r, index(codes[offset + i * PixelBits / 8], i)))
                    return false;
            offset += (storedBytes + 1) & ~1ull;
        }
    }
    return r >= height;
}

// The pixels a run-length image must write for its size to be believed: an
// end-of-bitmap code leaves the rest of the image 0, so a few bytes of codes
// could otherwise claim any size. Encoders write every row of their images;
// the bound leaves room for ones that end rows or the bitmap early over a
// background of index 0, while a file must still write one pixel in 64 (and
// at most 127.5 pixels per byte of codes can be written).
constexpr uint64_t kRunLengthPixelsPerWritten = 64;
constexpr uint64_t kRunLengthFreePixels = 65536;

bool WritesEnoughPixels(uint64_t width, uint64_t height, uint64_t written)
{
    return width * height <= kRunLengthPixelsPerWritten * written + kRunLengthFreePixels;
}

// Whether the codes are sound (every index inside the palette) and write
// enough of the image's pixels to be believed; walks them without storing.
bool IsBelievableRunLength(const uint8_t* codes, uint64_t size, const PaletteTarget& target)
{
    uint64_t written = 0;
    const bool sound = WalkRunLengthRows<8>(codes, size, target.width, target.height, RunBounds::Skip,
                                            [&](uint64_t x, uint64_t r, uint32_t index)
                                            {
                                                if (x >= target.width || r >= target.height)
                                                    return true;
                                                ++written;
                                                return index < target.entries;
                                            });
    return sound && WritesEnoughPixels(target.width, target.height, written);
}

bool ReadRunLengthRows(const uint8_t* codes, uint64_t size, const PaletteTarget& target)
{
    return WalkRunLengthRows<8>(codes, size, target.width, target.height, RunBounds::Skip,
                                [&](uint64_t x, uint64_t r, uint32_t index)
                                {
                                    return x >= target.width || r >= target.height ||
                                           target.Put(index, target.RowAt(static_cast<uint32_t>(r)) +
                                                                 PaletteTarget::kTargetBytes * x);
                                });
}
} // namespace

uint32_t ReadBmp(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height, int32_t& format,
                 CByteVector& pixels, const ImageSizeCheck* sizeCheck)
{
    if (size < 2 || data[0] != 'B' || data[1] != 'M')
        return ZTI_READ_DECLINED;
    // The stored file size is not checked: writers leave it 0 or count
    // trailing bytes; what counts is that the pixel data lies inside the file.
    if (size < kMasksOffset)
        return ZTI_READ_BROKEN;
    const uint32_t infoBytes = ReadU32(data, 14);
    const uint32_t compression = ReadU32(data, 30);
    const uint32_t pixelBits = ReadLittle(data + 28, 2);
    // Core and other short headers, 1-, 2-, 4- and 64-bit pixels and embedded
    // JPEG or PNG streams are left to FreeImage.
    const bool fewOrManyBits = pixelBits == 1 || pixelBits == 2 || pixelBits == 4 || pixelBits == 64;
    if (infoBytes < kInfoHeaderBytes || compression == BMP_JPEG || compression == BMP_PNG ||
        (compression == BMP_RLE4 && pixelBits == 4) || (compression == BMP_RGB && fewOrManyBits))
        return ZTI_READ_DECLINED;
    const bool runLength = compression == BMP_RLE8;
    const bool masked = compression == BMP_BITFIELDS || compression == BMP_ALPHABITFIELDS;
    if ((compression != BMP_RGB && !runLength && !masked) || (runLength && pixelBits != 8))
        return ZTI_READ_BROKEN;
    // Three masks follow a 40-byte header; a fourth, alpha mask exists where
    // the header holds one (56 bytes or more) or the compression says so.
    const bool alphaMask = infoBytes >= kInfoHeaderBytes + 16 || compression == BMP_ALPHABITFIELDS;
    if (masked && size < kMasksOffset + (alphaMask ? 16 : 12))
        return ZTI_READ_BROKEN;
    // A colour count of 0 means the whole palette of the bit depth.
    const uint32_t declaredEntries = ReadU32(data, 46);
    const uint32_t paletteEntries = declaredEntries == 0 ? 256 : declaredEntries;
    // The palette follows the info header, whichever version of it the file has.
    const uint64_t paletteOffset = static_cast<uint64_t>(kFileHeaderBytes) + infoBytes;
    if (pixelBits == 8)
    {
        if (paletteEntries > 256 || paletteOffset + 4ull * paletteEntries > size)
            return ZTI_READ_BROKEN;
    }
    else if (pixelBits != 16 && pixelBits != 24 && pixelBits != 32)
        return ZTI_READ_BROKEN;

    const uint32_t fileWidth = ReadU32(data, 18);
    const int32_t signedHeight = static_cast<int32_t>(ReadU32(data, 22));
    const bool topDown = signedHeight < 0;
    const uint64_t fileHeight = topDown ? 0ull - static_cast<uint64_t>(static_cast<int64_t>(signedHeight))
                                        : static_cast<uint64_t>(signedHeight);
    // Widths past 2^31 are negative widths; no image has them. An image without
    // pixels is none either.
    if (fileWidth == 0 || fileWidth > 0x7FFFFFFFu || fileHeight == 0 || fileHeight > 0x7FFFFFFFu)
        return ZTI_READ_BROKEN;

    // Every stored row, the last one without its padding, lies inside the file.
    const uint32_t pixelBytes = pixelBits / 8;
    const uint64_t rowBytes = static_cast<uint64_t>(fileWidth) * pixelBytes;
    const uint64_t stride = (rowBytes + 3) & ~3ull;
    const uint32_t rowsOffset = ReadU32(data, 10);
    if (runLength ? rowsOffset >= size
                  : static_cast<uint64_t>(rowsOffset) + stride * (fileHeight - 1) + rowBytes > size)
        return ZTI_READ_BROKEN;

    uint32_t masks[4] = {0x7C00, 0x3E0, 0x1F, 0};
    if (pixelBits == 24)
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0;
    else if (pixelBits == 32)
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0xFF000000;
    if (masked)
    {
        for (uint32_t c = 0; c < 3; ++c)
            masks[c] = ReadU32(data, kMasksOffset + 4 * c);
        masks[3] = alphaMask ? ReadU32(data, kMasksOffset + 12) : 0;
    }
    const uint8_t* rows = data + rowsOffset;
    if (pixelBits == 32 && compression == BMP_RGB && !AnyAlphaByteSet(rows, stride, fileWidth, fileHeight))
        masks[3] = 0;
    const ChannelField fields[4] = {ChannelField(masks[0]), ChannelField(masks[1]), ChannelField(masks[2]),
                                    ChannelField(masks[3])};

    if (pixelBits == 8 || pixelBits == 24)
        format = ZTI_PF_R8G8B8;
    else if (pixelBits == 32)
        format = ZTI_PF_R8G8B8A8;
    else
        format = SixteenBitFormat(fields);
    PaletteTarget target = {
        data + paletteOffset, paletteEntries, nullptr, fileWidth, static_cast<uint32_t>(fileHeight), topDown};
    // The codes must write enough of the image before the caller is asked
    // about its size: they are walked in time proportional to the file, while
    // the caller's check may cost more for a taller image.
    uint32_t surfaceBytes;
    if ((runLength && !IsBelievableRunLength(rows, size - rowsOffset, target)) ||
        !ComputeAcceptedSurfaceSize(sizeCheck, format, fileWidth, static_cast<uint32_t>(fileHeight),
                                    surfaceBytes))
        return ZTI_READ_BROKEN;
    if (!pixels.Resize(surfaceBytes))
        return ZTI_READ_BROKEN;
    std::memset(pixels.GetData(), 0, surfaceBytes);
    width = fileWidth;
    height = static_cast<uint32_t>(fileHeight);

    if (pixelBits == 8)
    {
        target.pixels = pixels.GetData();
        if (runLength ? ReadRunLengthRows(rows, size - rowsOffset, target)
                      : ReadPaletteRows(rows, stride, target))
            return ZTI_READ_LOADED;
        pixels.Reset();
        return ZTI_READ_BROKEN;
    }

    const uint32_t targetBytes = BytesPerPixel[format];
    const uint64_t targetRowBytes = static_cast<uint64_t>(targetBytes) * width;
    // Rows already in the target layout (24-bit files with the default masks) are copied whole.
    const bool copyRows = compression == BMP_RGB && fields[0].low == ChannelShifts[format][0] &&
                          fields[1].low == ChannelShifts[format][1] &&
                          fields[2].low == ChannelShifts[format][2] &&
                          (fields[3].mask == 0 || fields[3].low == ChannelShifts[format][3]);
    for (uint32_t r = 0; r < height; ++r)
    {
        const uint8_t* source = rows + stride * r;
        uint8_t* row = pixels.GetData() + targetRowBytes * (topDown ? r : height - 1 - r);
        if (copyRows)
        {
            std::memcpy(row, source, rowBytes);
            continue;
        }
        if (pixelBytes == 2)
            ConvertMaskedRow<2>(source, width, fields, format, row);
        else if (pixelBytes == 3)
            ConvertMaskedRow<3>(source, width, fields, format, row);
        else
            ConvertMaskedRow<4>(source, width, fields, format, row);
    }
    return ZTI_READ_LOADED;
}

bool IsSoundBmpForFreeImage(const uint8_t* data, uint32_t size)
{
    // Core headers have no colour count: their palette is whole.
    if (size < kMasksOffset || ReadU32(data, 14) < kInfoHeaderBytes)
        return true;
    const uint32_t compression = ReadU32(data, 30);
    const uint32_t pixelBits = ReadLittle(data + 28, 2);
    if (pixelBits != 1 && pixelBits != 2 && pixelBits != 4 && pixelBits != 8)
        return true;
    // Indices past a shorter palette than the bit depth's get FreeImage's
    // blank entries.
    const uint32_t declaredEntries = ReadU32(data, 46);
    const uint32_t entries =
        declaredEntries == 0 || declaredEntries > (1u << pixelBits) ? 1u << pixelBits : declaredEntries;
    const uint64_t width = ReadU32(data, 18);
    const int32_t signedHeight = static_cast<int32_t>(ReadU32(data, 22));
    const uint32_t height = signedHeight < 0 ? 0u - static_cast<uint32_t>(signedHeight) : signedHeight;
    const uint32_t rowsOffset = ReadU32(data, 10);
    if (rowsOffset > size)
        return false;
    if (compression == BMP_RLE4 && pixelBits == 4)
    {
        // The codes are held to the rule of the built-in reader's 8-bit ones.
        uint64_t written = 0;
        return WalkRunLengthRows<4>(data + rowsOffset, size - rowsOffset, width, height,
                                    RunBounds::HoldToRows,
                                    [&](uint64_t x, uint64_t r, uint32_t index)
                                    {
                                        written += x < width && r < height;
                                        return index < entries;
                                    }) &&
               WritesEnoughPixels(width, height, written);
    }
    if (compression != BMP_RGB || entries == 1u << pixelBits)
        return true;
    // Stored rows, which HoldsBmpRows has found inside the file.
    const uint64_t stride = (width * pixelBits + 31) / 32 * 4;
    const uint32_t mask = (1u << pixelBits) - 1;
    for (uint64_t r = 0; r < height; ++r)
    {
        const uint8_t* row = data + rowsOffset + stride * r;
        for (uint64_t x = 0, bit = 0; x < width; ++x, bit += pixelBits)
            if ((row[bit / 8] >> (8 - pixelBits - bit % 8) & mask) >= entries)
                return false;
    }
    return true;
}
