// The file and folder calls as the updater relies on them. Runs on the host layer and, as a
// Windows program under Wine, against the real calls: both must give the same answers.
#include <gtest/gtest.h>

#include "platform.h"
#include "test_files.h"

namespace {

// What the tested name points at before the call: nothing, a file, a folder, or a name inside a
// folder that does not exist.
enum class Entry { Missing, File, Folder, MissingFolder };

// Makes `name` in `folder` what `entry` says; a MissingFolder entry lies in "gone\".
std::string prepare(const TempFolder& folder, Entry entry, const std::string& name)
{
    // Files hold "old bytes", which is 9 bytes. Later checks rely on that content and size.
    switch (entry) {
    case Entry::File:
        writeFile(folder / name, "old bytes");
        break;
    case Entry::Folder:
        makeFolder(folder / name);
        break;
    // Nothing is created for a missing folder. The early return gives a path whose parent "gone"
    // never exists.
    case Entry::MissingFolder:
        return folder / ("gone\\" + name);
    case Entry::Missing:
        break;
    }
    return folder / name;
}

// No security attributes or template are passed, so tests vary only the access, share and creation
// arguments.
HANDLE openFile(const std::string& path, DWORD access, DWORD share, DWORD creation)
{
    return CreateFileA(path.c_str(), access, share, NULL, creation, FILE_ATTRIBUTE_NORMAL, NULL);
}

const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TEST(FileConformance, CreateFileModes)
{
    struct Case {
        const char* label;
        Entry entry;
        DWORD access;
        DWORD creation;
        bool opens;
        DWORD error;          // last error after the call
        const char* content;  // the file's bytes afterwards; null: not a file
    } cases[] = {
        {"CREATE_ALWAYS empties an existing file", Entry::File, GENERIC_WRITE, CREATE_ALWAYS, true,
         ERROR_ALREADY_EXISTS, ""},
        {"CREATE_ALWAYS creates a missing file", Entry::Missing, GENERIC_WRITE, CREATE_ALWAYS, true,
         ERROR_SUCCESS, ""},
        {"CREATE_ALWAYS in a missing folder", Entry::MissingFolder, GENERIC_WRITE, CREATE_ALWAYS,
         false, ERROR_PATH_NOT_FOUND, nullptr},
        {"CREATE_ALWAYS on a folder", Entry::Folder, GENERIC_WRITE, CREATE_ALWAYS, false,
         ERROR_ACCESS_DENIED, nullptr},
        {"CREATE_NEW on an existing file", Entry::File, GENERIC_WRITE, CREATE_NEW, false,
         ERROR_FILE_EXISTS, "old bytes"},
        {"CREATE_NEW on a folder", Entry::Folder, GENERIC_WRITE, CREATE_NEW, false,
         ERROR_FILE_EXISTS, nullptr},
        {"OPEN_EXISTING keeps the bytes", Entry::File, GENERIC_READ, OPEN_EXISTING, true,
         ERROR_SUCCESS, "old bytes"},
        {"OPEN_EXISTING on a missing file", Entry::Missing, GENERIC_READ, OPEN_EXISTING, false,
         ERROR_FILE_NOT_FOUND, nullptr},
        {"OPEN_EXISTING in a missing folder", Entry::MissingFolder, GENERIC_READ, OPEN_EXISTING,
         false, ERROR_PATH_NOT_FOUND, nullptr},
        {"OPEN_EXISTING on a folder", Entry::Folder, GENERIC_READ, OPEN_EXISTING, false,
         ERROR_ACCESS_DENIED, nullptr},
        {"OPEN_ALWAYS keeps an existing file", Entry::File, GENERIC_WRITE, OPEN_ALWAYS, true,
         ERROR_ALREADY_EXISTS, "old bytes"},
        {"TRUNCATE_EXISTING empties", Entry::File, GENERIC_WRITE, TRUNCATE_EXISTING, true,
         ERROR_SUCCESS, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a fresh folder, so no case sees a file left by another.
        TempFolder folder;
        std::string path = prepare(folder, c.entry, "target.dat");
        // The last error is preset so that successful calls must set ERROR_SUCCESS or
        // ERROR_ALREADY_EXISTS themselves.
        SetLastError(0xdeadbeef);
        HANDLE file = openFile(path, c.access, 0, c.creation);
        // The error is read right after the call, before any other call can change it.
        DWORD error = GetLastError();
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << path;
        EXPECT_EQ(error, c.error);
        // Every case that opens has non-null content, so building a string from content here is
        // sound. A new handle must start at position 0 with the file's current size.
        if (file != INVALID_HANDLE_VALUE) {
            DWORD high = 0xdeadbeef;
            EXPECT_EQ(SetFilePointer(file, 0, NULL, FILE_CURRENT), 0u) << "starts at 0";
            EXPECT_EQ(GetFileSize(file, &high), (DWORD)std::string(c.content).size());
            // The upper 32 bits of the size must be written as 0, replacing the preset value.
            EXPECT_EQ(high, 0u);
            EXPECT_TRUE(CloseHandle(file));
        }
        // Cases that leave a file behind check its bytes. For example, a refused CREATE_NEW must
        // keep "old bytes".
        if (c.content) {
            EXPECT_EQ(fileContents(path), c.content);
        }
    }
}

// The second open succeeds only if the first handle's share mode allows the second's access and
// the second's share mode allows the first's access. In "reader who refuses the reader already
// there", share 0 excludes the existing reader.
TEST(FileConformance, ShareModesBetweenTwoHandles)
{
    struct Case {
        const char* label;
        DWORD firstAccess, firstShare;
        DWORD secondAccess, secondShare, secondCreation;
        bool secondOpens;
    } cases[] = {
        {"two readers sharing reading", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ,
         FILE_SHARE_READ, OPEN_EXISTING, true},
        {"writer after a reader who shares only reading", GENERIC_READ, FILE_SHARE_READ,
         GENERIC_WRITE, shareAll, OPEN_EXISTING, false},
        {"reader after a writer who shares only writing", GENERIC_WRITE, FILE_SHARE_WRITE,
         GENERIC_READ, shareAll, OPEN_EXISTING, false},
        {"two writers sharing writing", GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_WRITE,
         FILE_SHARE_WRITE, OPEN_EXISTING, true},
        {"reader who refuses the reader already there", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ,
         0, OPEN_EXISTING, false},
        {"writer who shares reading after a reader sharing all", GENERIC_READ, shareAll,
         GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, true},
        {"CREATE_ALWAYS while held without sharing", GENERIC_READ, 0, GENERIC_WRITE, shareAll,
         CREATE_ALWAYS, false},
        {"payload reader while the target writer shares writing", GENERIC_WRITE, FILE_SHARE_WRITE,
         GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        std::string path = prepare(folder, Entry::File, "held.dat");
        HANDLE first = openFile(path, c.firstAccess, c.firstShare, OPEN_EXISTING);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        SetLastError(0xdeadbeef);
        HANDLE second = openFile(path, c.secondAccess, c.secondShare, c.secondCreation);
        DWORD error = GetLastError();
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
        if (second != INVALID_HANDLE_VALUE) {
            CloseHandle(second);
        } else {
            // Every refused second open, CREATE_ALWAYS included, reports a sharing violation.
            EXPECT_EQ(error, (DWORD)ERROR_SHARING_VIOLATION);
        }
        CloseHandle(first);
        // CREATE_ALWAYS is the only creation mode here that could empty the file. Every case must
        // leave its 9 bytes, whether the second open succeeded or not.
        EXPECT_EQ(fileContents(path), "old bytes") << "a refused CREATE_ALWAYS empties nothing";
    }
}

TEST(FileConformance, ReadFileIsShortAtTheEnd)
{
    TempFolder folder;
    writeFile(folder / "five", "hello");
    HANDLE file = openFile(folder / "five", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    struct Step {
        DWORD count;
        const char* delivered;
    } steps[] = {{3, "hel"}, {10, "lo"}, {10, ""}, {0, ""}};
    for (const Step& step : steps) {
        char buffer[16] = {};
        // read is preset, so each ReadFile must overwrite it, with 0 once the end is reached.
        DWORD read = 0xdeadbeef;
        EXPECT_TRUE(ReadFile(file, buffer, step.count, &read, NULL)) << "count " << step.count;
        EXPECT_EQ(std::string(buffer, read), step.delivered) << "count " << step.count;
    }
    char byte;
    DWORD written = 0xdeadbeef;
    SetLastError(0xdeadbeef);
    // Writing through a read-only handle fails with ERROR_ACCESS_DENIED and sets the written count
    // to 0.
    EXPECT_FALSE(WriteFile(file, "x", 1, &written, NULL)) << "write on a read handle";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(written, 0u);
    CloseHandle(file);

    // Reopened write-only to check the reverse case.
    file = openFile(folder / "five", GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD read = 0xdeadbeef;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ReadFile(file, &byte, 1, &read, NULL)) << "read on a write handle";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CloseHandle(file);
}

TEST(FileConformance, SetFilePointerMovesFromTheCurrentPosition)
{
    TempFolder folder;
    writeFile(folder / "ten", "0123456789");
    HANDLE file = openFile(folder / "ten", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    struct Case {
        const char* label;
        LONG distance;
        DWORD method;
        DWORD result;  // INVALID_SET_FILE_POINTER: fails with `error`, position stays 4
        DWORD error;
        const char* next;  // the next two bytes read from the new position
    } cases[] = {
        {"forward from the current position", 3, FILE_CURRENT, 7, 0, "78"},
        {"back to the start", -4, FILE_CURRENT, 0, 0, "01"},
        {"before the start", -5, FILE_CURRENT, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK, "45"},
        {"past the end is allowed", 100, FILE_CURRENT, 104, 0, ""},
        {"from the start", 2, FILE_BEGIN, 2, 0, "23"},
        {"from the end", -1, FILE_END, 9, 0, "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case starts from position 4. For example, -5 from 4 would be -1, so the call fails
        // and the next read still gives "45". 100 from 4 is 104, past the 10-byte end; that is
        // allowed, and the read there gives nothing. FILE_END with -1 gives 9.
        ASSERT_EQ(SetFilePointer(file, 4, NULL, FILE_BEGIN), 4u);
        SetLastError(0xdeadbeef);
        DWORD result = SetFilePointer(file, c.distance, NULL, c.method);
        EXPECT_EQ(result, c.result);
        if (c.result == INVALID_SET_FILE_POINTER) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        char buffer[2] = {};
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(file, buffer, 2, &read, NULL));
        EXPECT_EQ(std::string(buffer, read), c.next);
    }
    CloseHandle(file);

    SetLastError(0xdeadbeef);
    // The handle was closed just above, so this call must fail with ERROR_INVALID_HANDLE.
    EXPECT_EQ(SetFilePointer(file, 0, NULL, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE) << "on a closed handle";
}

TEST(FileConformance, GetFileSizeFollowsWrites)
{
    TempFolder folder;
    // The file grows from 0 to 70000 bytes in a single write. GetFileSize on the open handle must
    // report the new size before the flush and close.
    HANDLE file = openFile(folder / "grows", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, NULL), 0u);
    std::string bytes = patternBytes(70000, 1);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, NULL));
    EXPECT_EQ(written, 70000u);
    EXPECT_EQ(GetFileSize(file, NULL), 70000u);
    EXPECT_TRUE(FlushFileBuffers(file));
    CloseHandle(file);
    EXPECT_TRUE(fileContents(folder / "grows") == bytes);
}

TEST(FileConformance, MoveFileExReplacesInOneStep)
{
    struct Case {
        const char* label;
        Entry target;
        DWORD flags;
        DWORD heldShare;  // the target held open for reading with this share mode; ~0u: not held
        bool moves;
        DWORD error;
    } cases[] = {
        {"replaces an existing file", Entry::File, MOVEFILE_REPLACE_EXISTING, ~0u, true, 0},
        {"replaces with write-through", Entry::File,
         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, ~0u, true, 0},
        {"to a missing name", Entry::Missing, 0, ~0u, true, 0},
        {"existing target, replacing not asked", Entry::File, 0, ~0u, false, ERROR_ALREADY_EXISTS},
        {"target held without delete sharing", Entry::File, MOVEFILE_REPLACE_EXISTING,
         FILE_SHARE_READ | FILE_SHARE_WRITE, false, ERROR_ACCESS_DENIED},
        {"target held even with delete sharing", Entry::File, MOVEFILE_REPLACE_EXISTING, shareAll,
         false, ERROR_ACCESS_DENIED},
        {"target is a folder", Entry::Folder, MOVEFILE_REPLACE_EXISTING, ~0u, false,
         ERROR_ACCESS_DENIED},
        {"target in a missing folder", Entry::MissingFolder, MOVEFILE_REPLACE_EXISTING, ~0u, false,
         ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        // The source "staged~" holds "new bytes". It moves onto the target only in cases where the
        // move succeeds.
        writeFile(folder / "staged~", "new bytes");
        std::string target = prepare(folder, c.target, "target.dat");
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.heldShare != ~0u) {
            held = openFile(target, GENERIC_READ, c.heldShare, OPEN_EXISTING);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        SetLastError(0xdeadbeef);
        BOOL moved = MoveFileExA((folder / "staged~").c_str(), target.c_str(), c.flags);
        DWORD error = GetLastError();
        // The held handle is closed only after GetLastError has been read.
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_EQ(moved != 0, c.moves);
        // A successful move leaves the new bytes under the target name and removes the source. A
        // failed one leaves the source intact, and also the target when it was a file.
        if (c.moves) {
            EXPECT_EQ(fileContents(target), "new bytes");
            EXPECT_FALSE(fileExists(folder / "staged~"));
        } else {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(fileContents(folder / "staged~"), "new bytes");
            if (c.target == Entry::File) {
                EXPECT_EQ(fileContents(target), "old bytes");
            }
        }
    }

    // After the table come two failures caused by the source itself: a missing source, and a
    // source held open without delete sharing.
    TempFolder folder;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(MoveFileExA((folder / "absent").c_str(), (folder / "b").c_str(), 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND) << "a missing source";

    writeFile(folder / "held", "held bytes");
    HANDLE held =
        openFile(folder / "held", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(MoveFileExA((folder / "held").c_str(), (folder / "b").c_str(), 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION) << "a source held open";
    CloseHandle(held);
}

TEST(FileConformance, DeleteFileErrors)
{
    struct Case {
        const char* label;
        Entry entry;
        DWORD heldShare;  // ~0u: not held
        bool deletes;
        DWORD error;
    } cases[] = {
        {"an existing file", Entry::File, ~0u, true, 0},
        {"a file held with delete sharing", Entry::File, shareAll, true, 0},
        {"a missing file", Entry::Missing, ~0u, false, ERROR_FILE_NOT_FOUND},
        {"in a missing folder", Entry::MissingFolder, ~0u, false, ERROR_PATH_NOT_FOUND},
        {"a folder", Entry::Folder, ~0u, false, ERROR_ACCESS_DENIED},
        {"a file held without delete sharing", Entry::File, FILE_SHARE_READ | FILE_SHARE_WRITE,
         false, ERROR_SHARING_VIOLATION},
    };
    // A file held with delete sharing can still be deleted while open. The existence check runs
    // only after the handle is closed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        std::string path = prepare(folder, c.entry, "save000.sav");
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.heldShare != ~0u)
            held = openFile(path, GENERIC_READ, c.heldShare, OPEN_EXISTING);
        SetLastError(0xdeadbeef);
        BOOL deleted = DeleteFileA(path.c_str());
        DWORD error = GetLastError();
        // Closing before the checks means fileExists sees the state after the holding handle is
        // gone.
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_EQ(deleted != 0, c.deletes);
        if (!c.deletes) {
            EXPECT_EQ(error, c.error);
        }
        if (c.entry == Entry::File) {
            EXPECT_EQ(fileExists(path), !c.deletes);
        }
    }
}

TEST(FileConformance, CreateDirectoryMakesOneLevel)
{
    struct Case {
        const char* label;
        Entry entry;
        bool creates;
        DWORD error;
    } cases[] = {
        {"a new folder", Entry::Missing, true, 0},
        {"an existing folder", Entry::Folder, false, ERROR_ALREADY_EXISTS},
        {"an existing file of that name", Entry::File, false, ERROR_ALREADY_EXISTS},
        {"a missing parent", Entry::MissingFolder, false, ERROR_PATH_NOT_FOUND},
    };
    // A file with the same name blocks the new folder just as an existing folder does, with
    // ERROR_ALREADY_EXISTS.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        std::string path = prepare(folder, c.entry, "save");
        SetLastError(0xdeadbeef);
        BOOL created = CreateDirectoryA(path.c_str(), NULL);
        EXPECT_EQ(created != 0, c.creates);
        if (!c.creates) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        // FindFirstFileA then shows what stands at the path: a folder, except where a file already
        // held the name, and nothing when the parent is missing.
        WIN32_FIND_DATAA data;
        HANDLE search = FindFirstFileA(path.c_str(), &data);
        EXPECT_EQ(search != INVALID_HANDLE_VALUE, c.entry != Entry::MissingFolder);
        if (search != INVALID_HANDLE_VALUE) {
            EXPECT_EQ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                      c.entry != Entry::File);
            FindClose(search);
        }
    }
}

TEST(FileConformance, FindFirstFileTakesAnExactPath)
{
    struct Case {
        const char* label;
        Entry entry;
        const char* suffix;  // appended to the path
        bool finds;
        DWORD error;
    } cases[] = {
        {"a file", Entry::File, "", true, 0},
        {"a folder", Entry::Folder, "", true, 0},
        {"a missing entry", Entry::Missing, "", false, ERROR_FILE_NOT_FOUND},
        {"in a missing folder", Entry::MissingFolder, "", false, ERROR_PATH_NOT_FOUND},
        {"a folder with a trailing backslash", Entry::Folder, "\\", false, ERROR_FILE_NOT_FOUND},
        {"a file with a trailing backslash", Entry::File, "\\", false, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        // The suffix is added after prepare, so the trailing-backslash cases name an entry that
        // exists, with "\" appended.
        std::string path = prepare(folder, c.entry, "Quelm") + c.suffix;
        WIN32_FIND_DATAA data = {};
        SetLastError(0xdeadbeef);
        HANDLE search = FindFirstFileA(path.c_str(), &data);
        EXPECT_EQ(search != INVALID_HANDLE_VALUE, c.finds) << path;
        if (search == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        EXPECT_STREQ(data.cFileName, "Quelm");
        bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        EXPECT_EQ(isFolder, c.entry == Entry::Folder);
        if (!isFolder) {
            // A found file must report the 9-byte size of "old bytes".
            EXPECT_EQ(data.nFileSizeLow, 9u);
        }
        EXPECT_TRUE(FindClose(search));
    }
}

// 予 is 97 5C in code page 932: its second byte is a backslash that separates nothing.
TEST(FileConformance, DoubleByteNamesWithABackslashByte)
{
    TempFolder folder;
    const std::string name = "予定.dat";
    // This checks that the name's first two bytes are the ones described above, so the test stops
    // at once if the source bytes differ.
    ASSERT_EQ(name.substr(0, 2), std::string("\x97\x5c"));
    writeFile(folder / name, "planned");
    EXPECT_EQ(fileContents(folder / name), "planned");
    makeFolder(folder / "予備");
    // Both the folder and the file start with that character, so its second byte must not be taken
    // as a separator at either level.
    writeFile(folder / "予備\\予定.dat", "inside");
    EXPECT_EQ(fileContents(folder / "予備\\予定.dat"), "inside");
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((folder / "予備\\予定.dat").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // cFileName holds only the last path component, so a match here shows the path was split only
    // at the real separator.
    EXPECT_STREQ(data.cFileName, "予定.dat");
    FindClose(search);
}

}  // namespace
