// Output files on Linux: the path followed to the file it means, and a
// temporary file beside that file which replaces it once complete.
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
// The kernel's own bound on the links one lookup follows.
constexpr int kMaxLinks = 40;
// Collisions of random names are next to impossible; a directory that keeps
// reporting them is not one to write into.
constexpr int kTemporaryNameAttempts = 100;

// Follows path through the symbolic links of its last component until it
// names something that is not a link, or nothing (what opening it for
// creation would create). False when a link cannot be read, the links loop,
// a lookup fails otherwise or a path would grow past the limit.
bool ResolveLinks(const char* path, char (&resolved)[PATH_MAX])
{
    std::strcpy(resolved, path);
    for (int links = 0;; ++links)
    {
        struct stat status;
        if (lstat(resolved, &status) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(status.st_mode))
            return true;
        char link[PATH_MAX];
        const ssize_t length = readlink(resolved, link, sizeof link);
        if (links == kMaxLinks || length <= 0 || length >= PATH_MAX)
            return false;
        link[length] = '\0';
        // A relative link is read from the link's own directory.
        const char* slash = std::strrchr(resolved, '/');
        const size_t kept = link[0] == '/' || slash == nullptr ? 0 : size_t(slash - resolved) + 1;
        if (kept + size_t(length) >= PATH_MAX)
            return false;
        std::memcpy(resolved + kept, link, size_t(length) + 1);
    }
}

// Splits a resolved path in place into its directory and the final name in
// it. False when there is no name a file could have.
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
// opening anything that is already there. The descriptor, or -1.
int CreateTemporaryFile(int directory, mode_t mode, char (&name)[kTemporaryNameBytes + 1])
{
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt)
    {
        MakeTemporaryName(name);
        const int descriptor = RetryOnInterrupt(
            [&] {
                return openat(directory, name,
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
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

// Sets output up to write a temporary file that will replace name in the
// directory. existing is the open target (-1: there is none yet), status its
// state. False, with output unchanged, when the target cannot be replaced.
bool BeginReplacement(const char* directoryPath, const char* name, int existing, const struct stat& status,
                      PlatformOutput& output)
{
    const int directory =
        RetryOnInterrupt([&] { return open(directoryPath, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (directory < 0)
        return false;
    // Only the very file that was opened may be replaced.
    struct stat named;
    const bool sameFile = existing < 0 || (fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                                           named.st_dev == status.st_dev && named.st_ino == status.st_ino);
    // A new file gets the permissions opening it would give; a replacement is
    // private to its owner until it has the target's.
    const int temporary =
        sameFile ? CreateTemporaryFile(directory, existing < 0 ? 0666 : 0600, output.temporaryName) : -1;
    if (temporary >= 0 && (existing < 0 || TakeOverAttributes(temporary, status)))
    {
        output.file = HandleOfDescriptor(temporary);
        output.directory = directory;
        std::strcpy(output.targetName, name);
        return true;
    }
    if (temporary >= 0)
    {
        close(temporary);
        unlinkat(directory, output.temporaryName, 0);
    }
    output.temporaryName[0] = '\0';
    close(directory);
    return false;
}
} // namespace

bool PlatformOpenOutput(const char* path, PlatformOutput& output) noexcept
{
    output = PlatformOutput{};
    if (!FitsPathLimit(path))
        return false;
    // Opening the file itself decides whether it may be written, exactly as
    // for any other open; a FIFO waits here for its reader.
    const int existing = RetryOnInterrupt([&] { return open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC); });
    if (existing < 0 && errno != ENOENT)
        return false;
    struct stat status
    {
    };
    if (existing >= 0 && fstat(existing, &status) != 0)
    {
        close(existing);
        return false;
    }

    char resolved[PATH_MAX];
    const char* directory = nullptr;
    const char* name = nullptr;
    const bool replaceable = (existing < 0 || (S_ISREG(status.st_mode) && status.st_nlink == 1)) &&
                             ResolveLinks(path, resolved) && SplitDirectory(resolved, directory, name);
    if (replaceable && BeginReplacement(directory, name, existing, status, output))
    {
        if (existing >= 0)
            close(existing);
        return true;
    }
    if (existing < 0)
        return false;

    // Written in place, truncated as an open for writing would truncate it.
    if (S_ISREG(status.st_mode) && RetryOnInterrupt([&] { return ftruncate(existing, 0); }) != 0)
    {
        close(existing);
        return false;
    }
    output.file = HandleOfDescriptor(existing);
    return true;
}

bool PlatformCommitOutput(PlatformOutput& output) noexcept
{
    // A write error may only show when the file is closed.
    const bool closed = output.file != nullptr && PlatformCloseFile(output.file) != 0;
    output.file = nullptr;
    bool complete = closed;
    if (closed && output.directory >= 0)
    {
        complete = renameat(output.directory, output.temporaryName, output.directory, output.targetName) == 0;
        if (complete)
            output.temporaryName[0] = '\0';
    }
    PlatformAbandonOutput(output);
    return complete;
}

void PlatformAbandonOutput(PlatformOutput& output) noexcept
{
    PlatformCloseFile(output.file);
    if (output.directory >= 0)
    {
        if (output.temporaryName[0] != '\0')
            unlinkat(output.directory, output.temporaryName, 0);
        close(output.directory);
    }
    output = PlatformOutput{};
}
} // namespace ztplatform
