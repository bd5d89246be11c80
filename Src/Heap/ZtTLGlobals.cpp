// The memory manager's globals and the process-wide allocation operators.
//
// The globals live in this one translation unit so their construction order,
// and the reverse order of their destruction at exit, is the order written
// here. The heap, its flag and the locks are constant-initialised: they are
// valid before any dynamic initialiser runs, so operator new and delete work
// during other libraries' start-up and exit (they go to malloc and free while
// the main heap is not active).
//
// Every delete in the process, the standard library's and the image codecs'
// included, comes here: main-heap blocks go back to the main heap and every
// other pointer goes to free.
#include <cstdlib>
#include <new>

#include "Allocator/ZtTLAllocator.h"
#include "Heap/ZtTLHeap.h"
#include "Heap/ZtTLNew.h"
#include "String/ZtTLText.h"

constinit CHeap g_MainHeap;
constinit CCriticalSection g_OsHeapLock;
// The default allocator is defined here, after the heap and its lock.
CAllocator g_DefaultAllocator;

constinit std::atomic<uint32_t> g_bMainHeapActive{0};

namespace
{
// The main heap serves no stricter alignment; malloc is held to the same
// limits so both paths behave alike.
constexpr std::size_t kLargestOperatorAlignment = 32;

void* AllocateTagged(std::size_t size, std::size_t alignment) noexcept
{
    if (alignment > kLargestOperatorAlignment || size > kMaxHeapBlockBytes)
        return nullptr;
    if (g_bMainHeapActive.load(std::memory_order_relaxed) != 0)
        return g_MainHeap.Alloc(size, alignment > 16 ? 32 : 16);
    if (alignment > 16)
        return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    return std::malloc(size);
}

// A pointer inside the main heap that is not a live block (a second delete,
// an interior pointer) can never be a malloc block: handing it to free would
// corrupt the runtime's heap, so it is reported and left alone.
void ReportStrayDelete(const void* block) noexcept
{
    char digits[ztstd::kUInt64TextCapacity];
    ztstd::UInt64ToString(reinterpret_cast<uintptr_t>(block), digits, 16, sizeof(digits));
    ztstd::DebugPrint("operator delete: not a live block of the main heap: ");
    ztstd::DebugPrint(digits);
    ztstd::DebugPrint(".\r\n");
}

void Release(void* block) noexcept
{
    if (g_bMainHeapActive.load(std::memory_order_relaxed) != 0)
    {
        if (ztstd::MainHeapFree(block) != 0)
            return;
        if (g_MainHeap.Contains(block))
        {
            ReportStrayDelete(block);
            return;
        }
    }
    std::free(block);
}
} // namespace

void* operator new(std::size_t size, int, const char*, int) noexcept
{
    return AllocateTagged(size, 16);
}

void* operator new[](std::size_t size, int, const char*, int) noexcept
{
    return AllocateTagged(size, 16);
}

void* operator new(std::size_t size, std::align_val_t alignment, int, const char*, int) noexcept
{
    return AllocateTagged(size, static_cast<std::size_t>(alignment));
}

void* operator new[](std::size_t size, std::align_val_t alignment, int, const char*, int) noexcept
{
    return AllocateTagged(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block, int, const char*, int) noexcept
{
    Release(block);
}

void operator delete[](void* block, int, const char*, int) noexcept
{
    Release(block);
}

void operator delete(void* block, std::align_val_t, int, const char*, int) noexcept
{
    Release(block);
}

void operator delete[](void* block, std::align_val_t, int, const char*, int) noexcept
{
    Release(block);
}

void operator delete(void* block) noexcept
{
    Release(block);
}

void operator delete[](void* block) noexcept
{
    Release(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    Release(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    Release(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    Release(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    Release(block);
}

void operator delete(void* block, std::align_val_t) noexcept
{
    Release(block);
}

void operator delete[](void* block, std::align_val_t) noexcept
{
    Release(block);
}

void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    Release(block);
}

void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    Release(block);
}

void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    Release(block);
}

void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    Release(block);
}

// Read by the address sanitizer, in its builds: the operator delete above
// hands every block that is not the main heap's to free, whatever allocated
// it, so the sanitizer's pairing of allocations and releases does not apply.
// A worker process started afresh, with no environment, has no other way to
// be told.
extern "C" const char* __asan_default_options()
{
    return "alloc_dealloc_mismatch=0";
}
