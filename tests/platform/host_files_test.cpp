// File behaviour that only the host layer can show: the read-only attribute as permission
// bits (root ignores them under Wine), drive letters, and the handle count.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "host_control.h"
#include "host_path.h"
#include "test_files.h"

namespace {

// Resets around each test, which also forgets drive mappings and disk-space settings.
class HostFiles : public ::testing::Test {
protected:
    void SetUp() override { hostReset(); }
    void TearDown() override { hostReset(); }
};

TEST_F(HostFiles, NoWritePermissionBitsMeanReadOnly)
{
    TempFolder folder;
    std::string path = folder / "pkadv.exe";
    writeFile(path, "old program");
    writeFile(folder / "staged~", "new program");
    // chmod acts on the host path. 0444 removes every write bit, which the host layer reports as
    // read-only.
    ASSERT_EQ(chmod(hostPathOf(path).c_str(), 0444), 0);

    struct Case {
        const char* label;
        DWORD access, creation;
    } refused[] = {
        {"open for writing", GENERIC_WRITE, OPEN_EXISTING},
        {"create always", GENERIC_WRITE, CREATE_ALWAYS},
        {"truncate", GENERIC_WRITE, TRUNCATE_EXISTING},
    };
    // Each kind of open that writes is refused with ERROR_ACCESS_DENIED, even with
    // FILE_SHARE_WRITE.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.label);
        SetLastError(0xdeadbeef);
        EXPECT_EQ(CreateFileA(path.c_str(), c.access, FILE_SHARE_WRITE, NULL, c.creation,
                              FILE_ATTRIBUTE_NORMAL, NULL),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    }
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << "delete";
    SetLastError(0xdeadbeef);
    // The staged file exists, so the refusal comes from the read-only target.
    EXPECT_FALSE(
        MoveFileExA((folder / "staged~").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << "replace";
    EXPECT_EQ(fileContents(path), "old program") << "reading is still allowed";

    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(path.c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // A directory search reports the same read-only attribute.
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    FindClose(search);
}

TEST_F(HostFiles, DriveLettersMapToHostFolders)
{
    TempFolder folder;
    // The mapping uses a lowercase 'c', while the paths below use both "C:" and "c:", so drive
    // letters match whatever their case.
    hostMapDrive('c', hostPathOf(folder.path()));
    makeFolder("C:\\Game");
    writeFile("c:\\Game\\Install.ini", "save=C:\\Save");
    // Reading through the host folder shows that the write landed in the mapped folder.
    EXPECT_EQ(fileContents(folder / "Game\\Install.ini"), "save=C:\\Save");

    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateFileA("Q:\\Game\\Install.ini", GENERIC_READ, 0, NULL, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, NULL),
              INVALID_HANDLE_VALUE);
    // An unmapped drive gives ERROR_PATH_NOT_FOUND, not a file error.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND) << "an unmapped drive";

    hostReset();
    EXPECT_FALSE(fileExists("C:\\Game\\Install.ini")) << "reset forgets the drives";
}

TEST_F(HostFiles, HandlesAreCountedAndNeverValidAfterClose)
{
    TempFolder folder;
    writeFile(folder / "a", "x");
    unsigned before = hostOpenHandles();
    HANDLE file = CreateFileA((folder / "a").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((folder / "a").c_str(), &data);
    HANDLE mutex = CreateMutexA(NULL, TRUE, "counted");
    // A file, a search and a mutex each count as one handle.
    EXPECT_EQ(hostOpenHandles(), before + 3);

    SetLastError(0xdeadbeef);
    // CloseHandle refuses a search handle and does not count it as closed; FindClose ends the
    // search.
    EXPECT_FALSE(CloseHandle(search)) << "a search ends with FindClose";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_TRUE(FindClose(search));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_TRUE(CloseHandle(mutex));
    EXPECT_EQ(hostOpenHandles(), before);

    HANDLE reopened = CreateFileA((folder / "a").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    // The values of closed handles are not reused, so the old `file` value stays invalid, and the
    // ReadFile at 605 fails with ERROR_INVALID_HANDLE.
    EXPECT_NE(reopened, file) << "handle values are not reused";
    DWORD read = 0;
    char byte;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ReadFile(file, &byte, 1, &read, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    CloseHandle(reopened);
}

TEST_F(HostFiles, FreeBytesAsTheTestsSetThemUntilAReset)
{
    TempFolder folder;
    ULARGE_INTEGER hostFree = {};
    ASSERT_TRUE(GetDiskFreeSpaceExA(folder.path().c_str(), &hostFree, NULL, NULL));

    struct Case {
        const char* label;
        ULONGLONG set;
    } cases[] = {{"nothing free", 0}, {"a little", 4096}, {"more than the volume", 1ull << 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        hostSetDiskFreeBytes(c.set);
        ULARGE_INTEGER freeToCaller = {}, total = {}, totalFree = {};
        ASSERT_TRUE(
            GetDiskFreeSpaceExA((folder.path() + "\\").c_str(), &freeToCaller, &total, &totalFree));
        // Free bytes for the caller equal the set value exactly. Total free and total size are
        // only required to be at least as large, so the three values stay ordered even when the
        // set value is huge. The path with a trailing backslash is accepted.
        EXPECT_EQ(freeToCaller.QuadPart, c.set);
        EXPECT_GE(totalFree.QuadPart, c.set);
        EXPECT_GE(total.QuadPart, totalFree.QuadPart);
        SetLastError(0xdeadbeef);
        // A set free-space value does not make a missing folder resolve.
        EXPECT_FALSE(GetDiskFreeSpaceExA((folder / "gone").c_str(), &freeToCaller, NULL, NULL))
            << "a missing folder is still missing";
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    }
    hostReset();
    ULARGE_INTEGER afterReset = {};
    ASSERT_TRUE(GetDiskFreeSpaceExA(folder.path().c_str(), &afterReset, NULL, NULL));
    // After a reset, the figure comes from the host again.
    EXPECT_NE(afterReset.QuadPart, 1ull << 60) << "the host's again";
}

TEST_F(HostFiles, FileInformationOfOpenFilesOnly)
{
    TempFolder folder;
    writeFile(folder / "pkadv.exe", "program");
    ASSERT_EQ(chmod(hostPathOf(folder / "pkadv.exe").c_str(), 0444), 0);
    HANDLE file = CreateFileA((folder / "pkadv.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info = {};
    ASSERT_TRUE(GetFileInformationByHandle(file, &info));
    EXPECT_EQ(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    // 7 is the length of "program".
    EXPECT_EQ(info.nFileSizeLow, 7u);
    struct stat host;
    ASSERT_EQ(stat(hostPathOf(folder / "pkadv.exe").c_str(), &host), 0);
    // The file index is the host inode, split into high and low 32-bit halves.
    EXPECT_EQ(((ULONGLONG)info.nFileIndexHigh << 32) | info.nFileIndexLow, (ULONGLONG)host.st_ino);
    CloseHandle(file);

    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((folder / "pkadv.exe").c_str(), &data);
    // `search` is a search handle and `file` has been closed, so both fail with
    // ERROR_INVALID_HANDLE.
    for (HANDLE notAFile : {search, file}) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(GetFileInformationByHandle(notAFile, &info)) << "a search, a closed file";
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    }
    FindClose(search);
}

TEST_F(HostFiles, SetFilePointerBeyond32BitsFailsWithoutAHighPart)
{
    TempFolder folder;
    writeFile(folder / "a", "x");
    HANDLE file = CreateFileA((folder / "a").c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    // With no high part, positions must fit in 32 bits. 0x7FFFFFFF plus 0x7FFFFFFF gives
    // 0xFFFFFFFE.
    ASSERT_EQ(SetFilePointer(file, 0x7FFFFFFF, NULL, FILE_BEGIN), 0x7FFFFFFFu);
    ASSERT_EQ(SetFilePointer(file, 0x7FFFFFFF, NULL, FILE_CURRENT), 0xFFFFFFFEu);
    SetLastError(0xdeadbeef);
    // Adding 2 to 0xFFFFFFFE would reach 0x100000000, which is past 32 bits. The call fails with
    // ERROR_INVALID_PARAMETER and leaves the position where it was, as 678 checks.
    EXPECT_EQ(SetFilePointer(file, 2, NULL, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetFilePointer(file, 0, NULL, FILE_CURRENT), 0xFFFFFFFEu) << "position kept";
    CloseHandle(file);
}

}  // namespace
