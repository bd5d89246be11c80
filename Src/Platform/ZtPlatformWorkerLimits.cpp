// A worker's data and address-space limits, read and set from this process
// with prlimit on its number; its size from its /proc statm.
#include "Platform/ZtPlatformWorkerLimits.h"

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace ztplatform
{
namespace
{
// What a worker whose size cannot be read is taken to have held and mapped
// when it got ready: more than a fresh worker does, FreeImage and the
// libraries under it loaded.
constexpr uint64_t kAssumedWorkerBytes = 1ull << 30;

using Resource = decltype(RLIMIT_DATA);

// Sets the soft limit of resource of process pid to used plus allowance,
// within ceiling and its hard limit.
bool LimitFromOutside(pid_t pid, Resource resource, uint64_t used, uint64_t allowance, uint64_t ceiling)
{
    rlimit limit{};
    if (prlimit(pid, resource, nullptr, &limit) != 0)
        return false;
    const uint64_t wanted = used + allowance < used ? RLIM_INFINITY : used + allowance;
    limit.rlim_cur = std::min<uint64_t>({wanted, ceiling, limit.rlim_max});
    return prlimit(pid, resource, &limit, nullptr) == 0;
}

// The worker's soft limit of resource now, or no limit when it cannot be had.
uint64_t SoftLimitOf(pid_t pid, Resource resource)
{
    rlimit limit{};
    return prlimit(pid, resource, nullptr, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

// Fields 1 and 6 of the worker's statm, in bytes: everything it maps, and
// its data and stack. False when they cannot be read.
bool ReadWorkerSize(int memory, uint64_t& mapped, uint64_t& data)
{
    char text[256];
    const ssize_t n = memory >= 0 ? pread(memory, text, sizeof text - 1, 0) : -1;
    if (n <= 0)
        return false;
    text[n] = '\0';
    unsigned long long fields[6] = {};
    if (std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &fields[0], &fields[1], &fields[2], &fields[3],
                    &fields[4], &fields[5]) != 6)
        return false;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    mapped = fields[0] * page;
    data = fields[5] * page;
    return true;
}
} // namespace

void NoteWorkerSize(WorkerProcess& worker) noexcept
{
    if (!ReadWorkerSize(worker.memory, worker.mapped, worker.heldData))
    {
        worker.mapped = kAssumedWorkerBytes;
        worker.heldData = kAssumedWorkerBytes;
    }
    worker.dataLimit = SoftLimitOf(worker.pid, RLIMIT_DATA);
    worker.addressLimit = SoftLimitOf(worker.pid, RLIMIT_AS);
}

bool PlatformLimitWorkerMemory(const WorkerProcess& worker, uint64_t allowance) noexcept
{
    // The data limit does not count the stack, which the worker can move and
    // grow (mremap) or split into stacks that each grow by the stack limit
    // again; the address space counts it with everything else.
    return PlatformOwnsWorker(worker) && worker.ready &&
           LimitFromOutside(worker.pid, RLIMIT_DATA, worker.heldData, allowance, worker.dataLimit) &&
           LimitFromOutside(worker.pid, RLIMIT_AS, worker.mapped, allowance, worker.addressLimit);
}
} // namespace ztplatform
