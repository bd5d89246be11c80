// The kernels' host: encodes a float surface of any size into BC7 or BC6H
// blocks. A surface whose sides are not multiples of 4 is encoded strip by
// strip through a buffer padded to whole blocks; the dispatchers run the
// kernel entry of the version that suits the processor.
#pragma once

#include "ZtIKernelTypes.h"

#include <cstdint>
#include <memory>

namespace ztkernel
{

// Encodes the whole surface (any width and height of at least 1; an empty
// surface writes nothing) into ceil(width / 4) x ceil(height / 4) blocks of
// 16 bytes, block rows top to bottom, blocks left to right. Throws
// std::bad_alloc when the strip buffer cannot be had; the output is then
// untouched.
void EncodeBc7Surface(const KernelSurface& surface, uint8_t* output, const Bc7Settings* settings);
void EncodeBc6hSurface(const KernelSurface& surface, uint8_t* output, const Bc6hSettings* settings);

// The dispatch rule: the SSE4.1 version where the processor has it, else the
// SSE2 version. The surface's sides must be multiples of 4.
void DispatchEncodeBc7(const KernelSurface* surface, uint8_t* output, const Bc7Settings* settings);
void DispatchEncodeBc6h(const KernelSurface* surface, uint8_t* output, const Bc6hSettings* settings);

// The same rule for the BC1 and BC3 kernels, which nothing in the tool
// calls and no host pads for.
void DispatchEncodeBc1(const KernelSurface* surface, uint8_t* output);
void DispatchEncodeBc3(const KernelSurface* surface, uint8_t* output);

// Block rows of one strip: the host encodes a surface that is not whole
// blocks through a buffer of this many block rows at a time.
constexpr int32_t kKernelStripBlockRows = 12;

// Pads a band to whole blocks in place: in rows 0 to height - 1 the pixels
// from `width` up to the next multiple of 4, and every pixel of the rows from
// `height` up to the next multiple of 4, take the four floats of `fill`.
// `pixels` must have room for the padded band, rows `stride` bytes apart.
void PadBlockEdges(float* pixels, ptrdiff_t stride, int32_t width, int32_t height, const float* fill);

// A kernel entry or dispatcher: encodes a surface whose sides are multiples
// of 4.
template <typename Settings>
using KernelEntry = void (*)(const KernelSurface* surface, uint8_t* output, const Settings* settings);

// Encodes a band held in a buffer with room for its whole blocks: pads its
// edges with `fill` (PadBlockEdges), then runs the entry over the padded band.
template <typename Settings>
void EncodePaddedBand(float* pixels, ptrdiff_t stride, int32_t width, int32_t height, const float* fill,
                      uint8_t* output, const Settings* settings, KernelEntry<Settings> entry)
{
    PadBlockEdges(pixels, stride, width, height, fill);
    const KernelSurface band = {pixels, (width + 3) & ~3, (height + 3) & ~3, stride};
    entry(&band, output, settings);
}

// The buffer of one strip of a surface that is not whole blocks: padded
// width x kKernelStripBlockRows block rows (fewer for a shorter surface), four
// floats per pixel. Throws std::bad_alloc when it cannot be allocated or the
// padded sides do not fit the surface record.
struct KernelStrip
{
    std::unique_ptr<float[]> pixels;
    int32_t paddedWidth;
    ptrdiff_t stride;
};
KernelStrip AllocateKernelStrip(const KernelSurface& surface);

// Copies `rows` rows of the surface from row `top` into the strip.
void CopyIntoStrip(const KernelSurface& surface, int32_t top, int32_t rows, const KernelStrip& strip);

// The host's steps for any entry. A surface that is whole blocks is encoded
// in place. Any other is encoded strip by strip: its rows are copied into one
// strip buffer, the last block column and (in the last strip) the last block
// row are padded with the surface's top-left pixel, and the entry encodes the
// strip; the blocks come out in the order of the whole surface.
template <typename Settings>
void EncodeWholeBlocks(const KernelSurface& surface, uint8_t* output, const Settings* settings,
                       KernelEntry<Settings> entry)
{
    if (surface.width < 1 || surface.height < 1)
        return;
    if ((surface.width & 3) == 0 && (surface.height & 3) == 0)
    {
        entry(&surface, output, settings);
        return;
    }
    const KernelStrip strip = AllocateKernelStrip(surface);
    const size_t stripBytes = static_cast<size_t>(strip.paddedWidth / 4) * kKernelStripBlockRows * 16;
    for (int32_t top = 0; top < surface.height; top += 4 * kKernelStripBlockRows)
    {
        const int32_t rows = surface.height - top < 4 * kKernelStripBlockRows ? surface.height - top
                                                                              : 4 * kKernelStripBlockRows;
        CopyIntoStrip(surface, top, rows, strip);
        EncodePaddedBand(strip.pixels.get(), strip.stride, surface.width, rows, surface.pixels, output,
                         settings, entry);
        output += stripBytes;
    }
}

} // namespace ztkernel
