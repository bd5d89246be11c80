// The road by which every input file becomes a CImage: a whole-file read into the
// file heap, then the readers in a fixed order (BMP, GIF, TGA, DDS, FreeImage, and
// last the native format, which has no magic number), then the load-time check
// that every accepted image passes before anything addresses its pixels.
#include "Image/ZtIImageLoad.h"

#include "File/ZtTLFile.h"
#include "Image/ZtIImage.h"

uint32_t CImage::LoadFile(const char* path)
{
    void* data = nullptr;
    uint64_t size = 0;
    if (!ztstd::LoadFile(path, &data, &size, nullptr))
        return 0;
    // The readers count bytes in 32 bits; a larger file is none of their formats.
    const uint32_t result = size <= 0xFFFFFFFFu ? LoadFromMemory((const uint8_t*)data, (uint32_t)size) : 0;
    ztstd::FreeFile(data, nullptr);
    return result;
}

uint32_t CImage::LoadFromMemory(const uint8_t* data, uint32_t size)
{
    // Each reader starts from an empty image, so that nothing a refusing reader
    // left behind (above all a partly read mip chain) reaches the next one. A
    // built-in reader that finds its own format malformed ends the search.
    uint32_t result = ZTI_READ_DECLINED;
    const auto offer = [&](auto&& read)
    {
        Reset();
        result = read();
        return result != ZTI_READ_DECLINED;
    };
    offer([&] { return ReadBmp(data, size, m_Width, m_Height, m_Format, m_Pixels); }) ||
        offer([&] { return ReadGif(data, size, m_Width, m_Height, m_Format, m_Pixels); }) ||
        offer([&] { return ReadTga(data, size, m_Width, m_Height, m_Format, m_Pixels); }) ||
        offer([&] { return ReadDds(data, size, m_Width, m_Height, m_Format, m_Pixels, m_MipLevels); }) ||
        offer([&] { return LoadFreeImage(data, size); }) || offer([&] { return LoadNative(data, size); });
    // An accepted image must still pass the load-time check before anything
    // addresses its pixels; one that fails it fails the load and stays empty.
    if (result == ZTI_READ_LOADED)
    {
        UpdatePitch();
        if (ValidateImage(*this))
            return 1;
    }
    Reset();
    return 0;
}
