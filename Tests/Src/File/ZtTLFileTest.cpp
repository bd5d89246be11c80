// File functions on real files in a scratch directory: open dispositions,
// exact reads and writes (short transfers through a pipe included), missing
// files, directories, over-long paths, descriptor 0, extension removal and
// whole-file loading (of regular files only).
#include "File/ZtTLFile.h"

#include "Heap/ZtTLHeap.h"
#include "Src/Allocator/TestAllocators.h"
#include "Support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
class FileTest : public zttest::MainHeapTest
{
protected:
    std::string PathOf(const std::string& name) const { return m_Scratch.PathOf(name); }

    std::string MakeFile(const std::string& name, const std::string& bytes) const
    {
        const std::string path = PathOf(name);
        ztstd::FileHandle file = ztstd::OpenFile(path.c_str(), ztstd::kFileWrite, ztstd::kOpenOrCreate);
        EXPECT_NE(file, nullptr);
        EXPECT_EQ(ztstd::WriteFileExact(file, bytes.data(), bytes.size()), 1);
        EXPECT_EQ(ztstd::CloseFile(&file), 1);
        return path;
    }

    static std::string ReadAll(const std::string& path)
    {
        void* data = nullptr;
        uint64_t size = 0;
        EXPECT_EQ(ztstd::LoadFile(path.c_str(), &data, &size, nullptr), 1);
        std::string bytes(static_cast<const char*>(data), data != nullptr ? size : 0);
        ztstd::FreeFile(data, nullptr);
        return bytes;
    }

    zttest::CScratchDirectory m_Scratch;
    const std::string& m_Directory = m_Scratch.Path();
};

TEST_F(FileTest, OpenDispositions)
{
    const std::string existing = MakeFile("existing", "0123456789");
    struct Case
    {
        const char* name;
        uint32_t access;
        int32_t create;
        bool opens;
        const char* contentsAfter; // null: the file does not exist afterwards
    };
    const Case cases[] = {
        {"missing-read", ztstd::kFileRead, ztstd::kOpenExisting, false, nullptr},
        {"missing-write", ztstd::kFileWrite, ztstd::kOpenExisting, false, nullptr},
        {"missing-read-create", ztstd::kFileRead, ztstd::kOpenOrCreate, true, ""},
        {"missing-write-create", ztstd::kFileWrite, ztstd::kOpenOrCreate, true, ""},
        {"missing-bad-access", 3, ztstd::kOpenOrCreate, false, nullptr},
        {"existing", ztstd::kFileRead, ztstd::kOpenExisting, true, "0123456789"},
        {"existing", ztstd::kFileRead, ztstd::kOpenOrCreate, true, "0123456789"},
        {"existing", ztstd::kFileWrite, ztstd::kOpenExisting, true, "0123456789"},
        {"existing", ztstd::kFileWrite, ztstd::kOpenOrCreate, true, ""},
    };
    for (const Case& c : cases)
    {
        const std::string path = PathOf(c.name);
        ztstd::FileHandle file = ztstd::OpenFile(path.c_str(), c.access, c.create);
        EXPECT_EQ(file != nullptr, c.opens) << c.name << " " << c.access << "/" << c.create;
        EXPECT_EQ(ztstd::CloseFile(&file), 1);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(ztstd::FileExists(path.c_str()), c.contentsAfter != nullptr ? 1 : 0) << c.name;
        if (c.contentsAfter != nullptr)
        {
            EXPECT_EQ(ReadAll(path), c.contentsAfter) << c.name << " " << c.access << "/" << c.create;
        }
    }

    // Opened for writing without create: written from the start, not cut.
    ztstd::FileHandle file =
        ztstd::OpenFile(MakeFile("overwrite", "abcdef").c_str(), ztstd::kFileWrite, ztstd::kOpenExisting);
    EXPECT_EQ(ztstd::WriteFileExact(file, "XY", 2), 1);
    EXPECT_EQ(ztstd::ReadFileExact(file, nullptr, 0), 1);
    ztstd::CloseFile(&file);
    EXPECT_EQ(ReadAll(PathOf("overwrite")), "XYcdef");
}

TEST_F(FileTest, ExactReadsAndWrites)
{
    std::string bytes(100000, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 + 7);
    const std::string path = MakeFile("data.bin", bytes);
    EXPECT_EQ(ReadAll(path), bytes);

    ztstd::FileHandle file = ztstd::OpenFile(path.c_str(), ztstd::kFileRead, ztstd::kOpenExisting);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ztstd::GetFileSize64(file), 100000u);
    std::vector<char> buffer(100001);
    // 4 GiB or more always fails, before the file is touched.
    EXPECT_EQ(ztstd::ReadFileExact(file, buffer.data(), 1ull << 32), 0);
    EXPECT_EQ(ztstd::ReadFileExact(file, buffer.data(), 99990), 1);
    EXPECT_EQ(std::memcmp(buffer.data(), bytes.data(), 99990), 0);
    // Only 10 bytes are left: a read of 11 fails.
    EXPECT_EQ(ztstd::ReadFileExact(file, buffer.data(), 11), 0);
    EXPECT_EQ(ztstd::ReadFileExact(file, buffer.data(), 1), 0);
    EXPECT_EQ(ztstd::WriteFileExact(file, "x", 1), 0) << "opened for reading";
    EXPECT_EQ(ztstd::CloseFile(&file), 1);

    // The null handle fails everything without touching the system.
    EXPECT_EQ(ztstd::ReadFileExact(nullptr, buffer.data(), 1), 0);
    EXPECT_EQ(ztstd::ReadFileExact(nullptr, buffer.data(), 0), 0);
    EXPECT_EQ(ztstd::WriteFileExact(nullptr, buffer.data(), 1), 0);
    EXPECT_EQ(ztstd::GetFileSize64(nullptr), 0u);
    EXPECT_EQ(ztstd::CloseFile(&file), 1);
    EXPECT_EQ(ztstd::CloseFile(nullptr), 1);
}

TEST_F(FileTest, FailedCloseStillClearsTheHandle)
{
    // The descriptor (the handle's value minus one) is closed behind the
    // handle's back, so the close reports an error. The handle must be cleared
    // all the same: closing the number again could close another file that
    // has been given it meanwhile.
    ztstd::FileHandle file =
        ztstd::OpenFile(MakeFile("closed", "x").c_str(), ztstd::kFileRead, ztstd::kOpenExisting);
    ASSERT_NE(file, nullptr);
    const int descriptor = static_cast<int>(reinterpret_cast<uintptr_t>(file) - 1);
    ASSERT_EQ(close(descriptor), 0);

    EXPECT_EQ(ztstd::CloseFile(&file), 0);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(ztstd::CloseFile(&file), 1);
}

TEST_F(FileTest, ReadsCompleteAcrossShortTransfersOfAPipe)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string readEnd = "/proc/self/fd/" + std::to_string(ends[0]);
    ztstd::FileHandle file = ztstd::OpenFile(readEnd.c_str(), ztstd::kFileRead, ztstd::kOpenExisting);
    close(ends[0]);
    ASSERT_NE(file, nullptr);

    // The writer sends the data in small pieces with pauses, so each read
    // returns only part of what was asked for.
    std::string bytes(300000, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    std::thread writer(
        [&bytes, end = ends[1]]
        {
            for (size_t done = 0; done < bytes.size();)
            {
                const ssize_t put =
                    write(end, bytes.data() + done, std::min<size_t>(7000, bytes.size() - done));
                ASSERT_GT(put, 0);
                done += static_cast<size_t>(put);
                usleep(200);
            }
            close(end);
        });
    std::vector<char> buffer(bytes.size());
    EXPECT_EQ(ztstd::ReadFileExact(file, buffer.data(), buffer.size()), 1);
    writer.join();
    EXPECT_EQ(std::memcmp(buffer.data(), bytes.data(), bytes.size()), 0);
    // The writer is gone: the end of the data fails a further read.
    EXPECT_EQ(ztstd::ReadFileExact(file, buffer.data(), 1), 0);
    EXPECT_EQ(ztstd::CloseFile(&file), 1);
}

TEST_F(FileTest, DirectoriesAndOverlongPathsAreNotFiles)
{
    const std::string path = MakeFile("plain", "x");
    EXPECT_EQ(ztstd::FileExists(path.c_str()), 1);
    EXPECT_EQ(ztstd::FileExists(m_Directory.c_str()), 0);
    EXPECT_EQ(ztstd::FileExists(PathOf("missing").c_str()), 0);
    EXPECT_EQ(ztstd::OpenFile(m_Directory.c_str(), ztstd::kFileRead, ztstd::kOpenExisting), nullptr);
    EXPECT_EQ(ztstd::OpenFile(m_Directory.c_str(), ztstd::kFileRead, ztstd::kOpenOrCreate), nullptr);
    EXPECT_EQ(ztstd::OpenFile(m_Directory.c_str(), ztstd::kFileWrite, ztstd::kOpenOrCreate), nullptr);

    // A path that names the file but is longer than the platform allows is
    // refused as a whole: never cut to a shorter path.
    std::string longPath = m_Directory + "/";
    while (longPath.size() < PATH_MAX)
        longPath += "./";
    longPath += "plain";
    EXPECT_EQ(ztstd::FileExists(longPath.c_str()), 0);
    EXPECT_EQ(ztstd::OpenFile(longPath.c_str(), ztstd::kFileRead, ztstd::kOpenExisting), nullptr);
    EXPECT_EQ(ztstd::FileExists(nullptr), 0);
    EXPECT_EQ(ztstd::OpenFile(nullptr, ztstd::kFileRead, ztstd::kOpenExisting), nullptr);

    std::string shortPath = m_Directory + "/././plain";
    EXPECT_EQ(ztstd::FileExists(shortPath.c_str()), 1);
}

TEST_F(FileTest, LoadFile)
{
    EXPECT_EQ(ReadAll(MakeFile("empty", "")), "");
    void* data = reinterpret_cast<void*>(0x1234);
    uint64_t size = 77;
    ASSERT_EQ(ztstd::LoadFile(PathOf("empty").c_str(), &data, &size, nullptr), 1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);

    // Missing files and directories leave the outputs untouched.
    for (const std::string& path : {PathOf("missing"), m_Directory})
    {
        data = reinterpret_cast<void*>(0x1234);
        size = 77;
        EXPECT_EQ(ztstd::LoadFile(path.c_str(), &data, &size, nullptr), 0) << path;
        EXPECT_EQ(data, reinterpret_cast<void*>(0x1234));
        EXPECT_EQ(size, 77u);
    }

    // A given heap instead of the file heap; the size pointer is optional.
    const std::string path = MakeFile("small", "some bytes");
    CHeap* heap = ztstd::CreateHeap(65536, 1);
    ASSERT_NE(heap, nullptr);
    ASSERT_EQ(ztstd::LoadFile(path.c_str(), &data, nullptr, heap), 1);
    EXPECT_TRUE(heap->Contains(data));
    EXPECT_EQ(std::memcmp(data, "some bytes", 10), 0);
    ztstd::FreeFile(data, heap);
    EXPECT_EQ(ztstd::DestroyHeap(heap), 1u);

    ztstd::FreeFile(nullptr, nullptr);
}

TEST_F(FileTest, LoadFileRefusesWhatNoHeapCanHold)
{
    // Sparse files cost no disk space. Just below 4 GiB the block would pass
    // the heap's limit (its extent would wrap in 32 bits); from 4 GiB on no
    // single read can deliver it.
    const std::string small = MakeFile("small", "abc");
    for (const uint64_t bytes : {(1ull << 32) - 16, 1ull << 32, (1ull << 32) + 1})
    {
        const std::string path = PathOf("huge");
        const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(ftruncate(descriptor, static_cast<off_t>(bytes)), 0);
        close(descriptor);
        void* data = reinterpret_cast<void*>(0x1234);
        uint64_t size = 0;
        EXPECT_EQ(ztstd::LoadFile(path.c_str(), &data, &size, nullptr), 0) << bytes;
        EXPECT_EQ(size, bytes);
        EXPECT_EQ(data, nullptr);
        // The file heap is still sound.
        EXPECT_EQ(ReadAll(small), "abc");
    }

    // Without a file heap there is nowhere to load to.
    void* data = nullptr;
    uint64_t size = 0;
    ztstd::DestroyFileHeap();
    data = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(ztstd::LoadFile(small.c_str(), &data, &size, nullptr), 0);
    EXPECT_EQ(data, reinterpret_cast<void*>(0x1234));
    ztstd::FreeFile(nullptr, nullptr);
    ztstd::CreateFileHeap();
}

// Whole files are loaded from regular files only, and the open never waits:
// a FIFO without a writer, a device and a socket fail at once. Each load runs
// in a child that an alarm ends, so that a wait fails the test, not hangs it.
TEST_F(FileTest, LoadFileTakesRegularFilesOnly)
{
    ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0644), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = PathOf("socket");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    for (const std::string& path : {PathOf("fifo"), std::string("/dev/null"), socketPath})
    {
        const pid_t child = fork();
        if (child == 0)
        {
            alarm(10);
            void* data = reinterpret_cast<void*>(0x1234);
            uint64_t size = 77;
            const bool refused = ztstd::LoadFile(path.c_str(), &data, &size, nullptr) == 0 &&
                                 data == reinterpret_cast<void*>(0x1234) && size == 77;
            std::_Exit(refused ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path << " status " << status;
    }
    close(listener);
}

// With standard input closed, the next file opened gets descriptor 0; it must
// still be a valid handle, read like any other, and be closed by CloseFile.
int OpenReadAndCloseOnDescriptorZero()
{
    const zttest::CScratchDirectory directory;
    const std::string payload = directory.PathOf("payload");
    const char* path = payload.c_str();
    const int scratch = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (scratch < 0 || write(scratch, "payload", 7) != 7)
        return 2;
    close(scratch);
    close(STDIN_FILENO);
    ztstd::FileHandle file = ztstd::OpenFile(path, ztstd::kFileRead, ztstd::kOpenExisting);
    unlink(path);
    char buffer[7] = {};
    const bool readBack = file != nullptr && fcntl(STDIN_FILENO, F_GETFD) != -1 &&
                          ztstd::ReadFileExact(file, buffer, 7) == 1 &&
                          std::memcmp(buffer, "payload", 7) == 0;
    const bool closed = ztstd::CloseFile(&file) == 1 && fcntl(STDIN_FILENO, F_GETFD) == -1;
    return readBack && closed ? 0 : 1;
}

TEST_F(FileTest, SameFile)
{
    const std::string first = MakeFile("first", "one");
    const std::string second = MakeFile("second", "two");
    const std::string otherSpelling = m_Directory + "/./first";
    ASSERT_EQ(link(first.c_str(), PathOf("hardlink").c_str()), 0);

    EXPECT_EQ(ztstd::IsSameFile(first.c_str(), otherSpelling.c_str()), 1);
    EXPECT_EQ(ztstd::IsSameFile(first.c_str(), PathOf("hardlink").c_str()), 1);
    EXPECT_EQ(ztstd::IsSameFile(first.c_str(), second.c_str()), 0);
    EXPECT_EQ(ztstd::IsSameFile(first.c_str(), PathOf("missing").c_str()), 0);

    ztstd::FileIdentity a{}, b{}, c{};
    ASSERT_EQ(ztstd::GetFileIdentity(otherSpelling.c_str(), a), 1);
    ASSERT_EQ(ztstd::GetFileIdentity(PathOf("hardlink").c_str(), b), 1);
    ASSERT_EQ(ztstd::GetFileIdentity(second.c_str(), c), 1);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(ztstd::GetFileIdentity(PathOf("missing").c_str(), c), 0);
}

TEST(FileDescriptorZero, IsARealFile)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(OpenReadAndCloseOnDescriptorZero()), ::testing::ExitedWithCode(0), "");
}

TEST(RemoveExtension, LastComponentOnly)
{
    struct Case
    {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"a.tar.gz", "a.tar"},
        {"readme", "readme"},
        {"dir.d/readme", "dir.d/readme"},
        {"photos/cat.png", "photos/cat"},
        {"name.", "name"},
        {"back\\slash.tga", "back\\slash"},
        {"dir\\sub.d\\file", "dir\\sub"}, // a backslash is a file-name byte, not a separator
        {".profile", ".profile"},         // leading dots never start an extension
        {"home/.profile.bak", "home/.profile"},
        {"a.b/..", "a.b/.."},
        {"./cat.png", "./cat"},
        {"dir.d/", "dir.d/"},
        {"", ""},
        {std::string(300, 'p') + "/" + std::string(300, 'n') + ".bmp",
         std::string(300, 'p') + "/" + std::string(300, 'n')},
    };
    for (const Case& c : cases)
    {
        std::vector<char> buffer(c.path.begin(), c.path.end());
        buffer.push_back(0);
        EXPECT_EQ(ztstd::RemoveExtension(buffer.data()), buffer.data());
        EXPECT_EQ(std::string(buffer.data()), c.expected);
    }
}
} // namespace
