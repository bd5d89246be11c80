// CHeap: routing between small-block pages and large-block pools, growth,
// reallocation across them, trimming; the main heap, sub-heaps, the file heap
// and the private operating-system heap under its global lock.
#include "Heap/ZtTLHeap.h"

#include <new>

#include "Heap/ZtTLLargeBlockPool.h"
#include "Heap/ZtTLSmallBlockPage.h"
#include "Platform/ZtPlatformHeap.h"
#include "String/ZtTLText.h"

CHeap* g_pFileHeap = nullptr;
constinit ztplatform::PlatformHeap* g_hOsHeap = nullptr;
constinit std::atomic<uint32_t> g_bOsHeapCreated{0};

namespace
{
// GrowAndAlloc never asks for a pool smaller than the request plus this many bytes, and that floor
// is always its last attempt.
constexpr uint64_t kGrowthFloorExtra = 1200;
// Growth asks for at least this much, less kOsBlockOverhead, even for a small request: a
// 1,000-byte request first tries 1,048,544 bytes.
constexpr uint64_t kMinimumGrowth = 1048576;
// Taken off twice the request before the first growth attempt, and kept out of each halving in
// GrowAndAlloc.
constexpr uint64_t kOsBlockOverhead = 32;
// Size of the file heap's first pool, 8 MiB.
constexpr uint64_t kFileHeapBytes = 8388608;

uintptr_t Address(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

uint32_t AlignmentOf(const void* block)
{
    // A small block's alignment is not stored, so it is read back from the address: 0x1020 gives
    // 32 and 0x1010 gives 16. A 16-byte request that landed on a multiple of 32 is then moved as a
    // 32-byte one, which still meets its alignment.
    return Address(block) % 32 == 0 ? 32 : 16;
}

uint64_t Smaller(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

// Returns every pool or page of a list to the operating-system heap; clears
// *pAllEmpty at the first one that still holds a block.
template <typename Container> void FreeWholeList(Container* first, uint32_t* pAllEmpty)
{
    for (Container* container = first; container != nullptr;)
    {
        // The next link is read first because it lives in the header that OsHeapFree releases. A
        // container still holding a block is freed too; the flag only reports it.
        Container* next = container->GetNext();
        if (*pAllEmpty != 0 && container->IsEmpty() == 0)
            *pAllEmpty = 0;
        ztstd::OsHeapFree(container);
        container = next;
    }
}

// Unlinks and frees every empty pool or page of a list except the first.
template <typename Container> void FreeEmptyAfterFirst(Container* first)
{
    // The first container stays even when it is empty. previous only advances past a kept
    // container, so a run of empty containers is removed in one pass.
    if (first == nullptr)
        return;
    for (Container* previous = first; previous->GetNext() != nullptr;)
    {
        Container* container = previous->GetNext();
        if (container->IsEmpty() == 0)
        {
            previous = container;
            continue;
        }
        previous->SetNext(container->GetNext());
        ztstd::OsHeapFree(container);
    }
}
} // namespace

CHeap::~CHeap()
{
    Destroy();
}

uint32_t CHeap::Create(uint64_t initialSize, uint32_t growable)
{
    CCriticalSectionLock lock(m_Lock);
    if (initialSize == 0)
        return 1;
    // m_Total is nonzero once any pool or page was added, so a second Create on a heap that holds
    // memory is refused.
    if (m_Total != 0)
        return 0;
    m_Growable = growable;
    return AddLargePool(initialSize);
}

uint32_t CHeap::Destroy()
{
    CCriticalSectionLock lock(m_Lock);
    // Pools and pages share one flag, so a single live block in either makes Destroy return 0.
    uint32_t allEmpty = 1;
    FreeWholeList(m_pPools, &allEmpty);
    FreeWholeList(m_pPages, &allEmpty);
    m_pPools = nullptr;
    m_pPages = nullptr;
    m_Total = 0;
    m_Growable = 0;
    // A range of [0, 0) makes InRange fail for every pointer, so after Destroy, Free returns 0 for
    // everything.
    m_Lowest = 0;
    m_Highest = 0;
    return allEmpty;
}

bool CHeap::InRange(const void* p) const
{
    // This is only a fast first filter: addresses in the gaps between pools and pages also pass,
    // so callers still walk the lists.
    return Address(p) >= m_Lowest && Address(p) < m_Highest;
}

void CHeap::WidenRange(uintptr_t begin, uintptr_t end)
{
    // m_Lowest 0 marks an empty range, so the first container sets both bounds.
    if (m_Lowest == 0 || begin < m_Lowest)
        m_Lowest = begin;
    if (end > m_Highest)
        m_Highest = end;
}

uint32_t CHeap::AddLargePool(uint64_t bytes)
{
    // This is checked before allocating because Build returns null for fewer bytes, and the memory
    // would then have no owner.
    if (bytes < CLargeBlockPool::kMinimumBytes)
        return 0;
    void* block = ztstd::OsHeapAlloc(bytes);
    if (block == nullptr)
        return 0;
    CLargeBlockPool* pool = CLargeBlockPool::Build(block, bytes);
    // New pools go to the front, so AllocFromPools tries the newest first, and GrowAndAlloc finds
    // its fresh pool at once.
    pool->SetNext(m_pPools);
    m_pPools = pool;
    WidenRange(Address(pool), pool->GetDataEnd());
    // m_Total counts only the data area, not the pool header.
    m_Total += pool->GetDataSize();
    return 1;
}

CSmallBlockPage* CHeap::AddSmallPage()
{
    // The 32 extra bytes cover the up to 31 bytes lost when the data base is rounded up to a
    // multiple of 32 below.
    uint64_t bytes = CSmallBlockPage::RequiredBytes(0, CSmallBlockPage::kDefaultCount) + 32;
    void* block = ztstd::OsHeapAlloc(bytes);
    if (block == nullptr)
        return nullptr;
    // Example: a block at 0x10010 with a 0x40-byte header gives 0x10050, which rounds up to
    // 0x10060.
    uintptr_t dataBase = (Address(block) + CSmallBlockPage::kHeaderBytes + 31) & ~uintptr_t{31};
    CSmallBlockPage* page = ::new (block) CSmallBlockPage(dataBase, CSmallBlockPage::kDefaultCount);
    if (m_pPages == nullptr)
    {
        m_pPages = page;
    }
    else
    {
        CSmallBlockPage* last = m_pPages;
        while (last->GetNext() != nullptr)
            last = last->GetNext();
        last->SetNext(page);
    }
    // The page's header counts as its memory too, so the range filter also
    // covers pointers into it.
    WidenRange(Address(page), page->GetDataEnd());
    m_Total += page->GetDataEnd() - page->GetDataBegin();
    return page;
}

void* CHeap::AllocFromPages(uint64_t size, uint32_t alignment)
{
    // Pages are tried in list order, oldest first, since new pages are appended.
    for (CSmallBlockPage* page = m_pPages; page != nullptr; page = page->GetNext())
    {
        if (void* p = page->Alloc(size, alignment))
            return p;
    }
    // Only a new page can have room now.
    CSmallBlockPage* added = AddSmallPage();
    // When the fresh page cannot serve the request, this returns null and Alloc falls through to
    // the pools.
    return added != nullptr ? added->Alloc(size, alignment) : nullptr;
}

void* CHeap::AllocFromPools(uint64_t size, uint32_t alignment)
{
    for (CLargeBlockPool* pool = m_pPools; pool != nullptr; pool = pool->GetNext())
    {
        if (void* p = pool->Alloc(size, alignment))
            return p;
    }
    return nullptr;
}

void* CHeap::GrowAndAlloc(uint64_t size, uint32_t alignment)
{
    // size is at most kMaxHeapBlockBytes, so none of these sums can wrap.
    uint64_t floor = size + kGrowthFloorExtra;
    // Example: size 100,000 gives floor 101,200, twice 1,048,576 (the minimum) and a first attempt
    // of 1,048,544 bytes. Size 1,048,576 gives floor 1,049,776 and a first attempt of 2,097,120.
    uint64_t twice = 2 * size > kMinimumGrowth ? 2 * size : kMinimumGrowth;
    uint64_t bytes = twice - kOsBlockOverhead > floor ? twice - kOsBlockOverhead : floor;
    uint32_t added = AddLargePool(bytes);
    while (added == 0)
    {
        // This halves bytes plus the overhead, so 1,048,544 becomes 524,256. Once the result falls
        // below the floor, the floor itself is tried once and the loop ends.
        bytes = (bytes + kOsBlockOverhead) / 2 - kOsBlockOverhead;
        if (bytes < floor)
        {
            added = AddLargePool(floor);
            break;
        }
        added = AddLargePool(bytes);
    }
    if (added == 0)
        return nullptr;
    // The fresh pool is at the front of the list, so it is searched first.
    return AllocFromPools(size, alignment);
}

void* CHeap::Alloc(uint64_t size, uint32_t alignment)
{
    // The limit is checked before the lock and before any arithmetic, so later sums on size cannot
    // wrap.
    if (size > kMaxHeapBlockBytes)
        return nullptr;
    // Realloc calls back into Alloc and Free while holding this lock, so the same thread must be
    // able to take it again.
    CCriticalSectionLock lock(m_Lock);
    if (size == 0)
        size = 1;
    // Small requests try the pages first, then fall back to the pools like any larger request.
    if (size <= kSmallBlockLimit)
    {
        if (void* p = AllocFromPages(size, alignment))
            return p;
    }
    if (void* p = AllocFromPools(size, alignment))
        return p;
    // A heap that cannot grow fails once its existing pools have no room.
    if (m_Growable == 0)
        return nullptr;
    return GrowAndAlloc(size, alignment);
}

CSmallBlockPage* CHeap::FindPage(const void* p) const
{
    for (CSmallBlockPage* page = m_pPages; page != nullptr; page = page->GetNext())
    {
        if (page->HoldsAddress(p))
            return page;
    }
    return nullptr;
}

void* CHeap::CopyToNewBlock(const void* block, uint64_t size, uint32_t alignment, uint64_t oldCapacity)
{
    void* moved = Alloc(size, alignment);
    if (moved != nullptr)
        ztstd::MemCpy(moved, block, Smaller(oldCapacity, size));
    return moved;
}

void* CHeap::Realloc(void* block, uint64_t size)
{
    if (size > kMaxHeapBlockBytes)
        return nullptr;
    CCriticalSectionLock lock(m_Lock);
    if (block == nullptr)
        return Alloc(size, 16);

    // There are three cases: the block is in a small page; it is in a pool but shrinks to a small
    // size; or it stays large.
    if (CSmallBlockPage* page = FindPage(block))
    {
        uint64_t oldSlotSize;
        if (void* p = page->Realloc(block, size, &oldSlotSize))
            return p;
        // A slot size of 0 means the page found no live slot at block, so there is nothing to
        // copy.
        if (oldSlotSize == 0)
            return nullptr; // not a live slot: nothing to move
        void* moved = CopyToNewBlock(block, size, AlignmentOf(block), oldSlotSize);
        // The old block is freed only after the copy succeeded, so on failure it stays valid.
        if (moved != nullptr)
            page->Free(block);
        return moved;
    }

    // A large block shrinking to 256 bytes or less is always moved, so that Alloc can serve it
    // from a page. No pool resizes it in place.
    if (size <= kSmallBlockLimit)
    {
        for (CLargeBlockPool* pool = m_pPools; pool != nullptr; pool = pool->GetNext())
        {
            LargeUsedBlock* h = pool->FindUsedBlock(block);
            if (h == nullptr)
                continue;
            void* moved = CopyToNewBlock(block, size, AlignmentOf(block), CLargeBlockPool::Capacity(h));
            if (moved != nullptr)
                pool->Free(block);
            return moved;
        }
        return nullptr;
    }

    if (!InRange(block))
        return nullptr;
    for (CLargeBlockPool* pool = m_pPools; pool != nullptr; pool = pool->GetNext())
    {
        LargeUsedBlock* found;
        // pool->Realloc sets found only when block is a live block of that pool. If found is set
        // and the result is null, that pool could neither resize the block nor move it within
        // itself.
        if (void* p = pool->Realloc(&found, block, size))
            return p;
        if (found == nullptr)
            continue;
        // A heap that cannot grow returns null here and leaves the block as it was. A growable
        // heap moves the block through Alloc, which may use another pool or add one.
        if (m_Growable == 0)
            return nullptr;
        // Here the alignment comes from the block's own flag, not from its address.
        uint32_t alignment = (found->sizeAndAlignment & kLargeBlockAligned32) != 0 ? 32 : 16;
        void* moved = CopyToNewBlock(block, size, alignment, CLargeBlockPool::Capacity(found));
        // The old block is released through Free, which takes the lock again.
        if (moved != nullptr)
            Free(block);
        return moved;
    }
    return nullptr;
}

uint32_t CHeap::Free(void* block)
{
    // Null succeeds before the lock is taken.
    if (block == nullptr)
        return 1;
    CCriticalSectionLock lock(m_Lock);
    if (!InRange(block))
        return 0;
    // For any pointer inside a page, that page's answer is final. A pool answers 0 for a pointer
    // that is not its live block, so the loop tries the next pool.
    if (CSmallBlockPage* page = FindPage(block))
        return page->Free(block);
    for (CLargeBlockPool* pool = m_pPools; pool != nullptr; pool = pool->GetNext())
    {
        if (pool->Free(block) != 0)
            return 1;
    }
    return 0;
}

// Unlike Free, any address from a container's header to its data end counts, live block or not.
// The operator delete path uses this to tell stray pointers from malloc blocks.
bool CHeap::Contains(const void* p)
{
    CCriticalSectionLock lock(m_Lock);
    if (!InRange(p))
        return false;
    for (CSmallBlockPage* page = m_pPages; page != nullptr; page = page->GetNext())
    {
        if (Address(p) >= Address(page) && Address(p) < page->GetDataEnd())
            return true;
    }
    for (CLargeBlockPool* pool = m_pPools; pool != nullptr; pool = pool->GetNext())
    {
        if (Address(p) >= Address(pool) && Address(p) < pool->GetDataEnd())
            return true;
    }
    return false;
}

void CHeap::Trim()
{
    CCriticalSectionLock lock(m_Lock);
    FreeEmptyAfterFirst(m_pPools);
    FreeEmptyAfterFirst(m_pPages);
}

namespace ztstd
{
uint32_t StartMainHeap(uint64_t initialSize, uint32_t growable)
{
    // The operating-system heap comes first because the main heap's first pool is drawn from it.
    OsHeapCreate();
    if (g_MainHeap.Create(initialSize, growable) == 0)
        return 0;
    // The flag is set only after the first pool exists, with release ordering, so an operator that
    // sees 1 sees a ready heap. With initialSize 0, Create adds nothing and still succeeds.
    g_bMainHeapActive.store(1, std::memory_order_release);
    return 1;
}

void StopMainHeap()
{
    g_MainHeap.Destroy();
    g_bMainHeapActive.store(0, std::memory_order_release);
    // The operating-system heap is destroyed last because Destroy hands every pool and page back
    // to it.
    OsHeapDestroy();
}

void* MainHeapAlloc(uint64_t size, uint32_t alignment)
{
    return g_MainHeap.Alloc(size, alignment);
}

void* MainHeapRealloc(void* block, uint64_t size)
{
    return g_MainHeap.Realloc(block, size);
}

uint32_t MainHeapFree(void* block)
{
    return g_MainHeap.Free(block);
}

CHeap* CreateHeap(uint64_t initialSize, uint32_t growable)
{
    void* room = g_MainHeap.Alloc(sizeof(CHeap), 16);
    if (room == nullptr)
        return nullptr;
    // The heap object lives in main-heap memory and is built there with placement new.
    CHeap* heap = ::new (room) CHeap;
    // The heap is returned whatever Create reports. If the first pool could not be had, the heap
    // holds no pool yet.
    heap->Create(initialSize, growable);
    return heap;
}

uint32_t DestroyHeap(CHeap* heap)
{
    if (heap == nullptr)
        return 1;
    // Destroy runs here for its result; the destructor's own Destroy then finds the lists already
    // empty.
    uint32_t allEmpty = heap->Destroy();
    heap->~CHeap();
    uint32_t freed = g_MainHeap.Free(heap);
    return allEmpty != 0 && freed != 0 ? 1 : 0;
}

void CreateFileHeap()
{
    // If creation fails, the pointer stays null, so a later call tries again.
    if (g_pFileHeap == nullptr)
        g_pFileHeap = CreateHeap(kFileHeapBytes, 1);
}

void DestroyFileHeap()
{
    if (g_pFileHeap != nullptr)
    {
        DestroyHeap(g_pFileHeap);
        g_pFileHeap = nullptr;
    }
}

void OsHeapCreate()
{
    // The acquire load skips the lock once the heap exists. The re-check under the lock stops two
    // threads from both creating it, and the release store publishes g_hOsHeap before the flag.
    if (g_bOsHeapCreated.load(std::memory_order_acquire) != 0)
        return;
    CCriticalSectionLock lock(g_OsHeapLock);
    if (g_bOsHeapCreated.load(std::memory_order_relaxed) != 0)
        return;
    g_hOsHeap = ztplatform::PlatformHeapCreate();
    // The flag is set even when PlatformHeapCreate returned null, so creation is not tried again
    // until OsHeapDestroy.
    g_bOsHeapCreated.store(1, std::memory_order_release);
}

void OsHeapDestroy()
{
    if (g_bOsHeapCreated.load(std::memory_order_acquire) == 0)
        return;
    CCriticalSectionLock lock(g_OsHeapLock);
    ztplatform::PlatformHeapDestroy(g_hOsHeap);
    g_hOsHeap = nullptr;
    g_bOsHeapCreated.store(0, std::memory_order_release);
}

void* OsHeapAlloc(uint64_t bytes)
{
    CCriticalSectionLock lock(g_OsHeapLock);
    return ztplatform::PlatformHeapAlloc(g_hOsHeap, bytes);
}

uint32_t OsHeapFree(void* block)
{
    CCriticalSectionLock lock(g_OsHeapLock);
    return ztplatform::PlatformHeapFree(g_hOsHeap, block);
}
} // namespace ztstd
