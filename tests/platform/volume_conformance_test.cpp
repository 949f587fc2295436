// Which file a handle holds, and the room on a folder's volume, as the updater relies on them:
// on the host layer and under Wine alike.
#include <gtest/gtest.h>

#include "platform.h"
#include "test_files.h"

namespace {

// Sharing every way lets the same file be opened again while `reference` stays open, and lets
// MoveFileExA rename it while that handle is still held.
const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens a file that must already exist; failure comes back as INVALID_HANDLE_VALUE, which every
// caller asserts against before use.
HANDLE openExisting(const std::string& path, DWORD access)
{
    return CreateFileA(path.c_str(), access, shareAll, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       NULL);
}

// The file's identity as "serial:high:low"; "<error N>" when it cannot be had.
std::string identityOf(HANDLE file, BY_HANDLE_FILE_INFORMATION* info)
{
    // The volume serial and both halves of the file index are joined, so two handles name one file
    // exactly when all three parts match; callers recognise failure by the "<error" prefix.
    if (!GetFileInformationByHandle(file, info))
        return "<error " + std::to_string(GetLastError()) + ">";
    return std::to_string(info->dwVolumeSerialNumber) + ":" + std::to_string(info->nFileIndexHigh) +
           ":" + std::to_string(info->nFileIndexLow);
}

TEST(FileIdentityConformance, SameFileWhateverThePathOtherFilesDiffer)
{
    TempFolder folder;
    writeFile(folder / "a.dat", "same bytes");
    writeFile(folder / "b.dat", "same bytes");
    makeFolder(folder / "sub");
    // The relative case resolves "a.dat" against the current directory this sets to the folder.
    CurrentDirectory current(folder.path());

    HANDLE reference = openExisting(folder / "a.dat", GENERIC_READ);
    ASSERT_NE(reference, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION referenceInfo = {};
    std::string referenceIdentity = identityOf(reference, &referenceInfo);
    // "same bytes" is 10 bytes, so the low size word is 10 and the high one 0; a newly written
    // file has one link.
    EXPECT_EQ(referenceInfo.nFileSizeLow, 10u);
    EXPECT_EQ(referenceInfo.nFileSizeHigh, 0u);
    EXPECT_EQ(referenceInfo.nNumberOfLinks, 1u);

    // Each case opens a path and states whether its identity must equal the reference's.
    struct Case {
        const char* label;
        std::string path;
        DWORD access;
        bool same;
    } cases[] = {
        {"the same path again", folder / "a.dat", GENERIC_READ, true},
        {"through a folder and back", folder / "sub\\..\\a.dat", GENERIC_READ, true},
        {"relative to the current directory", "a.dat", GENERIC_READ, true},
        {"opened with access 0", folder / "a.dat", 0, true},
        {"another file with the same bytes", folder / "b.dat", GENERIC_READ, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HANDLE file = openExisting(c.path, c.access);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.path << ", error " << GetLastError();
        BY_HANDLE_FILE_INFORMATION info = {};
        std::string identity = identityOf(file, &info);
        // Closed before the asserts below so that a failing ASSERT does not leave the handle open.
        CloseHandle(file);
        ASSERT_EQ(identity.find("<error"), std::string::npos) << c.path << ": " << identity;
        if (c.same) {
            EXPECT_EQ(identity, referenceIdentity) << c.path;
        } else {
            // b.dat holds the same bytes as a.dat yet must differ, so identity cannot come from
            // content.
            EXPECT_NE(identity, referenceIdentity) << c.path;
        }
    }

    // Flags 0 means the rename does not replace an existing target; it happens while `reference`
    // is open, which FILE_SHARE_DELETE in shareAll permits.
    ASSERT_TRUE(MoveFileExA((folder / "a.dat").c_str(), (folder / "c.dat").c_str(), 0))
        << "error " << GetLastError();
    HANDLE renamed = openExisting(folder / "c.dat", GENERIC_READ);
    ASSERT_NE(renamed, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info = {};
    EXPECT_EQ(identityOf(renamed, &info), referenceIdentity) << "a renamed file is still itself";
    CloseHandle(renamed);
    CloseHandle(reference);

    HANDLE mutex = CreateMutexA(NULL, FALSE, NULL);
    // The value set here must be replaced by the error the failed query sets, 6, so a stale last
    // error cannot pass.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(identityOf(mutex, &info), "<error 6>") << "a mutex is no file";
    CloseHandle(mutex);
}

TEST(DiskSpaceConformance, RoomOfAFolderAndMissingFolders)
{
    TempFolder folder;
    writeFile(folder / "file.dat", "x");
    struct Case {
        const char* label;
        const char* suffix;  // appended to the folder's path
        bool succeeds;
        DWORD error;  // 0: any
    } cases[] = {
        {"the folder", "", true, 0},
        {"with a trailing backslash", "\\", true, 0},
        {"a missing folder", "\\gone", false, ERROR_FILE_NOT_FOUND},
        {"a missing folder with a trailing backslash", "\\gone\\", false, ERROR_FILE_NOT_FOUND},
        {"in a missing folder", "\\gone\\deeper", false, ERROR_PATH_NOT_FOUND},
        {"a file", "\\file.dat", false, 0},
    };
    // A missing final folder must give ERROR_FILE_NOT_FOUND, with or without a trailing backslash,
    // and a missing parent ERROR_PATH_NOT_FOUND; a file path only has to fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = folder.path() + c.suffix;
        ULARGE_INTEGER freeToCaller = {}, total = {}, totalFree = {};
        SetLastError(0xdeadbeef);
        BOOL asked = GetDiskFreeSpaceExA(path.c_str(), &freeToCaller, &total, &totalFree);
        DWORD error = GetLastError();
        EXPECT_EQ(asked != 0, c.succeeds) << path;
        if (!c.succeeds) {
            EXPECT_NE(error, 0xdeadbeefu) << path;
            if (c.error) {
                EXPECT_EQ(error, c.error) << path;
            }
            continue;
        }
        // Room the caller may use is at most the volume's free room, which is at most its total
        // size.
        EXPECT_GT(freeToCaller.QuadPart, 0u) << path;
        EXPECT_GE(totalFree.QuadPart, freeToCaller.QuadPart) << path;
        EXPECT_GE(total.QuadPart, totalFree.QuadPart) << path;

        ULARGE_INTEGER alone = {};
        // Passing NULL for the total and total-free outputs must still fill the caller's figure.
        EXPECT_TRUE(GetDiskFreeSpaceExA(path.c_str(), &alone, NULL, NULL)) << "total not asked";
        EXPECT_GT(alone.QuadPart, 0u) << path;
    }
}

}  // namespace
