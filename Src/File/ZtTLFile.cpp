// File access and whole-file loading over the platform's files.
#include "File/ZtTLFile.h"

#include "Heap/ZtTLHeap.h"
#include "Platform/ZtPlatformPath.h"
#include "String/ZtTLText.h"

#include <cerrno>

namespace ztstd
{
namespace
{
// The system transfers at most 4 GiB - 1 bytes per request.
constexpr uint64_t kMaxTransferBytes = 0xFFFFFFFFull;
} // namespace

FileHandle OpenFile(const char* path, uint32_t access, int32_t create)
{
    return ztplatform::PlatformOpenFile(path, access, create);
}

void ReportOpenFailure(const char* path)
{
    ReportFileFailure("OPEN", path, nullptr);
}

void ReportFileFailure(const char* action, const char* path, const char* reason)
{
    DebugPrint("FAILED TO ");
    DebugPrint(action);
    DebugPrint(" FILE ");
    DebugPrint(path != nullptr ? path : "");
    if (reason != nullptr)
    {
        DebugPrint(": ");
        DebugPrint(reason);
    }
    DebugPrint(".\r\n");
}

int32_t CloseFile(FileHandle* file)
{
    // A null pointer or an already null handle counts as closed.
    if (file == nullptr || *file == nullptr)
        return 1;
    // The handle is cleared whatever the system reports, so a failed close is never retried on the
    // same handle.
    const uint32_t closed = ztplatform::PlatformCloseFile(*file);
    *file = nullptr;
    return closed != 0 ? 1 : 0;
}

int32_t ReadFileExact(FileHandle file, void* destination, uint64_t n)
{
    // Counts above 4 GiB - 1 are refused before the system sees them.
    if (file == nullptr || n > kMaxTransferBytes)
        return 0;
    // Zero bytes succeed without a system call. Otherwise a short transfer or a negative error
    // count gives 0.
    return n == 0 || ztplatform::PlatformReadFile(file, destination, n) == static_cast<int64_t>(n) ? 1 : 0;
}

int32_t WriteFileExact(FileHandle file, const void* source, uint64_t n)
{
    if (file == nullptr || n > kMaxTransferBytes)
        return 0;
    return n == 0 || ztplatform::PlatformWriteFile(file, source, n) == static_cast<int64_t>(n) ? 1 : 0;
}

uint64_t GetFileSize64(FileHandle file)
{
    return ztplatform::PlatformGetFileSize(file);
}

int32_t FileExists(const char* path)
{
    return ztplatform::PlatformIsFile(path) != 0 ? 1 : 0;
}

int32_t IsSameFile(const char* first, const char* second)
{
    return ztplatform::PlatformIsSameFile(first, second) != 0 ? 1 : 0;
}

int32_t GetFileIdentity(const char* path, FileIdentity& identity)
{
    return ztplatform::PlatformGetFileIdentity(path, identity) != 0 ? 1 : 0;
}

char* RemoveExtension(char* path)
{
    return ztplatform::PathRemoveExtension(path);
}

int32_t LoadFile(const char* path, void** data, uint64_t* size, CHeap* heap, int* openError)
{
    if (openError != nullptr)
        *openError = 0;
    // The heap falls back to the file heap, exactly as in FreeFile, so passing the same heap
    // argument to both frees from the right heap.
    CHeap* target = heap != nullptr ? heap : g_pFileHeap;
    if (target == nullptr || data == nullptr)
        return 0;
    // A file that is there but no regular file fails the open without a
    // system error of its own.
    errno = 0;
    FileHandle file = ztplatform::PlatformOpenRegularFile(path);
    if (file == nullptr)
    {
        // errno was cleared before the open, so a refusal of a file that is not regular reports 0
        // here rather than an older error.
        if (openError != nullptr)
            *openError = errno;
        return 0;
    }
    // *size is set as soon as the file is open, also when the load then fails.
    const uint64_t n = GetFileSize64(file);
    if (size != nullptr)
        *size = n;
    int32_t result = 1;
    *data = nullptr;
    if (n > kMaxTransferBytes)
    {
        // No single read can deliver it: refused before any storage is taken.
        result = 0;
    }
    else if (n != 0)
    {
        // A 16-byte aligned block of exactly the file's size.
        void* block = target->Alloc(n, 16);
        if (block == nullptr)
        {
            result = 0;
        }
        else if (ReadFileExact(file, block, n) == 0)
        {
            // Freed so that a failed read leaves *data null and nothing allocated.
            target->Free(block);
            result = 0;
        }
        else
        {
            *data = block;
        }
    }
    // Every path that opened the file closes it here, whatever the result.
    CloseFile(&file);
    return result;
}

void FreeFile(void* data, CHeap* heap)
{
    CHeap* target = heap != nullptr ? heap : g_pFileHeap;
    if (target == nullptr)
        return;
    target->Free(data);
    // Only the file heap is trimmed after a free; a caller's heap is left as it is.
    if (target == g_pFileHeap)
        target->Trim();
}
} // namespace ztstd
