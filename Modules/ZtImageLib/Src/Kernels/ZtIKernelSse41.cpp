// The kernels built for SSE4.1 (blends, 32-bit multiply, minimum and maximum,
// lane insert and extract, rounding). Same behaviour as the SSE2 version.
#include "ZtIKernelAssert.h"
#include "ZtIKernelTypes.h"

#include <cstdint>
#include <smmintrin.h>

#ifndef __SSE4_1__
#error "This unit must be compiled with -msse4.1."
#endif
#ifdef __AVX__
#error "The SSE4.1 kernels must not use AVX."
#endif

namespace ztkernel::sse41
{
#include "ZtIKernelBody.inl"
} // namespace ztkernel::sse41
