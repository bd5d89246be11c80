// Output files on Linux: the file a path names is written whole or not at
// all, without ever writing through anything but that path.
//
// The path is followed through symbolic links to the file it means (a
// dangling link means its target). A missing file, or a regular file with one
// link, is written into a new temporary file beside it, created exclusively
// under a random name, which replaces it only when complete: an earlier file
// of that name stays intact until then and keeps its permission bits, owner
// and group. Anything else that exists (a device, a FIFO, a regular file with
// several links, or one whose directory cannot take the temporary file or
// whose owner could not be kept) is opened and written in place, never
// replaced. Whether an existing file may be written is decided by opening it,
// so a file its user may not write is refused as its open would be.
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
    int directory = -1;        // the target's directory while a temporary file replaces it
    char temporaryName[kTemporaryNameBytes + 1] = {};
    char targetName[NAME_MAX + 1] = {};
};

// Opens the output for path. False (output left empty) when it cannot be
// written: a missing directory, a directory as the output, no permission, a
// socket, a path or link too long or looping.
bool PlatformOpenOutput(const char* path, PlatformOutput& output) noexcept;

// Closes the output and, for a temporary file, moves it over the target.
// True when everything reached the file; false after abandoning it.
bool PlatformCommitOutput(PlatformOutput& output) noexcept;

// Closes the output and removes a temporary file (an empty output is fine).
void PlatformAbandonOutput(PlatformOutput& output) noexcept;
} // namespace ztplatform
