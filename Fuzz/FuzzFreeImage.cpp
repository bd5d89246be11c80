// Fuzz target: the FreeImage road in one process. The format detection and
// the checks this process makes before a FreeImage decoder sees a file, then
// the decode and the conversion into the image format exactly as the
// decoding process runs them, in a process set up as that one sets itself up.
// That process is another one, which neither the sanitizers' reports nor the
// fuzzer's coverage would reach; here both see the detection, the checks,
// FreeImage's decoders behind them and the conversion. A fault inside
// FreeImage that the checks let through is contained by the decoding process
// in the tool, but shows here.
#include "FuzzSupport.h"

#include "Image/ZtIFreeImageDecode.h"
#include "Image/ZtIFreeImageDecodingProcess.h"
#include "Image/ZtIFreeImageDetect.h"
#include "Image/ZtIFreeImageScreening.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ztfuzz::StartLibrary();
    static const bool prepared = PrepareFreeImageDecodingProcess();
    if (!prepared || !ztfuzz::FitsReader(size))
        return 0;
    const FreeImageFormat fileType = DetectFreeImageFormat(data, static_cast<uint32_t>(size));
    FreeImageDeclaration declaration;
    if (!ScreenForFreeImage(fileType, data, static_cast<uint32_t>(size), declaration))
        return 0;
    CFreeImageDecode decode(fileType, data, static_cast<uint32_t>(size), declaration.wholeDataChecked);
    int32_t format;
    uint32_t width, height, surfaceBytes;
    if (!decode.ReadHeader(format, width, height) ||
        !IsAcceptableFreeImageHeader(format, width, height, static_cast<uint32_t>(size), surfaceBytes) ||
        !MatchesDeclaredSize(declaration, width, height) || !decode.Decode(format) ||
        !IsAcceptableFreeImageHeader(format, width, height, static_cast<uint32_t>(size), surfaceBytes))
        return 0;
    // Exactly the bytes the decoding process fills, so that the sanitizer
    // sees a write past them.
    std::vector<uint8_t> pixels(surfaceBytes);
    decode.Convert(pixels.data(), surfaceBytes);
    return 0;
}
