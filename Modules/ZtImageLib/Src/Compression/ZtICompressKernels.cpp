// The kernel road of CImage::Compress: the samples the BC6H and BC7 kernels
// receive, their settings profiles, and the encoding of one padded band.
#include "Compression/ZtICompressKernels.h"

#include "Kernels/ZtIKernelDispatch.h"
#include "Kernels/ZtIKernelHost.h"
#include "Math/ZtTLFloat16.h"

namespace
{

constexpr float kLargestHalf = 65504.0f;

} // namespace

bool IsKernelRoadTarget(int32_t target)
{
    return target == ZTI_PF_BC6HU || target == ZTI_PF_BC7;
}

float Bc6hKernelValue(float channel)
{
    // Written so that NaN fails the first test.
    const float value = channel > 0.0f ? (channel < kLargestHalf ? channel : kLargestHalf) : 0.0f;
    return static_cast<float>(CFloat16(value).m_Bits);
}

float Bc7KernelValue(float channel)
{
    // Written so that NaN fails the first test.
    return channel > 0.0f ? (channel < 1.0f ? channel : 1.0f) : 0.0f;
}

void ToKernelSamples(int32_t target, float* pixels, size_t count)
{
    float* const end = pixels + 4 * count;
    if (target == ZTI_PF_BC7)
    {
        for (float* channel = pixels; channel != end; ++channel)
            *channel = Bc7KernelValue(*channel);
        return;
    }
    for (float* pixel = pixels; pixel != end; pixel += 4)
    {
        pixel[0] = Bc6hKernelValue(pixel[0]);
        pixel[1] = Bc6hKernelValue(pixel[1]);
        pixel[2] = Bc6hKernelValue(pixel[2]);
        pixel[3] = 0.0f;
    }
}

KernelRoadSettings MakeKernelRoadSettings()
{
    KernelRoadSettings settings;
    ztkernel::InitBc7Settings(&settings.bc7);
    ztkernel::InitBc6hSettings(&settings.bc6h);
    return settings;
}

void EncodeKernelBand(int32_t target, float* pixels, ptrdiff_t stride, int32_t width, int32_t rows,
                      const float* fill, uint8_t* output, const KernelRoadSettings& settings)
{
    if (target == ZTI_PF_BC7)
        ztkernel::EncodePaddedBand(pixels, stride, width, rows, fill, output, &settings.bc7,
                                   &ztkernel::DispatchEncodeBc7);
    else
        ztkernel::EncodePaddedBand(pixels, stride, width, rows, fill, output, &settings.bc6h,
                                   &ztkernel::DispatchEncodeBc6h);
}
