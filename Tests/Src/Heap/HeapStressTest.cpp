// Randomised heap run against a model of the live blocks: allocations,
// reallocations and frees of sizes on both sides of the page/pool boundary,
// with all three alignments, on a growable and on a fixed heap, with the
// operating-system heap refusing now and then. After every operation the
// heap's structure is checked; block contents are checked against their
// pattern whenever a block moves and regularly for all blocks.
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <vector>

#include "Heap/ZtTLHeap.h"
#include "HeapInvariants.h"
#include "Platform/ZtPlatformHeap.h"

namespace
{
// Model entry for one live block: the size that was asked for and the seed of its fill pattern.
struct LiveBlock
{
    uint64_t size;
    uint8_t seed;
};

class CHeapModel
{
public:
    // Seeding from the test parameter makes each run repeat the same sequence of operations.
    CHeapModel(CHeap& heap, uint64_t seed) : m_Heap(heap), m_Random(seed) {}

    void Run(int operations)
    {
        for (int op = 0; op < operations; ++op)
        {
            // In 5% of operations, one of the next one to three OS-heap requests is armed to be
            // refused; with a count of 2, the hook test below shows the first request passing and
            // the second refused.
            if (Chance(5))
                ztplatform::PlatformHeapFailRequest(1 + m_Random() % 3);
            // Draws 0 to 9: 0 to 3 allocate, 4 to 6 reallocate, 7 to 9 free. With no live block it
            // always allocates, because the other two need a block to pick.
            uint64_t choice = m_Random() % 10;
            if (m_Live.empty() || choice < 4)
                Allocate();
            else if (choice < 7)
                Reallocate();
            else
                Free();
            // Clears a refusal that this operation never reached, so it cannot hit a later
            // operation unplanned.
            ztplatform::PlatformHeapFailRequest(0);
            if (Chance(2))
                m_Heap.Trim();
            std::string problems = CheckHeapInvariants(m_Heap);
            ASSERT_EQ(problems, "") << "after operation " << op;
            // Runs at operations 0, 128, 256 and so on; between these, only blocks that are
            // reallocated or freed have their contents checked.
            if (op % 128 == 0)
                VerifyAll();
            // An ASSERT inside a helper only leaves that helper, so the loop checks for a fatal
            // failure itself and stops.
            if (::testing::Test::HasFatalFailure())
                return;
        }
        VerifyAll();
        // Frees every remaining block so that the final check sees an emptied heap.
        while (!m_Live.empty())
            Free();
        EXPECT_EQ(CheckHeapInvariants(m_Heap), "");
    }

    uint64_t Served() const { return m_Served; }
    uint64_t Refused() const { return m_Refused; }

private:
    bool Chance(uint32_t percent) { return m_Random() % 100 < percent; }

    // Half the sizes are page sizes (0 to 300, across the 256 boundary), half
    // pool sizes spread over orders of magnitude up to 200,000.
    uint64_t RandomSize()
    {
        if (Chance(50))
            return m_Random() % 301;
        // The span is a power of two from 1 to 131,072. For example, span 1,024 gives sizes 257 to
        // 1,280.
        uint64_t span = uint64_t{1} << (m_Random() % 18);
        uint64_t size = 257 + m_Random() % span;
        return size < 200000 ? size : 200000;
    }

    uint32_t RandomAlignment()
    {
        static const uint32_t alignments[] = {0, 16, 32};
        // Allocate expects both 0 and 16 to give 16-byte alignment.
        return alignments[m_Random() % 3];
    }

    static void Fill(void* p, uint64_t size, uint8_t seed)
    {
        auto* bytes = static_cast<uint8_t*>(p);
        for (uint64_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(seed ^ (i * 0x9D) ^ (i >> 8));
    }

    static bool Holds(const void* p, uint64_t size, uint8_t seed)
    {
        auto* bytes = static_cast<const uint8_t*>(p);
        for (uint64_t i = 0; i < size; ++i)
        {
            if (bytes[i] != static_cast<uint8_t>(seed ^ (i * 0x9D) ^ (i >> 8)))
                return false;
        }
        return true;
    }

    // A new block must not overlap any live one.
    void Insert(void* p, uint64_t size)
    {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        // A zero-byte block counts as one byte wide, so two zero-byte blocks at the same address
        // count as overlapping.
        uint64_t extent = size == 0 ? 1 : size;
        // lower_bound gives the first live block at or above the new address; only it and the
        // block before it can overlap.
        auto next = m_Live.lower_bound(a);
        if (next != m_Live.end())
        {
            ASSERT_GE(next->first, a + extent) << "new block overlaps the next live block";
        }
        if (next != m_Live.begin())
        {
            auto previous = std::prev(next);
            ASSERT_LE(previous->first + (previous->second.size == 0 ? 1 : previous->second.size), a)
                << "new block overlaps the previous live block";
        }
        // Each insertion gets a fresh seed, so later checks of a reallocated block use its new
        // fill.
        uint8_t seed = static_cast<uint8_t>(m_Random());
        Fill(p, size, seed);
        m_Live[a] = LiveBlock{size, seed};
    }

    // A live block picked uniformly (independent of where the heap put it).
    std::map<uintptr_t, LiveBlock>::iterator PickLive()
    {
        // The index is uniform over live blocks; std::next walks the map step by step to reach it.
        return std::next(m_Live.begin(), static_cast<long>(m_Random() % m_Live.size()));
    }

    void Allocate()
    {
        uint64_t size = RandomSize();
        uint32_t alignment = RandomAlignment();
        void* p = m_Heap.Alloc(size, alignment);
        if (p == nullptr)
        {
            ++m_Refused;
            return;
        }
        ++m_Served;
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % (alignment == 32 ? 32 : 16), 0u);
        Insert(p, size);
    }

    void Reallocate()
    {
        auto it = PickLive();
        void* old = reinterpret_cast<void*>(it->first);
        LiveBlock block = it->second;
        uint64_t size = RandomSize();
        void* p = m_Heap.Realloc(old, size);
        if (p == nullptr)
        {
            ++m_Refused;
            // A refused realloc must leave the old block live and unchanged.
            ASSERT_TRUE(Holds(old, block.size, block.seed)) << "a failed realloc changed the block";
            return;
        }
        ++m_Served;
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        // Only the prefix that the old and new sizes share is checked.
        ASSERT_TRUE(Holds(p, block.size < size ? block.size : size, block.seed)) << "realloc lost contents";
        // The old entry is erased before Insert so the overlap check does not compare the result
        // with its own old record.
        m_Live.erase(it);
        if (p != old)
        {
            // After a move, the old address must no longer be accepted by Free.
            ASSERT_EQ(m_Heap.Free(old), 0u) << "the old block is still live after a move";
        }
        Insert(p, size);
    }

    void Free()
    {
        auto it = PickLive();
        void* p = reinterpret_cast<void*>(it->first);
        ASSERT_TRUE(Holds(p, it->second.size, it->second.seed)) << "block changed while live";
        if (Chance(5))
        {
            // An address 8 bytes into a live block is not a block start; it must be refused and
            // leave the block live.
            ASSERT_EQ(m_Heap.Free(static_cast<uint8_t*>(p) + 8), 0u);
        }
        ASSERT_EQ(m_Heap.Free(p), 1u);
        m_Live.erase(it);
        if (Chance(5))
        {
            // Freeing the same address a second time must be refused.
            ASSERT_EQ(m_Heap.Free(p), 0u) << "double free accepted";
        }
    }

    void VerifyAll()
    {
        for (const auto& [address, block] : m_Live)
            ASSERT_TRUE(Holds(reinterpret_cast<void*>(address), block.size, block.seed)) << "block changed";
    }

    CHeap& m_Heap;
    std::mt19937_64 m_Random;
    std::map<uintptr_t, LiveBlock> m_Live;
    uint64_t m_Served = 0;
    uint64_t m_Refused = 0;
};

class HeapStressTest : public ::testing::TestWithParam<uint64_t>
{
protected:
    // Declared before m_Heap, so the OS heap is set up before the heap exists and its hooks are
    // reset only after the heap is gone.
    CTestOsHeap m_OsHeap;
    CHeap m_Heap;
};

TEST_P(HeapStressTest, GrowableHeapKeepsItsInvariants)
{
    // A growable heap with a 64 KiB first pool; most of the 5,000 operations must succeed.
    ASSERT_EQ(m_Heap.Create(65536, 1), 1u);
    CHeapModel model(m_Heap, GetParam());
    model.Run(5000);
    EXPECT_GT(model.Served(), 2000u);
    EXPECT_EQ(m_Heap.Destroy(), 1u);
}

TEST_P(HeapStressTest, FixedHeapKeepsItsInvariantsWhenFull)
{
    // A fixed 256 KiB heap; over 5,000 operations it must refuse at least once.
    ASSERT_EQ(m_Heap.Create(1 << 18, 0), 1u);
    // Derives a different seed from the parameter so this test does not replay the growable test's
    // sequence.
    CHeapModel model(m_Heap, GetParam() * 31 + 7);
    model.Run(5000);
    EXPECT_GT(model.Refused(), 0u) << model.Served() << " served";
    EXPECT_EQ(m_Heap.Destroy(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, HeapStressTest, ::testing::Values(1, 2, 3, 4, 5, 6));
} // namespace
