// Large-block pools: construction, the free and used lists, best fit,
// carving, coalescing and resizing in place.
//
// Invariants after every operation: the blocks tile the data area; no two
// free blocks are adjacent; the free blocks form one address-ordered doubly
// linked chain from the first free block, the used blocks one address-ordered
// chain through their next-used links; every used block's free-below is the
// nearest free block below it; every block is in exactly one list at its
// index; the hint is not above the lowest non-empty free list.
#include "Heap/ZtTLLargeBlockPool.h"

#include <cmath>
#include <new>

#include "Heap/ZtTLHeap.h"
#include "Platform/ZtPlatformLock.h"
#include "String/ZtTLText.h"

// The header size is restated as kPoolHeaderBytes below, so the two must agree.
static_assert(sizeof(CLargeBlockPool) == 1072, "pool header layout");
static_assert(sizeof(LargeFreeBlock) == kLargeFreeHeaderBytes, "free-block header layout");
// Ensures that the capacity of the largest permitted block, in 16-byte units, stays inside the
// units mask, below the alignment bit.
static_assert(kMaxHeapBlockBytes / 16 + 2 <= kLargeBlockUnitsMask,
              "capacities of the largest block fit 31 bits");

// Holds one period of sine in 65,536 steps, shared by every pool and filled once by FillSineTable.
// PositionIndex only reads the first quarter, steps 0 to 16,383.
double g_SineTable[65536];
std::atomic<uint32_t> g_bSineTableReady{0};

namespace
{
constexpr uint64_t kPoolHeaderBytes = 1072;
constexpr uint32_t kNoFreeList = kLargeBlockListCount;
// FindBestFit stops after examining this many blocks of a list, counting from the first block that
// fits.
constexpr uint32_t kBestFitLookLimit = 8;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTableStepsPerRadian = 10430.378350470453; // 65,536 / (2 pi)
// Sine values in [0, 1) multiplied by this give used-list indices 0 to 62.
constexpr double kPositionListSpan = 63.0;

// Heaps on different threads may build their first pools at once.
constinit CCriticalSection g_SineTableLock;

void FillSineTable()
{
    // This follows the same pattern as OsHeapCreate: an acquire fast path, a re-check under the
    // lock, and a release store once the table is full.
    if (g_bSineTableReady.load(std::memory_order_acquire) != 0)
        return;
    CCriticalSectionLock lock(g_SineTableLock);
    if (g_bSineTableReady.load(std::memory_order_relaxed) != 0)
        return;
    for (uint32_t i = 65536; i-- > 0;)
        g_SineTable[i] = std::sin(i * (2.0 * 3.14159265358979323846) / 65536.0);
    g_bSineTableReady.store(1, std::memory_order_release);
}

uint64_t RoundUp16(uint64_t value)
{
    // Example: 0x1234 becomes 0x1240, and 0x1240 stays as it is.
    return (value + 15) & ~15ull;
}

uint64_t RoundUp32(uint64_t value)
{
    return (value + 31) & ~31ull;
}

uintptr_t Address(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// Distance from a used block's header at h to its user pointer.
uint64_t UserOffset(uintptr_t h, uint32_t aligned32)
{
    uint64_t headerEnd = h + kLargeUsedHeaderBytes;
    // The user offset depends on where the header sits. If the header ends at 0x1030, a 16-aligned
    // block's user pointer is at 0x1030 and a 32-aligned one's at 0x1040. So the extent has to be
    // worked out again at each candidate address.
    return (aligned32 != 0 ? RoundUp32(headerEnd) : RoundUp16(headerEnd)) - h;
}

// Extent of a used block for size bytes with its header at h.
uint64_t NeededExtent(uintptr_t h, uint64_t size, uint32_t aligned32)
{
    // Rounded to 16 so that the next block's header starts on a 16-byte boundary.
    return RoundUp16(UserOffset(h, aligned32) + size);
}

uint32_t CapacityUnits(uint64_t bytes)
{
    // Ceiling division: 100 bytes take 7 units, which is 112 bytes.
    return static_cast<uint32_t>((bytes + 15) / 16);
}

// Sets a used block's capacity, keeping its alignment bit.
void SetCapacityUnits(LargeUsedBlock* h, uint32_t units)
{
    h->sizeAndAlignment = units | (h->sizeAndAlignment & kLargeBlockAligned32);
}

uint32_t IsAligned32Request(uint32_t alignment)
{
    // Example: alignment 32 gives 1 because 31 has bit 16 set; alignments 16 and 0 give 0.
    return alignment != 0 && ((alignment - 1) & 16) != 0 ? 1 : 0;
}

template <typename T> T* BlockAt(uintptr_t address)
{
    return reinterpret_cast<T*>(address);
}
} // namespace

CLargeBlockPool* CLargeBlockPool::Build(void* block, uint64_t bytes)
{
    if (bytes < kMinimumBytes)
        return nullptr;
    CLargeBlockPool* pool = ::new (block) CLargeBlockPool;
    pool->m_pNext = nullptr;
    pool->m_pFirstFree = nullptr;
    for (uint32_t i = 0; i < kLargeBlockListCount; ++i)
    {
        pool->m_UsedLists[i] = nullptr;
        pool->m_FreeLists[i] = nullptr;
    }
    // LinkFreeBlock lowers the hint when the whole data area is inserted as one free block below.
    pool->m_FreeListHint = kLargeBlockListCount - 1;
    FillSineTable();
    uintptr_t start = Address(block);
    pool->m_DataStart = RoundUp16(start + kPoolHeaderBytes);
    // Rounded down so that the data area also ends on a 16-byte boundary.
    pool->m_DataSize = (start + bytes - pool->m_DataStart) & ~15ull;
    // Stored so that PositionIndex can multiply instead of divide.
    pool->m_Reciprocal = 1.0 / static_cast<double>(pool->m_DataSize);
    pool->InsertFreeBlock(nullptr, nullptr, BlockAt<LargeFreeBlock>(pool->m_DataStart), pool->m_DataSize);
    return pool;
}

LargeUsedBlock* CLargeBlockPool::UsedBlockAt(uintptr_t address) const
{
    // No two free blocks are adjacent, so the block right after a free block is a used one and its
    // header can be read there. Past the data end there is no block.
    return address < GetDataEnd() ? BlockAt<LargeUsedBlock>(address) : nullptr;
}

bool CLargeBlockPool::InDataArea(const void* p) const
{
    uintptr_t a = Address(p);
    // Written as a difference so that a high address cannot overflow the end sum.
    return a >= m_DataStart && a - m_DataStart < m_DataSize;
}

uint32_t CLargeBlockPool::PositionIndex(const void* p) const
{
    // The offset's fraction of the data area is mapped onto a quarter turn and through the sine
    // table to a list index. That index never falls as addresses rise. Example: half the area
    // gives step 8192, sine 0.7071 and index 44; a quarter gives step 4096 and index 24, so low
    // addresses spread over more lists.
    double x = static_cast<double>(static_cast<uint64_t>(Address(p) - m_DataStart));
    x = x * m_Reciprocal;
    x = x * kHalfPi;
    x = x * kTableStepsPerRadian;
    // The mask keeps the step inside the table.
    uint64_t step = static_cast<uint64_t>(x) & 0xFFFF;
    return static_cast<uint32_t>(g_SineTable[step] * kPositionListSpan);
}

uint8_t* CLargeBlockPool::UserPointer(const LargeUsedBlock* h)
{
    // Bit 31 of sizeAndAlignment is the 32-byte alignment flag.
    return BlockAt<uint8_t>(Address(h) + UserOffset(Address(h), h->sizeAndAlignment >> 31));
}

uint64_t CLargeBlockPool::Extent(const LargeUsedBlock* h)
{
    return UserOffset(Address(h), h->sizeAndAlignment >> 31) + Capacity(h);
}

// ---- Free lists -----------------------------------------------------------

void CLargeBlockPool::LinkFreeBlock(LargeFreeBlock* previous, LargeFreeBlock* next, LargeFreeBlock* h,
                                    uint64_t size)
{
    // The caller passes the free blocks below and above h in address order. h goes on the head of
    // its size list.
    h->pPreviousFree = previous;
    h->pNextFree = next;
    if (previous != nullptr)
        previous->pNextFree = h;
    if (next != nullptr)
        next->pPreviousFree = h;
    if (previous == nullptr)
        m_pFirstFree = h;
    h->size = size;
    uint32_t index = SizeIndex(size);
    h->pListLink = m_FreeLists[index];
    m_FreeLists[index] = h;
    // Keeps the hint at or below the lowest list that holds a block.
    if (index < m_FreeListHint)
        m_FreeListHint = static_cast<uint16_t>(index);
}

void CLargeBlockPool::UnlinkFreeBlock(LargeFreeBlock* h)
{
    uint32_t index = SizeIndex(h->size);
    LargeFreeBlock** link = &m_FreeLists[index];
    // h must be in the list for its current size, so its size must not change before it is
    // unlinked.
    while (*link != h)
        link = &(*link)->pListLink;
    *link = h->pListLink;
    // When the hinted list empties, the hint moves to the next list that holds a block, or to
    // kLargeBlockListCount when none does.
    if (index == m_FreeListHint && m_FreeLists[index] == nullptr)
    {
        uint32_t hint = index + 1;
        while (hint < kLargeBlockListCount && m_FreeLists[hint] == nullptr)
            ++hint;
        m_FreeListHint = static_cast<uint16_t>(hint);
    }
    if (h->pNextFree != nullptr)
        h->pNextFree->pPreviousFree = h->pPreviousFree;
    if (h->pPreviousFree != nullptr)
        h->pPreviousFree->pNextFree = h->pNextFree;
    else
        m_pFirstFree = h->pNextFree;
    h->pListLink = nullptr;
}

uint32_t CLargeBlockPool::MergeWithNext(LargeFreeBlock* h)
{
    // Merges only blocks that touch. Example: h at 0x2000 with 0x100 bytes and a next free block
    // at 0x2100 with 0x80 bytes become one 0x180-byte block at 0x2000.
    if (h == nullptr || h->pNextFree == nullptr || Address(h) + h->size != Address(h->pNextFree))
        return 0;
    LargeFreeBlock* next = h->pNextFree;
    LargeFreeBlock* previous = h->pPreviousFree;
    LargeFreeBlock* afterNext = next->pNextFree;
    uint64_t size = h->size + next->size;
    UnlinkFreeBlock(next);
    UnlinkFreeBlock(h);
    // Relinked rather than resized because the larger size may belong in another size list.
    LinkFreeBlock(previous, afterNext, h, size);
    return 1;
}

void CLargeBlockPool::InsertFreeBlock(LargeFreeBlock* previous, LargeFreeBlock* next, LargeFreeBlock* h,
                                      uint64_t size)
{
    LinkFreeBlock(previous, next, h, size);
    // Merging with the next block first, then the previous block into h, turns a block that fills
    // the gap between two free blocks into one.
    MergeWithNext(h);
    LargeFreeBlock* merged = MergeWithNext(previous) != 0 ? previous : h;
    // The used blocks between the merged block and the next free block now
    // have it as their nearest free block below.
    LargeFreeBlock* following = merged->pNextFree;
    // Walks the used chain from the first used block above the merged block. It stops at a block
    // whose free block below is already following or higher.
    for (LargeUsedBlock* used = UsedBlockAt(Address(merged) + merged->size); used != nullptr;
         used = used->pNextUsed)
    {
        if (following != nullptr && Address(used->pFreeBelow) >= Address(following))
            break;
        used->pFreeBelow = merged;
    }
}

// b disappears into a used block. after is the first used block above b, and each used block that
// recorded b now records b's predecessor instead.
void CLargeBlockPool::AbsorbFreeBlock(LargeFreeBlock* b, LargeUsedBlock* after)
{
    LargeFreeBlock* previous = b->pPreviousFree;
    UnlinkFreeBlock(b);
    for (LargeUsedBlock* used = after; used != nullptr && used->pFreeBelow == b; used = used->pNextUsed)
        used->pFreeBelow = previous;
}

// ---- Used lists -----------------------------------------------------------

LargeUsedBlock* CLargeBlockPool::FindUsedPredecessor(const LargeUsedBlock* h) const
{
    // The index never falls as addresses rise, so h's predecessor is in h's own list or a lower
    // one. The search runs down from h's list.
    for (uint32_t index = PositionIndex(UserPointer(h)) + 1; index-- > 0;)
    {
        for (LargeUsedBlock* r = m_UsedLists[index]; r != nullptr; r = r->pListLink)
        {
            if (r->pNextUsed == h)
                return r;
            // This also matches while h is being linked, when its predecessor still points past h
            // or at nothing.
            if (Address(r) < Address(h) && (r->pNextUsed == nullptr || Address(r->pNextUsed) > Address(h)))
                return r;
        }
    }
    return nullptr;
}

void* CLargeBlockPool::LinkUsedBlock(LargeFreeBlock* freeBelow, LargeUsedBlock* nextUsed, LargeUsedBlock* h,
                                     uint64_t size, uint32_t aligned32)
{
    h->pFreeBelow = freeBelow;
    h->pNextUsed = nextUsed;
    // The capacity is stored in 16-byte units, with the alignment flag in the top bit.
    h->sizeAndAlignment = CapacityUnits(size) | (aligned32 != 0 ? kLargeBlockAligned32 : 0);
    LargeUsedBlock* predecessor = FindUsedPredecessor(h);
    if (predecessor != nullptr)
        predecessor->pNextUsed = h;
    uint8_t* user = UserPointer(h);
    // The block goes on the list chosen by its user pointer, the key that FindUsedBlock looks up.
    uint32_t index = PositionIndex(user);
    h->pListLink = m_UsedLists[index];
    m_UsedLists[index] = h;
    return user;
}

void CLargeBlockPool::RemoveFromUsedList(LargeUsedBlock* h)
{
    LargeUsedBlock** link = &m_UsedLists[PositionIndex(UserPointer(h))];
    while (*link != h)
        link = &(*link)->pListLink;
    *link = h->pListLink;
}

LargeUsedBlock* CLargeBlockPool::FindUsedBlock(const void* p) const
{
    if (!InDataArea(p))
        return nullptr;
    // Only the exact user pointer matches; an interior pointer is not found.
    for (LargeUsedBlock* h = m_UsedLists[PositionIndex(p)]; h != nullptr; h = h->pListLink)
    {
        if (UserPointer(h) == p)
            return h;
    }
    return nullptr;
}

uint32_t CLargeBlockPool::IsEmpty() const
{
    // Every used block sits in one of these lists, so if they are all empty, no block is in use.
    for (LargeUsedBlock* list : m_UsedLists)
    {
        if (list != nullptr)
            return 0;
    }
    return 1;
}

// ---- Allocation -----------------------------------------------------------

LargeFreeBlock* CLargeBlockPool::FindBestFit(uint64_t size, uint32_t aligned32)
{
    // Lists below the hint are empty, so the search starts at whichever is higher, the size's own
    // list or the hint.
    uint32_t first = SizeIndex(size) > m_FreeListHint ? SizeIndex(size) : m_FreeListHint;
    for (uint32_t index = first; index < kLargeBlockListCount; ++index)
    {
        LargeFreeBlock* candidate = nullptr;
        uint32_t looked = 0;
        for (LargeFreeBlock* b = m_FreeLists[index]; b != nullptr; b = b->pListLink)
        {
            // needed is worked out for each candidate because the user offset depends on the
            // candidate's address.
            uint64_t needed = NeededExtent(Address(b), size, aligned32);
            // An exact fit ends the search at once. Otherwise the smallest fitting block among
            // those examined wins, and a list with no fit passes the search on to the next list.
            if (needed == b->size)
                return b;
            if (needed < b->size && (candidate == nullptr || b->size < candidate->size))
                candidate = b;
            if (candidate != nullptr && ++looked == kBestFitLookLimit)
                return candidate;
        }
        if (candidate != nullptr)
            return candidate;
    }
    return nullptr;
}

void* CLargeBlockPool::CarveBlock(LargeUsedBlock* after, LargeFreeBlock* b, uint64_t size, uint32_t aligned32)
{
    uint64_t needed = NeededExtent(Address(b), size, aligned32);
    uint64_t rest = b->size - needed;
    LargeFreeBlock* previous = b->pPreviousFree;
    LargeFreeBlock* next = b->pNextFree;
    uint64_t recorded = size;
    // The remainder keeps its own free block only when it can hold a free header. It then takes
    // b's place between the same neighbours.
    if (rest >= kLargeFreeHeaderBytes)
    {
        UnlinkFreeBlock(b);
        InsertFreeBlock(previous, next, BlockAt<LargeFreeBlock>(Address(b) + needed), rest);
    }
    else
    {
        // Too little left for a free block: the used block takes it all.
        AbsorbFreeBlock(b, after);
        // recorded grows by rest, so the extra bytes count toward the capacity and return with the
        // block when it is released.
        recorded = size + rest;
    }
    // previous, the free block below b, becomes the nearest free block below the new used block.
    return LinkUsedBlock(previous, after, reinterpret_cast<LargeUsedBlock*>(b), recorded, aligned32);
}

void* CLargeBlockPool::Alloc(uint64_t size, uint32_t alignment)
{
    // A request larger than the whole data area can never fit.
    if (size == 0 || size > m_DataSize || size > kMaxHeapBlockBytes)
        return nullptr;
    uint32_t aligned32 = IsAligned32Request(alignment);
    LargeFreeBlock* b = FindBestFit(size, aligned32);
    if (b == nullptr)
        return nullptr;
    // The block right after b is used, or there is none, and it becomes the next used block after
    // the new one.
    return CarveBlock(UsedBlockAt(Address(b) + b->size), b, size, aligned32);
}

void CLargeBlockPool::ReleaseBlock(LargeUsedBlock* h)
{
    // The block is taken out of the used chain and its position list before its header is
    // overwritten as a free header.
    LargeUsedBlock* predecessor = FindUsedPredecessor(h);
    if (predecessor != nullptr)
        predecessor->pNextUsed = h->pNextUsed;
    RemoveFromUsedList(h);
    LargeFreeBlock* below = h->pFreeBelow;
    // These are the free blocks below and above h in address order; InsertFreeBlock merges with
    // either one when it touches h.
    LargeFreeBlock* above = below != nullptr ? below->pNextFree : m_pFirstFree;
    // The extent is read before InsertFreeBlock turns the header into a free one.
    uint64_t extent = Extent(h);
    InsertFreeBlock(below, above, reinterpret_cast<LargeFreeBlock*>(h), extent);
}

uint32_t CLargeBlockPool::Free(void* p)
{
    if (p == nullptr)
        return 1;
    LargeUsedBlock* h = FindUsedBlock(p);
    // Returns 0 for any pointer that is not a live user pointer of this pool, so CHeap::Free goes
    // on to the next pool.
    if (h == nullptr)
        return 0;
    ReleaseBlock(h);
    return 1;
}

void* CLargeBlockPool::Realloc(LargeUsedBlock** pFound, void* p, uint64_t size)
{
    *pFound = nullptr;
    // pFound tells the caller whether p was this pool's block, and so whether a null result means
    // the block is not this pool's or that this pool has no room.
    if (p == nullptr)
        return Alloc(size, 0);
    if (size == 0 || size > kMaxHeapBlockBytes)
        return nullptr;
    LargeUsedBlock* h = FindUsedBlock(p);
    if (h == nullptr)
        return nullptr;
    *pFound = h;

    uint32_t aligned32 = h->sizeAndAlignment >> 31;
    uint64_t userOffset = UserOffset(Address(h), aligned32);
    uint64_t extent = userOffset + Capacity(h);
    uint64_t needed = RoundUp16(userOffset + size);
    // The rounded extent is the same, so the block already fits exactly.
    if (needed == extent)
        return p;
    // This is the first free block above h, reached through h's free block below or, when there is
    // none, through the pool's first free block.
    LargeFreeBlock* following = h->pFreeBelow != nullptr ? h->pFreeBelow->pNextFree : m_pFirstFree;
    bool adjacent = following != nullptr && Address(following) == Address(h) + extent;

    if (needed < extent)
    {
        // Shrinking frees the tail plus any adjacent free block. Example: extent 0x200, needed
        // 0x100 and no adjacent free block release 0x100 bytes at h + 0x100.
        uint64_t released = extent - needed + (adjacent ? following->size : 0);
        // A tail too small for a free header stays with the block, which keeps its old capacity.
        if (released < kLargeFreeHeaderBytes)
            return p;
        SetCapacityUnits(h, CapacityUnits(size));
        LargeFreeBlock* next = following;
        if (adjacent)
        {
            // The used blocks that recorded the adjacent block as their free
            // block below are pointed at the new one by the insertion.
            next = following->pNextFree;
            UnlinkFreeBlock(following);
        }
        InsertFreeBlock(h->pFreeBelow, next, BlockAt<LargeFreeBlock>(Address(h) + needed), released);
        return p;
    }

    // The block grows in place when the free block right after h covers the difference.
    if (adjacent && following->size >= needed - extent)
    {
        uint64_t rest = following->size - (needed - extent);
        if (rest >= kLargeFreeHeaderBytes)
        {
            LargeFreeBlock* next = following->pNextFree;
            SetCapacityUnits(h, CapacityUnits(size));
            UnlinkFreeBlock(following);
            InsertFreeBlock(h->pFreeBelow, next, BlockAt<LargeFreeBlock>(Address(h) + needed), rest);
        }
        else
        {
            // Too little would remain as a free block, so h takes all of following, and its
            // capacity grows by following's size in units.
            uint64_t grownUnits = (h->sizeAndAlignment & kLargeBlockUnitsMask) + following->size / 16;
            AbsorbFreeBlock(following, UsedBlockAt(Address(following) + following->size));
            SetCapacityUnits(h, static_cast<uint32_t>(grownUnits));
        }
        return p;
    }

    // Otherwise the block moves within this pool and keeps its alignment. This returns null when
    // this pool has no room, and the caller looks elsewhere.
    void* moved = Alloc(size, aligned32 != 0 ? 32 : 16);
    if (moved == nullptr)
        return nullptr;
    uint64_t capacity = Capacity(h);
    ztstd::MemCpy(moved, p, size < capacity ? size : capacity);
    // The old block is freed only after the copy.
    Free(p);
    return moved;
}
