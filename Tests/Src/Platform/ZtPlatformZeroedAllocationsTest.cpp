// Zeroed allocations: once turned on, a block that reuses memory an earlier
// owner filled comes back zeroed from every allocation function, a block
// grown by realloc has its new part zeroed, and large blocks are zero. Run
// in a forked process, so that the test process keeps the allocator as it
// was; without zeroing the same steps see the old bytes (which shows that
// they reuse the memory at all).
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

// Runs CountStaleBlocks in a child process, with zeroing on or off; gives
// its count, or -1 when the child did not end normally.
int StaleBlocksInChild(bool zeroing)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (zeroing)
            ztplatform::ZeroEveryAllocation();
        _exit(CountStaleBlocks());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(PlatformZeroedAllocations, EveryFunctionHandsOutZeroedBlocksOnceTurnedOn)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(ztplatform::ZeroEveryAllocation() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        GTEST_SKIP() << "a sanitizer's allocator serves this build";
    // Without zeroing most of these steps get the old bytes back.
    EXPECT_GT(StaleBlocksInChild(false), 0);
    EXPECT_EQ(StaleBlocksInChild(true), 0);
}
} // namespace
