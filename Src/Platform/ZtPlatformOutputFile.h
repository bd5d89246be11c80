// Output files on Linux: the file a path names is written whole or not at
// all, without ever writing through anything but that path.
//
// The kernel alone follows the path's symbolic links, inside its opens, and
// every open carries O_CREAT, so the system's protections apply as they do to
// a shell redirect (fs.protected_symlinks, fs.protected_regular,
// fs.protected_fifos): the path is created when nothing is there (a dangling
// link creates its target), else opened for writing. A regular file with one
// link, new or existing, is written into a temporary file in that very file's
// directory, created exclusively under a random name, which replaces it only
// when complete and only while its name still holds it: an earlier file stays
// intact until then and keeps its permission bits, owner, group and access
// ACL, as they are when it is replaced. A device, a FIFO, a regular file with
// several links, a mount point, or a file whose directory refuses the user
// new files is written in place, never replaced; an existing regular file
// written so keeps its bytes until the new ones are sure to fit, and the
// ending signals wait while they replace them. A temporary file that cannot
// be made for any other reason (no space, no inode, quota, descriptors,
// attributes that cannot be kept) fails the output and leaves the file as it
// was. Whether an existing file may be written is decided by opening it, so a
// file its user may not write is refused as its open would be. A file the
// output created is removed again when the output fails, and, like the
// temporary file, when a signal ends the run (see ZtPlatformSignals.h).
#pragma once

#include "Platform/ZtPlatformFile.h"

#include <climits>
#include <csignal>
#include <cstdint>
#include <sys/stat.h>

namespace ztplatform
{
// The temporary file's name: a dot, random letters and digits, ".tmp". Its
// 14 bytes fit every file-name limit of a Linux file system.
constexpr uint32_t kTemporaryNameBytes = 14;
// Room for a saved file's path as the commit gives it: a path of the system's
// with every byte escaped takes four.
constexpr size_t kSavedPathBytes = 4 * PATH_MAX;

// An output file between its open and its commit.
struct PlatformOutput
{
    char path[PATH_MAX] = {};  // as given to the open
    FileHandle file = nullptr; // where the bytes go; null when nothing is open
    // A second descriptor of file's, taken at the open so that the commit
    // needs no new one: closing it tells whether the writes reached the file.
    int check = -1;
    // The opened target while a temporary file replaces it, held open so that
    // its identity cannot pass to another file meanwhile; -1 otherwise.
    int target = -1;
    // The directory that holds a regular file's target under targetName
    // (where a temporary file replaces it, a file the output created may
    // have to be removed, or an existing file written in place is found
    // again at its write); -1 otherwise.
    int directory = -1;
    FileIdentity identity = {}; // the target's
    bool created = false;       // the output created the target
    // The target's name held nothing at the open: file is an unnamed file in
    // the directory, which takes the name at the commit.
    bool newName = false;
    int record = -1; // what an ending signal removes (ZtPlatformSignals.h)
    // The temporary file that will replace the target has no name yet; else
    // its name in the directory.
    bool unnamed = false;
    char temporaryName[kTemporaryNameBytes + 1] = {};
    char targetName[NAME_MAX + 1] = {};
    // The target's status when its attributes were last given to the
    // temporary file: they are given again at the commit if it changed.
    struct stat targetStatus = {};
    // An existing regular file written in place, whose bytes stay until the
    // new ones are sure to fit; plannedBytes is the size the output's
    // reservation announced, reserved only at the first write.
    bool overwrites = false;
    uint64_t plannedBytes = 0;
    uint64_t writtenBytes = 0;
    bool replacing = false; // the first write has begun to replace the kept bytes
    // From then until the output is closed, the ending signals are held, and
    // this is the mask to put back.
    bool holdsSignals = false;
    sigset_t signalMask = {};
};

// Why an output failed: an errno value, or one of these.
inline constexpr int kOutputNameTaken = -1;        // another file took the target's name
inline constexpr int kOutputDirectoryUnknown = -2; // the target's directory could not be confirmed
inline constexpr int kOutputOwnerNotKept = -3;     // the target's owner or group could not be given
inline constexpr int kOutputDeleted = -4;          // the target was deleted while it was written
inline constexpr int kOutputMoved = -5;            // the target was renamed away while it was written
inline constexpr int kOutputDirectoryDeleted = -6; // the target's directory was deleted meanwhile

// Opens the output for path. 0, or why it cannot be written (the output left
// empty): a missing directory, a directory as the output, no permission, a
// protection of the kernel, a socket, a path or link too long or looping, a
// temporary file that cannot be made.
int PlatformOpenOutput(const char* path, PlatformOutput& output) noexcept;

// Reserves the output's whole size, bytes, on the file system before its
// work begins: EFBIG beyond the file-size limit (RLIMIT_FSIZE), the file
// system's refusal of the space (no space, quota), else 0. A file system that
// cannot reserve space leaves the file as it is. Devices and FIFOs take any
// size. An existing file written in place is only checked here (the limit,
// and whether the file system looks to have room for it): its space is
// reserved at its first write, so that nothing is taken from it or from the
// file system while the work goes on.
int PlatformReserveOutput(PlatformOutput& output, uint64_t bytes) noexcept;

// Writes n bytes after those written so far. 0, or why they were not all
// written. The first write into an existing file written in place replaces
// its kept bytes: it opens the path again, as the open did (or, where that
// gives no file or another, the file's name in the directory it was found
// in), and fails (leaving the file as it was) unless that is allowed and
// gives the same file (kOutputDeleted, kOutputMoved or kOutputNameTaken when
// the file went or another took its name); then, with the ending signals held until the
// output is closed,
// it checks the room again and reserves the whole size (n, or the bytes
// reserved before if more), leaving the file as it was should that fail,
// writes what lies beyond the kept bytes first where nothing could be
// reserved, then cuts the file to n bytes and writes the rest; a later write
// is not reserved unless its bytes were part of PlatformReserveOutput's.
int PlatformWriteOutput(PlatformOutput& output, const void* bytes, uint64_t n) noexcept;

// Puts the output in place: the temporary file over the target (the target
// written in place instead when it turns out to be a mount point), or the
// file written in place closed. 0 when everything reached the file; else why
// not, after abandoning it (kOutputNameTaken when the target's name holds
// another file than the one opened, kOutputDeleted, kOutputMoved or
// kOutputDirectoryDeleted when the file or its directory went meanwhile, a
// regular file written in place also when it was deleted after its write,
// EBADF when nothing was open). where gets, on success, the path of the file
// as it stands: the path the output was opened by while it names the file,
// else the path the system gives for the file (its directory was renamed
// meanwhile, say) with each byte of a control character, and each byte 0x80
// to 0x9F outside a valid UTF-8 character, written as "\ooo" and a backslash
// as "\\", or "" when the file has none.
int PlatformCommitOutput(PlatformOutput& output, char (&where)[kSavedPathBytes]) noexcept;

// Closes the output and removes a temporary file and a file the output
// created (an empty output is fine).
void PlatformAbandonOutput(PlatformOutput& output) noexcept;

// A sentence fragment telling why an output failed, such as "No space left on
// device" (never null).
const char* PlatformDescribeOutputFailure(int failure) noexcept;
} // namespace ztplatform
