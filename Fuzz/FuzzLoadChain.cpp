// Fuzz target: the whole load road, every built-in reader in order and then
// FreeImage and the native format, with the load-time check; then, on what
// loads, the passes the tool runs: flip, premultiply, renormalise, conversion
// to another pixel format and a small resize. The last input byte picks the
// conversion target, filter and wrap mode, so they vary with the input while
// its first bytes stay free to be any format's magic number.
#include "FuzzSupport.h"

#include "Base/ZtTLErrors.h"
#include "Image/ZtIImage.h"
#include "Modules/ZtImageLib/Src/Image/ImageTestSupport.h"
#include "Resampler/ZtIResampleFilters.h"

#include <cstdio>
#include <cstdlib>

namespace
{
// Above this many pixels the passes are skipped: loading is what is fuzzed,
// and a pass over a large valid image only slows the run down.
constexpr uint64_t kMaxPassPixels = 1u << 16;

void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

void RunPasses(CImage& image, uint8_t choice)
{
    if (image.FlipVertical() == 0 || image.PremultiplyAlpha() == 0 || image.Normalize() == 0)
        Fail("a pass refused a loaded uncompressed image");

    CImage converted;
    UseMallocStorage(converted);
    try
    {
        image.Convert(choice % (ZTI_PF_R32G32B32A32F + 1), converted);
    }
    catch (ZTSTD_ERRORS)
    {
        Fail("conversion of a loaded image failed");
    }
    if (ValidateImage(converted) == 0)
        Fail("a converted image fails the load-time check");

    // About one step of a mip chain, as the tool takes it.
    const uint32_t width = image.m_Width > 1 ? image.m_Width / 2 : 1;
    const uint32_t height = image.m_Height / 2 + 1;
    const int32_t filter = (int32_t)(choice % ZTI_RESAMPLE_FILTER_COUNT);
    const int32_t wrap = (int32_t)(choice / ZTI_RESAMPLE_FILTER_COUNT % 3);
    const float gamma = (choice & 128) != 0 ? -1.0f : 2.2f;
    CImage resized;
    UseMallocStorage(resized);
    // The resampler may refuse a shrink that needs more source rows at once
    // than it keeps (a tall image and a wide filter or wrapping edges); what
    // it makes must be sound.
    if (converted.ResizeTo(width, height, filter, resized, gamma, wrap, 1.0f) != 0 &&
        ValidateImage(resized) == 0)
        Fail("a resized image fails the load-time check");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ztfuzz::StartLibrary();
    if (size == 0 || !ztfuzz::FitsReader(size))
        return 0;
    CImage image;
    UseMallocStorage(image);
    if (image.LoadFromMemory(data, (uint32_t)size) == 0)
        return 0;
    if (ValidateImage(image) == 0)
        Fail("a loaded image fails the load-time check");
    if (IsUncompressedFormat(image.m_Format) && (uint64_t)image.m_Width * image.m_Height <= kMaxPassPixels)
        RunPasses(image, data[size - 1]);
    return 0;
}
