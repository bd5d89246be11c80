// Fixtures and measures for the compression tests: float RGBA test images
// (a photo-like image made by ImageMagick, synthetic patterns), a plain
// block-by-block encoder loop, error measures, and a DDS round trip through
// Debian's python3-pil as a second decoder.
#pragma once

#include "Compression/ZtIDxtBlock.h"

#include "Support/DecodeBc1To5.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dxttest
{

struct FloatImage
{
    int width = 0;
    int height = 0;
    std::vector<float> rgba; // row-major, four floats per pixel

    float* At(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const float* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

inline constexpr ColorMetric kDefaultMetric = {0.212639f, 0.71516865f, 0.07219232f, 0.0f};

// A smooth, photo-like opaque image from ImageMagick's plasma (fixed seed),
// softened a little. Empty when convert cannot be run.
FloatImage MakePhotoFixture(int width, int height);

// An image whose pixel (x, y) is f(x, y).
FloatImage MakeImage(int width, int height, const std::function<void(int, int, float*)>& f);

// Encodes every block in row-major block order; pixels outside the image are
// zero and left out of the block's mask.
std::vector<uint8_t> EncodeBlocks(const FloatImage& image, int32_t word, size_t blockBytes,
                                  const ColorMetric& metric = kDefaultMetric);

// Errors between an 8-bit decode and the float source over one channel.
struct ChannelError
{
    double rms = 0;
    double max = 0;
};
ChannelError MeasureChannel(const FloatImage& source, const std::vector<uint8_t>& decoded, int channel);

// Writes a DDS file with a four-character code (DXT1, DXT3, DXT5, ATI1, ATI2)
// and decodes it with python3-pil to RGBA8. Empty on failure.
std::vector<uint8_t> DecodeWithPil(const std::string& fourCC, int width, int height,
                                   const std::vector<uint8_t>& blocks);

} // namespace dxttest
