// The alpha of a grey PSD image, read from the file in the decoding process:
// FreeImage reads the grey channel of such an image and leaves out the one
// after it, which holds alpha as the fourth channel of an RGB image does (and
// which FreeImage takes as alpha there).
#pragma once

#include <cstdint>
#include <memory>

class CPsdGreyAlpha
{
public:
    // Whether the file is a grey image of 8 or 16 bits with a channel after
    // the grey one, of width x height.
    static bool HasAlpha(const uint8_t* data, uint64_t size, uint32_t width, uint32_t height);

    // Reads the alpha channel of the merged image, stored or run-length
    // coded; false when the file does not hold all of it.
    bool Read(const uint8_t* data, uint64_t size, uint32_t width, uint32_t height);

    // The alpha of pixel x of row y, top row first, at the image's depth.
    uint32_t Alpha(uint32_t x, uint32_t y) const;

private:
    std::unique_ptr<uint8_t[]> m_Alpha; // the channel's rows as stored, decoded
    uint32_t m_Width = 0;
    uint32_t m_BytesPerSample = 1;
};
