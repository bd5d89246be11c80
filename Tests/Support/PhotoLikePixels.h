// Photo-like RGBA8 pictures for the benchmarks: smooth colour noise over
// several octaves with a few hard edges, so that encoders and image codecs
// meet the detail and gradients of a real photograph rather than flat colour.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport
{

// width * height RGBA8 pixels, rows top-down. The picture is one fixed field:
// a smaller size is its top-left corner.
std::vector<uint8_t> MakePhotoLikePixels(int width, int height);

} // namespace testsupport
