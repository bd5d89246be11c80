// Zeroed allocations: once turned on, a block that reuses memory an earlier
// owner filled comes back zeroed from every allocation function, a block
// grown by realloc has its new part zeroed, and large blocks are zero; a
// block given back by free or delete, or moved or cut short by realloc,
// leaves none of its bytes in free memory. Run in a forked process, so that
// the test process keeps the allocator as it was; without zeroing the same
// steps see the old bytes (which shows that they reuse the memory at all).
#include "Platform/ZtPlatformZeroedAllocations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr uint8_t kOldByte = 0xA5;

// Called through volatile pointers, so that the compiler keeps every pair of
// allocation and release.
void* (*volatile g_Malloc)(size_t) = std::malloc;
void* (*volatile g_Realloc)(void*, size_t) = std::realloc;
void* (*volatile g_Memalign)(size_t, size_t) = memalign;
void* (*volatile g_AlignedAlloc)(size_t, size_t) = std::aligned_alloc;
void* (*volatile g_Valloc)(size_t) = valloc;
void (*volatile g_Free)(void*) = std::free;
void (*volatile g_DeleteArray)(void*) = [](void* block) { delete[] static_cast<uint8_t*>(block); };

bool IsZero(const void* block, size_t bytes)
{
    const uint8_t* p = static_cast<const uint8_t*>(block);
    for (size_t i = 0; i < bytes; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// One way of allocating bytes bytes.
struct Allocation
{
    const char* name;
    void* (*allocate)(size_t bytes);
    size_t bytes;
};

void* AllocateAligned16(size_t bytes)
{
    void* block = nullptr;
    return posix_memalign(&block, 16, bytes) == 0 ? block : nullptr;
}

void* AllocateNewArray(size_t bytes)
{
    return new uint8_t[bytes];
}

const Allocation kAllocations[] = {
    {"small malloc", [](size_t bytes) { return g_Malloc(bytes); }, 40},
    {"medium malloc", [](size_t bytes) { return g_Malloc(bytes); }, 4000},
    {"large malloc", [](size_t bytes) { return g_Malloc(bytes); }, 1 << 20},
    {"posix_memalign", AllocateAligned16, 3000},
    {"memalign of 64", [](size_t bytes) { return g_Memalign(64, bytes); }, 3000},
    {"aligned_alloc of 4096", [](size_t bytes) { return g_AlignedAlloc(4096, bytes); }, 8192},
    {"valloc", [](size_t bytes) { return g_Valloc(bytes); }, 5000},
    {"new[]", AllocateNewArray, 700},
};

// Fills a block of each allocation with old bytes, frees it and allocates
// again: the number of allocations whose new block holds an old byte.
int CountStaleBlocks()
{
    int stale = 0;
    for (const Allocation& allocation : kAllocations)
    {
        void* old = allocation.allocate(allocation.bytes);
        std::memset(old, kOldByte, allocation.bytes);
        if (std::strcmp(allocation.name, "new[]") == 0)
            delete[] static_cast<uint8_t*>(old);
        else
            g_Free(old);
        void* block = allocation.allocate(allocation.bytes);
        if (block == nullptr || !IsZero(block, allocation.bytes))
            ++stale;
        if (std::strcmp(allocation.name, "new[]") == 0)
            delete[] static_cast<uint8_t*>(block);
        else
            g_Free(block);
    }
    // A block grown into memory an earlier block filled.
    void* filled = g_Malloc(6000);
    std::memset(filled, kOldByte, 6000);
    void* grown = g_Malloc(64);
    g_Free(filled);
    const size_t before = malloc_usable_size(grown);
    std::memset(grown, 1, before);
    grown = g_Realloc(grown, 5000);
    if (grown == nullptr || !IsZero(static_cast<uint8_t*>(grown) + before, 5000 - before))
        ++stale;
    g_Free(grown);
    return stale;
}

// Whether the bytes bytes at block still hold their owner's data, read after
// the block went back to the allocator (the heap's pages stay mapped: a block
// held after it keeps the heap from shrinking). The allocator writes its own
// links into a block it takes back, up to four pointers, and a byte of an
// address equals the old byte by chance (one run in a few dozen, as the
// addresses move from run to run); so only more old bytes than those links
// could hold count as left.
bool HoldsOldBytes(const void* block, size_t bytes)
{
    constexpr size_t kAllocatorLinkBytes = 4 * sizeof(void*);
    const volatile uint8_t* p = static_cast<const volatile uint8_t*>(block);
    size_t old = 0;
    for (size_t i = 0; i < bytes; ++i)
        old += p[i] == kOldByte ? 1 : 0;
    return old > kAllocatorLinkBytes;
}

// Gives back a block filled with old bytes in each way the C library takes
// one back: the number of ways that leave old bytes in free memory. The
// blocks are made first, each with a block held after it, so that each is
// cut from fresh memory and stays where it is unless realloc moves it.
int CountLeftBlocks()
{
    constexpr size_t kBytes = 4000;
    constexpr size_t kKept = 100;
    void* guards[4];
    uint8_t* blocks[4];
    for (int i = 0; i < 4; ++i)
    {
        blocks[i] = static_cast<uint8_t*>(i == 1 ? AllocateNewArray(kBytes) : g_Malloc(kBytes));
        std::memset(blocks[i], kOldByte, kBytes);
        guards[i] = g_Malloc(64);
    }
    g_Free(blocks[0]);
    g_DeleteArray(blocks[1]);
    // Grown past the block after it, so moved.
    void* grown = g_Realloc(blocks[2], 16 * kBytes);
    int left = (HoldsOldBytes(blocks[0], kBytes) ? 1 : 0) + (HoldsOldBytes(blocks[1], kBytes) ? 1 : 0) +
               (grown != blocks[2] && HoldsOldBytes(blocks[2], kBytes) ? 1 : 0);
    // Cut short: the owner holds no more than its first kKept bytes (the
    // block it now holds may lie in memory counted above).
    void* shrunk = g_Realloc(blocks[3], kKept);
    const size_t stillHeld = shrunk == blocks[3] ? kKept : 0;
    left += HoldsOldBytes(blocks[3] + stillHeld, kBytes - stillHeld) ? 1 : 0;
    g_Free(grown);
    g_Free(shrunk);
    for (void* guard : guards)
        g_Free(guard);
    return left;
}

// Runs count in a child process, with zeroing on or off; gives its count, or
// -1 when the child did not end normally.
int InChild(int (*count)(), bool zeroing)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (zeroing)
            ztplatform::ZeroEveryAllocation();
        _exit(count());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool ZeroingIsAvailable()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(ztplatform::ZeroEveryAllocation() ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PlatformZeroedAllocations, EveryFunctionHandsOutZeroedBlocksOnceTurnedOn)
{
    if (!ZeroingIsAvailable())
        GTEST_SKIP() << "a sanitizer's allocator serves this build";
    // Without zeroing most of these steps get the old bytes back.
    EXPECT_GT(InChild(CountStaleBlocks, false), 0);
    EXPECT_EQ(InChild(CountStaleBlocks, true), 0);
}

TEST(PlatformZeroedAllocations, EveryBlockGivenBackIsClearedOnceTurnedOn)
{
    if (!ZeroingIsAvailable())
        GTEST_SKIP() << "a sanitizer's allocator serves this build";
    // Without zeroing every way leaves the old bytes in free memory.
    EXPECT_EQ(InChild(CountLeftBlocks, false), 4);
    EXPECT_EQ(InChild(CountLeftBlocks, true), 0);
}
} // namespace
