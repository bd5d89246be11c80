// A small-block page: 16 classes of fixed slots (16 to 256 bytes in steps of
// 16), each class a run of slots followed by a bitmap of the slots in use.
// Allocation takes a clear bit, freeing clears it; nothing is linked, so a
// page serves small requests without any list walk.
//
// Every operation runs under the owning heap's lock and takes none itself.
#pragma once

#include <cstdint>

class CSmallBlockPage
{
public:
    static constexpr uint32_t kClassCount = 16;
    static constexpr uint32_t kHeaderBytes = 408;
    // Page count the heap builds its pages with.
    static constexpr uint32_t kDefaultCount = 64;

    struct SlotClass
    {
        uint64_t* pBitmap;  // one bit per slot, set = in use; bits past the last slot stay set
        uintptr_t slots;    // address of slot 0
        uint32_t slotCount; // floor(count * 256 / slot size)
        uint32_t freeSlots; // clear bits below slotCount, so full classes are skipped unread
    };

    // Builds a page whose class regions start at dataBase (32-byte aligned),
    // every slot free.
    CSmallBlockPage(uintptr_t dataBase, uint32_t count);

    // Lays out the 16 classes of a page of count from dataBase, writing the
    // class entries when both dataBase and table are given; returns the bytes
    // the regions take (262,056 for count 64).
    static uint64_t Layout(uint32_t count, uintptr_t dataBase, SlotClass* table);
    // Bytes an operating-system block at address a needs for this header and a
    // page of count whose data base is 16-byte aligned.
    static uint64_t RequiredBytes(uintptr_t a, uint32_t count);

    // A slot of at least size bytes (at most 256; 0 counts as 1) with 16-byte
    // (alignment 0 or 16) or 32-byte alignment, or null.
    void* Alloc(uint64_t size, uint32_t alignment);
    // 1 when p was the start of a used slot (now free), else 0.
    uint32_t Free(void* p);
    // Keeps p when its slot holds size bytes, or moves it to a larger slot of
    // this page. Null otherwise; *pOldSlotSize is then the old slot's size when
    // p is a used slot (the caller moves it elsewhere), 0 when it is not.
    void* Realloc(void* p, uint64_t size, uint64_t* pOldSlotSize);
    uint32_t IsEmpty() const;

    // Size of the used slot starting at p, or 0 when p is not one.
    uint64_t UsedSlotSize(const void* p) const;

    bool HoldsAddress(const void* p) const
    {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        return a >= m_DataBegin && a < m_DataEnd;
    }

    CSmallBlockPage* GetNext() const { return m_pNext; }
    void SetNext(CSmallBlockPage* next) { m_pNext = next; }
    const SlotClass& GetClass(uint32_t k) const { return m_Classes[k]; }
    uintptr_t GetDataBegin() const { return m_DataBegin; }
    uintptr_t GetDataEnd() const { return m_DataEnd; }

    static uint64_t SlotSize(uint32_t k) { return 16ull * (k + 1); }

private:
    // Class and slot index of the used slot starting at p; false when p is not
    // one.
    bool FindUsedSlot(const void* p, uint32_t* pClass, uint64_t* pSlot) const;

    CSmallBlockPage* m_pNext;
    SlotClass m_Classes[kClassCount];
    uintptr_t m_DataBegin;
    uintptr_t m_DataEnd;
};
