// The foundation library's switch for zeroed allocations, for a process
// that decodes files from outside: once turned on, every block the C
// library's allocation functions hand out starts zeroed and every block given
// back is cleared, so that neither a decoder that fills a block only in part
// nor one that reads the heap finds what an earlier file left there (the
// Linux layer's ZtPlatformZeroedAllocations.h).
#pragma once

namespace ztstd
{
// Turns zeroing on for the rest of the process. False where the allocator
// cannot be wrapped (builds with a sanitizer's allocator), which leaves it
// as it was.
bool ZeroEveryAllocation() noexcept;
} // namespace ztstd
