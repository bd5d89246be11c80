// Rows packed with PackBits (IFF's ByteRun1), as PSD and IFF files store
// them: a byte n of 0 to 127 is followed by n + 1 bytes to copy, one of -127
// to -1 by a byte to repeat 1 - n times, and -128 stands for nothing.
// FreeImage's readers unpack such rows a code at a time until the row is
// full; the checks before decoding and the decoding process take them the
// same way.
#pragma once

#include <cstdint>

// Unpacks the codes of in (inBytes), from at on, until a row of rowBytes is
// full, into out (left alone when null); at then follows the last code read.
// False when a code's bytes lie past inBytes, a run goes past the row's end,
// or the codes end before the row is full.
bool UnpackBitsRow(const uint8_t* in, uint64_t inBytes, uint64_t& at, uint8_t* out, uint64_t rowBytes);
