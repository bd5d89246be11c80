// The kernel road of CImage::Compress: BC6H (unsigned) and BC7 are encoded by
// the SIMD kernels on the calling thread, from the four-float copy of the
// source that the driver has made.
#pragma once

#include "Image/ZtIImage.h"
#include "Kernels/ZtIKernelHost.h"

#include <cstdint>

// The host entries the road encodes with.
struct KernelRoadHost
{
    void (*encodeBc7)(const ztkernel::KernelSurface& surface, uint8_t* output,
                      const ztkernel::Bc7Settings* settings);
    void (*encodeBc6h)(const ztkernel::KernelSurface& surface, uint8_t* output,
                       const ztkernel::Bc6hSettings* settings);
};

inline constexpr KernelRoadHost ZTI_KERNEL_HOST = {ztkernel::EncodeBc7Surface, ztkernel::EncodeBc6hSurface};

// Whether the kernel road encodes this target.
bool IsKernelRoadTarget(int32_t target);

// The value the BC6H kernel receives for one channel: the bit pattern of the
// channel's half (truncated), as a float number. The unsigned format has no
// negatives: negative values, -0 and NaN become 0, values above the largest
// half (infinity included) the largest half.
float Bc6hKernelValue(float channel);

// Encodes `floatImage` (R32G32B32A32F) into the top level of `destination`,
// already created in `target` at the same size. Returns 1, or 0 when the
// BC6H input cannot be allocated (the level stays as it was). An allocation
// failure inside the host leaves as an exception.
int32_t CompressWithKernels(const CImage& floatImage, int32_t target, CImage& destination,
                            const KernelRoadHost& host = ZTI_KERNEL_HOST);
