// The kernel road of CImage::Compress: builds the surface the kernels read
// (the float image itself for BC7, a buffer of half patterns for BC6H), fills
// the settings profile and runs the kernel host.
#include "Compression/ZtICompressKernels.h"

#include "Container/ZtTLVector.h"
#include "Kernels/ZtIKernelDispatch.h"
#include "Math/ZtTLFloat16.h"

namespace
{

constexpr float kLargestHalf = 65504.0f;

ztkernel::KernelSurface SurfaceOver(const float* pixels, const CImage& image)
{
    return {pixels, static_cast<int32_t>(image.m_Width), static_cast<int32_t>(image.m_Height),
            static_cast<ptrdiff_t>(image.m_Width) * BytesPerPixel[ZTI_PF_R32G32B32A32F]};
}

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

int32_t CompressWithKernels(const CImage& floatImage, int32_t target, CImage& destination,
                            const KernelRoadHost& host)
{
    uint8_t* const level = destination.m_Pixels.GetData();
    const float* const pixels = reinterpret_cast<const float*>(floatImage.m_Pixels.GetData());
    if (target == ZTI_PF_BC7)
    {
        ztkernel::Bc7Settings settings;
        ztkernel::InitBc7Settings(&settings);
        host.encodeBc7(SurfaceOver(pixels, floatImage), level, &settings);
        return 1;
    }

    ztkernel::Bc6hSettings settings;
    ztkernel::InitBc6hSettings(&settings);
    // The caller has checked that the four-float image's byte size fits 32
    // bits, so its float count fits the vector's index.
    const uint32_t floatCount = floatImage.m_Width * floatImage.m_Height * 4;
    CVectorPoD<float> input;
    if (input.Resize(floatCount) == 0)
        return 0;
    float* out = input.GetData();
    for (uint32_t i = 0; i < floatCount; i += 4)
    {
        out[i] = Bc6hKernelValue(pixels[i]);
        out[i + 1] = Bc6hKernelValue(pixels[i + 1]);
        out[i + 2] = Bc6hKernelValue(pixels[i + 2]);
        out[i + 3] = 0.0f;
    }
    host.encodeBc6h(SurfaceOver(out, floatImage), level, &settings);
    return 1;
}
