// CImage, the one image type of the system: the pixel bytes of the top level, the
// further mip levels, and the size, format, pitch and colour-space flag that
// describe them. Readers fill it, the resampler resizes it, the compressor
// encodes it and the tool writes its bytes. Its fields are read and written
// directly; the operations live with the parts that own them (creation, copying,
// conversion and the pixel passes here; loading with the readers; resizing with
// the resampler; compression with the block compressor).
//
// Level k (0 = top, k >= 1 = m_MipLevels[k - 1]) is max(1, width >> k) by
// max(1, height >> k) pixels and holds exactly GetSurfaceSize of that size: its
// rows without gaps, plus 8 spare bytes for the uncompressed formats.
#pragma once

#include "Container/ZtTLVector.h"
#include "Image/ZtIImageSize.h"
#include "Image/ZtIPixelFormats.h"

#include <cstdint>

struct CompressWeights;
struct ImageSizeCheck;

class CImage
{
public:
    CByteVector m_Pixels;      // the top level
    CMipLevelList m_MipLevels; // element k is level k + 1
    uint32_t m_Width;          // of the top level, in pixels
    uint32_t m_Height;         // of the top level, in pixels
    int32_t m_Format;          // a ZTI_PIXEL_FORMATS value; ZTI_PF_NONE while empty
    uint32_t m_Pitch;          // bytes of one row (of pixels, or of 4x4 blocks) of the top level
    uint32_t m_BytesPerPixel;  // bytes of one pixel, or of one 4x4 block
    uint32_t m_Linear;         // 1: values are linear; 0: colour is sRGB-encoded

    // Life cycle and layout.
    CImage();
    ~CImage();
    CImage(const CImage&) = delete;
    // Makes this image a copy of other. Throws ZTSTD_E_OUTOFMEMORY when storage
    // cannot be had; this image is then empty.
    CImage& operator=(const CImage& other);
    // Empties the image: no pixels, no levels, no format, linear.
    void Reset();
    // Gives the image the format, size and levels, every byte zero. A level count
    // of 1 makes the top level alone; 0 (or more than the halving chain holds)
    // makes the full chain. Returns 1, or 0 when the format is unknown, a level
    // size does not fit the 32-bit fields, or storage cannot be had.
    uint32_t Create(int32_t format, uint32_t width, uint32_t height, uint32_t levels, uint32_t linear);
    // Sets m_Pitch and m_BytesPerPixel from the format and width (0 and 0 for a
    // format without a layout or a pitch that does not fit).
    void UpdatePitch();

    // Conversion between the uncompressed formats 0-9, every level; the
    // destination may be this image itself. Throws ZTSTD_E_OUTOFMEMORY
    // when storage cannot be had, and ZTSTD_E_INVALIDCALL when either format is
    // not uncompressed or this image's levels are not a valid layout (a target
    // equal to this image's format makes a plain copy whatever the format).
    void Convert(int32_t target, CImage& destination) const;

    // Pixel passes on the uncompressed formats 0-9. They return 1, or 0 with the
    // image unchanged when it is not uncompressed, its levels are not a valid
    // layout, or (flip) the row buffer cannot be had.
    // Reverses the rows of the top level; further levels are not touched.
    uint32_t FlipVertical();
    // Multiplies R, G and B of every pixel of every level by its alpha (through
    // linear light when m_Linear is 0).
    uint32_t PremultiplyAlpha();
    // Renormalises every pixel of every level as a unit normal vector; pixels
    // whose vector has length 0 or NaN are left as they are.
    uint32_t Normalize();

    // Loading: the whole-file readers, FreeImage and the native format. Each
    // asks sizeCheck (ZtIImageLoad.h; none: every size) about the top level's
    // format and size before it decodes pixels where the header tells them,
    // after the decode where only that does; a refusal fails the load.
    // LoadFile, LoadFromMemory and LoadNative return 1 or 0, LoadFreeImage a
    // ZTI_READ_RESULTS value: broken when the check refused.
    // openError, when given, gets the system's reason when the file could not
    // be opened, else 0.
    uint32_t LoadFile(const char* path, const ImageSizeCheck* sizeCheck = nullptr, int* openError = nullptr);
    uint32_t LoadFromMemory(const uint8_t* data, uint32_t size, const ImageSizeCheck* sizeCheck = nullptr);
    uint32_t LoadFreeImage(const uint8_t* data, uint32_t size, const ImageSizeCheck* sizeCheck = nullptr);
    uint32_t LoadNative(const uint8_t* data, uint32_t size, const ImageSizeCheck* sizeCheck = nullptr);
    uint32_t ReadNativeBitPlanes(const uint8_t* data, uint32_t size, CByteVector& pixels);
    uint32_t ReadNativeRunLength(const uint8_t* data, uint32_t size, CByteVector& pixels);
    uint32_t ReadNativePalette(const uint8_t* data, uint32_t size, CByteVector& pixels);

    // Resizing of the top level. filter is a ZTI_RESAMPLE_FILTERS value, wrap a
    // ZTI_WRAP_MODES value; gamma below 0 (or NaN) selects the sRGB curves.
    uint32_t Resample(uint32_t newWidth, uint32_t newHeight, int32_t filter, CImage& destination, float gamma,
                      int32_t wrap, float filterScale) const;
    uint32_t ResizeTo(uint32_t newWidth, uint32_t newHeight, int32_t filter, CImage& destination, float gamma,
                      int32_t wrap, float filterScale) const;
    uint32_t Resize(uint32_t newWidth, uint32_t newHeight, int32_t filter, float gamma, int32_t wrap,
                    float filterScale);

    // Block compression of the top level into the block format target; weights
    // may be null. Returns 1 or 0.
    int32_t Compress(int32_t target, CImage& destination, const CompressWeights* weights) const;
};

// The check every loaded image passes before anything addresses its pixels: a
// known format; a pitch and block or pixel size as UpdatePitch sets them; a top
// level and further levels of exactly GetSurfaceSize of their sizes; and no more
// levels than the halving chain gives, except that block-format images may go on
// past the 1x1 level with further 1x1 levels (as DDS files do). Returns 1 or 0.
uint32_t ValidateImage(const CImage& image);

// Makes destination a copy of source, for callers that report failure by
// their return value. Returns 1, or 0 with destination empty when storage
// cannot be had.
uint32_t CopyImage(const CImage& source, CImage& destination);

// Converts count pixels of the uncompressed format `format` (0-9) to four
// floats each, by the same rules as CImage::Convert to ZTI_PF_R32G32B32A32F.
// Writes exactly 16 bytes per pixel; reads a packed source by 64-bit words,
// so 8 readable bytes must follow its last pixel (a level's spare bytes do).
void ConvertPixelsToFloat(int32_t format, const uint8_t* from, float* to, uint32_t count);

// Multiplies R, G and B of one four-float pixel by its alpha as
// CImage::PremultiplyAlpha does: directly when linear is nonzero, through
// linear light when it is 0.
void PremultiplyPixel(float* rgba, uint32_t linear);

// The ZTI_PIXEL_FORMATS value of a DDS four-character code or DXGI format number
// of a block format; ZTI_PF_NONE for every other value.
int32_t DdsCodeToFormat(uint32_t code);

// The bytes of level k (0: the top level).
inline CByteVector& GetImageLevel(CImage& image, uint32_t level)
{
    return level == 0 ? image.m_Pixels : image.m_MipLevels[static_cast<uint16_t>(level - 1)];
}

inline const CByteVector& GetImageLevel(const CImage& image, uint32_t level)
{
    return level == 0 ? image.m_Pixels : image.m_MipLevels[static_cast<uint16_t>(level - 1)];
}

// Levels the image holds, the top level included.
inline uint32_t GetImageLevelCount(const CImage& image)
{
    return 1u + image.m_MipLevels.GetSize();
}
