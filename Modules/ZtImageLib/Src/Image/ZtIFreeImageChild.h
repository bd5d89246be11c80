// The decoding child: every FreeImage decode runs in one long-lived worker
// process, so that a fault in FreeImage or its format libraries, which read
// files from outside, can at worst fail that file. The child is forked from
// this process the first time a file needs FreeImage and again after it died;
// it is confined (see ztstd::ConfineWorker), gets the file's bytes in shared
// memory, and gives back nothing but the converted top level in shared
// memory that this process sized.
//
// Each file has a memory limit and a deadline. Memory: four times the image
// (its declared size where known, else the most the file may describe by
// kMaxDecodedBytesPerFileByte, at most what an image object holds) plus
// kDecoderWorkingRoom, beyond what the child holds when the file arrives.
// Time: kDecodeTimeFloor plus a second for every kDecodedBytesPerSecond of
// the image where its size is known (from our own reading of its header, or
// from FreeImage's as soon as the child reports it), else for every
// kFileBytesPerSecond of the file. A child that passes its deadline is
// killed; one that dies or breaks the protocol fails the file, and the next
// file starts a new one.
#pragma once

#include <cstdint>

class CImage;
struct ImageSizeCheck;

inline constexpr uint64_t kDecoderWorkingRoom = 256ull << 20;
inline constexpr int64_t kDecodeTimeFloor = 5000000000;
inline constexpr uint64_t kDecodedBytesPerSecond = 4ull << 20;
inline constexpr uint64_t kFileBytesPerSecond = 1ull << 20;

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

// Stops the child, if it runs; the next decode starts a new one.
void StopFreeImageChild();
