// The pixels of an uncompressed DDS file as its header describes them: the
// pixel format's flags, bit count and channel masks, where each channel lies
// in a pixel, the image format that holds the channels without loss, and the
// rows of the top level. The checks before decoding and the decoding process
// read a header the same way, so that the one lets through exactly the
// layouts the other reads and counts the bytes it reads.
#pragma once

#include "Image/ZtIDdsLayout.h"

#include <cstdint>

// One channel of a pixel: the run of bits its mask covers.
struct DdsMaskField
{
    uint32_t shift = 0;
    uint32_t bits = 0; // 0: the layout has no such channel

    uint32_t Read(uint32_t pixel) const { return pixel >> shift & ((1u << bits) - 1); }
};

struct DdsMaskLayout
{
    uint32_t bytesPerPixel = 0; // 1 to 4
    DdsMaskField red, green, blue, alpha;
    bool grey = false; // a luminance layout: red is the grey level of every colour channel
    // R8G8B8 or R8G8B8A8 where every channel has at most 8 bits, else
    // R16G16B16A16; with alpha where the layout has it.
    int32_t format = 0;
};

// The layout of the pixels a header describes: RGB (some colour mask), a
// luminance (its red mask) or alpha alone (its alpha mask), in pixels of 8,
// 16, 24 or 32 bits, each mask a single run of at most 16 bits inside the
// pixel. An RGB layout has alpha where the alpha-pixels flag and an alpha
// mask say so (FreeImage's reader takes no alpha without the flag), a
// luminance layout wherever it has an alpha mask (img2dds has always written
// its A8L8 and A4L4 layouts without the flag). False for other layouts:
// block formats, other bit counts, masks of scattered bits.
bool ReadDdsMaskLayout(const DDS_PIXELFORMAT& pixelFormat, DdsMaskLayout& layout);

// Whether FreeImage's DDS reader gives the pixels of a file with this header
// as its masks say: RGB layouts of blue, green and red bytes (24 bits, or 32
// with the fourth byte as alpha where the layout has alpha), and the 5-6-5,
// 5-5-5 and 4-4-4 layouts without alpha whose row pitch the header gives.
// Its reader takes 24- and 32-bit pixels as those bytes whatever the masks
// say, reads 16-bit pixels without alpha and steps through their rows by the
// length of 24-bit rows unless the header gives the pitch, makes grey levels
// of 8-bit RGB pixels and refuses luminance and alpha layouts.
bool FreeImageReadsDdsLayout(const DDS_HEADER& header, const DdsMaskLayout& layout);

// The bytes of a row of the top level, and the bytes from the start of one
// row to the next: the header's pitch where it gives one (FreeImage's reader
// steps by it), else the row's bytes.
uint64_t DdsRowBytes(const DDS_HEADER& header);
uint64_t DdsRowPitch(const DDS_HEADER& header);
