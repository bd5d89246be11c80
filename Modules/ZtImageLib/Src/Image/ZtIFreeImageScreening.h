// Checks on a file before FreeImage decodes it. FreeImage's readers trust what
// a header declares: they fill pixel data that a cut-short file lacks with
// zeros (so a damaged image would pass as good) and allocate whatever size is
// claimed. A file of a layout whose data size follows from its header must
// hold all of its data, and no image may be decoded that is out of all
// proportion to the bytes it comes from. The checks take the format as
// FreeImage reports it (see DetectFreeImageFormat) and read the file's bytes
// themselves: they make no FreeImage call.
#pragma once

#include "Image/ZtIPixelFormats.h"

#include <cstdint>

// FreeImage's format code for data, FIF_UNKNOWN (-1) when no plug-in knows it.
using FreeImageFormat = int;

// Whether data, which FreeImage takes for format fileType, holds the whole
// data its header declares. Formats without such a check pass; those whose
// size is read from the header here (see ReadsDeclaredSize) fail when it
// cannot be read, since FreeImage would decode them with no bound or finds no
// image in them.
bool HoldsDataForFreeImage(FreeImageFormat fileType, const uint8_t* data, uint32_t size);

// The most bytes of decoded image per byte of file. A deflate stream expands
// at most about 1032 times, so the flattest 1-bit PNG, widened to R8G8B8A8,
// stays near 33,000; a Huffman-coded JPEG needs a bit per 8 x 8 block; a blank
// 1-bit fax-coded TIFF reaches 32 times its width. Anything beyond is no real
// file, only a header that claims gigabytes.
inline constexpr uint64_t kMaxDecodedBytesPerFileByte = 131072;

// Whether an image of decodedBytes may come from a file of fileBytes.
inline bool IsInProportion(uint64_t decodedBytes, uint32_t fileBytes)
{
    return decodedBytes <= kMaxDecodedBytesPerFileByte * fileBytes;
}

// Whether the size of a file of fileType is read here from its own header:
// the formats whose FreeImage reader cannot stop after the header (GIF, IFF,
// SGI, XBM, J2K, JP2, MNG, PICT). FreeImage's other readers without a
// header-only load make fixed-size Koala pictures, WBMP and uncompressed DDS
// files, whose images are bounded by the file's size alone.
bool ReadsDeclaredSize(FreeImageFormat fileType);

// What the screening read of a file's image. For a format whose size is read
// here: the width and height of FreeImage's bitmap of it, as FreeImage's
// readers take them from the header (the first image of a GIF file, whatever
// its logical screen; the last bitmap header before the body of an IFF file;
// an SGI file's width and height, one row below two dimensions; the defines
// of an XBM file; the first component of a JPEG 2000 codestream, subsampled
// on its reference grid, also that of a JP2 file; the first embedded image
// of an MNG file; the first pixel map of a PICT file, or the JPEG image of a
// QuickTime-compressed one), the widest image format that bitmap can become,
// and the bytes of that image.
struct FreeImageDeclaration
{
    bool declared = false; // false: no size read
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t format = ZTI_PF_NONE;
    uint64_t surfaceBytes = 0; // 0 also when the size was read but the image refused
    // The checks counted every byte FreeImage's reader takes from the file
    // (see CountsEveryByteItsReaderTakes): a read of that reader beyond the
    // file's end is reading ahead, never a sign of damage.
    bool wholeDataChecked = false;
};

// Whether the checks of HoldsDataForFreeImage, once passed, count every byte
// FreeImage's reader of fileType takes from data, so that the reader finds
// all it reads inside the file: the header and every row of an uncompressed
// DDS file at its pitch, a Koala picture (of a fixed size), and the header
// and every row of an SGI file of bytes without run-length coding.
bool CountsEveryByteItsReaderTakes(FreeImageFormat fileType, const uint8_t* data, uint32_t size);

// Everything this process learns of a file of format fileType (FreeImage's
// report of it) before a FreeImage decoder sees it: whole data, packets
// FreeImage can follow, and for a format whose size is read here, the
// declared image in proportion to the file. False when the file goes no
// further (always for FIF_UNKNOWN); declaration holds the size read even when
// its image is refused.
bool ScreenForFreeImage(FreeImageFormat fileType, const uint8_t* data, uint32_t size,
                        FreeImageDeclaration& declaration);

// Whether FreeImage's report of a width and height agrees with the size the
// screening read (true when it read none). Every size read here is exact:
// FreeImage's bitmap of a file it reads has that size. FreeImage reads the
// bounds of a PICT pixel map as unsigned numbers, so for bounds on both sides
// of 0 it reports (and decodes) tens of thousands of rows or columns more
// than the header declares: such a report does not match.
bool MatchesDeclaredSize(const FreeImageDeclaration& declaration, uint32_t reportedWidth,
                         uint32_t reportedHeight);
