// Where the host layer keeps to Windows and Wine 8 does not: under UTF-8, WideCharToMultiByte
// refuses the questions about a default character, as named or as the system code page.
#include <gtest/gtest.h>

#include "host_control.h"

TEST(HostCodePages, Utf8RefusesTheDefaultCharacterQuestions)
{
    const WCHAR name[] = {'a', 0x3074, 0};
    for (UINT codePage : {65001u, (UINT)CP_ACP}) {
        SCOPED_TRACE(codePage);
        hostReset();
        hostSetCodePage(65001);
        char bytes[16];
        BOOL usedDefault = FALSE;
        SetLastError(0);
        EXPECT_EQ(
            WideCharToMultiByte(codePage, 0, name, -1, bytes, sizeof bytes, NULL, &usedDefault), 0);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, name, -1, bytes, sizeof bytes,
                                      NULL, NULL),
                  0);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FLAGS);
        EXPECT_EQ(WideCharToMultiByte(codePage, 0, name, -1, bytes, sizeof bytes, NULL, NULL), 5);
    }
    hostReset();
}
