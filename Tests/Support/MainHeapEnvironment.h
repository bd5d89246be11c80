// A test environment that starts the main heap, which containers and images
// allocate from, before the first test of an executable. The heap stays up
// until the process ends: the test framework keeps objects made during the
// tests until then.
#pragma once

#include "Heap/ZtTLHeap.h"

#include <gtest/gtest.h>

namespace zttest
{
class MainHeapEnvironment : public testing::Environment
{
public:
    void SetUp() override { ASSERT_EQ(ztstd::StartMainHeap(65536, 1), 1u); }
};
} // namespace zttest
