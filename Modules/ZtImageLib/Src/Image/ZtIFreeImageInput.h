// Checks on a file before FreeImage decodes it. FreeImage's readers trust what
// a header declares: they fill pixel data that a cut-short file lacks with
// zeros (so a damaged image would pass as good) and allocate whatever size is
// claimed. A file of a layout whose data size follows from its header must
// hold all of its data, and no image may be decoded that is out of all
// proportion to the bytes it comes from.
#pragma once

#include <cstdint>

// FreeImage's format code for data, FIF_UNKNOWN (-1) when no plug-in knows it.
using FreeImageFormat = int;

// Whether data, which FreeImage takes for format fileType, holds the whole
// data its header declares. Formats without such a check pass; those whose
// size is read from the header here (see DeclaredSizeForFreeImage) fail when
// it cannot be read, since FreeImage would decode them with no bound.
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

// For formats whose size FreeImage cannot report before decoding: the largest
// width and height data declares (the logical screen and first image of a
// GIF file, the bitmap header of an IFF or SGI file, the defines of an XBM
// file, the SIZ marker of a JPEG 2000 codestream and the image header box of
// a JP2 file, the embedded image headers of an MNG file, the first pixel map
// of a PICT file) and the widest image format FreeImage's bitmap of it can
// become; false when it declares none.
bool DeclaredSizeForFreeImage(FreeImageFormat fileType, const uint8_t* data, uint32_t size, uint32_t& width,
                              uint32_t& height, int32_t& format);

// No file FreeImage reads is shorter: a signature and one pixel take more.
inline constexpr uint32_t kShortestFreeImageFile = 4;

// FreeImage's format code of data, or FIF_UNKNOWN. Runs FreeImage's checks
// of every format on the bytes: only where FreeImage may run.
FreeImageFormat DetectFreeImageFormat(const uint8_t* data, uint32_t size);

// What the header of a file declares of its image, for a format whose size
// FreeImage cannot report before decoding: its width and height, and the
// bytes of its image in its widest format. surfaceBytes 0: none declared.
struct FreeImageDeclaration
{
    uint64_t surfaceBytes = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Everything this process checks of a file, which FreeImage takes for format
// fileType, before a FreeImage decoder sees it; declaration is filled as
// above. False when the file goes no further: data missing, packets
// FreeImage cannot follow, or a declared image out of proportion to the
// file.
bool ScreenForFreeImage(FreeImageFormat fileType, const uint8_t* data, uint32_t size,
                        FreeImageDeclaration& declaration);

// Whether the size FreeImage reports agrees with the declaration.
bool MatchesDeclaredSize(const FreeImageDeclaration& declaration, uint32_t width, uint32_t height);
