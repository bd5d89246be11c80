// CVectorPoD and CVector: the growth policy of each instance, the index
// limits (u32 and u16), and every failure path through a failing allocator or
// a refusing operating-system heap.
#include "Container/ZtTLVector.h"

#include "Platform/ZtPlatformHeap.h"
#include "Src/Allocator/TestAllocators.h"
#include "String/ZtTLString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using VectorTest = zttest::MainHeapTest;

// Each byte is seed + 7·i mod 256, so neighbouring bytes differ and a shifted or truncated copy is
// caught; seed 1 gives 1, 8, 15 and so on.
std::vector<uint8_t> Pattern(uint32_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (uint32_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Compares the size and the bytes. An empty expectation skips memcmp, since the vector's data may
// be null then.
bool Holds(const CByteVector& vector, const std::vector<uint8_t>& bytes)
{
    return vector.GetSize() == bytes.size() &&
           (bytes.empty() || std::memcmp(vector.GetData(), bytes.data(), bytes.size()) == 0);
}

// Makes the operating-system heap refuse everything above bytes for one scope,
// so the main heap cannot grow.
class CRefusingOsHeap
{
public:
    // The cap holds until the destructor resets the platform heap's test hooks, so it covers only
    // the enclosing scope.
    explicit CRefusingOsHeap(uint64_t bytes) { ztplatform::PlatformHeapSetSizeCap(bytes); }
    ~CRefusingOsHeap() { ztplatform::PlatformHeapResetTestHooks(); }
};

// ---- CVectorPoD --------------------------------------------------------

TEST_F(VectorTest, AppendGrowsAMegabyteBeyondTheNeedOnlyWhenItPassesTheCapacity)
{
    // A default CByteVector grows by 1,048,576 bytes past what it needs, so appending 10 bytes
    // gives capacity 1,048,586.
    CByteVector vector;
    const std::vector<uint8_t> bytes = Pattern(10, 1);
    ASSERT_EQ(vector.Append(bytes.data(), 10), 1u);
    EXPECT_EQ(vector.GetCapacity(), 1048586u);
    EXPECT_TRUE(Holds(vector, bytes));

    // Storage reserved ahead is filled to its last byte in place: size + n
    // equal to the capacity does not grow, one more does.
    zttest::CFailingAllocator allocator;
    // Capacity is reserved before every request is refused, so any later growth would show up as a
    // refusal.
    CByteVector reserved(&allocator);
    ASSERT_EQ(reserved.SetCapacity(20), 1u);
    allocator.RefuseAll();
    const uint8_t* storage = reserved.GetData();
    ASSERT_EQ(reserved.Append(bytes.data(), 10), 1u);
    ASSERT_EQ(reserved.Append(bytes.data(), 10), 1u) << "size + n == capacity";
    ASSERT_EQ(reserved.Append(bytes.data(), 0), 1u) << "size + 0 == capacity";
    EXPECT_EQ(reserved.GetData(), storage);
    EXPECT_EQ(reserved.GetCapacity(), 20u);
    EXPECT_EQ(allocator.GetRefusals(), 0u);
    std::vector<uint8_t> expected = bytes;
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_TRUE(Holds(reserved, expected));
    // 21 bytes do not fit in 20, so the vector must grow. The refused request returns 0, is
    // counted once, and leaves the contents as they were.
    EXPECT_EQ(reserved.Append(bytes.data(), 1), 0u) << "the need passes the capacity";
    EXPECT_EQ(allocator.GetRefusals(), 1u);
    EXPECT_TRUE(Holds(reserved, expected));
}

TEST_F(VectorTest, CopyKeepsTheStorageOnlyInsideTheBand)
{
    const std::vector<uint8_t> bytes = Pattern(1000, 3);
    CByteVector source;
    ASSERT_EQ(source.Append(bytes.data(), 1000), 1u);

    struct Case
    {
        uint32_t capacityBefore;
        uint32_t capacityAfter;
    };
    // Assignment keeps the target's storage only when its capacity is from the source size up to
    // just under twice it. Capacities 1,000 and 1,999 are kept, while 0, 999 and 2,000 are
    // replaced by a block of exactly 1,000.
    for (const Case& c :
         {Case{0, 1000}, Case{999, 1000}, Case{1000, 1000}, Case{1999, 1999}, Case{2000, 1000}})
    {
        CByteVector target;
        ASSERT_EQ(target.SetCapacity(c.capacityBefore), 1u);
        target = source;
        EXPECT_EQ(target.GetCapacity(), c.capacityAfter) << "from capacity " << c.capacityBefore;
        EXPECT_TRUE(Holds(target, bytes));
    }

    CByteVector empty;
    CByteVector target;
    ASSERT_EQ(target.Append(bytes.data(), 10), 1u);
    // Assigning an empty vector releases the storage rather than keeping it, so the data pointer
    // becomes null.
    target = empty;
    EXPECT_EQ(target.GetSize(), 0u);
    EXPECT_EQ(target.GetData(), nullptr);

    target = source;
    target = target;
    EXPECT_TRUE(Holds(target, bytes)) << "assignment to itself";
}

TEST_F(VectorTest, FailedCopyThrowsAndKeepsTheVectorUsable)
{
    const std::vector<uint8_t> bytes = Pattern(1300, 5);
    CByteVector source;
    ASSERT_EQ(source.Append(bytes.data(), 1300), 1u);

    zttest::CFailingAllocator allocator;
    // Every request over 1,024 bytes is refused from here on.
    allocator.RefuseAbove(1024);
    {
        CByteVector target(&allocator);
        // 1,300 is refused; steps of 512 reach 1,024, then the next one fails.
        EXPECT_THROW(target = source, ZTSTD_ERRORS);
        // The bytes copied before the failure stay in the target, which holds its first 1,024
        // bytes at size and capacity 1,024.
        EXPECT_EQ(target.GetCapacity(), 1024u);
        EXPECT_EQ(target.GetSize(), 1024u);
        EXPECT_EQ(std::memcmp(target.GetData(), bytes.data(), 1024), 0);
    }
    // The target's destructor returned its block, so the failing allocator has no blocks left.
    EXPECT_EQ(allocator.GetCount(), 0u);

    // The second copy catches the thrown value to show that it is ZTSTD_E_OUTOFMEMORY.
    try
    {
        CByteVector target(&allocator);
        target = source;
        ADD_FAILURE() << "no throw";
    }
    catch (ZTSTD_ERRORS status)
    {
        EXPECT_EQ(status, ZTSTD_E_OUTOFMEMORY);
    }
}

TEST_F(VectorTest, HalfBuiltCopyReturnsItsStorage)
{
    // The copy constructor takes its storage from the default allocator. The
    // source fills most of its own pool, so with the main heap unable to grow
    // the copy fails half way, and must not leak.
    const std::vector<uint8_t> bytes = Pattern(600000, 9);
    CByteVector source;
    ASSERT_EQ(source.Resize(600000), 1u);
    std::memcpy(source.GetData(), bytes.data(), bytes.size());
    // Baseline of live blocks in the default allocator, which the half-built copy must not change.
    const uint32_t count = g_DefaultAllocator.GetCount();
    {
        CRefusingOsHeap refusing(400000);
        EXPECT_THROW(CByteVector copy(source), ZTSTD_ERRORS);
    }
    // Back at the baseline, so the failed copy constructor released whatever it had taken.
    EXPECT_EQ(g_DefaultAllocator.GetCount(), count);

    // With the cap lifted, the same copy succeeds and uses the same allocator as its source.
    CByteVector copy(source);
    EXPECT_TRUE(Holds(copy, bytes));
    EXPECT_EQ(copy.GetAllocator(), source.GetAllocator());
}

TEST_F(VectorTest, SetCapacityCutsTheSizeEvenWhenTheResizeFails)
{
    zttest::CFailingAllocator allocator;
    CByteVector vector(&allocator);
    const std::vector<uint8_t> bytes = Pattern(300, 2);
    ASSERT_EQ(vector.Append(bytes.data(), 300), 1u);
    uint8_t* data = vector.GetData();

    allocator.RefuseAll();
    // Shrinking returns 0 because the refused Realloc fails, yet the size is cut to 100 anyway.
    // The capacity stays at 300 + 1,048,576 from the first append, and the block does not move.
    EXPECT_EQ(vector.SetCapacity(100), 0u);
    EXPECT_EQ(vector.GetSize(), 100u);
    EXPECT_EQ(vector.GetCapacity(), 300u + 1048576u);
    EXPECT_EQ(vector.GetData(), data);
    EXPECT_EQ(std::memcmp(vector.GetData(), bytes.data(), 100), 0);

    // The refused growth leaves the size that SetCapacity cut.
    EXPECT_EQ(vector.Resize(5000000), 0u);
    EXPECT_EQ(vector.GetSize(), 100u);

    // Capacity 0 frees without asking the allocator for anything.
    EXPECT_EQ(vector.SetCapacity(0), 1u);
    EXPECT_EQ(vector.GetData(), nullptr);
    EXPECT_EQ(vector.GetCapacity(), 0u);
    // A count of 0 shows the block was freed.
    EXPECT_EQ(allocator.GetCount(), 0u);
}

TEST_F(VectorTest, FailedAppendLeavesTheContents)
{
    zttest::CFailingAllocator allocator;
    CByteVector vector(&allocator);
    const std::vector<uint8_t> bytes = Pattern(64, 4);
    // Resize gives an exact capacity of 64, as checked below, so the one-byte append must grow and
    // is refused.
    ASSERT_EQ(vector.Resize(64), 1u);
    std::memcpy(vector.GetData(), bytes.data(), 64);

    allocator.RefuseAll();
    EXPECT_EQ(vector.Append(bytes.data(), 1), 0u);
    EXPECT_EQ(vector.GetCapacity(), 64u);
    EXPECT_TRUE(Holds(vector, bytes));
}

TEST_F(VectorTest, ByteCountsAreFormedIn64Bits)
{
    // 2^28 elements of 16 bytes are 4 GiB: refused by the heap, not wrapped
    // to a tiny block.
    struct Record16
    {
        uint64_t a;
        uint64_t b;
    };
    CVectorPoD<Record16> records;
    ASSERT_EQ(records.Resize(4), 1u);
    Record16* data = records.GetData();
    // 2^28 × 16 bytes is 2^32, which is 0 in 32 bits. 0xFFFFFFFF × 16 is 0xFFFFFFFF0, which would
    // truncate to 0xFFFFFFF0. Both are refused, and the vector keeps its 4 records at the same
    // address.
    EXPECT_EQ(records.SetCapacity(0x10000000u), 0u);
    EXPECT_EQ(records.SetCapacity(0xFFFFFFFFu), 0u);
    EXPECT_EQ(records.GetCapacity(), 4u);
    EXPECT_EQ(records.GetData(), data);
}

TEST(VectorLimit, AppendFailsWhenTheGrownCapacityPassesThe32BitSize)
{
    // Maps 4 GiB + 1 MiB of address space without reserving memory. The test is skipped where mmap
    // fails.
    zttest::CAddressSpaceAllocator allocator;
    if (!allocator.IsReady())
    {
        GTEST_SKIP() << "no 4 GiB of address space";
    }
    CByteVector vector(&allocator);
    const std::vector<uint8_t> bytes = Pattern(16, 8);
    constexpr uint32_t kStep = 1048576;

    // The need plus the step reaches 2^32 - 1 exactly: still grows.
    const uint32_t start = 0xFFFFFFFFu - kStep - 8;
    // start is 4,294,967,295 − 1,048,576 − 8 = 4,293,918,711. The 8-byte append needs
    // 4,293,918,719, and adding the step of 1,048,576 gives exactly 4,294,967,295.
    ASSERT_EQ(vector.Resize(start), 1u);
    ASSERT_EQ(vector.Append(bytes.data(), 8), 1u);
    EXPECT_EQ(vector.GetCapacity(), 0xFFFFFFFFu);
    EXPECT_EQ(std::memcmp(vector.GetData() + start, bytes.data(), 8), 0);

    // Inside the capacity nothing grows, up to its last byte; a need that
    // passes it would grow past the limit.
    const std::vector<uint8_t> filler = Pattern(kStep - 1, 3);
    // The 1,048,575 filler bytes fit in the spare capacity, taking the size to 0xFFFFFFFE without
    // growing.
    ASSERT_EQ(vector.Append(filler.data(), kStep - 1), 1u);
    EXPECT_EQ(vector.GetSize(), 0xFFFFFFFEu);
    ASSERT_EQ(vector.Append(bytes.data(), 1), 1u);
    EXPECT_EQ(vector.GetSize(), 0xFFFFFFFFu);
    EXPECT_EQ(vector.GetCapacity(), 0xFFFFFFFFu);
    EXPECT_EQ(vector.GetData()[0xFFFFFFFEu], bytes[0]);
    // Size and capacity both sit at the 32-bit maximum, so one more byte cannot be stored.
    EXPECT_EQ(vector.Append(bytes.data(), 1), 0u);
    EXPECT_EQ(vector.GetSize(), 0xFFFFFFFFu);

    // A need that passes the capacity would grow past 2^32 - 1 (it would
    // wrap in 32 bits): refused with the contents unchanged.
    ASSERT_EQ(vector.Resize(0xFFFFFFF0u), 1u);
    std::memcpy(vector.GetData() + 0xFFFFFFE0u, bytes.data(), 16);
    // Adding 16 makes the need 2^32, which wraps to 0. Adding 15 makes the need exactly 2^32 − 1,
    // but adding the step passes the limit. Adding 1 also passes it once the step is added. All
    // three are refused.
    for (uint32_t n : {16u, 15u, 1u})
    {
        EXPECT_EQ(vector.Append(bytes.data(), n), 0u) << n;
        EXPECT_EQ(vector.GetSize(), 0xFFFFFFF0u);
        EXPECT_EQ(vector.GetCapacity(), 0xFFFFFFF0u);
        EXPECT_EQ(std::memcmp(vector.GetData() + 0xFFFFFFE0u, bytes.data(), 16), 0);
    }
}

// ---- CVector -----------------------------------------------------------

TEST_F(VectorTest, OutputBufferGrows32MegabytesBeyondTheNeedUnlessReserved)
{
    // COutputBuffer grows by 33,554,432 bytes (32 MiB) past its need, so appending 10 bytes gives
    // 33,554,442 and the second append fits in place.
    COutputBuffer buffer;
    const std::vector<uint8_t> bytes = Pattern(10, 6);
    ASSERT_EQ(buffer.Append(bytes.data(), 10), 1u);
    EXPECT_EQ(buffer.GetCapacity(), 33554442u);
    ASSERT_EQ(buffer.Append(bytes.data(), 10), 1u);
    EXPECT_EQ(buffer.GetCapacity(), 33554442u);
    EXPECT_EQ(buffer.GetSize(), 20u);
    EXPECT_EQ(std::memcmp(buffer.GetData() + 10, bytes.data(), 10), 0);

    // A buffer reserved at its exact size takes every append into that one
    // block: no new block is asked for, none is copied.
    zttest::CFailingAllocator allocator;
    COutputBuffer reserved(&allocator);
    // The capacity is reserved at exactly the 20 bytes the two appends need, before all requests
    // are refused.
    ASSERT_EQ(reserved.SetCapacity(20), 1u);
    allocator.RefuseAll();
    ASSERT_EQ(reserved.Append(bytes.data(), 10), 1u);
    ASSERT_EQ(reserved.Append(bytes.data(), 10), 1u);
    EXPECT_EQ(reserved.GetCapacity(), 20u);
    EXPECT_EQ(allocator.GetRefusals(), 0u);
    EXPECT_EQ(std::memcmp(reserved.GetData() + 10, bytes.data(), 10), 0);
}

TEST_F(VectorTest, PathListGrowsBy32AndKeepsEveryPath)
{
    // Path lists grow in steps of 32: the capacity is 32 for the first 32 pushes and 64 from the
    // 33rd.
    CStringList list;
    char text[32];
    for (int i = 0; i < 33; ++i)
    {
        std::snprintf(text, sizeof(text), "path/%d.png", i);
        ASSERT_EQ(list.Push(CString(text)), 1u);
        EXPECT_EQ(list.GetCapacity(), i < 32 ? 32u : 64u);
    }
    ASSERT_EQ(list.GetSize(), 33u);
    for (int i = 0; i < 33; ++i)
    {
        std::snprintf(text, sizeof(text), "path/%d.png", i);
        EXPECT_STREQ(list[static_cast<uint32_t>(i)].GetString(), text);
    }
    // Shrinking to 2 drops every later path and keeps the first two in order.
    EXPECT_EQ(list.SetCapacity(2), 1u);
    EXPECT_EQ(list.GetSize(), 2u);
    EXPECT_STREQ(list[1].GetString(), "path/1.png");
    // Reset releases the storage.
    list.Reset();
    EXPECT_EQ(list.GetData(), nullptr);
}

TEST_F(VectorTest, PushReportsAPathThatCannotBeStored)
{
    CStringList list;
    ASSERT_EQ(list.Push(CString("first")), 1u);
    // A 600,000-character path needs more memory than the capped operating-system heap allows
    // below.
    std::string longPath(600000, 'x');
    const CString path(longPath.c_str());
    {
        // The copy needs a new pool, which the operating-system heap refuses.
        CRefusingOsHeap refusing(400000);
        // The failed push returns 0 and leaves the list exactly as it was.
        EXPECT_EQ(list.Push(path), 0u);
    }
    EXPECT_EQ(list.GetSize(), 1u);
    EXPECT_STREQ(list[0].GetString(), "first");

    zttest::CFailingAllocator allocator;
    CStringList full(&allocator);
    // The single grant covers the first block of 32 slots, so the 33rd push, which must grow the
    // list, is refused.
    allocator.GrantOnly(1);
    for (uint32_t i = 0; i < 32; ++i)
        ASSERT_EQ(full.Push(CString("a")), 1u);
    EXPECT_EQ(full.Push(CString("b")), 0u) << "the list cannot grow";
    EXPECT_EQ(full.GetSize(), 32u);
    EXPECT_EQ(full.GetCapacity(), 32u);
    EXPECT_STREQ(full[31].GetString(), "a");
}

TEST_F(VectorTest, MipListNeverGrowsPastItsSixteenBitLimit)
{
    CMipLevelList levels;
    const CByteVector empty;
    // Pushes grow by 512: 127 steps reach 65,024; one more would need 65,536.
    for (uint32_t i = 0; i < 65024; ++i)
        ASSERT_EQ(levels.Push(empty), 1u) << i;
    EXPECT_EQ(levels.GetCapacity(), 65024u);
    // 65,024 + 512 is 65,536, which a 16-bit index cannot hold, so the push is refused without
    // growing.
    EXPECT_EQ(levels.Push(empty), 0u);
    EXPECT_EQ(levels.GetSize(), 65024u);
    EXPECT_EQ(levels.GetCapacity(), 65024u);

    // The exact resize reaches the largest size the index can hold.
    EXPECT_EQ(levels.Resize(65535), 1u);
    EXPECT_EQ(levels.GetSize(), 65535u);
    EXPECT_EQ(levels.Push(empty), 0u);
    EXPECT_EQ(levels.GetSize(), 65535u);
    levels.Reset();
    EXPECT_EQ(levels.GetSize(), 0u);
}

TEST_F(VectorTest, MipListCopiesAreDeep)
{
    CMipLevelList levels;
    // Resize gives an exact capacity of 3.
    ASSERT_EQ(levels.Resize(3), 1u);
    EXPECT_EQ(levels.GetCapacity(), 3u);
    for (uint16_t i = 0; i < 3; ++i)
    {
        const std::vector<uint8_t> bytes = Pattern(100u * (i + 1), static_cast<uint8_t>(i));
        // The levels hold 100, 200 and 300 pattern bytes.
        ASSERT_EQ(levels[i].Append(bytes.data(), static_cast<uint32_t>(bytes.size())), 1u);
    }
    CMipLevelList copy;
    // Each level is copied into its own storage, with the same allocator as its source level.
    copy = levels;
    ASSERT_EQ(copy.GetSize(), 3u);
    EXPECT_EQ(copy.GetCapacity(), 3u);
    for (uint16_t i = 0; i < 3; ++i)
    {
        EXPECT_NE(copy[i].GetData(), levels[i].GetData());
        EXPECT_TRUE(Holds(copy[i], Pattern(100u * (i + 1), static_cast<uint8_t>(i))));
        EXPECT_EQ(copy[i].GetAllocator(), levels[i].GetAllocator());
    }
    // Clear empties the list but keeps its capacity of 3, and self-assignment of the empty list
    // keeps it empty.
    copy.Clear();
    EXPECT_EQ(copy.GetSize(), 0u);
    EXPECT_EQ(copy.GetCapacity(), 3u);
    copy = copy;
    EXPECT_EQ(copy.GetSize(), 0u);
}

TEST_F(VectorTest, MipListCopyThatCannotGetStorageThrows)
{
    CMipLevelList levels;
    const std::vector<uint8_t> bytes = Pattern(600000, 1);
    ASSERT_EQ(levels.Resize(2), 1u);
    // Level 1 holds 600,000 bytes, so copying it needs a block the capped heap cannot supply.
    ASSERT_EQ(levels[1].Resize(600000), 1u);
    std::memcpy(levels[1].GetData(), bytes.data(), bytes.size());
    const uint32_t count = g_DefaultAllocator.GetCount();
    {
        CMipLevelList copy;
        CRefusingOsHeap refusing(400000);
        EXPECT_THROW(copy = levels, ZTSTD_ERRORS);
        EXPECT_EQ(copy.GetSize(), 1u) << "the first (empty) level was copied";
    }
    // Back at the baseline, so the partial copy and its destructor left no block behind.
    EXPECT_EQ(g_DefaultAllocator.GetCount(), count);
}
} // namespace
