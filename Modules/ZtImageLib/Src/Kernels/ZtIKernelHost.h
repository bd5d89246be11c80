// The kernels' host: encodes a float surface of any size into BC7 or BC6H
// blocks. A surface whose sides are not multiples of 4 is first copied into a
// padded surface of whole blocks; the dispatchers then run the kernel entry of
// the version that suits the processor.
#pragma once

#include "ZtIKernelTypes.h"

#include <cstdint>
#include <memory>

namespace ztkernel
{

// Encodes the whole surface (any width and height of at least 1; an empty
// surface writes nothing) into ceil(width / 4) x ceil(height / 4) blocks of
// 16 bytes, block rows top to bottom, blocks left to right. Throws
// std::bad_alloc when the padded copy cannot be had; the output is then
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

// Fills `padded` with a copy of `source` grown to multiples of 4 on both
// sides (stride padded width x 16); the added pixels repeat the source's
// top-left pixel. Returns the padded pixels, which `padded` points at.
// Throws std::bad_alloc when they cannot be allocated or their size does not
// fit the surface record. The source must have at least one pixel.
std::unique_ptr<float[]> PadKernelSurface(const KernelSurface& source, KernelSurface& padded);

// A kernel entry or dispatcher: encodes a surface whose sides are multiples
// of 4.
template <typename Settings>
using KernelEntry = void (*)(const KernelSurface* surface, uint8_t* output, const Settings* settings);

// The host's steps for any entry: pads when a side is not a multiple of 4
// (a surface that is already whole is encoded in place), runs the entry and
// releases the padded copy.
template <typename Settings>
void EncodeWholeBlocks(const KernelSurface& surface, uint8_t* output, const Settings* settings,
                       KernelEntry<Settings> entry)
{
    if (surface.width < 1 || surface.height < 1)
        return;
    KernelSurface whole = surface;
    std::unique_ptr<float[]> padding;
    if ((surface.width & 3) != 0 || (surface.height & 3) != 0)
        padding = PadKernelSurface(surface, whole);
    entry(&whole, output, settings);
}

} // namespace ztkernel
