// Zeroed allocations for a process that decodes files from outside: once
// turned on, every block that malloc, realloc (its new part), memalign and
// their kin hand out starts zeroed, so that a decoder that fills a block only
// in part gives zeros, never what an earlier file left in the heap. Only
// blocks that reuse freed memory are cleared; those fresh from the system are
// zero already. The allocation functions stay the C library's own, and
// nothing changes until the switch.
#pragma once

namespace ztplatform
{
// Turns zeroing on for the rest of the process. False where the allocator
// cannot be wrapped (builds with a sanitizer's allocator), which leaves it
// as it was.
bool ZeroEveryAllocation() noexcept;
} // namespace ztplatform
