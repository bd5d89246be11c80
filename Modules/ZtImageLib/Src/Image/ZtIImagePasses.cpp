// The in-place pixel passes of CImage: vertical flip of the top level, alpha
// premultiplication and normal renormalisation of every level.
#include "Image/ZtIImage.h"

#include "Heap/ZtTLHeap.h"
#include "Image/ZtIColorSpace.h"

#include <cmath>

namespace
{
// Whether the passes may address the image pixel by pixel.
bool HasPixelLayout(const CImage& image)
{
    return IsUncompressedFormat(image.m_Format) && ValidateImage(image);
}

// Calls change(rgba) for every pixel of every level with its four floats (R, G, B,
// A; absent colour 0, absent alpha 1) and stores them back when it returns true.
template <typename Change> void ForEachPixel(CImage& image, Change change)
{
    const int32_t format = image.m_Format;
    const uint32_t step = BytesPerPixel[format];
    const uint32_t levels = GetImageLevelCount(image);
    for (uint32_t k = 0; k < levels; ++k)
    {
        uint8_t* pixel = GetImageLevel(image, k).GetData();
        const uint8_t* end = pixel + static_cast<size_t>(GetLevelSide(image.m_Width, k)) *
                                         GetLevelSide(image.m_Height, k) * step;
        for (; pixel != end; pixel += step)
        {
            float rgba[4];
            if (format == ZTI_PF_R32G32B32A32F)
            {
                std::memcpy(rgba, pixel, sizeof rgba);
                if (change(rgba))
                    std::memcpy(pixel, rgba, sizeof rgba);
            }
            else if (format == ZTI_PF_R16G16B16A16F)
            {
                uint16_t halves[4];
                std::memcpy(halves, pixel, sizeof halves);
                HalfPixelToFloat(halves, rgba);
                if (change(rgba))
                {
                    FloatPixelToHalf(rgba, halves);
                    std::memcpy(pixel, halves, sizeof halves);
                }
            }
            else
            {
                UnpackPixelFloat(format, LoadPixelWord(pixel), rgba);
                if (change(rgba))
                    StorePixelMasked(pixel, PackPixelFloat(format, rgba), step);
            }
        }
    }
}
} // namespace

uint32_t CImage::FlipVertical()
{
    // A block image holds a quarter of its height in block rows; flipping it by
    // pixel rows would address memory far past its level.
    if (!HasPixelLayout(*this))
        return 0;
    if (m_Height < 2 || m_Pitch == 0)
        return 1;
    uint8_t* row = static_cast<uint8_t*>(ztstd::MainHeapAlloc(m_Pitch, 0));
    if (row == nullptr)
        return 0;
    uint8_t* pixels = m_Pixels.GetData();
    for (uint32_t top = 0, bottom = m_Height - 1; top < bottom; ++top, --bottom)
    {
        uint8_t* upper = pixels + RowOffset(m_Pitch, top);
        uint8_t* lower = pixels + RowOffset(m_Pitch, bottom);
        ztstd::MemCpy(row, upper, m_Pitch);
        ztstd::MemCpy(upper, lower, m_Pitch);
        ztstd::MemCpy(lower, row, m_Pitch);
    }
    ztstd::MainHeapFree(row);
    return 1;
}

void PremultiplyPixel(float* rgba, uint32_t linear)
{
    const float a = rgba[3];
    if (linear != 0)
    {
        for (int c = 0; c < 3; ++c)
            rgba[c] = rgba[c] * a;
    }
    else
    {
        for (int c = 0; c < 3; ++c)
            rgba[c] = LinearToSrgb(SrgbToLinear(rgba[c]) * a);
    }
}

uint32_t CImage::PremultiplyAlpha()
{
    if (!HasPixelLayout(*this))
        return 0;
    const uint32_t linear = m_Linear;
    ForEachPixel(*this,
                 [linear](float* p)
                 {
                     PremultiplyPixel(p, linear);
                     return true;
                 });
    return 1;
}

uint32_t CImage::Normalize()
{
    if (!HasPixelLayout(*this))
        return 0;
    ForEachPixel(*this,
                 [](float* p)
                 {
                     const float nx = p[0] * 2.0f - 1.0f;
                     const float ny = p[1] * 2.0f - 1.0f;
                     const float nz = p[2] * 2.0f - 1.0f;
                     const float s = nz * nz + ny * ny + nx * nx;
                     if (s == 0.0f || std::isnan(s))
                         return false;
                     const float q = 1.0f / sqrtf(s);
                     p[0] = (q * nx + 1.0f) * 0.5f;
                     p[1] = (q * ny + 1.0f) * 0.5f;
                     p[2] = (q * nz + 1.0f) * 0.5f;
                     return true;
                 });
    return 1;
}
