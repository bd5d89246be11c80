// The checks of each format family that ZtIFreeImageScreening dispatches to
// before a FreeImage decoder sees a file. Each takes the whole file; none
// trusts a size or offset of it. The Holds* checks tell whether the file
// holds the data its header declares, as FreeImage's reader of it would read
// it; the Read*Size readers give the width and height FreeImage's bitmap of
// it will have, false when the header cannot be read so.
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

// Rows of layouts whose header makes their size certain and whose FreeImage
// reader would decode a file cut short without a word, and header fields
// that size depends on that FreeImage reads (ZtIRasScreen.cpp,
// ZtIPsdScreen.cpp): Sun raster files (run-length runs ending with the image);
// Photoshop files (PSD and PSB: a depth and a channel count FreeImage reads,
// the sections before the image data, and every row of every channel of an
// uncompressed image, or of a run-length one, each packed row inside the
// file and decoding to a whole row).
bool HoldsRasRows(const uint8_t* data, uint32_t size);
bool HoldsPsdImageData(const uint8_t* data, uint32_t size);

// XBM (ZtIXbmScreen.cpp): every value the declared size needs, and the size.
bool HoldsXbmValues(const uint8_t* data, uint32_t size);
bool ReadXbmSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height);

// GIF, IFF and SGI (ZtIGifScreen.cpp, ZtIIffScreen.cpp, ZtISgiScreen.cpp):
// their sizes; an IFF compression FreeImage reads, a plane at least, and
// every row in the body chunk, whose runs, if any, stay inside their rows;
// every row of every channel of an SGI file, whose runs, if any, stay inside
// their rows.
bool ReadGifSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height);
bool ReadIffSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height);
bool HoldsIffBody(const uint8_t* data, uint32_t size);
bool ReadSgiSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height);
bool HoldsSgiRows(const uint8_t* data, uint32_t size);

// JPEG 2000 (ZtIJpeg2000Screen.cpp): a codestream (J2K) and a JP2 file, with
// the most bits of any component, and the widest image format FreeImage's
// bitmap of such components can become.
bool ReadCodestreamSize(const uint8_t* data, uint64_t size, uint64_t& width, uint64_t& height,
                        uint32_t& bits);
bool ReadJp2Size(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height, uint32_t& bits);
int32_t JpegTwoThousandFormat(uint32_t bits);
// A tile-part for every tile of the grid a codestream's size segment
// declares, each inside the codestream (J2K), or of the codestream box of a
// JP2 file (jp2 true).
bool HoldsJpegTwoThousandTiles(const uint8_t* stream, uint64_t streamBytes);
bool HoldsJp2Tiles(const uint8_t* data, uint32_t size);

// OpenEXR (ZtIExrScreen.cpp): a single-part image of scan lines or of tiles
// of one level has every chunk its data window needs, each where the offset
// table says, inside the file, of the block its place names and with data
// that can hold the block's samples (all of them without compression).
bool HoldsExrChunks(const uint8_t* data, uint32_t size);

// ZtIMngScreen.cpp, ZtIPictScreen.cpp; and the rows of a PICT pixel map,
// each at least as long as its width, and all of them inside the file.
bool ReadMngSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height);
bool ReadPictSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height);
bool HoldsPictRows(const uint8_t* data, uint32_t size);
