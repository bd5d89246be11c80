// "pause" for the console: prompt, then wait for Enter on a terminal.
#include "Platform/ZtPlatformConsole.h"

#include <cstdio>
#include <unistd.h>

namespace ztplatform
{
void PauseConsole()
{
    fputs("Press any key to continue . . .", stdout);
    fflush(stdout);
    if (!isatty(STDIN_FILENO))
    {
        fputs("\n", stdout);
        fflush(stdout);
        return;
    }
    for (int c = getchar(); c != EOF && c != '\n'; c = getchar())
    {
    }
}
} // namespace ztplatform
