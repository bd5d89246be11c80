// Worker processes on real forks: what a worker inherits (nothing but its
// socket and standard error), what its confinement lets through (its socket,
// memory within its limit) and what it does not (any other system call, which
// kills it), deadlines on a silent worker, and a worker's end with its parent.
#include "Process/ZtTLWorkerProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using ztstd::ReceiveStatus;

// Workers answer one 32-bit word, whatever each test makes of it.
bool Answer(int socket, uint32_t word)
{
    return ztstd::SendAll(socket, &word, sizeof word, nullptr, 0, -1);
}

uint32_t Receive(ztstd::CWorkerProcess& worker, ReceiveStatus expected = ReceiveStatus::Received)
{
    uint32_t word = 0;
    EXPECT_EQ(worker.Receive(&word, sizeof word, ztstd::MonotonicNanoseconds() + 30000000000), expected);
    return word;
}

bool IsOpen(int descriptor)
{
    return fcntl(descriptor, F_GETFD) != -1;
}

bool IsDevNull(int descriptor)
{
    struct stat status, null;
    return fstat(descriptor, &status) == 0 && stat("/dev/null", &null) == 0 &&
           status.st_rdev == null.st_rdev && S_ISCHR(status.st_mode);
}

TEST(WorkerProcessTest, WorkerHoldsNothingOfItsParentButStandardError)
{
    const int parentFile = open("/dev/zero", O_RDONLY); // not close-on-exec
    ASSERT_GE(parentFile, 0);
    ztstd::CWorkerProcess worker;
    static int s_ParentFile;
    s_ParentFile = parentFile;
    ASSERT_TRUE(worker.Start(
        [](int socket, void*)
        {
            const bool clean = !IsOpen(s_ParentFile) && IsDevNull(STDIN_FILENO) && IsDevNull(STDOUT_FILENO) &&
                               IsOpen(STDERR_FILENO);
            Answer(socket, clean ? 1 : 0);
        },
        nullptr));
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_EQ(Receive(worker), 1u);
    close(parentFile);
}

// Once confined, the worker still talks on its socket and allocates within
// its limit; beyond the limit allocation fails (under the address sanitizer,
// whose allocator does not return null, the worker ends instead), and any
// other system call ends the worker.
TEST(WorkerProcessTest, ConfinementLetsThroughOnlyWhatWorkNeeds)
{
    ztstd::CWorkerProcess worker;
    ASSERT_TRUE(worker.Start(
        [](int socket, void*)
        {
            if (!ztstd::ConfineWorker(socket) || !ztstd::LimitWorkerMemory(64u << 20))
                return;
            void* within = std::malloc(16u << 20);
            if (within != nullptr)
                std::memset(within, 1, 16u << 20);
            Answer(socket, within != nullptr ? 1 : 0);
            void* beyond = std::malloc(256u << 20);
            Answer(socket, beyond == nullptr ? 2 : 0);
            std::free(within);
            std::free(beyond);
            getppid(); // not on the list
            Answer(socket, 3);
        },
        nullptr));
    EXPECT_EQ(Receive(worker), 1u);
    uint32_t beyond = 0;
    const ReceiveStatus status =
        worker.Receive(&beyond, sizeof beyond, ztstd::MonotonicNanoseconds() + 30000000000);
    if (status == ReceiveStatus::Received)
    {
        EXPECT_EQ(beyond, 2u);
        Receive(worker, ReceiveStatus::Closed);
    }
    else
    {
        EXPECT_EQ(status, ReceiveStatus::Closed);
    }
}

TEST(WorkerProcessTest, SilentWorkerMissesItsDeadlineAndIsStopped)
{
    ztstd::CWorkerProcess worker;
    ASSERT_TRUE(worker.Start(
        [](int socket, void*)
        {
            uint32_t never;
            ztstd::ReceiveAll(socket, &never, sizeof never, -1);
        },
        nullptr));
    uint32_t word;
    EXPECT_EQ(worker.Receive(&word, sizeof word, ztstd::MonotonicNanoseconds() + 100000000),
              ReceiveStatus::TimedOut);
    worker.Stop();
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(worker.Receive(&word, sizeof word, -1), ReceiveStatus::Closed);
}

// A worker that ended after its last answer is replaced by the next Start,
// so the next request does not fail for what became of the last one.
TEST(WorkerProcessTest, StartReplacesAWorkerThatEnded)
{
    const ztstd::WorkerMain answerOnce = [](int socket, void*)
    {
        uint32_t question;
        if (ztstd::ReceiveAll(socket, &question, sizeof question, -1) == ReceiveStatus::Received)
            Answer(socket, question + 1);
    };
    ztstd::CWorkerProcess worker;
    for (uint32_t question = 1; question <= 3; ++question)
    {
        ASSERT_TRUE(worker.Start(answerOnce, nullptr));
        ASSERT_TRUE(worker.Send(&question, sizeof question, nullptr, 0, -1));
        EXPECT_EQ(Receive(worker), question + 1);
        // The worker ends after answering; wait until its end shows.
        uint32_t none;
        EXPECT_EQ(worker.Receive(&none, sizeof none, -1), ReceiveStatus::Closed);
    }
}

// A worker whose parent dies is killed with it rather than left behind, also
// one busy with work and not looking at its socket.
TEST(WorkerProcessTest, WorkerEndsWithItsParent)
{
    // This process adopts the orphaned worker, so that it can wait for it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const pid_t parent = fork();
    if (parent == 0)
    {
        ztstd::CWorkerProcess worker;
        const bool started = worker.Start(
            [](int, void*)
            {
                volatile bool busy = true;
                while (busy)
                {
                }
            },
            nullptr);
        _exit(started ? 0 : 1);
    }
    ASSERT_GT(parent, 0);
    int status = 0;
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The orphan, which would otherwise work for ever, ends by itself: killed
    // with its parent, or, when the parent was gone before the worker could
    // ask to be, on finding itself orphaned at its start.
    pid_t orphan = 0;
    for (int wait = 0; wait < 3000 && orphan == 0; ++wait)
    {
        orphan = waitpid(-1, &status, WNOHANG);
        if (orphan == 0)
            usleep(10000);
    }
    EXPECT_GT(orphan, 0);
    if (orphan > 0)
    {
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                    (WIFEXITED(status) && WEXITSTATUS(status) == 1));
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}
} // namespace
