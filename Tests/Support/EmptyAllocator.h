// An allocator with no storage to give, for tests of what each container,
// image or operation does when memory runs out.
#pragma once

#include "Allocator/ZtTLAllocator.h"

#include <cstdint>

class CEmptyAllocator : public CAllocator
{
public:
    void* Alloc(uint64_t) override { return nullptr; }
    void* Realloc(void*, uint64_t) override { return nullptr; }
    void Free(void*) override {}
};
