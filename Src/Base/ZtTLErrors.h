// Status codes of the foundation library, their message texts and the one
// empty text that every string and buffer without storage points at.
// The status is also the process exit code and the value thrown when a
// container or image copy cannot get storage.
#pragma once

#include <cstdint>

enum ZTSTD_ERRORS : int32_t
{
    ZTSTD_E_SUCCESS = 0,
    ZTSTD_E_OUTOFMEMORY = 1,
    ZTSTD_E_FILENOTFOUND = 2,
    ZTSTD_E_CANNOTWRITE = 3,
    ZTSTD_E_NOTENOUGHDISKSPACE = 4,
    ZTSTD_E_BADFORMAT = 5,
    ZTSTD_E_INVALIDCALL = 6,
    ZTSTD_E_INVALIDDATA = 7,
    ZTSTD_E_INTERNALERROR = 8,
    ZTSTD_E_NOTSUPPORTED = 9,
    ZTSTD_E_TASKSFAILED = 10,
    ZTSTD_E_INVALIDVERSION = 11,
};

inline constexpr int32_t ZTSTD_ERROR_COUNT = 12;

// The shared empty text: one zero byte. Never written to.
extern const char g_EmptyString[1];

// UTF-8 message text of each status, indexed by its value; entry 0 is
// g_EmptyString.
extern const char* const g_ErrorTexts[ZTSTD_ERROR_COUNT];

namespace ztstd
{
// Writes the status's text to the debugger output without a line end;
// nothing for ZTSTD_E_SUCCESS and nothing for values outside the table.
void PrintErrorText(int32_t status);
} // namespace ztstd
