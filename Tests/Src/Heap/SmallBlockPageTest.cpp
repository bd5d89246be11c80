// Small-block pages on their own: the class layout, the class of a request,
// slot choice for 16- and 32-byte alignment, frees of bad pointers, moves
// within the page and emptiness.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "Heap/ZtTLSmallBlockPage.h"
#include "HeapInvariants.h"

namespace
{
uintptr_t Address(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// Each test builds a default-count page with placement new at the start of an aligned_alloc block.
// The extra 32 bytes leave room to round the slot base up to a 32-byte boundary past the header.
class SmallBlockPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        uint64_t bytes = CSmallBlockPage::RequiredBytes(0, CSmallBlockPage::kDefaultCount) + 32;
        // aligned_alloc wants a size that is a multiple of its alignment, hence the round-up to
        // 16.
        m_pBlock = std::aligned_alloc(16, (bytes + 15) & ~uint64_t{15});
        ASSERT_NE(m_pBlock, nullptr);
        uintptr_t base = (Address(m_pBlock) + CSmallBlockPage::kHeaderBytes + 31) & ~uintptr_t{31};
        m_pPage = ::new (m_pBlock) CSmallBlockPage(base, CSmallBlockPage::kDefaultCount);
    }
    void TearDown() override
    {
        EXPECT_EQ(CheckPageInvariants(*m_pPage), "");
        std::free(m_pBlock);
    }

    // Class and slot index of a pointer.
    uint64_t SlotIndex(uint32_t k, const void* p) const
    {
        // k must be the class that actually holds p. The offset from that class's slot region,
        // divided by its slot size, is the index.
        return (Address(p) - m_pPage->GetClass(k).slots) / CSmallBlockPage::SlotSize(k);
    }

    void* m_pBlock = nullptr;
    CSmallBlockPage* m_pPage = nullptr;
};

// Lays out a page for count 64 at a fixed base. Each class's bitmap follows its slots, padded to
// whole 64-bit words, and the next class's region follows that bitmap.
TEST(SmallBlockPageLayoutTest, ClassRegionsOfAPageOf64)
{
    struct Row
    {
        uint32_t slots;
        uint64_t regionOffset;
    };
    const Row rows[CSmallBlockPage::kClassCount] = {
        {1024, 0},    {512, 16512},  {341, 32960},  {256, 49376},  {204, 65792}, {170, 82144},
        {146, 98496}, {128, 114880}, {113, 131296}, {102, 147584}, {93, 163936}, {85, 180320},
        {78, 196672}, {73, 212928},  {68, 229312},  {64, 245664},
    };
    const uintptr_t base = 0x10000000;
    CSmallBlockPage::SlotClass table[CSmallBlockPage::kClassCount];
    // Layout returns the same total with a null table, so it can size a page without writing
    // anything.
    EXPECT_EQ(CSmallBlockPage::Layout(64, base, table), 262056u);
    EXPECT_EQ(CSmallBlockPage::Layout(64, 0, nullptr), 262056u);
    for (uint32_t k = 0; k < CSmallBlockPage::kClassCount; ++k)
    {
        EXPECT_EQ(table[k].slotCount, rows[k].slots) << k;
        // Class 0 has 1,024 × 16 = 16,384 bytes of slots plus a 128-byte bitmap, which puts class
        // 1 at 16,512. Class 2's 341 bits take 6 words, or 48 bytes.
        EXPECT_EQ(table[k].slots - base, rows[k].regionOffset) << k;
        EXPECT_EQ(Address(table[k].pBitmap), table[k].slots + rows[k].slots * CSmallBlockPage::SlotSize(k))
            << k;
    }
    EXPECT_EQ(CSmallBlockPage::RequiredBytes(0, 64) + 32, 262504u);
}

TEST_F(SmallBlockPageTest, RequestGoesToTheSmallestClassThatHoldsIt)
{
    struct Case
    {
        uint64_t size;
        uint64_t slotSize;
    };
    // Sizes round up to the next multiple of 16, and size 0 still takes a 16-byte slot.
    const Case cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 48}, {255, 256}, {256, 256}};
    for (const Case& c : cases)
    {
        void* p = m_pPage->Alloc(c.size, 16);
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(m_pPage->UsedSlotSize(p), c.slotSize) << c.size;
        EXPECT_EQ(Address(p) % 16, 0u);
    }
    EXPECT_EQ(m_pPage->Alloc(257, 16), nullptr);
}

TEST_F(SmallBlockPageTest, SixteenByteAlignmentTakesTheLowestFreeSlotOfTheLastOpenWord)
{
    // Class 0 has 16 words; the last one holds slots 960 to 1023.
    EXPECT_EQ(SlotIndex(0, m_pPage->Alloc(16, 16)), 960u);
    // Alignment 0 is served like 16, taking the next-lowest free slot of the same word.
    EXPECT_EQ(SlotIndex(0, m_pPage->Alloc(16, 0)), 961u);
}

TEST_F(SmallBlockPageTest, ThirtyTwoByteAlignmentTakesTheHighestFreeEvenSlot)
{
    // The slot base is 32-aligned and class 0 starts at it, so exactly the even 16-byte slots are
    // 32-aligned.
    void* p = m_pPage->Alloc(16, 32);
    EXPECT_EQ(SlotIndex(0, p), 1022u);
    EXPECT_EQ(Address(p) % 32, 0u);
    EXPECT_EQ(SlotIndex(0, m_pPage->Alloc(16, 32)), 1020u);
    // Fill every even slot of the last word: the search moves a word down.
    for (int i = 0; i < 30; ++i)
        m_pPage->Alloc(16, 32);
    EXPECT_EQ(SlotIndex(0, m_pPage->Alloc(16, 32)), 958u);
    // 48-byte slots start on 32-byte boundaries at even indices only.
    void* q = m_pPage->Alloc(48, 32);
    EXPECT_EQ(Address(q) % 32, 0u);
    // Class 2 starts 32,960 bytes in, a multiple of 32, and two 48-byte slots span 96 bytes, so
    // even indices are 32-aligned. 340 is the highest even index below 341.
    EXPECT_EQ(SlotIndex(2, q), 340u);
    // 64-byte slots are all 32-aligned: the highest free one.
    EXPECT_EQ(SlotIndex(3, m_pPage->Alloc(64, 32)), 255u);
}

TEST_F(SmallBlockPageTest, FullClassesOverflowIntoLargerOnesUntilTheLastIsFull)
{
    // 64 requests fill the 256-byte class and 68 fill the 240-byte class. Then the 79th 208-byte
    // request spills past class 12's 78 slots into the 224-byte class.
    for (int i = 0; i < 64; ++i)
        ASSERT_NE(m_pPage->Alloc(256, 16), nullptr);
    EXPECT_EQ(m_pPage->Alloc(256, 16), nullptr);
    for (int i = 0; i < 68; ++i)
        ASSERT_NE(m_pPage->Alloc(240, 16), nullptr);
    EXPECT_EQ(m_pPage->Alloc(240, 16), nullptr);
    void* spilled = nullptr;
    for (int i = 0; i < 79; ++i)
        spilled = m_pPage->Alloc(208, 16);
    EXPECT_EQ(m_pPage->UsedSlotSize(spilled), 224u);
}

TEST_F(SmallBlockPageTest, FreeRefusesInteriorAndFreedPointers)
{
    void* p = m_pPage->Alloc(16, 16);
    // An address 8 bytes into a slot, a slot already freed, and the first bitmap byte after class
    // 0's slots are all refused.
    EXPECT_EQ(m_pPage->Free(static_cast<char*>(p) + 8), 0u);
    EXPECT_EQ(m_pPage->Free(p), 1u);
    EXPECT_EQ(m_pPage->Free(p), 0u);
    EXPECT_EQ(m_pPage->Free(reinterpret_cast<void*>(m_pPage->GetClass(0).pBitmap)), 0u);
}

TEST_F(SmallBlockPageTest, PageWithOnlyTheLastSlotOfA240ByteClassInUseIsNotEmpty)
{
    std::vector<void*> slots;
    // Keeping only slot 67, the last of class 14's 68, makes emptiness depend on the class's final
    // slot alone.
    for (int i = 0; i < 68; ++i)
        slots.push_back(m_pPage->Alloc(240, 16));
    void* last = nullptr;
    for (void* p : slots)
    {
        if (SlotIndex(14, p) == 67)
            last = p;
        else
            EXPECT_EQ(m_pPage->Free(p), 1u);
    }
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(m_pPage->IsEmpty(), 0u);
    EXPECT_EQ(m_pPage->Free(last), 1u);
    EXPECT_EQ(m_pPage->IsEmpty(), 1u);
}

TEST_F(SmallBlockPageTest, ReallocKeepsFittingSlotsMovesWithinThePageOrReportsTheOldSize)
{
    uint64_t oldSize = 99;
    // With a null pointer Realloc allocates and sets oldSize to 0, and 40 bytes take a 48-byte
    // slot.
    void* p = m_pPage->Realloc(nullptr, 40, &oldSize);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(oldSize, 0u);
    EXPECT_EQ(m_pPage->UsedSlotSize(p), 48u);
    std::memset(p, 0x3C, 48);
    for (uint64_t size : {0, 1, 48})
        EXPECT_EQ(m_pPage->Realloc(p, size, &oldSize), p) << size;

    void* moved = m_pPage->Realloc(p, 100, &oldSize);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, p);
    EXPECT_EQ(m_pPage->UsedSlotSize(moved), 112u);
    // The move frees the old slot, which now reports size 0, and the first 48 bytes came across.
    EXPECT_EQ(m_pPage->UsedSlotSize(p), 0u);
    for (int i = 0; i < 48; ++i)
        ASSERT_EQ(static_cast<unsigned char*>(moved)[i], 0x3C);

    // 257 bytes fit no class, so Realloc fails, reports the current slot size and keeps the block.
    EXPECT_EQ(m_pPage->Realloc(moved, 257, &oldSize), nullptr);
    EXPECT_EQ(oldSize, 112u);
    EXPECT_EQ(m_pPage->UsedSlotSize(moved), 112u);

    EXPECT_EQ(m_pPage->Realloc(p, 10, &oldSize), nullptr);
    EXPECT_EQ(oldSize, 0u);
}

TEST_F(SmallBlockPageTest, ReallocIntoAFullPageReportsTheOldSize)
{
    for (int i = 0; i < 64; ++i)
        m_pPage->Alloc(256, 16);
    void* p = m_pPage->Alloc(200, 16);
    uint64_t oldSize = 0;
    // With the 256-byte class full, no slot can hold 256 bytes, so the 208-byte slot stays and its
    // size is reported.
    EXPECT_EQ(m_pPage->Realloc(p, 256, &oldSize), nullptr);
    EXPECT_EQ(oldSize, 208u);
}
} // namespace
