// The switch for zeroed allocations over the platform's wrapped allocator.
#include "Heap/ZtTLZeroedAllocations.h"

#include "Platform/ZtPlatformZeroedAllocations.h"

namespace ztstd
{
bool ZeroEveryAllocation() noexcept
{
    return ztplatform::ZeroEveryAllocation();
}
} // namespace ztstd
