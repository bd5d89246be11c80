// Checks before FreeImage decodes a file of a layout whose header makes the
// size of its pixel data certain: the file must hold all of it, where
// FreeImage's reader would otherwise decode a file cut short without a word,
// and the header fields that size depends on must be ones FreeImage reads.
// Each takes the whole file and is false when it fails.
#pragma once

#include <cstdint>

// Sun raster files that are not run-length coded: every row, as FreeImage
// reads them, after the header and the colour map.
bool HoldsRasRows(const uint8_t* data, uint32_t size);

// SGI files that are not run-length coded: every row of every channel.
bool HoldsSgiRows(const uint8_t* data, uint32_t size);

// IFF pictures (ILBM and PBM): a compression FreeImage reads, and, without
// compression, every row in the body chunk.
bool HoldsIffBody(const uint8_t* data, uint32_t size);

// Photoshop files (PSD and PSB): a depth and a channel count FreeImage reads,
// the sections before the image data, and, without compression, every row of
// every channel.
bool HoldsPsdImageData(const uint8_t* data, uint32_t size);

// Icons: every image that is a bitmap (not a PNG) of a bit count FreeImage
// reads (1, 4, 8, 16, 24 or 32). Callers have checked that each image the
// directory lists lies inside the file.
bool HasIconBitCounts(const uint8_t* data, uint32_t size);

// A JPEG 2000 codestream (a J2K file, or the codestream box of a JP2 file):
// a tile-part for every tile of the grid its size segment declares, each
// inside the codestream.
bool HoldsJpegTwoThousandTiles(const uint8_t* stream, uint64_t streamBytes);
