// The kernels' host: strips padded to whole blocks and the dispatchers that
// run the version of a kernel entry suiting the processor. Baseline code.
#include "ZtIKernelHost.h"

#include "ZtIKernelDispatch.h"
#include "ZtIKernelVersions.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace ztkernel
{

void PadBlockEdges(float* pixels, ptrdiff_t stride, int32_t width, int32_t height, const float* fill)
{
    const int32_t paddedWidth = (width + 3) & ~3;
    const int32_t paddedHeight = (height + 3) & ~3;
    uint8_t* row = reinterpret_cast<uint8_t*>(pixels);
    for (int32_t y = 0; y < paddedHeight; ++y, row += stride)
    {
        float* rowPixels = reinterpret_cast<float*>(row);
        for (int32_t x = y < height ? width : 0; x < paddedWidth; ++x)
            std::memcpy(rowPixels + 4 * static_cast<size_t>(x), fill, 4 * sizeof(float));
    }
}

KernelStrip AllocateKernelStrip(const KernelSurface& surface)
{
    // Formed in 64 bits: the sides of the record are int32, and the float
    // count of a large surface exceeds 32 bits. A padded surface that could
    // not be addressed is refused before anything is allocated.
    const int64_t width = (static_cast<int64_t>(surface.width) + 3) & ~int64_t{3};
    const int64_t height = (static_cast<int64_t>(surface.height) + 3) & ~int64_t{3};
    constexpr int64_t kMaxSide = INT32_MAX & ~int32_t{3};
    constexpr uint64_t kMaxFloats = PTRDIFF_MAX / sizeof(float);
    if (width > kMaxSide || height > kMaxSide ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxFloats / 4)
        throw std::bad_array_new_length();
    const int64_t rows = height < 4 * kKernelStripBlockRows ? height : 4 * kKernelStripBlockRows;
    KernelStrip strip;
    strip.pixels.reset(new float[static_cast<size_t>(width) * static_cast<size_t>(rows) * 4]);
    strip.paddedWidth = static_cast<int32_t>(width);
    strip.stride = static_cast<ptrdiff_t>(width) * 16;
    return strip;
}

void CopyIntoStrip(const KernelSurface& surface, int32_t top, int32_t rows, const KernelStrip& strip)
{
    const size_t rowBytes = static_cast<size_t>(surface.width) * 16;
    const uint8_t* sourceRow = reinterpret_cast<const uint8_t*>(surface.pixels) + top * surface.stride;
    uint8_t* stripRow = reinterpret_cast<uint8_t*>(strip.pixels.get());
    for (int32_t y = 0; y < rows; ++y, sourceRow += surface.stride, stripRow += strip.stride)
        std::memcpy(stripRow, sourceRow, rowBytes);
}

namespace
{

// Runs the entry of the version this processor gets.
template <typename... Args>
void RunChosenVersion(void (*sse2Entry)(Args...), void (*sse41Entry)(Args...),
                      std::type_identity_t<Args>... args)
{
    (ChooseKernelVersion() == KernelVersion::Sse41 ? sse41Entry : sse2Entry)(args...);
}

} // namespace

void DispatchEncodeBc7(const KernelSurface* surface, uint8_t* output, const Bc7Settings* settings)
{
    RunChosenVersion(&sse2::EncodeBc7Blocks, &sse41::EncodeBc7Blocks, surface, output, settings);
}

void DispatchEncodeBc6h(const KernelSurface* surface, uint8_t* output, const Bc6hSettings* settings)
{
    RunChosenVersion(&sse2::EncodeBc6hBlocks, &sse41::EncodeBc6hBlocks, surface, output, settings);
}

void DispatchEncodeBc1(const KernelSurface* surface, uint8_t* output)
{
    RunChosenVersion(&sse2::EncodeBc1Blocks, &sse41::EncodeBc1Blocks, surface, output);
}

void DispatchEncodeBc3(const KernelSurface* surface, uint8_t* output)
{
    RunChosenVersion(&sse2::EncodeBc3Blocks, &sse41::EncodeBc3Blocks, surface, output);
}

void EncodeBc7Surface(const KernelSurface& surface, uint8_t* output, const Bc7Settings* settings)
{
    EncodeWholeBlocks(surface, output, settings, &DispatchEncodeBc7);
}

void EncodeBc6hSurface(const KernelSurface& surface, uint8_t* output, const Bc6hSettings* settings)
{
    EncodeWholeBlocks(surface, output, settings, &DispatchEncodeBc6h);
}

} // namespace ztkernel
