// Both compiled versions of the kernels, for the dispatcher and for tests:
// ztkernel::sse2 (baseline) and ztkernel::sse41. They hold the same
// operations with the same behaviour; only their speed differs.
#pragma once

#include "ZtIKernelTypes.h"

namespace ztkernel::sse2
{
#include "ZtIKernelApi.inl"
} // namespace ztkernel::sse2

namespace ztkernel::sse41
{
#include "ZtIKernelApi.inl"
} // namespace ztkernel::sse41
