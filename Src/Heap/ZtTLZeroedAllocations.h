// The foundation library's switch for zeroed allocations, for a process
// that decodes files from outside: once turned on, every block the C
// library's allocation functions hand out starts zeroed, so that a decoder
// that fills a block only in part gives zeros, never what an earlier file
// left in the heap (the Linux layer's ZtPlatformZeroedAllocations.h).
#pragma once

namespace ztstd
{
// Turns zeroing on for the rest of the process. False where the allocator
// cannot be wrapped (builds with a sanitizer's allocator), which leaves it
// as it was.
bool ZeroEveryAllocation() noexcept;
} // namespace ztstd
