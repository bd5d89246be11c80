// Test doubles for the containers' failure paths, and a scope that runs the
// main heap (and the file heap) for the time of one test.
#pragma once

#include "Allocator/ZtTLAllocator.h"
#include "Heap/ZtTLHeap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sys/mman.h>

namespace zttest
{
// The main heap (64 KiB, growable) and the file heap, as the tool runs them.
class CMainHeapScope
{
public:
    CMainHeapScope()
    {
        EXPECT_EQ(ztstd::StartMainHeap(65536, 1), 1u);
        ztstd::CreateFileHeap();
    }
    ~CMainHeapScope()
    {
        ztstd::DestroyFileHeap();
        ztstd::StopMainHeap();
    }
    CMainHeapScope(const CMainHeapScope&) = delete;
    CMainHeapScope& operator=(const CMainHeapScope&) = delete;
};

// A fixture whose tests run with the main heap started.
class MainHeapTest : public ::testing::Test
{
private:
    CMainHeapScope m_MainHeap;
};

// A main-heap allocator that refuses requests on demand: every request above
// a size limit, and every request once a number of them has been granted.
class CFailingAllocator : public CAllocator
{
public:
    // Refuses requests of more than bytes bytes.
    void RefuseAbove(uint64_t bytes) { m_MaxBytes = bytes; }
    // Grants count more requests, then refuses all.
    void GrantOnly(uint64_t count) { m_Grants = count; }
    // Refuses every request from now on.
    void RefuseAll() { m_Grants = 0; }
    uint64_t GetRefusals() const { return m_Refusals; }

    void* Alloc(uint64_t size) override { return Refuse(size) ? nullptr : CAllocator::Alloc(size); }
    void* Realloc(void* block, uint64_t size) override
    {
        return Refuse(size) ? nullptr : CAllocator::Realloc(block, size);
    }

private:
    bool Refuse(uint64_t size)
    {
        if (size > m_MaxBytes || m_Grants == 0)
        {
            ++m_Refusals;
            return true;
        }
        if (m_Grants != UINT64_MAX)
            --m_Grants;
        return false;
    }

    uint64_t m_MaxBytes = UINT64_MAX;
    uint64_t m_Grants = UINT64_MAX;
    uint64_t m_Refusals = 0;
};

// Hands out one reserved stretch of address space of kBytes (only the pages
// that are touched take memory), so vectors can reach the 4 GiB limit of
// their 32-bit sizes without 4 GiB of memory. One block at a time.
class CAddressSpaceAllocator : public CAllocator
{
public:
    static constexpr uint64_t kBytes = (1ull << 32) + (1ull << 20);

    CAddressSpaceAllocator()
    {
        void* base =
            mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        m_pBase = base == MAP_FAILED ? nullptr : base;
    }
    ~CAddressSpaceAllocator() override
    {
        if (m_pBase != nullptr)
            munmap(m_pBase, kBytes);
    }

    bool IsReady() const { return m_pBase != nullptr; }

    void* Alloc(uint64_t size) override { return size <= kBytes ? m_pBase : nullptr; }
    void* Realloc(void* block, uint64_t size) override
    {
        return (block == nullptr || block == m_pBase) && size <= kBytes ? m_pBase : nullptr;
    }
    void Free(void*) override {}

private:
    void* m_pBase;
};
} // namespace zttest
