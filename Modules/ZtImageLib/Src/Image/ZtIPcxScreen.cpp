// PCX files, checked before FreeImage decodes them: every row of every plane
// after the header, as FreeImage's reader decodes them, and the palette of
// an 8-bit picture after the rows.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

namespace
{
constexpr uint32_t kPcxHeaderBytes = 128;
// The marker byte and 256 RGB entries at the end of an 8-bit picture of one plane.
constexpr uint32_t kPcxPaletteBytes = 1 + 768;
} // namespace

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
