// The TGA reader: colour-mapped, true-colour and grey images (types 1, 2 and 3),
// the latter two also run-length encoded (types 10 and 11), stored top row first
// in the library's packed formats. TGA has no signature, so a file is taken on the
// plausibility of its header alone; every field that places data (image ID,
// colour map, pixels, packets, palette indices) is checked against the file's
// bytes in 64 bits, and a file that does not hold what it declares is broken.
// Colour-mapped run-length images and 15-bit colours are left to FreeImage,
// once the same check has shown that they hold what they declare (and, for
// the former, that no repeat packet runs over a row end).
#include "Heap/ZtTLHeap.h"
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIImageLoad.h"
#include "Image/ZtIImageSize.h"
#include "Image/ZtIPixelFormats.h"

#include <cstring>

namespace
{
constexpr uint32_t kHeaderBytes = 18;

enum TgaImageType : uint32_t
{
    TGA_MAPPED = 1,
    TGA_TRUE_COLOUR = 2,
    TGA_GREY = 3,
    TGA_RLE_MAPPED = 9,
    TGA_RLE_TRUE_COLOUR = 10,
    TGA_RLE_GREY = 11,
};

// How a stored colour of some bit count becomes a packed pixel of the target
// format. 8 bits: a 3-3-2 colour as it is; 16: attribute, red, green, blue from
// the top bit (5 bits each), the attribute dropped and each colour widened to 8
// bits; 24: blue, green, red bytes; 32: blue, green, red, alpha bytes.
struct ColourLayout
{
    uint32_t bits;
    int32_t target;

    uint32_t Decode(const uint8_t* p) const
    {
        const uint32_t value = ReadLittle(p, bits / 8);
        switch (bits)
        {
        case 16:
            return WidenToByte(value >> 10 & 0x1F, 5) << 16 | WidenToByte(value >> 5 & 0x1F, 5) << 8 |
                   WidenToByte(value & 0x1F, 5);
        case 32:
            return value << 8 | value >> 24;
        default:
            return value;
        }
    }
};

bool GetColourLayout(uint32_t bits, ColourLayout& layout)
{
    switch (bits)
    {
    case 8:
        layout = {8, ZTI_PF_R3G3B2};
        return true;
    case 16:
    case 24:
        layout = {bits, ZTI_PF_R8G8B8};
        return true;
    case 32:
        layout = {32, ZTI_PF_R8G8B8A8};
        return true;
    default:
        return false;
    }
}

// Turns one stored pixel into the target format's packed value: a colour, a grey
// level (its first byte, whatever else the pixel holds), a grey level and its
// alpha (the two bytes of a 16-bit grey pixel), or a colour-map index (refused
// when outside the map).
struct PixelDecoder
{
    enum Kind
    {
        Colour,
        Grey,
        GreyAlpha,
        Mapped,
    };
    Kind kind;
    uint32_t bytes;
    ColourLayout colour;
    const uint32_t* table;
    uint32_t firstEntry;
    uint32_t entries;

    bool Decode(const uint8_t* p, uint32_t& value) const
    {
        switch (kind)
        {
        case Colour:
            value = colour.Decode(p);
            return true;
        case Grey:
            value = 0x010101u * p[0];
            return true;
        case GreyAlpha:
            value = 0x01010100u * p[0] | p[1];
            return true;
        default:
        {
            const uint32_t index = ReadLittle(p, bytes) - firstEntry;
            if (index >= entries)
                return false;
            value = table[index];
            return true;
        }
        }
    }
};

// Puts the pixels in file order at their places: rows bottom-up unless the
// descriptor says top-down, columns right to left when it says so.
class PixelPlacer
{
public:
    PixelPlacer(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bytes, uint32_t descriptor)
        : m_Pixels(pixels), m_Width(width), m_Height(height), m_Bytes(bytes),
          m_TopDown((descriptor & 0x20) != 0), m_RightToLeft((descriptor & 0x10) != 0)
    {
        m_Row = RowStart(0);
    }

    void Put(uint32_t value)
    {
        const uint32_t x = m_RightToLeft ? m_Width - 1 - m_Column : m_Column;
        StorePixelMasked32(m_Row + static_cast<size_t>(x) * m_Bytes, value, m_Bytes);
        if (++m_Column == m_Width)
        {
            m_Column = 0;
            if (++m_StoredRow < m_Height)
                m_Row = RowStart(m_StoredRow);
        }
    }

private:
    uint8_t* RowStart(uint32_t storedRow) const
    {
        const uint32_t y = m_TopDown ? storedRow : m_Height - 1 - storedRow;
        return m_Pixels + static_cast<size_t>(m_Bytes) * m_Width * y;
    }

    uint8_t* m_Pixels;
    uint32_t m_Width, m_Height, m_Bytes;
    bool m_TopDown, m_RightToLeft;
    uint32_t m_StoredRow = 0, m_Column = 0;
    uint8_t* m_Row;
};

// Stored pixels one after another: all of them must lie inside the data.
bool ReadStoredPixels(const uint8_t* data, uint32_t size, uint64_t offset, uint64_t count,
                      const PixelDecoder& decoder, PixelPlacer& placer)
{
    if (offset + count * decoder.bytes > size)
        return false;
    const uint8_t* p = data + offset;
    for (uint64_t n = 0; n < count; ++n, p += decoder.bytes)
    {
        uint32_t value;
        if (!decoder.Decode(p, value))
            return false;
        placer.Put(value);
    }
    return true;
}

// Run-length packets: a byte whose low 7 bits give the pixel count minus one,
// then one pixel repeated (top bit set) or that many stored pixels, each of
// pixelBytes bytes. Packets must cover exactly count pixels and lie inside the
// data; put(first pixel, pixels, repeated) takes each packet's pixels and may
// refuse them.
template <typename Put>
bool WalkPackets(const uint8_t* data, uint32_t size, uint64_t offset, uint64_t count, uint32_t pixelBytes,
                 Put put)
{
    uint64_t placed = 0;
    while (placed < count)
    {
        if (offset >= size)
            return false;
        const uint32_t packet = data[offset++];
        const uint32_t run = (packet & 0x7F) + 1;
        const bool repeated = (packet & 0x80) != 0;
        const uint64_t packetBytes = repeated ? pixelBytes : static_cast<uint64_t>(run) * pixelBytes;
        if (placed + run > count || offset + packetBytes > size || !put(data + offset, run, repeated))
            return false;
        offset += packetBytes;
        placed += run;
    }
    return true;
}

bool ReadPackets(const uint8_t* data, uint32_t size, uint64_t offset, uint64_t count,
                 const PixelDecoder& decoder, PixelPlacer& placer)
{
    return WalkPackets(data, size, offset, count, decoder.bytes,
                       [&](const uint8_t* p, uint32_t run, bool repeated)
                       {
                           if (!repeated)
                               return ReadStoredPixels(p, run * decoder.bytes, 0, run, decoder, placer);
                           uint32_t value;
                           if (!decoder.Decode(p, value))
                               return false;
                           for (uint32_t i = 0; i < run; ++i)
                               placer.Put(value);
                           return true;
                       });
}

// The 18-byte header with where the colour map and the pixels start.
struct TgaHeader
{
    uint32_t idLength, mapType, imageType, firstEntry, mapLength, entryBits;
    uint32_t width, height, pixelBits, descriptor;
    uint64_t mapOffset, pixelOffset;

    bool IsRunLength() const { return imageType >= TGA_RLE_MAPPED; }
    uint32_t PixelBytes() const { return (pixelBits + 7) / 8; }
};

bool IsColourBits(uint32_t bits)
{
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// TGA has no signature: a header whose fields all hold values that TGA files
// have is taken as one. False for data that is no TGA file.
bool ReadTgaHeader(const uint8_t* data, uint32_t size, TgaHeader& h)
{
    if (size < kHeaderBytes)
        return false;
    h.idLength = data[0];
    h.mapType = data[1];
    h.imageType = data[2];
    h.firstEntry = ReadLittle(data + 3, 2);
    h.mapLength = ReadLittle(data + 5, 2);
    h.entryBits = data[7];
    h.width = ReadLittle(data + 12, 2);
    h.height = ReadLittle(data + 14, 2);
    h.pixelBits = data[16];
    h.descriptor = data[17];
    const bool mapped = h.imageType == TGA_MAPPED || h.imageType == TGA_RLE_MAPPED;
    if (h.mapType > 1 || (h.mapType == 1 && (h.mapLength == 0 || !IsColourBits(h.entryBits))) ||
        (mapped && h.mapType == 0) || !IsColourBits(h.pixelBits) || (h.descriptor & 0xC0) != 0)
        return false;
    if (!mapped && h.imageType != TGA_TRUE_COLOUR && h.imageType != TGA_GREY &&
        h.imageType != TGA_RLE_TRUE_COLOUR && h.imageType != TGA_RLE_GREY)
        return false;
    h.mapOffset = kHeaderBytes + h.idLength;
    h.pixelOffset =
        h.mapOffset + (h.mapType == 1 ? static_cast<uint64_t>(h.mapLength) * ((h.entryBits + 7) / 8) : 0);
    return true;
}

// Whether the file holds what its header declares: an image with pixels, the
// image ID and colour map, and all its stored pixels or packets that cover
// exactly the image.
bool HoldsDeclaredData(const uint8_t* data, uint32_t size, const TgaHeader& h)
{
    const uint64_t pixelCount = static_cast<uint64_t>(h.width) * h.height;
    if (pixelCount == 0 || h.pixelOffset > size)
        return false;
    if (!h.IsRunLength())
        return h.pixelOffset + pixelCount * h.PixelBytes() <= size;
    return WalkPackets(data, size, h.pixelOffset, pixelCount, h.PixelBytes(),
                       [](const uint8_t*, uint32_t, bool) { return true; });
}

// FreeImage's reader of colour-mapped run-length files fills a repeat packet
// within one row: one that runs over a row end makes it read past its row
// buffer and leaves made-up pixels. Stored pixels it carries over row ends
// correctly, so only repeats are held to their row. An index outside the
// colour map gets a colour the file never gave, so every index must lie in
// it, as for the built-in reader's colour-mapped files.
bool MappedPacketsAreSound(const uint8_t* data, uint32_t size, const TgaHeader& h)
{
    const uint32_t bytes = h.PixelBytes();
    const auto inMap = [&](const uint8_t* p) { return ReadLittle(p, bytes) - h.firstEntry < h.mapLength; };
    uint64_t column = 0;
    return WalkPackets(data, size, h.pixelOffset, static_cast<uint64_t>(h.width) * h.height, bytes,
                       [&](const uint8_t* p, uint32_t run, bool repeated)
                       {
                           const bool inRow = !repeated || column + run <= h.width;
                           column = (column + run) % h.width;
                           for (uint32_t i = 0; i < (repeated ? 1 : run); ++i)
                               if (!inMap(p + i * bytes))
                                   return false;
                           return inRow;
                       });
}

// The colour table of a colour-mapped file, in the main heap while the file is read.
class ColourTable
{
public:
    ~ColourTable()
    {
        if (m_Entries != nullptr)
            ztstd::MainHeapFree(m_Entries);
    }

    bool Build(const uint8_t* map, uint32_t entries, const ColourLayout& layout)
    {
        m_Entries = static_cast<uint32_t*>(
            ztstd::MainHeapAlloc(sizeof(uint32_t) * static_cast<uint64_t>(entries), 0));
        if (m_Entries == nullptr)
            return false;
        for (uint32_t i = 0; i < entries; ++i)
            m_Entries[i] = layout.Decode(map + static_cast<size_t>(i) * (layout.bits / 8));
        return true;
    }

    const uint32_t* GetEntries() const { return m_Entries; }

private:
    uint32_t* m_Entries = nullptr;
};
} // namespace

uint32_t ReadTga(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height, int32_t& format,
                 CByteVector& pixels, const ImageSizeCheck* sizeCheck)
{
    TgaHeader h;
    if (!ReadTgaHeader(data, size, h))
        return ZTI_READ_DECLINED;
    // Colour-mapped run-length images and 15-bit colours are left to FreeImage.
    if (h.imageType == TGA_RLE_MAPPED || h.pixelBits == 15 ||
        (h.imageType == TGA_MAPPED && h.entryBits == 15))
        return ZTI_READ_DECLINED;
    if (!HoldsDeclaredData(data, size, h))
        return ZTI_READ_BROKEN;

    PixelDecoder decoder = {};
    decoder.bytes = h.PixelBytes();
    ColourTable table;
    switch (h.imageType)
    {
    case TGA_MAPPED:
    {
        ColourLayout entryLayout;
        if (!GetColourLayout(h.entryBits, entryLayout) ||
            !table.Build(data + h.mapOffset, h.mapLength, entryLayout))
            return ZTI_READ_BROKEN;
        decoder.kind = PixelDecoder::Mapped;
        decoder.table = table.GetEntries();
        decoder.firstEntry = h.firstEntry;
        decoder.entries = h.mapLength;
        format = entryLayout.target;
        break;
    }
    case TGA_TRUE_COLOUR:
    case TGA_RLE_TRUE_COLOUR:
        GetColourLayout(h.pixelBits, decoder.colour);
        decoder.kind = PixelDecoder::Colour;
        format = decoder.colour.target;
        break;
    default:
        decoder.kind = h.pixelBits == 16 ? PixelDecoder::GreyAlpha : PixelDecoder::Grey;
        format = h.pixelBits == 16 ? ZTI_PF_R8G8B8A8 : ZTI_PF_R8G8B8;
        break;
    }

    width = h.width;
    height = h.height;
    uint32_t surfaceBytes;
    if (!ComputeAcceptedSurfaceSize(sizeCheck, format, width, height, surfaceBytes) ||
        !pixels.Resize(surfaceBytes))
        return ZTI_READ_BROKEN;
    std::memset(pixels.GetData(), 0, surfaceBytes);

    const uint64_t pixelCount = static_cast<uint64_t>(width) * height;
    PixelPlacer placer(pixels.GetData(), width, height, BytesPerPixel[format], h.descriptor);
    const bool complete = h.IsRunLength()
                              ? ReadPackets(data, size, h.pixelOffset, pixelCount, decoder, placer)
                              : ReadStoredPixels(data, size, h.pixelOffset, pixelCount, decoder, placer);
    if (complete)
        return ZTI_READ_LOADED;
    pixels.Reset();
    return ZTI_READ_BROKEN;
}

bool IsSoundTgaForFreeImage(const uint8_t* data, uint32_t size)
{
    TgaHeader h;
    return ReadTgaHeader(data, size, h) && HoldsDeclaredData(data, size, h) &&
           (h.imageType != TGA_RLE_MAPPED || MappedPacketsAreSound(data, size, h));
}
