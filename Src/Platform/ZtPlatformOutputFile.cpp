// Output files on Linux: the open that decides an output's route (replaced
// through a file in the target's directory, or written in place), and the
// reservation, writes, commit and abandon that every output goes through;
// the routes themselves, the attributes a replacement keeps and the
// locating of files live in the files named in ZtPlatformOutputFileParts.h.
#include "Platform/ZtPlatformOutputFile.h"

#include "Platform/ZtPlatformOutputFileParts.h"
#include "Platform/ZtPlatformSignals.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ztplatform::outputfile
{
namespace
{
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

// Takes the second descriptor of the output's file that its commit closes
// (WritesReached), so that a process short of descriptors fails the output
// now rather than after its work. 0, or the failure.
int TakeCheckDescriptor(PlatformOutput& output)
{
    output.check = fcntl(DescriptorOf(output.file), F_DUPFD_CLOEXEC, 0);
    return output.check >= 0 ? 0 : errno;
}

// Abandons the output for the failure and returns it.
int GiveUp(PlatformOutput& output, int failure)
{
    PlatformAbandonOutput(output);
    return failure;
}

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

// Opens path for writing, with further flags; a file O_CREAT makes gets the
// permissions any new file gets.
int OpenForWriting(const char* path, int flags)
{
    return RetryOnInterrupt([&] { return open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | flags, 0666); });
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
} // namespace ztplatform::outputfile

namespace ztplatform
{
using namespace outputfile;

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
    if (S_ISREG(status.st_mode))
    {
        int failure = 0;
        output.directory = FindDirectory(path, output.target, output.identity, output.targetName, failure);
        // A file is never written where its name cannot be found again: an
        // existing one could not be replaced, nor found again at its write
        // once its path gives it no more, and a new one could not be removed
        // again should the output fail or a signal end the run.
        if (output.directory < 0)
        {
            if (output.created)
                RemoveCreatedByPath(path, output.target, output.identity);
            return GiveUp(output, failure);
        }
    }
    // A file with other links is written in place: replacing it would part
    // it from them.
    if (output.directory >= 0 && status.st_nlink == 1 && IsReplaceable(output.target, output.directory))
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

    // Written in place. A regular file's directory stays known, to remove a
    // file the output created should it fail, or to find an existing file
    // again at its write. An existing file keeps its bytes until the first
    // write replaces them.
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
        const int reopened = ReopenInPlace(output, failure);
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
