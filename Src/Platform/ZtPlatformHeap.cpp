// The private operating-system heap on malloc/free. Each block carries a
// 32-byte record in front of it that links it into its heap's registry, so
// destroying the heap can free what is left and a free can tell its own
// blocks from others.
#include "Platform/ZtPlatformHeap.h"

#include "Platform/ZtPlatformLock.h"

#include <cstdlib>
#include <cstring>

namespace ztplatform
{
namespace
{
struct BlockRecord
{
    BlockRecord* pPrevious;
    BlockRecord* pNext;
    PlatformHeap* pHeap;
    uint64_t magic;
};
static_assert(sizeof(BlockRecord) == 32, "the record keeps the block 16-byte aligned");

constexpr uint64_t kBlockMagic = 0x5A74507448656170ull;
// No machine grants more than this; larger requests are refused without
// asking malloc (which a sanitizer runtime would turn into an abort).
constexpr uint64_t kLargestRequest = 1ull << 46;
// A recognisable fill for new blocks in debug builds, so that code relying on
// zeroed memory shows itself.
constexpr int kDebugFillByte = 0xCD;
constexpr uint32_t kRequestLogCapacity = 256;

// One lock for every heap and the test hooks: calls are rare (pools and pages
// are big) and usually already serialised by the caller.
constinit CCriticalSection g_PlatformHeapLock;
uint64_t g_SizeCap = UINT64_MAX;
uint64_t g_RequestsUntilFailure = 0;
uint64_t g_RequestLog[kRequestLogCapacity];
uint32_t g_RequestCount = 0;

// Records the request and decides whether a test hook refuses it.
bool RequestRefusedByTestHooks(uint64_t bytes)
{
    if (g_RequestCount < kRequestLogCapacity)
        g_RequestLog[g_RequestCount] = bytes;
    if (g_RequestCount < UINT32_MAX)
        ++g_RequestCount;
    bool refused = bytes > g_SizeCap;
    if (g_RequestsUntilFailure != 0 && --g_RequestsUntilFailure == 0)
        refused = true;
    return refused;
}
} // namespace

struct PlatformHeap
{
    BlockRecord* pFirst;
    uint64_t blockCount;
};

PlatformHeap* PlatformHeapCreate() noexcept
{
    PlatformHeap* heap = static_cast<PlatformHeap*>(std::malloc(sizeof(PlatformHeap)));
    if (heap != nullptr)
    {
        heap->pFirst = nullptr;
        heap->blockCount = 0;
    }
    return heap;
}

void PlatformHeapDestroy(PlatformHeap* heap) noexcept
{
    if (heap == nullptr)
        return;
    CCriticalSectionLock lock(g_PlatformHeapLock);
    BlockRecord* record = heap->pFirst;
    while (record != nullptr)
    {
        BlockRecord* next = record->pNext;
        record->magic = 0;
        std::free(record);
        record = next;
    }
    std::free(heap);
}

void* PlatformHeapAlloc(PlatformHeap* heap, uint64_t bytes) noexcept
{
    if (heap == nullptr)
        return nullptr;
    CCriticalSectionLock lock(g_PlatformHeapLock);
    if (RequestRefusedByTestHooks(bytes) || bytes > kLargestRequest)
        return nullptr;
    BlockRecord* record = static_cast<BlockRecord*>(std::malloc(sizeof(BlockRecord) + bytes));
    if (record == nullptr)
        return nullptr;
    record->pPrevious = nullptr;
    record->pNext = heap->pFirst;
    record->pHeap = heap;
    record->magic = kBlockMagic;
    if (heap->pFirst != nullptr)
        heap->pFirst->pPrevious = record;
    heap->pFirst = record;
    ++heap->blockCount;
#ifndef NDEBUG
    std::memset(record + 1, kDebugFillByte, bytes);
#endif
    return record + 1;
}

uint32_t PlatformHeapFree(PlatformHeap* heap, void* block) noexcept
{
    if (heap == nullptr || block == nullptr)
        return 0;
    CCriticalSectionLock lock(g_PlatformHeapLock);
    BlockRecord* record = static_cast<BlockRecord*>(block) - 1;
    if (record->magic != kBlockMagic || record->pHeap != heap)
        return 0;
    if (record->pPrevious != nullptr)
        record->pPrevious->pNext = record->pNext;
    else
        heap->pFirst = record->pNext;
    if (record->pNext != nullptr)
        record->pNext->pPrevious = record->pPrevious;
    --heap->blockCount;
    record->magic = 0;
    std::free(record);
    return 1;
}

uint64_t PlatformHeapBlockCount(const PlatformHeap* heap) noexcept
{
    if (heap == nullptr)
        return 0;
    CCriticalSectionLock lock(g_PlatformHeapLock);
    return heap->blockCount;
}

void PlatformHeapSetSizeCap(uint64_t maxBytes) noexcept
{
    CCriticalSectionLock lock(g_PlatformHeapLock);
    g_SizeCap = maxBytes;
}

void PlatformHeapFailRequest(uint64_t k) noexcept
{
    CCriticalSectionLock lock(g_PlatformHeapLock);
    g_RequestsUntilFailure = k;
}

uint32_t PlatformHeapRequestLog(uint64_t* sizes, uint32_t capacity) noexcept
{
    CCriticalSectionLock lock(g_PlatformHeapLock);
    uint32_t stored = g_RequestCount < kRequestLogCapacity ? g_RequestCount : kRequestLogCapacity;
    for (uint32_t i = 0; i < stored && i < capacity; ++i)
        sizes[i] = g_RequestLog[i];
    return g_RequestCount;
}

void PlatformHeapResetTestHooks() noexcept
{
    CCriticalSectionLock lock(g_PlatformHeapLock);
    g_SizeCap = UINT64_MAX;
    g_RequestsUntilFailure = 0;
    g_RequestCount = 0;
}
} // namespace ztplatform
