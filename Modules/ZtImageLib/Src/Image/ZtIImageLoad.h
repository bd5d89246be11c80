// Start and stop of the image library, and the whole-file readers that
// CImage::LoadFromMemory offers a file to. Each reader takes the file's bytes and
// returns a ZTI_READ_RESULTS value: loaded after setting width, height and format
// and filling pixels with the top level (rows top-down, exactly GetSurfaceSize
// bytes), declined when the bytes are not its format or a variant of it that it
// leaves to FreeImage, broken when they are its format but cannot be read; a reader
// that does not load may leave the outputs set. Pitch and bytes per pixel are the
// caller's to set.
#pragma once

#include "Container/ZtTLVector.h"

#include <cstdint>

enum ZTI_READ_RESULTS : uint32_t
{
    ZTI_READ_DECLINED = 0,
    ZTI_READ_LOADED = 1,
    // The reader's own format, which it cannot read (malformed, or no storage
    // for it): the load ends here, since the other decoders would only read it
    // with made-up or out-of-bounds data.
    ZTI_READ_BROKEN = 2,
};

// Registers FreeImage's built-in format plug-ins; once before the first load.
void InitializeImageLibrary();
// Releases FreeImage; once after the last load.
void ShutdownImageLibrary();

uint32_t ReadBmp(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height, int32_t& format,
                 CByteVector& pixels);
uint32_t ReadGif(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height, int32_t& format,
                 CByteVector& pixels);
uint32_t ReadTga(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height, int32_t& format,
                 CByteVector& pixels);
// Whether data, which FreeImage takes for a TGA file, holds what its header
// declares, in packets FreeImage's reader can follow (no colour-mapped repeat
// packet over a row end): that reader trusts the header and its packets.
bool IsSoundTgaForFreeImage(const uint8_t* data, uint32_t size);
// Block-compressed DDS files: the top level and, when the file has a mip chain,
// its further levels, copied unchanged into levels (block format images).
uint32_t ReadDds(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height, int32_t& format,
                 CByteVector& pixels, CMipLevelList& levels);
