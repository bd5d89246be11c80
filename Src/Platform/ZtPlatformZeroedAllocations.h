// Zeroed allocations for a process that decodes files from outside: once
// turned on, every block that malloc, realloc, memalign and their kin hand
// out starts zeroed, so that a decoder that fills a block only in part gives
// zeros, and every block given back (by free, or left by realloc) is cleared
// before the C library takes it, so that free memory holds nothing of an
// earlier file for a decoder that reads the heap. Blocks fresh from the
// system are zero already. The allocation functions stay the C library's
// own, and nothing changes until the switch.
#pragma once

namespace ztplatform
{
// Turns zeroing on for the rest of the process. False where the allocator
// cannot be wrapped (builds with a sanitizer's allocator), which leaves it
// as it was.
bool ZeroEveryAllocation() noexcept;
} // namespace ztplatform
