// The C library's allocation functions, wrapped so that they can be told to
// zero what they hand out and to clear what is given back. The program's own
// definitions of malloc and its kin take the place of the C library's for
// every library of the process (the C library supports replacing them); each
// passes straight to the C library's implementation until zeroing is on.
// Zeroed blocks come from its calloc, which clears only memory it reused and
// leaves a block fresh from the system as the system zeroed it. A block given
// back is cleared whole (its usable size) before the C library takes it, so
// that free memory holds none of its owner's bytes; realloc moves every block
// it resizes, which clears the old one the same way. The mapping threshold
// stays the C library's own, which rises so that large blocks are reused:
// clearing a reused block costs less than the page faults of a fresh one. A
// sanitizer brings an allocator of its own, which these must not hide: its
// builds keep the C library's functions.
#include "Platform/ZtPlatformZeroedAllocations.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define ZT_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZT_SANITIZER_ALLOCATOR 1
#endif

#if !defined(ZT_SANITIZER_ALLOCATOR)

extern "C"
{
    void* __libc_malloc(size_t bytes);
    void* __libc_calloc(size_t count, size_t bytes);
    void* __libc_realloc(void* block, size_t bytes);
    void __libc_free(void* block);
    void* __libc_memalign(size_t alignment, size_t bytes);
    void* __libc_valloc(size_t bytes);
    void* __libc_pvalloc(size_t bytes);
}

namespace
{
std::atomic<bool> g_Zeroing{false};

// The alignment of every block malloc gives.
constexpr size_t kMallocAlignment = 16;

bool Zeroing()
{
    return g_Zeroing.load(std::memory_order_relaxed);
}

void* ZeroedAligned(size_t alignment, size_t bytes)
{
    if (alignment <= kMallocAlignment)
        return __libc_calloc(1, bytes);
    void* block = __libc_memalign(alignment, bytes);
    if (block != nullptr)
        std::memset(block, 0, malloc_usable_size(block));
    return block;
}

void* Aligned(size_t alignment, size_t bytes)
{
    return Zeroing() ? ZeroedAligned(alignment, bytes) : __libc_memalign(alignment, bytes);
}

// A page-aligned block from one of the C library's page functions, zeroed
// whole when zeroing is on.
void* PageAligned(void* block)
{
    if (block != nullptr && Zeroing())
        std::memset(block, 0, malloc_usable_size(block));
    return block;
}
} // namespace

extern "C"
{
    void* malloc(size_t bytes) noexcept
    {
        return Zeroing() ? __libc_calloc(1, bytes) : __libc_malloc(bytes);
    }

    void free(void* block) noexcept
    {
        if (block != nullptr && Zeroing())
            std::memset(block, 0, malloc_usable_size(block));
        __libc_free(block);
    }

    // With zeroing on, the block moves to a zeroed one that takes what its
    // owner still holds, and the old one is freed (so cleared): the C
    // library's own realloc would leave the old bytes behind wherever it moves
    // or shrinks a block. A size of 0 frees the block, as the C library does.
    void* realloc(void* block, size_t bytes) noexcept
    {
        if (!Zeroing())
            return __libc_realloc(block, bytes);
        if (block == nullptr)
            return __libc_calloc(1, bytes);
        if (bytes == 0)
        {
            free(block);
            return nullptr;
        }
        void* moved = __libc_calloc(1, bytes);
        if (moved == nullptr)
            return nullptr;
        std::memcpy(moved, block, std::min(bytes, malloc_usable_size(block)));
        free(block);
        return moved;
    }

    void* reallocarray(void* block, size_t count, size_t bytes) noexcept
    {
        size_t total;
        if (__builtin_mul_overflow(count, bytes, &total))
        {
            errno = ENOMEM;
            return nullptr;
        }
        return realloc(block, total);
    }

    void* memalign(size_t alignment, size_t bytes) noexcept
    {
        return Aligned(alignment, bytes);
    }

    void* aligned_alloc(size_t alignment, size_t bytes) noexcept
    {
        return Aligned(alignment, bytes);
    }

    int posix_memalign(void** block, size_t alignment, size_t bytes) noexcept
    {
        if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        void* aligned = Aligned(alignment, bytes);
        if (aligned == nullptr)
            return ENOMEM;
        *block = aligned;
        return 0;
    }

    void* valloc(size_t bytes) noexcept
    {
        return PageAligned(__libc_valloc(bytes));
    }

    void* pvalloc(size_t bytes) noexcept
    {
        return PageAligned(__libc_pvalloc(bytes));
    }
}

bool ztplatform::ZeroEveryAllocation() noexcept
{
    g_Zeroing.store(true, std::memory_order_relaxed);
    return true;
}

#else

bool ztplatform::ZeroEveryAllocation() noexcept
{
    return false;
}

#endif
