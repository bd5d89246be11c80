// CHeap: routing between pages and pools, growth and its retries against a
// refusing operating-system heap, reallocation across pages and pools with
// every failure leaving the old block intact, frees of bad pointers, trimming,
// the size refusals, and the main, file and sub-heaps.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "Heap/ZtTLHeap.h"
#include "Heap/ZtTLLargeBlockPool.h"
#include "Heap/ZtTLSmallBlockPage.h"
#include "HeapInvariants.h"
#include "Platform/ZtPlatformHeap.h"

namespace
{
uintptr_t Address(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// Reads at most 64 recorded OS-heap request sizes. The hook returns the full count, which can
// exceed the buffer, so the vector is cut to the entries actually written.
std::vector<uint64_t> RequestLog()
{
    std::vector<uint64_t> sizes(64);
    uint32_t count = ztplatform::PlatformHeapRequestLog(sizes.data(), 64);
    sizes.resize(count < 64 ? count : 64);
    return sizes;
}

void ClearRequestLog()
{
    // Resets every test hook, which also empties the request log.
    ztplatform::PlatformHeapResetTestHooks();
}

uint64_t OsBlocks()
{
    // Counts the blocks the shared OS heap holds, which shows pools and pages being given back.
    return ztplatform::PlatformHeapBlockCount(g_hOsHeap);
}

uint32_t CountPools(const CHeap& heap)
{
    uint32_t count = 0;
    for (CLargeBlockPool* pool = heap.GetPools(); pool != nullptr; pool = pool->GetNext())
        ++count;
    return count;
}

uint32_t CountPages(const CHeap& heap)
{
    uint32_t count = 0;
    for (CSmallBlockPage* page = heap.GetPages(); page != nullptr; page = page->GetNext())
        ++count;
    return count;
}

bool InAPage(const CHeap& heap, const void* p)
{
    for (CSmallBlockPage* page = heap.GetPages(); page != nullptr; page = page->GetNext())
    {
        if (page->HoldsAddress(p))
            return true;
    }
    return false;
}

void Fill(void* p, uint64_t n, unsigned char seed)
{
    // Writes byte i as seed + 13·i, truncated to a byte; Holds checks the same pattern.
    for (uint64_t i = 0; i < n; ++i)
        static_cast<unsigned char*>(p)[i] = static_cast<unsigned char>(seed + i * 13);
}

bool Holds(const void* p, uint64_t n, unsigned char seed)
{
    for (uint64_t i = 0; i < n; ++i)
    {
        if (static_cast<const unsigned char*>(p)[i] != static_cast<unsigned char>(seed + i * 13))
            return false;
    }
    return true;
}

class HeapTest : public ::testing::Test
{
protected:
    // Runs after every test: it checks the structure, then destroys the heap even if the test
    // already did.
    void TearDown() override
    {
        EXPECT_EQ(CheckHeapInvariants(m_Heap), "");
        m_Heap.Destroy();
    }

    CTestOsHeap m_OsHeap;
    CHeap m_Heap;
};

TEST_F(HeapTest, CreateAddsTheFirstPoolOnlyOnce)
{
    EXPECT_EQ(m_Heap.Create(65536, 1), 1u);
    EXPECT_EQ(RequestLog(), std::vector<uint64_t>{65536});
    EXPECT_EQ(CountPools(m_Heap), 1u);
    // 65,536 − 1,072 = 64,464, already a multiple of 16, so the first pool's data area is 64,464
    // bytes.
    EXPECT_EQ(m_Heap.GetTotal(), (65536u - 1072) & ~15u);
    // A second Create on a live heap returns 0 and adds no pool.
    EXPECT_EQ(m_Heap.Create(65536, 1), 0u);
    EXPECT_EQ(CountPools(m_Heap), 1u);
}

TEST_F(HeapTest, ZeroBytesAndSmallRequestsGoToPagesLargerOnesToPools)
{
    ASSERT_EQ(m_Heap.Create(65536, 1), 1u);
    void* zero = m_Heap.Alloc(0, 0);
    ASSERT_NE(zero, nullptr);
    // A zero-byte request still takes a 16-byte slot.
    EXPECT_EQ(m_Heap.GetPages()->UsedSlotSize(zero), 16u);
    // 256 bytes still goes to a page; 257 is the first size served by a pool.
    void* small = m_Heap.Alloc(256, 16);
    EXPECT_TRUE(InAPage(m_Heap, small));
    void* large = m_Heap.Alloc(257, 16);
    EXPECT_FALSE(InAPage(m_Heap, large));
    EXPECT_NE(m_Heap.GetPools()->FindUsedBlock(large), nullptr);
    for (uint64_t size : {1, 200, 300, 5000})
    {
        void* p = m_Heap.Alloc(size, 32);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Address(p) % 32, 0u) << size;
    }
}

TEST_F(HeapTest, AFullLastClassMakesTheHeapAddAPage)
{
    ASSERT_EQ(m_Heap.Create(65536, 1), 1u);
    // 64 blocks of 256 bytes fill the last class of the first page; the 65th adds a second page,
    // linked after the first.
    for (int i = 0; i < 64; ++i)
        ASSERT_NE(m_Heap.Alloc(256, 16), nullptr);
    EXPECT_EQ(CountPages(m_Heap), 1u);
    void* p = m_Heap.Alloc(256, 16);
    EXPECT_EQ(CountPages(m_Heap), 2u);
    EXPECT_TRUE(m_Heap.GetPages()->GetNext()->HoldsAddress(p));
    // 64,464 for the pool plus 262,056 data bytes for each of the two pages.
    EXPECT_EQ(m_Heap.GetTotal(), ((65536u - 1072) & ~15u) + 2 * 262056u);
}

TEST_F(HeapTest, SmallRequestsFallBackToPoolsWhenNoPageCanBeAdded)
{
    ASSERT_EQ(m_Heap.Create(65536, 0), 1u);
    // The first pool was made before the cap was set; cap 0 now stops a page from being created,
    // so the small request is served from the pool.
    ztplatform::PlatformHeapSetSizeCap(0);
    void* p = m_Heap.Alloc(100, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(m_Heap.GetPages(), nullptr);
    EXPECT_NE(m_Heap.GetPools()->FindUsedBlock(p), nullptr);
    EXPECT_EQ(m_Heap.Free(p), 1u);
}

TEST_F(HeapTest, GrowthAsksForTwiceTheRequestThenTheFloorThenGivesUp)
{
    ASSERT_EQ(m_Heap.Create(65536, 1), 1u);
    ClearRequestLog();
    ztplatform::PlatformHeapSetSizeCap(10000000);
    // For 10,485,760 bytes it first asks 2 × 10,485,760 − 32 = 20,971,488, then the floor
    // 10,485,760 + 1,200 = 10,486,960. Both exceed the 10,000,000 cap, so Alloc fails and no pool
    // is added. Halving the first would give 10,485,728, below the floor, so no halved size is
    // asked.
    EXPECT_EQ(m_Heap.Alloc(10485760, 16), nullptr);
    EXPECT_EQ(RequestLog(), (std::vector<uint64_t>{20971488, 10486960}));
    EXPECT_EQ(CountPools(m_Heap), 1u);

    ClearRequestLog();
    // A cap equal to the floor lets the second request through, and GetPools() then returns the
    // new pool holding the block.
    ztplatform::PlatformHeapSetSizeCap(10486960);
    void* p = m_Heap.Alloc(10485760, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(RequestLog(), (std::vector<uint64_t>{20971488, 10486960}));
    EXPECT_EQ(CountPools(m_Heap), 2u);
    EXPECT_NE(m_Heap.GetPools()->FindUsedBlock(p), nullptr);
}

TEST_F(HeapTest, GrowthHalvesBeforeFallingBackToTheFloor)
{
    ASSERT_EQ(m_Heap.Create(65536, 1), 1u);
    ClearRequestLog();
    ztplatform::PlatformHeapSetSizeCap(300000);
    void* p = m_Heap.Alloc(100000, 16);
    ASSERT_NE(p, nullptr);
    // 1 MiB - 32, then halved (keeping the 32 bytes out) while above the floor.
    EXPECT_EQ(RequestLog(), (std::vector<uint64_t>{1048544, 524256, 262112}));
}

TEST_F(HeapTest, HeapsThatAreNotGrowableNeverAddPools)
{
    ASSERT_EQ(m_Heap.Create(65536, 0), 1u);
    ClearRequestLog();
    // 100,000 exceeds the 64,464-byte data area, 60,000 fits, and after that 10,000 no longer
    // fits; no OS request is made for any of them.
    EXPECT_EQ(m_Heap.Alloc(100000, 16), nullptr);
    EXPECT_NE(m_Heap.Alloc(60000, 16), nullptr);
    EXPECT_EQ(m_Heap.Alloc(10000, 16), nullptr);
    EXPECT_TRUE(RequestLog().empty());
}

TEST_F(HeapTest, HeapCreatedWithoutPoolServesOnlySmallRequests)
{
    // Without an initial pool the heap reports itself not growable even though 1 was passed, so
    // pool sizes fail while a page still serves small requests.
    EXPECT_EQ(m_Heap.Create(0, 1), 1u);
    EXPECT_EQ(m_Heap.IsGrowable(), 0u);
    EXPECT_EQ(m_Heap.GetTotal(), 0u);
    EXPECT_NE(m_Heap.Alloc(100, 16), nullptr);
    EXPECT_EQ(m_Heap.Alloc(1000, 16), nullptr);
    EXPECT_EQ(CountPools(m_Heap), 0u);
}

TEST_F(HeapTest, OversizeRequestsAreRefusedBeforeAnyArithmetic)
{
    ASSERT_EQ(m_Heap.Create(65536, 1), 1u);
    void* block = m_Heap.Alloc(1000, 16);
    ClearRequestLog();
    // Each size must fail through all three entry points before the OS heap is asked, and the
    // existing block must survive the refused reallocs.
    for (uint64_t size : {kMaxHeapBlockBytes + 1, uint64_t{0xFFFFFFF0}, uint64_t{0x100000000}, UINT64_MAX})
    {
        EXPECT_EQ(m_Heap.Alloc(size, 16), nullptr) << size;
        EXPECT_EQ(m_Heap.Realloc(block, size), nullptr) << size;
        EXPECT_EQ(m_Heap.Realloc(nullptr, size), nullptr) << size;
    }
    EXPECT_TRUE(RequestLog().empty());
    EXPECT_NE(m_Heap.GetPools()->FindUsedBlock(block), nullptr);

    // The largest accepted request reaches the operating-system heap with
    // sizes that did not wrap.
    ztplatform::PlatformHeapSetSizeCap(1 << 20);
    EXPECT_EQ(m_Heap.Alloc(kMaxHeapBlockBytes, 16), nullptr);
    std::vector<uint64_t> log = RequestLog();
    ASSERT_GE(log.size(), 2u);
    // The first request is twice the size minus 32 and the last is the size plus 1,200; the 1 MiB
    // cap refuses both.
    EXPECT_EQ(log.front(), 2 * kMaxHeapBlockBytes - 32);
    EXPECT_EQ(log.back(), kMaxHeapBlockBytes + 1200);
}

// One realloc scenario: name becomes the test's name, samePointer says whether the block stays
// put, endsInPage says where the result must lie.
struct ReallocCase
{
    const char* name;
    uint64_t oldSize;
    uint64_t newSize;
    bool samePointer;
    bool endsInPage;
};

class HeapReallocTest : public HeapTest, public ::testing::WithParamInterface<ReallocCase>
{
};

TEST_P(HeapReallocTest, KeepsOrMovesTheBlockAndItsContents)
{
    const ReallocCase& c = GetParam();
    // A 1 MiB first pool holds every case except the 3,000,000-byte one.
    ASSERT_EQ(m_Heap.Create(1 << 20, 1), 1u);
    void* block = m_Heap.Alloc(c.oldSize, 16);
    void* follower = m_Heap.Alloc(c.oldSize, 16); // keeps pool blocks from growing in place
    ASSERT_NE(block, nullptr);
    Fill(block, c.oldSize, 0x21);
    void* result = m_Heap.Realloc(block, c.newSize);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result == block, c.samePointer);
    EXPECT_EQ(InAPage(m_Heap, result), c.endsInPage);
    uint64_t kept = c.oldSize < c.newSize ? c.oldSize : c.newSize;
    EXPECT_TRUE(Holds(result, kept, 0x21));
    if (!c.samePointer)
    {
        // Once the block has moved, the original address must no longer be freeable.
        EXPECT_EQ(m_Heap.Free(block), 0u);
    }
    EXPECT_EQ(m_Heap.Free(result), 1u);
    EXPECT_EQ(m_Heap.Free(follower), 1u);
}

// PageWithinSlot stays because 100 bytes occupy a 112-byte slot; PoolToZero moves because zero is
// a page size; PoolMovesToNewPool needs more than the 1 MiB pool.
INSTANTIATE_TEST_SUITE_P(Cases, HeapReallocTest,
                         ::testing::Values(ReallocCase{"PageShrinks", 100, 10, true, true},
                                           ReallocCase{"PageToZero", 100, 0, true, true},
                                           ReallocCase{"PageWithinSlot", 100, 112, true, true},
                                           ReallocCase{"PageGrowsInPage", 100, 200, false, true},
                                           ReallocCase{"PageToPool", 100, 1000, false, false},
                                           ReallocCase{"PoolToPage", 1000, 200, false, true},
                                           ReallocCase{"PoolToZero", 1000, 0, false, true},
                                           ReallocCase{"PoolShrinks", 1000, 500, true, false},
                                           ReallocCase{"PoolMovesInPool", 1000, 5000, false, false},
                                           ReallocCase{"PoolMovesToNewPool", 1000, 3000000, false, false}),
                         [](const ::testing::TestParamInfo<ReallocCase>& info) { return info.param.name; });

TEST_F(HeapTest, ReallocOfNullAllocatesWithSixteenByteAlignment)
{
    ASSERT_EQ(m_Heap.Create(65536, 1), 1u);
    // A null pointer makes Realloc allocate with 16-byte alignment, routed by size as in Alloc.
    void* small = m_Heap.Realloc(nullptr, 100);
    void* large = m_Heap.Realloc(nullptr, 1000);
    EXPECT_TRUE(InAPage(m_Heap, small));
    EXPECT_FALSE(InAPage(m_Heap, large));
}

TEST_F(HeapTest, EveryFailedReallocLeavesTheOldBlockIntact)
{
    // Two blocks fill the first pool exactly (data size 64,464).
    ASSERT_EQ(m_Heap.Create(65536, 1), 1u);
    void* a = m_Heap.Alloc(30000, 16);   // extent 30,032
    void* b = m_Heap.Alloc(34400, 16);   // extent 34,432
    void* small = m_Heap.Alloc(100, 16); // adds the page
    ASSERT_EQ(m_Heap.GetPools()->GetFirstFree(), nullptr);
    Fill(a, 30000, 2);
    Fill(small, 100, 1);
    // Cap 0 refuses every OS request, so no new pool or page can rescue the reallocs below.
    ztplatform::PlatformHeapSetSizeCap(0);
    EXPECT_EQ(m_Heap.Realloc(small, 1000), nullptr); // page to pool: no room, no growth
    EXPECT_EQ(m_Heap.Realloc(a, 60000), nullptr);    // pool block: no room, no growth
    for (int i = 0; i < 64; ++i)                     // the page's last class is full now
        m_Heap.Alloc(256, 16);
    EXPECT_EQ(m_Heap.Realloc(a, 256), nullptr); // pool to page: no slot, no new page
    // Lifts the cap before the contents are checked and the blocks freed.
    ztplatform::PlatformHeapResetTestHooks();
    EXPECT_TRUE(Holds(a, 30000, 2));
    EXPECT_TRUE(Holds(small, 100, 1));
    EXPECT_EQ(m_Heap.Free(a), 1u);
    EXPECT_EQ(m_Heap.Free(b), 1u);
    EXPECT_EQ(m_Heap.Free(small), 1u);
}

TEST_F(HeapTest, PoolBlockThatCannotGrowInANonGrowableHeapStays)
{
    ASSERT_EQ(m_Heap.Create(65536, 0), 1u);
    void* a = m_Heap.Alloc(20000, 16);
    void* b = m_Heap.Alloc(20000, 16);
    Fill(a, 20000, 3);
    // Each 20,000-byte block takes 20,032, leaving 64,464 − 40,064 = 24,400 free. b blocks growth
    // in place, 40,000 fits nowhere else, and the heap may not grow.
    EXPECT_EQ(m_Heap.Realloc(a, 40000), nullptr);
    EXPECT_TRUE(Holds(a, 20000, 3));
    EXPECT_EQ(m_Heap.Free(a), 1u);
    EXPECT_EQ(m_Heap.Free(b), 1u);
}

TEST_F(HeapTest, ReallocRefusesPointersThatAreNotLiveBlocks)
{
    ASSERT_EQ(m_Heap.Create(65536, 1), 1u);
    void* page = m_Heap.Alloc(100, 16);
    void* pool = m_Heap.Alloc(1000, 16);
    int onStack = 0;
    ClearRequestLog();
    const uint64_t sizes[] = {10, 200, 1000};
    for (uint64_t size : sizes)
    {
        EXPECT_EQ(m_Heap.Realloc(static_cast<char*>(page) + 8, size), nullptr) << size;
        EXPECT_EQ(m_Heap.Realloc(static_cast<char*>(pool) + 16, size), nullptr) << size;
        EXPECT_EQ(m_Heap.Realloc(&onStack, size), nullptr) << size;
    }
    // The page block still holds its 112-byte slot, and freeing it empties the page, so none of
    // the bad pointers released anything.
    EXPECT_EQ(m_Heap.GetPages()->UsedSlotSize(page), 112u);
    EXPECT_EQ(m_Heap.Free(page), 1u);
    EXPECT_EQ(m_Heap.GetPages()->IsEmpty(), 1u);
    EXPECT_TRUE(RequestLog().empty());
}

TEST_F(HeapTest, FreeRefusesInteriorDoubleAndForeignPointers)
{
    ASSERT_EQ(m_Heap.Create(65536, 1), 1u);
    void* page = m_Heap.Alloc(100, 16);
    void* pool = m_Heap.Alloc(1000, 16);
    void* foreign = std::malloc(100);
    // Freeing null is accepted and returns 1.
    EXPECT_EQ(m_Heap.Free(nullptr), 1u);
    EXPECT_EQ(m_Heap.Free(static_cast<char*>(page) + 1), 0u);
    EXPECT_EQ(m_Heap.Free(static_cast<char*>(pool) + 1), 0u);
    EXPECT_EQ(m_Heap.Free(foreign), 0u);
    // Contains answers by address range, so an interior pool address counts while the malloc block
    // does not.
    EXPECT_TRUE(m_Heap.Contains(static_cast<char*>(pool) + 1));
    EXPECT_FALSE(m_Heap.Contains(foreign));
    EXPECT_EQ(m_Heap.Free(page), 1u);
    EXPECT_EQ(m_Heap.Free(pool), 1u);
    EXPECT_EQ(m_Heap.Free(page), 0u);
    EXPECT_EQ(m_Heap.Free(pool), 0u);
    std::free(foreign);
}

TEST_F(HeapTest, TrimKeepsTheFirstPoolAndPageAndGivesBackOtherEmptyOnes)
{
    ASSERT_EQ(m_Heap.Create(65536, 1), 1u);
    void* small = m_Heap.Alloc(16, 16);
    void* keep = m_Heap.Alloc(1000, 16);
    uint64_t blocks = OsBlocks();
    // With only the first pool and first page, Trim gives nothing back.
    m_Heap.Trim();
    EXPECT_EQ(OsBlocks(), blocks);

    void* big = m_Heap.Alloc(2000000, 16); // a new pool, first in its list
    std::vector<void*> wide;
    for (int i = 0; i < 65; ++i) // the 65th needs a second page
        wide.push_back(m_Heap.Alloc(256, 16));
    ASSERT_EQ(CountPools(m_Heap), 2u);
    ASSERT_EQ(CountPages(m_Heap), 2u);
    m_Heap.Trim();
    // The new pool and the second page are both in use, so Trim keeps them: two OS blocks more
    // than at the start.
    EXPECT_EQ(OsBlocks(), blocks + 2);

    uint64_t total = m_Heap.GetTotal();
    m_Heap.Free(big);
    m_Heap.Free(wide.back());
    m_Heap.Trim(); // the empty first pool stays, the empty second page goes
    EXPECT_EQ(CountPools(m_Heap), 2u);
    EXPECT_EQ(CountPages(m_Heap), 1u);
    m_Heap.Free(keep);
    // The original pool is now empty and no longer first, so it goes, and the OS block count
    // returns to its starting value.
    m_Heap.Trim();
    EXPECT_EQ(CountPools(m_Heap), 1u);
    EXPECT_EQ(OsBlocks(), blocks);
    EXPECT_EQ(m_Heap.GetTotal(), total);
    EXPECT_EQ(m_Heap.Free(small), 1u);
}

TEST_F(HeapTest, DestroyReportsLiveBlocksAndFreesEverything)
{
    uint64_t blocks = OsBlocks();
    ASSERT_EQ(m_Heap.Create(65536, 1), 1u);
    void* p = m_Heap.Alloc(100, 16);
    // With a block still live, Destroy returns 0 but still returns every OS block and zeroes total
    // and lowest; the stale pointer is then refused.
    EXPECT_EQ(m_Heap.Destroy(), 0u);
    EXPECT_EQ(OsBlocks(), blocks);
    EXPECT_EQ(m_Heap.GetTotal(), 0u);
    EXPECT_EQ(m_Heap.GetLowest(), 0u);
    EXPECT_EQ(m_Heap.Free(p), 0u);

    ASSERT_EQ(m_Heap.Create(65536, 1), 1u);
    p = m_Heap.Alloc(100, 16);
    m_Heap.Free(p);
    // With no live block left, Destroy returns 1.
    EXPECT_EQ(m_Heap.Destroy(), 1u);
    EXPECT_EQ(OsBlocks(), blocks);
}

TEST_F(HeapTest, ThreadsSharingOneHeapKeepTheirBlocksApart)
{
    ASSERT_EQ(m_Heap.Create(65536, 1), 1u);
    constexpr int kThreads = 4;
    std::atomic<int> damaged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [this, t, &damaged]
            {
                std::vector<std::pair<void*, uint64_t>> blocks;
                // Each thread uses its own seed, so a block overwritten by another thread fails
                // Holds.
                unsigned char seed = static_cast<unsigned char>(t * 50);
                for (int i = 0; i < 3000; ++i)
                {
                    // Roughly one step in three asks a pool size of 300 to 5,299 bytes; the rest
                    // ask a page size of 1 to 256 bytes.
                    uint64_t size = (i * 37 + t * 11) % 3 == 0 ? 300 + (i * 101) % 5000 : 1 + (i * 7) % 256;
                    // Every third step reallocates the newest block, checks its contents before
                    // and after, and frees the result at once.
                    if (i % 3 == 2 && !blocks.empty())
                    {
                        auto [p, n] = blocks.back();
                        blocks.pop_back();
                        if (!Holds(p, n, seed))
                            ++damaged;
                        void* q = m_Heap.Realloc(p, size);
                        if (q == nullptr || !Holds(q, n < size ? n : size, seed))
                            ++damaged;
                        m_Heap.Free(q);
                        continue;
                    }
                    void* p = m_Heap.Alloc(size, 16);
                    if (p == nullptr)
                    {
                        ++damaged;
                        continue;
                    }
                    Fill(p, size, seed);
                    blocks.emplace_back(p, size);
                }
                for (auto [p, n] : blocks)
                {
                    if (!Holds(p, n, seed) || m_Heap.Free(p) != 1)
                        ++damaged;
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(m_Heap.Destroy(), 1u);
}

TEST(OsHeapTest, RequestsFailWithoutAHeapAndBlocksAreAligned)
{
    // Without a heap, allocation returns null and free returns 0.
    EXPECT_EQ(ztplatform::PlatformHeapAlloc(nullptr, 16), nullptr);
    EXPECT_EQ(ztplatform::PlatformHeapFree(nullptr, nullptr), 0u);
    ztplatform::PlatformHeap* heap = ztplatform::PlatformHeapCreate();
    ASSERT_NE(heap, nullptr);
    // Sizes near UINT64_MAX must be refused instead of wrapping.
    EXPECT_EQ(ztplatform::PlatformHeapAlloc(heap, UINT64_MAX), nullptr);
    EXPECT_EQ(ztplatform::PlatformHeapAlloc(heap, UINT64_MAX - 16), nullptr);
    for (uint64_t size : {1, 17, 1000, 100000})
    {
        void* p = ztplatform::PlatformHeapAlloc(heap, size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Address(p) % 16, 0u);
    }
    void* freed = ztplatform::PlatformHeapAlloc(heap, 64);
    // Four blocks from the loop plus the 64-byte one.
    EXPECT_EQ(ztplatform::PlatformHeapBlockCount(heap), 5u);
    EXPECT_EQ(ztplatform::PlatformHeapFree(heap, freed), 1u);
    EXPECT_EQ(ztplatform::PlatformHeapBlockCount(heap), 4u);
    ztplatform::PlatformHeapDestroy(heap); // frees the four still held
}

TEST(OsHeapTest, TestHooksRefuseByCapAndByCount)
{
    ztplatform::PlatformHeap* heap = ztplatform::PlatformHeapCreate();
    ztplatform::PlatformHeapResetTestHooks();
    ztplatform::PlatformHeapSetSizeCap(100);
    EXPECT_NE(ztplatform::PlatformHeapAlloc(heap, 100), nullptr);
    EXPECT_EQ(ztplatform::PlatformHeapAlloc(heap, 101), nullptr);
    ztplatform::PlatformHeapSetSizeCap(UINT64_MAX);
    // With a count of 2, the first request passes, the second is refused and the third passes
    // again.
    ztplatform::PlatformHeapFailRequest(2);
    EXPECT_NE(ztplatform::PlatformHeapAlloc(heap, 8), nullptr);
    EXPECT_EQ(ztplatform::PlatformHeapAlloc(heap, 8), nullptr);
    EXPECT_NE(ztplatform::PlatformHeapAlloc(heap, 8), nullptr);
    uint64_t sizes[8];
    // Five requests are logged: 100, 101 and three of 8 bytes. The refused 101 sits at index 1, so
    // refused requests are recorded too.
    ASSERT_EQ(ztplatform::PlatformHeapRequestLog(sizes, 8), 5u);
    EXPECT_EQ(sizes[1], 101u);
    ztplatform::PlatformHeapResetTestHooks();
    ztplatform::PlatformHeapDestroy(heap);
}

// Main heap, sub-heaps and the file heap need the main heap started.
class MainHeapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears the hooks first so a cap left over from an earlier test cannot make the start
        // fail.
        ztplatform::PlatformHeapResetTestHooks();
        ASSERT_EQ(ztstd::StartMainHeap(65536, 1), 1u);
    }
    void TearDown() override
    {
        EXPECT_EQ(CheckHeapInvariants(g_MainHeap), "");
        // Stopping must clear the active flag and the OS heap handle.
        ztstd::StopMainHeap();
        EXPECT_EQ(g_bMainHeapActive.load(), 0u);
        EXPECT_EQ(g_hOsHeap, nullptr);
        ztplatform::PlatformHeapResetTestHooks();
    }
};

TEST_F(MainHeapTest, StartAndStopBracketTheActiveMainHeap)
{
    EXPECT_EQ(g_bMainHeapActive.load(), 1u);
    EXPECT_EQ(g_MainHeap.IsGrowable(), 1u);
    void* p = ztstd::MainHeapAlloc(100, 0);
    void* q = ztstd::MainHeapRealloc(p, 1000);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(ztstd::MainHeapFree(q), 1u);
    EXPECT_EQ(ztstd::MainHeapFree(q), 0u);
}

TEST_F(MainHeapTest, StoppingFreesEverythingAndLaterRequestsFail)
{
    ztstd::MainHeapAlloc(100, 0);
    // After the stop, the total is 0 and both OS and main-heap requests fail; restarting gives
    // TearDown a live main heap to check and stop.
    ztstd::StopMainHeap();
    EXPECT_EQ(g_MainHeap.GetTotal(), 0u);
    EXPECT_EQ(ztstd::OsHeapAlloc(64), nullptr);
    EXPECT_EQ(ztstd::MainHeapAlloc(100, 0), nullptr);
    ASSERT_EQ(ztstd::StartMainHeap(65536, 1), 1u);
}

TEST_F(MainHeapTest, SubHeapDestroyReportsLiveBlocksAndReturnsAllMemory)
{
    // Destroying a null heap is accepted and returns 1.
    EXPECT_EQ(ztstd::DestroyHeap(nullptr), 1u);
    void* probe = ztstd::MainHeapAlloc(16, 0); // the main heap's page exists from here on
    // Counted after the probe so that only the sub-heap's own OS blocks change the count.
    uint64_t blocks = OsBlocks();
    CHeap* heap = ztstd::CreateHeap(100000, 1);
    ASSERT_NE(heap, nullptr);
    // The sub-heap's CHeap object is placed in main-heap memory.
    EXPECT_TRUE(g_MainHeap.Contains(heap));
    EXPECT_NE(heap->Alloc(50000, 16), nullptr);
    EXPECT_NE(heap->Alloc(10, 16), nullptr);
    // With two live blocks, destroy reports 0 but still brings the OS block count back to its
    // earlier value.
    EXPECT_EQ(ztstd::DestroyHeap(heap), 0u);
    EXPECT_EQ(OsBlocks(), blocks);

    heap = ztstd::CreateHeap(100000, 1);
    heap->Free(heap->Alloc(500, 16));
    EXPECT_EQ(ztstd::DestroyHeap(heap), 1u);
    ztstd::MainHeapFree(probe);
}

TEST_F(MainHeapTest, FileHeapIsCreatedOnceAndDestroyed)
{
    ztstd::CreateFileHeap();
    CHeap* fileHeap = g_pFileHeap;
    ASSERT_NE(fileHeap, nullptr);
    EXPECT_EQ(fileHeap->IsGrowable(), 1u);
    // 8,388,608 − 1,072 = 8,387,536, a multiple of 16, so the file heap starts with one growable 8
    // MiB pool.
    EXPECT_EQ(fileHeap->GetTotal(), (8388608u - 1072) & ~15u);
    // A second call keeps the existing file heap.
    ztstd::CreateFileHeap();
    EXPECT_EQ(g_pFileHeap, fileHeap);
    ztstd::DestroyFileHeap();
    EXPECT_EQ(g_pFileHeap, nullptr);
    // Destroying again when there is no file heap must also work.
    ztstd::DestroyFileHeap();
}

TEST_F(MainHeapTest, CreateHeapFailsWhenTheMainHeapHasNoRoom)
{
    // 64,432 bytes plus 32 bytes of overhead give an extent of 64,464, the whole data area.
    void* rest = ztstd::MainHeapAlloc(64432, 0); // takes the whole first pool
    ASSERT_NE(rest, nullptr);
    ztplatform::PlatformHeapSetSizeCap(0);
    // With cap 0, no OS request succeeds, so CreateHeap returns null.
    EXPECT_EQ(ztstd::CreateHeap(100000, 1), nullptr);
    ztstd::MainHeapFree(rest);
}
} // namespace
