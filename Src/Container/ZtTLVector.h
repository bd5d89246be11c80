// The foundation library's vectors. Both keep the same layout (data, size,
// capacity, allocator) and own their storage through the CAllocator they
// carry:
//   CVectorPoD - plain data, resized in place through CAllocator::Realloc;
//   CVector    - elements with constructors and destructors, moved into a new
//                block from CAllocator::Alloc when the capacity changes.
// Sizes and capacities are TIndex (u32, or u16 for the mip-level list). Every
// size, byte count and growth sum is formed in 64 bits and compared with the
// index limit: an operation whose size or grown capacity would pass the limit
// fails instead of wrapping.
// Operations that can report a result return 0 when storage cannot be had and
// leave the vector usable; the copying assignments throw ZTSTD_E_OUTOFMEMORY.
#pragma once

#include "Allocator/ZtTLAllocator.h"
#include "Base/ZtTLErrors.h"
#include "String/ZtTLText.h"

#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

// The storage part shared by every vector. Its destructor only does work when
// an exception unwinds a half-built owner: it then destroys the elements still
// counted and returns the storage to the default allocator, which is the one a
// vector under construction allocates from.
template <typename T, typename TIndex> class CVectorBase
{
    static_assert(std::is_unsigned_v<TIndex> && sizeof(TIndex) <= sizeof(uint32_t));
    static_assert(alignof(T) <= 16, "allocators hand out 16-byte aligned blocks");

public:
    CVectorBase(const CVectorBase&) = delete;
    CVectorBase& operator=(const CVectorBase&) = delete;

    T* GetData() { return m_pData; }
    const T* GetData() const { return m_pData; }
    TIndex GetSize() const { return m_Size; }
    TIndex GetCapacity() const { return m_Capacity; }
    CAllocator* GetAllocator() const { return m_pAllocator; }

    T& operator[](TIndex index) { return m_pData[index]; }
    const T& operator[](TIndex index) const { return m_pData[index]; }
    T* begin() { return m_pData; }
    T* end() { return m_pData + m_Size; }
    const T* begin() const { return m_pData; }
    const T* end() const { return m_pData + m_Size; }

    // The largest size or capacity the index type can hold.
    static constexpr uint64_t kMaxCount = std::numeric_limits<TIndex>::max();

protected:
    explicit CVectorBase(CAllocator* allocator)
        : m_pData(nullptr), m_Size(0), m_Capacity(0),
          m_pAllocator(allocator != nullptr ? allocator : g_pDefaultAllocator)
    {
    }

    ~CVectorBase()
    {
        if (m_pData == nullptr)
            return;
        DestroyElements(0);
        g_pDefaultAllocator->Free(m_pData);
        m_pData = nullptr;
        m_Capacity = 0;
    }

    // Whether a capacity of count elements (a size plus a growth step, formed
    // in 64 bits) can be held by the index type.
    static bool FitsIndex(uint64_t count) { return count <= kMaxCount; }

    // Appends n elements from source: when the new size passes the capacity,
    // setCapacity(new size + step) runs first, so that storage reserved ahead
    // is filled to its last element without being grown. 0, with the contents
    // unchanged, when it fails or the grown capacity would pass the index limit.
    template <typename SetCapacity>
    uint32_t AppendElements(const T* source, TIndex n, uint64_t step, SetCapacity setCapacity)
    {
        const uint64_t need = static_cast<uint64_t>(m_Size) + n;
        if (need > m_Capacity)
        {
            const uint64_t grown = need + step;
            if (!FitsIndex(grown) || setCapacity(static_cast<TIndex>(grown)) == 0)
                return 0;
        }
        if (n != 0)
            ztstd::MemCpy(m_pData + m_Size, source, static_cast<uint64_t>(n) * sizeof(T));
        m_Size = static_cast<TIndex>(need);
        return 1;
    }

    // Whether the storage is kept for a copy of needed elements: its capacity
    // lies in [needed, 2 x needed).
    bool KeepsStorageFor(uint64_t needed) const { return m_Capacity >= needed && m_Capacity < 2 * needed; }

    // Returns the storage to the allocator: data null, capacity 0. The
    // elements must be gone already.
    void ReleaseStorage()
    {
        if (m_pData != nullptr)
            m_pAllocator->Free(m_pData);
        m_pData = nullptr;
        m_Capacity = 0;
    }

    // Destroys the elements from index first up to the size, last first, and
    // lowers the size to first.
    void DestroyElements(TIndex first)
    {
        while (m_Size > first)
        {
            --m_Size;
            m_pData[m_Size].~T();
        }
    }

    T* m_pData;
    TIndex m_Size;
    TIndex m_Capacity;
    CAllocator* m_pAllocator;
};

// Vector of plain data (trivially copyable elements). Append grows by
// AppendStep elements beyond the need; the copy assignment by 512 elements
// at a time.
template <typename T, typename TIndex = uint32_t, uint32_t AppendStep = 1048576>
class CVectorPoD : public CVectorBase<T, TIndex>
{
    static_assert(std::is_trivially_copyable_v<T>);
    using Base = CVectorBase<T, TIndex>;

public:
    explicit CVectorPoD(CAllocator* allocator = nullptr) : Base(allocator) {}

    // A copy made with the default allocator that then carries other's
    // allocator. Throws ZTSTD_E_OUTOFMEMORY when storage cannot be had.
    CVectorPoD(const CVectorPoD& other) : Base(nullptr)
    {
        *this = other;
        this->m_pAllocator = other.m_pAllocator;
    }

    // Takes over other's storage and allocator; other is left empty.
    CVectorPoD(CVectorPoD&& other) noexcept : Base(other.m_pAllocator)
    {
        std::swap(this->m_pData, other.m_pData);
        std::swap(this->m_Size, other.m_Size);
        std::swap(this->m_Capacity, other.m_Capacity);
    }

    ~CVectorPoD() { Reset(); }

    // Makes this vector hold other's elements; keeps the storage when its
    // capacity lies in [other's size, 2 x other's size), else resizes it to
    // other's size first. The allocator is not copied. Throws
    // ZTSTD_E_OUTOFMEMORY when storage cannot be had.
    CVectorPoD& operator=(const CVectorPoD& other)
    {
        if (this == &other)
            return *this;
        const uint64_t needed = other.m_Size;
        this->m_Size = 0;
        if (!this->KeepsStorageFor(needed))
            SetCapacity(other.m_Size);
        while (this->m_Size < needed)
        {
            if (this->m_Size == this->m_Capacity)
            {
                const uint64_t grown = static_cast<uint64_t>(this->m_Capacity) + kAssignStep;
                void* block = Base::FitsIndex(grown)
                                  ? this->m_pAllocator->Realloc(this->m_pData, grown * sizeof(T))
                                  : nullptr;
                if (block == nullptr)
                    throw ZTSTD_E_OUTOFMEMORY;
                this->m_pData = static_cast<T*>(block);
                this->m_Capacity = static_cast<TIndex>(grown);
            }
            const uint64_t room = this->m_Capacity - this->m_Size;
            const uint64_t left = needed - this->m_Size;
            const uint64_t count = room < left ? room : left;
            ztstd::MemCpy(this->m_pData + this->m_Size, other.m_pData + this->m_Size, count * sizeof(T));
            this->m_Size = static_cast<TIndex>(this->m_Size + count);
        }
        return *this;
    }

    // n = 0 frees the storage. Otherwise the size is cut to n (also when the
    // resize then fails) and the storage is resized to exactly n elements.
    // Returns 1, or 0 when storage cannot be had (the old storage stays).
    uint32_t SetCapacity(TIndex n)
    {
        if (n == 0)
        {
            Reset();
            return 1;
        }
        if (this->m_Size > n)
            this->m_Size = n;
        void* block = this->m_pAllocator->Realloc(this->m_pData, static_cast<uint64_t>(n) * sizeof(T));
        if (block == nullptr)
            return 0;
        this->m_pData = static_cast<T*>(block);
        this->m_Capacity = n;
        return 1;
    }

    // Frees the storage: data null, size and capacity 0.
    void Reset()
    {
        this->m_Size = 0;
        this->ReleaseStorage();
    }

    // Exactly n elements of storage and size n; new elements are not
    // initialised. 0 when storage cannot be had.
    uint32_t Resize(TIndex n)
    {
        if (SetCapacity(n) == 0)
            return 0;
        this->m_Size = n;
        return 1;
    }

    // Appends n elements from source (which must not lie in this vector's
    // storage). When the new size passes the capacity, the storage grows to
    // the new size plus AppendStep first. 0, with the contents unchanged, when
    // storage cannot be had or the grown capacity would pass the index limit.
    uint32_t Append(const T* source, TIndex n)
    {
        return this->AppendElements(source, n, AppendStep,
                                    [this](TIndex capacity) { return SetCapacity(capacity); });
    }

private:
    static constexpr uint64_t kAssignStep = 512;
};

// The byte vector: image pixels, mip levels and reader buffers.
using CByteVector = CVectorPoD<uint8_t>;

// Vector of elements with constructors and destructors. Elements must move
// without throwing: a change of capacity moves them into the new block, so it
// fails only when that block cannot be had. Push grows the capacity by
// GrowStep; Append (byte elements) grows to the need plus GrowStep.
template <typename T, typename TIndex = uint32_t, uint32_t GrowStep = 32>
class CVector : public CVectorBase<T, TIndex>
{
    static_assert(std::is_nothrow_move_constructible_v<T>);
    using Base = CVectorBase<T, TIndex>;

public:
    explicit CVector(CAllocator* allocator = nullptr) : Base(allocator) {}
    ~CVector() { Reset(); }

    // Empties the list, keeps its storage when the capacity lies in
    // [other's size, 2 x other's size), else resizes it to other's size, then
    // pushes a copy of each of other's elements. Throws ZTSTD_E_OUTOFMEMORY
    // when an element cannot be copied.
    CVector& operator=(const CVector& other)
    {
        if (this == &other)
            return *this;
        Clear();
        if (!this->KeepsStorageFor(other.m_Size))
            SetCapacity(other.m_Size);
        for (const T& element : other)
        {
            if (Push(element) == 0)
                throw ZTSTD_E_OUTOFMEMORY;
        }
        return *this;
    }

    // n equal to the capacity: nothing. n = 0: Reset. Otherwise the elements
    // from n on are destroyed (last first) and the kept ones move into a new
    // block of exactly n elements. 0 when that block cannot be had; the kept
    // elements then stay where they are.
    uint32_t SetCapacity(TIndex n)
    {
        if (n == this->m_Capacity)
            return 1;
        if (n == 0)
        {
            Reset();
            return 1;
        }
        this->DestroyElements(n);
        T* block = static_cast<T*>(this->m_pAllocator->Alloc(static_cast<uint64_t>(n) * sizeof(T)));
        if (block == nullptr)
            return 0;
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            if (this->m_Size != 0)
                ztstd::MemCpy(block, this->m_pData, static_cast<uint64_t>(this->m_Size) * sizeof(T));
        }
        else
        {
            for (TIndex i = this->m_Size; i-- > 0;)
            {
                new (block + i) T(std::move(this->m_pData[i]));
                this->m_pData[i].~T();
            }
        }
        this->ReleaseStorage();
        this->m_pData = block;
        this->m_Capacity = n;
        return 1;
    }

    // Destroys the elements (last first) and frees the storage.
    void Reset()
    {
        this->DestroyElements(0);
        this->ReleaseStorage();
    }

    // Destroys the elements (last first); the storage stays.
    void Clear() { this->DestroyElements(0); }

    // Capacity exactly n, then default-constructed elements up to size n.
    uint32_t Resize(TIndex n)
    {
        if (SetCapacity(n) == 0)
            return 0;
        while (this->m_Size < n)
        {
            new (this->m_pData + this->m_Size) T();
            ++this->m_Size;
        }
        return 1;
    }

    // Appends a copy of value (which must not be an element of this list).
    // A full list grows by GrowStep. 0 when the grown capacity would pass the
    // index limit, when the list cannot grow, or when the copy cannot get
    // storage (the list is then unchanged).
    uint32_t Push(const T& value)
    {
        if (this->m_Size == this->m_Capacity)
        {
            const uint64_t grown = static_cast<uint64_t>(this->m_Capacity) + GrowStep;
            if (!Base::FitsIndex(grown) || SetCapacity(static_cast<TIndex>(grown)) == 0)
                return 0;
        }
        try
        {
            new (this->m_pData + this->m_Size) T(value);
        }
        catch (ZTSTD_ERRORS)
        {
            return 0;
        }
        ++this->m_Size;
        return 1;
    }

    // Appends n elements from source (outside this list). When the new size
    // passes the capacity, the storage grows to the new size plus GrowStep
    // first. 0, with the contents unchanged, when storage cannot be had or the
    // grown capacity would pass the index limit.
    uint32_t Append(const T* source, TIndex n) requires std::is_trivially_copyable_v<T>
    {
        return this->AppendElements(source, n, GrowStep,
                                    [this](TIndex capacity) { return SetCapacity(capacity); });
    }
};

// The mip-level list of an image: byte vectors, at most 65,535 of them.
using CMipLevelList = CVector<CByteVector, uint16_t, 512>;

// The buffer an output file is built in, grown 32 MiB beyond the need.
using COutputBuffer = CVector<uint8_t, uint32_t, 33554432>;
