// Start and stop of the image library, and the whole-file readers that
// CImage::LoadFromMemory offers a file to. Each reader takes the file's bytes and
// returns a ZTI_READ_RESULTS value: loaded after setting width, height and format
// and filling pixels with the top level (rows top-down, exactly GetSurfaceSize
// bytes), declined when the bytes are not its format or a variant of it that it
// leaves to FreeImage, broken when they are its format but cannot be read; a reader
// that does not load may leave the outputs set. Pitch and bytes per pixel are the
// caller's to set. A caller may pass a size check, which a reader asks once the
// header has told the top level's format and size and before it stores or
// decodes any pixel; a refusal makes the file broken.
#pragma once

#include "Container/ZtTLVector.h"

#include <cstdint>

enum ZTI_READ_RESULTS : uint32_t
{
    ZTI_READ_DECLINED = 0,
    ZTI_READ_LOADED = 1,
    // The reader's own format, which it cannot read (malformed, or no storage
    // for it): the load ends here, since the other decoders would only read it
    // with made-up or out-of-bounds data.
    ZTI_READ_BROKEN = 2,
};

// How a caller limits the images a load may produce: an image it cannot use
// is refused from its header, before gigabytes are decoded for nothing.
struct ImageSizeCheck
{
    // True when an image of this format (a ZTI_PIXEL_FORMATS value) and size
    // may be loaded; asked only for a top level that fits the level fields.
    // context is the check's own, and the function may record in it.
    bool (*accepts)(void* context, int32_t format, uint32_t width, uint32_t height);
    void* context;
};

// The check's answer for an image of this format and size; true without a check.
bool AcceptsImageSize(const ImageSizeCheck* check, int32_t format, uint32_t width, uint32_t height);

// The bytes of a top level of format at width x height that a reader is about
// to store (ComputeSurfaceSize); false when they do not fit a level or the
// check refuses the image.
bool ComputeAcceptedSurfaceSize(const ImageSizeCheck* check, int32_t format, uint32_t width, uint32_t height,
                                uint32_t& bytes);

// Starts the decoding process, where FreeImage runs; once before the first
// load, and before any input is read. It starts from a fresh image of this
// program, whose main hands such a start to RunWorkerIfStartedAsOne
// (ZtTLWorkerRole.h) first thing.
void InitializeImageLibrary();
// Stops the decoding process (without waiting for its end); once after the
// last load.
void ShutdownImageLibrary();
// Ends an input that FreeImage was offered (its bytes went to the decoding
// process, which may have run a decoder on them from its format's detection
// on) and that then failed as a whole: the decoding process serves no further
// input.
void EndFailedFreeImageInput();

uint32_t ReadBmp(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height, int32_t& format,
                 CByteVector& pixels, const ImageSizeCheck* sizeCheck = nullptr);
// Whether data, which FreeImage takes for a bitmap of the kind ReadBmp leaves
// to it, holds no index past its palette (FreeImage gives such pixels a blank
// entry) and, in 4-bit run-length codes, no move or stored indices that leave
// their row or the image (where FreeImage's reader stops and leaves the rest
// blank). Its rows lie inside the file (HoldsBmpRows).
bool IsSoundBmpForFreeImage(const uint8_t* data, uint32_t size);
uint32_t ReadGif(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height, int32_t& format,
                 CByteVector& pixels, const ImageSizeCheck* sizeCheck = nullptr);
uint32_t ReadTga(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height, int32_t& format,
                 CByteVector& pixels, const ImageSizeCheck* sizeCheck = nullptr);
// Whether data, which FreeImage takes for a TGA file, holds what its header
// declares, in packets FreeImage's reader can follow (no colour-mapped repeat
// packet over a row end, no index outside the colour map): that reader
// trusts the header and its packets.
bool IsSoundTgaForFreeImage(const uint8_t* data, uint32_t size);
// Block-compressed DDS files: the top level and, when the file has a mip chain,
// its further levels, copied unchanged into levels (block format images).
uint32_t ReadDds(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height, int32_t& format,
                 CByteVector& pixels, CMipLevelList& levels, const ImageSizeCheck* sizeCheck = nullptr);
