// The direct reference resize of the resampler and end-to-end tests.
#include "Support/ResampleReference.h"

#include <cmath>

// Each source sample's weight in destination sample d. The kernel is centred on d's position in
// source coordinates and, when shrinking, stretched by 1/scale so it covers more source samples.
// Window positions past an edge are folded back by the wrap mode, so several taps can land on one
// source index and add up. The weights are then divided by their sum so they total 1.
std::vector<double> ReferenceWeights(uint32_t n, uint32_t m, uint32_t d, const ResampleFilter& filter,
                                     int32_t wrap, double filterScale)
{
    const double scale = (double)m / n;
    const double widening = scale < 1.0 ? scale : 1.0;
    // Example: n = 4, m = 2 gives scale 0.5, so d = 0 centres at 0.5 / 0.5 - 0.5 = 0.5, midway
    // between source samples 0 and 1.
    const double centre = (d + 0.5) / scale - 0.5;
    // Shrinking by 2 with a support of 2 gives a half width of 4 source samples; enlarging leaves
    // it at the kernel's support.
    const double halfWidth = filter.support / widening / filterScale;
    std::vector<double> weights(n, 0.0);
    double sum = 0.0;
    for (int64_t j = (int64_t)std::floor(centre - halfWidth); j <= (int64_t)std::ceil(centre + halfWidth);
         ++j)
    {
        // Multiplying by widening turns source distances back into destination units, so the
        // kernel keeps its own shape in the output.
        const double value = filter.kernel((float)((centre - j) * widening * filterScale));
        weights[WrapSamplePosition((int32_t)j, n, (ZTI_WRAP_MODES)wrap)] += value;
        sum += value;
    }
    for (double& w : weights)
        w /= sum;
    return weights;
}

std::vector<double> ReferenceResize(const std::vector<double>& source, uint32_t sourceWidth,
                                    uint32_t sourceHeight, uint32_t destinationWidth,
                                    uint32_t destinationHeight, uint32_t filter, int32_t wrap)
{
    const ResampleFilter& kernel = ResampleFilters[filter];
    std::vector<std::vector<double>> columns(destinationWidth);
    for (uint32_t x = 0; x < destinationWidth; ++x)
        columns[x] = ReferenceWeights(sourceWidth, destinationWidth, x, kernel, wrap);
    std::vector<double> result((size_t)destinationWidth * destinationHeight, 0.0);
    for (uint32_t y = 0; y < destinationHeight; ++y)
    {
        const std::vector<double> rows = ReferenceWeights(sourceHeight, destinationHeight, y, kernel, wrap);
        for (uint32_t x = 0; x < destinationWidth; ++x)
        {
            double sum = 0.0;
            // Weights outside the window are zero, so summing over the whole source gives the same
            // result as summing over the window alone.
            for (uint32_t i = 0; i < sourceHeight; ++i)
                for (uint32_t j = 0; j < sourceWidth; ++j)
                    sum += rows[i] * columns[x][j] * source[(size_t)i * sourceWidth + j];
            result[(size_t)y * destinationWidth + x] = sum;
        }
    }
    return result;
}
