// The program's operator new (kind, file, line) and the process-wide operator
// delete: where blocks come from and go to before, during and after the main
// heap's active time, null instead of throwing, the placement delete for a
// throwing constructor, over-aligned types, and the report for a pointer into
// the main heap that is not a live block. A child process runs the whole
// life cycle and exits, so the exit order is exercised for real.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "Heap/ZtTLHeap.h"
#include "Heap/ZtTLNew.h"
#include "Platform/ZtPlatformDebug.h"
#include "Platform/ZtPlatformHeap.h"

namespace
{
struct Small
{
    int values[4];
};

struct alignas(32) Aligned32
{
    float lanes[8];
};

struct alignas(64) Aligned64
{
    float lanes[16];
};

// Hides where a pointer came from, for the deletes that hand a block to the
// operator on purpose that a different allocator made.
void* Opaque(void* p)
{
    asm volatile("" : "+r"(p));
    return p;
}

struct ThrowsOnConstruction
{
    ThrowsOnConstruction() { throw 7; }
    char payload[40];
};

class OperatorsWhileMainHeapActiveTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(ztstd::StartMainHeap(65536, 1), 1u); }
    void TearDown() override
    {
        ztstd::StopMainHeap();
        ztplatform::PlatformHeapResetTestHooks();
    }
};

TEST(OperatorsWhileMainHeapInactiveTest, NewUsesMallocAndDeleteUsesFree)
{
    ASSERT_EQ(g_bMainHeapActive.load(), 0u);
    Small* small = ZT_NEW Small{};
    ASSERT_NE(small, nullptr);
    EXPECT_FALSE(g_MainHeap.Contains(small));
    delete small;
    char* array = ZT_NEW char[1000];
    ASSERT_NE(array, nullptr);
    delete[] array;
    Aligned32* aligned = ZT_NEW Aligned32{};
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 32, 0u);
    delete aligned;
    delete static_cast<Small*>(nullptr);
}

TEST_F(OperatorsWhileMainHeapActiveTest, NewTakesMainHeapBlocksAndDeleteReturnsThem)
{
    Small* small = ZT_NEW Small{};
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(g_MainHeap.Contains(small));
    delete small;
    EXPECT_EQ(ztstd::MainHeapFree(small), 0u); // no longer live

    char* large = ZT_NEW char[100000];
    ASSERT_NE(large, nullptr);
    EXPECT_TRUE(g_MainHeap.Contains(large));
    delete[] large;
    EXPECT_EQ(ztstd::MainHeapFree(large), 0u);
}

TEST_F(OperatorsWhileMainHeapActiveTest, DeleteHandsForeignBlocksToFree)
{
    // Blocks of the runtime's plain new and of malloc reach free; a leak or a
    // bad free would show under the sanitizers.
    std::string* text = new std::string(1000, 'x');
    delete text;
    void* raw = std::malloc(64);
    ::operator delete(Opaque(raw));
    delete static_cast<Small*>(nullptr);
}

TEST_F(OperatorsWhileMainHeapActiveTest, OverAlignedTypesGetTheirAlignmentOrNull)
{
    Aligned32* aligned = ZT_NEW Aligned32{};
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 32, 0u);
    EXPECT_TRUE(g_MainHeap.Contains(aligned));
    delete aligned;
    Aligned32* lanes = ZT_NEW Aligned32[100];
    ASSERT_NE(lanes, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(lanes) % 32, 0u);
    delete[] lanes;
    EXPECT_EQ(ZT_NEW Aligned64{}, nullptr);
}

TEST_F(OperatorsWhileMainHeapActiveTest, FailedNewYieldsNullWithoutThrowing)
{
    EXPECT_EQ(ZT_NEW char[uint64_t{1} << 33], nullptr);
    ztplatform::PlatformHeapSetSizeCap(0);
    EXPECT_EQ(ZT_NEW char[2000000], nullptr);
}

TEST_F(OperatorsWhileMainHeapActiveTest, ThrowingConstructorReturnsItsBlock)
{
    // The page slot the object gets is the one it gets again once freed.
    void* probe = ztstd::MainHeapAlloc(sizeof(ThrowsOnConstruction), 16);
    ztstd::MainHeapFree(probe);
    EXPECT_THROW(ZT_NEW ThrowsOnConstruction, int);
    EXPECT_EQ(ztstd::MainHeapFree(probe), 0u);
    void* again = ztstd::MainHeapAlloc(sizeof(ThrowsOnConstruction), 16);
    EXPECT_EQ(again, probe);
    ztstd::MainHeapFree(again);
}

TEST_F(OperatorsWhileMainHeapActiveTest, DeletingAnInnerOrFreedMainHeapPointerIsReportedNotFreed)
{
    char* block = ZT_NEW char[1000];
    ASSERT_NE(block, nullptr);
    {
        ztplatform::CDebugCapture capture;
        ::operator delete(Opaque(block + 16));
        EXPECT_NE(capture.Text().find("not a live block of the main heap"), std::string::npos);
    }
    EXPECT_EQ(ztstd::MainHeapFree(block), 1u); // still live until now
    {
        ztplatform::CDebugCapture capture;
        ::operator delete(Opaque(block));
        EXPECT_NE(capture.Text().find("not a live block of the main heap"), std::string::npos);
    }
}

// Runs body in a child process with its debugger output in a pipe; returns
// the child's wait status and what it wrote.
int RunChild(void (*body)(), std::string* output)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0)
    {
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        body();
        std::exit(0); // runs every exit destructor, as after main
    }
    close(pipeEnds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeEnds[0], buffer, sizeof(buffer))) > 0)
        output->append(buffer, static_cast<size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

void WholeLifeCycle()
{
    if (ztstd::StartMainHeap(65536, 1) == 0)
        std::_Exit(3);
    ztstd::CreateFileHeap();
    Small* small = ZT_NEW Small{};
    char* large = ZT_NEW char[300000];
    void* file = g_pFileHeap->Alloc(100000, 16);
    delete small;
    delete[] large;
    g_pFileHeap->Free(file);
    ztstd::DestroyFileHeap();
    ztstd::StopMainHeap();
    ztplatform::WriteDebugOutput("stopped\r\n", 9);
    // Deletes after the stop go to free again.
    delete new std::string(100, 'y');
}

void ExitWithoutStopping()
{
    if (ztstd::StartMainHeap(65536, 1) == 0)
        std::_Exit(3);
    ztstd::MainHeapAlloc(100, 0);
    ztstd::MainHeapAlloc(100000, 0);
}

TEST(MainHeapLifeCycleTest, StartUseStopAndExitCleanly)
{
    std::string output;
    int status = RunChild(WholeLifeCycle, &output);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("stopped\r\n"), std::string::npos);
}

TEST(MainHeapLifeCycleTest, ExitWithAStartedMainHeapReleasesItQuietly)
{
    std::string output;
    int status = RunChild(ExitWithoutStopping, &output);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}
} // namespace
