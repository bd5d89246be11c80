// The pieces the output-file code (ZtPlatformOutputFile.h) shares between
// its files, one section per file; each function is described where it is
// defined. Internal to the platform layer.
#pragma once

#include "Platform/ZtPlatformOutputFile.h"

#include <climits>
#include <cstdint>
#include <sys/stat.h>

namespace ztplatform::outputfile
{
// ZtPlatformOutputFile.cpp: the open, and what every output goes through.
int OpenForWriting(const char* path, int flags);
void RecordUnfinished(PlatformOutput& output);
void Settle(PlatformOutput& output);
int WritesReached(PlatformOutput& output);

// ZtPlatformOutputLocation.cpp: where a file stands.
bool SplitDirectory(char* path, const char*& directory, const char*& name);
int FindDirectory(const char* path, int file, const FileIdentity& identity, char (&name)[NAME_MAX + 1],
                  int& failure);
bool ReadPlace(int file, struct statx& place);
bool HasMark(const struct statx& place, uint64_t mark);
bool IsReplaceable(int file, int directory);
void RemoveCreatedByPath(const char* path, int file, const FileIdentity& identity);
void LocateFile(const PlatformOutput& output, char (&where)[kSavedPathBytes]);

// ZtPlatformOutputReplace.cpp: the replace route.
bool MakesNoUnnamedFiles(int error);
int CreateUnnamedFile(int directory, mode_t permissions);
int BeginReplacement(const struct stat& status, PlatformOutput& output, bool& refused);
int ReplaceTarget(PlatformOutput& output);
int NameNewFile(PlatformOutput& output);

// ZtPlatformOutputAttributes.cpp: what a replacement keeps.
int TakeOverAttributes(int temporary, int target, const struct stat& status);
int TakeOverChangedAttributes(PlatformOutput& output);

// ZtPlatformOutputInPlace.cpp: the in-place route.
int WriteAt(int file, const uint8_t* bytes, uint64_t n, uint64_t offset);
int ReserveSpace(int file, uint64_t bytes, bool& reserved);
int CheckRoomInPlace(int file, uint64_t bytes);
int ReplaceInPlace(int file, const uint8_t* bytes, uint64_t n, uint64_t planned);
int ReopenInPlace(const PlatformOutput& output, int& failure);
int CopyIntoTarget(PlatformOutput& output);
} // namespace ztplatform::outputfile
