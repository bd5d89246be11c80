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
// new files is written in place, never replaced; a temporary file that cannot
// be made for any other reason (no space, no inode, quota, descriptors,
// attributes that cannot be kept) fails the output and leaves the file as it
// was. Whether an existing file may be written is decided by opening it, so a
// file its user may not write is refused as its open would be. A file the
// output created is removed again when the output fails, and, like the
// temporary file, when a signal ends the run (see ZtPlatformSignals.h).
#pragma once

#include "Platform/ZtPlatformFile.h"

#include <climits>
#include <cstdint>
#include <sys/stat.h>

namespace ztplatform
{
// The temporary file's name: a dot, random letters and digits, ".tmp". Its
// 14 bytes fit every file-name limit of a Linux file system.
constexpr uint32_t kTemporaryNameBytes = 14;

// An output file between its open and its commit.
struct PlatformOutput
{
    FileHandle file = nullptr; // where the bytes go; null when nothing is open
    // The opened target while a temporary file replaces it, held open so that
    // its identity cannot pass to another file meanwhile; -1 otherwise.
    int target = -1;
    // The target's directory: while a temporary file replaces it, or while a
    // file the output created may have to be removed; -1 otherwise.
    int directory = -1;
    FileIdentity identity = {}; // the target's
    bool created = false;       // the output created the target
    int record = -1;            // what an ending signal removes (ZtPlatformSignals.h)
    char temporaryName[kTemporaryNameBytes + 1] = {};
    char targetName[NAME_MAX + 1] = {};
    // The target's status when its attributes were last given to the
    // temporary file: they are given again at the commit if it changed.
    struct stat targetStatus = {};
};

// Why an output failed: an errno value, or one of these.
inline constexpr int kOutputNameTaken = -1;        // another file took the target's name
inline constexpr int kOutputDirectoryUnknown = -2; // the target's directory could not be confirmed

// Opens the output for path. 0, or why it cannot be written (the output left
// empty): a missing directory, a directory as the output, no permission, a
// protection of the kernel, a socket, a path or link too long or looping, a
// temporary file that cannot be made.
int PlatformOpenOutput(const char* path, PlatformOutput& output) noexcept;

// Puts the output in place: the temporary file over the target (the target
// written in place instead when it turns out to be a mount point), or the
// file written in place closed. 0 when everything reached the file; else why
// not, after abandoning it (kOutputNameTaken when the target's name no longer
// holds the file that was opened, EBADF when nothing was open).
int PlatformCommitOutput(PlatformOutput& output) noexcept;

// Closes the output and removes a temporary file and a file the output
// created (an empty output is fine).
void PlatformAbandonOutput(PlatformOutput& output) noexcept;

// A sentence fragment telling why an output failed, such as "No space left on
// device" (never null).
const char* PlatformDescribeOutputFailure(int failure) noexcept;
} // namespace ztplatform
