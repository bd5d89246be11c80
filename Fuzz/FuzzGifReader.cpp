// Fuzz target: the built-in GIF reader on arbitrary bytes.
#include "FuzzSupport.h"

#include "Image/ZtIImageLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ztfuzz::FuzzPixelReader(ReadGif, data, size);
    return 0;
}
