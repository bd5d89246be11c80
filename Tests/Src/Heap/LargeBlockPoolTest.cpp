// Large-block pools on their own: block extents and alignment gaps, carving,
// coalescing, resizing in place and moving, lookups by pointer, and the size
// refusals. Every case ends with the pool's invariants checked.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "Heap/ZtTLHeap.h"
#include "Heap/ZtTLLargeBlockPool.h"
#include "HeapInvariants.h"

namespace
{
uintptr_t Address(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// Each test gets a fresh pool built over 1 MiB in SetUp. TearDown checks the pool's invariants and
// only then frees the backing block, because the pool and its block headers live inside it.
class LargeBlockPoolTest : public ::testing::Test
{
protected:
    // The block is 32-byte aligned, so the data start (1,072 bytes in) lies 16
    // bytes past a 32-byte boundary.
    void Build(uint64_t bytes)
    {
        m_pBlock = std::aligned_alloc(32, bytes);
        ASSERT_NE(m_pBlock, nullptr);
        // Build lays the pool out inside the block it is given and returns nullptr when that block
        // is too small.
        m_pPool = CLargeBlockPool::Build(m_pBlock, bytes);
        ASSERT_NE(m_pPool, nullptr);
    }
    void SetUp() override { Build(1 << 20); }
    void TearDown() override
    {
        // If Build failed in SetUp, the pool pointer is still null and there is nothing to check.
        if (m_pPool != nullptr)
        {
            EXPECT_EQ(CheckPoolInvariants(*m_pPool), "");
        }
        std::free(m_pBlock);
    }

    // FindUsedBlock maps a user pointer back to its used-block header and yields null once the
    // block is freed or moved, which the lookup tests rely on.
    LargeUsedBlock* Header(void* p) const { return m_pPool->FindUsedBlock(p); }
    uintptr_t Offset(const void* p) const { return Address(p) - m_pPool->GetDataStart(); }
    uint64_t Extent(void* p) const { return CLargeBlockPool::Extent(Header(p)); }

    void* m_pBlock = nullptr;
    CLargeBlockPool* m_pPool = nullptr;
};

TEST_F(LargeBlockPoolTest, NewPoolIsOneFreeBlockOverTheDataArea)
{
    // Worked numbers: 1,048,576 − 1,072 = 1,047,504, already a multiple of 16, so the mask removes
    // nothing and the single free block spans all of it.
    EXPECT_EQ(m_pPool->GetDataStart(), Address(m_pBlock) + 1072);
    EXPECT_EQ(m_pPool->GetDataSize(), ((1u << 20) - 1072) & ~15u);
    ASSERT_NE(m_pPool->GetFirstFree(), nullptr);
    EXPECT_EQ(Address(m_pPool->GetFirstFree()), m_pPool->GetDataStart());
    EXPECT_EQ(m_pPool->GetFirstFree()->size, m_pPool->GetDataSize());
    EXPECT_EQ(m_pPool->IsEmpty(), 1u);
}

TEST_F(LargeBlockPoolTest, BuildRefusesBlocksWithoutRoomForOneMinimalBlock)
{
    // A 32-aligned static buffer has the same start alignment as the fixture's block, so the data
    // start again lies 16 bytes past a 32-byte boundary.
    alignas(32) static unsigned char small[CLargeBlockPool::kMinimumBytes];
    EXPECT_EQ(CLargeBlockPool::Build(small, CLargeBlockPool::kMinimumBytes - 1), nullptr);
    CLargeBlockPool* pool = CLargeBlockPool::Build(small, CLargeBlockPool::kMinimumBytes);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->GetDataSize(), 96u);
    // The 96 bytes hold exactly a 4-byte gap, a 28-byte header and 64 bytes of data. A 65-byte
    // request rounds up to 80 and would need 112.
    EXPECT_EQ(pool->Alloc(65, 16), nullptr);
    void* p = pool->Alloc(64, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(CheckPoolInvariants(*pool), "");
    EXPECT_EQ(pool->GetFirstFree(), nullptr);
}

// Extents and user pointers by request size and alignment. The data start is
// 16 past a 32-byte boundary, so the first header needs a 20-byte gap for
// 32-byte alignment; after a 48-byte block the next header sits on a 32-byte
// boundary and needs only 4.
TEST_F(LargeBlockPoolTest, ExtentsAndAlignmentGaps)
{
    // 28-byte header, 4-byte gap, 16 bytes of data.
    void* first = m_pPool->Alloc(1, 16);
    // Offset 32 is the 4-byte gap plus the 28-byte header, and the 1-byte request rounds up to a
    // 16-byte capacity.
    EXPECT_EQ(Offset(first), 32u);
    EXPECT_EQ(Extent(first), 48u);
    EXPECT_EQ(CLargeBlockPool::Capacity(Header(first)), 16u);

    // Header at data offset 48, a 32-byte boundary: gap 4.
    void* aligned4 = m_pPool->Alloc(1, 32);
    EXPECT_EQ(Offset(aligned4), 48u + 32u);
    EXPECT_EQ(Address(aligned4) % 32, 0u);
    EXPECT_EQ(Extent(aligned4), 48u);

    // Header at data offset 96, 16 past a boundary: gap 20.
    void* aligned20 = m_pPool->Alloc(1, 32);
    // The pointer is at 96 + 20 gap + 28 header = 144, and the extent is 20 + 28 + 16 = 64.
    EXPECT_EQ(Offset(aligned20), 96u + 48u);
    EXPECT_EQ(Address(aligned20) % 32, 0u);
    EXPECT_EQ(Extent(aligned20), 64u);
    EXPECT_NE(Header(aligned20)->sizeAndAlignment & kLargeBlockAligned32, 0u);

    EXPECT_EQ(Address(m_pPool->GetFirstFree()), m_pPool->GetDataStart() + 160);
}

TEST_F(LargeBlockPoolTest, RestOfSixteenBytesIsAbsorbedIntoTheUsedBlock)
{
    // With a below and c above, freeing b leaves an isolated 1,040-byte hole that touches neither
    // the data start nor the free tail.
    void* a = m_pPool->Alloc(1000, 16);
    void* b = m_pPool->Alloc(1000, 16); // extent 1,040
    void* c = m_pPool->Alloc(1000, 16);
    // 1,000 rounds up to a 1,008-byte capacity, and adding the 4-byte gap and 28-byte header gives
    // 1,040.
    ASSERT_EQ(Extent(b), 1040u);
    // Free returns 1 on success and 0 for any pointer it does not hold as a used block.
    ASSERT_EQ(m_pPool->Free(b), 1u);
    // 992 bytes need 1,024: the 16 left over cannot form a free block.
    void* reused = m_pPool->Alloc(992, 16);
    EXPECT_EQ(reused, b);
    // The 16 bytes left beyond 992 + 32 stay inside the block, which raises the capacity to 1,008
    // and keeps the extent at 1,040.
    EXPECT_EQ(CLargeBlockPool::Capacity(Header(reused)), 1008u);
    EXPECT_EQ(Extent(reused), 1040u);
    // pFreeBelow in a used header names the free block directly below it, and none sits below c
    // now.
    EXPECT_EQ(Header(c)->pFreeBelow, nullptr);
    EXPECT_EQ(CheckPoolInvariants(*m_pPool), "");
    (void)a;
}

TEST_F(LargeBlockPoolTest, FreeingTheOnlyBlockRestoresOneFreeBlock)
{
    void* p = m_pPool->Alloc(5000, 16);
    EXPECT_EQ(m_pPool->IsEmpty(), 0u);
    EXPECT_EQ(m_pPool->Free(p), 1u);
    EXPECT_EQ(m_pPool->IsEmpty(), 1u);
    // The freed block merges back with the tail into one free block over the whole data area, with
    // no successor in the free list.
    EXPECT_EQ(Address(m_pPool->GetFirstFree()), m_pPool->GetDataStart());
    EXPECT_EQ(m_pPool->GetFirstFree()->size, m_pPool->GetDataSize());
    EXPECT_EQ(m_pPool->GetFirstFree()->pNextFree, nullptr);
}

TEST_F(LargeBlockPoolTest, FreeingFirstThirdSecondCoalescesIntoOneBlock)
{
    void* blocks[4];
    for (void*& p : blocks)
        p = m_pPool->Alloc(3000, 16);
    uint64_t span = Extent(blocks[0]) + Extent(blocks[1]) + Extent(blocks[2]);
    uintptr_t firstHeader = Address(Header(blocks[0]));
    // Freeing blocks 0 and 2 first leaves two separate holes, so freeing block 1 last must merge
    // with both neighbours at once.
    for (int i : {0, 2, 1})
    {
        EXPECT_EQ(m_pPool->Free(blocks[i]), 1u);
        EXPECT_EQ(CheckPoolInvariants(*m_pPool), "");
    }
    const LargeFreeBlock* merged = m_pPool->GetFirstFree();
    // The merged block starts at block 0's header and spans exactly the three extents, because
    // block 3 keeps it from joining the free tail.
    EXPECT_EQ(Address(merged), firstHeader);
    EXPECT_EQ(merged->size, span);
    EXPECT_EQ(Header(blocks[3])->pFreeBelow, merged);
}

TEST_F(LargeBlockPoolTest, LookupsRefuseInteriorForeignAndFreedPointers)
{
    void* p = m_pPool->Alloc(300, 16);
    int onStack = 0;
    // Free of nullptr succeeds as a no-op. Interior pointers, a stack address and the data end are
    // refused with 0.
    EXPECT_EQ(m_pPool->Free(nullptr), 1u);
    EXPECT_EQ(m_pPool->Free(static_cast<char*>(p) + 1), 0u);
    EXPECT_EQ(m_pPool->Free(static_cast<char*>(p) + 16), 0u);
    EXPECT_EQ(m_pPool->Free(&onStack), 0u);
    EXPECT_EQ(m_pPool->Free(reinterpret_cast<void*>(m_pPool->GetDataEnd())), 0u);
    EXPECT_EQ(m_pPool->Free(p), 1u);
    EXPECT_EQ(m_pPool->Free(p), 0u);
    LargeUsedBlock* found = nullptr;
    // Realloc of a freed pointer fails and leaves the found header null.
    EXPECT_EQ(m_pPool->Realloc(&found, p, 600), nullptr);
    EXPECT_EQ(found, nullptr);
}

TEST_F(LargeBlockPoolTest, GrowingTheLastBlockTakesTheFreeTail)
{
    void* p = m_pPool->Alloc(1000, 16);
    std::memset(p, 0x5A, 1000);
    LargeUsedBlock* found = nullptr;
    void* grown = m_pPool->Realloc(&found, p, 100000);
    EXPECT_EQ(grown, p);
    EXPECT_EQ(found, Header(p));
    // 100,000 is already a multiple of 16, so the capacity is exact and the free tail begins right
    // after the data.
    EXPECT_EQ(CLargeBlockPool::Capacity(Header(p)), 100000u);
    EXPECT_EQ(Address(m_pPool->GetFirstFree()), Address(p) + 100000);
    EXPECT_EQ(static_cast<unsigned char*>(grown)[999], 0x5A);
}

TEST_F(LargeBlockPoolTest, GrowingTakesTheWholeNeighbourWhenLessThan32BytesWouldRemain)
{
    void* a = m_pPool->Alloc(1000, 16); // extent 1,040
    void* b = m_pPool->Alloc(1000, 16); // extent 1,040
    void* c = m_pPool->Alloc(1000, 16);
    m_pPool->Free(b);
    LargeUsedBlock* found = nullptr;
    // a's new extent 2,064 leaves 16 bytes of b's 1,040: a takes all of it.
    EXPECT_EQ(m_pPool->Realloc(&found, a, 2032), a);
    // The extent is 1,040 + 1,040 = 2,080, and the capacity is that minus the 32 bytes of gap and
    // header, 2,048.
    EXPECT_EQ(Extent(a), 2080u);
    EXPECT_EQ(CLargeBlockPool::Capacity(Header(a)), 2048u);
    EXPECT_EQ(Header(c)->pFreeBelow, nullptr);
}

TEST_F(LargeBlockPoolTest, GrowingBeforeAUsedBlockMovesAndCopiesTheOldCapacity)
{
    // b is allocated right after a, so a 5,000-byte capacity for a cannot be reached in place.
    void* a = m_pPool->Alloc(1000, 32);
    void* b = m_pPool->Alloc(1000, 16);
    uint64_t oldCapacity = CLargeBlockPool::Capacity(Header(a));
    for (uint64_t i = 0; i < oldCapacity; ++i)
        static_cast<unsigned char*>(a)[i] = static_cast<unsigned char>(i * 7);
    LargeUsedBlock* found = nullptr;
    void* moved = m_pPool->Realloc(&found, a, 5000);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_EQ(Address(moved) % 32, 0u);
    for (uint64_t i = 0; i < oldCapacity; ++i)
        ASSERT_EQ(static_cast<unsigned char*>(moved)[i], static_cast<unsigned char>(i * 7)) << i;
    EXPECT_EQ(Header(a), nullptr);
    EXPECT_NE(Header(b), nullptr);
}

TEST_F(LargeBlockPoolTest, ShrinkingReleasesOnlyWhenAFreeBlockFits)
{
    void* a = m_pPool->Alloc(4096, 16);
    void* b = m_pPool->Alloc(100, 16);
    LargeUsedBlock* found = nullptr;
    const LargeFreeBlock* tail = m_pPool->GetFirstFree();
    // 16 bytes less would release 16: nothing changes.
    EXPECT_EQ(m_pPool->Realloc(&found, a, 4080), a);
    EXPECT_EQ(CLargeBlockPool::Capacity(Header(a)), 4096u);
    EXPECT_EQ(m_pPool->GetFirstFree(), tail);
    // 64 bytes less releases a free block between a and b.
    EXPECT_EQ(m_pPool->Realloc(&found, a, 4032), a);
    EXPECT_EQ(CLargeBlockPool::Capacity(Header(a)), 4032u);
    // The 64 released bytes form a free block right after a's shortened data, and b records it as
    // pFreeBelow.
    EXPECT_EQ(Address(m_pPool->GetFirstFree()), Address(a) + 4032);
    EXPECT_EQ(m_pPool->GetFirstFree()->size, 64u);
    EXPECT_EQ(Header(b)->pFreeBelow, m_pPool->GetFirstFree());
    EXPECT_EQ(CheckPoolInvariants(*m_pPool), "");
    // Shrinking next to that free block merges into it.
    EXPECT_EQ(m_pPool->Realloc(&found, a, 4000), a);
    EXPECT_EQ(m_pPool->GetFirstFree()->size, 96u);
    EXPECT_EQ(Header(b)->pFreeBelow, m_pPool->GetFirstFree());
}

TEST_F(LargeBlockPoolTest, RefusesSizesAboveTheBlockLimitAndTheDataSize)
{
    // A size of zero, one above the data area, one above kMaxHeapBlockBytes, or UINT64_MAX is
    // refused without touching the pool.
    EXPECT_EQ(m_pPool->Alloc(0, 16), nullptr);
    EXPECT_EQ(m_pPool->Alloc(m_pPool->GetDataSize() + 1, 16), nullptr);
    EXPECT_EQ(m_pPool->Alloc(kMaxHeapBlockBytes + 1, 16), nullptr);
    EXPECT_EQ(m_pPool->Alloc(UINT64_MAX, 16), nullptr);
    void* p = m_pPool->Alloc(1000, 16);
    LargeUsedBlock* found = nullptr;
    for (uint64_t size : {uint64_t{0}, kMaxHeapBlockBytes + 1, uint64_t{0x100000000}, UINT64_MAX})
        EXPECT_EQ(m_pPool->Realloc(&found, p, size), nullptr) << size;
    EXPECT_NE(Header(p), nullptr);
}

TEST_F(LargeBlockPoolTest, ReallocOfNullAllocates)
{
    LargeUsedBlock* found = nullptr;
    // With no old block, Realloc allocates and leaves found null. The 700 bytes round up to a
    // 704-byte capacity.
    void* p = m_pPool->Realloc(&found, nullptr, 700);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(CLargeBlockPool::Capacity(Header(p)), 704u);
    EXPECT_EQ(m_pPool->Realloc(&found, nullptr, 0), nullptr);
}

TEST(LargeBlockPoolIndexTest, PositionIndexGrowsWithTheAddressAndStaysBelow63)
{
    alignas(32) static unsigned char block[1 << 16];
    CLargeBlockPool* pool = CLargeBlockPool::Build(block, sizeof(block));
    ASSERT_NE(pool, nullptr);
    uint32_t previous = 0;
    // This walks every 16-byte step across the data area. PositionIndex never decreases, starts at
    // 0 and reaches exactly 62 at the top.
    for (uintptr_t a = pool->GetDataStart(); a < pool->GetDataEnd(); a += 16)
    {
        uint32_t index = pool->PositionIndex(reinterpret_cast<void*>(a));
        ASSERT_GE(index, previous);
        ASSERT_LE(index, 62u);
        previous = index;
    }
    EXPECT_EQ(pool->PositionIndex(reinterpret_cast<void*>(pool->GetDataStart())), 0u);
    EXPECT_EQ(previous, 62u);
}
} // namespace
