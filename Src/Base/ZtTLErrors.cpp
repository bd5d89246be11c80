// Status texts and the shared empty text.
#include "Base/ZtTLErrors.h"

#include "String/ZtTLText.h"

const char g_EmptyString[1] = {0};

const char* const g_ErrorTexts[ZTSTD_ERROR_COUNT] = {
    g_EmptyString,
    "Out of memory.",
    "File not found.",
    "Cannot write to file.",
    "Not enough disk space for file write operation.",
    "File exists but is in an unexpected format.",
    "Invalid call.",
    "Invalid data.",
    "Internal error.",
    "Feature not yet supported.",
    "One or more tasks failed.",
    "Invalid version.",
};

namespace ztstd
{
void PrintErrorText(int32_t status)
{
    // Values outside the table come from callers' arithmetic, never from a
    // real status: print nothing rather than read past the table.
    if (status <= ZTSTD_E_SUCCESS || status >= ZTSTD_ERROR_COUNT)
        return;
    DebugPrint(g_ErrorTexts[status]);
}
} // namespace ztstd
