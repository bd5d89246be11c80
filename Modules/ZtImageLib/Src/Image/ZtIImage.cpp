// CImage's life cycle (creation with its level chain, copying, emptying), its
// layout fields, the validation every loaded image passes, and the DDS code table.
#include "Image/ZtIImage.h"

#include "Image/ZtIDdsLayout.h"

CImage::CImage() : m_Width(0), m_Height(0), m_Format(ZTI_PF_NONE), m_Pitch(0), m_BytesPerPixel(0), m_Linear(1)
{
}

CImage::~CImage() = default;

void CImage::Reset()
{
    m_Width = 0;
    m_Height = 0;
    m_Format = ZTI_PF_NONE;
    m_Pixels.Reset();
    m_MipLevels.Reset();
    m_Pitch = 0;
    m_BytesPerPixel = 0;
    m_Linear = 1;
}

uint32_t CImage::Create(int32_t format, uint32_t width, uint32_t height, uint32_t levels, uint32_t linear)
{
    // Dropping the old pixels and levels first means the level chain below is built from nothing,
    // and no level of an earlier image survives.
    Reset();
    m_Width = width;
    m_Height = height;
    m_Format = format;
    m_Linear = linear;

    uint32_t bytes;
    // The top level's byte count comes from the format and size; an unknown format, a count past
    // 32 bits or a failed allocation ends the call with 0.
    if (!ComputeSurfaceSize(format, width, height, bytes) || !m_Pixels.Resize(bytes))
        return 0;
    // An empty top level gets no fill.
    if (bytes != 0)
        ztstd::MemSet(m_Pixels.GetData(), 0, bytes);

    // A level count of 0 wraps to the largest count: the chain then ends by itself.
    uint32_t remaining = levels - 1;
    // Both sides halve together until both reach 0. For example, 8x2 with levels 0 gives 4x1, then
    // 2x1 (h is 0, clamped to 1), then 1x1, and stops at 0x0: three further levels.
    for (uint32_t w = width >> 1, h = height >> 1; remaining != 0 && (w != 0 || h != 0); w >>= 1, h >>= 1)
    {
        const uint32_t levelWidth = w > 0 ? w : 1;
        const uint32_t levelHeight = h > 0 ? h : 1;
        // Each level is pushed empty and then sized in place through the reference taken below.
        if (!m_MipLevels.Push(CByteVector()))
        {
            // A failed level drops the whole partial chain, so no level list lacks an entry the
            // loop meant to add.
            m_MipLevels.Reset();
            return 0;
        }
        // A zero side of the top level becomes 1 below it, so a level can be
        // larger than the top level and is checked on its own.
        uint32_t levelBytes;
        CByteVector& level = m_MipLevels[static_cast<uint16_t>(m_MipLevels.GetSize() - 1)];
        if (!ComputeSurfaceSize(format, levelWidth, levelHeight, levelBytes) || !level.Resize(levelBytes))
        {
            m_MipLevels.Reset();
            return 0;
        }
        ztstd::MemSet(level.GetData(), 0, levelBytes);
        --remaining;
    }
    // The pitch needs the final format and width, so it is set only once both are stored.
    UpdatePitch();
    return 1;
}

void CImage::UpdatePitch()
{
    uint32_t pitch;
    if (!ComputeRowPitch(m_Format, m_Width, pitch))
    {
        m_Pitch = 0;
        m_BytesPerPixel = 0;
        return;
    }
    m_Pitch = pitch;
    // For block formats the field holds the bytes of one 4x4 block, not of a pixel.
    m_BytesPerPixel = IsBlockFormat(m_Format) ? GetBlockBytes(m_Format) : BytesPerPixel[m_Format];
}

CImage& CImage::operator=(const CImage& other)
{
    if (this == &other)
        return *this;
    // Resetting before copying leaves nothing of this image's own levels mixed into the copy if a
    // step throws.
    Reset();
    try
    {
        m_Width = other.m_Width;
        m_Height = other.m_Height;
        m_Format = other.m_Format;
        m_Pitch = other.m_Pitch;
        m_BytesPerPixel = other.m_BytesPerPixel;
        m_Linear = other.m_Linear;
        const uint32_t bytes = other.m_Pixels.GetSize();
        if (!m_Pixels.Resize(bytes))
            throw ZTSTD_E_OUTOFMEMORY;
        if (bytes != 0)
            ztstd::MemCpy(m_Pixels.GetData(), other.m_Pixels.GetData(), bytes);
        // Copying the level list may throw too; the handler below then empties the image again.
        m_MipLevels = other.m_MipLevels;
    }
    catch (...)
    {
        // A half-made copy would claim levels it does not hold.
        Reset();
        throw;
    }
    return *this;
}

uint32_t CopyImage(const CImage& source, CImage& destination)
{
    try
    {
        // The assignment already leaves destination empty when it throws, so the handler only
        // turns the exception into 0.
        destination = source;
        return 1;
    }
    catch (ZTSTD_ERRORS)
    {
        return 0;
    }
}

uint32_t ValidateImage(const CImage& image)
{
    const int32_t format = image.m_Format;
    uint32_t pitch;
    if (!IsValidFormat(format) || !ComputeRowPitch(format, image.m_Width, pitch))
        return 0;
    const uint32_t unitBytes = IsBlockFormat(format) ? GetBlockBytes(format) : BytesPerPixel[format];
    // The stored pitch and unit size must match what UpdatePitch would set now, or a row walk
    // would use the wrong stride.
    if (image.m_Pitch != pitch || image.m_BytesPerPixel != unitBytes)
        return 0;
    const uint32_t levels = GetImageLevelCount(image);
    if (!IsBlockFormat(format) && levels > GetFullChainLevelCount(image.m_Width, image.m_Height))
        return 0;
    // Every level, top included, must hold exactly the bytes of its halved size, since the pixel
    // passes and converters trust that count.
    for (uint32_t k = 0; k < levels; ++k)
    {
        uint32_t bytes;
        if (!ComputeSurfaceSize(format, GetLevelSide(image.m_Width, k), GetLevelSide(image.m_Height, k),
                                bytes) ||
            GetImageLevel(image, k).GetSize() != bytes)
            return 0;
    }
    return 1;
}

int32_t DdsCodeToFormat(uint32_t code)
{
    // DXGI numbers and four-character codes map into one table. DXT2 and DXT4 have only codes
    // here, and the signed BC4/BC5, BC6H and BC7 formats have only DXGI numbers.
    switch (code)
    {
    case DXGI_FORMAT_BC1_UNORM:
    case DDS_FOURCC_DXT1:
        return ZTI_PF_DXT1;
    case DDS_FOURCC_DXT2:
        return ZTI_PF_DXT2;
    case DXGI_FORMAT_BC2_UNORM:
    case DDS_FOURCC_DXT3:
        return ZTI_PF_DXT3;
    case DDS_FOURCC_DXT4:
        return ZTI_PF_DXT4;
    case DXGI_FORMAT_BC3_UNORM:
    case DDS_FOURCC_DXT5:
        return ZTI_PF_DXT5;
    case DXGI_FORMAT_BC4_UNORM:
    case DDS_FOURCC_ATI1:
        return ZTI_PF_BC4U;
    case DXGI_FORMAT_BC4_SNORM:
        return ZTI_PF_BC4S;
    case DXGI_FORMAT_BC5_UNORM:
    case DDS_FOURCC_ATI2:
        return ZTI_PF_BC5U;
    case DXGI_FORMAT_BC5_SNORM:
        return ZTI_PF_BC5S;
    case DXGI_FORMAT_BC6H_UF16:
        return ZTI_PF_BC6HU;
    case DXGI_FORMAT_BC6H_SF16:
        return ZTI_PF_BC6HS;
    case DXGI_FORMAT_BC7_UNORM:
        return ZTI_PF_BC7;
    case DXGI_FORMAT_BC7_UNORM_SRGB:
        return ZTI_PF_BC7_SRGB;
    default:
        return ZTI_PF_NONE;
    }
}
