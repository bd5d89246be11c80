// The alpha channel of a grey Photoshop file's merged image (laid out as
// ZtIPsdLayout.h says), stored or packed.
#include "Image/ZtIFreeImagePsd.h"

#include "Image/ZtIFileBytes.h"
#include "Image/ZtIPackBits.h"
#include "Image/ZtIPsdLayout.h"

#include <cstring>
#include <new>

namespace
{
constexpr uint64_t kGreyMode = 1;

bool ReadLayout(const uint8_t* data, uint64_t size, PsdLayout& layout)
{
    return size >= 4 && std::memcmp(data, "8BPS", 4) == 0 && ReadPsdLayout(data, size, layout);
}

// A grey image of 8 or 16 bits with a channel after the grey one, of width x height.
bool IsGreyWithAlpha(const PsdLayout& layout, uint32_t width, uint32_t height)
{
    return layout.mode == kGreyMode && layout.channels >= 2 && (layout.depth == 8 || layout.depth == 16) &&
           layout.width == width && layout.height == height;
}
} // namespace

bool CPsdGreyAlpha::HasAlpha(const uint8_t* data, uint64_t size, uint32_t width, uint32_t height)
{
    PsdLayout layout;
    return ReadLayout(data, size, layout) && IsGreyWithAlpha(layout, width, height);
}

bool CPsdGreyAlpha::Read(const uint8_t* data, uint64_t size, uint32_t width, uint32_t height)
{
    PsdLayout layout;
    if (!ReadLayout(data, size, layout) || !IsGreyWithAlpha(layout, width, height) ||
        2 > size - layout.imageData)
        return false;
    const uint32_t bytesPerSample = static_cast<uint32_t>(layout.depth / 8);
    const uint64_t rowBytes = static_cast<uint64_t>(width) * bytesPerSample;
    const uint64_t channelBytes = rowBytes * height;
    m_Alpha.reset(new (std::nothrow) uint8_t[channelBytes]);
    if (m_Alpha == nullptr)
        return false;
    const uint64_t compression = ReadBig(data + layout.imageData, 2);
    const uint64_t at = layout.imageData + 2;
    CPsdPackedRows rows;
    if (compression == kPsdStored)
    {
        // The alpha channel comes second, after the grey one.
        if (at + channelBytes > size || channelBytes > size - at - channelBytes)
            return false;
        std::memcpy(m_Alpha.get(), data + at + channelBytes, channelBytes);
    }
    else if (compression == kPsdPackBits && rows.Begin(data, size, layout))
    {
        const uint8_t* row;
        uint64_t bytes;
        // Past the grey channel's rows to the alpha channel's.
        for (uint64_t y = 0; y < height; ++y)
            if (!rows.Next(row, bytes))
                return false;
        for (uint64_t y = 0; y < height; ++y)
        {
            uint64_t read = 0;
            if (!rows.Next(row, bytes) ||
                !UnpackBitsRow(row, bytes, read, m_Alpha.get() + y * rowBytes, rowBytes))
                return false;
        }
    }
    else
        return false;
    m_Width = width;
    m_BytesPerSample = bytesPerSample;
    return true;
}

uint32_t CPsdGreyAlpha::Alpha(uint32_t x, uint32_t y) const
{
    const uint8_t* sample = m_Alpha.get() + (static_cast<uint64_t>(y) * m_Width + x) * m_BytesPerSample;
    return static_cast<uint32_t>(ReadBig(sample, m_BytesPerSample));
}
