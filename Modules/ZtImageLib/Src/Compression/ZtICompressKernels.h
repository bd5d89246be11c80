// The kernel road of CImage::Compress: BC6H (unsigned) and BC7 are encoded by
// the SIMD kernels, band by band. Each band's converted pixels become the
// samples the kernels expect and are padded to whole blocks in place.
#pragma once

#include "Image/ZtIImage.h"
#include "Kernels/ZtIKernelTypes.h"

#include <cstddef>
#include <cstdint>

// Whether the kernel road encodes this target.
bool IsKernelRoadTarget(int32_t target);

// The value the BC6H kernel receives for one channel: the bit pattern of the
// channel's half (truncated), as a float number. The unsigned format has no
// negatives: negative values, -0 and NaN become 0, values above the largest
// half (infinity included) the largest half.
float Bc6hKernelValue(float channel);

// The value the BC7 kernel receives for one channel: the kernel works in
// [0, 1], so NaN and negatives become 0 and values above 1 (infinity
// included) become 1.
float Bc7KernelValue(float channel);

// Turns count four-float pixels into the samples of the target's kernel, in
// place: BC7 clamps every channel; BC6H takes the half pattern of red, green
// and blue and sets alpha to 0.
void ToKernelSamples(int32_t target, float* pixels, size_t count);

// The settings profiles of both kernels, filled once per image.
struct KernelRoadSettings
{
    ztkernel::Bc7Settings bc7;
    ztkernel::Bc6hSettings bc6h;
};
KernelRoadSettings MakeKernelRoadSettings();

// Encodes one band of kernel samples (width x rows pixels at `stride` bytes
// per row, with room for the padded band) into the blocks at `output`; the
// padding repeats `fill`, the image's top-left sample.
void EncodeKernelBand(int32_t target, float* pixels, ptrdiff_t stride, int32_t width, int32_t rows,
                      const float* fill, uint8_t* output, const KernelRoadSettings& settings);
