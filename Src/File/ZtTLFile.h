// The foundation library's file access: opening by UTF-8 path, exact reads
// and writes, the size of an open file, an existence test, the removal of a
// file-name extension, and whole-file loading into a heap.
//
// Every function takes a null handle and then fails without calling the
// system. Paths are never cut: a path too long for the platform fails.
#pragma once

#include "Platform/ZtPlatformFile.h"

#include <cstdint>

class CHeap;

namespace ztstd
{
// A file handle; null means that no file is open.
using FileHandle = ztplatform::FileHandle;

// The access and create arguments of OpenFile. Access kFileRead (1) reads,
// kFileWrite (2) writes. Create kOpenExisting (0) opens existing files only;
// kOpenOrCreate (or any other nonzero value) creates a missing file, and for
// writing truncates an existing one.
using ztplatform::kFileRead;
using ztplatform::kFileWrite;
using ztplatform::kOpenExisting;
using ztplatform::kOpenOrCreate;

// Null when the file cannot be opened or is a directory.
FileHandle OpenFile(const char* path, uint32_t access, int32_t create);

// Writes "FAILED TO OPEN FILE <path>.\r\n" to the debugger output (null
// reads as ""): what the streams report about a file they cannot open.
void ReportOpenFailure(const char* path);

// Writes "FAILED TO <action> FILE <path>: <reason>.\r\n" to the debugger
// output, action being "OPEN" or "WRITE", say, and the reason the system's
// (null leaves ": <reason>" out).
void ReportFileFailure(const char* action, const char* path, const char* reason);

// Closes *file and clears it (also when the system reports an error, which
// gives 0). A null handle gives 1.
int32_t CloseFile(FileHandle* file);

// 1 only when exactly n bytes were read or written. Requests of 4 GiB or more
// always fail; a read that meets the end of the file first fails.
int32_t ReadFileExact(FileHandle file, void* destination, uint64_t n);
int32_t WriteFileExact(FileHandle file, const void* source, uint64_t n);

// Size of an open file in bytes; 0 for a null handle.
uint64_t GetFileSize64(FileHandle file);

// 1 when path names an existing file, 0 for a directory or nothing.
int32_t FileExists(const char* path);

// 1 when both paths name one existing file (whatever their spelling), else 0.
int32_t IsSameFile(const char* first, const char* second);

// Device and inode of an existing file: equal for every path that names it.
using FileIdentity = ztplatform::FileIdentity;

// The identity of the file that path names; 1 on success, 0 when nothing
// exists there.
int32_t GetFileIdentity(const char* path, FileIdentity& identity);

// Removes the extension of the last '/'-separated component of path in place
// (from the component's last dot on; see ztplatform::PathRemoveExtension).
// Returns path. The path only ever gets shorter.
char* RemoveExtension(char* path);

// Reads the whole file into a block of heap (null: the file heap). Returns 1
// with *data the block and *size (when given) the byte count; an empty file
// gives 1 with *data null. Returns 0 when the file cannot be opened or is not
// a regular file (data and size untouched; the open never waits, so a FIFO or
// a device fails at once), when there is no heap, when the block cannot be had
// or the read fails (*data null then). openError, when given, gets the
// system's reason when the open itself failed (too many open files, say),
// else 0.
int32_t LoadFile(const char* path, void** data, uint64_t* size, CHeap* heap, int* openError = nullptr);

// Frees what LoadFile returned (null is fine) from the same heap argument.
// Freeing from the file heap also trims it.
void FreeFile(void* data, CHeap* heap);
} // namespace ztstd
