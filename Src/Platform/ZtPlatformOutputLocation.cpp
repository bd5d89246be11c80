// Where an output's file stands: its name and the directory that holds it,
// found again from the path without trusting the path to name the same file
// twice; whether it is a mount point or in an append-only directory, so that
// no rename can replace it; and the path a committed file is saved under, as
// given or as the system gives it (control characters escaped).
#include "Platform/ZtPlatformOutputFileParts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ztplatform::outputfile
{
namespace
{
// The links followed from the end of a path to find the file's name, as many
// as the kernel follows in one lookup.
constexpr int kMostLinks = 40;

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
// it has none that fits (none at all once the file is deleted). The kernel
// marks a name it no longer holds by adding " (deleted)", which a real name
// may end in too: such a path counts only where it names the file itself.
bool KernelPathOf(int file, char (&path)[PATH_MAX])
{
    char descriptorLink[32];
    std::snprintf(descriptorLink, sizeof descriptorLink, "/proc/self/fd/%d", file);
    static constexpr char kDeleted[] = " (deleted)";
    const size_t deletedLength = sizeof kDeleted - 1;
    if (!ReadLink(descriptorLink, path) || path[0] != '/')
        return false;
    const size_t length = std::strlen(path);
    if (length < deletedLength || std::strcmp(path + length - deletedLength, kDeleted) != 0)
        return true;
    struct stat named, opened;
    return stat(path, &named) == 0 && fstat(file, &opened) == 0 && IdentityOf(named) == IdentityOf(opened);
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

// The length of the valid UTF-8 sequence of two or more bytes that starts at
// text (no overlong form, no surrogate, nothing beyond U+10FFFF), or 0.
size_t MultiByteSequenceAt(const char* text)
{
    const auto byte = static_cast<unsigned char>(text[0]);
    const size_t length = byte >= 0xC2 && byte <= 0xDF   ? 2
                          : byte >= 0xE0 && byte <= 0xEF ? 3
                          : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                         : 0;
    // The second byte's range narrows where a lead byte alone would allow an
    // overlong form, a surrogate or a code point beyond U+10FFFF.
    const unsigned char low = byte == 0xE0 ? 0xA0 : byte == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = byte == 0xED ? 0x9F : byte == 0xF4 ? 0x8F : 0xBF;
    for (size_t i = 1; i < length; ++i)
    {
        const auto next = static_cast<unsigned char>(text[i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

// How the bytes at text are printed: the length of a control character there
// (one below a space, DEL, one of the C1 controls U+0080 to U+009F in UTF-8,
// or a byte 0x80 to 0x9F outside any valid UTF-8 sequence, which a terminal
// may take as a C1 control such as CSI), with escaped set; else the length of
// the character to copy as it is (a valid UTF-8 sequence, or one byte).
size_t CharacterAt(const char* text, bool& escaped)
{
    const auto byte = static_cast<unsigned char>(text[0]);
    const size_t sequence = MultiByteSequenceAt(text);
    escaped = byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F) ||
              (sequence == 2 && byte == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F);
    return sequence != 0 ? sequence : 1;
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
        bool escaped = false;
        const size_t length = CharacterAt(in, escaped);
        for (size_t i = 0; i < length; ++i, ++in)
        {
            if (escaped)
                out += std::snprintf(out, 5, "\\%03o", unsigned(static_cast<unsigned char>(*in)));
            else
            {
                if (*in == '\\')
                    *out++ = '\\';
                *out++ = *in;
            }
        }
    }
    *out = '\0';
}
} // namespace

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

// Finds the directory of the opened regular file without trusting a path to
// name the same file twice: that of a path of the file (ForEachPathOfFile)
// whose final name there holds the file (for a file with one link, its only
// name). The directory's descriptor with the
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
} // namespace ztplatform::outputfile
