// FreeImage's library loaded by its versioned name, the one its package
// installs for programs, and its functions looked up in it.
#include "Image/ZtIFreeImageLibrary.h"

#include <dlfcn.h>

namespace
{
constexpr char kFreeImageLibraryName[] = "libfreeimage.so.3";

FreeImageLibrary g_Library{};
bool g_Loaded = false;
} // namespace

bool LoadFreeImageLibrary()
{
    if (g_Loaded)
        return true;
    void* handle = dlopen(kFreeImageLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return false;
    bool found = true;
#define ZT_FREEIMAGE_FIND(name)                                                                              \
    g_Library.name = reinterpret_cast<decltype(g_Library.name)>(dlsym(handle, "FreeImage_" #name));          \
    found = found && g_Library.name != nullptr;
    ZT_FREEIMAGE_FUNCTIONS(ZT_FREEIMAGE_FIND)
#undef ZT_FREEIMAGE_FIND
    g_Library.handle = handle;
    g_Loaded = found;
    return found;
}

const FreeImageLibrary& FreeImageApi()
{
    return g_Library;
}
