// Photoshop files before FreeImage (laid out as ZtIPsdLayout.h says): the
// header's depth and channel count, the sections before the image data, and
// the rows of the image, stored or packed. FreeImage takes a
// depth it has no pixels for as rows of no bytes, reads rows a file cut short
// lacks as zeros, leaves the rest of a packed row that decodes short as the
// row before it left its buffer, and fails on a run past the row's end.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"
#include "Image/ZtIPackBits.h"
#include "Image/ZtIPsdLayout.h"

namespace
{
// Whether every packed row of the image lies inside the file and decodes to
// exactly a row of rowBytes bytes: codes after a full row, but those that
// stand for nothing, would run past its end (FreeImage's reader would copy
// or fill a negative count of bytes).
bool PackedRowsFill(const uint8_t* data, uint64_t size, const PsdLayout& layout, uint64_t rowBytes)
{
    CPsdPackedRows rows;
    if (!rows.Begin(data, size, layout))
        return false;
    for (uint64_t r = 0; r < layout.channels * layout.height; ++r)
    {
        const uint8_t* row;
        uint64_t packed, at = 0;
        if (!rows.Next(row, packed) || !UnpackBitsRow(row, packed, at, nullptr, rowBytes))
            return false;
        for (; at < packed; ++at)
            if (static_cast<int8_t>(row[at]) != -128)
                return false;
    }
    return true;
}
} // namespace

bool HoldsPsdImageData(const uint8_t* data, uint32_t size)
{
    PsdLayout layout;
    if (!ReadPsdLayout(data, size, layout) || layout.channels == 0 ||
        (layout.depth != 1 && layout.depth != 8 && layout.depth != 16 && layout.depth != 32) ||
        2 > size - layout.imageData)
        return false;
    const uint32_t compression = ReadBig(data + layout.imageData, 2);
    const uint64_t rowBytes = layout.depth == 1 ? (layout.width + 7) / 8 : layout.width * (layout.depth / 8);
    if (compression == kPsdPackBits)
        return PackedRowsFill(data, size, layout, rowBytes);
    if (compression != kPsdStored)
        return true;
    return layout.height == 0 || rowBytes * layout.channels <= (size - layout.imageData - 2) / layout.height;
}
