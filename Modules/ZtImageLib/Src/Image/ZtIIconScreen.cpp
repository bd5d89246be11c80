// ICO and CUR files, checked before FreeImage decodes them: the directory,
// and every image it lists, inside the file, and of a bit count FreeImage
// reads. FreeImage's header-only load of an image that runs past the end
// branches on memory it never filled; it makes an image of any bit count, a
// blank one of a count it has no pixels for and one it overruns its bitmap
// for, for counts past 32.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

#include <cstring>

namespace
{
// An image is a bitmap, whose info header FreeImage reads whole, or a PNG
// file, whose signature and header chunk are longer still.
constexpr uint32_t kLeastIconImageBytes = 40;
// The directory is 6 bytes, then 16 an image (its size at 8, its offset at
// 12); a bitmap's info header holds its bit count at 14.
constexpr uint32_t kDirectoryBytes = 6;
constexpr uint32_t kEntryBytes = 16;
constexpr uint32_t kBitCountOffset = 14;

bool IsKnownBitCount(uint32_t bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// An image inside the file: a PNG file, or a bitmap of a known bit count.
bool IsReadableIconImage(const uint8_t* image)
{
    return std::memcmp(image, "\x89PNG", 4) == 0 || IsKnownBitCount(ReadLittle(image + kBitCountOffset, 2));
}
} // namespace

bool HoldsIconImages(const uint8_t* data, uint32_t size)
{
    if (size < kDirectoryBytes)
        return false;
    const uint32_t count = ReadLittle(data + 4, 2);
    if (kDirectoryBytes + uint64_t(kEntryBytes) * count > size)
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* entry = data + kDirectoryBytes + kEntryBytes * i;
        const uint32_t bytes = ReadU32(entry, 8);
        const uint32_t offset = ReadU32(entry, 12);
        if (bytes < kLeastIconImageBytes || static_cast<uint64_t>(offset) + bytes > size ||
            !IsReadableIconImage(data + offset))
            return false;
    }
    return true;
}
