// Fuzz target: the FreeImage road in one process. The checks this process
// makes before a FreeImage decoder sees a file, then the decode and the
// conversion into the image format exactly as the decoding child runs them,
// in a process set up as the child sets itself up.
// The child is another process, which neither the sanitizers' reports nor
// the fuzzer's coverage would reach; here both see the checks, FreeImage's
// decoders behind them and the conversion. A fault inside FreeImage that the
// checks let through is contained by the child in the tool, but shows here.
#include "FuzzSupport.h"

#include "Image/ZtIFreeImageChild.h"
#include "Image/ZtIFreeImageDecode.h"
#include "Image/ZtIFreeImageInput.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ztfuzz::StartLibrary();
    static const bool prepared = (PrepareFreeImageDecodingProcess(), true);
    (void)prepared;
    FreeImageFormat fileType;
    uint64_t declaredSurfaceBytes;
    if (!ztfuzz::FitsReader(size) ||
        !ScreenForFreeImage(data, static_cast<uint32_t>(size), fileType, declaredSurfaceBytes))
        return 0;
    CFreeImageDecode decode(fileType, data, static_cast<uint32_t>(size));
    int32_t format;
    uint32_t width, height, surfaceBytes;
    if (!decode.ReadHeader(format, width, height) ||
        !IsAcceptableFreeImageHeader(format, width, height, static_cast<uint32_t>(size), surfaceBytes))
        return 0;
    // Exactly the bytes the child fills, so that the sanitizer sees a write
    // past them.
    std::vector<uint8_t> pixels(surfaceBytes);
    decode.Convert(pixels.data(), surfaceBytes);
    return 0;
}
