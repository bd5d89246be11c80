// Worker processes on Linux: the spawner, forked once; workers forked from
// it, each with a stream socket pair; their sockets and process descriptors
// passed to this process as ancillary data of the spawner's socket.
#include "Platform/ZtPlatformWorkerProcess.h"

#include "Platform/ZtPlatformClock.h"
#include "Platform/ZtPlatformFile.h"
#include "Platform/ZtPlatformWorkerConfinement.h"
#include "Platform/ZtPlatformWorkerTransfer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ztplatform
{
namespace
{
// The descriptor of a worker's socket in a worker started afresh.
constexpr int kSpawnedWorkerSocket = 3;

// A worker's stack, which grows without counting against its data limit, is
// held to this at the most.
constexpr rlim_t kWorkerStackBytes = 64ull << 20;

// What the spawner sends for each worker, with the worker's socket and
// process descriptor as ancillary data.
struct WorkerRecord
{
    pid_t pid;
    int32_t descriptors; // 1: the socket alone; 2: and the process descriptor
};

int OpenProcessDescriptor(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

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

// Every signal back to its default action and none blocked: a handler of the
// parent's has nothing to do in a process of another purpose. Only a write to
// a pipe that no one reads any more fails rather than ending it.
void ResetSignals()
{
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &standard, nullptr);
    standard.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The bounds of the command line's and the environment's strings, as the
// kernel shows them (fields 48 to 51 of the process's /proc stat line).
bool ReadStartingStringBounds(unsigned long long (&bounds)[4])
{
    const int statistics = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (statistics < 0)
        return false;
    char text[4096];
    const ssize_t n = read(statistics, text, sizeof text - 1);
    close(statistics);
    if (n <= 0)
        return false;
    text[n] = '\0';
    // The fields after the name, which ends with the line's last ')'.
    const char* field = std::strrchr(text, ')');
    int number = 2;
    for (; field != nullptr && number < 51; ++number)
    {
        field = std::strchr(field + 1, ' ');
        if (field != nullptr && number >= 47 && std::sscanf(field + 1, "%llu", &bounds[number - 47]) != 1)
            return false;
    }
    return field != nullptr;
}

// The most bytes of strings a process starts with (the kernel's bound, for
// the largest stack limit).
constexpr uintptr_t kMostStartingStringBytes = 6u << 20;

// Overwrites the strings the process inherited at its start: the command
// line, the environment, and the name it was executed by, which the kernel
// keeps just past them at the top of the stack; and drops the environment.
// Without /proc, the strings are taken to run together from the first
// argument to the end of that name, as the kernel lays them out.
void WipeCommandLineAndEnvironment()
{
    static char* const noEnvironment[] = {nullptr};
    environ = const_cast<char**>(noEnvironment);
    char* const executable = reinterpret_cast<char*>(getauxval(AT_EXECFN));
    const uintptr_t executableEnd =
        executable != nullptr ? reinterpret_cast<uintptr_t>(executable) + std::strlen(executable) : 0;
    unsigned long long bounds[4];
    if (ReadStartingStringBounds(bounds))
    {
        for (int range = 0; range < 4; range += 2)
            if (bounds[range] < bounds[range + 1])
                std::memset(reinterpret_cast<void*>(bounds[range]), 0, bounds[range + 1] - bounds[range]);
    }
    else
    {
        const uintptr_t first = reinterpret_cast<uintptr_t>(program_invocation_name);
        if (executable != nullptr && first < executableEnd &&
            executableEnd - first <= kMostStartingStringBytes)
            std::memset(program_invocation_name, 0, executableEnd - first);
    }
    if (executable != nullptr)
        std::memset(executable, 0, executableEnd - reinterpret_cast<uintptr_t>(executable));
}

// Gives up every capability, so that a process of a run as root holds none
// of root's (with them, calls a worker may make reach beyond it: madvise
// offlines or poisons pages of the machine's memory).
bool DropCapabilities()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capset, &header, none) == 0;
}

// The start every process forked here makes: no way to outlive its parent,
// nothing of it in reach but socket, no core file, no capability, no
// privileges to gain.
void Detach(int socket, pid_t parent)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(1);
    ResetSignals();
    // Standard error too: what a worker writes is its parent's to tell, and
    // text without bound could fill a disk or a terminal.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
        dup2(null, STDERR_FILENO) < 0)
        _exit(1);
    CloseOtherDescriptors(socket);
    const rlimit noCore = {0, 0};
    if (setrlimit(RLIMIT_CORE, &noCore) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        !DropCapabilities())
        _exit(1);
}

// A worker just forked: this process's end of its socket and its process
// descriptor.
struct ForkedWorker
{
    pid_t pid = -1;
    int socket = -1;
    int process = -1;
};

// The rest of a worker's start, in the worker: detached from its parent, a
// stack of a bounded size, prepare (when given), then main on its socket.
// A worker forked from a process that has run for a while wipes what it
// inherited from the command line and environment first.
[[noreturn]] void RunWorker(int socket, pid_t parent, bool wipe, WorkerPreparation prepare, WorkerMain main,
                            void* context)
{
    Detach(socket, parent);
    if (wipe)
        WipeCommandLineAndEnvironment();
    rlimit stack{};
    if (getrlimit(RLIMIT_STACK, &stack) != 0)
        _exit(1);
    stack.rlim_cur = std::min(stack.rlim_cur, kWorkerStackBytes);
    if (setrlimit(RLIMIT_STACK, &stack) != 0)
        _exit(1);
    if (prepare != nullptr)
        prepare(context);
    main(socket, context);
    _exit(0);
}

// Forks a worker, which runs prepare (when given) and then main.
ForkedWorker Fork(WorkerPreparation prepare, bool wipe, WorkerMain main, void* context)
{
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return {};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
        RunWorker(sockets[1], parent, wipe, prepare, main, context);
    close(sockets[1]);
    if (pid < 0)
    {
        close(sockets[0]);
        return {};
    }
    return {pid, sockets[0], OpenProcessDescriptor(pid)};
}

void Release(ForkedWorker& worker)
{
    if (worker.socket >= 0)
        close(worker.socket);
    if (worker.process >= 0)
        close(worker.process);
    worker = ForkedWorker{};
}

// Hands worker to the parent over socket; the descriptors stay the parent's
// alone. A worker that could not be made goes as a record without
// descriptors, which tells the parent to ask again later.
bool HandOver(int socket, ForkedWorker& worker)
{
    WorkerRecord record = {worker.pid, worker.pid < 0 ? 0 : worker.process >= 0 ? 2 : 1};
    iovec part = {&record, sizeof record};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (record.descriptors > 0)
    {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(record.descriptors * sizeof(int));
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(record.descriptors * sizeof(int));
        const int descriptors[2] = {worker.socket, worker.process};
        std::memcpy(CMSG_DATA(header), descriptors, record.descriptors * sizeof(int));
    }
    const bool sent =
        RetryOnInterrupt([&] { return static_cast<int>(sendmsg(socket, &message, MSG_NOSIGNAL)); }) ==
        static_cast<int>(sizeof record);
    Release(worker);
    return sent;
}

// The spawner: at each request (a byte from the parent) it reaps the workers
// that ended and hands over a new one; it prepares before the first, and
// ends when the parent is gone. Workers are reaped only at a request, and
// the parent asks only once it is done with the worker it holds, so it can
// trust that worker's number until then.
[[noreturn]] void RunSpawner(int socket, pid_t parent, WorkerPreparation prepare, WorkerMain main,
                             void* context)
{
    Detach(socket, parent);
    WipeCommandLineAndEnvironment();
    bool prepared = prepare == nullptr;
    for (;;)
    {
        unsigned char request;
        const ssize_t received =
            RetryOnInterrupt([&] { return static_cast<int>(read(socket, &request, 1)); });
        if (received != 1)
            _exit(0);
        while (waitpid(-1, nullptr, WNOHANG) > 0)
        {
        }
        if (!prepared)
        {
            prepare(context);
            prepared = true;
        }
        ForkedWorker worker = Fork(nullptr, false, main, context);
        if (!HandOver(socket, worker))
            _exit(1);
    }
}

// Receives a worker record and its descriptors from the spawner: fails for
// now where the record says it could make none, for good where the spawner
// is gone, late or out of step.
WorkerAttempt ReceiveWorker(int socket, WorkerProcess& worker, int64_t deadline)
{
    WorkerRecord record = {};
    iovec part = {&record, sizeof record};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    for (;;)
    {
        const int64_t left = deadline - MonotonicNanoseconds();
        pollfd wait = {socket, POLLIN, 0};
        if (left <= 0 ||
            RetryOnInterrupt([&] { return poll(&wait, 1, static_cast<int>(left / 1000000) + 1); }) < 0)
            return WorkerAttempt::FailedForGood;
        const ssize_t received = recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (received < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (received != static_cast<ssize_t>(sizeof record))
            return WorkerAttempt::FailedForGood;
        break;
    }
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr && record.descriptors == 0 && record.pid < 0)
        return WorkerAttempt::FailedForNow;
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS || record.descriptors < 1 ||
        record.descriptors > 2 || header->cmsg_len != CMSG_LEN(record.descriptors * sizeof(int)))
        return WorkerAttempt::FailedForGood;
    int descriptors[2] = {-1, -1};
    std::memcpy(descriptors, CMSG_DATA(header), record.descriptors * sizeof(int));
    worker.pid = record.pid;
    worker.socket = descriptors[0];
    worker.process = descriptors[1];
    return WorkerAttempt::Succeeded;
}

// How a start that failed with error came out: for now where the system had
// no process, descriptor or memory to spare just then.
WorkerAttempt StartFailure(int error)
{
    return error == EAGAIN || error == ENOMEM || error == EMFILE || error == ENFILE
               ? WorkerAttempt::FailedForNow
               : WorkerAttempt::FailedForGood;
}

// Opens /proc/PID/name of the worker for reading, or -1.
int OpenWorkerStatus(pid_t pid, const char* name)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
    return RetryOnInterrupt([&] { return open(path, O_RDONLY | O_CLOEXEC); });
}

void Kill(pid_t pid, int process)
{
    if (process >= 0)
        syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
    else
        kill(pid, SIGKILL);
}

// With SIGCHLD ignored, the kernel would reap the children of this process
// on its own, and a child's number could pass to another process while it is
// still held here.
void KeepChildrenUnreaped()
{
    struct sigaction childSignal = {};
    if (sigaction(SIGCHLD, nullptr, &childSignal) == 0 && childSignal.sa_handler == SIG_IGN)
    {
        childSignal.sa_handler = SIG_DFL;
        sigaction(SIGCHLD, &childSignal, nullptr);
    }
}

// Children this process stopped (workers and spawners) before they had
// ended. Each is reaped at a later stop once it has ended, so that a run with
// many failed inputs holds only a few ended processes: each keeps its number
// until reaped, and counts against the user's process limit. With no room
// left the oldest is waited for; it was killed, so it ends at once.
constexpr size_t kMostUnreapedChildren = 8;
pid_t g_UnreapedChildren[kMostUnreapedChildren];
size_t g_UnreapedChildCount = 0;

// True when pid has been reaped, or is no child of this process (one forked
// from this process inherits the records of its parent's children).
bool ReapIfEnded(pid_t pid)
{
    const pid_t reaped = RetryOnInterrupt([&] { return waitpid(pid, nullptr, WNOHANG); });
    return reaped != 0;
}

void ReapWhenEnded(pid_t pid)
{
    const pid_t* kept =
        std::remove_if(g_UnreapedChildren, g_UnreapedChildren + g_UnreapedChildCount, ReapIfEnded);
    g_UnreapedChildCount = static_cast<size_t>(kept - g_UnreapedChildren);
    if (ReapIfEnded(pid))
        return;
    if (g_UnreapedChildCount == kMostUnreapedChildren)
    {
        RetryOnInterrupt([&] { return waitpid(g_UnreapedChildren[0], nullptr, 0); });
        std::copy(g_UnreapedChildren + 1, g_UnreapedChildren + g_UnreapedChildCount, g_UnreapedChildren);
        --g_UnreapedChildCount;
    }
    g_UnreapedChildren[g_UnreapedChildCount++] = pid;
}

// Sets the soft limit of resource of process pid to used plus allowance,
// within ceiling and its hard limit.
using Resource = decltype(RLIMIT_DATA);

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

void CloseIfOpen(int& descriptor)
{
    if (descriptor >= 0)
        close(descriptor);
    descriptor = -1;
}
} // namespace

bool PlatformStartSpawner(WorkerPreparation prepare, WorkerMain main, void* context,
                          WorkerSpawner& spawner) noexcept
{
    spawner = WorkerSpawner{};
    KeepChildrenUnreaped();
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return false;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(sockets[0]);
        RunSpawner(sockets[1], parent, prepare, main, context);
    }
    close(sockets[1]);
    if (pid < 0)
    {
        close(sockets[0]);
        return false;
    }
    spawner = {pid, OpenProcessDescriptor(pid), sockets[0], parent};
    return true;
}

bool PlatformOwnsSpawner(const WorkerSpawner& spawner) noexcept
{
    return spawner.pid > 0 && spawner.owner == getpid();
}

void PlatformStopSpawner(WorkerSpawner& spawner) noexcept
{
    if (PlatformOwnsSpawner(spawner))
    {
        Kill(spawner.pid, spawner.process);
        // Reaped at once when it has ended already; otherwise later, without
        // holding this process up.
        ReapWhenEnded(spawner.pid);
    }
    CloseIfOpen(spawner.socket);
    CloseIfOpen(spawner.process);
    spawner = WorkerSpawner{};
}

bool PlatformForkWorker(WorkerPreparation prepare, WorkerMain main, void* context,
                        WorkerProcess& worker) noexcept
{
    worker = WorkerProcess{};
    KeepChildrenUnreaped();
    const ForkedWorker forked = Fork(prepare, true, main, context);
    if (forked.pid < 0)
        return false;
    worker.pid = forked.pid;
    worker.socket = forked.socket;
    worker.process = forked.process;
    worker.owner = getpid();
    worker.child = true;
    return true;
}

WorkerAttempt PlatformSpawnWorker(const char* program, const char* role, WorkerProcess& worker) noexcept
{
    worker = WorkerProcess{};
    KeepChildrenUnreaped();
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return StartFailure(errno);
    // Nothing but the socket, in its place, and standard descriptors that
    // lead nowhere; every signal at its default action, none blocked.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    const bool described =
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDWR, 0) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, sockets[1], kSpawnedWorkerSocket) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, kSpawnedWorkerSocket + 1) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
        posix_spawnattr_setsigmask(&attributes, &none) == 0;
    char parent[24];
    std::snprintf(parent, sizeof parent, "%d", static_cast<int>(getpid()));
    char* const arguments[] = {const_cast<char*>(role), parent, nullptr};
    char* const environment[] = {nullptr};
    pid_t pid = -1;
    // The descriptions fail for want of memory alone.
    const int error =
        described ? posix_spawn(&pid, program, &actions, &attributes, arguments, environment) : ENOMEM;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(sockets[1]);
    if (error != 0)
    {
        close(sockets[0]);
        return StartFailure(error);
    }
    worker.pid = pid;
    worker.socket = sockets[0];
    worker.process = OpenProcessDescriptor(pid);
    worker.owner = getpid();
    worker.child = true;
    return WorkerAttempt::Succeeded;
}

bool PlatformRunSpawnedWorker(int argc, char** argv, const char* role, WorkerPreparation prepare,
                              WorkerMain main, void* context) noexcept
{
    if (argc != 2 || std::strcmp(argv[0], role) != 0)
        return false;
    char* end = nullptr;
    const long parent = std::strtol(argv[1], &end, 10);
    struct stat socket;
    if (end == argv[1] || *end != '\0' || parent <= 0 || fstat(kSpawnedWorkerSocket, &socket) != 0 ||
        !S_ISSOCK(socket.st_mode))
        _exit(1);
    RunWorker(kSpawnedWorkerSocket, static_cast<pid_t>(parent), false, prepare, main, context);
}

WorkerAttempt PlatformRequestWorker(WorkerSpawner& spawner, WorkerProcess& worker, int64_t allowance) noexcept
{
    worker = WorkerProcess{};
    const unsigned char request = 1;
    const WorkerAttempt attempt =
        !PlatformOwnsSpawner(spawner) ||
                RetryOnInterrupt(
                    [&] { return static_cast<int>(send(spawner.socket, &request, 1, MSG_NOSIGNAL)); }) != 1
            ? WorkerAttempt::FailedForGood
            : ReceiveWorker(spawner.socket, worker, MonotonicNanoseconds() + allowance);
    if (attempt != WorkerAttempt::Succeeded)
    {
        PlatformStopWorker(worker);
        return attempt;
    }
    worker.owner = getpid();
    return attempt;
}

WorkerAttempt PlatformAwaitWorker(WorkerProcess& worker, int64_t allowance) noexcept
{
    // Only a confined worker says it is ready. Its number stays its own from
    // here on, even after its end: the spawner reaps none until this process
    // asks for another, and this process reaps a child of its own only when
    // it stops it.
    unsigned char ready = 0;
    WorkerBudget budget = PlatformBeginWorkerBudget(worker, allowance, allowance);
    if (!PlatformOwnsWorker(worker) ||
        PlatformReceiveAll(worker.socket, &ready, 1, &budget) != ReceiveStatus::Received ||
        !IsWorkerReadySignal(ready))
    {
        PlatformStopWorker(worker);
        return IsWorkerRefusal(ready) ? WorkerAttempt::FailedForGood : WorkerAttempt::FailedForNow;
    }
    worker.schedule = OpenWorkerStatus(worker.pid, "schedstat");
    worker.memory = OpenWorkerStatus(worker.pid, "statm");
    // Without its size, the data limit counts from a fixed allowance for
    // what the worker holds, and the address space is left as it is.
    if (!ReadWorkerSize(worker.memory, worker.mapped, worker.heldData))
    {
        worker.mapped = 0;
        worker.heldData = 1ull << 30;
    }
    worker.dataLimit = SoftLimitOf(worker.pid, RLIMIT_DATA);
    worker.addressLimit = SoftLimitOf(worker.pid, RLIMIT_AS);
    worker.ready = true;
    return WorkerAttempt::Succeeded;
}

bool PlatformOwnsWorker(const WorkerProcess& worker) noexcept
{
    return worker.pid > 0 && worker.owner == getpid();
}

bool PlatformWorkerIsWaiting(const WorkerProcess& worker) noexcept
{
    pollfd state[2] = {{worker.socket, POLLIN, 0}, {worker.process, POLLIN, 0}};
    return PlatformOwnsWorker(worker) && worker.ready &&
           RetryOnInterrupt([&] { return poll(state, worker.process >= 0 ? 2 : 1, 0); }) == 0;
}

void PlatformStopWorker(WorkerProcess& worker) noexcept
{
    if (PlatformOwnsWorker(worker))
    {
        Kill(worker.pid, worker.process);
        // A child of this process is reaped at once when it has ended
        // already; otherwise later, without holding this process up.
        if (worker.child)
            ReapWhenEnded(worker.pid);
    }
    CloseIfOpen(worker.socket);
    CloseIfOpen(worker.process);
    CloseIfOpen(worker.schedule);
    CloseIfOpen(worker.memory);
    worker = WorkerProcess{};
}

bool PlatformLimitWorkerMemory(const WorkerProcess& worker, uint64_t allowance) noexcept
{
    // The data limit does not count the stack, which the worker can move and
    // grow (mremap) or split into stacks that each grow by the stack limit
    // again; the address space counts it with everything else (where the
    // worker's size could be read).
    return PlatformOwnsWorker(worker) && worker.ready &&
           LimitFromOutside(worker.pid, RLIMIT_DATA, worker.heldData, allowance, worker.dataLimit) &&
           (worker.mapped == 0 ||
            LimitFromOutside(worker.pid, RLIMIT_AS, worker.mapped, allowance, worker.addressLimit));
}
} // namespace ztplatform
