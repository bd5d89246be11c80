// CAllocator: counting, foreign pointers, its own heap, and the leak report
// at the very end of a run.
#include "Allocator/ZtTLAllocator.h"

#include "Heap/ZtTLHeap.h"
#include "Platform/ZtPlatformDebug.h"
#include "Src/Allocator/TestAllocators.h"
#include "String/ZtTLText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
using AllocatorTest = zttest::MainHeapTest;

// Realloc with a null block counts as a new block, so it raises both this allocator's count and
// the count shared by all allocators by one; growing that block to 5,000 bytes afterwards leaves
// the count at 1.
TEST_F(AllocatorTest, CountsOnlyNewBlocksAndTheirRelease)
{
    CAllocator allocator;
    // The total count spans every allocator alive in the process, so the test reads it first and
    // checks only the difference.
    const uint32_t total = CAllocator::GetTotalCount();

    void* block = allocator.Realloc(nullptr, 100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(allocator.GetCount(), 1u);
    EXPECT_EQ(CAllocator::GetTotalCount(), total + 1);

    block = allocator.Realloc(block, 5000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(allocator.GetCount(), 1u);

    // Alloc(0) still returns a real block, aligned to 16 bytes, and counts it as a second block.
    void* second = allocator.Alloc(0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 16, 0u);
    EXPECT_EQ(allocator.GetCount(), 2u);

    // The capture collects debugger-channel output from here on. The empty text at the end shows
    // that freeing null and freeing counted blocks report nothing.
    ztplatform::CDebugCapture capture;
    allocator.Free(nullptr);
    allocator.Free(second);
    allocator.Free(block);
    EXPECT_EQ(allocator.GetCount(), 0u);
    EXPECT_EQ(CAllocator::GetTotalCount(), total);
    EXPECT_EQ(capture.Text(), "");
}

TEST_F(AllocatorTest, FailedReallocLeavesTheBlockAndTheCounts)
{
    CAllocator allocator;
    void* block = allocator.Alloc(64);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 64);

    // A request one byte over kMaxHeapBlockBytes must return null. The old block stays valid with
    // its bytes and its count, which the checks below confirm.
    EXPECT_EQ(allocator.Realloc(block, kMaxHeapBlockBytes + 1), nullptr);
    // A null block with an impossible size is refused without counting a new block.
    EXPECT_EQ(allocator.Realloc(nullptr, UINT64_MAX), nullptr);
    EXPECT_EQ(allocator.GetCount(), 1u);
    EXPECT_EQ(static_cast<uint8_t*>(block)[63], 0x5A);
    allocator.Free(block);
}

TEST_F(AllocatorTest, ForeignPointerIsReportedAndLeftAlone)
{
    CAllocator allocator;
    const uint32_t total = CAllocator::GetTotalCount();
    void* foreign = std::malloc(32);
    ASSERT_NE(foreign, nullptr);
    std::memset(foreign, 0x11, 32);

    // The expected report prints the pointer as uppercase hex without a 0x prefix and ends with CR
    // LF.
    char expected[128];
    std::snprintf(expected, sizeof(expected),
                  "CAllocator::Free(): Attempting to free unknown address: %llX.\r\n",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(foreign)));
    {
        ztplatform::CDebugCapture capture;
        allocator.Free(foreign);
        EXPECT_EQ(capture.Text(), expected);
    }
    // A block that CAllocator never handed out changes neither count.
    EXPECT_EQ(allocator.GetCount(), 0u);
    EXPECT_EQ(CAllocator::GetTotalCount(), total);
    // Still allocated and untouched: the runtime's free accepts it.
    EXPECT_EQ(static_cast<uint8_t*>(foreign)[31], 0x11);
    std::free(foreign);
}

TEST_F(AllocatorTest, AllocatorWithItsOwnHeapTakesBlocksFromIt)
{
    // The separate heap starts at 65,536 bytes, yet the Realloc to 100,000 below still lands
    // inside it.
    CHeap* heap = ztstd::CreateHeap(65536, 1);
    ASSERT_NE(heap, nullptr);
    const uint32_t total = CAllocator::GetTotalCount();
    {
        CAllocator allocator(heap);
        CAllocator mainAllocator;
        void* own = allocator.Alloc(1000);
        ASSERT_NE(own, nullptr);
        EXPECT_TRUE(heap->Contains(own));
        own = allocator.Realloc(own, 100000);
        ASSERT_NE(own, nullptr);
        EXPECT_TRUE(heap->Contains(own));
        void* main = mainAllocator.Alloc(48);
        ASSERT_NE(main, nullptr);
        EXPECT_FALSE(heap->Contains(main));
        // One counted block from each of the two allocators.
        EXPECT_EQ(CAllocator::GetTotalCount(), total + 2);

        // A main-heap block handed to it is taken back from the main heap.
        ztplatform::CDebugCapture capture;
        allocator.Free(own);
        allocator.Free(main);
        EXPECT_EQ(capture.Text(), "");
        EXPECT_EQ(CAllocator::GetTotalCount(), total);
    }
    // DestroyHeap is called only after the allocators' scope has closed, and it is expected to
    // return 1.
    EXPECT_EQ(ztstd::DestroyHeap(heap), 1u);
}

// The exit sequence in a fresh process: the leak report is the last thing
// written, and nothing crashes after the program's main work ends.
void RunAndExit(int leakedBlocks)
{
    // This runs in the death test's child process, so it starts its own heaps instead of using a
    // fixture. The 100-byte blocks are never freed, so StopMainHeap has them to report, while the
    // freed 300-byte block shows that released blocks are not counted.
    ztstd::StartMainHeap(65536, 1);
    ztstd::CreateFileHeap();
    for (int i = 0; i < leakedBlocks; ++i)
        g_pDefaultAllocator->Alloc(100);
    void* returned = g_pDefaultAllocator->Alloc(300);
    g_pDefaultAllocator->Free(returned);
    ztstd::DebugPrint("Total time: 0.5 seconds.\r\n");
    ztstd::DestroyFileHeap();
    ztstd::StopMainHeap();
    // The child ends with exit code 0, which ExitedWithCode(0) requires.
    std::exit(0);
}

TEST(AllocatorExit, LeakReportIsTheLastLineOfARun)
{
    // The threadsafe style runs the child by re-executing the test binary, so RunAndExit starts in
    // a fresh process with no heap running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The regex is matched against the child's stderr. The trailing $ makes the leak line the last
    // text written. With 2 leaked blocks the report reads "2 allocations not released
    // (CAllocator).", with the parentheses and dot escaped.
    EXPECT_EXIT(RunAndExit(2), ::testing::ExitedWithCode(0),
                "Total time: 0.5 seconds.\r\n2 allocations not released \\(CAllocator\\)\\.\r\n$");
}

TEST(AllocatorExit, CleanRunReportsNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With no leaked blocks, the timing line must be the last text of the run.
    EXPECT_EXIT(RunAndExit(0), ::testing::ExitedWithCode(0), "Total time: 0.5 seconds.\r\n$");
}
} // namespace
