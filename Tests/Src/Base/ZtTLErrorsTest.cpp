// Status texts and their output on the debugger channel.
#include "Base/ZtTLErrors.h"
#include "Platform/ZtPlatformDebug.h"

#include <climits>
#include <gtest/gtest.h>
#include <string>

namespace
{
TEST(ErrorTexts, EveryStatusHasItsText)
{
    // The table is indexed by status value, so its order must follow the status numbering. Index
    // 0, success, has empty text.
    const char* const expected[ZTSTD_ERROR_COUNT] = {
        "",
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
    for (int32_t status = 0; status < ZTSTD_ERROR_COUNT; ++status)
        EXPECT_STREQ(g_ErrorTexts[status], expected[status]) << status;
    // EXPECT_EQ on pointers compares addresses, so the success entry must be g_EmptyString itself
    // and not just some empty string.
    EXPECT_EQ(g_ErrorTexts[ZTSTD_E_SUCCESS], g_EmptyString);
    // Pins the last status at 11, matching the twelve texts above.
    EXPECT_EQ(ZTSTD_E_INVALIDVERSION, 11);
}

TEST(PrintErrorText, WritesTheTextWithoutLineEnd)
{
    // Starts at 1 because success prints nothing, as the next test checks.
    for (int32_t status = 1; status < ZTSTD_ERROR_COUNT; ++status)
    {
        ztplatform::CDebugCapture capture;
        ztstd::PrintErrorText(status);
        EXPECT_EQ(capture.Text(), g_ErrorTexts[status]);
    }
}

TEST(PrintErrorText, SuccessAndValuesOutsideTheTableWriteNothing)
{
    // 12 is the first value past the twelve-entry table. The negative values and the int extremes
    // probe both ends of the range check.
    for (int32_t status : {0, -1, 12, 1000, INT_MIN, INT_MAX})
    {
        ztplatform::CDebugCapture capture;
        ztstd::PrintErrorText(status);
        EXPECT_EQ(capture.Text(), "") << status;
    }
}
} // namespace
