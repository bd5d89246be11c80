// The sizing rules of one input: prescale, relative scale, the power-of-two
// rule and the clamp, applied in that order to the loaded image's size; the
// exact size of the DDS file at that size; and whether a conversion at that
// size stays within the image object's limits.
#pragma once

#include "Img2DdsOptions.h"

#include <cstdint>

// Works out the size the top level is resized to. Returns false when the
// options give no usable size (a scale that is not a positive finite number,
// a negative prescale, a side of 0, or a side beyond 32 bits).
bool ComputeTargetSize(const ConvertOptions& options, uint32_t sourceWidth, uint32_t sourceHeight,
                       uint32_t& targetWidth, uint32_t& targetHeight);

// The exact size of the DDS file that a conversion at width x height writes:
// the magic, the header (with its extension for BC6H and BC7) and every level
// in the output format. False when it cannot be worked out or reaches 4 GiB.
bool ComputeDdsFileBytes(const ConvertOptions& options, uint32_t width, uint32_t height, uint32_t& bytes);

// Whether every image and the file that a conversion at width x height makes
// fit the image object's 32-bit byte counts: the resized top level in the
// source's pixel format, and the DDS file with its header and every level
// (the block encoders convert band by band and need no whole-level copy).
// Checked for every input at its target size, from the file's header before
// its pixels are decoded and again once it is loaded, so that a size out of
// reach fails at once instead of after gigabytes have been allocated.
bool FitsConversionLimits(const ConvertOptions& options, int32_t sourceFormat, uint32_t width,
                          uint32_t height);
