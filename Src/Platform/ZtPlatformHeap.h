// The private operating-system heap on Linux, from which the memory manager
// takes its pools and pages: malloc-backed blocks, 16-byte aligned and not
// zeroed, kept in a registry so that destroying the heap frees whatever it
// still holds. It never throws or aborts (null on failure for any size) and
// never uses operator new or delete.
//
// Tests can make it refuse requests (above a size cap, or the k-th request)
// and read back the sizes it was asked for, so growth and failure paths run
// for real.
#pragma once

#include <cstdint>

namespace ztplatform
{
struct PlatformHeap;

// A new, empty heap; null when even its record cannot be had.
PlatformHeap* PlatformHeapCreate() noexcept;
// Frees every block the heap still holds, then the heap itself. Null: nothing.
void PlatformHeapDestroy(PlatformHeap* heap) noexcept;
// A block of bytes bytes, 16-byte aligned, contents undefined; null for a null
// heap, a refused request or no memory.
void* PlatformHeapAlloc(PlatformHeap* heap, uint64_t bytes) noexcept;
// Frees a block of this heap: 1 on success, 0 for a null heap or a null or
// foreign block.
uint32_t PlatformHeapFree(PlatformHeap* heap, void* block) noexcept;
// Blocks the heap holds (0 for null).
uint64_t PlatformHeapBlockCount(const PlatformHeap* heap) noexcept;

// ---- Test hooks (process-wide; reset them when done) ----------------------

// Requests above maxBytes fail. UINT64_MAX (the default) refuses nothing.
void PlatformHeapSetSizeCap(uint64_t maxBytes) noexcept;
// The k-th allocation request from now fails (1: the next one); 0 cancels.
void PlatformHeapFailRequest(uint64_t k) noexcept;
// Sizes of the allocation requests since the last reset, refused ones
// included, in order: copies up to capacity of them into sizes and returns
// how many there were.
uint32_t PlatformHeapRequestLog(uint64_t* sizes, uint32_t capacity) noexcept;
// Clears the cap, the pending failure and the request log.
void PlatformHeapResetTestHooks() noexcept;
} // namespace ztplatform
