// Test-only writer of the image library's native format, built from its
// layout (nothing in the system writes it): the header block, the method byte
// and the level data, with compressed blocks from the LZW test encoder. The
// reader tests build every method with it; the loading and end-to-end tests
// build images of any claimed size from a few kilobytes of runs.
#pragma once

#include "Image/ZtIPixelFormats.h"
#include "Src/Misc/LzwTestEncoder.h"

#include <cstdint>
#include <vector>

namespace zttest
{
enum NativeMethod : uint8_t
{
    kRaw = 0,
    kBitPlanes = 1,
    kRunLength = 2,
    kPalette = 3,
    kChunked = 4,
};

// The header fields as a decoded header block holds them.
inline std::vector<uint8_t> HeaderFields(uint32_t width, uint32_t height, uint8_t format, uint8_t levels,
                                         uint8_t srgb)
{
    std::vector<uint8_t> fields;
    for (uint32_t value : {width, height})
        for (int i = 0; i < 4; ++i)
            fields.push_back(static_cast<uint8_t>(value >> (8 * i)));
    fields.insert(fields.end(), {format, levels, srgb});
    return fields;
}

// A whole file: header block, method byte, level data.
inline std::vector<uint8_t> NativeFile(const std::vector<uint8_t>& headerFields, uint8_t method,
                                       const std::vector<uint8_t>& levelData, uint8_t headerWidth = 0)
{
    std::vector<uint8_t> file = EncodeBlock(headerFields, headerWidth);
    file.push_back(method);
    file.insert(file.end(), levelData.begin(), levelData.end());
    return file;
}

// A run-length file of an A8 image whose every pixel is alpha: runs of 256
// pixels (and one shorter at the end) in an LZW block of 12-bit codes, which
// holds the 2 bytes per 256 pixels in a few kilobytes even for a gigapixel.
inline std::vector<uint8_t> UniformAlphaFile(uint32_t width, uint32_t height, uint8_t alpha)
{
    std::vector<uint8_t> runs;
    for (uint64_t left = static_cast<uint64_t>(width) * height; left > 0;)
    {
        const uint64_t run = left < 256 ? left : 256;
        runs.insert(runs.end(), {alpha, static_cast<uint8_t>(run - 1)});
        left -= run;
    }
    return NativeFile(HeaderFields(width, height, ZTI_PF_A8, 1, 0), kRunLength, EncodeBlock(runs, 12));
}
} // namespace zttest
