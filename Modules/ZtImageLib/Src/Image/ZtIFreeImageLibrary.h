// FreeImage as the decoding process loads it: at run time, by name, so that
// the tool's own process never maps FreeImage or the thirty libraries under
// it (loading them is most of the time a small conversion takes, and none of
// their code has any business there). The functions the bridge calls are
// found once, in a table.
#pragma once

#include <FreeImage.h>

// The FreeImage functions the bridge calls, each by its name without the
// FreeImage_ prefix.
#define ZT_FREEIMAGE_FUNCTIONS(X)                                                                            \
    X(Initialise)                                                                                            \
    X(SetOutputMessage)                                                                                      \
    X(OpenMemory)                                                                                            \
    X(CloseMemory)                                                                                           \
    X(GetFileTypeFromMemory)                                                                                 \
    X(FIFSupportsNoPixels)                                                                                   \
    X(LoadFromHandle)                                                                                        \
    X(Unload)                                                                                                \
    X(HasPixels)                                                                                             \
    X(GetImageType)                                                                                          \
    X(GetBPP)                                                                                                \
    X(GetWidth)                                                                                              \
    X(GetHeight)                                                                                             \
    X(GetScanLine)                                                                                           \
    X(GetPalette)                                                                                            \
    X(GetColorsUsed)                                                                                         \
    X(GetTransparencyCount)                                                                                  \
    X(GetTransparencyTable)                                                                                  \
    X(GetRedMask)                                                                                            \
    X(GetGreenMask)                                                                                          \
    X(GetBlueMask)

struct FreeImageLibrary
{
#define ZT_FREEIMAGE_POINTER(name) decltype(&FreeImage_##name) name;
    ZT_FREEIMAGE_FUNCTIONS(ZT_FREEIMAGE_POINTER)
#undef ZT_FREEIMAGE_POINTER
    // The library as dlopen gave it: the libraries under FreeImage are found
    // through it.
    void* handle;
};

// Loads FreeImage (once per process) and finds its functions; false when it
// or one of them cannot be had.
bool LoadFreeImageLibrary();

// The table; only after LoadFreeImageLibrary succeeded.
const FreeImageLibrary& FreeImageApi();
