// Fuzz target: the built-in reader of block-compressed DDS files on arbitrary
// bytes. An accepted file must give every level exactly its block surface.
#include "FuzzSupport.h"

#include "Image/ZtIImageLoad.h"
#include "Image/ZtIImageSize.h"
#include "Modules/ZtImageLib/Src/Image/ImageTestSupport.h"

#include <cstdio>
#include <cstdlib>

// Loads the input as a DDS file and, when the reader reports it loaded, checks that the top level
// and each listed mip level hold exactly the surface size of the declared format at that level's
// sides.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ztfuzz::StartLibrary();
    if (!ztfuzz::FitsReader(size))
        return 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t format = 0;
    CByteVector pixels(&TestMallocAllocator());
    CMipLevelList levels;
    if (ReadDds(data, (uint32_t)size, width, height, format, pixels, levels) != ZTI_READ_LOADED)
        return 0;
    // The bound is inclusive because level 0 is the pixels vector and levels[k - 1] holds level k;
    // with two listed levels, k takes 0, 1 and 2.
    for (uint32_t k = 0; k <= levels.GetSize(); ++k)
    {
        const CByteVector& level = k == 0 ? pixels : levels[(uint16_t)(k - 1)];
        uint32_t expected = 0;
        // A format the surface computation refuses counts as a failure too, since the reader
        // already accepted the file with it.
        if (!ComputeSurfaceSize(format, GetLevelSide(width, k), GetLevelSide(height, k), expected) ||
            level.GetSize() != expected)
        {
            std::fprintf(stderr, "fuzz: level %u of %u x %u format %d holds %u bytes, not %u\n", k, width,
                         height, format, (unsigned)level.GetSize(), expected);
            std::abort();
        }
    }
    return 0;
}
