// The decoding process: every FreeImage call on a file's bytes, the detection
// of its format included, runs in a confined process of its own (a worker
// process of the foundation library, ZtTLWorkerProcess.h), so that a fault in
// FreeImage or its format libraries, which read files from outside, can at
// worst fail that file. The tool starts it as it starts, before any input is
// read, from a fresh image of its own program, and any replacement so too:
// none holds anything of the tool's inputs, command line or environment, and
// the tool's memory is not shared with it. FreeImage is loaded there, never
// here. One decoding process serves the run's inputs in turn and is replaced
// after any input that failed once its bytes reached it; it gets the file's
// bytes over its socket, and gives back nothing but the format's code, the
// image's format and size, and the converted top level, of the size this
// process accepted.
//
// Each file has limits, set and kept from this process. Memory:
// kDecoderImageCopies times the image (its declared size where known, else
// the most the file may describe by kMaxDecodedBytesPerFileByte, at most what
// an image object holds) plus kDecoderWorkingRoom, beyond what the decoding
// process held when it started. Time: kDecodeTimeFloor plus a second for
// every kDecodeBytesPerSecond of the image or of the file, whichever is
// larger, of the decoding process's processor time (the image once its size
// is known: from this process's own reading of its header, or from
// FreeImage's once the decoding process reports it and it passes this
// process's checks; slow decoders such as JPEG 2000's take about a second for
// 2 MiB of image on a busy machine); and kDecodeTimeFloor of sleep while this
// process waits for it. A decoding process that overruns either is killed;
// one that dies or breaks the protocol fails the file, and the next file has
// a new one.
#pragma once

#include "Process/ZtTLWorkerRole.h"

#include <cstdint>

class CImage;
struct ImageSizeCheck;

// The most a decode holds at once, in copies of the top level it gives, the
// file's bytes included, for images of 3000 x 3000: about 5.5 for an 8-bit
// RGB or RGBA JPEG 2000 image, whose library keeps a 32-bit sample of every
// channel (four copies) besides FreeImage's bitmap (one); about 3 for a
// progressive JPEG, whose reader keeps every coefficient, and for a PSD file
// with alpha; less for every other format. Eight leaves room over the worst
// for what those measures do not show (the heap's own waste, layouts of a
// format that keep more), since a decode that runs out fails its file.
inline constexpr uint64_t kDecoderImageCopies = 8;
inline constexpr uint64_t kDecoderWorkingRoom = 256ull << 20;
inline constexpr int64_t kDecodeTimeFloor = 5000000000;
inline constexpr uint64_t kDecodeBytesPerSecond = 1ull << 20;

// A decoding process that registers further FreeImage plug-ins there after
// the built-in ones (for tests): a worker role of its own (ZtTLWorkerRole.h),
// a static object of the program under a name of its own, so that every
// fresh start of the program knows it.
class CFreeImagePlugins
{
public:
    CFreeImagePlugins(const char* processName, void (*registerPlugins)());

    const ztstd::CWorkerRole& Role() const { return m_Role; }
    void Register() const { m_RegisterPlugins(); }

private:
    void (*m_RegisterPlugins)();
    ztstd::CWorkerRole m_Role;
};

// Starts the decoding process, with the plug-ins when given, if it does not
// run yet: from a fresh image of this program, whose main hands its start to
// RunWorkerIfStartedAsOne first thing (ZtTLWorkerRole.h), named
// "img2dds-decoding-process" (or by the plug-ins' name); every replacement
// starts so too. Nothing of this process reaches it, and this process's
// memory is not shared with it (a fork would make each of this process's
// first writes to its pages after it a fault). Where the program cannot be
// started afresh (no /proc), the decoding process is forked from this
// process, once. Best before any input is read, and only while no other
// thread of this process runs.
void StartDecodingProcess(const CFreeImagePlugins* plugins = nullptr);

// Stops the decoding process without waiting for its end; the next decode
// starts it anew.
void StopDecodingProcess();

// Ends the decoding process after an input whose bytes reached it failed as a
// whole: a file may take a decoder over as early as its format's detection,
// even one that then claims no format for it, so that process serves no
// further input. The next decode starts a new one, as after a failed decode.
void ReplaceDecodingProcess();

// Decodes data in the decoding process into image (one level, linear), if
// FreeImage knows its format and it passes this process's checks of it
// (ScreenForFreeImage; screen false hands it past them, for tests). Returns a
// ZTI_READ_RESULTS value: loaded; broken when sizeCheck refused the image;
// declined when FreeImage does not know or cannot read the file, the checks
// refuse it, or the decoding process failed, died or ran out of its limits
// (image left empty). Only while no other thread of this process runs.
// timeFloor replaces kDecodeTimeFloor (for tests).
uint32_t DecodeInDecodingProcess(const uint8_t* data, uint32_t size, const ImageSizeCheck* sizeCheck,
                                 CImage& image, int64_t timeFloor = kDecodeTimeFloor, bool screen = true);

// Whether the decoding process's report of an image is one this process
// takes: a format that FreeImage's bitmaps become, at least one column and
// one row, a top level that fits a level (surfaceBytes its bytes), in
// proportion to a file of fileBytes.
bool IsAcceptableFreeImageHeader(int32_t format, uint32_t width, uint32_t height, uint32_t fileBytes,
                                 uint32_t& surfaceBytes);
