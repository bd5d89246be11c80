// The checks of each format family that ZtIFreeImageInput dispatches to
// before a FreeImage decoder sees a file. Each takes the whole file; none
// trusts a size or offset of it. The Holds* checks tell whether the file holds
// the data its header declares, as FreeImage's reader of it would read it;
// the Read*Size readers give the width and height FreeImage's bitmap of it
// will have, false when the header cannot be read so.
#pragma once

#include <cstdint>

// Sums and products of values read from a file: false when the result does
// not fit 64 bits.
inline bool AddChecked(uint64_t a, uint64_t b, uint64_t& sum)
{
    return !__builtin_add_overflow(a, b, &sum);
}

inline bool MultiplyChecked(uint64_t a, uint64_t b, uint64_t& product)
{
    return !__builtin_mul_overflow(a, b, &product);
}

// Uncompressed layouts (ZtIUncompressedScreen.cpp): binary PBM, PGM and PPM
// and PFM; BMP rows; the top level of an uncompressed DDS file; a Koala
// picture.
bool HoldsNetpbmData(const uint8_t* data, uint32_t size);
bool HoldsBmpRows(const uint8_t* data, uint32_t size);
bool HoldsDdsTopLevel(const uint8_t* data, uint32_t size);
bool HoldsKoalaPicture(uint32_t size);

// ZtITiffScreen.cpp, ZtIIconScreen.cpp, ZtIPcxScreen.cpp.
bool HoldsTiffStrips(const uint8_t* data, uint32_t size);
bool HoldsIconImages(const uint8_t* data, uint32_t size);
bool HoldsPcxRows(const uint8_t* data, uint32_t size);

// XBM (ZtIXbmScreen.cpp): every value the declared size needs, and the size.
bool HoldsXbmValues(const uint8_t* data, uint32_t size);
bool ReadXbmSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height);

// GIF, IFF and SGI (ZtIGifIffSgiScreen.cpp).
bool ReadGifSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height);
bool ReadIffSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height);
bool ReadSgiSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height);

// JPEG 2000 (ZtIJpeg2000Screen.cpp): a codestream (J2K) and a JP2 file, with
// the most bits of any component, and the widest image format FreeImage's
// bitmap of such components can become.
bool ReadCodestreamSize(const uint8_t* data, uint64_t size, uint64_t& width, uint64_t& height,
                        uint32_t& bits);
bool ReadJp2Size(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height, uint32_t& bits);
int32_t JpegTwoThousandFormat(uint32_t bits);

// ZtIMngScreen.cpp, ZtIPictScreen.cpp.
bool ReadMngSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height);
bool ReadPictSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height);
