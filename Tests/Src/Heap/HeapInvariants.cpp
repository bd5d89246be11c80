// Walks pools block by block from the data start, telling free from used
// blocks only by the lists that hold them, and compares the chains, lists and
// back-pointers with what the walk found.
#include "HeapInvariants.h"

#include <bit>
#include <map>
#include <sstream>
#include <vector>

#include "Heap/ZtTLLargeBlockPool.h"
#include "Heap/ZtTLSmallBlockPage.h"
#include "Platform/ZtPlatformHeap.h"

namespace
{
// Turns a pointer into an integer so that block positions can be compared, subtracted and used as
// map keys.
uintptr_t Address(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// Independent of the pool's own helpers: the user pointer follows the 28-byte
// header at the next 16- or 32-byte boundary.
uintptr_t UserPointerOf(uintptr_t header, bool aligned32)
{
    uintptr_t multiple = aligned32 ? 32 : 16;
    // Rounds header + 28 up to the chosen multiple. For example, a header at 0x1010 gives 0x102C,
    // which becomes 0x1030 for 16-byte and 0x1040 for 32-byte alignment; a header at 0x1000 gives
    // 0x1020 for both.
    return (header + 28 + multiple - 1) / multiple * multiple;
}
} // namespace

std::string CheckPoolInvariants(const CLargeBlockPool& pool)
{
    std::ostringstream problems;
    const uintptr_t start = pool.GetDataStart();
    const uintptr_t end = pool.GetDataEnd();
    if (start % 16 != 0 || pool.GetDataSize() % 16 != 0)
        problems << "data area not 16-aligned; ";

    // Keys the free blocks by address so the walk below can find the block that starts at its
    // current position, and so a block reached twice is caught.
    std::map<uintptr_t, const LargeFreeBlock*> freeBlocks;
    // Stays at kLargeBlockListCount when every list is empty, so then any hint up to that count
    // passes the check below.
    uint32_t lowestFreeList = kLargeBlockListCount;
    for (uint32_t i = 0; i < kLargeBlockListCount; ++i)
    {
        // A list that loops meets a block twice and ends the walk.
        for (const LargeFreeBlock* b = pool.GetFreeList(i); b != nullptr; b = b->pListLink)
        {
            if (lowestFreeList == kLargeBlockListCount)
                lowestFreeList = i;
            // A free block must sit in the list that its own size maps to.
            if (CLargeBlockPool::SizeIndex(b->size) != i)
                problems << "free block of " << b->size << " bytes in list " << i << "; ";
            if (!freeBlocks.emplace(Address(b), b).second)
            {
                problems << "free block listed twice; ";
                break;
            }
        }
    }
    // The hint may equal the lowest non-empty list or be below it; a hint above it points past a
    // list that holds blocks.
    if (pool.GetFreeListHint() > lowestFreeList)
        problems << "hint " << pool.GetFreeListHint() << " above lowest free list " << lowestFreeList << "; ";

    std::map<uintptr_t, const LargeUsedBlock*> usedBlocks;
    for (uint32_t i = 0; i < kLargeBlockListCount; ++i)
    {
        for (const LargeUsedBlock* h = pool.GetUsedList(i); h != nullptr; h = h->pListLink)
        {
            // Used lists are indexed by the position of the user pointer, not of the header, so
            // the user pointer is rebuilt from the header and its alignment flag before asking
            // PositionIndex.
            uintptr_t user = UserPointerOf(Address(h), (h->sizeAndAlignment & kLargeBlockAligned32) != 0);
            if (pool.PositionIndex(reinterpret_cast<void*>(user)) != i)
                problems << "used block in list " << i << " belongs elsewhere; ";
            if (!usedBlocks.emplace(Address(h), h).second)
            {
                problems << "used block listed twice; ";
                break;
            }
        }
    }

    // Tile the data area.
    std::vector<const LargeFreeBlock*> freeOrder;
    std::vector<const LargeUsedBlock*> usedOrder;
    const LargeFreeBlock* nearestFree = nullptr;
    bool previousWasFree = false;
    // The walk moves from block to block by each block's own extent, so a gap, an overlap or an
    // unlisted block shows up as a position where no listed block starts.
    uintptr_t a = start;
    while (a < end)
    {
        if (auto f = freeBlocks.find(a); f != freeBlocks.end())
        {
            const LargeFreeBlock* b = f->second;
            // A free block needs at least 32 bytes, a multiple of 16, and must end inside the data
            // area; otherwise stepping by its size would leave the area or land mid-block, so the
            // walk stops.
            if (b->size < 32 || b->size % 16 != 0 || b->size > end - a)
            {
                problems << "free block at offset " << a - start << " has bad size " << b->size << "; ";
                break;
            }
            // Two free blocks in a row count as a fault, so neighbouring free blocks are expected
            // to be merged.
            if (previousWasFree)
                problems << "adjacent free blocks at offset " << a - start << "; ";
            freeOrder.push_back(b);
            // Remembers the last free block below the current position; each following used block
            // must name it as its free-below until another free block appears.
            nearestFree = b;
            previousWasFree = true;
            a += b->size;
        }
        else if (auto u = usedBlocks.find(a); u != usedBlocks.end())
        {
            const LargeUsedBlock* h = u->second;
            uintptr_t user = UserPointerOf(a, (h->sizeAndAlignment & kLargeBlockAligned32) != 0);
            // The extent covers the header and padding up to the user pointer, plus the size in
            // units of 16 bytes. For example, a user pointer at a + 32 with 10 units gives 32 +
            // 160 = 192.
            uint64_t extent = user - a + 16ull * (h->sizeAndAlignment & kLargeBlockUnitsMask);
            if (extent > end - a)
            {
                problems << "used block at offset " << a - start << " runs past the data end; ";
                break;
            }
            // Before the walk has met any free block, this must be null.
            if (h->pFreeBelow != nearestFree)
                problems << "used block at offset " << a - start << " has a wrong free-below; ";
            usedOrder.push_back(h);
            previousWasFree = false;
            a += extent;
        }
        else
        {
            problems << "no block starts at offset " << a - start << "; ";
            break;
        }
    }
    // A walk that stopped early leaves freeOrder and usedOrder incomplete, and the chain checks
    // below would then report false faults, so the function returns here.
    if (a != end)
        return problems.str() + "blocks do not tile the data area; ";
    // When the tiling is complete, a listed block that was never visited does not start at any
    // block boundary.
    if (freeOrder.size() != freeBlocks.size() || usedOrder.size() != usedBlocks.size())
        problems << "listed blocks outside the tiling; ";

    // The free chain: address order, both directions, from the first free.
    const LargeFreeBlock* expectedPrevious = nullptr;
    // Unlike the size lists, the free chain must visit every free block in rising address order,
    // and each back link must name the block before it.
    const LargeFreeBlock* b = pool.GetFirstFree();
    for (const LargeFreeBlock* expected : freeOrder)
    {
        if (b != expected)
        {
            problems << "free chain out of address order; ";
            break;
        }
        if (b->pPreviousFree != expectedPrevious)
            problems << "free chain back link wrong; ";
        expectedPrevious = b;
        b = b->pNextFree;
    }
    // With no free block, the chain must be empty; otherwise it must stop after the highest free
    // block.
    if (freeOrder.empty() ? pool.GetFirstFree() != nullptr : freeOrder.back()->pNextFree != nullptr)
        problems << "free chain does not end at the last free block; ";

    // Each used block must link to the next used block by address, and the last one to null; where
    // the chain starts is not checked here.
    for (size_t i = 0; i < usedOrder.size(); ++i)
    {
        const LargeUsedBlock* expectedNext = i + 1 < usedOrder.size() ? usedOrder[i + 1] : nullptr;
        if (usedOrder[i]->pNextUsed != expectedNext)
            problems << "used chain broken after block " << i << "; ";
    }
    return problems.str();
}

std::string CheckPageInvariants(const CSmallBlockPage& page)
{
    std::ostringstream problems;
    if (page.GetDataBegin() % 32 != 0)
        problems << "data begin not 32-aligned; ";
    for (uint32_t k = 0; k < CSmallBlockPage::kClassCount; ++k)
    {
        const CSmallBlockPage::SlotClass& slotClass = page.GetClass(k);
        uintptr_t bitmap = Address(slotClass.pBitmap);
        // Rounds up to whole 64-bit words: 100 slots take 2 words.
        uint32_t words = (slotClass.slotCount + 63) / 64;
        // The slot area must be 32-aligned and inside the data, the bitmap must start right after
        // the last slot, and its words must end within the data. The steps below read the bitmap,
        // so a misplaced class is skipped.
        if (slotClass.slots % 32 != 0 || slotClass.slots < page.GetDataBegin() ||
            bitmap != slotClass.slots + slotClass.slotCount * CSmallBlockPage::SlotSize(k) ||
            bitmap + words * 8ull > page.GetDataEnd())
        {
            problems << "class " << k << " region misplaced; ";
            continue;
        }
        uint32_t usedBits = slotClass.slotCount % 64;
        // Bits past slotCount in the last word must stay set so they never count as free. For
        // example, 100 slots give usedBits 36, so the top 28 bits of word 1 must all be 1.
        if (usedBits != 0 && (slotClass.pBitmap[words - 1] >> usedBits) != (~0ull >> usedBits))
            problems << "class " << k << " lost padding bits; ";
        uint32_t clearBits = 0;
        // A clear bit is a free slot; set padding bits become 0 once complemented and add nothing.
        for (uint32_t word = 0; word < words; ++word)
            clearBits += static_cast<uint32_t>(std::popcount(~slotClass.pBitmap[word]));
        if (clearBits != slotClass.freeSlots)
            problems << "class " << k << " counts " << slotClass.freeSlots << " free slots, bitmap "
                     << clearBits << "; ";
    }
    return problems.str();
}

std::string CheckHeapInvariants(const CHeap& heap)
{
    std::string problems;
    uint64_t total = 0;
    // Pools and pages are reached through their own next links; each is checked on its own and its
    // data size is added to the sum.
    for (const CLargeBlockPool* pool = heap.GetPools(); pool != nullptr; pool = pool->GetNext())
    {
        problems += CheckPoolInvariants(*pool);
        total += pool->GetDataSize();
        // The pool's own address must not be below the heap's lowest address, and its data end
        // must not pass the highest.
        if (Address(pool) < heap.GetLowest() || pool->GetDataEnd() > heap.GetHighest())
            problems += "pool outside the heap's range; ";
    }
    for (const CSmallBlockPage* page = heap.GetPages(); page != nullptr; page = page->GetNext())
    {
        problems += CheckPageInvariants(*page);
        total += page->GetDataEnd() - page->GetDataBegin();
        if (Address(page) < heap.GetLowest() || page->GetDataEnd() > heap.GetHighest())
            problems += "page outside the heap's range; ";
    }
    // The heap's total may exceed the summed data sizes but must not fall below them.
    if (total > heap.GetTotal())
        problems += "total below the memory held; ";
    return problems;
}

CTestOsHeap::CTestOsHeap()
{
    // Creates the OS heap, then clears every test hook, the request log included, so that nothing
    // left by an earlier test applies here.
    ztstd::OsHeapCreate();
    ztplatform::PlatformHeapResetTestHooks();
}

CTestOsHeap::~CTestOsHeap()
{
    // Resets the hooks again so a cap or pending refusal set by this test does not reach later
    // tests.
    ztplatform::PlatformHeapResetTestHooks();
}
