// The counting allocator over the program's heaps.
#include "Allocator/ZtTLAllocator.h"

#include "Heap/ZtTLHeap.h"
#include "String/ZtTLText.h"

// Tracks the blocks each CAllocator hands out, and the total over all instances, under one shared
// lock. Alloc and Realloc take memory from the instance's heap or the main heap and count each new
// block. Free asks the instance's heap first and then the main heap, uncounting whichever one
// owned the block. The last destructor reports any blocks still out.
constinit CCriticalSection CAllocator::s_Lock;
constinit uint32_t CAllocator::s_Allocations = 0;
constinit uint32_t CAllocator::s_Instances = 0;

constinit CAllocator* const g_pDefaultAllocator = &g_DefaultAllocator;

CAllocator::CAllocator(CHeap* heap) : m_pHeap(heap), m_Count(0)
{
    CCriticalSectionLock lock(s_Lock);
    ++s_Instances;
}

CAllocator::~CAllocator()
{
    CCriticalSectionLock lock(s_Lock);
    --s_Instances;
    // Only the last instance to go reports, and it uses the class-wide total.
    if (s_Instances == 0 && s_Allocations != 0)
    {
        char text[128];
        ztstd::SPrintF(text, sizeof(text), "%d allocations not released (CAllocator).\r\n",
                       static_cast<int>(s_Allocations));
        ztstd::DebugPrint(text);
    }
}

void* CAllocator::Alloc(uint64_t size)
{
    void* block = m_pHeap != nullptr ? m_pHeap->Alloc(size, 16) : ztstd::MainHeapAlloc(size, 0);
    if (block != nullptr)
        Count(1);
    return block;
}

void* CAllocator::Realloc(void* block, uint64_t size)
{
    void* result = m_pHeap != nullptr ? m_pHeap->Realloc(block, size) : ztstd::MainHeapRealloc(block, size);
    // Only a null block becomes a new allocation; a resize keeps the count and a failed call
    // counts nothing.
    if (block == nullptr && result != nullptr)
        Count(1);
    return result;
}

void CAllocator::Free(void* block)
{
    if (block == nullptr)
        return;
    // A nonzero result means that heap owned and released the block.
    if (m_pHeap != nullptr && m_pHeap->Free(block) != 0)
    {
        Count(-1);
        return;
    }
    if (ztstd::MainHeapFree(block) != 0)
    {
        Count(-1);
        return;
    }
    char address[ztstd::kUInt64TextCapacity];
    ztstd::UInt64ToString(reinterpret_cast<uintptr_t>(block), address, 16, sizeof(address));
    ztstd::DebugPrint("CAllocator::Free(): Attempting to free unknown address: ");
    ztstd::DebugPrint(address);
    ztstd::DebugPrint(".\r\n");
}

uint32_t CAllocator::GetCount() const
{
    CCriticalSectionLock lock(s_Lock);
    return m_Count;
}

uint32_t CAllocator::GetTotalCount()
{
    CCriticalSectionLock lock(s_Lock);
    return s_Allocations;
}

void CAllocator::Count(int32_t delta)
{
    CCriticalSectionLock lock(s_Lock);
    // A delta of -1 becomes 0xFFFFFFFF, and the unsigned wraparound subtracts one.
    s_Allocations += static_cast<uint32_t>(delta);
    m_Count += static_cast<uint32_t>(delta);
}
