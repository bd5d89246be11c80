// How a worker process starts: afresh from this process's program
// (posix_spawn of /proc/self/exe) with nothing but its socket, or, where the
// program cannot be started so, forked from this process; and the worker's
// side of a fresh start, in the program's main.
#include "Platform/ZtPlatformWorkerHygiene.h"
#include "Platform/ZtPlatformWorkerProcess.h"
#include "Platform/ZtPlatformWorkerReaping.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ztplatform
{
namespace
{
// The program every worker starts afresh from: this process's own, as the
// kernel names it, whatever path this process was started by.
constexpr char kThisProgram[] = "/proc/self/exe";

// The descriptor of a worker's socket in a worker started afresh.
constexpr int kStartedWorkerSocket = 3;

int OpenProcessDescriptor(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// How a start of worker that failed with error came out: for now where the
// system had no process, descriptor or memory to spare just then.
WorkerAttempt StartFailure(WorkerProcess& worker, int error)
{
    NoteDescriptorShortage(worker, error);
    return error == EAGAIN || error == ENOMEM || error == EMFILE || error == ENFILE
               ? WorkerAttempt::FailedForNow
               : WorkerAttempt::FailedForGood;
}

// Holds the worker just started as pid, with this process's end of its
// socket.
void Hold(WorkerProcess& worker, pid_t pid, int socket)
{
    worker.pid = pid;
    worker.socket = socket;
    worker.process = OpenProcessDescriptor(pid);
    if (worker.process < 0)
        NoteDescriptorShortage(worker, errno);
    worker.owner = getpid();
}
} // namespace

WorkerAttempt PlatformStartWorker(const char* name, WorkerProcess& worker) noexcept
{
    worker = WorkerProcess{};
    KeepChildrenUnreaped();
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return StartFailure(worker, errno);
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
        posix_spawn_file_actions_adddup2(&actions, sockets[1], kStartedWorkerSocket) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, kStartedWorkerSocket + 1) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
        posix_spawnattr_setsigmask(&attributes, &none) == 0;
    char parent[24];
    std::snprintf(parent, sizeof parent, "%d", static_cast<int>(getpid()));
    char* const arguments[] = {const_cast<char*>(name), parent, nullptr};
    char* const environment[] = {nullptr};
    pid_t pid = -1;
    // The descriptions fail for want of memory alone.
    const int error =
        described ? posix_spawn(&pid, kThisProgram, &actions, &attributes, arguments, environment) : ENOMEM;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(sockets[1]);
    if (error != 0)
    {
        close(sockets[0]);
        return StartFailure(worker, error);
    }
    Hold(worker, pid, sockets[0]);
    return WorkerAttempt::Succeeded;
}

bool PlatformForkWorker(WorkerPreparation prepare, WorkerMain main, void* context,
                        WorkerProcess& worker) noexcept
{
    worker = WorkerProcess{};
    KeepChildrenUnreaped();
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return false;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
        RunNewWorker(sockets[1], parent, true, prepare, main, context);
    close(sockets[1]);
    if (pid < 0)
    {
        close(sockets[0]);
        return false;
    }
    Hold(worker, pid, sockets[0]);
    return true;
}

bool PlatformRunStartedWorker(int argc, char** argv, WorkerPreparation prepare, WorkerMain main,
                              void* context) noexcept
{
    if (argc != 2)
        return false;
    char* end = nullptr;
    const long parent = std::strtol(argv[1], &end, 10);
    struct stat socket;
    if (end == argv[1] || *end != '\0' || parent <= 0 || parent != getppid() ||
        fstat(kStartedWorkerSocket, &socket) != 0 || !S_ISSOCK(socket.st_mode))
        return false;
    RunNewWorker(kStartedWorkerSocket, static_cast<pid_t>(parent), false, prepare, main, context);
}
} // namespace ztplatform
