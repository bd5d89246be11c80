// Preloaded into img2dds (LD_PRELOAD) to show that FreeImage, the library that
// reads files from outside, is never loaded into the tool's own process: when
// the process the program started as ends normally and FreeImage is mapped in
// it, the library ends it with status 99 and says so on standard error.
// The decoding process loads FreeImage freely: started afresh with an empty
// environment it holds no preloaded library, and where it is forked instead
// (no /proc) its own pid keeps it from this check.
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace
{
pid_t g_ToolProcess = 0;

__attribute__((constructor)) void RememberToolProcess()
{
    g_ToolProcess = getpid();
}

__attribute__((destructor)) void CheckFreeImageNeverLoaded()
{
    if (getpid() != g_ToolProcess)
        return;
    if (void* loaded = dlopen("libfreeimage.so.3", RTLD_NOW | RTLD_NOLOAD))
    {
        dlclose(loaded);
        std::fputs("FreeImage was loaded in the tool's own process.\n", stderr);
        _exit(99);
    }
}
} // namespace
