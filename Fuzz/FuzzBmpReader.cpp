// Fuzz target: the built-in BMP reader on arbitrary bytes.
#include "FuzzSupport.h"

#include "Image/ZtIImageLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ztfuzz::FuzzPixelReader(ReadBmp, data, size);
    return 0;
}
