// The attributes a replacement takes over from the file it replaces: owner,
// group, access ACL and permission bits, as they are when it replaces it.
#include "Platform/ZtPlatformOutputFileParts.h"

#include <cerrno>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace ztplatform::outputfile
{
namespace
{
// The extended attribute that holds a file's access ACL.
constexpr char kAccessAcl[] = "system.posix_acl_access";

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
} // namespace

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
} // namespace ztplatform::outputfile
