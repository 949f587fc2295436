#include <cstring>

#include "game_code_page.h"
#include "path_join.h"
#include "save_data.h"
#include "state.h"

static const char kCurrentVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";
static const char kProgramFilesValue[] = "ProgramFilesDir";
static const char kSaveLevel[] = "save";

// Per-user folders exist from the NT-family Windows of major version 6 on.
static int hasPerUserSaveFolders(const OSVERSIONINFOA* version)
{
    return version->dwPlatformId == VER_PLATFORM_WIN32_NT && version->dwMajorVersion >= 6;
}

// The system's program-files folder into out (MAX_PATH bytes), always terminated. A value
// that does not fit with its terminator counts as unreadable.
static int readProgramFilesDir(char* out)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    DWORD size = MAX_PATH;
    out[0] = '\0';
    LSTATUS status = RegQueryValueExA(key, kProgramFilesValue, NULL, NULL, (LPBYTE)out, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || size > MAX_PATH)
        return 0;
    // The registry hands back a text value as stored, which need not end with a terminator.
    if (size > 0 && out[size - 1] == '\0')
        return 1;
    if (size >= MAX_PATH)
        return 0;
    out[size] = '\0';
    return 1;
}

static unsigned char foldAsciiLetter(char c)
{
    unsigned char byte = (unsigned char)c;
    return byte >= 'A' && byte <= 'Z' ? (unsigned char)(byte - 'A' + 'a') : byte;
}

// Whether text begins with the bytes of prefix, the ASCII letters compared without regard to
// case and every other byte exactly, one byte at a time, also within double-byte characters.
// Nothing need follow the prefix. A shorter text differs at its terminator.
static int startsWithIgnoringAsciiCase(const char* text, const char* prefix)
{
    for (int i = 0; prefix[i] != '\0'; ++i)
        if (foldAsciiLetter(text[i]) != foldAsciiLetter(prefix[i]))
            return 0;
    return 1;
}

// Writes folder, a backslash and name (code page 932) into out, MAX_PATH UTF-16 units. 0 when
// the whole path does not fit.
static int joinWidePath(WCHAR* out, const WCHAR* folder, const char* name)
{
    int length = lstrlenW(folder);
    if (length + 1 >= MAX_PATH)
        return 0;
    for (int i = 0; i < length; ++i)
        out[i] = folder[i];
    out[length] = '\\';
    return MultiByteToWideChar(kGameCodePage, MB_ERR_INVALID_CHARS, name, -1, out + length + 1,
                               MAX_PATH - length - 1) != 0;
}

// `wide` in code page 932 into out (MAX_PATH bytes): the name the game reads. 0, with out
// empty, when code page 932 lacks one of its characters (a user name in another script, a
// folder name with an accented letter) or it does not fit.
static int nameForTheGame(const WCHAR* wide, char* out)
{
    BOOL lacking = FALSE;
    if (WideCharToMultiByte(kGameCodePage, WC_NO_BEST_FIT_CHARS, wide, -1, out, MAX_PATH, NULL,
                            &lacking) == 0 ||
        lacking) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

// `path`, in the system code page and shorter than MAX_PATH, as nameForTheGame names it.
// Under code page 932 that is the path itself, byte for byte, as the record gave it.
static int systemPathForTheGame(const char* path, char* out)
{
    if (GetACP() == kGameCodePage) {
        memcpy(out, path, (size_t)lstrlenA(path) + 1);
        return 1;
    }
    WCHAR wide[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH) == 0) {
        out[0] = '\0';
        return 0;
    }
    return nameForTheGame(wide, out);
}

// The per-user save folder, when the game lives in the program-files folder of a system that
// has per-user folders, or anywhere on such a system when the install folder's own save
// folder cannot be named to the game (`anywhere`): its path into `folder` (UTF-16) and into
// out (code page 932, as Install.ini names it), and 1, after creating the two levels above
// it. 0, with nothing created, when any step of that decision fails, including a path that
// does not fit in MAX_PATH bytes or units, or one that code page 932 cannot hold.
//
// The path is built and its folders made in UTF-16, from the shell's UTF-16 path and the
// names in code page 932, so that the folder is the one the game, running under code page
// 932, finds, whatever the system code page: through the ANSI calls, a system of another
// code page would take the title's bytes for other characters and make another folder.
static int choosePerUserSaveFolder(const OSVERSIONINFOA* version, int anywhere,
                                   const char* makerName, const char* titleFolderName,
                                   WCHAR* folder, char* out)
{
    if (!hasPerUserSaveFolders(version))
        return 0;

    if (!anywhere) {
        char programFiles[MAX_PATH];
        if (!readProgramFilesDir(programFiles) ||
            !startsWithIgnoringAsciiCase(installFolder, programFiles))
            return 0;
    }

    WCHAR localAppData[MAX_PATH];
    if (!getSpecialFolderPath(CSIDL_LOCAL_APPDATA, localAppData))
        return 0;

    WCHAR makerFolder[MAX_PATH];
    WCHAR titleFolder[MAX_PATH];
    if (!joinWidePath(makerFolder, localAppData, makerName) ||
        !joinWidePath(titleFolder, makerFolder, titleFolderName) ||
        !joinWidePath(folder, titleFolder, kSaveLevel))
        return 0;

    // A local application-data path with a character code page 932 lacks (a user name in
    // another script) cannot be named to the game, which would not find it either.
    if (!nameForTheGame(folder, out))
        return 0;

    CreateDirectoryW(makerFolder, NULL);
    CreateDirectoryW(titleFolder, NULL);
    return 1;
}

static int entryExists(const char* path)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    FindClose(search);
    return 1;
}

int prepareSaveFolder(const char* makerName, const char* titleFolderName)
{
    // The install folder's own, in the system code page for the calls that make it, and in
    // code page 932 for Install.ini. Where code page 932 cannot name it (on a system of code
    // page 1252 or UTF-8, a name with a character the game's code page lacks), the game could
    // not be told of it: the per-user folder is taken wherever the game lives, or else none.
    char fallback[MAX_PATH];
    char fallbackForTheGame[MAX_PATH];
    int fallbackFits = joinPath(fallback, MAX_PATH, installFolder, kSaveLevel);
    int fallbackNamed = fallbackFits && systemPathForTheGame(fallback, fallbackForTheGame);

    // A failed query fills in nothing: the record's fields are then not to be trusted, and
    // the system counts as one without per-user folders.
    OSVERSIONINFOA version;
    version.dwOSVersionInfoSize = sizeof version;
    int versionKnown = GetVersionExA(&version) != 0;

    WCHAR perUserFolder[MAX_PATH];
    if (versionKnown && choosePerUserSaveFolder(&version, fallbackFits && !fallbackNamed, makerName,
                                                titleFolderName, perUserFolder, saveFolder)) {
        CreateDirectoryW(perUserFolder, NULL);
        return GetFileAttributesW(perUserFolder) != INVALID_FILE_ATTRIBUTES;
    }

    // saveFolder is left empty rather than naming a folder the game would not find, or a cut
    // path.
    if (!fallbackNamed) {
        saveFolder[0] = '\0';
        return 0;
    }
    memcpy(saveFolder, fallbackForTheGame, (size_t)lstrlenA(fallbackForTheGame) + 1);
    CreateDirectoryA(fallback, NULL);
    return entryExists(fallback);
}

int getSpecialFolderPath(int csidl, WCHAR* out)
{
    LPMALLOC allocator;
    if (FAILED(SHGetMalloc(&allocator)))
        return 0;

    int found = 0;
    LPITEMIDLIST list = NULL;
    if (SHGetSpecialFolderLocation(NULL, csidl, &list) == S_OK) {
        found = SHGetPathFromIDListW(list, out) ? 1 : 0;
        allocator->Free(list);
    }
    allocator->Release();
    return found;
}
