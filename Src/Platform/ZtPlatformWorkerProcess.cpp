// Worker processes on Linux: fork, a stream socket pair, and a system-call
// filter.
#include "Platform/ZtPlatformWorkerProcess.h"

#include "Platform/ZtPlatformFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ztplatform
{
namespace
{
// The worker's view of its own memory use (/proc/self/statm), opened before
// the filter forbids opening anything, and the data limit it may not pass.
int g_MemoryStatus = -1;
rlim_t g_HardDataLimit = RLIM_INFINITY;

// Bytes that come this soon are taken without going to sleep: waking a
// sleeping process costs far more than a few tries, above all on a virtual
// machine, and a decoding worker answers small files within it.
constexpr int64_t kSpinNanoseconds = 50000;

// Closes every descriptor but the standard ones and keep.
void CloseOtherDescriptors(int keep)
{
    if (keep > 3 && close_range(3, static_cast<unsigned>(keep - 1), 0) != 0)
        for (int descriptor = 3; descriptor < keep; ++descriptor)
            close(descriptor);
    if (close_range(static_cast<unsigned>(keep + 1), ~0u, 0) != 0)
    {
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        const int last =
            files.rlim_cur != RLIM_INFINITY && files.rlim_cur < INT_MAX ? int(files.rlim_cur) : 65536;
        for (int descriptor = keep + 1; descriptor < last; ++descriptor)
            close(descriptor);
    }
}

// The worker's first steps, before its main function: nothing of the parent
// left in reach but standard error, no way to outlive it or to gain
// privileges, and no core file of a crash.
[[noreturn]] void RunWorker(int socket, pid_t parent, WorkerMain main, void* context)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(1);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0)
        _exit(1);
    CloseOtherDescriptors(socket);
    const rlimit noCore = {0, 0};
    if (setrlimit(RLIMIT_CORE, &noCore) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        _exit(1);
    main(socket, context);
    _exit(0);
}

// Waits for socket to be ready for events (something to read, room to
// write, or a closed other side) until deadline; without one, the transfer
// itself waits. False when the deadline passed first.
bool WaitReady(int socket, short events, int64_t deadline)
{
    if (deadline < 0)
        return true;
    for (;;)
    {
        const int64_t left = deadline - PlatformMonotonicNanoseconds();
        if (left <= 0)
            return false;
        const int64_t milliseconds = (left + 999999) / 1000000;
        const int timeout = milliseconds < INT_MAX ? static_cast<int>(milliseconds) : INT_MAX;
        pollfd wait = {socket, events, 0};
        const int ready = poll(&wait, 1, timeout);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true; // the transfer that follows reports the failure
    }
}

// Adds an allow rule; false when libseccomp refuses it.
template <typename... Conditions> bool Allow(scmp_filter_ctx filter, int call, Conditions... conditions)
{
    return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, sizeof...(conditions), conditions...) == 0;
}

bool AddWorkerRules(scmp_filter_ctx filter, int socket)
{
    const scmp_arg_cmp notExecutable = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
    const scmp_arg_cmp onSocket = SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(socket));
    const scmp_arg_cmp onStandardError = SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO);
    // Memory: never executable, so injected code has nowhere to run from.
    bool allowed = Allow(filter, SCMP_SYS(mmap), notExecutable) &&
                   Allow(filter, SCMP_SYS(mprotect), notExecutable) && Allow(filter, SCMP_SYS(munmap)) &&
                   Allow(filter, SCMP_SYS(mremap)) && Allow(filter, SCMP_SYS(brk)) &&
                   Allow(filter, SCMP_SYS(madvise));
    // Bytes to and from the parent, and text on standard error (the runtime
    // library may look at what it writes to first).
    allowed = allowed && Allow(filter, SCMP_SYS(sendmsg), onSocket) &&
              Allow(filter, SCMP_SYS(recvfrom), onSocket) &&
              Allow(filter, SCMP_SYS(write), onStandardError) &&
              Allow(filter, SCMP_SYS(writev), onStandardError) && Allow(filter, SCMP_SYS(fstat)) &&
              Allow(filter, SCMP_SYS(newfstatat), SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
    // The memory limit of each request: the worker's own data limit alone.
    allowed =
        allowed &&
        Allow(filter, SCMP_SYS(pread64), SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(g_MemoryStatus))) &&
        Allow(filter, SCMP_SYS(prlimit64), SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A1(SCMP_CMP_EQ, RLIMIT_DATA));
    // What the runtime library and the decoders do on their own: locks, time,
    // random seeds, the machine's memory size (the TIFF reader asks it),
    // signals to their own process (abort), and ending the process.
    const scmp_arg_cmp ownProcess = SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(getpid()));
    for (const int call :
         {SCMP_SYS(futex), SCMP_SYS(sched_yield), SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres),
          SCMP_SYS(gettimeofday), SCMP_SYS(time), SCMP_SYS(getrandom), SCMP_SYS(sysinfo), SCMP_SYS(getpid),
          SCMP_SYS(gettid), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigreturn),
          SCMP_SYS(exit), SCMP_SYS(exit_group)})
        allowed = allowed && Allow(filter, call);
    return allowed && Allow(filter, SCMP_SYS(tgkill), ownProcess);
}
} // namespace

bool PlatformStartWorker(WorkerMain main, void* context, WorkerProcess& worker) noexcept
{
    worker = WorkerProcess{};
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return false;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(sockets[0]);
        RunWorker(sockets[1], parent, main, context);
    }
    close(sockets[1]);
    if (pid < 0)
    {
        close(sockets[0]);
        return false;
    }
    worker = {pid, sockets[0], parent};
    return true;
}

bool PlatformOwnsWorker(const WorkerProcess& worker) noexcept
{
    return worker.pid > 0 && worker.owner == getpid();
}

bool PlatformWorkerIsWaiting(const WorkerProcess& worker) noexcept
{
    pollfd state = {worker.socket, POLLIN, 0};
    return PlatformOwnsWorker(worker) && RetryOnInterrupt([&] { return poll(&state, 1, 0); }) == 0;
}

void PlatformStopWorker(WorkerProcess& worker) noexcept
{
    if (PlatformOwnsWorker(worker))
    {
        kill(worker.pid, SIGKILL);
        RetryOnInterrupt([&] { return static_cast<int>(waitpid(worker.pid, nullptr, 0)); });
    }
    if (worker.socket >= 0)
        close(worker.socket);
    worker = WorkerProcess{};
}

bool PlatformSendAll(int socket, const void* record, size_t size, const void* data, size_t dataSize,
                     int64_t deadline) noexcept
{
    iovec parts[2] = {{const_cast<void*>(record), size}, {const_cast<void*>(data), dataSize}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    while (message.msg_iovlen > 0)
    {
        if (!WaitReady(socket, POLLOUT, deadline))
            return false;
        const ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL | (deadline >= 0 ? MSG_DONTWAIT : 0));
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            return false;
        // Moves past what went out: whole parts first, then into the next.
        size_t left = static_cast<size_t>(sent);
        while (message.msg_iovlen > 0 && left >= message.msg_iov->iov_len)
        {
            left -= message.msg_iov->iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0)
        {
            message.msg_iov->iov_base = static_cast<uint8_t*>(message.msg_iov->iov_base) + left;
            message.msg_iov->iov_len -= left;
        }
    }
    return true;
}

ReceiveStatus PlatformReceiveAll(int socket, void* data, size_t size, int64_t deadline) noexcept
{
    uint8_t* bytes = static_cast<uint8_t*>(data);
    const int64_t spinEnd = PlatformMonotonicNanoseconds() + kSpinNanoseconds;
    for (size_t done = 0; done < size;)
    {
        const bool spinning = PlatformMonotonicNanoseconds() < spinEnd;
        if (!spinning && !WaitReady(socket, POLLIN, deadline))
            return ReceiveStatus::TimedOut;
        const int flags = spinning ? MSG_DONTWAIT : deadline < 0 ? MSG_WAITALL : 0;
        const ssize_t received = recv(socket, bytes + done, size - done, flags);
        if (received < 0 && (errno == EINTR || (spinning && errno == EAGAIN)))
            continue;
        if (received <= 0)
            return ReceiveStatus::Closed;
        done += static_cast<size_t>(received);
    }
    return ReceiveStatus::Received;
}

int64_t PlatformMonotonicNanoseconds() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool PlatformConfineWorker(int socket) noexcept
{
    g_MemoryStatus = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    rlimit data{};
    if (getrlimit(RLIMIT_DATA, &data) == 0)
        g_HardDataLimit = data.rlim_max;
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    const bool confined = filter != nullptr && AddWorkerRules(filter, socket) && seccomp_load(filter) == 0;
    if (filter != nullptr)
        seccomp_release(filter);
    return confined;
}

bool PlatformLimitWorkerMemory(uint64_t allowance) noexcept
{
    // Field 6 of statm: data and stack, in pages. Without it (no /proc) the
    // limit counts from a fixed allowance for what the worker holds.
    uint64_t held = 1ull << 30;
    char text[256];
    const ssize_t n = g_MemoryStatus >= 0 ? pread(g_MemoryStatus, text, sizeof text - 1, 0) : -1;
    if (n > 0)
    {
        text[n] = '\0';
        unsigned long long fields[6] = {};
        if (std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &fields[0], &fields[1], &fields[2], &fields[3],
                        &fields[4], &fields[5]) == 6)
            held = fields[5] * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    }
    const uint64_t wanted = held + allowance < held ? RLIM_INFINITY : held + allowance;
    const rlimit limit = {std::min<uint64_t>(wanted, g_HardDataLimit), g_HardDataLimit};
    return setrlimit(RLIMIT_DATA, &limit) == 0;
}
} // namespace ztplatform
