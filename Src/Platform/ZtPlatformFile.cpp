// POSIX files behind the foundation library's file handles.
#include "Platform/ZtPlatformFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ztplatform
{
namespace
{
int OpenRetryingInterrupts(const char* path, int flags)
{
    return RetryOnInterrupt([&] { return open(path, flags | O_CLOEXEC, 0666); });
}

// Repeats transfer(descriptor, bytes done, bytes left) until n bytes are
// moved, the file ends (a transfer of 0) or an error other than an
// interruption occurs. Returns the bytes moved, or -1 on an error.
template <typename Transfer> int64_t TransferAll(FileHandle file, uint64_t n, Transfer transfer)
{
    if (file == nullptr)
        return -1;
    uint64_t done = 0;
    while (done < n)
    {
        const ssize_t moved = transfer(DescriptorOf(file), done, n - done);
        if (moved < 0)
        {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (moved == 0)
            break;
        done += static_cast<uint64_t>(moved);
    }
    return static_cast<int64_t>(done);
}
} // namespace

FileHandle HandleOfDescriptor(int descriptor) noexcept
{
    return reinterpret_cast<FileHandle>(static_cast<uintptr_t>(descriptor) + 1);
}

int DescriptorOf(FileHandle file) noexcept
{
    return static_cast<int>(reinterpret_cast<uintptr_t>(file) - 1);
}

bool FitsPathLimit(const char* path) noexcept
{
    return path != nullptr && strnlen(path, PATH_MAX) < PATH_MAX;
}

FileHandle PlatformOpenFile(const char* path, uint32_t access, int32_t create) noexcept
{
    int flags;
    if (access == kFileRead)
        flags = O_RDONLY | (create != kOpenExisting ? O_CREAT : 0);
    else if (access == kFileWrite)
        flags = O_WRONLY | (create != kOpenExisting ? O_CREAT | O_TRUNC : 0);
    else
        return nullptr;
    if (!FitsPathLimit(path))
        return nullptr;
    const int descriptor = OpenRetryingInterrupts(path, flags);
    if (descriptor < 0)
        return nullptr;
    // A directory opens read-only without complaint on Linux; it is not a file.
    struct stat status;
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode))
    {
        close(descriptor);
        return nullptr;
    }
    return HandleOfDescriptor(descriptor);
}

FileHandle PlatformOpenRegularFile(const char* path) noexcept
{
    if (!FitsPathLimit(path))
        return nullptr;
    const int descriptor = OpenRetryingInterrupts(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        return nullptr;
    // Reads of a regular file never wait anyway; the flag only kept the open
    // from waiting, so it is cleared again.
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0)
    {
        close(descriptor);
        return nullptr;
    }
    return HandleOfDescriptor(descriptor);
}

uint32_t PlatformCloseFile(FileHandle file) noexcept
{
    if (file == nullptr)
        return 1;
    // Linux releases the descriptor even when close fails (EINTR included), so
    // it is never retried.
    return close(DescriptorOf(file)) == 0 ? 1 : 0;
}

int64_t PlatformReadFile(FileHandle file, void* destination, uint64_t n) noexcept
{
    uint8_t* bytes = static_cast<uint8_t*>(destination);
    return TransferAll(file, n,
                       [bytes](int descriptor, uint64_t done, uint64_t left)
                       { return read(descriptor, bytes + done, left); });
}

int64_t PlatformWriteFile(FileHandle file, const void* source, uint64_t n) noexcept
{
    const uint8_t* bytes = static_cast<const uint8_t*>(source);
    return TransferAll(file, n,
                       [bytes](int descriptor, uint64_t done, uint64_t left)
                       { return write(descriptor, bytes + done, left); });
}

uint64_t PlatformGetFileSize(FileHandle file) noexcept
{
    struct stat status;
    if (file == nullptr || fstat(DescriptorOf(file), &status) != 0 || status.st_size < 0)
        return 0;
    return static_cast<uint64_t>(status.st_size);
}

uint32_t PlatformIsFile(const char* path) noexcept
{
    struct stat status;
    if (!FitsPathLimit(path) || stat(path, &status) != 0)
        return 0;
    return S_ISDIR(status.st_mode) ? 0 : 1;
}

uint32_t PlatformGetFileIdentity(const char* path, FileIdentity& identity) noexcept
{
    struct stat status;
    if (!FitsPathLimit(path) || stat(path, &status) != 0)
        return 0;
    identity = IdentityOf(status);
    return 1;
}

bool PlatformNameHolds(int directory, const char* name, const FileIdentity& identity) noexcept
{
    struct stat status;
    return fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && IdentityOf(status) == identity;
}

uint32_t PlatformIsSameFile(const char* first, const char* second) noexcept
{
    FileIdentity a;
    FileIdentity b;
    return PlatformGetFileIdentity(first, a) != 0 && PlatformGetFileIdentity(second, b) != 0 && a == b ? 1
                                                                                                       : 0;
}
} // namespace ztplatform
