// The pixels of an uncompressed DDS file that FreeImage's DDS reader gets
// wrong or refuses (see FreeImageReadsDdsLayout), read in the decoding
// process from the top level's rows by the masks of the file's pixel format:
// red and blue swapped in pixels of other byte orders, 10- and 16-bit
// channels, the alpha of 16-bit pixels, 8-bit RGB, luminance and alpha
// layouts. The pixels go to an image format that keeps every channel's
// precision (DdsMaskLayout::format).
#pragma once

#include "Image/ZtIDdsMaskLayout.h"

#include <cstdint>

class CDdsMaskedPixels
{
public:
    // Reads the header of data; true when the file's pixels are read here: a
    // layout read by its masks that FreeImage's reader does not give as it
    // is, of an image of at least one pixel whose top level lies inside the
    // file. data must outlive the reading of the rows.
    bool Read(const uint8_t* data, uint64_t size);

    int32_t Format() const { return m_Layout.format; }
    uint32_t Width() const { return m_Width; }
    uint32_t Height() const { return m_Height; }

    // Stores row y of the top level (top row first) as Width() pixels of
    // Format() from target on, once Read succeeded. The pixels are written as
    // the 32- or 64-bit words of the image format, so target needs the spare
    // bytes of an image level after the row's last pixel.
    void StoreRow(uint32_t y, uint8_t* target) const;

private:
    const uint8_t* m_Rows = nullptr; // the top level's first row
    uint64_t m_Pitch = 0;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    DdsMaskLayout m_Layout;
};
