// Worker processes on real forks: a worker starts clean (nothing of what its
// parent held, read or set after the spawner started: no descriptor but its
// socket and standard error, no environment, no command line, not even
// without /proc, no capability), its confinement lets through its socket and
// memory within the limit its parent sets from outside and nothing else
// (each forbidden call kills it, a lookup by path is refused, a stack moved
// or split gets no memory past the limit, its text on standard error is
// bounded), its budget ends work that sleeps, spins or trickles but not work
// held up by its parent being stopped, a worker that ended is replaced, also
// after another process killed the spawner or the first worker, none is
// forked from a process that worked a while, and workers end with their
// parent. A start that fails for a passing reason (no process to spare) is
// tried again at the next one; after a worker refused to work (the system
// cannot confine it), none is asked for again.
#include "Process/ZtTLWorkerProcess.h"
#include "Clock/ZtTLClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using ztstd::ReceiveStatus;

constexpr int64_t kSecond = 1000000000;

// Workers answer one 32-bit word, whatever each test makes of it.
bool Answer(int socket, uint32_t word)
{
    return ztstd::SendAll(socket, &word, sizeof word, nullptr, 0);
}

// A worker that confines itself and answers word.
template <uint32_t word> void ConfineAndAnswer(int socket, void*)
{
    if (ztstd::ConfineWorker(socket))
        Answer(socket, word);
}

// For a worker: confines it and takes its order, a word; false when either
// fails (the worker then ends).
bool ConfineAndTakeOrder(int socket, uint32_t& order)
{
    return ztstd::ConfineWorker(socket) &&
           ztstd::ReceiveAll(socket, &order, sizeof order) == ReceiveStatus::Received;
}

// The worker's next word, within a budget generous enough for any machine.
uint32_t Receive(ztstd::CWorkerProcess& worker, ReceiveStatus expected = ReceiveStatus::Received)
{
    worker.BeginWork(30 * kSecond, 30 * kSecond);
    uint32_t word = 0;
    EXPECT_EQ(worker.Receive(&word, sizeof word), expected);
    return word;
}

bool IsDevNull(int descriptor)
{
    struct stat status, null;
    return fstat(descriptor, &status) == 0 && stat("/dev/null", &null) == 0 &&
           status.st_rdev == null.st_rdev && S_ISCHR(status.st_mode);
}

// Whether the only descriptors open are the standard ones and keep (besides
// the one that lists them).
bool OnlyStandardDescriptorsAnd(int keep)
{
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr)
        return false;
    bool only = true;
    while (const dirent* entry = readdir(directory))
    {
        const int descriptor = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && descriptor > 2 && descriptor != keep && descriptor != dirfd(directory))
            only = false;
    }
    closedir(directory);
    return only;
}

// Whether the command line the kernel shows for this process is blank.
bool CommandLineIsBlank()
{
    const int file = open("/proc/self/cmdline", O_RDONLY);
    char text[4096];
    const ssize_t n = file >= 0 ? read(file, text, sizeof text) : -1;
    if (file >= 0)
        close(file);
    for (ssize_t i = 0; i < n; ++i)
        if (text[i] != '\0')
            return false;
    return n >= 0;
}

// Whether this process holds no capability in effect (a worker of a run as
// root must not hold root's).
bool HoldsNoCapability()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("CapEff:"))
            return line.find_first_not_of("0\t ", 7) == std::string::npos;
    return false;
}

// Whether the name the executable was started by, which the kernel keeps at
// the top of the stack past the environment, is blank.
bool ExecutableNameIsBlank()
{
    const char* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    return name == nullptr || name[0] == '\0';
}

// Set by the test after the spawner started: a worker must not see it.
char g_LaterSecret[16] = "none";

// A worker that answers 1 when it holds nothing of what its parent set after
// it started, 0 otherwise.
void AnswerWhetherClean(int socket, void*)
{
    const bool clean = std::strcmp(g_LaterSecret, "none") == 0;
    if (ztstd::ConfineWorker(socket))
        Answer(socket, clean ? 1 : 0);
}

TEST(WorkerProcessTest, WorkerStartsCleanAndHoldsNothingOfItsParent)
{
    ztstd::CWorkerProcess worker;
    ASSERT_TRUE(worker.Prepare(
        nullptr,
        [](int socket, void*)
        {
            const bool clean = OnlyStandardDescriptorsAnd(socket) && IsDevNull(STDIN_FILENO) &&
                               IsDevNull(STDOUT_FILENO) && fcntl(STDERR_FILENO, F_GETFD) != -1 &&
                               environ[0] == nullptr && CommandLineIsBlank() && ExecutableNameIsBlank() &&
                               HoldsNoCapability() && std::strcmp(g_LaterSecret, "none") == 0;
            if (ztstd::ConfineWorker(socket))
                Answer(socket, clean ? 1 : 0);
        },
        nullptr));
    // What this process holds from now on stays out of its workers' reach.
    std::strcpy(g_LaterSecret, "secret");
    const int laterFile = open("/dev/zero", O_RDONLY); // not close-on-exec
    ASSERT_GE(laterFile, 0);
    ASSERT_TRUE(worker.Start());
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_EQ(Receive(worker), 1u);
    close(laterFile);
    std::strcpy(g_LaterSecret, "none");
}

// What a confined worker tries, and whether it is killed for it.
enum class Attempt : uint32_t
{
    OtherCall,      // an ordinary call off the list
    RaiseLimit,     // its own data limit back up
    SharedMemory,   // a shared mapping, which the data limit does not count
    GrowingMemory,  // a mapping that grows down, likewise
    MapFile,        // a mapping of a file it holds: standard error's, were it readable
    UrgentData,     // a byte sent out of band
    PassDescriptor, // a descriptor sent along, which would count against the user's in flight
    Peek,           // a look at its socket without taking the bytes
    StatPath,       // a lookup of a file by path, through the empty-path form
};

void Try(int socket, Attempt attempt)
{
    switch (attempt)
    {
    case Attempt::OtherCall:
        getppid();
        break;
    case Attempt::RaiseLimit:
    {
        const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
        syscall(SYS_prlimit64, 0, RLIMIT_DATA, &unlimited, nullptr);
        break;
    }
    case Attempt::SharedMemory:
        mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        break;
    case Attempt::GrowingMemory:
        mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_GROWSDOWN, -1, 0);
        break;
    case Attempt::MapFile:
        mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, STDERR_FILENO, 0);
        break;
    case Attempt::UrgentData:
    {
        const char byte = 'x';
        send(socket, &byte, 1, MSG_OOB | MSG_NOSIGNAL);
        break;
    }
    case Attempt::PassDescriptor:
    {
        char byte = 'x';
        iovec part = {&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        const int descriptor = STDERR_FILENO;
        std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
        sendmsg(socket, &message, MSG_NOSIGNAL);
        break;
    }
    case Attempt::Peek:
    {
        char byte;
        recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        break;
    }
    case Attempt::StatPath:
    {
        struct stat status;
        // Refused without looking the path up: no size of the file comes back.
        const long result = syscall(SYS_newfstatat, STDERR_FILENO, "/etc/passwd", &status, AT_EMPTY_PATH);
        Answer(socket, result == -1 && errno == EPERM ? 7 : 0);
        return;
    }
    }
    Answer(socket, 9); // only when the attempt was let through
}

// Once confined, the worker still talks on its socket; each attempt below
// kills it, but for the lookup by path, which is refused. The worker's first
// answer tells which attempt it makes.
TEST(WorkerProcessTest, ConfinementLetsThroughOnlyWhatWorkNeeds)
{
    const struct
    {
        Attempt attempt;
        bool killed;
    } cases[] = {{Attempt::OtherCall, true},      {Attempt::RaiseLimit, true}, {Attempt::SharedMemory, true},
                 {Attempt::GrowingMemory, true},  {Attempt::MapFile, true},    {Attempt::UrgentData, true},
                 {Attempt::PassDescriptor, true}, {Attempt::Peek, true},       {Attempt::StatPath, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.attempt));
        ztstd::CWorkerProcess worker;
        ASSERT_TRUE(worker.Prepare(
            nullptr,
            [](int socket, void*)
            {
                uint32_t attempt;
                if (ConfineAndTakeOrder(socket, attempt))
                    Try(socket, static_cast<Attempt>(attempt));
            },
            nullptr));
        ASSERT_TRUE(worker.Start());
        const uint32_t attempt = static_cast<uint32_t>(c.attempt);
        worker.BeginWork(30 * kSecond, 30 * kSecond);
        ASSERT_TRUE(worker.Send(&attempt, sizeof attempt, nullptr, 0));
        if (c.killed)
            Receive(worker, ReceiveStatus::Closed);
        else
            EXPECT_EQ(Receive(worker), 7u);
    }
}

// The memory limit is set from outside: within it allocation succeeds,
// beyond it fails (under the address sanitizer, whose allocator does not
// return null, the worker ends instead).
TEST(WorkerProcessTest, MemoryLimitIsSetFromOutside)
{
    ztstd::CWorkerProcess worker;
    ASSERT_TRUE(worker.Prepare(
        nullptr,
        [](int socket, void*)
        {
            uint32_t go;
            if (!ConfineAndTakeOrder(socket, go))
                return;
            void* within = std::malloc(16u << 20);
            if (within != nullptr)
                std::memset(within, 1, 16u << 20);
            Answer(socket, within != nullptr ? 1 : 0);
            void* beyond = std::malloc(256u << 20);
            Answer(socket, beyond == nullptr ? 2 : 0);
            std::free(within);
            std::free(beyond);
        },
        nullptr));
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.LimitMemory(64u << 20));
    const uint32_t go = 1;
    worker.BeginWork(30 * kSecond, 30 * kSecond);
    ASSERT_TRUE(worker.Send(&go, sizeof go, nullptr, 0));
    EXPECT_EQ(Receive(worker), 1u);
    uint32_t beyond = 0;
    const ReceiveStatus status = worker.Receive(&beyond, sizeof beyond);
    if (status == ReceiveStatus::Received)
        EXPECT_EQ(beyond, 2u);
    else
        EXPECT_EQ(status, ReceiveStatus::Closed);
}

// Sleeps for a while by the one timed wait the confinement allows.
void Nap(int64_t nanoseconds)
{
    uint32_t word = 0;
    const timespec span = {static_cast<time_t>(nanoseconds / kSecond),
                           static_cast<long>(nanoseconds % kSecond)};
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, &span, nullptr, 0);
}

// How a worker keeps its parent waiting.
enum class Stall : uint32_t
{
    Sleep,   // sends nothing and waits
    Spin,    // computes for ever
    Trickle, // sends its answer a byte at a time, with naps between
};

// Each way of stalling is cut off by the part of the budget it spends, long
// before the other part would end it.
TEST(WorkerProcessTest, BudgetEndsWorkThatSleepsSpinsOrTrickles)
{
    const struct
    {
        Stall stall;
        int64_t processor;
        int64_t sleep;
    } cases[] = {{Stall::Sleep, 60 * kSecond, kSecond / 2},
                 {Stall::Spin, kSecond / 2, 60 * kSecond},
                 {Stall::Trickle, 60 * kSecond, kSecond / 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.stall));
        ztstd::CWorkerProcess worker;
        ASSERT_TRUE(worker.Prepare(
            nullptr,
            [](int socket, void*)
            {
                uint32_t stall;
                if (!ConfineAndTakeOrder(socket, stall))
                    return;
                if (stall == static_cast<uint32_t>(Stall::Spin))
                    for (volatile bool forever = true; forever;)
                    {
                    }
                for (;;)
                {
                    if (stall == static_cast<uint32_t>(Stall::Trickle))
                    {
                        const char byte = 0;
                        ztstd::SendAll(socket, &byte, 1, nullptr, 0);
                    }
                    Nap(kSecond / 20);
                }
            },
            nullptr));
        ASSERT_TRUE(worker.Start());
        const uint32_t stall = static_cast<uint32_t>(c.stall);
        worker.BeginWork(c.processor, c.sleep);
        ASSERT_TRUE(worker.Send(&stall, sizeof stall, nullptr, 0));
        char answer[4096];
        const int64_t start = ztstd::MonotonicNanoseconds();
        EXPECT_EQ(worker.Receive(answer, sizeof answer), ReceiveStatus::TimedOut);
        EXPECT_LT(ztstd::MonotonicNanoseconds() - start, 30 * kSecond);
        worker.Stop();
        EXPECT_FALSE(worker.IsRunning());
        EXPECT_EQ(worker.Receive(answer, 1), ReceiveStatus::Closed);
    }
}

// A worker that gives way to other processes for ever, on a processor
// another process keeps busy, spends its processor time all the same: giving
// way answers at once inside the worker's confinement. (Otherwise it would
// spend almost all its time waiting for the processor, which counts neither
// as its processor time nor as sleep.) The busy process stops after 20
// seconds, so that a worker that does give way ends late, not never.
TEST(WorkerProcessTest, WorkerThatGivesWayOnABusyProcessorSpendsItsProcessorTime)
{
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    int first = 0;
    while (first < CPU_SETSIZE - 1 && !CPU_ISSET(first, &all))
        ++first;
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const pid_t busy = fork();
    if (busy == 0)
    {
        const int64_t end = ztstd::MonotonicNanoseconds() + 20 * kSecond;
        while (ztstd::MonotonicNanoseconds() < end)
        {
        }
        _exit(0);
    }
    ASSERT_GT(busy, 0);
    {
        ztstd::CWorkerProcess worker;
        ASSERT_TRUE(worker.Prepare(
            nullptr,
            [](int socket, void*)
            {
                uint32_t order;
                if (!ConfineAndTakeOrder(socket, order))
                    return;
                for (;;)
                    syscall(SYS_sched_yield);
            },
            nullptr));
        ASSERT_TRUE(worker.Start());
        worker.BeginWork(kSecond / 2, 60 * kSecond);
        const uint32_t go = 1;
        ASSERT_TRUE(worker.Send(&go, sizeof go, nullptr, 0));
        uint32_t answer;
        const int64_t start = ztstd::MonotonicNanoseconds();
        EXPECT_EQ(worker.Receive(&answer, sizeof answer), ReceiveStatus::TimedOut);
        EXPECT_LT(ztstd::MonotonicNanoseconds() - start, 10 * kSecond);
        worker.Stop();
    }
    kill(busy, SIGKILL);
    waitpid(busy, nullptr, 0);
    sched_setaffinity(0, sizeof all, &all);
}

// A worker that ended after its last answer is replaced by the next Start,
// so the next request does not fail for what became of the last one.
TEST(WorkerProcessTest, StartReplacesAWorkerThatEnded)
{
    ztstd::CWorkerProcess worker;
    ASSERT_TRUE(worker.Prepare(
        nullptr,
        [](int socket, void*)
        {
            uint32_t question;
            if (ConfineAndTakeOrder(socket, question))
                Answer(socket, question + 1);
        },
        nullptr));
    for (uint32_t question = 1; question <= 3; ++question)
    {
        ASSERT_TRUE(worker.Start());
        worker.BeginWork(30 * kSecond, 30 * kSecond);
        ASSERT_TRUE(worker.Send(&question, sizeof question, nullptr, 0));
        EXPECT_EQ(Receive(worker), question + 1);
        // The worker ends after answering; wait until its end shows.
        Receive(worker, ReceiveStatus::Closed);
    }
}

// Workers made so far, counted across the processes that make them.
std::atomic<int>* g_WorkersMade = nullptr;

// Answers the calls that set up a system-call filter as a kernel without
// seccomp does, for this process from now on.
bool HideSeccomp()
{
    sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_seccomp, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_SECCOMP, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program = {static_cast<unsigned short>(std::size(rules)), rules};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A worker that cannot be confined (on a system without seccomp) refuses to
// work: it is never handed work, and no further worker is asked for. One
// that ends without a word before it got ready is a passing failure: each
// Start asks for a new worker.
TEST(WorkerProcessTest, WorkerThatCannotBeConfinedRefusesAndNoneIsAskedForAgain)
{
    void* shared =
        mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    g_WorkersMade = new (shared) std::atomic<int>(0);
    const struct
    {
        const char* name;
        ztstd::WorkerMain main;
        int made; // after two Starts: the first worker, and those asked for
    } cases[] = {{"cannot be confined",
                  [](int socket, void*)
                  {
                      ++*g_WorkersMade;
                      if (HideSeccomp())
                          ztstd::ConfineWorker(socket);
                  },
                  1},
                 {"ends without a word", [](int, void*) { ++*g_WorkersMade; }, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        *g_WorkersMade = 0;
        ztstd::CWorkerProcess worker;
        ASSERT_TRUE(worker.Prepare(nullptr, c.main, nullptr));
        EXPECT_FALSE(worker.Start());
        EXPECT_FALSE(worker.IsRunning());
        EXPECT_FALSE(worker.Start());
        EXPECT_EQ(g_WorkersMade->load(), c.made);
    }
    munmap(shared, sizeof(std::atomic<int>));
}

// With SIGCHLD ignored, the kernel would reap ended children by itself and
// their numbers could pass to other processes: the spawner sets it back.
TEST(WorkerProcessTest, IgnoredChildSignalIsSetBack)
{
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
    ztstd::CWorkerProcess worker;
    ASSERT_TRUE(worker.Prepare(nullptr, ConfineAndAnswer<5>, nullptr));
    struct sigaction now = {};
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    ASSERT_TRUE(worker.Start());
    EXPECT_EQ(Receive(worker), 5u);
    sigaction(SIGCHLD, &previous, nullptr);
}

// A worker whose parent dies is killed with it rather than left behind, also
// one busy with work and not looking at its socket; so is the spawner.
TEST(WorkerProcessTest, WorkerEndsWithItsParent)
{
    // This process adopts the orphans, so that it can wait for them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const pid_t parent = fork();
    if (parent == 0)
    {
        ztstd::CWorkerProcess worker;
        const bool started = worker.Prepare(
                                 nullptr,
                                 [](int socket, void*)
                                 {
                                     if (!ztstd::ConfineWorker(socket))
                                         return;
                                     for (volatile bool busy = true; busy;)
                                     {
                                     }
                                 },
                                 nullptr) &&
                             worker.Start();
        _exit(started ? 0 : 1);
    }
    ASSERT_GT(parent, 0);
    int status = 0;
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The orphans (the spawner, the busy worker and the one it may have made
    // ready), which would otherwise live for ever, end by themselves: killed
    // with their parent, or ended on finding it gone. Every child of this
    // process ends so, and the busy worker can only have been killed.
    int killed = 0;
    for (int wait = 0; wait < 3000; ++wait)
    {
        const pid_t orphan = waitpid(-1, &status, WNOHANG);
        if (orphan < 0)
            break;
        if (orphan == 0)
        {
            usleep(10000);
            continue;
        }
        killed += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 1 : 0;
    }
    EXPECT_EQ(errno, ECHILD);
    EXPECT_GE(killed, 1);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}
// Exit codes of the scenarios that run in a child of the test.
constexpr int kHeld = 0;
constexpr int kBroken = 1;
constexpr int kCannotRun = 2; // the machine does not allow the scenario

// Runs scenario in a child of this process, so that what it changes (its
// mounts, its user, its standard error) stays there; its exit code.
template <typename Scenario> int RunInChild(Scenario scenario)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(scenario());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// For a scenario: makes it a user held to its number of processes, which
// root is not; false when it cannot be made one.
bool BecomeHeldToProcessLimit()
{
    return getuid() != 0 || (setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0);
}

// For a scenario: whether the worker answers word (Receive reports to the
// test's own process only).
bool Answers(ztstd::CWorkerProcess& worker, uint32_t word)
{
    uint32_t answer = 0;
    worker.BeginWork(30 * kSecond, 30 * kSecond);
    return worker.Receive(&answer, sizeof answer) == ReceiveStatus::Received && answer == word;
}

// Without /proc (a mount namespace where it is not mounted), a worker cannot
// read where its command line and environment lie, and must still wipe them.
const char* g_FirstArgument = nullptr;
const char* g_FirstEnvironmentString = nullptr;

TEST(WorkerProcessTest, CommandLineAndEnvironmentAreWipedWithoutProc)
{
    if (getuid() != 0)
        GTEST_SKIP() << "unmounting /proc in a mount namespace needs root";
    g_FirstArgument = program_invocation_name;
    g_FirstEnvironmentString = environ[0];
    ASSERT_NE(g_FirstEnvironmentString, nullptr);
    const int result = RunInChild(
        []
        {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                umount2("/proc", MNT_DETACH) != 0)
                return kCannotRun;
            ztstd::CWorkerProcess worker;
            if (!worker.Prepare(
                    nullptr,
                    [](int socket, void*)
                    {
                        const bool wiped = g_FirstArgument[0] == '\0' &&
                                           g_FirstEnvironmentString[0] == '\0' && ExecutableNameIsBlank();
                        if (ztstd::ConfineWorker(socket))
                            Answer(socket, wiped ? 1 : 0);
                    },
                    nullptr))
                return kCannotRun;
            // The first worker, then one of the spawner's.
            for (int round = 0; round < 2; ++round)
            {
                uint32_t wiped = 0;
                worker.BeginWork(30 * kSecond, 30 * kSecond);
                if (!worker.Start() || worker.Receive(&wiped, sizeof wiped) != ReceiveStatus::Received)
                    return kCannotRun;
                if (wiped != 1)
                    return kBroken;
                worker.Stop();
            }
            return kHeld;
        });
    ASSERT_NE(result, kCannotRun) << "no mount namespace without /proc could be made";
    EXPECT_EQ(result, kHeld);
}

// The memory a worker gets through its stack, which the data limit does not
// count: a page of it moved elsewhere and grown (mremap keeps it a stack),
// or stacks split off one below the other (each may grow by the stack limit
// again), each piece touched.
enum class StackMemory : uint32_t
{
    Moved,
    Split,
};

constexpr size_t kPageBytes = 4096;
constexpr size_t kStackPieceBytes = 2u << 20;

// An address well below this frame, on the stack (touching it grows the
// stack down to it).
__attribute__((no_sanitize("address"))) uintptr_t BelowThisFrame()
{
    volatile char local = 0;
    return (reinterpret_cast<uintptr_t>(&local) & ~uintptr_t(kPageBytes - 1)) - (256u << 10);
}

__attribute__((no_sanitize("address"))) bool TakeThroughTheStack(StackMemory way, size_t bytes)
{
    uintptr_t at = BelowThisFrame();
    if (way == StackMemory::Moved)
    {
        *reinterpret_cast<volatile char*>(at) = 1;
        void* moved = mremap(reinterpret_cast<void*>(at), kPageBytes, bytes, MREMAP_MAYMOVE);
        return moved != MAP_FAILED && madvise(moved, bytes, MADV_POPULATE_WRITE) == 0;
    }
    for (size_t taken = 0; taken < bytes; taken += kStackPieceBytes)
    {
        for (size_t piece = 0; piece < kStackPieceBytes; piece += kPageBytes)
        {
            at -= kPageBytes;
            *reinterpret_cast<volatile char*>(at) = 1;
        }
        // The page above the lowest one goes: the lowest is a stack of its own.
        if (munmap(reinterpret_cast<void*>(at + kPageBytes), kPageBytes) != 0)
            return false;
    }
    return true;
}

TEST(WorkerProcessTest, StackGivesNoMemoryBeyondTheLimit)
{
    for (const StackMemory way : {StackMemory::Moved, StackMemory::Split})
    {
        SCOPED_TRACE(static_cast<int>(way));
        ztstd::CWorkerProcess worker;
        ASSERT_TRUE(worker.Prepare(
            nullptr,
            [](int socket, void*)
            {
                uint32_t way;
                if (!ConfineAndTakeOrder(socket, way))
                    return;
                Answer(socket, TakeThroughTheStack(static_cast<StackMemory>(way), 256u << 20) ? 1 : 0);
            },
            nullptr));
        ASSERT_TRUE(worker.Start());
        ASSERT_TRUE(worker.LimitMemory(64u << 20));
        const uint32_t wayCode = static_cast<uint32_t>(way);
        worker.BeginWork(30 * kSecond, 30 * kSecond);
        ASSERT_TRUE(worker.Send(&wayCode, sizeof wayCode, nullptr, 0));
        // Refused, or killed for trying.
        uint32_t taken = 0;
        const ReceiveStatus status = worker.Receive(&taken, sizeof taken);
        if (status == ReceiveStatus::Received)
            EXPECT_EQ(taken, 0u);
        else
            EXPECT_EQ(status, ReceiveStatus::Closed);
    }
}

// A worker's text on standard error reaches nothing: not this process's
// standard error (here a file), whatever the worker writes (64 MiB).
TEST(WorkerProcessTest, WorkersTextOnStandardErrorReachesNothing)
{
    char directory[] = "/tmp/zt-worker-stderr-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string path = std::string(directory) + "/stderr";
    const int result = RunInChild(
        [&]
        {
            const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (file < 0 || dup2(file, STDERR_FILENO) < 0)
                return kCannotRun;
            close(file);
            ztstd::CWorkerProcess worker;
            if (!worker.Prepare(
                    nullptr,
                    [](int socket, void*)
                    {
                        if (!ztstd::ConfineWorker(socket))
                            return;
                        static char text[1 << 20];
                        std::memset(text, 'x', sizeof text);
                        for (int i = 0; i < 64; ++i)
                            if (write(STDERR_FILENO, text, sizeof text) <= 0)
                                break;
                        Answer(socket, 1);
                    },
                    nullptr) ||
                !worker.Start())
                return kCannotRun;
            uint32_t done = 0;
            worker.BeginWork(30 * kSecond, 30 * kSecond);
            worker.Receive(&done, sizeof done);
            return kHeld;
        });
    struct stat written = {};
    const int found = stat(path.c_str(), &written);
    unlink(path.c_str());
    rmdir(directory);
    ASSERT_EQ(result, kHeld);
    ASSERT_EQ(found, 0);
    EXPECT_EQ(written.st_size, 0);
}

// A worker that this process keeps waiting, by being stopped (job control)
// while the worker sends to it, is not asleep on its own account: once this
// process goes on, the work completes. (The stop comes while this process
// waits for the answer, which the worker sends after a nap.)
TEST(WorkerProcessTest, ParentStoppedForAWhileDoesNotFailItsWorker)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0)
    {
        close(ready[0]);
        ztstd::CWorkerProcess worker;
        if (!worker.Prepare(
                nullptr,
                [](int socket, void*)
                {
                    uint32_t go;
                    if (!ConfineAndTakeOrder(socket, go))
                        return;
                    Nap(kSecond / 2);
                    static char answer[16 << 20];
                    ztstd::SendAll(socket, answer, sizeof answer, nullptr, 0);
                },
                nullptr) ||
            !worker.Start())
            _exit(kCannotRun);
        const uint32_t go = 1;
        worker.BeginWork(30 * kSecond, kSecond);
        if (!worker.Send(&go, sizeof go, nullptr, 0) || write(ready[1], &go, 1) != 1)
            _exit(kCannotRun);
        static char answer[16 << 20];
        _exit(worker.Receive(answer, sizeof answer) == ReceiveStatus::Received ? kHeld : kBroken);
    }
    ASSERT_GT(child, 0);
    close(ready[1]);
    char byte;
    const bool receiving = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (receiving)
    {
        usleep(300000);
        kill(child, SIGSTOP);
        sleep(3);
        kill(child, SIGCONT);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(receiving);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kHeld);
}

// This process's children now.
std::set<pid_t> Children()
{
    std::set<pid_t> children;
    DIR* tasks = opendir("/proc/self/task");
    while (tasks != nullptr)
    {
        const dirent* task = readdir(tasks);
        if (task == nullptr)
            break;
        std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
        for (pid_t pid; list >> pid;)
            children.insert(pid);
    }
    if (tasks != nullptr)
        closedir(tasks);
    return children;
}

// The process that prepares, shared with the children: each writes its
// number there before it prepares, which takes a while.
pid_t* g_Preparing = nullptr;

void PrepareSlowly(void*)
{
    *g_Preparing = getpid();
    Nap(kSecond / 2);
}

// Another process of the user may kill the first worker before it got
// ready: the spawner makes one in its place. It may kill the spawner: the
// first worker still serves, and once a new worker is needed none comes,
// without a wait.
TEST(WorkerProcessTest, KilledFirstWorkerIsReplacedAndAKilledSpawnerGivesNoMore)
{
    void* shared = mmap(nullptr, sizeof(pid_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    g_Preparing = static_cast<pid_t*>(shared);
    for (const bool killSpawner : {true, false})
    {
        SCOPED_TRACE(killSpawner ? "spawner killed" : "first worker killed");
        *g_Preparing = 0;
        const std::set<pid_t> before = Children();
        ztstd::CWorkerProcess worker;
        ASSERT_TRUE(worker.Prepare(PrepareSlowly, ConfineAndAnswer<3>, nullptr));
        // The two new children: the first worker, which prepares at once,
        // and the spawner, which prepares only when asked for a worker.
        for (int wait = 0; wait < 3000 && *g_Preparing == 0; ++wait)
            usleep(10000);
        const pid_t first = *g_Preparing;
        pid_t spawner = -1;
        for (const pid_t pid : Children())
            if (!before.contains(pid) && pid != first)
                spawner = pid;
        ASSERT_GT(first, 0);
        ASSERT_GT(spawner, 0);
        const pid_t victim = killSpawner ? spawner : first;
        ASSERT_EQ(kill(victim, SIGKILL), 0);
        // Seen dead before the work starts.
        siginfo_t ended = {};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(victim), &ended, WEXITED | WNOWAIT), 0);
        ASSERT_TRUE(worker.Start());
        EXPECT_EQ(Receive(worker), 3u);
        worker.Stop();
        const int64_t start = ztstd::MonotonicNanoseconds();
        const bool next = worker.Start();
        EXPECT_EQ(next, !killSpawner);
        if (next)
        {
            EXPECT_EQ(Receive(worker), 3u);
        }
        EXPECT_LT(ztstd::MonotonicNanoseconds() - start, 10 * kSecond);
    }
    munmap(shared, sizeof(pid_t));
}

// Where the first fork failed (no process to spare), a later request must
// not fork a worker from this process as it is by then: the worker would
// hold what it read and set in between.
TEST(WorkerProcessTest, NoWorkerIsForkedFromAProcessThatWorkedAWhile)
{
    const int result = RunInChild(
        []
        {
            if (!BecomeHeldToProcessLimit())
                return kCannotRun;
            rlimit processes{};
            if (getrlimit(RLIMIT_NPROC, &processes) != 0)
                return kCannotRun;
            const rlimit none = {1, processes.rlim_max};
            if (setrlimit(RLIMIT_NPROC, &none) != 0)
                return kCannotRun;
            ztstd::CWorkerProcess worker;
            if (worker.Prepare(nullptr, AnswerWhetherClean, nullptr))
                return kCannotRun;
            std::strcpy(g_LaterSecret, "secret");
            if (setrlimit(RLIMIT_NPROC, &processes) != 0)
                return kCannotRun;
            return !worker.Start() || Answers(worker, 1) ? kHeld : kBroken;
        });
    ASSERT_NE(result, kCannotRun) << "no fork could be made to fail";
    EXPECT_EQ(result, kHeld);
}

// Whether pid runs under a system-call filter (a confined worker).
bool IsConfined(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Seccomp:"))
            return line.find('2') != std::string::npos;
    return false;
}

// The spawner has no process to spare when a worker is asked for (the
// user's process limit, lowered for it alone): that Start fails, and the
// next one, once the limit is back, gets a worker.
TEST(WorkerProcessTest, WorkerTheSpawnerCouldNotMakeIsMadeAtTheNextStart)
{
    const int result = RunInChild(
        []
        {
            if (!BecomeHeldToProcessLimit())
                return kCannotRun;
            const std::set<pid_t> before = Children();
            ztstd::CWorkerProcess worker;
            if (!worker.Prepare(nullptr, ConfineAndAnswer<4>, nullptr) || !worker.Start() ||
                !Answers(worker, 4))
                return kCannotRun;
            // The spawner: the new child that is not the first worker, which
            // is confined by now.
            pid_t spawner = -1;
            for (const pid_t pid : Children())
                if (!before.contains(pid) && !IsConfined(pid))
                    spawner = pid;
            rlimit processes{};
            if (spawner < 0 || prlimit(spawner, RLIMIT_NPROC, nullptr, &processes) != 0)
                return kCannotRun;
            const rlimit none = {1, processes.rlim_max};
            if (prlimit(spawner, RLIMIT_NPROC, &none, nullptr) != 0)
                return kCannotRun;
            worker.Stop();
            if (worker.Start())
                return kCannotRun;
            if (prlimit(spawner, RLIMIT_NPROC, &processes, nullptr) != 0)
                return kCannotRun;
            return worker.Start() && Answers(worker, 4) ? kHeld : kBroken;
        });
    ASSERT_NE(result, kCannotRun) << "no fork of the spawner could be made to fail";
    EXPECT_EQ(result, kHeld);
}
} // namespace
