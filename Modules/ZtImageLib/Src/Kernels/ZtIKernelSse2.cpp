// The kernels built for the x86-64 baseline (SSE2 only). The build compiles
// this unit with -march=x86-64; a test disassembles its object and rejects
// any instruction beyond SSE2.
#include "ZtIKernelAssert.h"
#include "ZtIKernelTypes.h"

#include <cstdint>
#include <emmintrin.h>

#ifdef __SSE3__
#error "The baseline kernels must be compiled for SSE2 only."
#endif

namespace ztkernel::sse2
{
#include "ZtIKernelBody.inl"
} // namespace ztkernel::sse2
