// TIFF files, checked before FreeImage decodes them: the strips or tiles of
// the first image must lie inside the file. The TIFF library reads a strip
// that runs past the end as far as there are bytes, and FreeImage keeps the
// image with the rest made up.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

namespace
{
// The offsets or byte counts of a TIFF file's strips or tiles: how many, where
// the array lies and how wide each value is.
struct TiffArray
{
    uint64_t values = 0;
    uint64_t offset = 0;
    uint32_t bytes = 0;
};
} // namespace

// TIFF, classic or BigTIFF in either byte order: the first image's strips
// (StripOffsets and StripByteCounts) and tiles (TileOffsets and
// TileByteCounts) inside the file. Both pairs are checked where present,
// since the library takes whichever it reads last; an image without one
// complete pair, or with unequal numbers of offsets and counts, declares no
// extent to check.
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
