// The sizing rules of one input: prescale, relative scale, the power-of-two
// rule and the clamp, applied in that order to the loaded image's size.
#pragma once

#include "Img2DdsOptions.h"

#include <cstdint>

// Works out the size the top level is resized to. Returns false when the
// options give no usable size (a scale that is not a positive finite number,
// a negative prescale, a side of 0, or a side beyond 32 bits).
bool ComputeTargetSize(const ConvertOptions& options, uint32_t sourceWidth, uint32_t sourceHeight,
                       uint32_t& targetWidth, uint32_t& targetHeight);
