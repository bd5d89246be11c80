// A TIFF file's own account of its pixels, read in the decoding process with
// libtiff, the library FreeImage's TIFF reader is built on: which sample is
// alpha and whether colour is premultiplied by it, which FreeImage's bitmap
// does not tell; and the samples of grey images with alpha, which FreeImage
// keeps in no bitmap (it folds 8-bit alpha into a table by grey level and
// mixes up 16-bit samples).
#pragma once

#include <cstdint>
#include <memory>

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

    // One grey sample and one extra sample (alpha, or of unspecified
    // meaning), of 8 or 16 bits each.
    bool IsGreyWithExtra() const;
};

// Finds libtiff's functions through FreeImage's library, once, before any
// file is read; false when they cannot be had (every TIFF then fails).
bool LoadTiffLibrary();

// Reads the description of the file's first image through file (from its
// start); false when libtiff cannot open it.
bool ReadTiffSamples(FreeImageFileStream& file, TiffSamples& samples);

// The grey and extra samples of a grey image with an extra sample, decoded
// whole with libtiff whatever their compression, plane and strip or tile
// layout.
class CTiffGreySamples
{
public:
    // Decodes the first image of file, which samples describes; false when
    // it is not grey with an extra sample or libtiff cannot decode all of it.
    bool Read(FreeImageFileStream& file, const TiffSamples& samples);

    // The grey level (black 0, as white-is-zero images are turned round)
    // and the extra sample of pixel x of row y, top row first, at the
    // samples' bit depth.
    void Sample(uint32_t x, uint32_t y, uint32_t& grey, uint32_t& extra) const;

private:
    std::unique_ptr<uint8_t[]> m_Samples; // grey, extra for every pixel, in native byte order
    uint32_t m_Width = 0;
    uint32_t m_BytesPerSample = 1;
    uint32_t m_WhiteLevel = 0; // the grey level subtracted from, for white-is-zero images
};
