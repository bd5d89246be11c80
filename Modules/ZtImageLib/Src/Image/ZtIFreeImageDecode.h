// One FreeImage decode, as the decoding process runs it: the format and size
// the image will have (from the header alone where FreeImage's reader can
// stop after it), then the decode, which may give another format at that
// size, and the conversion of FreeImage's bitmap into the top level of an
// image of the decoded format (rows top-down, values copied without scaling
// or clamping), with what the file says of its pixels where the bitmap does
// not carry it: a TIFF's alpha and its grey samples with an extra one, an
// XPM's transparent colour, a grey PSD's alpha, and the pixels of the
// uncompressed DDS layouts FreeImage's reader gets wrong or refuses, which
// are read from the file without FreeImage's decode. A decode that shows damage
// fails: one during which FreeImage or a library under it reports an error
// or a warning of damage, or whose reader asks for bytes beyond the end of
// the file where that can mean damage (not where the file is known to hold
// every byte the reader takes).
#pragma once

#include "Image/ZtIFreeImageDds.h"
#include "Image/ZtIFreeImagePsd.h"
#include "Image/ZtIFreeImageTiff.h"
#include "Image/ZtIFreeImageXpm.h"

#include <cstdint>

struct FIBITMAP;

// Sets up the decoding process, once, before its first decode: FreeImage
// loaded and started with its built-in plug-ins, FreeImage's and libtiff's
// messages reaching the decode that runs, and every allocation from then on
// zeroed and every freed block cleared, so that no decoder hands out or finds
// in free memory the bytes of an earlier file. False when FreeImage cannot be
// loaded.
bool PrepareFreeImageDecodingProcess();

// The file as FreeImage's readers see it, and what the decode showed of
// damage.
struct FreeImageFileStream
{
    const uint8_t* data;
    uint64_t size;
    uint64_t position = 0;
    bool readPastEnd = false; // a read asked for more than was left
    bool readAtEnd = false;   // a read found nothing left at all
    bool damageReported = false;

    // Copies what is left of wanted bytes from the position on into buffer,
    // as a memory stream reads: after a read past the end the position is
    // the end. Gives the bytes copied.
    uint64_t Read(void* buffer, uint64_t wanted);
};

class CFreeImageDecode
{
public:
    // data (FreeImage's format code fileType) stays the caller's and must
    // outlive the decode. wholeDataChecked: the file is known to hold every
    // byte its reader takes (FreeImageDeclaration), so that a read beyond its
    // end is the reader reading ahead.
    CFreeImageDecode(int32_t fileType, const uint8_t* data, uint32_t size, bool wholeDataChecked = false);
    ~CFreeImageDecode();
    CFreeImageDecode(const CFreeImageDecode&) = delete;
    CFreeImageDecode& operator=(const CFreeImageDecode&) = delete;

    // The image format, width and height of the image. False when FreeImage
    // cannot read the file, the reading shows damage, or its pixel type has
    // no image format.
    bool ReadHeader(int32_t& format, uint32_t& width, uint32_t& height);

    // Decodes the file (unless reading the header did), once ReadHeader
    // succeeded, and gives the image format of the decoded bitmap. The
    // header promises a size, not a pixel format: FreeImage reports a CMYK
    // TIFF or PSD as 32 bits and decodes it to 24, a JNG with alpha as 24
    // bits and decodes it to 32. False when the decode shows damage, its
    // width or height are not the header's, or its pixel type has no image
    // format.
    bool Decode(int32_t& format);

    // Once Decode succeeded: stores the pixels into pixels, laid out as the
    // top level of an image of the decoded format and the header's size, over
    // bytes zeroed bytes (GetSurfaceSize of it). False when bytes is not that
    // size, or the bitmap lacks what its type needs (a palette, colour masks,
    // rows).
    bool Convert(uint8_t* pixels, uint64_t bytes);

    // The same in parts, so that no copy of the whole top level need be held:
    // the checks of the bitmap for a top level of bytes, then rows of it from
    // firstRow on into band (the rows of the top level's pitch, and 8 spare
    // bytes after them, zeroed), top row first.
    bool BeginConversion(uint64_t bytes);
    bool ConvertRows(uint8_t* band, uint32_t firstRow, uint32_t rows);
    // The top level's bytes a row, once BeginConversion succeeded.
    uint32_t Pitch() const { return m_Pitch; }

private:
    // FreeImage's load of the whole file (flags as FreeImage_Load takes
    // them); null when it fails or shows damage.
    FIBITMAP* Load(int flags);
    // Reads what the file says of its pixels where FreeImage's bitmap does
    // not carry it (the samples of a TIFF, the None colour of an XPM, the
    // alpha of a grey PSD); false when the file cannot be read so or the
    // reading shows damage.
    bool ReadOwnAccount();
    // The image format of a bitmap of the file.
    int32_t ImageFormat(FIBITMAP* bitmap) const;

    int32_t m_FileType;
    bool m_WholeDataChecked;
    FreeImageFileStream m_Stream;
    FIBITMAP* m_Bitmap = nullptr;
    bool m_HasPixels = false;
    int32_t m_Format = -1;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    uint32_t m_Pitch = 0;
    TiffSamples m_TiffSamples;          // TIFF files
    CTiffGreySamples m_TiffGreySamples; // TIFF grey images with an extra sample, read apart from FreeImage
    CXpmTransparency m_XpmTransparent;  // XPM files
    bool m_HasXpmTransparency = false;
    CPsdGreyAlpha m_PsdAlpha; // grey PSD files with alpha
    bool m_HasPsdAlpha = false;
    CDdsMaskedPixels m_DdsPixels; // DDS files, read without FreeImage's bitmap
    bool m_HasDdsPixels = false;
};

// Whether format is one that a FreeImage pixel type becomes.
bool IsFreeImageTargetFormat(int32_t format);
