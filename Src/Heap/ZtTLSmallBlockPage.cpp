// Small-block pages: the class layout, the bitmap searches and slot lookup.
#include "Heap/ZtTLSmallBlockPage.h"

#include <bit>

#include "String/ZtTLText.h"

// kHeaderBytes must match the real header size, because RequiredBytes uses it to place the data
// base just past the header.
static_assert(sizeof(CSmallBlockPage) == CSmallBlockPage::kHeaderBytes, "page header layout");

namespace
{
// Bits of a bitmap word whose slots start at a 32-byte boundary: all of them
// when the slot size is a multiple of 32, else the even ones (the class region
// itself starts at a 32-byte boundary).
constexpr uint64_t kAllSlots = ~0ull;
// For a slot size that is an odd multiple of 16, slot i starts on a 32-byte boundary only when i
// is even. A word holds 64 slots, so the bit index has the same parity as the slot index.
constexpr uint64_t kEvenSlots = 0x5555555555555555ull;

uint64_t RoundUp(uint64_t value, uint64_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// Smallest class whose slots hold size bytes: 1 to 16 gives 0, 17 gives 1, 256 gives 15.
uint32_t ClassOfSize(uint64_t size)
{
    return size == 0 ? 0 : static_cast<uint32_t>((size + 15) / 16 - 1);
}
} // namespace

CSmallBlockPage::CSmallBlockPage(uintptr_t dataBase, uint32_t count) : m_pNext(nullptr)
{
    m_DataBegin = dataBase;
    m_DataEnd = dataBase + Layout(count, dataBase, m_Classes);
    for (SlotClass& slotClass : m_Classes)
    {
        uint32_t words = (slotClass.slotCount + 63) / 64;
        ztstd::MemSet(slotClass.pBitmap, 0, words * 8ull);
        // Bits past the last slot are set so Alloc never hands them out. For count 64, class 2 (48
        // bytes) has 341 slots, so the top 43 bits of its sixth word start set.
        uint32_t usedBitsOfLastWord = slotClass.slotCount % 64;
        if (usedBitsOfLastWord != 0)
            slotClass.pBitmap[words - 1] = kAllSlots << usedBitsOfLastWord;
        slotClass.freeSlots = slotClass.slotCount;
    }
}

// Each class region starts at a 32-byte offset and holds count * 256 / slotSize slots, followed by
// its bitmap rounded to whole 8-byte words. A zero dataBase or null table only measures the
// layout.
uint64_t CSmallBlockPage::Layout(uint32_t count, uintptr_t dataBase, SlotClass* table)
{
    uint64_t offset = 0;
    for (uint32_t k = 0; k < kClassCount; ++k)
    {
        uint64_t slotSize = SlotSize(k);
        uint64_t slotCount = count * 256ull / slotSize;
        uint64_t regionStart = RoundUp(offset, 32);
        uint64_t bitmapOffset = regionStart + slotCount * slotSize;
        if (dataBase != 0 && table != nullptr)
        {
            table[k].slots = dataBase + regionStart;
            table[k].pBitmap = reinterpret_cast<uint64_t*>(dataBase + bitmapOffset);
            table[k].slotCount = static_cast<uint32_t>(slotCount);
        }
        offset = bitmapOffset + RoundUp((slotCount + 7) / 8, 8);
    }
    return offset;
}

uint64_t CSmallBlockPage::RequiredBytes(uintptr_t a, uint32_t count)
{
    // Bytes from a to the 16-byte boundary past the header, plus the regions. For a = 0x1000 the
    // header ends at 0x1198, rounds to 0x11A0, and the regions add 416 bytes to that.
    return RoundUp(a + kHeaderBytes, 16) - a + Layout(count, 0, nullptr);
}

void* CSmallBlockPage::Alloc(uint64_t size, uint32_t alignment)
{
    if (size > 256)
        return nullptr;
    bool aligned32 = alignment == 32;
    // A full class falls through to larger classes, so a request may get a bigger slot than its
    // own class.
    for (uint32_t k = ClassOfSize(size); k < kClassCount; ++k)
    {
        SlotClass& slotClass = m_Classes[k];
        if (slotClass.freeSlots == 0)
            continue;
        uint64_t slotSize = SlotSize(k);
        uint64_t eligible = !aligned32 || slotSize % 32 == 0 ? kAllSlots : kEvenSlots;
        // Scans words from the last down to the first.
        for (uint32_t word = (slotClass.slotCount + 63) / 64; word-- > 0;)
        {
            uint64_t freeBits = ~slotClass.pBitmap[word] & eligible;
            if (freeBits == 0)
                continue;
            // 16-byte requests take the lowest free slot of the word, 32-byte
            // ones the highest suitable one.
            uint32_t bit = aligned32 ? 63 - std::countl_zero(freeBits) : std::countr_zero(freeBits);
            slotClass.pBitmap[word] |= 1ull << bit;
            --slotClass.freeSlots;
            // The slot index is 64 times the word plus the bit.
            return reinterpret_cast<void*>(slotClass.slots + (64ull * word + bit) * slotSize);
        }
    }
    return nullptr;
}

bool CSmallBlockPage::FindUsedSlot(const void* p, uint32_t* pClass, uint64_t* pSlot) const
{
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    for (uint32_t k = 0; k < kClassCount; ++k)
    {
        const SlotClass& slotClass = m_Classes[k];
        uint64_t slotSize = SlotSize(k);
        // Class regions do not overlap, so at most one class can claim a.
        if (a < slotClass.slots || a >= slotClass.slots + slotClass.slotCount * slotSize)
            continue;
        uint64_t offset = a - slotClass.slots;
        uint64_t slot = offset / slotSize;
        // An address inside a slot, or a slot whose bit is clear, is not a used slot.
        if (slot * slotSize != offset || (slotClass.pBitmap[slot / 64] >> (slot % 64) & 1) == 0)
            return false;
        *pClass = k;
        *pSlot = slot;
        return true;
    }
    return false;
}

uint32_t CSmallBlockPage::Free(void* p)
{
    uint32_t k;
    uint64_t slot;
    if (!FindUsedSlot(p, &k, &slot))
        return 0;
    m_Classes[k].pBitmap[slot / 64] &= ~(1ull << (slot % 64));
    ++m_Classes[k].freeSlots;
    return 1;
}

uint64_t CSmallBlockPage::UsedSlotSize(const void* p) const
{
    uint32_t k;
    uint64_t slot;
    return FindUsedSlot(p, &k, &slot) ? SlotSize(k) : 0;
}

void* CSmallBlockPage::Realloc(void* p, uint64_t size, uint64_t* pOldSlotSize)
{
    *pOldSlotSize = 0;
    if (p == nullptr)
        return Alloc(size, 16);
    uint64_t slotSize = UsedSlotSize(p);
    if (slotSize == 0)
        return nullptr;
    // A request that still fits keeps its slot, including a shrink.
    if (size <= slotSize)
        return p;
    if (size <= 256)
    {
        // A move keeps 32-byte alignment if the old pointer had it. It copies the whole old slot,
        // which is never larger than size.
        void* moved = Alloc(size, reinterpret_cast<uintptr_t>(p) % 32 == 0 ? 32 : 16);
        if (moved != nullptr)
        {
            ztstd::MemCpy(moved, p, slotSize);
            Free(p);
            return moved;
        }
    }
    *pOldSlotSize = slotSize;
    return nullptr;
}

uint32_t CSmallBlockPage::IsEmpty() const
{
    for (const SlotClass& slotClass : m_Classes)
    {
        // A class is wholly free when its free count is back to its slot count.
        if (slotClass.freeSlots != slotClass.slotCount)
            return 0;
    }
    return 1;
}
