// Choice between the two compiled versions of the kernels: the processor's
// level from its feature flags, cached once per process, the settings
// profiles, and the version a dispatcher runs.
#pragma once

#include "ZtIKernelTypes.h"

#include <atomic>
#include <cstdint>

namespace ztkernel
{

// The processor's level; -1 until the first dispatch has determined it.
extern std::atomic<int32_t> g_KernelIsa;

// The feature registers the level is decided from.
struct CpuFeatureRegisters
{
    uint32_t leaf1Ecx;
    uint32_t leaf1Edx;
    uint32_t leaf7Ebx; // sub-leaf 0; 0 when the processor has no leaf 7
    uint64_t xcr0;     // XGETBV of register 0; read only when leaf 1 reports OSXSAVE
};

// The level of a processor with these registers, ZTI_ISA_NONE without SSE2.
ZTI_KERNEL_ISA ClassifyKernelIsa(const CpuFeatureRegisters& registers);

// Reads the registers of this processor (XGETBV only after OSXSAVE is seen).
CpuFeatureRegisters ReadCpuFeatureRegisters();

// The level of this processor; ends the process when it lacks SSE2.
ZTI_KERNEL_ISA DetectKernelIsa();

// Sets g_KernelIsa on the first call.
void CacheKernelIsa();

enum class KernelVersion
{
    Sse2,
    Sse41,
};

// The version a processor at `level` runs: SSE4.1 from level 1 up (the AVX
// levels included) when it also reports SSE4.1 itself, else SSE2; a negative
// level ends the process. The level of a processor with usable AVX does not
// depend on its SSE4.1 bit, which a virtual machine may leave clear.
KernelVersion KernelVersionForLevel(int32_t level, bool sse41Reported);

// The version every dispatcher runs on this processor.
KernelVersion ChooseKernelVersion();

void InitBc7Settings(Bc7Settings* settings);
void InitBc6hSettings(Bc6hSettings* settings);

} // namespace ztkernel
