// Preloaded into img2dds (LD_PRELOAD) to show where FreeImage reads files:
// every FreeImage function that takes a file's bytes is wrapped. In the
// process the program started as, a call ends it at once with status 99 and
// the function's name on standard error; in any process forked from it (the
// decoding process), the first call writes one line to standard error, so
// that a test sees the wrapping take effect there. (FreeImage sets itself up
// as its library is loaded, in every process that loads it; that reads no
// file.)
#include <FreeImage.h>

#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace
{
pid_t g_ToolProcess = 0;
bool g_Reported = false;

void Write(const char* text)
{
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void Note(const char* name)
{
    if (getpid() == g_ToolProcess)
    {
        Write("FreeImage called in the tool's own process: ");
        Write(name);
        Write("\n");
        _exit(99);
    }
    if (!g_Reported)
    {
        g_Reported = true;
        Write("FreeImage called in a forked process.\n");
    }
}

template <typename Function> Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The real functions, found while the tool starts, before any fork.
#define ZT_WRAPPED_FUNCTIONS(X)                                                                              \
    X(FreeImage_OpenMemory, FIMEMORY*, (BYTE * data, DWORD size), (data, size))                              \
    X(FreeImage_GetFileTypeFromMemory, FREE_IMAGE_FORMAT, (FIMEMORY * stream, int size), (stream, size))     \
    X(FreeImage_GetFileTypeFromHandle, FREE_IMAGE_FORMAT, (FreeImageIO * io, fi_handle handle, int size),    \
      (io, handle, size))                                                                                    \
    X(FreeImage_GetFileType, FREE_IMAGE_FORMAT, (const char* path, int size), (path, size))                  \
    X(FreeImage_LoadFromMemory, FIBITMAP*, (FREE_IMAGE_FORMAT fif, FIMEMORY * stream, int flags),            \
      (fif, stream, flags))                                                                                  \
    X(FreeImage_LoadFromHandle, FIBITMAP*,                                                                   \
      (FREE_IMAGE_FORMAT fif, FreeImageIO * io, fi_handle handle, int flags), (fif, io, handle, flags))      \
    X(FreeImage_Load, FIBITMAP*, (FREE_IMAGE_FORMAT fif, const char* path, int flags), (fif, path, flags))

#define ZT_DECLARE_REAL(name, result, parameters, arguments) result(*g_Real##name) parameters = nullptr;
ZT_WRAPPED_FUNCTIONS(ZT_DECLARE_REAL)

__attribute__((constructor)) void FindRealFunctions()
{
    g_ToolProcess = getpid();
#define ZT_FIND_REAL(name, result, parameters, arguments) g_Real##name = Next<decltype(g_Real##name)>(#name);
    ZT_WRAPPED_FUNCTIONS(ZT_FIND_REAL)
}
} // namespace

#define ZT_DEFINE_WRAPPER(name, result, parameters, arguments)                                               \
    extern "C" result DLL_CALLCONV name parameters                                                           \
    {                                                                                                        \
        Note(#name);                                                                                         \
        return g_Real##name arguments;                                                                       \
    }
ZT_WRAPPED_FUNCTIONS(ZT_DEFINE_WRAPPER)
