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
