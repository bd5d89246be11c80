// Uncompressed DDS pixels widened from their fields: to 8 bits where no
// channel has more, else to 16, by repeating their bits. A luminance layout
// gives grey (red = green = blue). An alpha layout gives black under its
// alpha, as graphics hardware samples an alpha-only texture; img2dds's A8
// writer keeps nothing but alpha, so its files read back as they were
// written.
#include "Image/ZtIFreeImageDds.h"

#include "Image/ZtIFileBytes.h"
#include "Image/ZtIFreeImageScreens.h"
#include "Image/ZtIPixelFormats.h"

#include <cstring>

namespace
{
// A channel widened to targetBits: a missing colour channel is 0, a missing
// alpha fully opaque.
uint32_t Channel(const DdsMaskField& field, uint32_t pixel, uint32_t targetBits, uint32_t missing)
{
    return field.bits == 0 ? missing : WidenField(field.Read(pixel), field.bits, targetBits);
}
} // namespace

bool CDdsMaskedPixels::Read(const uint8_t* data, uint64_t size)
{
    DDS_HEADER header;
    if (size < DDS_DATA_OFFSET || ReadU32(data, 0) != DDS_MAGIC)
        return false;
    std::memcpy(&header, data + DDS_HEADER_OFFSET, sizeof header);
    if (!ReadDdsMaskLayout(header.ddspf, m_Layout) || FreeImageReadsDdsLayout(header, m_Layout) ||
        header.dwWidth == 0 || header.dwHeight == 0)
        return false;
    // The last row ends inside the file: every row before it starts a pitch
    // earlier.
    const uint64_t rowBytes = DdsRowBytes(header);
    m_Pitch = DdsRowPitch(header);
    uint64_t lastRowStart, levelEnd;
    if (!MultiplyChecked(m_Pitch, header.dwHeight - 1, lastRowStart) ||
        !AddChecked(lastRowStart, rowBytes, levelEnd) || levelEnd > size - DDS_DATA_OFFSET)
        return false;
    m_Rows = data + DDS_DATA_OFFSET;
    m_Width = header.dwWidth;
    m_Height = header.dwHeight;
    return true;
}

void CDdsMaskedPixels::StoreRow(uint32_t y, uint8_t* target) const
{
    const uint8_t* source = m_Rows + m_Pitch * y;
    const uint32_t bytes = m_Layout.bytesPerPixel;
    const DdsMaskLayout& layout = m_Layout;
    const DdsMaskField& green = layout.grey ? layout.red : layout.green;
    const DdsMaskField& blue = layout.grey ? layout.red : layout.blue;
    for (uint32_t x = 0; x < m_Width; ++x, source += bytes)
    {
        const uint32_t pixel = ReadLittle(source, bytes);
        if (layout.format == ZTI_PF_R16G16B16A16)
        {
            const uint64_t r = Channel(layout.red, pixel, 16, 0), g = Channel(green, pixel, 16, 0),
                           b = Channel(blue, pixel, 16, 0), a = Channel(layout.alpha, pixel, 16, 0xFFFF);
            StorePixelWord(target, r << 48 | g << 32 | b << 16 | a);
            target += 8;
            continue;
        }
        const uint32_t r = Channel(layout.red, pixel, 8, 0), g = Channel(green, pixel, 8, 0),
                       b = Channel(blue, pixel, 8, 0);
        if (layout.format == ZTI_PF_R8G8B8A8)
        {
            StorePixelWord32(target, r << 24 | g << 16 | b << 8 | Channel(layout.alpha, pixel, 8, 0xFF));
            target += 4;
        }
        else
        {
            StorePixelWord32(target, r << 16 | g << 8 | b);
            target += 3;
        }
    }
}
