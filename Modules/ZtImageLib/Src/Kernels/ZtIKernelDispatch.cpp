// Baseline code shared by both compiled versions of the kernels: the
// processor-level detection and its cache, the settings profiles, the
// channel error weights and the assertion reporter.
#include "ZtIKernelDispatch.h"
#include "ZtIKernelAssert.h"

#include <cpuid.h>
#include <cstdio>
#include <cstdlib>

namespace ztkernel
{

alignas(16) const float g_ChannelErrorWeights[4][4] = {
    {1.0f, 1.0f, 1.0f, 1.0f},
    {1.0f, 1.0f, 1.0f, 1.0f},
    {1.0f, 1.0f, 1.0f, 1.0f},
    {1.0f, 1.0f, 1.0f, 1.0f},
};

std::atomic<int32_t> g_KernelIsa{-1};

namespace
{

constexpr uint32_t kLeaf1EcxSse41 = 1u << 19;
constexpr uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr uint32_t kLeaf1EcxAvx = 1u << 28;
constexpr uint32_t kLeaf1EcxF16c = 1u << 29;
constexpr uint32_t kLeaf1EcxRdrand = 1u << 30;
constexpr uint32_t kLeaf1EdxSse2 = 1u << 26;
constexpr uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr uint64_t kXcr0XmmYmm = 6; // XMM and YMM state enabled by the operating system

// Whether leaf 1 reports SSE4.1; -1 until the first dispatch has read it.
std::atomic<int32_t> g_Sse41Reported{-1};

uint64_t ReadXcr0()
{
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
}

} // namespace

ZTI_KERNEL_ISA ClassifyKernelIsa(const CpuFeatureRegisters& registers)
{
    const uint32_t ecx = registers.leaf1Ecx;
    const bool avxUsable = (ecx & kLeaf1EcxAvx) != 0 && (ecx & kLeaf1EcxOsxsave) != 0 &&
                           (registers.xcr0 & kXcr0XmmYmm) == kXcr0XmmYmm;
    if (avxUsable)
    {
        if ((ecx & kLeaf1EcxF16c) != 0 && (ecx & kLeaf1EcxRdrand) != 0)
            return (registers.leaf7Ebx & kLeaf7EbxAvx2) != 0 ? ZTI_ISA_AVX2 : ZTI_ISA_AVX_F16C;
        return ZTI_ISA_AVX;
    }
    if ((ecx & kLeaf1EcxSse41) != 0)
        return ZTI_ISA_SSE4;
    if ((registers.leaf1Edx & kLeaf1EdxSse2) != 0)
        return ZTI_ISA_SSE2;
    return ZTI_ISA_NONE;
}

CpuFeatureRegisters ReadCpuFeatureRegisters()
{
    CpuFeatureRegisters registers = {};
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return registers;
    registers.leaf1Ecx = ecx;
    registers.leaf1Edx = edx;
    // XGETBV faults unless the operating system has enabled it, which
    // OSXSAVE reports.
    if ((ecx & kLeaf1EcxOsxsave) != 0)
        registers.xcr0 = ReadXcr0();
    // __get_cpuid_count checks the highest leaf first and fails without leaf 7.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0)
        registers.leaf7Ebx = ebx;
    return registers;
}

ZTI_KERNEL_ISA DetectKernelIsa()
{
    const ZTI_KERNEL_ISA level = ClassifyKernelIsa(ReadCpuFeatureRegisters());
    if (level == ZTI_ISA_NONE)
        abort();
    return level;
}

void CacheKernelIsa()
{
    // Racing first calls store the same value; the atomic keeps that defined.
    if (g_KernelIsa.load(std::memory_order_relaxed) == -1)
        g_KernelIsa.store(DetectKernelIsa(), std::memory_order_relaxed);
}

KernelVersion KernelVersionForLevel(int32_t level, bool sse41Reported)
{
    if (level < 0)
        abort();
    return level >= ZTI_ISA_SSE4 && sse41Reported ? KernelVersion::Sse41 : KernelVersion::Sse2;
}

KernelVersion ChooseKernelVersion()
{
    CacheKernelIsa();
    // Cached like the level: racing first calls store the same value.
    int32_t sse41 = g_Sse41Reported.load(std::memory_order_relaxed);
    if (sse41 < 0)
    {
        sse41 = (ReadCpuFeatureRegisters().leaf1Ecx & kLeaf1EcxSse41) != 0 ? 1 : 0;
        g_Sse41Reported.store(sse41, std::memory_order_relaxed);
    }
    return KernelVersionForLevel(g_KernelIsa.load(std::memory_order_relaxed), sse41 != 0);
}

void InitBc7Settings(Bc7Settings* settings)
{
    for (uint8_t& enabled : settings->groupEnabled)
        enabled = 1;
    for (int32_t& count : settings->refineCount)
        count = 4;
    settings->skipMode2 = 0;
    settings->fastSkipMode1 = 64;
    settings->fastSkipMode3 = 64;
    settings->fastSkipMode7 = 64;
    settings->firstRotationChannel = 0;
    settings->channelRefineCount = 4;
    settings->channelCount = 4;
}

void InitBc6hSettings(Bc6hSettings* settings)
{
    settings->slowMode = 1;
    settings->fastMode = 0;
    settings->refineOneSubset = 2;
    settings->refineTwoSubset = 2;
    settings->fastSkipThreshold = 32;
}

void KernelAssertFailed(const char* file, int line, int column, const char* expression)
{
    char text[1024];
    snprintf(text, sizeof text, "%s:%d:%d: Assertion failed: %s", file, line, column, expression);
    puts(text);
    // Standard output may be a pipe or a file: without the flush the line
    // would die in the buffer with the process.
    fflush(stdout);
    abort();
}

} // namespace ztkernel
