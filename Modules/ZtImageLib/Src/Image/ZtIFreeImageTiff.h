// A TIFF file's own account of its pixels, read in the decoding process with
// libtiff, the library FreeImage's TIFF reader is built on: which sample is
// alpha and whether colour is premultiplied by it, which FreeImage's bitmap
// does not tell.
#pragma once

#include <cstdint>

struct FreeImageFileStream;

// The alpha a TIFF image names among its extra samples (the first extra
// sample, the one FreeImage takes as alpha).
enum class TiffAlpha
{
    None,          // no extra sample, or one of unspecified meaning
    Straight,      // unassociated alpha
    Premultiplied, // associated alpha: colour multiplied by it
};

// The first image of a TIFF file as its tags describe it (with the TIFF
// defaults for absent tags).
struct TiffSamples
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samplesPerPixel = 1;
    uint16_t bitsPerSample = 1;
    uint16_t sampleFormat = 1; // 1 unsigned integer
    uint16_t photometric = 0;
    TiffAlpha alpha = TiffAlpha::None;
};

// Finds libtiff's functions through FreeImage's library, once, before any
// file is read; false when they cannot be had (every TIFF then fails).
bool LoadTiffLibrary();

// Reads the description of the file's first image through file (from its
// start); false when libtiff cannot open it.
bool ReadTiffSamples(FreeImageFileStream& file, TiffSamples& samples);
