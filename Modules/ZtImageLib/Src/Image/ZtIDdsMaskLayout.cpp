// Uncompressed DDS pixel formats taken apart by their masks.
#include "Image/ZtIDdsMaskLayout.h"

#include "Image/ZtIPixelFormats.h"

#include <algorithm>
#include <bit>

namespace
{
// The field a mask covers; false when its bits are not one run of at most 16
// inside a pixel of pixelBits. A zero mask is an absent channel.
bool ReadField(uint32_t mask, uint32_t pixelBits, DdsMaskField& field)
{
    // Clearing first means a zero mask, or one that fails below, leaves the channel absent (bits
    // 0).
    field = {};
    if (mask == 0)
        return true;
    // Bits above the pixel's width fail; at 32 the test is skipped, since shifting a 32-bit value
    // by 32 is undefined.
    if (pixelBits < 32 && mask >> pixelBits != 0)
        return false;
    const uint32_t shift = static_cast<uint32_t>(std::countr_zero(mask));
    const uint32_t run = mask >> shift;
    // run & (run + 1) is zero only for a run of ones from bit 0: mask 0x7E0 gives shift 5 and run
    // 0x3F, six bits; mask 0x5 gives run 0x5, and 0x5 & 0x6 = 0x4 rejects it.
    if ((run & (run + 1)) != 0 || std::popcount(run) > 16)
        return false;
    field = {shift, static_cast<uint32_t>(std::popcount(run))};
    return true;
}
} // namespace

bool ReadDdsMaskLayout(const DDS_PIXELFORMAT& pixelFormat, DdsMaskLayout& layout)
{
    layout = {};
    const uint32_t flags = pixelFormat.dwFlags;
    const uint32_t bits = pixelFormat.dwRGBBitCount;
    // A set four-character-code flag means a block format, which has no masks to read.
    if ((flags & DDPF_FOURCC) != 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return false;
    layout.bytesPerPixel = bits / 8;
    if (!ReadField(pixelFormat.dwRBitMask, bits, layout.red) ||
        !ReadField(pixelFormat.dwGBitMask, bits, layout.green) ||
        !ReadField(pixelFormat.dwBBitMask, bits, layout.blue) ||
        !ReadField(pixelFormat.dwABitMask, bits, layout.alpha))
        return false;
    if ((flags & DDPF_RGB) != 0)
    {
        // Without the alpha-pixels flag an RGB layout drops its alpha mask even where one is set.
        if ((flags & DDPF_ALPHAPIXELS) == 0)
            layout.alpha = {};
        if (layout.red.bits == 0 && layout.green.bits == 0 && layout.blue.bits == 0)
            return false;
    }
    else if ((flags & DDPF_LUMINANCE) != 0)
    {
        layout.grey = true;
        // Luminance keeps only the red mask, as grey, plus any alpha mask; stray green and blue
        // masks are dropped.
        layout.green = layout.blue = {};
        if (layout.red.bits == 0)
            return false;
    }
    else if ((flags & DDPF_ALPHA) != 0)
    {
        layout.red = layout.green = layout.blue = {};
        if (layout.alpha.bits == 0)
            return false;
    }
    else
        return false;
    const uint32_t widest =
        std::max({layout.red.bits, layout.green.bits, layout.blue.bits, layout.alpha.bits});
    // A 5-6-5 layout (widest 6, no alpha) becomes R8G8B8, A8R8G8B8 becomes R8G8B8A8, and a 16-bit
    // luminance becomes R16G16B16A16.
    layout.format = widest > 8               ? ZTI_PF_R16G16B16A16
                    : layout.alpha.bits != 0 ? ZTI_PF_R8G8B8A8
                                             : ZTI_PF_R8G8B8;
    return true;
}

bool FreeImageReadsDdsLayout(const DDS_HEADER& header, const DdsMaskLayout& layout)
{
    const DDS_PIXELFORMAT& pixelFormat = header.ddspf;
    if ((pixelFormat.dwFlags & DDPF_RGB) == 0)
        return false;
    const uint32_t colourMasks[3] = {pixelFormat.dwRBitMask, pixelFormat.dwGBitMask, pixelFormat.dwBBitMask};
    const auto colourMasksAre = [&](uint32_t red, uint32_t green, uint32_t blue)
    { return colourMasks[0] == red && colourMasks[1] == green && colourMasks[2] == blue; };
    switch (layout.bytesPerPixel)
    {
    case 2:
        // 16-bit pixels pass only with the header's pitch, since without it FreeImage steps by the
        // length of 24-bit rows.
        return layout.alpha.bits == 0 && (header.dwFlags & DDSD_PITCH) != 0 &&
               (colourMasksAre(0xF800, 0x7E0, 0x1F) || colourMasksAre(0x7C00, 0x3E0, 0x1F) ||
                colourMasksAre(0xF00, 0xF0, 0xF));
    case 3:
        return layout.alpha.bits == 0 && colourMasksAre(0xFF0000, 0xFF00, 0xFF);
    case 4:
        // FreeImage takes the fourth byte for alpha wherever the flag is set.
        return colourMasksAre(0xFF0000, 0xFF00, 0xFF) &&
               ((pixelFormat.dwFlags & DDPF_ALPHAPIXELS) == 0 || pixelFormat.dwABitMask == 0xFF000000);
    default:
        return false;
    }
}

// Rounds up to whole bytes: 5 pixels of 24 bits give (120 + 7) / 8 = 15 bytes, and 3 of 4 bits
// give 2.
uint64_t DdsRowBytes(const DDS_HEADER& header)
{
    // Two 32-bit values: their product fits 64 bits, with room for the 7.
    return (static_cast<uint64_t>(header.ddspf.dwRGBBitCount) * header.dwWidth + 7) / 8;
}

uint64_t DdsRowPitch(const DDS_HEADER& header)
{
    return (header.dwFlags & DDSD_PITCH) != 0 ? header.dwPitchOrLinearSize : DdsRowBytes(header);
}
