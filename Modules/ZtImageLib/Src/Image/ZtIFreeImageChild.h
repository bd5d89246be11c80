// The decoding child: every FreeImage decode runs in one long-lived worker
// process, so that a fault in FreeImage or its format libraries, which read
// files from outside, can at worst fail that file. The child is forked from
// this process the first time a file needs FreeImage and again after it died;
// it is confined (see ztstd::ConfineWorker), gets the file's bytes over its
// socket, and gives back nothing but the converted top level, of the size
// this process accepted.
//
// Each file has a memory limit and a deadline. Memory: kDecoderImageCopies
// times the image (its declared size where known, else the most the file may
// describe by kMaxDecodedBytesPerFileByte, at most what an image object
// holds) plus kDecoderWorkingRoom, beyond what the child holds when the file
// arrives. Time: kDecodeTimeFloor plus a second for every
// kDecodeBytesPerSecond of the image or of the file, whichever is larger (the
// image once its size is known: from our own reading of its header, or from
// FreeImage's as soon as the child reports it; slow decoders such as JPEG
// 2000's take about a second for 2 MiB of image on a busy machine). A child
// that passes its deadline is killed; one that dies or breaks the protocol
// fails the file, and the next file starts a new one.
#pragma once

#include <cstdint>

class CImage;
struct ImageSizeCheck;

// A decoder holds the image up to about five times over at once: the JPEG
// 2000 reader keeps 32-bit samples of every channel besides FreeImage's
// bitmap, the progressive JPEG reader every coefficient.
inline constexpr uint64_t kDecoderImageCopies = 8;
inline constexpr uint64_t kDecoderWorkingRoom = 256ull << 20;
inline constexpr int64_t kDecodeTimeFloor = 5000000000;
inline constexpr uint64_t kDecodeBytesPerSecond = 1ull << 20;

// Decodes data, which FreeImage takes for format fileType, in the child into
// image (one level, linear). declaredSurfaceBytes is the image's size in its
// image format when our own reading of the header gave it, else 0. Returns a
// ZTI_READ_RESULTS value: loaded; broken when sizeCheck refused the image;
// declined when FreeImage cannot read it, the image is out of proportion to
// the file, or the child failed, died or ran out of time (image left empty).
// Only while no other thread of this process runs. timeFloor replaces
// kDecodeTimeFloor (for tests).
uint32_t DecodeInFreeImageChild(const uint8_t* data, uint32_t size, int32_t fileType,
                                uint64_t declaredSurfaceBytes, const ImageSizeCheck* sizeCheck, CImage& image,
                                int64_t timeFloor = kDecodeTimeFloor);

// Whether the child's report of an image is one this process takes: a format
// that FreeImage's bitmaps become, a top level that fits a level (surfaceBytes
// its bytes), in proportion to a file of fileBytes.
bool IsAcceptableFreeImageHeader(int32_t format, uint32_t width, uint32_t height, uint32_t fileBytes,
                                 uint32_t& surfaceBytes);

// Stops the child, if it runs; the next decode starts a new one.
void StopFreeImageChild();
