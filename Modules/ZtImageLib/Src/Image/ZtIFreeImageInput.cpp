// Checks on a file before FreeImage decodes it, made in this process before
// the decoding child sees the file: its format; the binary netpbm layouts and
// PFM, uncompressed BMP and DDS layouts must hold the pixel data their headers
// declare, Koala pictures their fixed size, TIFF files their strips or tiles,
// PCX files every row, XBM files every value and icons every image (of a
// bit count FreeImage reads), RAS, SGI, IFF and PSD files every row, JPEG
// 2000 files every tile (ZtIFreeImageLayouts); GIF, IFF,
// SGI, XBM, JPEG 2000, MNG and PICT files, whose size FreeImage cannot report
// before decoding, give it from their headers.
#include "Image/ZtIFreeImageInput.h"

#include "Image/ZtIDdsLayout.h"
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageLayouts.h"
#include "Image/ZtIImageLoad.h"
#include "Image/ZtIImageSize.h"
#include "Image/ZtIPixelFormats.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace
{
bool IsSpace(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads the next decimal number of a netpbm header at offset, skipping white
// space and comments; false when there is none or it does not fit 32 bits.
bool ReadHeaderNumber(const uint8_t* data, uint32_t size, uint64_t& offset, uint32_t& value)
{
    while (offset < size && (IsSpace(data[offset]) || data[offset] == '#'))
    {
        if (data[offset] == '#')
            while (offset < size && data[offset] != '\n' && data[offset] != '\r')
                ++offset;
        else
            ++offset;
    }
    uint64_t number = 0;
    const uint64_t start = offset;
    while (offset < size && data[offset] >= '0' && data[offset] <= '9' && number <= 0xFFFFFFFFull)
        number = number * 10 + (data[offset++] - '0');
    value = static_cast<uint32_t>(number);
    return offset != start && number <= 0xFFFFFFFFull;
}

// Skips the scale of a PFM header (a signed decimal number).
bool SkipHeaderScale(const uint8_t* data, uint32_t size, uint64_t& offset)
{
    while (offset < size && IsSpace(data[offset]))
        ++offset;
    const uint64_t start = offset;
    while (offset < size && !IsSpace(data[offset]))
        ++offset;
    return offset != start;
}

// Binary PBM, PGM and PPM and PFM: the header's numbers, one white-space byte,
// then rows of a size that the header fixes. Other data passes.
bool HoldsNetpbmData(const uint8_t* data, uint32_t size)
{
    if (size < 2 || data[0] != 'P')
        return true;
    const uint8_t kind = data[1];
    // The text layouts (P1 to P3) hold numbers of any length.
    if (kind == '1' || kind == '2' || kind == '3')
        return true;
    uint64_t offset = 2;
    uint32_t width, height, maxValue = 1;
    if (!ReadHeaderNumber(data, size, offset, width) || !ReadHeaderNumber(data, size, offset, height))
        return false;
    uint64_t rowBytes;
    if (kind == 'F' || kind == 'f')
    {
        if (!SkipHeaderScale(data, size, offset))
            return false;
        rowBytes = static_cast<uint64_t>(width) * (kind == 'F' ? 3 : 1) * 4;
    }
    else if (kind == '4')
        rowBytes = (static_cast<uint64_t>(width) + 7) / 8;
    else
    {
        if (!ReadHeaderNumber(data, size, offset, maxValue) || maxValue == 0)
            return false;
        rowBytes = static_cast<uint64_t>(width) * (kind == '6' ? 3 : 1) * (maxValue > 255 ? 2 : 1);
    }
    return offset < size && IsSpace(data[offset]) && rowBytes * height <= size - offset - 1;
}

// Uncompressed bitmaps of every header version FreeImage reads: the rows,
// padded to 4 bytes, inside the file.
bool HoldsBmpRows(const uint8_t* data, uint32_t size)
{
    if (size < 26)
        return false;
    const uint32_t infoBytes = ReadU32(data, 14);
    const bool core = infoBytes == 12;
    if (!core && size < 34)
        return false;
    const uint64_t width = core ? ReadLittle(data + 18, 2) : ReadU32(data, 18);
    const int32_t signedHeight =
        core ? static_cast<int16_t>(ReadLittle(data + 20, 2)) : static_cast<int32_t>(ReadU32(data, 22));
    const uint32_t bits = ReadLittle(data + (core ? 24 : 28), 2);
    const uint32_t compression = core ? 0 : ReadU32(data, 30);
    // Run-length and embedded streams are not laid out in rows.
    if (compression != 0 && compression != 3 && compression != 6)
        return true;
    const uint64_t height = signedHeight < 0
                                ? 0ull - static_cast<uint64_t>(static_cast<int64_t>(signedHeight))
                                : static_cast<uint64_t>(signedHeight);
    const uint64_t stride = (width * bits + 31) / 32 * 4;
    return static_cast<uint64_t>(ReadU32(data, 10)) + stride * height <= size;
}

// Uncompressed DDS layouts: the whole top level after the header. FreeImage's
// DDS decoder fills whatever a file lacks with zeros; block-compressed files
// belong to the built-in reader, which has refused this one already.
bool HoldsDdsTopLevel(const uint8_t* data, uint32_t size)
{
    DDS_HEADER header;
    if (size < 4 + sizeof header)
        return false;
    std::memcpy(&header, data + 4, sizeof header);
    if ((header.ddspf.dwFlags & DDPF_FOURCC) != 0)
        return false;
    // A bit count of 0 describes no pixel data, yet FreeImage makes an image
    // of the declared size from it, as large as the header claims and all
    // zeros.
    if (header.ddspf.dwRGBBitCount == 0)
        return false;
    const uint64_t rowBytes = (static_cast<uint64_t>(header.ddspf.dwRGBBitCount) * header.dwWidth + 7) / 8;
    uint64_t dataBytes = rowBytes * header.dwHeight;
    // FreeImage steps from row to row by a stated pitch, so the rows must lie
    // inside the file at that pitch too.
    if ((header.dwFlags & DDSD_PITCH) != 0 && header.dwHeight != 0)
        dataBytes = std::max(
            dataBytes, static_cast<uint64_t>(header.dwPitchOrLinearSize) * (header.dwHeight - 1) + rowBytes);
    return dataBytes <= size - (4 + sizeof header);
}

// The 2-byte load address, then the bitmap, two colour maps and the
// background colour of a 320 x 200 picture.
constexpr uint32_t kKoalaFileBytes = 2 + 8000 + 1000 + 1000 + 1;

// The value of the `bytes` (1 to 8) bytes at p in the given byte order.
uint64_t ReadOrdered(const uint8_t* p, uint32_t bytes, bool bigEndian)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        value = value << 8 | p[bigEndian ? i : bytes - 1 - i];
    return value;
}

uint64_t ReadBig(const uint8_t* p, uint32_t bytes)
{
    return ReadOrdered(p, bytes, true);
}

// The offsets or byte counts of a TIFF file's strips or tiles: how many, where
// the array lies and how wide each value is.
struct TiffArray
{
    uint64_t values = 0;
    uint64_t offset = 0;
    uint32_t bytes = 0;
};

// TIFF, classic or BigTIFF in either byte order: the first image's strips
// (StripOffsets and StripByteCounts) and tiles (TileOffsets and
// TileByteCounts) inside the file. The TIFF library reads a strip that runs
// past the end as far as there are bytes, and FreeImage keeps the image with
// the rest made up. Both pairs are checked where present, since the library
// takes whichever it reads last; an image without one complete pair, or with
// unequal numbers of offsets and counts, declares no extent to check.
bool HoldsTiffStrips(const uint8_t* data, uint32_t size)
{
    if (size < 16)
        return false;
    const bool bigEndian = data[0] == 'M';
    const auto read = [&](uint64_t offset, uint32_t bytes)
    { return ReadOrdered(data + offset, bytes, bigEndian); };
    // An entry holds a tag, a type, a count and a value field of fieldBytes:
    // the values themselves when they fit, otherwise their offset.
    const bool bigTiff = read(2, 2) == 43;
    const uint32_t countBytes = bigTiff ? 8 : 2;
    const uint32_t fieldBytes = bigTiff ? 8 : 4;
    const uint64_t entryBytes = 4 + 2 * fieldBytes;
    const uint64_t directory = read(bigTiff ? 8 : 4, fieldBytes);
    if (directory > size || size - directory < countBytes)
        return false;
    const uint64_t entries = read(directory, countBytes);
    if (entries > (size - directory - countBytes) / entryBytes)
        return false;
    TiffArray arrays[4]; // strip offsets, strip byte counts, tile offsets, tile byte counts
    for (uint64_t i = 0; i < entries; ++i)
    {
        const uint64_t entry = directory + countBytes + i * entryBytes;
        const uint64_t tag = read(entry, 2);
        const int slot = tag == 273 ? 0 : tag == 279 ? 1 : tag == 324 ? 2 : tag == 325 ? 3 : -1;
        if (slot < 0)
            continue;
        // SHORT, LONG, IFD, LONG8, IFD8
        const uint64_t type = read(entry + 2, 2);
        const uint32_t bytes = type == 3 ? 2 : type == 4 || type == 13 ? 4 : type == 16 || type == 18 ? 8 : 0;
        const uint64_t values = read(entry + 4, fieldBytes);
        if (bytes == 0 || values > size / bytes)
            return false;
        const uint64_t field = entry + 4 + fieldBytes;
        const uint64_t offset = values * bytes <= fieldBytes ? field : read(field, fieldBytes);
        if (offset > size || values * bytes > size - offset)
            return false;
        arrays[slot] = {values, offset, bytes};
    }
    bool declared = false;
    for (int pair = 0; pair < 4; pair += 2)
    {
        const TiffArray& starts = arrays[pair];
        const TiffArray& lengths = arrays[pair + 1];
        if (starts.values != lengths.values)
            return false;
        for (uint64_t i = 0; i < starts.values; ++i)
        {
            const uint64_t start = read(starts.offset + i * starts.bytes, starts.bytes);
            if (start > size || read(lengths.offset + i * lengths.bytes, lengths.bytes) > size - start)
                return false;
        }
        declared = declared || starts.values != 0;
    }
    return declared;
}

// ICO and CUR: the directory, and every image it lists, inside the file.
// FreeImage's header-only load of an image that runs past the end branches on
// memory it never filled.
bool HoldsIconImages(const uint8_t* data, uint32_t size)
{
    if (size < 6)
        return false;
    const uint32_t count = ReadLittle(data + 4, 2);
    if (6 + 16ull * count > size)
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* entry = data + 6 + 16 * i;
        if (static_cast<uint64_t>(ReadU32(entry, 12)) + ReadU32(entry, 8) > size)
            return false;
    }
    return true;
}

constexpr uint32_t kPcxHeaderBytes = 128;
// The marker byte and 256 RGB entries at the end of an 8-bit picture of one plane.
constexpr uint32_t kPcxPaletteBytes = 1 + 768;

// PCX: every row of every plane (bytes per line x planes x rows) after the
// header, run-length coded when the encoding byte is 1: a byte with its top
// two bits set repeats the next byte as often as its low six bits say, any
// other byte stands for itself. FreeImage reads the palette of an 8-bit
// picture of one plane from the end of the file, so the rows must end before
// it; and it reads past its row buffer when a plane's row is shorter than
// the width.
bool HoldsPcxRows(const uint8_t* data, uint32_t size)
{
    if (size < kPcxHeaderBytes)
        return false;
    const uint32_t left = ReadLittle(data + 4, 2);
    const uint32_t top = ReadLittle(data + 6, 2);
    const uint32_t right = ReadLittle(data + 8, 2);
    const uint32_t bottom = ReadLittle(data + 10, 2);
    const uint32_t bits = data[3];
    const uint32_t planes = data[65];
    const uint32_t planeRowBytes = ReadLittle(data + 66, 2);
    const bool paletteAtEnd = bits == 8 && planes == 1;
    if (right < left || bottom < top || 8ull * planeRowBytes < (right - left + 1ull) * bits ||
        (paletteAtEnd && size < kPcxHeaderBytes + kPcxPaletteBytes))
        return false;
    const uint64_t rowBytes = static_cast<uint64_t>(planeRowBytes) * planes;
    const uint64_t dataBytes = rowBytes * (bottom - top + 1);
    const uint64_t end = paletteAtEnd ? size - kPcxPaletteBytes : size;
    if (data[2] != 1)
        return kPcxHeaderBytes + dataBytes <= end;
    // FreeImage decodes a row of all planes at a time: a run that passes the
    // row's end is cut there and the rest of it dropped, and a run of count 0
    // stands for 256 bytes. A row that the file's bytes do not finish this
    // way would be read on from whatever its buffer held before.
    uint64_t at = kPcxHeaderBytes;
    for (uint32_t row = top; row <= bottom; ++row)
    {
        for (uint64_t filled = 0; filled < rowBytes;)
        {
            if (at >= end)
                return false;
            const uint32_t code = data[at++];
            if ((code & 0xC0) != 0xC0)
            {
                ++filled;
                continue;
            }
            if (at++ >= end)
                return false;
            const uint32_t count = code & 0x3F;
            filled += count != 0 ? count : 256;
        }
    }
    return true;
}

// FreeImage reads an XBM file a line at a time into a 512-byte buffer and
// refuses a line that fills it; a longer line it would split where the
// reading here does not.
constexpr uint64_t kMaxXbmLineBytes = 510;

// One line of an XBM header read as scanf reads it: up to its first NUL, with
// literal text, white space of any length (none included), words (%s) and
// decimal numbers (%d). Literal text not there leaves the position as it was.
class XbmLine
{
public:
    XbmLine(const uint8_t* begin, const uint8_t* end) : m_At(begin), m_End(begin)
    {
        while (m_End != end && *m_End != 0)
            ++m_End;
    }

    bool Take(const char* text)
    {
        const uint8_t* at = m_At;
        for (; *text != 0; ++text, ++at)
            if (at == m_End || *at != static_cast<uint8_t>(*text))
                return false;
        m_At = at;
        return true;
    }

    XbmLine& SkipSpace()
    {
        while (m_At != m_End && IsSpace(*m_At))
            ++m_At;
        return *this;
    }

    bool Word(const uint8_t*& begin, const uint8_t*& end)
    {
        SkipSpace();
        begin = m_At;
        while (m_At != m_End && !IsSpace(*m_At))
            ++m_At;
        end = m_At;
        return begin != end;
    }

    // A signed number, held at 2^40 once it passes that.
    bool Number(int64_t& value)
    {
        SkipSpace();
        const bool negative = m_At != m_End && *m_At == '-';
        if (m_At != m_End && (*m_At == '-' || *m_At == '+'))
            ++m_At;
        const uint8_t* digits = m_At;
        value = 0;
        for (; m_At != m_End && *m_At >= '0' && *m_At <= '9'; ++m_At)
            value = std::min<int64_t>(value * 10 + (*m_At - '0'), int64_t(1) << 40);
        value = negative ? -value : value;
        return m_At != digits;
    }

private:
    const uint8_t* m_At;
    const uint8_t* m_End;
};

// Whether a header line declares the array, and whether of 16-bit words.
bool DeclaresXbmArray(XbmLine text, bool& words)
{
    const uint8_t *name, *nameEnd;
    if (!text.Take("static"))
        return false;
    text.SkipSpace();
    words = text.Take("short");
    return (words || text.Take("char") || (text.Take("unsigned") && text.SkipSpace().Take("char"))) &&
           text.Word(name, nameEnd);
}

// The header of an XBM file as FreeImage's reader takes it: the lines up to
// the first that declares the array (`static char NAME`, `static unsigned
// char NAME`, or `static short NAME` for the X10 layout of 16-bit words), the
// `#define NAME_width N` and `NAME_height N` lines among them (the last of
// each counts), and the values from the line after the declaration on.
struct XbmHeader
{
    int64_t width = -1;
    int64_t height = -1;
    bool words = false;
    uint64_t valuesOffset = 0;

    // False when the file declares no size of 1 to 2^31 - 1 in lines read so.
    bool Read(const uint8_t* data, uint32_t size)
    {
        for (uint64_t line = 0;;)
        {
            // FreeImage drops a last line without an end.
            const void* newline = std::memchr(data + line, '\n', size - line);
            if (newline == nullptr)
                return false;
            const uint64_t next = static_cast<uint64_t>(static_cast<const uint8_t*>(newline) - data) + 1;
            if (next - line > kMaxXbmLineBytes)
                return false;
            XbmLine text(data + line, data + next);
            const uint8_t *name, *nameEnd;
            int64_t value;
            if (text.Take("#define") && text.Word(name, nameEnd) && text.Number(value))
            {
                const uint8_t* suffix = nameEnd;
                while (suffix != name && suffix[-1] != '_')
                    --suffix;
                const std::string_view key(reinterpret_cast<const char*>(suffix),
                                           static_cast<size_t>(nameEnd - suffix));
                if (key == "width")
                    width = value;
                else if (key == "height")
                    height = value;
            }
            else if (DeclaresXbmArray(XbmLine(data + line, data + next), words))
            {
                valuesOffset = next;
                return width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX;
            }
            line = next;
        }
    }
};

int HexDigit(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        return (c | 0x20) - 'a' + 10;
    return -1;
}

// XBM: every value the declared size needs, (width + 7) / 8 bytes a row (the
// X10 layout pads rows to whole words), as FreeImage's reader finds them: a
// byte is a run of hex digits (a leading 0x allowed) ended by any other
// character, a word an 'x' and the four characters after it. That reader
// never sees the end of the data: it would wait for a missing value forever.
bool HoldsXbmValues(const uint8_t* data, uint32_t size)
{
    XbmHeader header;
    if (!header.Read(data, size))
        return false;
    const uint32_t wordPadding = header.words && header.width % 16 >= 1 && header.width % 16 <= 8 ? 1 : 0;
    const uint64_t bytes = static_cast<uint64_t>((header.width + 7) / 8 + wordPadding) * header.height;
    // FreeImage counts the bytes in a 32-bit int.
    if (bytes > INT32_MAX)
        return false;
    uint64_t at = header.valuesOffset;
    if (header.words)
    {
        for (uint64_t word = 0; word < (bytes + 1) / 2; ++word)
        {
            const void* x = std::memchr(data + at, 'x', size - at);
            if (x == nullptr)
                return false;
            at = static_cast<uint64_t>(static_cast<const uint8_t*>(x) - data) + 5;
            if (at > size)
                return false;
        }
        return true;
    }
    for (uint64_t byte = 0; byte < bytes; ++byte)
    {
        while (at < size && HexDigit(data[at]) < 0)
            ++at;
        if (at == size)
            return false;
        uint32_t value = static_cast<uint32_t>(HexDigit(data[at++]));
        for (;; ++at)
        {
            if (at == size)
                return false;
            const int digit = HexDigit(data[at]);
            if (digit >= 0)
                value = value << 4 | static_cast<uint32_t>(digit);
            else if ((data[at] | 0x20) != 'x')
                break;
            // FreeImage refuses a value past 255 and an x that is no prefix.
            if (value > 255 || (digit < 0 && value != 0))
                return false;
        }
        ++at;
    }
    return true;
}

// The widest image format of FreeImage's bitmap of a JPEG 2000 image whose
// components have at most bits bits: 16-bit samples beyond 8.
int32_t JpegTwoThousandFormat(uint32_t bits)
{
    return bits > 8 ? ZTI_PF_R16G16B16A16 : ZTI_PF_R8G8B8A8;
}

// The image a JPEG 2000 codestream declares in its SIZ marker segment, which
// follows the start-of-codestream marker: the reference grid less its
// offset, and the most bits of any component.
bool ReadCodestreamSize(const uint8_t* data, uint64_t size, uint64_t& width, uint64_t& height, uint32_t& bits)
{
    if (size < 42 || ReadBig(data, 4) != 0xFF4FFF51)
        return false;
    const uint64_t right = ReadBig(data + 8, 4), bottom = ReadBig(data + 12, 4);
    const uint64_t left = ReadBig(data + 16, 4), top = ReadBig(data + 20, 4);
    const uint64_t components = ReadBig(data + 40, 2);
    if (left >= right || top >= bottom || components == 0 || 42 + 3 * components > size)
        return false;
    width = right - left;
    height = bottom - top;
    bits = 0;
    for (uint64_t c = 0; c < components; ++c)
        bits = std::max(bits, (data[42 + 3 * c] & 0x7Fu) + 1);
    return true;
}

// Finds the first box of type among the boxes from begin to end of a JPEG
// 2000 file: each a big-endian length (1: a 64-bit length follows the type;
// 0: up to end), a four-character type and the content.
bool FindBox(const uint8_t* data, uint64_t begin, uint64_t end, const char* type, uint64_t& content,
             uint64_t& contentEnd)
{
    for (uint64_t p = begin; end - p >= 8;)
    {
        uint64_t length = ReadBig(data + p, 4), header = 8;
        if (length == 1)
        {
            if (end - p < 16)
                return false;
            length = ReadBig(data + p + 8, 8);
            header = 16;
        }
        else if (length == 0)
            length = end - p;
        if (length < header || length > end - p)
            return false;
        if (std::memcmp(data + p + 4, type, 4) == 0)
        {
            content = p + header;
            contentEnd = p + length;
            return true;
        }
        p += length;
    }
    return false;
}

// A JP2 file: the image header box (height, width, component count, bits)
// inside the header box, and the codestream, whose own size is what is
// decoded; the larger of the two counts.
bool ReadJp2Size(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height, uint32_t& bits)
{
    uint64_t header, headerEnd, image, imageEnd, stream, streamEnd;
    if (!FindBox(data, 0, size, "jp2h", header, headerEnd) ||
        !FindBox(data, header, headerEnd, "ihdr", image, imageEnd) || imageEnd - image < 14 ||
        !FindBox(data, 0, size, "jp2c", stream, streamEnd) ||
        !ReadCodestreamSize(data + stream, streamEnd - stream, width, height, bits))
        return false;
    height = std::max(height, ReadBig(data + image, 4));
    width = std::max(width, ReadBig(data + image + 4, 4));
    bits = std::max(bits, (data[image + 10] & 0x7Fu) + 1);
    return true;
}

// MNG: FreeImage decodes the embedded PNG or JNG image, whose header chunk
// (IHDR, JHDR) gives its size, not the frame of the MNG header; the largest
// among the chunks counts. Each chunk is a big-endian length, a type, the
// data and a checksum.
bool ReadMngSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height)
{
    bool found = false;
    width = height = 0;
    for (uint64_t p = 8; p + 16 <= size; p += 12 + ReadBig(data + p, 4))
        if (std::memcmp(data + p + 4, "IHDR", 4) == 0 || std::memcmp(data + p + 4, "JHDR", 4) == 0)
        {
            width = std::max(width, ReadBig(data + p + 8, 4));
            height = std::max(height, ReadBig(data + p + 12, 4));
            found = true;
        }
    return found;
}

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

// PICT, after the 512-byte preamble that FreeImage expects of a file: the
// picture's size and frame, then the opcodes of version 2 (FreeImage takes
// no other), two bytes each at even offsets. FreeImage makes its image of
// the bounds of the first pixel opcode (BitsRect to DirectBitsRgn), or of the
// JPEG image of a QuickTime-compressed one, and reads no further; the frame
// does not count.
bool ReadPictSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height)
{
    uint64_t p = 512 + 10;
    if (size < p + 4)
        return false;
    if (ReadBig(data + p, 4) != 0x001102FF)
        return false;
    for (;;)
    {
        p = (p + 1) & ~1ull;
        if (p + 2 > size)
            return false;
        const uint32_t opcode = static_cast<uint32_t>(ReadBig(data + p, 2));
        p += 2;
        if (opcode >= 0x90 && opcode <= 0x9B)
        {
            // A direct pixel map starts with a base address, the others with
            // the row bytes; the bounds follow as top, left, bottom, right.
            const uint64_t bounds = p + (opcode >= 0x9A ? 6 : 2);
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
        if (opcode == 0x8200)
        {
            // The data's size, version, matrix, matte size and rectangle,
            // mode, source rectangle, accuracy and mask size, then the image
            // description (its size, then the codec) before the image.
            constexpr uint64_t kMatteSize = 4 + 2 + 36, kMaskSize = kMatteSize + 4 + 8 + 2 + 8 + 4;
            constexpr uint64_t kDescription = kMaskSize + 4;
            if (p + kDescription + 8 > size || ReadBig(data + p + kMatteSize, 4) != 0 ||
                ReadBig(data + p + kMaskSize, 4) != 0 ||
                std::memcmp(data + p + kDescription + 4, "jpeg", 4) != 0)
                return false;
            const uint64_t end = std::min<uint64_t>(size, p + 4 + ReadBig(data + p, 4));
            const uint64_t image = p + kDescription + ReadBig(data + p + kDescription, 4);
            return image < end && ReadJpegSize(data, image, end, width, height);
        }
        uint64_t bytes;
        if (opcode == 0xFF || !PictOpcodeDataBytes(data, size, p, opcode, bytes))
            return false;
        p += bytes;
    }
}

// What a file of a format whose size FreeImage cannot report before decoding
// declares. Formats whose checks need the size (XBM, JPEG 2000, MNG, PICT) are
// unreadable without one, since FreeImage would decode them with no bound;
// short GIF, IFF and SGI headers declare none, and FreeImage refuses them.
enum class Declaration
{
    None,
    Size,
    Unreadable,
};

Declaration ReadDeclaredSize(FreeImageFormat fileType, const uint8_t* data, uint32_t size, uint32_t& width,
                             uint32_t& height, int32_t& format)
{
    uint64_t wide = 0, high = 0;
    uint32_t bits = 0;
    bool readable;
    switch (fileType)
    {
    case FIF_GIF:
    {
        if (size < 13)
            return Declaration::None;
        // The logical screen, and the first image: past the global colour
        // table and any extensions (each a label and a chain of sub-blocks).
        width = ReadLittle(data + 6, 2);
        height = ReadLittle(data + 8, 2);
        uint64_t p = 13 + ((data[10] & 0x80) != 0 ? 3ull * (2u << (data[10] & 7)) : 0);
        while (p + 2 < size && data[p] == 0x21)
        {
            p += 2;
            while (p < size && data[p] != 0)
                p += 1ull + data[p];
            ++p;
        }
        if (p + 9 <= size && data[p] == 0x2C)
        {
            width = std::max(width, ReadLittle(data + p + 5, 2));
            height = std::max(height, ReadLittle(data + p + 7, 2));
        }
        format = ZTI_PF_R8G8B8A8; // palette pixels
        return Declaration::Size;
    }
    case FIF_IFF:
        // The bitmap header chunk among the chunks of the form: width and
        // height, big-endian, first in it.
        for (uint64_t p = 12; p + 12 <= size; p += 8 + ((ReadBig(data + p + 4, 4) + 1) & ~1ull))
            if (std::memcmp(data + p, "BMHD", 4) == 0)
            {
                width = static_cast<uint32_t>(ReadBig(data + p + 8, 2));
                height = static_cast<uint32_t>(ReadBig(data + p + 10, 2));
                format = ZTI_PF_R8G8B8A8; // palette or 24-bit pixels
                return Declaration::Size;
            }
        return Declaration::None;
    case FIF_SGI:
        if (size < 12)
            return Declaration::None;
        width = static_cast<uint32_t>(ReadBig(data + 6, 2));
        height = static_cast<uint32_t>(ReadBig(data + 8, 2));
        format = ZTI_PF_R16G16B16A16; // up to four 16-bit channels
        return Declaration::Size;
    case FIF_XBM:
    {
        XbmHeader header;
        readable = header.Read(data, size);
        wide = static_cast<uint64_t>(header.width);
        high = static_cast<uint64_t>(header.height);
        format = ZTI_PF_R8G8B8A8; // 1-bit palette pixels
        break;
    }
    case FIF_J2K:
        readable = ReadCodestreamSize(data, size, wide, high, bits);
        format = JpegTwoThousandFormat(bits);
        break;
    case FIF_JP2:
        readable = ReadJp2Size(data, size, wide, high, bits);
        format = JpegTwoThousandFormat(bits);
        break;
    case FIF_MNG:
        readable = ReadMngSize(data, size, wide, high);
        format = ZTI_PF_R16G16B16A16; // up to four 16-bit channels of a PNG
        break;
    case FIF_PICT:
        readable = ReadPictSize(data, size, wide, high);
        format = ZTI_PF_R8G8B8A8; // palette, 24- or 32-bit pixels
        break;
    default:
        return Declaration::None;
    }
    if (!readable || wide > UINT32_MAX || high > UINT32_MAX)
        return Declaration::Unreadable;
    width = static_cast<uint32_t>(wide);
    height = static_cast<uint32_t>(high);
    return Declaration::Size;
}
} // namespace

namespace
{
// The codestream of a J2K file, or of a JP2 file's codestream box, with a
// tile-part for every tile.
bool HoldsCodestreamTiles(FreeImageFormat fileType, const uint8_t* data, uint32_t size)
{
    uint64_t begin = 0, end = size;
    return (fileType != FIF_JP2 || FindBox(data, 0, size, "jp2c", begin, end)) &&
           HoldsJpegTwoThousandTiles(data + begin, end - begin);
}
} // namespace

bool HoldsDataForFreeImage(FreeImageFormat fileType, const uint8_t* data, uint32_t size)
{
    switch (fileType)
    {
    // FreeImage names any netpbm file by the first of the names its reader has.
    case FIF_PBM:
    case FIF_PGM:
    case FIF_PPM:
    case FIF_PBMRAW:
    case FIF_PGMRAW:
    case FIF_PPMRAW:
    case FIF_PFM:
        return HoldsNetpbmData(data, size);
    case FIF_BMP:
        return HoldsBmpRows(data, size);
    case FIF_DDS:
        return HoldsDdsTopLevel(data, size);
    // A Koala picture has no header: FreeImage takes any file that starts with
    // its load address for one and reads the fixed image after it into
    // storage it never clears, so a shorter file would become a picture of
    // whatever memory held before.
    case FIF_KOALA:
        return size >= kKoalaFileBytes;
    case FIF_TIFF:
        return HoldsTiffStrips(data, size);
    case FIF_PCX:
        return HoldsPcxRows(data, size);
    case FIF_XBM:
        return HoldsXbmValues(data, size);
    case FIF_ICO:
        return HoldsIconImages(data, size) && HasIconBitCounts(data, size);
    case FIF_RAS:
        return HoldsRasRows(data, size);
    case FIF_SGI:
        return HoldsSgiRows(data, size);
    case FIF_IFF:
        return HoldsIffBody(data, size);
    case FIF_PSD:
        return HoldsPsdImageData(data, size);
    case FIF_J2K:
    case FIF_JP2:
        if (!HoldsCodestreamTiles(fileType, data, size))
            return false;
        [[fallthrough]];
    default:
    {
        uint32_t width, height;
        int32_t format;
        return ReadDeclaredSize(fileType, data, size, width, height, format) != Declaration::Unreadable;
    }
    }
}

bool DeclaredSizeForFreeImage(FreeImageFormat fileType, const uint8_t* data, uint32_t size, uint32_t& width,
                              uint32_t& height, int32_t& format)
{
    return ReadDeclaredSize(fileType, data, size, width, height, format) == Declaration::Size;
}

namespace
{
// FreeImage's format detection reads bytes it never got from files shorter
// than 3 bytes; no file it reads is that short (a signature and one pixel
// take more).
constexpr uint32_t kShortestFreeImageFile = 4;

// FreeImage's format code of data, or FIF_UNKNOWN.
FREE_IMAGE_FORMAT DetectFormat(const uint8_t* data, uint32_t size)
{
    if (size < kShortestFreeImageFile)
        return FIF_UNKNOWN;
    // FreeImage only reads through the stream, but its signature wants a
    // mutable pointer.
    FIMEMORY* stream = FreeImage_OpenMemory(const_cast<BYTE*>(data), size);
    if (stream == nullptr)
        return FIF_UNKNOWN;
    const FREE_IMAGE_FORMAT fileType = FreeImage_GetFileTypeFromMemory(stream, 0);
    FreeImage_CloseMemory(stream);
    return fileType;
}
} // namespace

bool ScreenForFreeImage(const uint8_t* data, uint32_t size, FreeImageFormat& fileType,
                        uint64_t& declaredSurfaceBytes)
{
    fileType = DetectFormat(data, size);
    declaredSurfaceBytes = 0;
    // FreeImage's TGA reader trusts the packets, and writes past its bitmap
    // when they run over the image or over a row end.
    if (fileType == FIF_UNKNOWN || !HoldsDataForFreeImage(fileType, data, size) ||
        (fileType == FIF_TARGA && !IsSoundTgaForFreeImage(data, size)))
        return false;
    uint32_t width, height, surfaceBytes;
    int32_t format;
    if (FreeImage_FIFSupportsNoPixels(static_cast<FREE_IMAGE_FORMAT>(fileType)) ||
        !DeclaredSizeForFreeImage(fileType, data, size, width, height, format))
        return true;
    if (!ComputeSurfaceSize(format, width, height, surfaceBytes) || !IsInProportion(surfaceBytes, size))
        return false;
    declaredSurfaceBytes = surfaceBytes;
    return true;
}
