// Output files on Linux: the file the kernel opens or creates for the path,
// found again in the directory that holds it, and a temporary file there
// which replaces it once complete.
#include "Platform/ZtPlatformOutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ztplatform
{
namespace
{
// Collisions of random names are next to impossible; a directory that keeps
// reporting them is not one to write into.
constexpr int kTemporaryNameAttempts = 100;
// The bytes moved at a time when a mount point is written in place after
// all, at the commit.
constexpr size_t kCopyBytes = 65536;

// Opens path for writing, with further flags; a file O_CREAT makes gets the
// permissions any new file gets. A FIFO waits here for its reader.
int OpenForWriting(const char* path, int flags)
{
    return RetryOnInterrupt([&] { return open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | flags, 0666); });
}

// Opens the file path names for writing, or creates it when nothing is
// there; the kernel follows every link on the way. created tells whether
// the file is this open's own. The descriptor, or -1.
int OpenOrCreate(const char* path, bool& created)
{
    created = false;
    int descriptor = OpenForWriting(path, 0);
    if (descriptor >= 0 || errno != ENOENT)
        return descriptor;
    // An exclusive creation follows no link at the last component, so what it
    // makes is new.
    descriptor = OpenForWriting(path, O_CREAT | O_EXCL);
    created = descriptor >= 0;
    if (descriptor >= 0 || errno != EEXIST)
        return descriptor;
    // Something is at the name by now: a file that has just appeared, opened
    // like any existing one, or a dangling link.
    descriptor = OpenForWriting(path, 0);
    if (descriptor >= 0 || errno != ENOENT)
        return descriptor;
    // The kernel follows the dangling link to create its target, under its
    // protections. That open cannot tell whether it made the file, so the
    // file counts as new when it is empty just after it: its name was missing
    // an instant before. Only an empty file that another process made in
    // that instant could be taken for one, and be removed if the output
    // fails.
    descriptor = OpenForWriting(path, O_CREAT);
    struct stat status;
    created =
        descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
    return descriptor;
}

// Splits a path in place into its directory and the final name in it. False
// when there is no name a file could have.
bool SplitDirectory(char* path, const char*& directory, const char*& name)
{
    char* slash = std::strrchr(path, '/');
    directory = slash == nullptr ? "." : slash == path ? "/" : path;
    name = slash == nullptr ? path : slash + 1;
    if (slash != nullptr && slash != path)
        *slash = '\0';
    return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strlen(name) <= NAME_MAX;
}

// Opens the directory of path (split in place) when the final name there
// holds the file with the identity: a file with one link has no other name,
// so that directory is the file's own. The directory's descriptor, or -1.
int OpenHoldingDirectory(char* path, const FileIdentity& identity, const char*& name)
{
    const char* directoryPath = nullptr;
    if (!SplitDirectory(path, directoryPath, name))
        return -1;
    const int directory =
        RetryOnInterrupt([&] { return open(directoryPath, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (directory >= 0 && !PlatformNameHolds(directory, name, identity))
    {
        close(directory);
        return -1;
    }
    return directory;
}

// Finds the directory of the opened file (one link) without trusting a path
// to name the same file twice: that of the path as given, where its last
// component is no link (the usual case), else that of the path the kernel
// gives for the open descriptor, either confirmed by the file's identity.
// The directory's descriptor with the file's name copied to name, or -1 when
// neither is confirmed.
int FindDirectory(const char* path, int file, const FileIdentity& identity, char (&name)[NAME_MAX + 1])
{
    char copy[PATH_MAX];
    std::strcpy(copy, path);
    const char* found = nullptr;
    int directory = OpenHoldingDirectory(copy, identity, found);
    if (directory < 0)
    {
        char descriptorLink[32];
        std::snprintf(descriptorLink, sizeof descriptorLink, "/proc/self/fd/%d", file);
        const ssize_t length = readlink(descriptorLink, copy, sizeof copy);
        if (length <= 0 || length >= ssize_t(sizeof copy))
            return -1;
        copy[length] = '\0';
        directory = OpenHoldingDirectory(copy, identity, found);
    }
    if (directory >= 0)
        std::strcpy(name, found);
    return directory;
}

// Whether the file is the root of a mount, as a file bind-mounted onto its
// name is (a container's volume of one file): no rename can replace it. A
// file from another file system has another device than its directory;
// within one file system only the kernel's mark on mount roots tells.
bool IsMountPoint(int file, const struct stat& status, int directory)
{
    struct stat parent;
    struct statx marks;
    return fstat(directory, &parent) != 0 || parent.st_dev != status.st_dev ||
           (statx(file, "", AT_EMPTY_PATH, STATX_TYPE, &marks) == 0 &&
            (marks.stx_attributes_mask & marks.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0);
}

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

// Creates a new file in the directory under a fresh random name, never
// opening anything that is already there, private to its owner until it has
// the target's attributes and readable for a copy into the target. The
// descriptor, or -1.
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
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

// Gives the temporary file the owner, group and permission bits of the file
// it is to replace (the owner first: changing it clears set-id bits).
bool TakeOverAttributes(int temporary, const struct stat& target)
{
    struct stat own;
    if (fstat(temporary, &own) != 0)
        return false;
    if ((own.st_uid != target.st_uid || own.st_gid != target.st_gid) &&
        fchown(temporary, target.st_uid, target.st_gid) != 0)
        return false;
    return fchmod(temporary, target.st_mode & 07777) == 0;
}

// Sets output up to write a temporary file in the target's directory that
// will replace the target. False, with no temporary file left, when the
// directory cannot take one or the target's owner cannot be kept.
bool BeginReplacement(const struct stat& status, PlatformOutput& output)
{
    const int temporary = CreateTemporaryFile(output.directory, output.temporaryName);
    if (temporary >= 0 && TakeOverAttributes(temporary, status))
    {
        output.file = HandleOfDescriptor(temporary);
        return true;
    }
    if (temporary >= 0)
    {
        close(temporary);
        unlinkat(output.directory, output.temporaryName, 0);
    }
    output.temporaryName[0] = '\0';
    return false;
}

// Whether everything written has reached the file, as far as the system can
// tell: a write error may only show when a descriptor of it is closed, so a
// duplicate is closed and the file stays open.
bool WritesReached(FileHandle file)
{
    const int duplicate = dup(DescriptorOf(file));
    return duplicate >= 0 && close(duplicate) == 0;
}

// Writes the complete temporary file's bytes over the target's, in place.
bool CopyIntoTarget(const PlatformOutput& output)
{
    const FileHandle target = HandleOfDescriptor(output.target);
    if (RetryOnInterrupt([&] { return ftruncate(output.target, 0); }) != 0 ||
        lseek(DescriptorOf(output.file), 0, SEEK_SET) != 0)
        return false;
    uint8_t bytes[kCopyBytes];
    for (;;)
    {
        const int64_t moved = PlatformReadFile(output.file, bytes, sizeof bytes);
        if (moved <= 0)
            return moved == 0 && WritesReached(target);
        if (PlatformWriteFile(target, bytes, uint64_t(moved)) != moved)
            return false;
    }
}

// Puts the complete temporary file in the target's place, as long as the
// target's name still holds the file that was opened.
bool ReplaceTarget(PlatformOutput& output)
{
    if (!PlatformNameHolds(output.directory, output.targetName, output.identity))
        return false;
    if (renameat(output.directory, output.temporaryName, output.directory, output.targetName) == 0)
    {
        output.temporaryName[0] = '\0';
        return true;
    }
    // A mount point the open did not see (mounted since, or a bind mount
    // within one file system on a kernel without the mark on mount roots)
    // refuses the rename: it is written in place after all.
    return errno == EBUSY && CopyIntoTarget(output);
}
} // namespace

bool PlatformOpenOutput(const char* path, PlatformOutput& output) noexcept
{
    output = PlatformOutput{};
    if (!FitsPathLimit(path))
        return false;
    // Opening the file itself decides whether it may be written, exactly as
    // for any other open.
    const int target = OpenOrCreate(path, output.created);
    struct stat status;
    if (target < 0 || fstat(target, &status) != 0)
    {
        if (target >= 0)
            close(target);
        output = PlatformOutput{};
        return false;
    }
    output.identity = IdentityOf(status);
    if (S_ISREG(status.st_mode) && status.st_nlink == 1)
        output.directory = FindDirectory(path, target, output.identity, output.targetName);
    if (output.directory >= 0 && !IsMountPoint(target, status, output.directory) &&
        BeginReplacement(status, output))
    {
        output.target = target;
        return true;
    }

    // Written in place. The directory stays known only to remove a file the
    // output created, should it fail (a new file whose directory could not be
    // confirmed would stay).
    if (output.directory >= 0 && !output.created)
    {
        close(output.directory);
        output.directory = -1;
    }
    // An existing file is truncated as an open for writing would truncate it.
    if (!output.created && S_ISREG(status.st_mode) &&
        RetryOnInterrupt([&] { return ftruncate(target, 0); }) != 0)
    {
        close(target);
        output = PlatformOutput{};
        return false;
    }
    output.file = HandleOfDescriptor(target);
    return true;
}

bool PlatformCommitOutput(PlatformOutput& output) noexcept
{
    const bool complete =
        output.file != nullptr && WritesReached(output.file) && (output.target < 0 || ReplaceTarget(output));
    if (complete)
        output.created = false;
    PlatformAbandonOutput(output);
    return complete;
}

void PlatformAbandonOutput(PlatformOutput& output) noexcept
{
    if (output.directory >= 0)
    {
        if (output.temporaryName[0] != '\0')
            unlinkat(output.directory, output.temporaryName, 0);
        // A file the output created goes again, but only while its name still
        // holds it.
        if (output.created && PlatformNameHolds(output.directory, output.targetName, output.identity))
            unlinkat(output.directory, output.targetName, 0);
        close(output.directory);
    }
    // The target is closed last: until then no other file can take its
    // identity.
    PlatformCloseFile(output.file);
    if (output.target >= 0)
        close(output.target);
    output = PlatformOutput{};
}
} // namespace ztplatform
