// Test-side checks of a heap's inner structure: walks every pool block by
// block and every page's bitmaps, independently of the operations that built
// them, and describes every broken invariant.
#pragma once

#include <string>

#include "Heap/ZtTLHeap.h"

class CLargeBlockPool;
class CSmallBlockPage;

// Problems found in one pool; empty when it is sound.
std::string CheckPoolInvariants(const CLargeBlockPool& pool);
// Problems found in one page; empty when it is sound.
std::string CheckPageInvariants(const CSmallBlockPage& page);
// Every pool and page of the heap plus its range filter.
std::string CheckHeapInvariants(const CHeap& heap);

// Sets the OS heap up for a test and puts its test hooks back afterwards.
class CTestOsHeap
{
public:
    CTestOsHeap();
    ~CTestOsHeap();
    CTestOsHeap(const CTestOsHeap&) = delete;
    CTestOsHeap& operator=(const CTestOsHeap&) = delete;
};
