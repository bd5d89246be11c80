// The program's memory manager: CHeap objects that serve requests of up to
// 256 bytes from small-block pages and larger ones from large-block pools,
// both taken in big pieces from one private operating-system heap; the main
// heap, the file heap for whole-file reads, and sub-heaps living in the main
// heap.
//
// Sizes are u64 throughout; a single block is limited to kMaxHeapBlockBytes so
// that block extents always fit their 32-bit fields. Larger requests are
// refused with null before any arithmetic on them.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/ZtPlatformLock.h"

class CLargeBlockPool;
class CSmallBlockPage;
namespace ztplatform
{
struct PlatformHeap;
}

// Largest request a heap serves (4 GiB minus 64 bytes).
inline constexpr uint64_t kMaxHeapBlockBytes = 0x100000000ull - 64;

// Requests up to this size are served by small-block pages.
inline constexpr uint64_t kSmallBlockLimit = 256;

class CHeap
{
public:
    constexpr CHeap() noexcept = default;
    ~CHeap();
    CHeap(const CHeap&) = delete;
    CHeap& operator=(const CHeap&) = delete;

    // Adds the first pool of initialSize bytes. 0 bytes: 1 and nothing changes
    // (the heap then serves small requests only). 0 when the heap already
    // holds memory or the pool cannot be had.
    uint32_t Create(uint64_t initialSize, uint32_t growable);

    // Returns every pool and page to the operating-system heap and clears the
    // heap. 1 when no block was still in use, else 0.
    uint32_t Destroy();

    // A block of at least size bytes (0 counts as 1) aligned to 16 (alignment
    // 0 or 16) or 32 bytes (alignment 32); null on failure.
    void* Alloc(uint64_t size, uint32_t alignment);

    // Resizes a live block of this heap (null: Alloc(size, 16)). Null on
    // failure, and then the old block is untouched and still valid.
    void* Realloc(void* block, uint64_t size);

    // Frees a live block. 1 when freed or null; 0 (nothing changes) for a
    // pointer that is not the start of a live block of this heap.
    uint32_t Free(void* block);

    // Gives back every empty pool and page except the first of each list.
    void Trim();

    // Whether p lies inside memory of this heap (a pool or page, headers
    // included), live block or not.
    bool Contains(const void* p);

    // What the heap looks like, for checks.
    CLargeBlockPool* GetPools() const { return m_pPools; }
    CSmallBlockPage* GetPages() const { return m_pPages; }
    uint64_t GetTotal() const { return m_Total; }
    uint32_t IsGrowable() const { return m_Growable; }
    // Range filter: every pool and page lies in [lowest, highest).
    uintptr_t GetLowest() const { return m_Lowest; }
    uintptr_t GetHighest() const { return m_Highest; }

private:
    // Both called with the lock held; 0 (null) when the operating-system heap
    // refuses. A new page goes to the end of the page list.
    uint32_t AddLargePool(uint64_t bytes);
    CSmallBlockPage* AddSmallPage();

    void* AllocFromPages(uint64_t size, uint32_t alignment);
    void* AllocFromPools(uint64_t size, uint32_t alignment);
    void* GrowAndAlloc(uint64_t size, uint32_t alignment);
    // A new block of size bytes holding the first min(oldCapacity, size)
    // bytes of block, or null; block itself is left as it is.
    void* CopyToNewBlock(const void* block, uint64_t size, uint32_t alignment, uint64_t oldCapacity);
    CSmallBlockPage* FindPage(const void* p) const;
    // Whether p passes the range filter [lowest, highest).
    bool InRange(const void* p) const;
    void WidenRange(uintptr_t begin, uintptr_t end);

    CCriticalSection m_Lock;
    CLargeBlockPool* m_pPools = nullptr;
    CSmallBlockPage* m_pPages = nullptr;
    uint64_t m_Total = 0;
    uint32_t m_Growable = 0;
    uintptr_t m_Lowest = 0;
    uintptr_t m_Highest = 0;
};

// The main heap: a static object, started by ztstd::StartMainHeap.
extern CHeap g_MainHeap;
// 1 between a successful ztstd::StartMainHeap and ztstd::StopMainHeap; decides
// where the allocation operators go. Constant-initialised to 0.
extern std::atomic<uint32_t> g_bMainHeapActive;
// The file heap (8 MiB, growable) for whole-file reads; null until
// ztstd::CreateFileHeap.
extern CHeap* g_pFileHeap;
// Guards the private operating-system heap and every call on it.
extern CCriticalSection g_OsHeapLock;
// The private operating-system heap (null until ztstd::OsHeapCreate, or when
// it could not be created) and whether it was created.
extern ztplatform::PlatformHeap* g_hOsHeap;
extern std::atomic<uint32_t> g_bOsHeapCreated;

namespace ztstd
{
// Creates the private operating-system heap and the main heap's first pool;
// 1 on success, and the allocation operators then use the main heap.
uint32_t StartMainHeap(uint64_t initialSize, uint32_t growable);
// Frees everything of the main heap, turns the operators back to malloc/free
// and destroys the private operating-system heap.
void StopMainHeap();

// CHeap::Alloc, Realloc and Free on g_MainHeap (valid while it is started).
void* MainHeapAlloc(uint64_t size, uint32_t alignment);
void* MainHeapRealloc(void* block, uint64_t size);
uint32_t MainHeapFree(void* block);

// A heap object living in the main heap, created with CHeap::Create; null
// when the main heap has no room for it.
CHeap* CreateHeap(uint64_t initialSize, uint32_t growable);
// Destroys and frees a heap from CreateHeap (null: 1). 1 only when no block
// was still in use and the object's room was freed; frees everything anyway.
uint32_t DestroyHeap(CHeap* heap);

// g_pFileHeap: created once (8 MiB, growable) and destroyed, both within the
// main heap's lifetime.
void CreateFileHeap();
void DestroyFileHeap();

// The private operating-system heap. Every call holds g_OsHeapLock. Before
// OsHeapCreate, or when it could not create the heap, every request fails.
void OsHeapCreate();
void OsHeapDestroy();
void* OsHeapAlloc(uint64_t bytes);
uint32_t OsHeapFree(void* block);
} // namespace ztstd
