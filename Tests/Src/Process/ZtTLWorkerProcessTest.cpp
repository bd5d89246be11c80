// Worker processes as they ship: each starts afresh from this test program as
// a worker of a role, and holds nothing of its parent (no descriptor but its
// socket, standard input, output and error on /dev/null, no environment, no
// command line but its name and its parent's number, no capability, no
// privileges to gain, no core file, and it dies with its parent). Its
// confinement lets through its socket and memory within the limit its
// parent sets from outside and nothing else (each forbidden call kills it, a
// lookup by path is refused, a stack moved or split gets no memory past the
// limit, its text on standard error reaches nothing). Its budget ends work
// that sleeps, spins or trickles by the part of it that work spends, but not
// work held up by its parent being stopped (a continuation that no stop came
// before excuses nothing). A worker that ended, or was killed before it got
// ready, is replaced; a start that failed for a passing reason is tried again
// at the next one; after a worker refused to work (the system cannot confine
// it), none is started again. Where the program cannot
// be started afresh (no /proc), the one worker is forked as its parent
// prepares, wipes what it inherited, is held to an address space all the
// same, and no other comes, least of all one forked from a process that
// worked a while. A process that bears a role's name but was not started as
// a worker says so.
#include "Process/ZtTLWorkerProcess.h"

#include "Base/ZtTLErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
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
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using ztstd::CWorkerRole;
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

// Sleeps for a while by the one timed wait the confinement allows.
void Nap(int64_t nanoseconds)
{
    uint32_t word = 0;
    const timespec span = {static_cast<time_t>(nanoseconds / kSecond),
                           static_cast<long>(nanoseconds % kSecond)};
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, &span, nullptr, 0);
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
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

// Whether pid runs under a system-call filter (a confined worker).
bool IsConfined(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Seccomp:"))
            return line.find('2') != std::string::npos;
    return false;
}

// The confined worker among the children this process has started since
// before, or -1.
pid_t ConfinedWorkerSince(const std::set<pid_t>& before)
{
    for (const pid_t pid : Children())
        if (!before.contains(pid) && IsConfined(pid))
            return pid;
    return -1;
}

// The processor time pid has spent, in nanoseconds (-1 when unknown).
int64_t ProcessorTimeOf(pid_t pid)
{
    long long spent = -1;
    std::ifstream("/proc/" + std::to_string(pid) + "/schedstat") >> spent;
    return spent;
}

// The state letter of pid's /proc stat line ('R', 'S', 'T', 'Z' ...), or 0.
char StateOf(pid_t pid)
{
    const std::string line = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() ? line[name + 2] : 0;
}

// Waits until pid is in state, as long as it takes; false when it ended
// first.
bool AwaitState(pid_t pid, char state)
{
    for (char now = StateOf(pid); now != state; now = StateOf(pid))
    {
        if (now == 0 || now == 'Z')
            return false;
        Nap(kSecond / 1000);
    }
    return true;
}

// A directory this test process shares with its workers, named by its
// number, which a worker finds by its parent's: what a worker notes there
// before it confines itself, and what it waits for there, pass beside the
// socket that its parent's library reads. A directory of that name found
// there is an earlier process's that ended before it removed it (killed in
// the middle of a test, say), whose number came round again: it goes first.
class CWorkerNotes
{
public:
    CWorkerNotes()
    {
        std::error_code ignored;
        std::filesystem::remove_all(DirectoryOf(getpid()), ignored);
        std::filesystem::create_directory(DirectoryOf(getpid()));
    }
    ~CWorkerNotes()
    {
        std::error_code ignored;
        std::filesystem::remove_all(DirectoryOf(getpid()), ignored);
    }
    CWorkerNotes(const CWorkerNotes&) = delete;
    CWorkerNotes& operator=(const CWorkerNotes&) = delete;

    static std::string DirectoryOf(pid_t parent) { return "/tmp/zt-worker-notes-" + std::to_string(parent); }
    // The note of that name of this process's workers.
    static std::string Path(const char* name) { return DirectoryOf(getpid()) + "/" + name; }
    // For a worker: its parent's note of that name.
    static std::string ParentsPath(const char* name) { return DirectoryOf(getppid()) + "/" + name; }
};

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

// Set by the test after it prepared its worker: the worker must not see it.
char g_LaterSecret[16] = "none";

// What a worker started afresh checks of itself, one bit for each check that
// fails: 0 when it holds nothing of its parent.
enum CleanStart : uint32_t
{
    kOtherDescriptors = 1, // anything open but its socket and standard ones
    kStandardOpen = 2,     // standard input, output or error leads somewhere
    kEnvironment = 4,      // an environment
    kCommandLine = 8,      // a command line but its name and its parent's number
    kCapabilities = 16,    // a capability in effect
    kPrivileges = 32,      // privileges to gain (no "no new privileges")
    kCoreFile = 64,        // a core file it may write
    kOutlivesParent = 128, // no death with its parent
    kParentsMemory = 256,  // what its parent set after preparing
};

constexpr char kCleanWorkerName[] = "zt-test-clean-worker";

void AnswerHowCleanItStarted(int socket, void*)
{
    const std::string commandLine =
        std::string(kCleanWorkerName) + '\0' + std::to_string(getppid()) + std::string(1, '\0');
    rlimit core{};
    int deathSignal = 0;
    uint32_t failed = 0;
    const auto check = [&failed](bool held, CleanStart what) { failed |= held ? 0u : uint32_t(what); };
    check(OnlyStandardDescriptorsAnd(socket), kOtherDescriptors);
    check(IsDevNull(STDIN_FILENO) && IsDevNull(STDOUT_FILENO) && IsDevNull(STDERR_FILENO), kStandardOpen);
    check(environ[0] == nullptr, kEnvironment);
    check(ReadWhole("/proc/self/cmdline") == commandLine, kCommandLine);
    check(HoldsNoCapability(), kCapabilities);
    check(prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1, kPrivileges);
    check(getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0, kCoreFile);
    check(prctl(PR_GET_PDEATHSIG, &deathSignal) == 0 && deathSignal == SIGKILL, kOutlivesParent);
    check(std::strcmp(g_LaterSecret, "none") == 0, kParentsMemory);
    if (ztstd::ConfineWorker(socket))
        Answer(socket, failed);
}

const CWorkerRole g_CleanWorker(kCleanWorkerName, nullptr, AnswerHowCleanItStarted, nullptr);

TEST(WorkerProcessTest, WorkerStartsCleanAndHoldsNothingOfItsParent)
{
    ztstd::CWorkerProcess worker;
    ASSERT_TRUE(worker.Prepare(g_CleanWorker));
    // What this process holds from now on stays out of its workers' reach,
    // the first one's and the next one's.
    std::strcpy(g_LaterSecret, "secret");
    const int laterFile = open("/dev/zero", O_RDONLY); // not close-on-exec
    ASSERT_GE(laterFile, 0);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(worker.Start());
        EXPECT_TRUE(worker.IsRunning());
        EXPECT_EQ(Receive(worker), 0u);
        worker.Stop();
    }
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

const CWorkerRole g_TryingWorker(
    "zt-test-trying-worker", nullptr,
    [](int socket, void*)
    {
        uint32_t attempt;
        if (ConfineAndTakeOrder(socket, attempt))
            Try(socket, static_cast<Attempt>(attempt));
    },
    nullptr);

// Once confined, the worker still talks on its socket; each attempt below
// kills it, but for the lookup by path, which is refused.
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
        ASSERT_TRUE(worker.Prepare(g_TryingWorker));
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

const CWorkerRole g_AllocatingWorker(
    "zt-test-allocating-worker", nullptr,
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
    nullptr);

// The memory limit is set from outside: within it allocation succeeds,
// beyond it fails (under the address sanitizer, whose allocator does not
// return null, the worker ends instead).
TEST(WorkerProcessTest, MemoryLimitIsSetFromOutside)
{
    ztstd::CWorkerProcess worker;
    ASSERT_TRUE(worker.Prepare(g_AllocatingWorker));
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

// How a worker keeps its parent waiting.
enum class Stall : uint32_t
{
    Sleep,   // sends nothing and waits
    Spin,    // computes for ever
    Trickle, // sends its answer a byte at a time, with naps between
};

const CWorkerRole g_StallingWorker(
    "zt-test-stalling-worker", nullptr,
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
    nullptr);

// Each way of stalling is cut off by the part of the budget it spends: the
// spinning worker once it has spent its processor time, the sleeping and
// trickling ones with far less than theirs spent (the other part, a minute,
// would end neither, however busy the machine).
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
        const std::set<pid_t> before = Children();
        ztstd::CWorkerProcess worker;
        ASSERT_TRUE(worker.Prepare(g_StallingWorker));
        ASSERT_TRUE(worker.Start());
        const pid_t pid = ConfinedWorkerSince(before);
        ASSERT_GT(pid, 0);
        const uint32_t stall = static_cast<uint32_t>(c.stall);
        worker.BeginWork(c.processor, c.sleep);
        ASSERT_TRUE(worker.Send(&stall, sizeof stall, nullptr, 0));
        char answer[4096];
        EXPECT_EQ(worker.Receive(answer, sizeof answer), ReceiveStatus::TimedOut);
        const int64_t spent = ProcessorTimeOf(pid);
        if (c.stall == Stall::Spin)
            EXPECT_GE(spent, c.processor);
        else
            EXPECT_LT(spent, c.processor);
        worker.Stop();
        EXPECT_FALSE(worker.IsRunning());
        EXPECT_EQ(worker.Receive(answer, 1), ReceiveStatus::Closed);
    }
}

const CWorkerRole g_YieldingWorker(
    "zt-test-yielding-worker", nullptr,
    [](int socket, void*)
    {
        uint32_t order;
        if (!ConfineAndTakeOrder(socket, order))
            return;
        for (;;)
            syscall(SYS_sched_yield);
    },
    nullptr);

// A worker that gives way to other processes for ever, on a processor
// another process keeps busy, spends its processor time all the same: giving
// way answers at once inside the worker's confinement. (Otherwise it would
// spend almost all its time waiting for the processor, which counts neither
// as its processor time nor as sleep, and the busy process would get many
// times the processor time the worker got before its budget ended it.) The
// busy process stops by itself after two minutes, so that a worker that
// gives way for ever ends late, not never.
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
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const time_t end = now.tv_sec + 120;
        while (now.tv_sec < end)
            clock_gettime(CLOCK_MONOTONIC, &now);
        _exit(0);
    }
    ASSERT_GT(busy, 0);
    {
        const std::set<pid_t> before = Children();
        ztstd::CWorkerProcess worker;
        ASSERT_TRUE(worker.Prepare(g_YieldingWorker));
        ASSERT_TRUE(worker.Start());
        const pid_t pid = ConfinedWorkerSince(before);
        ASSERT_GT(pid, 0);
        worker.BeginWork(kSecond / 2, 60 * kSecond);
        const int64_t workerBefore = ProcessorTimeOf(pid), busyBefore = ProcessorTimeOf(busy);
        const uint32_t go = 1;
        ASSERT_TRUE(worker.Send(&go, sizeof go, nullptr, 0));
        uint32_t answer;
        EXPECT_EQ(worker.Receive(&answer, sizeof answer), ReceiveStatus::TimedOut);
        const int64_t workerSpent = ProcessorTimeOf(pid) - workerBefore;
        const int64_t busySpent = ProcessorTimeOf(busy) - busyBefore;
        EXPECT_GE(workerSpent, kSecond / 2);
        // The two share the processor about equally, however busy the
        // machine is otherwise.
        EXPECT_LT(busySpent, 4 * workerSpent);
        worker.Stop();
    }
    kill(busy, SIGKILL);
    waitpid(busy, nullptr, 0);
    sched_setaffinity(0, sizeof all, &all);
}

const CWorkerRole g_AnsweringOnceWorker(
    "zt-test-answering-once-worker", nullptr,
    [](int socket, void*)
    {
        uint32_t question;
        if (ConfineAndTakeOrder(socket, question))
            Answer(socket, question + 1);
    },
    nullptr);

// A worker that ended after its last answer is replaced by the next Start,
// so the next request does not fail for what became of the last one.
TEST(WorkerProcessTest, StartReplacesAWorkerThatEnded)
{
    ztstd::CWorkerProcess worker;
    ASSERT_TRUE(worker.Prepare(g_AnsweringOnceWorker));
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

// For a worker: counts it among its parent's workers started so far.
void CountThisWorker()
{
    std::ofstream(CWorkerNotes::ParentsPath("started"), std::ios::app) << 'w';
}

const CWorkerRole g_UnconfinableWorker(
    "zt-test-unconfinable-worker", nullptr,
    [](int socket, void*)
    {
        CountThisWorker();
        if (HideSeccomp())
            ztstd::ConfineWorker(socket);
    },
    nullptr);

const CWorkerRole g_SilentWorker(
    "zt-test-silent-worker", nullptr, [](int, void*) { CountThisWorker(); }, nullptr);

// A worker that cannot be confined (on a system without seccomp) refuses to
// work: it is never handed work, and no further worker is started. One that
// ends without a word before it got ready is a passing failure: each Start
// starts a new worker.
TEST(WorkerProcessTest, WorkerThatCannotBeConfinedRefusesAndNoneIsStartedAgain)
{
    const struct
    {
        const char* name;
        const CWorkerRole& role;
        size_t started; // after two Starts: the first worker, and those started in its place
    } cases[] = {{"cannot be confined", g_UnconfinableWorker, 1}, {"ends without a word", g_SilentWorker, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CWorkerNotes notes;
        ztstd::CWorkerProcess worker;
        ASSERT_TRUE(worker.Prepare(c.role));
        EXPECT_FALSE(worker.Start());
        EXPECT_FALSE(worker.IsRunning());
        EXPECT_FALSE(worker.Start());
        EXPECT_EQ(ReadWhole(CWorkerNotes::Path("started")).size(), c.started);
    }
}

const CWorkerRole g_AnsweringFiveWorker("zt-test-answering-five-worker", nullptr, ConfineAndAnswer<5>,
                                        nullptr);

// With SIGCHLD ignored, the kernel would reap ended children by itself and
// their numbers could pass to other processes: starting a worker sets it
// back.
TEST(WorkerProcessTest, IgnoredChildSignalIsSetBack)
{
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
    ztstd::CWorkerProcess worker;
    ASSERT_TRUE(worker.Prepare(g_AnsweringFiveWorker));
    struct sigaction now = {};
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    ASSERT_TRUE(worker.Start());
    EXPECT_EQ(Receive(worker), 5u);
    sigaction(SIGCHLD, &previous, nullptr);
}

const CWorkerRole g_BusyWorker(
    "zt-test-busy-worker", nullptr,
    [](int socket, void*)
    {
        if (!ztstd::ConfineWorker(socket))
            return;
        for (volatile bool busy = true; busy;)
        {
        }
    },
    nullptr);

// A worker whose parent dies is killed with it rather than left behind, also
// one busy with work and not looking at its socket.
TEST(WorkerProcessTest, WorkerEndsWithItsParent)
{
    // This process adopts the orphan, so that it can wait for it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    const pid_t parent = fork();
    if (parent == 0)
    {
        const std::set<pid_t> before = Children();
        ztstd::CWorkerProcess worker;
        if (!worker.Prepare(g_BusyWorker) || !worker.Start())
            _exit(1);
        const pid_t busy = ConfinedWorkerSince(before);
        _exit(write(told[1], &busy, sizeof busy) == sizeof busy ? 0 : 1);
    }
    ASSERT_GT(parent, 0);
    close(told[1]);
    pid_t busy = -1;
    const bool heard = read(told[0], &busy, sizeof busy) == sizeof busy && busy > 0;
    close(told[0]);
    int status = 0;
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    ASSERT_TRUE(heard && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The busy worker, which would otherwise live for ever, ends: killed
    // with its parent. (A minute is only a backstop.)
    pid_t ended = 0;
    for (int wait = 0; wait < 60000 && ended == 0; ++wait)
    {
        ended = waitpid(busy, &status, WNOHANG);
        if (ended == 0)
            Nap(kSecond / 1000);
    }
    if (ended == 0)
    {
        kill(busy, SIGKILL);
        waitpid(busy, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(ended, busy) << "the worker outlived its parent";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// Exit codes of the scenarios that run in a child of the test.
constexpr int kHeld = 0;
constexpr int kBroken = 1;
constexpr int kCannotRun = 2; // the machine does not allow the scenario

// Runs scenario in a child of this process, so that what it changes (its
// mounts, its user, its limits, its standard error) stays there; its exit
// code.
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

// For a scenario: whether the worker answers word (Receive reports to the
// test's own process only).
bool Answers(ztstd::CWorkerProcess& worker, uint32_t word)
{
    uint32_t answer = 0;
    worker.BeginWork(30 * kSecond, 30 * kSecond);
    return worker.Receive(&answer, sizeof answer) == ReceiveStatus::Received && answer == word;
}

// For a scenario: moves it into a mount namespace of its own where /proc is
// not mounted, so that its program cannot be started afresh (root only).
bool LoseProc()
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           umount2("/proc", MNT_DETACH) == 0;
}

// Without /proc, a worker forked from its parent cannot read where its
// command line and environment lie, and must still wipe them.
const char* g_FirstArgument = nullptr;
const char* g_FirstEnvironmentString = nullptr;

const CWorkerRole g_WipedWorker(
    "zt-test-wiped-worker", nullptr,
    [](int socket, void*)
    {
        const bool wiped = g_FirstArgument[0] == '\0' && g_FirstEnvironmentString[0] == '\0' &&
                           environ[0] == nullptr && ExecutableNameIsBlank();
        if (ztstd::ConfineWorker(socket))
            Answer(socket, wiped ? 1 : 0);
    },
    nullptr);

// Where the program cannot be started afresh, the first worker is forked as
// its parent prepares, and wipes the command line and environment it
// inherited; once it is gone, no other comes.
TEST(WorkerProcessTest, WithoutProcTheOneWorkerIsForkedAndWipesWhatItInherited)
{
    if (getuid() != 0)
        GTEST_SKIP() << "unmounting /proc in a mount namespace needs root";
    g_FirstArgument = program_invocation_name;
    g_FirstEnvironmentString = environ[0];
    ASSERT_NE(g_FirstEnvironmentString, nullptr);
    const int result = RunInChild(
        []
        {
            ztstd::CWorkerProcess worker;
            if (!LoseProc() || !worker.Prepare(g_WipedWorker) || !worker.Start())
                return kCannotRun;
            if (!Answers(worker, 1))
                return kBroken;
            worker.Stop();
            return worker.Start() ? kBroken : kHeld;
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

const CWorkerRole g_StackTakingWorker(
    "zt-test-stack-taking-worker", nullptr,
    [](int socket, void*)
    {
        uint32_t way;
        if (!ConfineAndTakeOrder(socket, way))
            return;
        Answer(socket, TakeThroughTheStack(static_cast<StackMemory>(way), 256u << 20) ? 1 : 0);
    },
    nullptr);

TEST(WorkerProcessTest, StackGivesNoMemoryBeyondTheLimit)
{
    for (const StackMemory way : {StackMemory::Moved, StackMemory::Split})
    {
        SCOPED_TRACE(static_cast<int>(way));
        ztstd::CWorkerProcess worker;
        ASSERT_TRUE(worker.Prepare(g_StackTakingWorker));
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

// A stack page moved elsewhere and grown to this, untouched, again and again:
// 40 GiB in all, were nothing to hold the worker back.
constexpr size_t kStackGrowthBytes = 4ull << 30;
constexpr uint32_t kStackGrowths = 10;

// How many of the growths a worker got.
__attribute__((no_sanitize("address"))) uint32_t GrowStackPieces()
{
    uint32_t grown = 0;
    uintptr_t at = BelowThisFrame();
    for (uint32_t growth = 0; growth < kStackGrowths; ++growth, at -= kPageBytes)
    {
        *reinterpret_cast<volatile char*>(at) = 1;
        if (mremap(reinterpret_cast<void*>(at), kPageBytes, kStackGrowthBytes, MREMAP_MAYMOVE) != MAP_FAILED)
            ++grown;
    }
    return grown;
}

const CWorkerRole g_StackGrowingWorker(
    "zt-test-stack-growing-worker", nullptr,
    [](int socket, void*)
    {
        uint32_t go;
        if (ConfineAndTakeOrder(socket, go))
            Answer(socket, GrowStackPieces());
    },
    nullptr);

// Without /proc, the worker's size cannot be read, and its address space is
// limited all the same (the stack, which the data limit does not count, is
// counted there): a worker held to 64 MiB over what it holds cannot map even
// one of the stacks of 4 GiB it tries for.
TEST(WorkerProcessTest, WithoutProcTheStackGivesNoMemoryBeyondTheLimit)
{
    if (getuid() != 0)
        GTEST_SKIP() << "unmounting /proc in a mount namespace needs root";
    const int result = RunInChild(
        []
        {
            ztstd::CWorkerProcess worker;
            if (!LoseProc() || !worker.Prepare(g_StackGrowingWorker) || !worker.Start() ||
                !worker.LimitMemory(64u << 20))
                return kCannotRun;
            const uint32_t go = 1;
            worker.BeginWork(30 * kSecond, 30 * kSecond);
            if (!worker.Send(&go, sizeof go, nullptr, 0))
                return kCannotRun;
            // Refused, or killed for trying (under the address sanitizer,
            // whose own maps are refused too).
            uint32_t grown = 0;
            const ReceiveStatus status = worker.Receive(&grown, sizeof grown);
            const bool refused =
                status == ReceiveStatus::Received ? grown == 0 : status == ReceiveStatus::Closed;
            return refused ? kHeld : kBroken;
        });
    ASSERT_NE(result, kCannotRun) << "no mount namespace without /proc could be made";
    EXPECT_EQ(result, kHeld);
}

// For a scenario: makes it a user held to its number of processes, which
// root is not; false when it cannot be made one.
bool BecomeHeldToProcessLimit()
{
    return getuid() != 0 || (setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0);
}

const CWorkerRole g_AnsweringWhetherCleanWorker(
    "zt-test-answering-whether-clean-worker", nullptr,
    [](int socket, void*)
    {
        const bool clean = std::strcmp(g_LaterSecret, "none") == 0;
        if (ztstd::ConfineWorker(socket))
            Answer(socket, clean ? 1 : 0);
    },
    nullptr);

// Without /proc, where the first start failed (no process to spare), a later
// Start must not fork a worker from this process as it is by then: the
// worker would hold what it read and set in between.
TEST(WorkerProcessTest, WithoutProcNoWorkerIsForkedFromAProcessThatWorkedAWhile)
{
    if (getuid() != 0)
        GTEST_SKIP() << "unmounting /proc in a mount namespace needs root";
    const int result = RunInChild(
        []
        {
            if (!LoseProc() || !BecomeHeldToProcessLimit())
                return kCannotRun;
            rlimit processes{};
            if (getrlimit(RLIMIT_NPROC, &processes) != 0)
                return kCannotRun;
            const rlimit none = {1, processes.rlim_max};
            if (setrlimit(RLIMIT_NPROC, &none) != 0)
                return kCannotRun;
            ztstd::CWorkerProcess worker;
            worker.Prepare(g_AnsweringWhetherCleanWorker);
            std::strcpy(g_LaterSecret, "secret");
            if (setrlimit(RLIMIT_NPROC, &processes) != 0)
                return kCannotRun;
            return !worker.Start() || Answers(worker, 1) ? kHeld : kBroken;
        });
    ASSERT_NE(result, kCannotRun) << "no mount namespace without /proc could be made";
    EXPECT_EQ(result, kHeld);
}

const CWorkerRole g_WritingWorker(
    "zt-test-writing-worker", nullptr,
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
    nullptr);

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
            if (!worker.Prepare(g_WritingWorker) || !worker.Start())
                return kCannotRun;
            return Answers(worker, 1) ? kHeld : kBroken;
        });
    struct stat written = {};
    const int found = stat(path.c_str(), &written);
    unlink(path.c_str());
    rmdir(directory);
    ASSERT_EQ(result, kHeld);
    ASSERT_EQ(found, 0);
    EXPECT_EQ(written.st_size, 0);
}

// Processor time the sending worker below spends before its answer: long
// enough for its parent to be stopped while it waits for the answer.
constexpr int64_t kComputingNanoseconds = 2 * kSecond;
constexpr size_t kLongAnswerBytes = 16u << 20;

const CWorkerRole g_ComputingThenSendingWorker(
    "zt-test-computing-then-sending-worker", nullptr,
    [](int socket, void*)
    {
        uint32_t go;
        if (!ConfineAndTakeOrder(socket, go))
            return;
        timespec spent{};
        do
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
        while (spent.tv_sec * kSecond + spent.tv_nsec < kComputingNanoseconds);
        static char answer[kLongAnswerBytes];
        ztstd::SendAll(socket, answer, sizeof answer, nullptr, 0);
    },
    nullptr);

// How many reads pid has made so far (its /proc io), or -1.
long long ReadsOf(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string field; io >> field;)
    {
        long long count = 0;
        io >> count;
        if (field == "syscr:")
            return count;
    }
    return -1;
}

// A worker that this process keeps waiting, by being stopped (job control)
// while the worker sends to it, is not asleep on its own account: once this
// process goes on, the work completes. The process that waits for the answer
// is stopped once it measures its worker's budget (it reads the worker's
// statistics), while the worker still computes; the worker then blocks on
// its full socket, and the stop lasts two seconds more of that, four times
// the sleep its budget allows.
TEST(WorkerProcessTest, ParentStoppedForAWhileDoesNotFailItsWorker)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0)
    {
        close(ready[0]);
        const std::set<pid_t> before = Children();
        ztstd::CWorkerProcess worker;
        if (!worker.Prepare(g_ComputingThenSendingWorker) || !worker.Start())
            _exit(kCannotRun);
        const pid_t sender = ConfinedWorkerSince(before);
        const uint32_t go = 1;
        worker.BeginWork(60 * kSecond, kSecond / 2);
        if (sender <= 0 || !worker.Send(&go, sizeof go, nullptr, 0) ||
            write(ready[1], &sender, sizeof sender) != sizeof sender)
            _exit(kCannotRun);
        static char answer[kLongAnswerBytes];
        _exit(worker.Receive(answer, sizeof answer) == ReceiveStatus::Received ? kHeld : kBroken);
    }
    ASSERT_GT(child, 0);
    close(ready[1]);
    pid_t sender = -1;
    const bool receiving = read(ready[0], &sender, sizeof sender) == sizeof sender;
    close(ready[0]);
    bool stoppedWhileMeasuring = false;
    if (receiving)
    {
        const long long readsBefore = ReadsOf(child);
        while (ReadsOf(child) == readsBefore && StateOf(child) != 'Z')
            Nap(kSecond / 1000);
        kill(child, SIGSTOP);
        stoppedWhileMeasuring = AwaitState(child, 'T') && AwaitState(sender, 'S');
        if (stoppedWhileMeasuring)
            Nap(2 * kSecond);
        kill(child, SIGCONT);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(receiving);
    ASSERT_TRUE(stoppedWhileMeasuring) << "the answer came before the stop";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kHeld);
}

// A continuation that no stop came before (another process of the user can
// send one at any time) does not give a sleeping worker its sleep afresh:
// the worker is cut off by its budget while such signals keep coming.
TEST(WorkerProcessTest, ContinuationsWithoutAStopDoNotExtendASleepingWorkersBudget)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0)
    {
        close(ready[0]);
        ztstd::CWorkerProcess worker;
        if (!worker.Prepare(g_StallingWorker) || !worker.Start())
            _exit(kCannotRun);
        const uint32_t stall = static_cast<uint32_t>(Stall::Sleep);
        worker.BeginWork(60 * kSecond, kSecond / 2);
        const char go = 1;
        if (!worker.Send(&stall, sizeof stall, nullptr, 0) || write(ready[1], &go, 1) != 1)
            _exit(kCannotRun);
        char answer[16];
        _exit(worker.Receive(answer, sizeof answer) == ReceiveStatus::TimedOut ? kHeld : kBroken);
    }
    ASSERT_GT(child, 0);
    close(ready[1]);
    char go = 0;
    const bool sleeping = read(ready[0], &go, 1) == 1;
    close(ready[0]);
    // Continuations every tenth of a second, for a minute at the most: far
    // longer than the half second of sleep the worker is allowed.
    bool endedWhileContinued = false;
    int status = 0;
    for (int sent = 0; sleeping && sent < 600 && !endedWhileContinued; ++sent)
    {
        kill(child, SIGCONT);
        Nap(kSecond / 10);
        endedWhileContinued = waitpid(child, &status, WNOHANG) == child;
    }
    if (!endedWhileContinued)
    {
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(sleeping);
    EXPECT_TRUE(endedWhileContinued) << "the worker slept on for as long as continuations came";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kHeld);
}

// For the held worker: waits while its parent's note "hold" is there.
void PrepareOnceNotHeld(void*)
{
    while (access(CWorkerNotes::ParentsPath("hold").c_str(), F_OK) == 0)
        Nap(kSecond / 100);
}

const CWorkerRole g_HeldWorker("zt-test-held-worker", PrepareOnceNotHeld, ConfineAndAnswer<3>, nullptr);

// Another process of the user may kill the first worker before it got
// ready: a worker started anew takes its place.
TEST(WorkerProcessTest, KilledFirstWorkerIsReplaced)
{
    CWorkerNotes notes;
    std::ofstream(CWorkerNotes::Path("hold")).put('h');
    const std::set<pid_t> before = Children();
    ztstd::CWorkerProcess worker;
    ASSERT_TRUE(worker.Prepare(g_HeldWorker));
    pid_t first = -1;
    for (const pid_t pid : Children())
        if (!before.contains(pid))
            first = pid;
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    // Seen dead before the work starts.
    siginfo_t ended = {};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(first), &ended, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(unlink(CWorkerNotes::Path("hold").c_str()), 0);
    ASSERT_TRUE(worker.Start());
    EXPECT_EQ(Receive(worker), 3u);
}

const CWorkerRole g_AnsweringFourWorker("zt-test-answering-four-worker", nullptr, ConfineAndAnswer<4>,
                                        nullptr);

// A worker cannot be started for want of a descriptor (this process holds
// as many as its limit lets it): that Start fails, and the next one, once
// the limit is back, starts a worker.
TEST(WorkerProcessTest, WorkerThatCouldNotStartForNowIsStartedAtTheNextStart)
{
    const int result = RunInChild(
        []
        {
            ztstd::CWorkerProcess worker;
            if (!worker.Prepare(g_AnsweringFourWorker) || !worker.Start() || !Answers(worker, 4))
                return kCannotRun;
            worker.Stop();
            rlimit files{};
            if (getrlimit(RLIMIT_NOFILE, &files) != 0)
                return kCannotRun;
            // Every descriptor below the lowered limit is taken.
            const int next = open("/dev/null", O_RDONLY);
            const rlimit held = {static_cast<rlim_t>(next) + 1, files.rlim_max};
            if (next < 0 || setrlimit(RLIMIT_NOFILE, &held) != 0)
                return kCannotRun;
            while (dup(next) >= 0)
            {
            }
            if (worker.Start())
                return kCannotRun;
            if (setrlimit(RLIMIT_NOFILE, &files) != 0)
                return kCannotRun;
            return worker.Start() && Answers(worker, 4) ? kHeld : kBroken;
        });
    ASSERT_NE(result, kCannotRun) << "no start could be made to fail for want of a descriptor";
    EXPECT_EQ(result, kHeld);
}

// A process started by a worker's name without being started as a worker by
// its parent (by hand, say) says so on standard error and ends with the
// status of an invalid call, whatever its arguments: none, a number that is
// not its parent's, its parent's number without a socket in its place, a
// word, or more than one.
TEST(WorkerProcessTest, ProcessThatBearsAWorkersNameWithoutBeingOneSaysSo)
{
    const std::string parent = std::to_string(getpid());
    const std::vector<std::vector<std::string>> commandLines = {{kCleanWorkerName},
                                                                {kCleanWorkerName, "1"},
                                                                {kCleanWorkerName, parent},
                                                                {kCleanWorkerName, "x"},
                                                                {kCleanWorkerName, parent, parent}};
    for (const std::vector<std::string>& commandLine : commandLines)
    {
        SCOPED_TRACE(commandLine.size() > 1 ? commandLine[1] : "no argument");
        std::vector<char*> arguments;
        for (const std::string& argument : commandLine)
            arguments.push_back(const_cast<char*>(argument.c_str()));
        arguments.push_back(nullptr);
        int error[2];
        ASSERT_EQ(pipe(error), 0);
        const pid_t child = fork();
        if (child == 0)
        {
            dup2(error[1], STDERR_FILENO);
            close(3);
            ztstd::RunWorkerIfStartedAsOne(static_cast<int>(commandLine.size()), arguments.data());
            _exit(0);
        }
        ASSERT_GT(child, 0);
        close(error[1]);
        std::string text;
        char piece[256];
        for (ssize_t n; (n = read(error[0], piece, sizeof piece)) > 0;)
            text.append(piece, static_cast<size_t>(n));
        close(error[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), ZTSTD_E_INVALIDCALL);
        EXPECT_EQ(text,
                  std::string(kCleanWorkerName) +
                      ": only its own program starts a process by this name, as a worker of its own.\n");
    }
}
} // namespace
