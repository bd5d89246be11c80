// What every fuzz target shares: a start as one of the program's worker
// processes (the decoding process) runs that worker; the library started
// once per process as the tool starts it (main heap, then FreeImage); and
// outputs whose storage comes straight from malloc, so that the address
// sanitizer sees a reader's writes past the exact extent of what it
// allocated (blocks of the main heap sit inside larger pools, where an
// overrun goes unseen).
#pragma once

#include "Container/ZtTLVector.h"

#include <cstddef>
#include <cstdint>

struct ImageSizeCheck;

// The libFuzzer entry every target defines; the replay driver calls it too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Called first thing by libFuzzer's main and by the replay driver's: where
// this process was started as one of the program's workers (the decoding
// process, which every target that loads images starts afresh from the
// program itself), runs it and ends (ZtTLWorkerRole.h).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace ztfuzz
{
// Starts the main heap and the image library on the first call; they stay up
// until the process ends, as a fuzzer never returns from its loop.
void StartLibrary();

// The readers take the file size in 32 bits.
inline bool FitsReader(size_t size)
{
    return size <= 0xFFFFFFFFu;
}

typedef uint32_t (*PixelReader)(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height,
                                int32_t& format, CByteVector& pixels, const ImageSizeCheck* sizeCheck);

// Runs one whole-file reader on the input and, when it accepts, checks that it
// kept its promise: exactly the surface size of what it declared.
void FuzzPixelReader(PixelReader reader, const uint8_t* data, size_t size);
} // namespace ztfuzz
