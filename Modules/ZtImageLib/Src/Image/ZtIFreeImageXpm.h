// The transparent pixels of an XPM image, read from the file in the decoding
// process: FreeImage reads a colour named None as opaque white and keeps no
// trace of it in its bitmap, so the pixels whose code is such a colour are
// found here, from the header, the colour table and the pixel rows.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

class CXpmTransparency
{
public:
    // Reads the file's pixel codes; false when it names no None colour or
    // does not hold an image of width x height in the layout FreeImage reads.
    bool Read(const uint8_t* data, uint64_t size, uint32_t width, uint32_t height);

    // Whether pixel x of row y (top row first) is transparent; only after
    // Read succeeded.
    bool IsTransparent(uint32_t x, uint32_t y) const;

private:
    std::vector<std::string_view> m_Rows;      // every pixel row, width codes each
    std::vector<std::string_view> m_NoneCodes; // sorted
    uint32_t m_CharsPerPixel = 0;
};
