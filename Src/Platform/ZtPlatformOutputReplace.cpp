// The replace route of an output: the file without a name (or, where the
// file system makes none, under a fresh hidden name) that its bytes go to in
// the target's directory, and the commit that gives it the target's name:
// by a rename over the target while the name still holds it, or by a link
// to a name that still holds nothing.
#include "Platform/ZtPlatformOutputFileParts.h"

#include "Platform/ZtPlatformSignals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ztplatform::outputfile
{
namespace
{
// Collisions of random names are next to impossible; a directory that keeps
// reporting them is not one to write into.
constexpr int kTemporaryNameAttempts = 100;

void FillRandom(uint8_t* bytes, size_t count)
{
    if (getrandom(bytes, count, 0) == ssize_t(count))
        return;
    // Without the kernel's generator: the clock and the process id, spread
    // by a linear congruential step.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t state = uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 30 ^ uint64_t(getpid()) << 48;
    for (size_t i = 0; i < count; ++i)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        bytes[i] = uint8_t(state >> 56);
    }
}

void MakeTemporaryName(char (&name)[kTemporaryNameBytes + 1])
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static constexpr char kSuffix[] = ".tmp";
    constexpr size_t randomBytes = kTemporaryNameBytes - 1 - (sizeof kSuffix - 1);
    uint8_t random[randomBytes];
    FillRandom(random, randomBytes);
    name[0] = '.';
    for (size_t i = 0; i < randomBytes; ++i)
        name[1 + i] = kAlphabet[random[i] % (sizeof kAlphabet - 1)];
    std::memcpy(name + 1 + randomBytes, kSuffix, sizeof kSuffix);
}

// Gives the unnamed file the name in the directory; the name must be free
// (EEXIST otherwise). Through the kernel's path for the descriptor, or, where
// there is no /proc, the descriptor itself (which needs the right to read
// any file on older kernels). 0, or the failure.
int NameUnnamedFile(int file, int directory, const char* name)
{
    char descriptorLink[32];
    std::snprintf(descriptorLink, sizeof descriptorLink, "/proc/self/fd/%d", file);
    if (linkat(AT_FDCWD, descriptorLink, directory, name, AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int failure = errno;
    if (failure != ENOENT || access("/proc/self/fd", F_OK) == 0)
        return failure;
    return linkat(file, "", directory, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Creates a new file in the directory under a fresh random name, never
// opening anything that is already there, private to its owner until it has
// the target's attributes and readable for a copy into the target. The
// descriptor, or -1 with errno set (and no name left in name).
int CreateTemporaryFile(int directory, char (&name)[kTemporaryNameBytes + 1])
{
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt)
    {
        MakeTemporaryName(name);
        const int descriptor = RetryOnInterrupt(
            [&] {
                return openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                              0600);
            });
        if (descriptor >= 0)
            return descriptor;
        if (errno != EEXIST)
            break;
    }
    name[0] = '\0';
    return -1;
}

// Whether a directory's refusal of a new file says that this user can never
// make one there (no write permission, an immutable directory, a read-only
// file system), not that none can be made now (no space, no inode, quota, no
// descriptor, an I/O error).
bool RefusesNewFiles(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// Gives the unnamed temporary file a fresh random name beside the target, so
// that it can be renamed over it, and records it for the ending signals to
// remove. Called with them held. 0, or the failure.
int NameTemporaryFile(PlatformOutput& output)
{
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt)
    {
        MakeTemporaryName(output.temporaryName);
        const int failure =
            NameUnnamedFile(DescriptorOf(output.file), output.directory, output.temporaryName);
        if (failure == 0)
        {
            output.unnamed = false;
            RecordUnfinished(output);
            return 0;
        }
        if (failure != EEXIST)
        {
            output.temporaryName[0] = '\0';
            return failure;
        }
    }
    output.temporaryName[0] = '\0';
    return EEXIST;
}

// Whether the target's name still holds the file that was opened: 0, or why
// not (the name holds another file, or the file or its directory went).
int CheckTargetName(const PlatformOutput& output)
{
    struct stat named, file, directory;
    if (fstatat(output.directory, output.targetName, &named, AT_SYMLINK_NOFOLLOW) == 0)
        return IdentityOf(named) == output.identity ? 0 : kOutputNameTaken;
    if (errno != ENOENT)
        return errno;
    if (fstat(output.directory, &directory) == 0 && directory.st_nlink == 0)
        return kOutputDirectoryDeleted;
    return fstat(output.target, &file) == 0 && file.st_nlink == 0 ? kOutputDeleted : kOutputMoved;
}
} // namespace

// Whether an unnamed file's open failed because the file system (or the
// kernel) makes none, not for a reason a named file would meet too.
bool MakesNoUnnamedFiles(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Makes a file without a name in the directory, with the permissions given
// (umask and the directory's default ACL apply as to any new file), open for
// reading and writing: it goes with its last descriptor, whatever ends the
// process, and takes a name only when NameUnnamedFile gives it one. The
// descriptor, or -1 with errno set.
int CreateUnnamedFile(int directory, mode_t permissions)
{
    // Without /proc only a process that may read any file can name it.
    if (access("/proc/self/fd", F_OK) != 0 && geteuid() != 0)
    {
        errno = EOPNOTSUPP;
        return -1;
    }
    return RetryOnInterrupt([&]
                            { return openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, permissions); });
}

// Sets output up to write a temporary file in the target's directory that
// will replace the target. 0, or the failure, with refused telling whether
// the directory refuses this user new files for good.
int BeginReplacement(const struct stat& status, PlatformOutput& output, bool& refused)
{
    int temporary = CreateUnnamedFile(output.directory, 0600);
    output.unnamed = temporary >= 0;
    if (temporary < 0 && MakesNoUnnamedFiles(errno))
        temporary = CreateTemporaryFile(output.directory, output.temporaryName);
    refused = temporary < 0 && RefusesNewFiles(errno);
    if (temporary < 0)
        return errno;
    output.file = HandleOfDescriptor(temporary);
    output.targetStatus = status;
    return TakeOverAttributes(temporary, output.target, status);
}

// Puts the complete temporary file in the target's place, with the target's
// attributes as they are then, as long as the target's name still holds the
// file that was opened. 0, or the failure.
int ReplaceTarget(PlatformOutput& output)
{
    int failure = 0;
    {
        const CHoldEndingSignals hold;
        if (const int gone = CheckTargetName(output); gone != 0)
            return gone;
        if (const int changed = TakeOverChangedAttributes(output); changed != 0)
            return changed;
        // A directory made append-only meanwhile would keep the temporary
        // file's name for good once it had one.
        struct statx directoryPlace;
        if (ReadPlace(output.directory, directoryPlace) && HasMark(directoryPlace, STATX_ATTR_APPEND))
            return EPERM;
        if (output.unnamed)
        {
            failure = NameTemporaryFile(output);
            if (failure != 0)
                return failure;
        }
        if (renameat(output.directory, output.temporaryName, output.directory, output.targetName) == 0)
        {
            output.temporaryName[0] = '\0';
            Settle(output);
            return 0;
        }
        failure = errno;
    }
    // A mount point the open did not see (mounted since, or a bind mount
    // within one file system on a kernel without the mark on mount roots)
    // refuses the rename: it is written in place after all, and holds the
    // output from then on.
    return failure == EBUSY ? CopyIntoTarget(output) : failure;
}

// Gives the new output's unnamed file the target's name, which must still be
// free: 0, or the failure (kOutputNameTaken when another file took the name
// meanwhile, kOutputDirectoryDeleted when the directory went).
int NameNewFile(PlatformOutput& output)
{
    const CHoldEndingSignals hold;
    const int failure = NameUnnamedFile(DescriptorOf(output.file), output.directory, output.targetName);
    struct stat directory;
    if (failure == EEXIST)
        return kOutputNameTaken;
    if (failure == ENOENT && fstat(output.directory, &directory) == 0 && directory.st_nlink == 0)
        return kOutputDirectoryDeleted;
    return failure;
}
} // namespace ztplatform::outputfile
