// A large-block pool: one operating-system block holding this header and a
// data area cut into used and free blocks of any size. Free blocks sit in 64
// lists by size and form one address-ordered chain; used blocks sit in 64
// lists by position (so a pointer is found by one table lookup and one short
// walk) and form their own address-ordered chain. Allocation is best fit with
// splitting; freeing coalesces; blocks resize in place where they can.
//
// Every operation runs under the owning heap's lock and takes none itself.
// Block arithmetic is 64-bit; requests above kMaxHeapBlockBytes are refused so
// that a used block's capacity always fits its 31-bit field.
#pragma once

#include <atomic>
#include <cstdint>

struct LargeFreeBlock
{
    LargeFreeBlock* pNextFree;     // next free block by address, null for the last
    LargeFreeBlock* pPreviousFree; // previous free block by address, null for the first
    LargeFreeBlock* pListLink;     // next block in the same free list
    uint64_t size;                 // bytes of the whole block, header included
};

struct LargeUsedBlock
{
    LargeFreeBlock* pFreeBelow; // nearest free block at a lower address, or null
    LargeUsedBlock* pNextUsed;  // next used block by address, null for the last
    LargeUsedBlock* pListLink;  // next block in the same used list
    uint32_t sizeAndAlignment;  // bits 0-30: capacity in 16-byte units; bit 31: 32-byte aligned
};

// Bytes of a used block's header proper; the user pointer follows it at the
// next 16- (or 32-) byte boundary, and the gap belongs to the block.
inline constexpr uint64_t kLargeUsedHeaderBytes = 28;
inline constexpr uint64_t kLargeFreeHeaderBytes = 32;
inline constexpr uint32_t kLargeBlockAligned32 = 0x80000000u;
inline constexpr uint32_t kLargeBlockUnitsMask = 0x7FFFFFFFu;
inline constexpr uint32_t kLargeBlockListCount = 64;

// Filled once by the first pool built in the process; entry i is
// sin(i * 2 pi / 65,536).
extern double g_SineTable[65536];
extern std::atomic<uint32_t> g_bSineTableReady;

class CLargeBlockPool
{
public:
    // Smallest operating-system block a pool can be built in (header plus one
    // minimal block).
    static constexpr uint64_t kMinimumBytes = 1168;

    // Builds a pool in the 16-byte-aligned block of bytes bytes (at least
    // kMinimumBytes); its whole data area becomes one free block.
    static CLargeBlockPool* Build(void* block, uint64_t bytes);

    // A user pointer to at least size bytes (alignment 32 gives 32-byte
    // alignment, 0 and 16 give 16), or null.
    void* Alloc(uint64_t size, uint32_t alignment);
    // 1 when the user pointer of a used block was freed or p is null, else 0.
    uint32_t Free(void* p);
    // Resizes in place or moves within this pool. *pFound is set to the block's
    // header whenever p is a used block of this pool, so that a caller may move
    // a block that this pool cannot serve elsewhere.
    void* Realloc(LargeUsedBlock** pFound, void* p, uint64_t size);
    uint32_t IsEmpty() const;

    // The used block whose user pointer is p, or null.
    LargeUsedBlock* FindUsedBlock(const void* p) const;

    // Layout and lists, for the heap and for checks.
    uintptr_t GetDataStart() const { return m_DataStart; }
    uint64_t GetDataSize() const { return m_DataSize; }
    uintptr_t GetDataEnd() const { return m_DataStart + m_DataSize; }
    CLargeBlockPool* GetNext() const { return m_pNext; }
    void SetNext(CLargeBlockPool* next) { m_pNext = next; }
    LargeUsedBlock* GetUsedList(uint32_t index) const { return m_UsedLists[index]; }
    LargeFreeBlock* GetFreeList(uint32_t index) const { return m_FreeLists[index]; }
    LargeFreeBlock* GetFirstFree() const { return m_pFirstFree; }
    uint32_t GetFreeListHint() const { return m_FreeListHint; }

    // Used list of a user pointer: 63 sin(pi/2 * offset / data size), rounded
    // down (0 to 62), denser near the start of the pool.
    uint32_t PositionIndex(const void* p) const;
    // Free list of a block of size bytes.
    static uint32_t SizeIndex(uint64_t size)
    {
        return size < 262144 ? static_cast<uint32_t>(size / 4096) : 63;
    }
    // User pointer and extent of a used block.
    static uint8_t* UserPointer(const LargeUsedBlock* h);
    static uint64_t Extent(const LargeUsedBlock* h);
    // Capacity of a used block in bytes.
    static uint64_t Capacity(const LargeUsedBlock* h)
    {
        return 16ull * (h->sizeAndAlignment & kLargeBlockUnitsMask);
    }

private:
    // Built only in place, by Build.
    CLargeBlockPool() = default;

    LargeFreeBlock* FindBestFit(uint64_t size, uint32_t aligned32);
    void* CarveBlock(LargeUsedBlock* after, LargeFreeBlock* b, uint64_t size, uint32_t aligned32);
    void ReleaseBlock(LargeUsedBlock* h);
    void* LinkUsedBlock(LargeFreeBlock* freeBelow, LargeUsedBlock* nextUsed, LargeUsedBlock* h, uint64_t size,
                        uint32_t aligned32);
    LargeUsedBlock* FindUsedPredecessor(const LargeUsedBlock* h) const;
    void LinkFreeBlock(LargeFreeBlock* previous, LargeFreeBlock* next, LargeFreeBlock* h, uint64_t size);
    void UnlinkFreeBlock(LargeFreeBlock* h);
    void InsertFreeBlock(LargeFreeBlock* previous, LargeFreeBlock* next, LargeFreeBlock* h, uint64_t size);
    uint32_t MergeWithNext(LargeFreeBlock* h);
    // Takes the free block b out whole: it is absorbed into the used block
    // below it or handed out whole, so the used blocks that recorded it as
    // their free block below now record b's previous free block.
    void AbsorbFreeBlock(LargeFreeBlock* b, LargeUsedBlock* after);
    void RemoveFromUsedList(LargeUsedBlock* h);
    bool InDataArea(const void* p) const;
    // The block starting at address, which ends a free block: a used block
    // (free blocks are never adjacent), or null at the end of the data area.
    LargeUsedBlock* UsedBlockAt(uintptr_t address) const;

    uintptr_t m_DataStart;
    uint64_t m_DataSize;
    CLargeBlockPool* m_pNext;
    LargeUsedBlock* m_UsedLists[kLargeBlockListCount];
    LargeFreeBlock* m_FreeLists[kLargeBlockListCount];
    LargeFreeBlock* m_pFirstFree;
    uint16_t m_FreeListHint;
    double m_Reciprocal;
};
