// Extension removal on the last '/'-separated path component.
#include "Platform/ZtPlatformPath.h"

#include <cstring>

namespace ztplatform
{
char* PathRemoveExtension(char* path)
{
    char* separator = strrchr(path, '/');
    char* name = separator ? separator + 1 : path;
    // Leading dots name hidden files and the "." and ".." entries; they never
    // start an extension.
    while (*name == '.')
        ++name;
    char* dot = strrchr(name, '.');
    if (dot)
        *dot = 0;
    return path;
}
} // namespace ztplatform
