// The in-place route of an output: an existing file whose bytes are replaced
// in place, checked for room before the work, opened again, reserved and
// cut only at its write, with the ending signals held; and the copy into a
// target that turned out to be a mount point at the commit.
#include "Platform/ZtPlatformOutputFileParts.h"

#include "Platform/ZtPlatformSignals.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace ztplatform::outputfile
{
namespace
{
// EFBIG when a file of bytes would pass the file-size limit (RLIMIT_FSIZE),
// which no reservation meets; else 0.
int CheckFileSizeLimit(uint64_t bytes)
{
    rlimit limit{};
    return getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && bytes > limit.rlim_cur
               ? EFBIG
               : 0;
}

// Whether the file system copies a block on every overwrite, so that
// rewriting a file's own blocks takes as much new space as writing it anew.
bool CopiesOnWrite(const struct statfs& fileSystem)
{
    return fileSystem.f_type == BTRFS_SUPER_MAGIC;
}

// Replaces the file's keptBytes with n new ones, with the ending signals held:
// the part beyond the kept bytes first, where no reservation covers it, so
// that a write that fails there (no space, the file-size limit) leaves the
// kept bytes and size as they were; then the file is cut to n bytes and the
// rest is written. 0, or the failure.
int ReplaceKeptBytes(int file, const uint8_t* bytes, uint64_t n, uint64_t keptBytes, bool reserved)
{
    const bool beyondFirst = n > keptBytes && !reserved;
    if (beyondFirst)
    {
        if (const int failure = WriteAt(file, bytes + keptBytes, n - keptBytes, keptBytes); failure != 0)
        {
            RetryOnInterrupt([&] { return ftruncate(file, off_t(keptBytes)); });
            return failure;
        }
    }
    if (RetryOnInterrupt([&] { return ftruncate(file, off_t(n)); }) != 0)
        return errno;
    return WriteAt(file, bytes, beyondFirst ? keptBytes : n, 0);
}

// Why a file written in place is not at its name any more (ENOENT) or another
// file took it (kOutputNameTaken): it was deleted (no name left), or only
// its name went (it has others).
int WhyNameWent(int file, int failure)
{
    struct stat status;
    if (fstat(file, &status) == 0 && status.st_nlink == 0)
        return kOutputDeleted;
    return failure == ENOENT ? kOutputMoved : failure;
}

// Opens for writing again, by open(flags), the file that had the identity,
// creating nothing; where the open would wait (a leased file), it waits with
// the ending signals let in. The descriptor, or -1 with failure set
// (kOutputNameTaken when another file is there).
template <typename Open> int OpenAgain(Open open, const FileIdentity& identity, int& failure)
{
    int reopened = open(O_NONBLOCK);
    if (reopened < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        reopened = open(0);
    struct stat now;
    if (reopened < 0 || fstat(reopened, &now) != 0)
        failure = errno;
    else if (IdentityOf(now) != identity)
        failure = kOutputNameTaken;
    else
        return reopened;
    if (reopened >= 0)
        close(reopened);
    return -1;
}
} // namespace

// Writes n bytes at offset of the file, all of them. 0, or the failure.
int WriteAt(int file, const uint8_t* bytes, uint64_t n, uint64_t offset)
{
    for (uint64_t done = 0; done < n;)
    {
        const ssize_t moved = pwrite(file, bytes + done, n - done, off_t(offset + done));
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0)
            return moved < 0 ? errno : ENOSPC;
        done += uint64_t(moved);
    }
    return 0;
}

// Reserves bytes of space for the regular file, beyond its end too, without
// changing its size; reserved tells whether the file system did (one that
// cannot leaves the space to the writes). The file-size limit is checked
// here, as a reservation does not meet it. 0, or why the bytes cannot be
// written.
int ReserveSpace(int file, uint64_t bytes, bool& reserved)
{
    reserved = false;
    if (const int failure = CheckFileSizeLimit(bytes); failure != 0)
        return failure;
    reserved = bytes == 0 ||
               RetryOnInterrupt([&] { return fallocate(file, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes)); }) == 0;
    return reserved || errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
}

// Whether an existing regular file can take bytes in place of its own, by the
// file-size limit and by an estimate of the file system's free space: the
// bytes its blocks do not cover yet (all of them where an overwrite takes new
// blocks), against the space free to this user (to root also the blocks kept
// for it). Asked before anything of the file is given up, so that a file
// system that is plainly too full, or that cannot reserve space or whose
// reservation does not cover overwrites, fails the output while the file is
// whole. 0, or EFBIG or ENOSPC.
int CheckRoomInPlace(int file, uint64_t bytes)
{
    if (const int failure = CheckFileSizeLimit(bytes); failure != 0)
        return failure;
    struct stat status;
    struct statfs fileSystem;
    if (fstat(file, &status) != 0 || fstatfs(file, &fileSystem) != 0)
        return 0;
    const bool copies = CopiesOnWrite(fileSystem);
    const uint64_t covered = copies ? 0 : uint64_t(status.st_blocks) * 512;
    const uint64_t needed = bytes > covered ? bytes - covered : 0;
    const uint64_t freeBlocks = geteuid() == 0 && !copies ? fileSystem.f_bfree : fileSystem.f_bavail;
    return needed > uint64_t(freeBlocks) * uint64_t(fileSystem.f_frsize) ? ENOSPC : 0;
}

// Replaces an existing regular file's bytes with n new ones, called with the
// ending signals held: the room is checked again and the file's whole size,
// planned bytes or more, reserved only now, right before the file is cut, so
// that nothing is reserved while the output's work goes on (a signal, even
// SIGKILL, then leaves the file as it was) and the file's size is taken as it
// is now. A reservation that fails leaves the file's bytes as they were: the
// part of it a file system may keep (ext4) is not given back, since giving it
// back could cut bytes another writer put there meanwhile. 0, or the failure.
int ReplaceInPlace(int file, const uint8_t* bytes, uint64_t n, uint64_t planned)
{
    const uint64_t reserve = n > planned ? n : planned;
    struct stat status;
    if (fstat(file, &status) != 0)
        return errno;
    if (const int failure = CheckRoomInPlace(file, reserve); failure != 0)
        return failure;
    bool reserved = false;
    if (const int failure = ReserveSpace(file, reserve, reserved); failure != 0)
        return failure;
    return ReplaceKeptBytes(file, bytes, n, uint64_t(status.st_size), reserved);
}

// Opens the path of an existing file written in place again for writing and
// makes sure that it still gives that file: so the user's access is decided
// anew right before the file's bytes are given up, and an owner who took
// write permission away during the work is obeyed. Where the path gives no
// file or another, the file's name in the directory the open found it in
// is tried, as the replace route saves into that directory wherever it is
// now (it was renamed, say). The open creates nothing (a file deleted
// meanwhile is not made anew). The new descriptor, or -1 with failure set.
int ReopenInPlace(const PlatformOutput& output, int& failure)
{
    int reopened =
        OpenAgain([&](int flags) { return OpenForWriting(output.path, flags); }, output.identity, failure);
    if (reopened < 0 && (failure == ENOENT || failure == kOutputNameTaken) && output.directory >= 0 &&
        PlatformNameHolds(output.directory, output.targetName, output.identity))
    {
        reopened = OpenAgain(
            [&](int flags)
            {
                return RetryOnInterrupt(
                    [&]
                    {
                        return openat(output.directory, output.targetName,
                                      O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | flags);
                    });
            },
            output.identity, failure);
    }
    if (reopened < 0 && (failure == ENOENT || failure == kOutputNameTaken))
        failure = WhyNameWent(DescriptorOf(output.file), failure);
    return reopened;
}

// Writes the complete temporary file's bytes over the target's, in place, as
// any file written in place is: reserved, and with the ending signals held
// while its bytes are replaced. The target holds the output from then on:
// the temporary file's descriptor is let go first, so that this needs none
// the open did not take. 0, or the failure.
int CopyIntoTarget(PlatformOutput& output)
{
    struct stat source;
    if (fstat(DescriptorOf(output.file), &source) != 0)
        return errno;
    const uint64_t bytes = uint64_t(source.st_size);
    void* mapped = nullptr;
    if (bytes != 0)
    {
        mapped = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, DescriptorOf(output.file), 0);
        if (mapped == MAP_FAILED)
            return errno;
    }
    PlatformCloseFile(output.file);
    output.file = HandleOfDescriptor(output.target);
    output.target = -1;
    int failure = 0;
    {
        const CHoldEndingSignals hold;
        failure =
            ReplaceInPlace(DescriptorOf(output.file), static_cast<const uint8_t*>(mapped), bytes, bytes);
        if (failure == 0)
            failure = WritesReached(output);
    }
    if (mapped != nullptr)
        munmap(mapped, bytes);
    return failure;
}
} // namespace ztplatform::outputfile
