// A slow, direct resize used as the oracle of the resampler tests: weights
// come straight from the kernel in double precision, and every destination
// sample is the full separable sum over the source.
#pragma once

#include "Resampler/ZtIResampleFilters.h"

#include <cstdint>
#include <vector>

// Weight of every source sample in destination sample d of a resize from n to
// m samples, with the edge mode applied to each window position.
std::vector<double> ReferenceWeights(uint32_t n, uint32_t m, uint32_t d, const ResampleFilter& filter,
                                     int32_t wrap, double filterScale = 1.0);

// A sourceWidth x sourceHeight plane resized to destinationWidth x
// destinationHeight, unclamped.
std::vector<double> ReferenceResize(const std::vector<double>& source, uint32_t sourceWidth,
                                    uint32_t sourceHeight, uint32_t destinationWidth,
                                    uint32_t destinationHeight, uint32_t filter, int32_t wrap);
