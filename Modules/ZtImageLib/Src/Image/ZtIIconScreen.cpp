// ICO and CUR files, checked before FreeImage decodes them: the directory,
// and every image it lists, inside the file. FreeImage's header-only load of
// an image that runs past the end branches on memory it never filled.
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"

namespace
{
// An image is a bitmap, whose info header FreeImage reads whole, or a PNG
// file, whose signature and header chunk are longer still.
constexpr uint32_t kLeastIconImageBytes = 40;
} // namespace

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
        const uint32_t bytes = ReadU32(entry, 8);
        if (bytes < kLeastIconImageBytes || static_cast<uint64_t>(ReadU32(entry, 12)) + bytes > size)
            return false;
    }
    return true;
}
