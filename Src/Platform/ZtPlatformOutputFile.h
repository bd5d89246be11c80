// Output files on Linux: the file a path names is written whole or not at
// all, without ever writing through anything but that path.
//
// The kernel alone follows the path's symbolic links, inside its opens, so
// the system's link protections apply as they do to a shell redirect: the
// path is opened for writing, or created when nothing is there (a dangling
// link creates its target). A regular file with one link, new or existing,
// is written into a temporary file in that very file's directory, created
// exclusively under a random name, which replaces it only when complete and
// only while its name still holds it: an earlier file stays intact until
// then and keeps its permission bits, owner and group. Anything else (a
// device, a FIFO, a regular file with several links, a mount point, a file
// whose directory cannot take the temporary file or whose owner could not be
// kept) is written in place, never replaced. Whether an existing file may be
// written is decided by opening it, so a file its user may not write is
// refused as its open would be. A file the output created is removed again
// when the output fails.
#pragma once

#include "Platform/ZtPlatformFile.h"

#include <climits>
#include <cstdint>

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
    char temporaryName[kTemporaryNameBytes + 1] = {};
    char targetName[NAME_MAX + 1] = {};
};

// Opens the output for path. False (output left empty) when it cannot be
// written: a missing directory, a directory as the output, no permission, a
// link the kernel refuses to follow, a socket, a path or link too long or
// looping.
bool PlatformOpenOutput(const char* path, PlatformOutput& output) noexcept;

// Puts the output in place: the temporary file over the target (the target
// written in place instead when it turns out to be a mount point), or the
// file written in place closed. True when everything reached the file; false
// after abandoning it, also when the target's name no longer holds the file
// that was opened.
bool PlatformCommitOutput(PlatformOutput& output) noexcept;

// Closes the output and removes a temporary file and a file the output
// created (an empty output is fine).
void PlatformAbandonOutput(PlatformOutput& output) noexcept;
} // namespace ztplatform
