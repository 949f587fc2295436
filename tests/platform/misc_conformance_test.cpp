// Memory, string, mutex, thread and DLL calls as the updater relies on them, on the host layer
// and under Wine alike.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform.h"

namespace {

TEST(MemoryConformance, GlobalAllocZeroFillsEveryBlock)
{
    const SIZE_T sizes[] = {0, 1, 16, 4096, 300000};
    for (SIZE_T size : sizes) {
        SCOPED_TRACE(size);
        // Dirty a block of the same size first, so that zeros cannot be left-overs.
        void* dirty = GlobalAlloc(GMEM_FIXED, size ? size : 1);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xA5, size ? size : 1);
        // GlobalFree returns null on success. GlobalHandle maps the fixed pointer back to the
        // handle it came from.
        EXPECT_EQ(GlobalFree(GlobalHandle(dirty)), nullptr);

        // GMEM_ZEROINIT without GMEM_MOVEABLE gives fixed memory, which is why the pointer can be
        // compared with its handle below. A size of 0 must still yield a non-null block.
        unsigned char* block = (unsigned char*)GlobalAlloc(GMEM_ZEROINIT, size);
        ASSERT_NE(block, nullptr) << "a request for " << size << " bytes yields a block";
        SIZE_T nonZero = 0;
        // Counts every nonzero byte instead of stopping at the first, so a failure shows how many
        // bytes were left dirty.
        for (SIZE_T i = 0; i < size; ++i)
            nonZero += block[i] != 0;
        EXPECT_EQ(nonZero, 0u);
        EXPECT_EQ(GlobalHandle(block), (HGLOBAL)block) << "fixed memory: handle is pointer";
        EXPECT_EQ(GlobalFree(GlobalHandle(block)), nullptr);
    }
}

TEST(StringConformance, LstrcmpiIgnoresAsciiCaseOnly)
{
    // Only the sign of the result is expected. A shorter string that is a prefix of the other,
    // "abc" against "abcd", sorts first, whatever the letter case.
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"pkadv.exe", "PKADV.EXE", 0},
        {"Archive.dat", "archive.DAT", 0},
        {"", "", 0},
        {"a", "B", -1},
        {"B", "a", 1},
        {"abc", "abcd", -1},
        {"abcd", "ABC", 1},
        // The second bytes 0x41 and 0x61 are no letters: these are two different characters.
        {"\x83\x41", "\x83\x61", -1},
        {"予定", "予定", 0},
    };
    for (const Case& c : cases) {
        int result = lstrcmpiA(c.a, c.b);
        // Maps any int to -1, 0 or 1, for example 32 to 1 - 0 = 1, since only the sign of
        // lstrcmpiA's result is fixed.
        int sign = (result > 0) - (result < 0);
        EXPECT_EQ(sign, c.sign) << "lstrcmpiA(\"" << c.a << "\", \"" << c.b << "\") = " << result;
    }
    EXPECT_EQ(lstrlenA("Instdata.pak"), 12);
    EXPECT_EQ(lstrlenA(""), 0);
}

TEST(StringConformance, WsprintfJoinsAndLimitsTo1024Bytes)
{
    // The trailing-backslash case shows wsprintfA does not merge path separators. In the cut case,
    // 1000 + 100 = 1100 bytes are asked for, but only 1000 a's and 23 b's, 1023 bytes, are kept,
    // followed by the terminator.
    struct Case {
        const char* label;
        const char* format;
        std::string first, second;
        std::string expected;
    } cases[] = {
        {"a path", "%s\\%s", "C:\\Game", "pkadv.exe", "C:\\Game\\pkadv.exe"},
        {"a trailing backslash kept", "%s\\%s", "C:\\Game\\", "save", "C:\\Game\\\\save"},
        {"empty strings", "%s\\%s", "", "", "\\"},
        {"a percent sign", "100%% %s%s", "done", "", "100% done"},
        {"a double-byte text", "ファイルが書き込めません。[%s]%s", "pkadv.exe", "",
         "ファイルが書き込めません。[pkadv.exe]"},
        {"cut at 1023 bytes", "%s%s", std::string(1000, 'a'), std::string(100, 'b'),
         std::string(1000, 'a') + std::string(23, 'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Twice the limit in size and filled with 'X' beforehand, so any byte written after the
        // terminator stays visible.
        char out[2048];
        std::memset(out, 'X', sizeof out);
        int length = wsprintfA(out, c.format, c.first.c_str(), c.second.c_str());
        // The return value is checked only for outputs below 1023 bytes; in the cut case it is
        // left unchecked.
        if (c.expected.size() < 1023) {
            EXPECT_EQ(length, (int)c.expected.size());
        }
        EXPECT_EQ(std::string(out), c.expected);
        // This is the byte after the terminator: for the empty-strings case, whose output "\" is 1
        // byte long, it checks out[2].
        EXPECT_EQ(out[c.expected.size() + 1], 'X') << "nothing written after the terminator";
    }
}

// UTF-8, as the system code page of Windows 10 on can be: a name converted to it and read
// back is the same name but for a lone surrogate. Windows also refuses there the questions
// about a default character, and so does the host layer; Wine 8 answers them, so that part is
// held natively only (host_code_pages_test.cpp). The updater asks neither: it reads a name
// back to see that it holds.
TEST(StringConformance, Utf8ReplacesALoneSurrogateAndABrokenSequence)
{
    const UINT utf8 = 65001;
    const WCHAR loneSurrogate[] = {'a', 0xD800, 'b', 0};
    char bytes[16];

    // 6 = 'a' + a three-byte replacement + 'b' + the terminator, because the terminator is counted
    // when the length is -1.
    ASSERT_EQ(WideCharToMultiByte(utf8, 0, loneSurrogate, -1, bytes, sizeof bytes, NULL, NULL), 6);
    EXPECT_EQ(std::string(bytes),
              "a\xEF\xBF\xBD"
              "b");

    WCHAR readBack[8];
    // 4 wide characters: 'a', the replacement, 'b' and the terminator.
    ASSERT_EQ(MultiByteToWideChar(utf8, 0,
                                  "a\xC0"
                                  "b",
                                  -1, readBack, 8),
              4);
    EXPECT_EQ(readBack[1], 0xFFFD) << "a byte that starts no UTF-8 sequence";

    const WCHAR japanese[] = {0x3074, 0x3053, 0};  // ぴこ
    // Two characters of three bytes each, plus the terminator, make 7.
    ASSERT_EQ(WideCharToMultiByte(utf8, 0, japanese, -1, bytes, sizeof bytes, NULL, NULL), 7);
    EXPECT_EQ(std::string(bytes), "\xE3\x81\xB4\xE3\x81\x93");
}

TEST(MutexConformance, SecondCreateInTheProcessFindsTheName)
{
    const char* name = "PlatformConformance Mutex";
    SetLastError(0xdeadbeef);
    HANDLE first = CreateMutexA(NULL, TRUE, name);
    ASSERT_NE(first, nullptr);
    // The first create must set ERROR_SUCCESS explicitly. The sentinel set just before would
    // otherwise still be read.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);

    SetLastError(0xdeadbeef);
    HANDLE second = CreateMutexA(NULL, TRUE, name);
    ASSERT_NE(second, nullptr);
    // The second create still returns a usable handle, which is closed below, while reporting the
    // name as already taken.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(CloseHandle(first));

    SetLastError(0xdeadbeef);
    HANDLE again = CreateMutexA(NULL, TRUE, name);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS) << "the name is free once all are closed";
    CloseHandle(again);
}

struct ThreadWork {
    int input;
    int output;
};

// Writes twice the input into output, so the test can see that the routine ran with the pointer it
// was given.
DWORD WINAPI doubleInput(LPVOID parameter)
{
    ThreadWork* work = (ThreadWork*)parameter;
    work->output = work->input * 2;
    return 0;
}

TEST(ThreadConformance, WaitReturnsOnceTheRoutineHasRun)
{
    ThreadWork work = {21, 0};
    DWORD id = 0;
    HANDLE thread = CreateThread(NULL, 0, doubleInput, &work, 0, &id);
    ASSERT_NE(thread, nullptr) << "error " << GetLastError();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(work.output, 42) << "the routine ran with its parameter";
    // An ended thread stays signalled, so a later zero-timeout wait still succeeds.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays ended";
    EXPECT_TRUE(CloseHandle(thread));

    work = ThreadWork{5, 0};
    // A null id pointer must be accepted, since the call is expected to succeed without one.
    thread = CreateThread(NULL, 0, doubleInput, &work, 0, NULL);
    ASSERT_NE(thread, nullptr) << "no id asked, error " << GetLastError();
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(work.output, 10);
    CloseHandle(thread);
}

TEST(DllConformance, KernelFindsItsOwnCallsByName)
{
    SetLastError(0xdeadbeef);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    EXPECT_NE(GetProcAddress(kernel, "SetDefaultDllDirectories"), nullptr);
    EXPECT_NE(GetProcAddress(kernel, "SetDllDirectoryA"), nullptr);

    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetProcAddress(kernel, "NoSuchEntryPoint"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    SetLastError(0xdeadbeef);
    // GetModuleHandleA only finds modules already loaded, so an unknown name fails with
    // ERROR_MOD_NOT_FOUND instead of being loaded.
    EXPECT_EQ(GetModuleHandleA("no-such-module.dll"), nullptr) << "it loads nothing";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
}

TEST(DllConformance, SystemFolderAndLoadsByItsFullPath)
{
    char folder[MAX_PATH];
    UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    // More than 3 characters, since "C:\" alone is 3. The checks below also require a drive colon
    // and no trailing backslash.
    ASSERT_GT(length, 3u);
    ASSERT_LT(length, (UINT)MAX_PATH);
    EXPECT_EQ(std::strlen(folder), (size_t)length);
    EXPECT_EQ(folder[1], ':') << folder;
    EXPECT_NE(folder[length - 1], '\\') << folder;
    char tooSmall[4] = "abc";
    // When the buffer is too small, the result is the size needed including the terminator, length
    // + 1. On success the result is the length without the terminator: a 19-character folder gives
    // 20 here.
    EXPECT_EQ(GetSystemDirectoryA(tooSmall, sizeof tooSmall), length + 1)
        << "the size needed, terminator included";

    struct Case {
        const char* folder;
        const char* name;
        DWORD flags;
        bool loads;
    } cases[] = {
        {folder, "shell32.dll", LOAD_WITH_ALTERED_SEARCH_PATH, true},
        {folder, "user32.dll", 0, true},
        {"C:\\no such folder", "user32.dll", LOAD_WITH_ALTERED_SEARCH_PATH, false},
    };
    for (const Case& c : cases) {
        // The parts are joined with a single backslash, which is correct only because the folder
        // was checked to have no trailing backslash.
        std::string path = std::string(c.folder) + "\\" + c.name;
        SetLastError(0xdeadbeef);
        HMODULE module = LoadLibraryExA(path.c_str(), NULL, c.flags);
        EXPECT_EQ(module != nullptr, c.loads)
            << "LoadLibraryExA(\"" << path << "\", " << c.flags << ")";
        if (c.loads) {
            // A module loaded by its full path is then found by its bare name, under the same
            // handle.
            EXPECT_EQ(GetModuleHandleA(c.name), module) << c.name << " is loaded by its name";
        } else {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND) << path;
        }
    }
}

}  // namespace
