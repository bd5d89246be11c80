// One FreeImage decode, as the decoding child runs it: the format and size
// the image will have (from the header alone where FreeImage's reader can
// stop after it), then the decode and the conversion of FreeImage's bitmap
// into the top level of an image of that format (rows top-down, values
// copied without scaling or clamping).
#pragma once

#include <cstdint>

struct FIBITMAP;
struct FIMEMORY;

class CFreeImageDecode
{
public:
    // data (FreeImage's format code fileType) stays the caller's and must
    // outlive the decode; FreeImage may write to it.
    CFreeImageDecode(int32_t fileType, uint8_t* data, uint32_t size);
    ~CFreeImageDecode();
    CFreeImageDecode(const CFreeImageDecode&) = delete;
    CFreeImageDecode& operator=(const CFreeImageDecode&) = delete;

    // The image format, width and height of the image. False when FreeImage
    // cannot read the file or its pixel type has no image format.
    bool ReadHeader(int32_t& format, uint32_t& width, uint32_t& height);

    // Decodes the file (unless reading the header did) and stores its pixels
    // into pixels, laid out as the top level of an image of the format and
    // size ReadHeader gave, over bytes zeroed bytes (GetSurfaceSize of it).
    // False when the decoded bitmap is not what the header said or lacks
    // what its type needs (a palette, colour masks, rows).
    bool Convert(uint8_t* pixels, uint64_t bytes);

private:
    int32_t m_FileType;
    FIMEMORY* m_Stream;
    FIBITMAP* m_Bitmap = nullptr;
    bool m_HasPixels = false;
    int32_t m_Format = -1;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
};

// Whether format is one that a FreeImage pixel type becomes.
bool IsFreeImageTargetFormat(int32_t format);
