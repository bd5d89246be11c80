// The road by which every input file becomes a CImage: a whole-file read into the
// file heap, then the readers in a fixed order (BMP, GIF, TGA, DDS, FreeImage, and
// last the native format, which has no magic number), then the load-time check
// that every accepted image passes before anything addresses its pixels; and
// the caller's size check as the readers ask it.
#include "Image/ZtIImageLoad.h"

#include "File/ZtTLFile.h"
#include "Image/ZtIImage.h"

bool AcceptsImageSize(const ImageSizeCheck* check, int32_t format, uint32_t width, uint32_t height)
{
    return check == nullptr || check->accepts(check->context, format, width, height);
}

bool ComputeAcceptedSurfaceSize(const ImageSizeCheck* check, int32_t format, uint32_t width, uint32_t height,
                                uint32_t& bytes)
{
    return ComputeSurfaceSize(format, width, height, bytes) && AcceptsImageSize(check, format, width, height);
}

uint32_t CImage::LoadFile(const char* path, const ImageSizeCheck* sizeCheck, int* openError)
{
    void* data = nullptr;
    uint64_t size = 0;
    if (!ztstd::LoadFile(path, &data, &size, nullptr, openError))
        return 0;
    // The readers count bytes in 32 bits; a larger file is none of their formats.
    const uint32_t result = size <= 0xFFFFFFFFu ? LoadFromMemory(static_cast<const uint8_t*>(data),
                                                                 static_cast<uint32_t>(size), sizeCheck)
                                                : 0;
    ztstd::FreeFile(data, nullptr);
    return result;
}

uint32_t CImage::LoadFromMemory(const uint8_t* data, uint32_t size, const ImageSizeCheck* sizeCheck)
{
    // Each reader starts from an empty image, so that nothing a refusing reader
    // left behind (above all a partly read mip chain) reaches the next one. A
    // built-in reader that finds its own format malformed, or an image the size
    // check refuses, ends the search.
    uint32_t result = ZTI_READ_DECLINED;
    bool offeredToFreeImage = false;
    const auto offer = [&](auto&& read)
    {
        Reset();
        result = read();
        return result != ZTI_READ_DECLINED;
    };
    offer([&] { return ReadBmp(data, size, m_Width, m_Height, m_Format, m_Pixels, sizeCheck); }) ||
        offer([&] { return ReadGif(data, size, m_Width, m_Height, m_Format, m_Pixels, sizeCheck); }) ||
        offer([&] { return ReadTga(data, size, m_Width, m_Height, m_Format, m_Pixels, sizeCheck); }) ||
        offer(
            [&]
            { return ReadDds(data, size, m_Width, m_Height, m_Format, m_Pixels, m_MipLevels, sizeCheck); }) ||
        offer(
            [&]
            {
                offeredToFreeImage = true;
                return LoadFreeImage(data, size, sizeCheck);
            }) ||
        offer([&] { return LoadNative(data, size, sizeCheck); });
    // An accepted image must still pass the load-time check before anything
    // addresses its pixels; one that fails it fails the load and stays empty.
    if (result == ZTI_READ_LOADED)
    {
        UpdatePitch();
        if (ValidateImage(*this))
            return 1;
    }
    // An input that reached FreeImage and failed in the end (every reader
    // declined it, a reader refused it, or it failed the check) may have taken
    // the decoding process over, in its format's detection at the earliest;
    // one that loads, such as a native file FreeImage claimed no format for,
    // keeps it.
    if (offeredToFreeImage)
        EndFailedFreeImageInput();
    Reset();
    return 0;
}
