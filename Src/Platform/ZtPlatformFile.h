// Files on Linux: POSIX descriptors behind the foundation library's file
// handles. Paths are the UTF-8 (or raw) bytes as given. Reads and writes loop
// over short transfers and interruptions, a directory never opens as a file,
// and the null handle means "no file" even though descriptor 0 is a real one.
#pragma once

#include <cerrno>
#include <compare>
#include <cstdint>
#include <sys/stat.h>

namespace ztplatform
{
// An open file. The handle's value is the descriptor plus one; it is never
// dereferenced.
struct PlatformFile;
using FileHandle = PlatformFile*;

// Repeats call() as long as it fails with an interruption; its last result.
template <typename Call> int RetryOnInterrupt(Call call) noexcept
{
    int result;
    do
    {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// The handle of an open descriptor and the descriptor of a handle, for the
// Linux layer's other files.
FileHandle HandleOfDescriptor(int descriptor) noexcept;
int DescriptorOf(FileHandle file) noexcept;

// Whether path is shorter than the kernel's limit (null is not); longer paths
// are refused, never cut.
bool FitsPathLimit(const char* path) noexcept;

// The access argument of PlatformOpenFile.
inline constexpr uint32_t kFileRead = 1;
inline constexpr uint32_t kFileWrite = 2;

// The create argument of PlatformOpenFile: kOpenExisting opens existing files
// only; kOpenOrCreate (or any other nonzero value) creates a missing file,
// and for writing truncates an existing one.
inline constexpr int32_t kOpenExisting = 0;
inline constexpr int32_t kOpenOrCreate = 1;

// Opens path for reading or writing; any other access fails. Null on failure,
// for a directory, and for a path of PATH_MAX bytes or more.
FileHandle PlatformOpenFile(const char* path, uint32_t access, int32_t create) noexcept;

// Opens path for reading only when it names a regular file. The open neither
// waits (for the writer of a FIFO, for a device) nor makes a terminal the
// controlling one; anything else fails it. Null on failure.
FileHandle PlatformOpenRegularFile(const char* path) noexcept;

// Closes the file. The descriptor is released even when the system reports an
// error: 1 on success, 0 when it reported one (never close a descriptor twice,
// another thread may already own its number again). Null: 1.
uint32_t PlatformCloseFile(FileHandle file) noexcept;

// Moves up to n bytes, as many system calls as it takes. Returns the bytes
// moved (fewer than n only at end of file), or -1 on an error or a null
// handle.
int64_t PlatformReadFile(FileHandle file, void* destination, uint64_t n) noexcept;
int64_t PlatformWriteFile(FileHandle file, const void* source, uint64_t n) noexcept;

// The size in bytes of an open file; 0 for a null handle or when it cannot be
// had.
uint64_t PlatformGetFileSize(FileHandle file) noexcept;

// 1 when path names something that exists and is not a directory, else 0
// (also for a path of PATH_MAX bytes or more).
uint32_t PlatformIsFile(const char* path) noexcept;

// What tells one existing file from every other: its device and inode, so
// links and different spellings of one path give the same identity.
struct FileIdentity
{
    uint64_t device;
    uint64_t inode;

    bool operator==(const FileIdentity&) const = default;
    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file a stat describes.
inline FileIdentity IdentityOf(const struct stat& status) noexcept
{
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

// The identity of the file that path names (following symbolic links); 1 on
// success, 0 when nothing exists there or the path cannot be examined.
uint32_t PlatformGetFileIdentity(const char* path, FileIdentity& identity) noexcept;

// 1 when both paths name the same existing file (the same identity), else 0.
uint32_t PlatformIsSameFile(const char* first, const char* second) noexcept;

// Whether name in the open directory, itself and not what a link there points
// to, is the file with the identity. Async-signal-safe.
bool PlatformNameHolds(int directory, const char* name, const FileIdentity& identity) noexcept;
} // namespace ztplatform
