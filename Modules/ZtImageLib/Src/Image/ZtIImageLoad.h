// Start and stop of the image library, and the whole-file readers that
// CImage::LoadFromMemory offers a file to. Each reader takes the file's bytes and
// returns 1 after setting width, height and format and filling pixels with the top
// level (rows top-down, exactly GetSurfaceSize bytes), or 0 when the bytes are not
// its format or are broken; a refusing reader may leave the outputs set. Pitch and
// bytes per pixel are the caller's to set.
#pragma once

#include "Container/ZtTLVector.h"

#include <cstdint>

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
// Block-compressed DDS files: the top level and, when the file has a mip chain,
// its further levels, copied unchanged into levels (block format images).
uint32_t ReadDds(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height, int32_t& format,
                 CByteVector& pixels, CMipLevelList& levels);
