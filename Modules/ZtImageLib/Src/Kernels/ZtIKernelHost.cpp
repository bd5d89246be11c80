// The kernels' host: padding to whole blocks and the dispatchers that run the
// version of a kernel entry suiting the processor. Baseline code.
#include "ZtIKernelHost.h"

#include "ZtIKernelDispatch.h"
#include "ZtIKernelVersions.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace ztkernel
{

std::unique_ptr<float[]> PadKernelSurface(const KernelSurface& source, KernelSurface& padded)
{
    // Formed in 64 bits: the sides of the record are int32, and the float
    // count of a large surface exceeds 32 bits.
    const int64_t width = (static_cast<int64_t>(source.width) + 3) & ~int64_t{3};
    const int64_t height = (static_cast<int64_t>(source.height) + 3) & ~int64_t{3};
    constexpr int64_t kMaxSide = INT32_MAX & ~int32_t{3};
    constexpr uint64_t kMaxFloats = PTRDIFF_MAX / sizeof(float);
    if (width > kMaxSide || height > kMaxSide ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxFloats / 4)
        throw std::bad_array_new_length();
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::unique_ptr<float[]> pixels(new float[pixelCount * 4]);

    float fill[4];
    std::memcpy(fill, source.pixels, sizeof(fill));
    for (size_t pixel = 0; pixel < pixelCount; ++pixel)
        std::memcpy(&pixels[pixel * 4], fill, sizeof(fill));

    const size_t stride = static_cast<size_t>(width) * 16;
    const size_t rowBytes = static_cast<size_t>(source.width) * 16;
    const uint8_t* sourceRow = reinterpret_cast<const uint8_t*>(source.pixels);
    uint8_t* paddedRow = reinterpret_cast<uint8_t*>(pixels.get());
    for (int32_t y = 0; y < source.height; ++y)
    {
        std::memcpy(paddedRow, sourceRow, rowBytes);
        sourceRow += source.stride;
        paddedRow += stride;
    }

    padded.pixels = pixels.get();
    padded.width = static_cast<int32_t>(width);
    padded.height = static_cast<int32_t>(height);
    padded.stride = static_cast<ptrdiff_t>(stride);
    return pixels;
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
