#include "install_record.h"

#include <cstring>

#include "state.h"

static const char kRecordKey[] = "Software\\Quelm\\PikopekoLand";

int openInstallRecord(HKEY* key)
{
    return RegOpenKeyExA(HKEY_CURRENT_USER, kRecordKey, 0, KEY_ALL_ACCESS, key) == ERROR_SUCCESS;
}

// The value's name in UTF-16, for the Unicode query.
static const WCHAR kInstallFolderValue[] = {'I', 'n', 's', 't', 'a', 'l', 'l',
                                            'F', 'o', 'l', 'd', 'e', 'r', 0};

static int isTextType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

static int refuseInstallFolder(void)
{
    installFolder[0] = 0;
    installFolderWide[0] = 0;
    installFolderNamedByCodePage = 0;
    return 0;
}

// installFolder from the name: the system code page's bytes, and whether they name the same
// folder. They do when, read back in that code page as the ANSI calls read them, they give
// the name again. That holds on every code page alike: a character 1252 or 932 lacks comes
// back as '?' or as a look-alike, a lone surrogate under UTF-8 as U+FFFD, and each names
// another folder. (The flags that ask the same, WC_NO_BEST_FIT_CHARS and lpUsedDefaultChar,
// are refused under UTF-8.) 0 when the bytes do not fit.
static int narrowInstallFolder(void)
{
    if (WideCharToMultiByte(CP_ACP, 0, installFolderWide, -1, installFolder, MAX_PATH, NULL,
                            NULL) == 0)
        return 0;
    WCHAR readBack[MAX_PATH];
    int units = MultiByteToWideChar(CP_ACP, 0, installFolder, -1, readBack, MAX_PATH);
    installFolderNamedByCodePage =
        units > 0 && memcmp(readBack, installFolderWide, units * sizeof(WCHAR)) == 0;
    return 1;
}

int readInstallFolder(HKEY key)
{
    // Zero-filled, so that data shorter than the buffer but stored without its terminator
    // still ends within it.
    memset(installFolder, 0, sizeof installFolder);
    memset(installFolderWide, 0, sizeof installFolderWide);
    installFolderNamedByCodePage = 0;
    // The Unicode query gives a text value as the installer stored it, every character
    // whole; the ANSI one would give '?' for each character the system code page lacks, and
    // no way to tell them from the folder's own.
    DWORD type = REG_NONE;
    DWORD size = sizeof installFolderWide;
    LSTATUS status = RegQueryValueExW(key, kInstallFolderValue, NULL, &type,
                                      reinterpret_cast<LPBYTE>(installFolderWide), &size);
    if (status != ERROR_SUCCESS)
        return refuseInstallFolder();
    if (isTextType(type)) {
        // All MAX_PATH characters with no terminator among them is refused like a missing
        // value; so is a name whose system code page bytes exceed MAX_PATH, as the ANSI query
        // refused it.
        if (installFolderWide[MAX_PATH - 1] != 0 || !narrowInstallFolder())
            return refuseInstallFolder();
    } else {
        // Data of another type comes as stored, as the ANSI query gives it: bytes in the
        // system code page, at most MAX_PATH of them and terminated within them.
        if (size > MAX_PATH)
            return refuseInstallFolder();
        memcpy(installFolder, installFolderWide, size);
        memset(installFolderWide, 0, sizeof installFolderWide);
        if (memchr(installFolder, 0, sizeof installFolder) == NULL ||
            MultiByteToWideChar(CP_ACP, 0, installFolder, -1, installFolderWide, MAX_PATH) == 0)
            return refuseInstallFolder();
        installFolderNamedByCodePage = 1;
    }
    if (installFolder[0] == 0)
        return refuseInstallFolder();
    return 1;
}

int readInstalledVersion(HKEY key)
{
    // Data of fewer than 4 bytes fills the low-order bytes (the record is little-endian, as
    // is every machine the updater runs on); the rest stay zero.
    installedVersion = 0;
    DWORD size = sizeof installedVersion;
    if (RegQueryValueExA(key, "Version", NULL, NULL, reinterpret_cast<LPBYTE>(&installedVersion),
                         &size) != ERROR_SUCCESS) {
        installedVersion = kVersionWhenUnrecorded;
        return 0;
    }
    return 1;
}

void recordThisUpdate(HKEY key)
{
    static const BYTE code[4] = {kVersionOfThisUpdate & 0xFF, (kVersionOfThisUpdate >> 8) & 0xFF,
                                 (kVersionOfThisUpdate >> 16) & 0xFF,
                                 (kVersionOfThisUpdate >> 24) & 0xFF};
    RegSetValueExA(key, "Version", 0, REG_BINARY, code, sizeof code);
}
