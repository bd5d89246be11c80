// Helpers of the image tests: the main heap for the whole run, top levels whose
// storage comes straight from malloc (so the address sanitizer sees their exact
// extent), small image builders and the CRC of PNG chunks.
#pragma once

#include "Allocator/ZtTLAllocator.h"
#include "Image/ZtIImage.h"
#include "Support/EmptyAllocator.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

// Serves blocks from malloc, exactly as large as asked.
class CMallocAllocator : public CAllocator
{
public:
    void* Alloc(uint64_t size) override { return std::malloc(size ? size : 1); }
    void* Realloc(void* block, uint64_t size) override { return std::realloc(block, size ? size : 1); }
    void Free(void* block) override { std::free(block); }
};

inline CMallocAllocator& TestMallocAllocator()
{
    static CMallocAllocator allocator;
    return allocator;
}

// Makes the image's top level take its storage from allocator from now on (the
// image must be empty).
inline void UseTopLevelAllocator(CImage& image, CAllocator* allocator)
{
    image.m_Pixels.~CByteVector();
    new (&image.m_Pixels) CByteVector(allocator);
}

// Top-level storage straight from malloc, so the address sanitizer sees its extent.
inline void UseMallocStorage(CImage& image)
{
    UseTopLevelAllocator(image, &TestMallocAllocator());
}

// The CRC-32 of PNG chunks (and zlib's), of n bytes at p.
inline uint32_t Crc32(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Pixel (x, y) of the top level as its 64-bit word.
inline uint64_t WordAt(const CImage& image, uint32_t x, uint32_t y)
{
    return LoadPixelWord(image.m_Pixels.GetData() + RowOffset(image.m_Pitch, y) +
                         (size_t)x * image.m_BytesPerPixel);
}

// Stores packed pixels of a level in increasing address order.
inline void FillLevel(CByteVector& level, int32_t format, const std::vector<uint64_t>& pixels)
{
    for (size_t i = 0; i < pixels.size(); ++i)
        StorePixelMasked(level.GetData() + i * BytesPerPixel[format], pixels[i], BytesPerPixel[format]);
}

// The four floats of pixel i of a float level.
inline void FloatsAt(const CByteVector& level, size_t i, float* rgba)
{
    std::memcpy(rgba, level.GetData() + 16 * i, 16);
}

inline void SetFloatsAt(CByteVector& level, size_t i, const float* rgba)
{
    std::memcpy(level.GetData() + 16 * i, rgba, 16);
}
