// The allocator interface behind every container and string: it hands out
// blocks from the main heap (or from a heap of its own), counts what it handed
// out, reports pointers that no heap owns, and, when the last allocator goes,
// reports the blocks that were never returned.
#pragma once

#include "Platform/ZtPlatformLock.h"

#include <cstdint>

class CHeap;

class CAllocator
{
public:
    // heap null: blocks come from the main heap, which must be started while
    // the allocator is used.
    explicit CAllocator(CHeap* heap = nullptr);
    // The last instance to go writes "<n> allocations not released
    // (CAllocator)." when blocks are still out.
    virtual ~CAllocator();
    CAllocator(const CAllocator&) = delete;
    CAllocator& operator=(const CAllocator&) = delete;

    // A block of at least size bytes, 16-byte aligned, or null.
    virtual void* Alloc(uint64_t size);
    // Resizes block (null: a new block, which is counted). Null on failure,
    // with block unchanged.
    virtual void* Realloc(void* block, uint64_t size);
    // Returns block (null is ignored). A pointer that no heap owns is reported
    // on the debugger output and left alone; it never reaches free().
    virtual void Free(void* block);

    // Blocks this instance handed out and has not taken back.
    uint32_t GetCount() const;
    // Blocks all instances handed out and have not taken back.
    static uint32_t GetTotalCount();

private:
    void Count(int32_t delta);

    CHeap* m_pHeap; // null: the main heap
    uint32_t m_Count;

    // Guards the two class-wide counters and every instance's count. It is
    // constant-initialised, so it is usable before the first and after the
    // last allocator.
    static CCriticalSection s_Lock;
    static uint32_t s_Allocations;
    static uint32_t s_Instances;
};

// The process-wide instance that serves every container given no allocator.
// It lives from before main to the last exit destructor (it is defined next to
// the main heap so that it is built after it and destroyed before it); its
// destruction writes the leak report, the last diagnostic of a run.
extern CAllocator g_DefaultAllocator;
extern CAllocator* const g_pDefaultAllocator;
