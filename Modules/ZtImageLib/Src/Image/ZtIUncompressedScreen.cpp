// Layouts whose pixel data size follows from their header, checked before
// FreeImage decodes them: binary netpbm and PFM files, uncompressed BMP rows,
// the top level of an uncompressed DDS file and a Koala picture must hold all
// of it. FreeImage's readers fill what a file lacks with zeros or with
// whatever their storage held. A 16-bit DDS layout that cannot be read by its
// masks is refused too.
#include "Image/ZtIDdsMaskLayout.h"
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

#include <algorithm>
#include <cstring>

namespace
{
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

// The 2-byte load address, then the bitmap, two colour maps and the
// background colour of a 320 x 200 picture.
constexpr uint32_t kKoalaFileBytes = 2 + 8000 + 1000 + 1000 + 1;
} // namespace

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
    // A row fits 64 bits with room to spare; all of them may not.
    uint64_t dataBytes;
    return offset < size && IsSpace(data[offset]) && MultiplyChecked(rowBytes, height, dataBytes) &&
           dataBytes <= size - offset - 1;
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
    // A row fits 64 bits with room to spare; all of them may not.
    const uint64_t stride = (width * bits + 31) / 32 * 4;
    const uint32_t offset = ReadU32(data, 10);
    uint64_t rowsBytes;
    return MultiplyChecked(stride, height, rowsBytes) && offset <= size && rowsBytes <= size - offset;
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
    // Of a 16-bit RGB layout that the decoding process cannot read by its
    // masks, FreeImage makes a black image.
    DdsMaskLayout layout;
    if ((header.ddspf.dwFlags & DDPF_RGB) != 0 && header.ddspf.dwRGBBitCount == 16 &&
        !ReadDdsMaskLayout(header.ddspf, layout))
        return false;
    const uint64_t rowBytes = DdsRowBytes(header);
    uint64_t dataBytes;
    if (!MultiplyChecked(rowBytes, header.dwHeight, dataBytes))
        return false;
    // FreeImage steps from row to row by a stated pitch, and so does the
    // decoding process, so the rows must lie inside the file at that pitch too.
    if (header.dwHeight != 0)
    {
        uint64_t pitchedBytes;
        if (!AddChecked(DdsRowPitch(header) * (header.dwHeight - 1), rowBytes, pitchedBytes))
            return false;
        dataBytes = std::max(dataBytes, pitchedBytes);
    }
    return dataBytes <= size - (4 + sizeof header);
}

// A Koala picture has no header: FreeImage takes any file that starts with
// its load address for one and reads the fixed image after it into storage
// it never clears, so a shorter file would become a picture of whatever
// memory held before.
bool HoldsKoalaPicture(uint32_t size)
{
    return size >= kKoalaFileBytes;
}
