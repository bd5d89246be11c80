// CImage::Convert: a whole image, every level, into another uncompressed format.
#include "Image/ZtIImage.h"

#include <cstring>

namespace
{
// Converts one level of count pixels between two uncompressed formats.
void ConvertLevel(int32_t source, int32_t target, const uint8_t* from, uint8_t* to, uint32_t count)
{
    const bool sourcePacked = IsPackedFormat(source);
    const bool targetPacked = IsPackedFormat(target);
    if (sourcePacked && targetPacked)
    {
        ConvertRow(source, target, from, to, count);
    }
    else if (sourcePacked)
    {
        UnpackRowFunctions[target - ZTI_PF_R16G16B16A16F](source, from, to, count);
    }
    else if (targetPacked)
    {
        PackRowFunctions[source - ZTI_PF_R16G16B16A16F](from, target, to, count);
    }
    else if (source == ZTI_PF_R32G32B32A32F)
    {
        for (uint32_t i = 0; i < count; ++i, from += sizeof(float[4]), to += sizeof(uint16_t[4]))
        {
            float rgba[4];
            uint16_t halves[4];
            std::memcpy(rgba, from, sizeof rgba);
            FloatPixelToHalf(rgba, halves);
            std::memcpy(to, halves, sizeof halves);
        }
    }
    else
    {
        for (uint32_t i = 0; i < count; ++i, from += sizeof(uint16_t[4]), to += sizeof(float[4]))
        {
            uint16_t halves[4];
            float rgba[4];
            std::memcpy(halves, from, sizeof halves);
            HalfPixelToFloat(halves, rgba);
            std::memcpy(to, rgba, sizeof rgba);
        }
    }
}
} // namespace

void ConvertPixelsToFloat(int32_t format, const uint8_t* from, float* to, uint32_t count)
{
    uint8_t* const bytes = reinterpret_cast<uint8_t*>(to);
    if (format == ZTI_PF_R32G32B32A32F)
        std::memcpy(bytes, from, static_cast<size_t>(count) * sizeof(float[4]));
    else
        ConvertLevel(format, ZTI_PF_R32G32B32A32F, from, bytes, count);
}

void CImage::Convert(int32_t target, CImage& destination) const
{
    if (target == m_Format)
    {
        destination = *this;
        return;
    }
    // The converters address pixels one by one and trust every level to hold its
    // full size; block formats and broken layouts would be read by the wrong rules.
    if (!IsUncompressedFormat(m_Format) || !IsUncompressedFormat(target) || !ValidateImage(*this))
        throw ZTSTD_E_INVALIDCALL;
    if (&destination == this)
    {
        CImage converted;
        Convert(target, converted);
        destination = converted;
        return;
    }

    const uint32_t levels = GetImageLevelCount(*this);
    if (!destination.Create(target, m_Width, m_Height, levels, m_Linear))
        throw ZTSTD_E_OUTOFMEMORY;
    for (uint32_t k = 0; k < levels; ++k)
    {
        // The level's byte count fits 32 bits, so its pixel count does too.
        const uint32_t count = GetLevelSide(m_Width, k) * GetLevelSide(m_Height, k);
        if (count != 0)
            ConvertLevel(m_Format, target, GetImageLevel(*this, k).GetData(),
                         GetImageLevel(destination, k).GetData(), count);
    }
}
