// IFF pictures, checked before FreeImage decodes them: sized from the bitmap
// header chunk (BMHD) (FreeImage's reader cannot stop after the header), and
// the body chunk (BODY) that holds the rows. A form is "FORM", its length and
// its type (ILBM: rows of bit planes, each padded to 16 pixels; PBM: rows of
// bytes, padded to an even length), then chunks of a four-character name, a
// big-endian length and the data, padded to an even length. FreeImage decodes
// every compression but none as run-length bytes, an image of no planes as
// one flat colour, and reads rows a file cut short lacks as zeros; it unpacks
// run-length rows plane row by plane row, and a run that goes on past the end
// of one throws the rest of the image out of line.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"
#include "Image/ZtIPackBits.h"

#include <cstring>

// IFF: the bitmap header chunk among the chunks of the form, its width and
// height, big-endian, first in it. FreeImage reads the chunks up to the body
// and goes by the last bitmap header before it.
bool ReadIffSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height)
{
    bool found = false;
    for (uint64_t p = 12; p + 12 <= size && std::memcmp(data + p, "BODY", 4) != 0;
         p += 8 + ((ReadBig(data + p + 4, 4) + 1) & ~1ull))
        if (std::memcmp(data + p, "BMHD", 4) == 0)
        {
            width = ReadBig(data + p + 8, 2);
            height = ReadBig(data + p + 10, 2);
            found = true;
        }
    return found;
}

namespace
{
constexpr uint64_t kChunkHeaderBytes = 8;
// FreeImage reads the whole header, whatever the chunk's length says.
constexpr uint64_t kBitmapHeaderBytes = 20;
// Compressions: none, and run-length bytes.
constexpr uint32_t kRunLength = 1;

// Whether the run-length rows in body (ByteRun1, ZtIPackBits.h) fill rows
// rows of rowBytes bytes each with no run crossing from one row into the
// next.
bool RunsFillRows(const uint8_t* body, uint64_t size, uint64_t rows, uint64_t rowBytes)
{
    uint64_t at = 0;
    for (uint64_t r = 0; r < rows; ++r)
        if (!UnpackBitsRow(body, size, at, nullptr, rowBytes))
            return false;
    return true;
}
} // namespace

bool HoldsIffBody(const uint8_t* data, uint32_t size)
{
    if (size < 12)
        return false;
    const bool planar = std::memcmp(data + 8, "ILBM", 4) == 0;
    // FreeImage's reader spins for minutes over a form that ends past the
    // end of the file, or over a chunk header cut short by the form's end.
    const uint64_t formEnd = kChunkHeaderBytes + ReadBig(data + 4, 4);
    if (formEnd > size)
        return false;
    const uint8_t* header = nullptr;
    for (uint64_t p = 12; p < formEnd;)
    {
        if (formEnd - p < kChunkHeaderBytes)
            return false;
        const uint64_t content = p + kChunkHeaderBytes;
        const uint64_t length = ReadBig(data + p + 4, 4);
        // FreeImage's reader spins for minutes over a chunk that ends past
        // the end of the form (the file's end included): it then reads on
        // into whatever follows, past the form's length.
        if (length > formEnd - content)
            return false;
        if (std::memcmp(data + p, "BMHD", 4) == 0)
        {
            if (content + kBitmapHeaderBytes > size)
                return false;
            header = data + content;
        }
        else if (std::memcmp(data + p, "BODY", 4) == 0 && header != nullptr)
        {
            const uint64_t width = ReadBig(header, 2);
            const uint64_t height = ReadBig(header + 2, 2);
            // A mask counts as one more plane.
            const uint64_t planes = header[8] + (header[9] & 1u);
            const uint32_t compression = header[10];
            if (compression > kRunLength || header[8] == 0)
                return false;
            const uint64_t planeBytes = (width + 15) / 16 * 2;
            const uint64_t rowBytes =
                planar ? planes * planeBytes : (width * (planes > 8 ? 3 : 1) + 1) / 2 * 2;
            if (compression == kRunLength)
                return planar ? RunsFillRows(data + content, length, height * planes, planeBytes)
                              : RunsFillRows(data + content, length, height, rowBytes);
            return rowBytes * height <= length && content + rowBytes * height <= size;
        }
        p = content + length + (length & 1);
    }
    // Without a header before a body FreeImage makes no image.
    return true;
}
