// The worker's system-call filter, built with libseccomp. The default action
// kills the whole process.
#include "Platform/ZtPlatformWorkerConfinement.h"

#include "Platform/ZtPlatformWorkerTransfer.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <initializer_list>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ztplatform
{
namespace
{
constexpr unsigned char kReadySignal = 'R';
constexpr unsigned char kRefusal = 'N';
// System calls take int arguments in the low half of a register; the kernel
// ignores the high half, so the filter does too.
constexpr scmp_datum_t kIntBits = 0xFFFFFFFF;

// Adds an allow rule; false when libseccomp refuses it.
template <typename... Conditions> bool Allow(scmp_filter_ctx filter, int call, Conditions... conditions)
{
    return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, sizeof...(conditions), conditions...) == 0;
}

bool AddWorkerRules(scmp_filter_ctx filter, int socket)
{
    const scmp_datum_t ownSocket = static_cast<scmp_datum_t>(socket);
    // Memory: never executable, so injected code has nowhere to run from;
    // and only private anonymous mappings that do not grow down, the kind
    // the data limit counts (shared ones and stacks would escape it) and
    // that read no file (standard error's, where it is readable).
    const scmp_arg_cmp notExecutable = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
    const scmp_arg_cmp countedMapping =
        SCMP_A3(SCMP_CMP_MASKED_EQ, MAP_SHARED | MAP_GROWSDOWN | MAP_ANONYMOUS, MAP_ANONYMOUS);
    bool allowed = Allow(filter, SCMP_SYS(mmap), notExecutable, countedMapping) &&
                   Allow(filter, SCMP_SYS(mprotect), notExecutable) && Allow(filter, SCMP_SYS(munmap)) &&
                   Allow(filter, SCMP_SYS(mremap)) && Allow(filter, SCMP_SYS(brk)) &&
                   Allow(filter, SCMP_SYS(madvise));
    // Bytes to and from the parent, with no flag but the ones the transfers
    // use (no urgent data, no peeking) and by calls that carry no
    // descriptors, and text on standard error.
    const scmp_datum_t otherReceiveFlags = kIntBits & ~static_cast<scmp_datum_t>(MSG_DONTWAIT | MSG_WAITALL);
    allowed = allowed && Allow(filter, SCMP_SYS(writev), SCMP_A0(SCMP_CMP_EQ, ownSocket)) &&
              Allow(filter, SCMP_SYS(recvfrom), SCMP_A0(SCMP_CMP_EQ, ownSocket),
                    SCMP_A3(SCMP_CMP_MASKED_EQ, otherReceiveFlags, 0)) &&
              Allow(filter, SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO)) &&
              Allow(filter, SCMP_SYS(writev), SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO)) &&
              Allow(filter, SCMP_SYS(fstat));
    // The runtime library's fstat asks by an empty path, which the kernel
    // would look up as any other: refused, as a call that reaches a path.
    allowed = allowed && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(newfstatat), 0) == 0;
    // Giving way to other processes answers at once without giving way: a
    // worker alone on its thread has no reason to, and one that did so for
    // ever on a busy processor would spend neither processor time nor sleep,
    // the two things its budget counts (its time waiting for a processor is
    // the machine's load, not its own).
    allowed = allowed && seccomp_rule_add(filter, SCMP_ACT_ERRNO(0), SCMP_SYS(sched_yield), 0) == 0;
    // What the runtime library and libraries do on their own: locks, time,
    // random seeds, the machine's memory size, signals to their own process
    // (abort) and their own signal stack (the address sanitizer's unwinding
    // of an exception asks for it), and ending the process.
    for (const int call :
         {SCMP_SYS(futex), SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday),
          SCMP_SYS(time), SCMP_SYS(getrandom), SCMP_SYS(sysinfo), SCMP_SYS(getpid), SCMP_SYS(gettid),
          SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack),
          SCMP_SYS(exit), SCMP_SYS(exit_group)})
        allowed = allowed && Allow(filter, call);
    const scmp_arg_cmp ownProcess = SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(getpid()));
    return allowed && Allow(filter, SCMP_SYS(tgkill), ownProcess);
}
} // namespace

bool PlatformConfineWorker(int socket) noexcept
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    const bool confined = filter != nullptr && AddWorkerRules(filter, socket) && seccomp_load(filter) == 0;
    if (filter != nullptr)
        seccomp_release(filter);
    if (!confined)
    {
        PlatformRefuseWork(socket);
        return false;
    }
    return PlatformSendAll(socket, &kReadySignal, 1, nullptr, 0, nullptr);
}

void PlatformRefuseWork(int socket) noexcept
{
    PlatformSendAll(socket, &kRefusal, 1, nullptr, 0, nullptr);
}

bool IsWorkerReadySignal(unsigned char data) noexcept
{
    return data == kReadySignal;
}

bool IsWorkerRefusal(unsigned char data) noexcept
{
    return data == kRefusal;
}
} // namespace ztplatform
