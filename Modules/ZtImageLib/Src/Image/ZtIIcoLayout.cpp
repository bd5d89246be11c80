// Icons before FreeImage: the bit count of every image stored as a bitmap.
// The directory (6 bytes, then 16 a image: its size at 8 and offset at 12)
// points at each image, a PNG file or a bitmap info header whose bit count
// lies at 14. FreeImage makes an image of any bit count, a blank one of a
// count it has no pixels for and one it overruns for counts past 32.
#include "Image/ZtIFreeImageLayouts.h"

#include "Image/ZtIFileBytes.h"

#include <cstring>

namespace
{
constexpr uint32_t kDirectoryBytes = 6;
constexpr uint32_t kEntryBytes = 16;
constexpr uint32_t kBitCountOffset = 14;

bool IsKnownBitCount(uint32_t bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}
} // namespace

bool HasIconBitCounts(const uint8_t* data, uint32_t size)
{
    const uint32_t count = ReadLittle(data + 4, 2);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* entry = data + kDirectoryBytes + kEntryBytes * i;
        const uint64_t offset = ReadU32(entry, 12);
        const uint64_t bytes = ReadU32(entry, 8);
        if (bytes >= 4 && std::memcmp(data + offset, "\x89PNG", 4) == 0)
            continue;
        if (bytes < kBitCountOffset + 2 || offset + kBitCountOffset + 2 > size ||
            !IsKnownBitCount(ReadLittle(data + offset + kBitCountOffset, 2)))
            return false;
    }
    return true;
}
