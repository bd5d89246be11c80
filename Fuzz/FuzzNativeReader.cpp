// Fuzz target: the reader of the image library's own format on arbitrary bytes
// (it has no magic number, so every input reaches its block decoding).
#include "FuzzSupport.h"

#include "Image/ZtIImage.h"
#include "Modules/ZtImageLib/Src/Image/ImageTestSupport.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ztfuzz::StartLibrary();
    if (!ztfuzz::FitsReader(size))
        return 0;
    CImage image;
    UseMallocStorage(image);
    if (image.LoadNative(data, (uint32_t)size) != 0 && ValidateImage(image) == 0)
    {
        std::fputs("fuzz: the native reader accepted an image that fails the load-time check\n", stderr);
        std::abort();
    }
    return 0;
}
