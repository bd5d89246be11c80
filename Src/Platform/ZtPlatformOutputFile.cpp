// Output files on Linux: the file the kernel opens or creates for the path,
// found again in the directory that holds it, and a temporary file there
// which replaces it once complete.
#include "Platform/ZtPlatformOutputFile.h"

#include "Platform/ZtPlatformSignals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/limits.h>
#include <linux/magic.h>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace ztplatform
{
namespace
{
// Collisions of random names are next to impossible; a directory that keeps
// reporting them is not one to write into.
constexpr int kTemporaryNameAttempts = 100;
// The extended attribute that holds a file's access ACL.
constexpr char kAccessAcl[] = "system.posix_acl_access";
// The links followed from the end of a path to find the file's name, as many
// as the kernel follows in one lookup.
constexpr int kMostLinks = 40;

// Opens path for writing, with further flags; a file O_CREAT makes gets the
// permissions any new file gets.
int OpenForWriting(const char* path, int flags)
{
    return RetryOnInterrupt([&] { return open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | flags, 0666); });
}

bool NotBefore(const struct statx_timestamp& time, const timespec& moment)
{
    return time.tv_sec > moment.tv_sec || (time.tv_sec == moment.tv_sec && time.tv_nsec >= moment.tv_nsec);
}

// Whether the open file is one that an open just after the moment made: a
// regular file, empty, this user's, born no earlier than the moment, read
// from the coarse clock that file-system timestamps come from. Where the file
// system keeps no birth time, the status change time tells instead: a file
// made then has that too, and an older empty file of this user's has it so
// late only when its owner changed it in that very moment.
bool IsMadeSince(int descriptor, const timespec& moment)
{
    struct statx status;
    if (statx(descriptor, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE | STATX_UID | STATX_BTIME | STATX_CTIME,
              &status) != 0 ||
        !S_ISREG(status.stx_mode) || status.stx_size != 0 || status.stx_uid != geteuid())
        return false;
    return NotBefore((status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime : status.stx_ctime, moment);
}

// Opens what is at path for writing, or creates the target of a dangling link
// there; created tells whether this open made the file. The open that may
// wait (a FIFO for its reader, a leased file for its lease) waits with the
// ending signals let in. The descriptor, or -1 with errno set.
int OpenExisting(const char* path, bool& created, CHoldEndingSignals& hold)
{
    timespec moment{};
    clock_gettime(CLOCK_REALTIME_COARSE, &moment);
    int descriptor = OpenForWriting(path, O_CREAT | O_NONBLOCK);
    if (descriptor >= 0)
    {
        // Only the open was not to wait: writes do, as for any output.
        const int flags = fcntl(descriptor, F_GETFL);
        if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
        {
            const int error = errno;
            close(descriptor);
            errno = error;
            return -1;
        }
    }
    else if (errno == ENXIO || errno == EAGAIN)
    {
        hold.Release();
        clock_gettime(CLOCK_REALTIME_COARSE, &moment);
        descriptor = OpenForWriting(path, O_CREAT);
        hold.Hold();
    }
    created = descriptor >= 0 && IsMadeSince(descriptor, moment);
    return descriptor;
}

// Opens the file path names for writing, or creates it when nothing is
// there; created tells whether the file is this open's own. Every open
// carries O_CREAT, so the kernel applies to an existing file exactly the
// checks of a shell redirect (fs.protected_regular and fs.protected_fifos in
// sticky directories), and it alone follows links, under its protections.
// Called with the ending signals held. The descriptor, or -1 with errno set.
int OpenOrCreate(const char* path, bool& created, CHoldEndingSignals& hold)
{
    // An exclusive creation follows no link at the last component, so what it
    // makes is new.
    const int descriptor = OpenForWriting(path, O_CREAT | O_EXCL);
    created = descriptor >= 0;
    if (descriptor >= 0 || errno != EEXIST)
        return descriptor;
    // Something is at the name: a file, FIFO or device, a link to one, or a
    // dangling link.
    return OpenExisting(path, created, hold);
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
// so that directory is the file's own. The directory's descriptor, or -1 with
// failure set.
int OpenHoldingDirectory(char* path, const FileIdentity& identity, const char*& name, int& failure)
{
    const char* directoryPath = nullptr;
    failure = kOutputDirectoryUnknown;
    if (!SplitDirectory(path, directoryPath, name))
        return -1;
    const int directory =
        RetryOnInterrupt([&] { return open(directoryPath, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (directory < 0)
    {
        failure = errno;
        return -1;
    }
    if (!PlatformNameHolds(directory, name, identity))
    {
        close(directory);
        return -1;
    }
    return directory;
}

// Reads the link at path into target; false when path is no link or its
// target does not fit.
bool ReadLink(const char* path, char (&target)[PATH_MAX])
{
    const ssize_t length = readlink(path, target, sizeof target);
    if (length <= 0 || length >= ssize_t(sizeof target))
        return false;
    target[length] = '\0';
    return true;
}

// The path the kernel gives for the open file, as it stands now; false when
// it has none that fits (none at all once the file is deleted).
bool KernelPathOf(int file, char (&path)[PATH_MAX])
{
    char descriptorLink[32];
    std::snprintf(descriptorLink, sizeof descriptorLink, "/proc/self/fd/%d", file);
    static constexpr char kDeleted[] = " (deleted)";
    const size_t deletedLength = sizeof kDeleted - 1;
    if (!ReadLink(descriptorLink, path))
        return false;
    const size_t length = std::strlen(path);
    return path[0] == '/' &&
           !(length >= deletedLength && std::strcmp(path + length - deletedLength, kDeleted) == 0);
}

// Offers visit the paths that may name the opened file, until it takes one
// (returns true): the path as given (the usual case, its last component no
// link), the path the kernel gives for the descriptor, and the paths reached
// by following the links at the end of the path as given, for a file the
// kernel gives no path for (one deeper than PATH_MAX, say). The links were
// followed by the kernel when it opened the file; here they only lead to
// names that visit must confirm by the file's identity.
template <typename Visit> void ForEachPathOfFile(const char* path, int file, Visit visit)
{
    char candidate[PATH_MAX];
    if (visit(path) || (KernelPathOf(file, candidate) && visit(candidate)))
        return;
    std::strcpy(candidate, path);
    char target[PATH_MAX];
    for (int link = 0; link < kMostLinks && ReadLink(candidate, target); ++link)
    {
        // A relative target replaces the last component of the link's path.
        const char* slash = std::strrchr(candidate, '/');
        const size_t kept = target[0] == '/' || slash == nullptr ? 0 : size_t(slash - candidate) + 1;
        const size_t length = std::strlen(target);
        if (kept + length >= sizeof candidate)
            return;
        std::memcpy(candidate + kept, target, length + 1);
        if (visit(candidate))
            return;
    }
}

// Finds the directory of the opened file (one link) without trusting a path
// to name the same file twice: that of a path of the file (ForEachPathOfFile)
// whose final name there holds the file. The directory's descriptor with the
// file's name copied to name, or -1 with failure set (the first system error
// met) when none is confirmed.
int FindDirectory(const char* path, int file, const FileIdentity& identity, char (&name)[NAME_MAX + 1],
                  int& failure)
{
    int directory = -1;
    failure = kOutputDirectoryUnknown;
    ForEachPathOfFile(path, file,
                      [&](const char* candidate)
                      {
                          char copy[PATH_MAX];
                          std::strcpy(copy, candidate);
                          const char* found = nullptr;
                          int candidateFailure = 0;
                          directory = OpenHoldingDirectory(copy, identity, found, candidateFailure);
                          if (directory >= 0)
                              std::strcpy(name, found);
                          else if (failure == kOutputDirectoryUnknown)
                              failure = candidateFailure;
                          return directory >= 0;
                      });
    return directory;
}

// What tells where a file stands: its mount, its device and the kernel's
// marks on it. False when they cannot be read.
bool ReadPlace(int file, struct statx& place)
{
    return statx(file, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MNT_ID, &place) == 0;
}

bool HasMark(const struct statx& place, uint64_t mark)
{
    return (place.stx_attributes_mask & place.stx_attributes & mark) != 0;
}

// Whether the file is the root of a mount, as a file bind-mounted onto its
// name is (a container's volume of one file): no rename can replace it. Such
// a file belongs to another mount than its directory, or carries the
// kernel's mark on mount roots. Devices do not tell: on an overlay whose
// layers lie on different file systems every file reports its layer's, the
// directory the overlay's. Only a kernel without mount identities has them
// compared instead, as the best sign left.
bool IsMountPoint(const struct statx& file, const struct statx& directory)
{
    if (HasMark(file, STATX_ATTR_MOUNT_ROOT))
        return true;
    if ((file.stx_mask & directory.stx_mask & STATX_MNT_ID) != 0)
        return file.stx_mnt_id != directory.stx_mnt_id;
    return file.stx_dev_major != directory.stx_dev_major || file.stx_dev_minor != directory.stx_dev_minor;
}

// Whether the file can be replaced through a temporary file in its
// directory: it is no mount point, and the directory is not append-only
// (there a file can be made, but no name can be taken away, renamed over or
// removed, so a temporary file could neither take the target's place nor go
// again). Where either cannot be told, it is written in place.
bool IsReplaceable(int file, int directory)
{
    struct statx filePlace;
    struct statx directoryPlace;
    return ReadPlace(file, filePlace) && ReadPlace(directory, directoryPlace) &&
           !IsMountPoint(filePlace, directoryPlace) && !HasMark(directoryPlace, STATX_ATTR_APPEND);
}

// Removes the file this output created (open as file) by a path of it whose
// final name, not a link there, still holds it: used where its directory
// could not be found (no descriptor left to open it, say).
void RemoveCreatedByPath(const char* path, int file, const FileIdentity& identity)
{
    ForEachPathOfFile(path, file,
                      [&](const char* candidate)
                      { return PlatformNameHolds(AT_FDCWD, candidate, identity) && unlink(candidate) == 0; });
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

// Reads the file's access ACL into a buffer of its size, asked first (the
// ACL may grow between the two reads, so a read too small asks again). Its
// size, or -1 with errno set.
ssize_t ReadAccessAcl(int file, std::unique_ptr<uint8_t[]>& acl)
{
    for (;;)
    {
        const ssize_t size = fgetxattr(file, kAccessAcl, nullptr, 0);
        if (size < 0)
            return -1;
        acl.reset(new (std::nothrow) uint8_t[size_t(size) + 1]);
        if (acl == nullptr)
        {
            errno = ENOMEM;
            return -1;
        }
        const ssize_t length = fgetxattr(file, kAccessAcl, acl.get(), size_t(size));
        if (length >= 0 || errno != ERANGE)
            return length;
    }
}

// Gives the temporary file the target's access ACL, or none where the target
// has none (a directory's default ACL may have given it one). 0, or the
// failure.
int TakeOverAccessAcl(int temporary, int target)
{
    std::unique_ptr<uint8_t[]> acl;
    const ssize_t size = ReadAccessAcl(target, acl);
    if (size >= 0)
        return fsetxattr(temporary, kAccessAcl, acl.get(), size_t(size), 0) == 0 ? 0 : errno;
    // A file system without ACLs has none to keep.
    if (errno != ENODATA && errno != ENOTSUP)
        return errno;
    return fremovexattr(temporary, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP ? 0 : errno;
}

// Gives the temporary file the owner, group, access ACL and permission bits
// of the file it is to replace: the owner first (changing it clears set-id
// bits), the ACL before the bits, so that no entry a directory's default ACL
// gave it gains any access meanwhile. 0, or the failure.
int TakeOverAttributes(int temporary, int target, const struct stat& status)
{
    struct stat own;
    if (fstat(temporary, &own) != 0)
        return errno;
    if ((own.st_uid != status.st_uid || own.st_gid != status.st_gid) &&
        fchown(temporary, status.st_uid, status.st_gid) != 0)
        return errno == EPERM ? kOutputOwnerNotKept : errno;
    if (const int failure = TakeOverAccessAcl(temporary, target); failure != 0)
        return failure;
    return fchmod(temporary, status.st_mode & 07777) == 0 ? 0 : errno;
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

// Gives the temporary file the target's attributes again where they changed
// since they were taken (a change sets the status change time, or at least
// the mode or owner): an owner may withdraw access while the output is
// written, which the replacement must not give back. 0, or the failure.
int TakeOverChangedAttributes(PlatformOutput& output)
{
    struct stat status;
    if (fstat(output.target, &status) != 0)
        return errno;
    const struct stat& taken = output.targetStatus;
    if (status.st_ctim.tv_sec == taken.st_ctim.tv_sec && status.st_ctim.tv_nsec == taken.st_ctim.tv_nsec &&
        status.st_mode == taken.st_mode && status.st_uid == taken.st_uid && status.st_gid == taken.st_gid)
        return 0;
    output.targetStatus = status;
    return TakeOverAttributes(DescriptorOf(output.file), output.target, status);
}

// Lists what an ending signal must remove of the output: its temporary file
// and the file it created, as far as its directory is known.
void RecordUnfinished(PlatformOutput& output)
{
    if (output.directory >= 0 && (output.temporaryName[0] != '\0' || output.created))
        output.record =
            RecordUnfinishedOutput(output.record, {output.directory, output.temporaryName,
                                                   output.created ? output.targetName : "", output.identity});
}

// Marks the output complete under its name: nothing of it is left for a
// signal or a failure to remove.
void Settle(PlatformOutput& output)
{
    const CHoldEndingSignals hold;
    ForgetUnfinishedOutput(output.record);
    output.record = -1;
    output.created = false;
}

// Whether everything written to the output's file has reached it, as far as
// the system can tell: a write error may only show when a descriptor of it
// is closed, so its second descriptor, taken at the open, is closed (or,
// where it has none, a duplicate), and the file stays open. 0, or the
// failure.
int WritesReached(PlatformOutput& output)
{
    int check = output.check;
    output.check = -1;
    if (check < 0)
        check = dup(DescriptorOf(output.file));
    return check >= 0 && close(check) == 0 ? 0 : errno;
}

// Takes the second descriptor of the output's file that its commit closes
// (WritesReached), so that a process short of descriptors fails the output
// now rather than after its work. 0, or the failure.
int TakeCheckDescriptor(PlatformOutput& output)
{
    output.check = fcntl(DescriptorOf(output.file), F_DUPFD_CLOEXEC, 0);
    return output.check >= 0 ? 0 : errno;
}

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

// Why a file written in place no longer has the path it was opened by: it
// was deleted (no name left), or only its name went (it has others).
int WhyNameWent(int file)
{
    struct stat status;
    return fstat(file, &status) == 0 && status.st_nlink == 0 ? kOutputDeleted : kOutputMoved;
}

// Opens the path of an existing file written in place again for writing and
// makes sure that it still names that file, open as file: so the user's
// access is decided anew right before the file's bytes are given up, and an
// owner who took write permission away during the work is obeyed. The open
// creates nothing (a file deleted meanwhile is not made anew) and, where it
// waits (a leased file), waits with the ending signals let in. The new
// descriptor, or -1 with failure set.
int ReopenInPlace(const char* path, int file, int& failure)
{
    int reopened = OpenForWriting(path, O_NONBLOCK);
    if (reopened < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        reopened = OpenForWriting(path, 0);
    struct stat opened, now;
    if (reopened < 0)
        failure = errno == ENOENT ? WhyNameWent(file) : errno;
    else if (fstat(reopened, &now) != 0 || fstat(file, &opened) != 0)
        failure = errno;
    else if (IdentityOf(now) != IdentityOf(opened))
        failure = opened.st_nlink == 0 ? kOutputDeleted : kOutputNameTaken;
    else
        return reopened;
    if (reopened >= 0)
        close(reopened);
    return -1;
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

// The path the system gives for the committed output's file, found without
// the path it was opened by: its name in its directory where that holds it
// (the directory's path as the kernel gives it, which follows a rename of the
// directory; an unnamed file given a name has no path of its own), else the
// path the kernel gives for the file. False when there is none.
bool SystemPathOf(const PlatformOutput& output, const FileIdentity& identity, char (&path)[PATH_MAX])
{
    if (output.directory >= 0 && PlatformNameHolds(output.directory, output.targetName, identity) &&
        KernelPathOf(output.directory, path))
    {
        const size_t length = std::strlen(path);
        const size_t nameLength = std::strlen(output.targetName);
        if (length + 1 + nameLength < sizeof path)
        {
            path[length] = '/';
            std::memcpy(path + length + 1, output.targetName, nameLength + 1);
            return true;
        }
    }
    return KernelPathOf(DescriptorOf(output.file), path);
}

// Whether the byte at text starts a control character: one below a space,
// DEL, or one of the C1 controls (U+0080 to U+009F, two bytes in UTF-8),
// which a terminal may act on; its length in bytes, or 0.
size_t ControlCharacterAt(const char* text)
{
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte < 0x20 || byte == 0x7F)
        return 1;
    const auto next = static_cast<unsigned char>(text[1]);
    return byte == 0xC2 && next >= 0x80 && next <= 0x9F ? 2 : 0;
}

// Copies a path that names have made into printable, with each byte of a
// control character written as a backslash and three octal digits, and a
// backslash as two: someone else's name can then not drive the terminal the
// path is printed on.
void EscapeControlCharacters(const char* path, char (&printable)[kSavedPathBytes])
{
    char* out = printable;
    for (const char* in = path; *in != '\0';)
    {
        const size_t control = ControlCharacterAt(in);
        if (control == 0)
        {
            if (*in == '\\')
                *out++ = '\\';
            *out++ = *in++;
            continue;
        }
        for (size_t i = 0; i < control; ++i, ++in)
            out += std::snprintf(out, 5, "\\%03o", unsigned(static_cast<unsigned char>(*in)));
    }
    *out = '\0';
}

// Where the committed output's file stands: the path it was opened by while
// that names the file, as given, else the path the system gives for it with
// control characters escaped (SystemPathOf), else "".
void LocateFile(const PlatformOutput& output, char (&where)[kSavedPathBytes])
{
    struct stat named, opened;
    char found[PATH_MAX];
    where[0] = '\0';
    if (fstat(DescriptorOf(output.file), &opened) != 0)
        return;
    if (stat(output.path, &named) == 0 && IdentityOf(named) == IdentityOf(opened))
        std::strcpy(where, output.path);
    else if (SystemPathOf(output, IdentityOf(opened), found))
        EscapeControlCharacters(found, where);
}

// Abandons the output for the failure and returns it.
int GiveUp(PlatformOutput& output, int failure)
{
    PlatformAbandonOutput(output);
    return failure;
}
} // namespace

namespace
{
// Opens the output of a path whose name holds nothing yet as an unnamed file
// in the name's directory, with the permissions of any new file there, which
// takes the name only at the commit (NameNewFile): nothing is at the name
// while the work goes on, whatever ends the process. True when this decided
// the open (failure tells how: 0, or why the unnamed file cannot be made),
// false when the name holds something (a file, a link, dangling or not),
// cannot be looked at, or the file system makes no unnamed files: the path
// is then opened as it stands, which tells why it cannot be where it cannot.
bool OpenUnderFreeName(PlatformOutput& output, int& failure)
{
    char copy[PATH_MAX];
    std::strcpy(copy, output.path);
    const char* directoryPath = nullptr;
    const char* name = nullptr;
    if (!SplitDirectory(copy, directoryPath, name))
        return false;
    const int directory =
        RetryOnInterrupt([&] { return open(directoryPath, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (directory < 0)
        return false;
    struct stat status;
    const bool free = fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    const int file = free ? CreateUnnamedFile(directory, 0666) : -1;
    if (file < 0)
    {
        failure = free ? errno : 0;
        close(directory);
        return free && !MakesNoUnnamedFiles(failure);
    }
    output.directory = directory;
    output.file = HandleOfDescriptor(file);
    output.newName = true;
    std::strcpy(output.targetName, name);
    failure = TakeCheckDescriptor(output);
    return true;
}
} // namespace

int PlatformOpenOutput(const char* path, PlatformOutput& output) noexcept
{
    output = PlatformOutput{};
    if (!FitsPathLimit(path))
        return path == nullptr ? EINVAL : ENAMETOOLONG;
    std::strcpy(output.path, path);
    if (int failure = 0; OpenUnderFreeName(output, failure))
        return failure == 0 ? 0 : GiveUp(output, failure);
    // Held from before a file is created until what a signal must remove of
    // it is recorded.
    CHoldEndingSignals hold;
    // Opening the file itself decides whether it may be written, exactly as
    // for any other open.
    output.target = OpenOrCreate(path, output.created, hold);
    if (output.target < 0)
        return GiveUp(output, errno);
    struct stat status;
    if (fstat(output.target, &status) != 0)
        return GiveUp(output, errno);
    output.identity = IdentityOf(status);
    if (S_ISREG(status.st_mode) && status.st_nlink == 1)
    {
        int failure = 0;
        output.directory = FindDirectory(path, output.target, output.identity, output.targetName, failure);
        // A file is never written where its name cannot be found again: an
        // existing one could not be replaced, and a new one could not be
        // removed again should the output fail or a signal end the run.
        if (output.directory < 0)
        {
            if (output.created)
                RemoveCreatedByPath(path, output.target, output.identity);
            return GiveUp(output, failure);
        }
    }
    if (output.directory >= 0 && IsReplaceable(output.target, output.directory))
    {
        bool refused = false;
        const int failure = BeginReplacement(status, output, refused);
        if (failure == 0)
        {
            RecordUnfinished(output);
            const int unchecked = TakeCheckDescriptor(output);
            return unchecked == 0 ? 0 : GiveUp(output, unchecked);
        }
        // Only a directory that will never take a file of this user's has the
        // file written in place; whatever else kept the temporary file from
        // being made leaves the file as it was.
        if (!refused)
            return GiveUp(output, failure);
    }

    // Written in place. The directory stays known only to remove a file the
    // output created, should it fail.
    if (output.directory >= 0 && !output.created)
    {
        close(output.directory);
        output.directory = -1;
    }
    // An existing file keeps its bytes until the first write replaces them.
    output.overwrites = !output.created && S_ISREG(status.st_mode);
    output.file = HandleOfDescriptor(output.target);
    output.target = -1;
    RecordUnfinished(output);
    const int unchecked = TakeCheckDescriptor(output);
    return unchecked == 0 ? 0 : GiveUp(output, unchecked);
}

int PlatformReserveOutput(PlatformOutput& output, uint64_t bytes) noexcept
{
    struct stat status;
    if (output.file == nullptr)
        return EBADF;
    if (fstat(DescriptorOf(output.file), &status) != 0)
        return errno;
    if (!S_ISREG(status.st_mode))
        return 0;
    // A file whose bytes are kept is only checked now: its space is reserved
    // at the write, as its bytes are replaced.
    if (output.overwrites)
    {
        output.plannedBytes = bytes;
        return CheckRoomInPlace(DescriptorOf(output.file), bytes);
    }
    bool reserved = false;
    return ReserveSpace(DescriptorOf(output.file), bytes, reserved);
}

int PlatformWriteOutput(PlatformOutput& output, const void* bytes, uint64_t n) noexcept
{
    if (output.file == nullptr)
        return EBADF;
    const int file = DescriptorOf(output.file);
    const uint8_t* source = static_cast<const uint8_t*>(bytes);
    int failure = 0;
    if (output.overwrites && !output.replacing)
    {
        // The second descriptor makes room for the new one, and the old
        // number becomes the new one's second descriptor.
        close(output.check);
        output.check = -1;
        const int reopened = ReopenInPlace(output.path, file, failure);
        if (reopened < 0)
            return failure;
        if (dup3(reopened, file, O_CLOEXEC) < 0)
        {
            close(reopened);
            return errno;
        }
        output.check = file;
        output.file = HandleOfDescriptor(reopened);
        // The kept bytes are given up from here on: a signal that comes
        // meanwhile waits until the output is closed, so that the run never
        // ends with the file half replaced.
        output.holdsSignals = HoldEndingSignals(output.signalMask);
        output.replacing = true;
        failure = ReplaceInPlace(reopened, source, n, output.plannedBytes);
    }
    else if (output.overwrites)
    {
        failure = WriteAt(file, source, n, output.writtenBytes);
    }
    else
    {
        errno = ENOSPC;
        failure = PlatformWriteFile(output.file, bytes, n) == int64_t(n) ? 0 : errno;
    }
    if (failure == 0)
        output.writtenBytes += n;
    return failure;
}

int PlatformCommitOutput(PlatformOutput& output, char (&where)[kSavedPathBytes]) noexcept
{
    where[0] = '\0';
    int failure = output.file == nullptr ? EBADF : 0;
    // A file written in place gets its new bytes even when there are none.
    if (failure == 0 && output.overwrites && !output.replacing)
        failure = PlatformWriteOutput(output, nullptr, 0);
    if (failure == 0)
        failure = WritesReached(output);
    if (failure == 0 && output.target >= 0)
        failure = ReplaceTarget(output);
    if (failure == 0 && output.newName)
        failure = NameNewFile(output);
    // A regular file written in place that was deleted meanwhile holds the
    // bytes nowhere anyone can read them.
    struct stat status;
    if (failure == 0 && output.target < 0 && fstat(DescriptorOf(output.file), &status) == 0 &&
        S_ISREG(status.st_mode) && status.st_nlink == 0)
        failure = kOutputDeleted;
    if (failure == 0)
    {
        Settle(output);
        LocateFile(output, where);
    }
    return GiveUp(output, failure);
}

void PlatformAbandonOutput(PlatformOutput& output) noexcept
{
    const bool holdsSignals = output.holdsSignals;
    const sigset_t signalMask = output.signalMask;
    {
        const CHoldEndingSignals hold;
        ForgetUnfinishedOutput(output.record);
        if (output.directory >= 0)
        {
            if (output.temporaryName[0] != '\0')
                unlinkat(output.directory, output.temporaryName, 0);
            // A file the output created goes again, but only while its name
            // still holds it.
            if (output.created && PlatformNameHolds(output.directory, output.targetName, output.identity))
                unlinkat(output.directory, output.targetName, 0);
            close(output.directory);
        }
        // The target is closed last: until then no other file can take its
        // identity.
        if (output.check >= 0)
            close(output.check);
        PlatformCloseFile(output.file);
        if (output.target >= 0)
            close(output.target);
        output = PlatformOutput{};
    }
    // A signal held while the file's bytes were replaced acts now.
    if (holdsSignals)
        ReleaseEndingSignals(signalMask);
}

const char* PlatformDescribeOutputFailure(int failure) noexcept
{
    switch (failure)
    {
    case kOutputNameTaken:
        return "another file took its name";
    case kOutputDirectoryUnknown:
        return "its directory could not be found";
    case kOutputOwnerNotKept:
        return "its owner or group could not be kept";
    case kOutputDeleted:
        return "it was deleted while it was written";
    case kOutputMoved:
        return "it was moved away while it was written";
    case kOutputDirectoryDeleted:
        return "its directory was deleted while it was written";
    default:
    {
        const char* description = strerrordesc_np(failure);
        return description != nullptr ? description : "unknown error";
    }
    }
}
} // namespace ztplatform
