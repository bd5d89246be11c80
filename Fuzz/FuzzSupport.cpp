// The shared start-up and checks of the fuzz targets.
#include "FuzzSupport.h"

#include "Heap/ZtTLHeap.h"
#include "Image/ZtIImageLoad.h"
#include "Image/ZtIImageSize.h"
#include "Modules/ZtImageLib/Src/Image/ImageTestSupport.h"
#include "Process/ZtTLWorkerRole.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // In a process started as one of the program's workers this runs that worker and ends;
    // otherwise it returns and the fuzzer's own loop proceeds.
    ztstd::RunWorkerIfStartedAsOne(*argc, *argv);
    return 0;
}

namespace ztfuzz
{
namespace
{
// The tool's first main-heap pool.
constexpr uint64_t kInitialMainHeapSize = 0x10000;
} // namespace

void StartLibrary()
{
    // The static local runs the lambda once per process, so the call each input makes neither
    // starts the main heap again nor initialises the image library twice.
    static const bool started = []
    {
        // The heap starts before the library initialises; a failed start aborts at once instead of
        // letting every input run against a library that has no heap.
        if (ztstd::StartMainHeap(kInitialMainHeapSize, 1) == 0)
        {
            std::fputs("fuzz: the main heap cannot be started\n", stderr);
            std::abort();
        }
        InitializeImageLibrary();
        return true;
    }();
    (void)started;
}

void FuzzPixelReader(PixelReader reader, const uint8_t* data, size_t size)
{
    StartLibrary();
    if (!FitsReader(size))
        return;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t format = 0;
    CByteVector pixels(&TestMallocAllocator());
    // Anything other than a full load is an ordinary rejection of a bad file and ends the run
    // quietly.
    if (reader(data, (uint32_t)size, width, height, format, pixels, nullptr) != ZTI_READ_LOADED)
        return;
    uint32_t expected = 0;
    // A refused format or any byte count other than the computed one aborts, so the fuzzer keeps
    // this input as a finding.
    if (!ComputeSurfaceSize(format, width, height, expected) || pixels.GetSize() != expected)
    {
        std::fprintf(stderr, "fuzz: accepted %u x %u format %d with %u pixel bytes, not %u\n", width, height,
                     format, (unsigned)pixels.GetSize(), expected);
        std::abort();
    }
}
} // namespace ztfuzz
