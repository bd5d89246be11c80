// Photoshop files, big-endian: a 26-byte header (signature, version 1 for PSD
// or 2 for PSB, channels, height, width, depth, colour mode), the colour mode
// data, the image resources and the layer and mask information, each after
// its length (8 bytes long for the last in a PSB file), then the merged
// image: its compression, and each channel's rows one channel after the
// other, stored, or run-length coded (PackBits) after a table of every row's
// byte count (2 bytes each, 4 in a PSB file).
#include "Image/ZtIFreeImagePsd.h"

#include "Image/ZtIFileBytes.h"

#include <cstring>
#include <new>

namespace
{
constexpr uint64_t kHeaderBytes = 26;
constexpr uint64_t kGreyMode = 1;
constexpr uint64_t kStored = 0;
constexpr uint64_t kRunLength = 1;

struct PsdLayout
{
    bool large; // PSB
    uint64_t channels, width, height, depth, mode;
    uint64_t imageData; // where the merged image's compression lies
};

bool ReadLayout(const uint8_t* data, uint64_t size, PsdLayout& layout)
{
    if (size < kHeaderBytes || std::memcmp(data, "8BPS", 4) != 0)
        return false;
    layout.large = ReadBig(data + 4, 2) == 2;
    layout.channels = ReadBig(data + 12, 2);
    layout.height = ReadBig(data + 14, 4);
    layout.width = ReadBig(data + 18, 4);
    layout.depth = ReadBig(data + 22, 2);
    layout.mode = ReadBig(data + 24, 2);
    uint64_t at = kHeaderBytes;
    for (const uint32_t lengthBytes : {4u, 4u, layout.large ? 8u : 4u})
    {
        if (lengthBytes > size - at)
            return false;
        const uint64_t length = ReadBig(data + at, lengthBytes);
        at += lengthBytes;
        if (length > size - at)
            return false;
        at += length;
    }
    layout.imageData = at;
    return true;
}

// Unpacks one PackBits-coded row of in (inBytes) into exactly outBytes of
// out; false when the codes run past either.
bool UnpackBits(const uint8_t* in, uint64_t inBytes, uint8_t* out, uint64_t outBytes)
{
    uint64_t i = 0, o = 0;
    while (o < outBytes)
    {
        if (i >= inBytes)
            return false;
        const int32_t code = static_cast<int8_t>(in[i++]);
        if (code == -128)
            continue;
        const uint64_t count = code >= 0 ? static_cast<uint64_t>(code) + 1 : static_cast<uint64_t>(1 - code);
        const uint64_t stored = code >= 0 ? count : 1;
        if (stored > inBytes - i || count > outBytes - o)
            return false;
        if (code >= 0)
            std::memcpy(out + o, in + i, count);
        else
            std::memset(out + o, in[i], count);
        i += stored;
        o += count;
    }
    return true;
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
    uint64_t at = layout.imageData + 2;
    if (compression == kStored)
    {
        // The alpha channel comes second, after the grey one.
        if (at + channelBytes > size || channelBytes > size - at - channelBytes)
            return false;
        std::memcpy(m_Alpha.get(), data + at + channelBytes, channelBytes);
    }
    else if (compression == kRunLength)
    {
        const uint32_t countBytes = layout.large ? 4 : 2;
        const uint64_t counts = layout.channels * height;
        if (counts * countBytes > size - at)
            return false;
        const uint8_t* table = data + at;
        at += counts * countBytes;
        // Past the grey channel's rows to the alpha channel's.
        for (uint64_t row = 0; row < height; ++row)
            at += ReadBig(table + row * countBytes, countBytes);
        for (uint64_t row = 0; row < height; ++row)
        {
            const uint64_t bytes = ReadBig(table + (height + row) * countBytes, countBytes);
            if (at > size || bytes > size - at ||
                !UnpackBits(data + at, bytes, m_Alpha.get() + row * rowBytes, rowBytes))
                return false;
            at += bytes;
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
