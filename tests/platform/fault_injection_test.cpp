// Fault injection and the call trace of the host layer.
#include <gtest/gtest.h>

#include <functional>

#include "host_control.h"
#include "test_files.h"

namespace {

// Fixture for the fault tests: each test gets its own temporary folder holding the ten-byte file
// "ten", and the host layer's trace and call counts start empty.
class FaultInjection : public ::testing::Test {
protected:
    // The host layer is reset both before and after "ten" is written, so the writeFile calls never
    // appear in the trace or the counts a test reads.
    void SetUp() override
    {
        hostReset();
        writeFile(folder / "ten", "0123456789");
        hostReset();  // the set-up's own calls are not part of the trace
    }
    // The host layer is reset again when each test ends.
    void TearDown() override { hostReset(); }

    // Opens "ten" for reading and closes it at once, reporting only whether the open went through.
    // Each call makes one CreateFileA, plus one CloseHandle when it succeeds, so tests can count
    // opens against faults and hooks armed on CreateFileA.
    bool opens()
    {
        HANDLE file = CreateFileA((folder / "ten").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        // A failed open has no handle to close, so it returns before CloseHandle.
        if (file == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(file);
        return true;
    }

    TempFolder folder;
};

// Each case arms one CreateFileA fault, makes five opens and writes S or F per call. For example,
// "once, after two" lets calls 0 and 1 through, fails call 2 and is then spent, giving "SSFSS".
// "from then on, after three" fails calls 3 and 4, giving "SSSFF".
TEST_F(FaultInjection, OnceAfterNAndFromThenOn)
{
    struct Case {
        const char* label;
        unsigned succeedFirst;
        FaultRepeat repeat;
        const char* outcomes;  // per call: 'S' succeeds, 'F' fails
    } cases[] = {
        {"once, at once", 0, FaultRepeat::Once, "FSSSS"},
        {"once, after two", 2, FaultRepeat::Once, "SSFSS"},
        {"from then on, at once", 0, FaultRepeat::FromThenOn, "FFFFF"},
        {"from then on, after three", 3, FaultRepeat::FromThenOn, "SSSFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The arguments are the traced call, how many calls succeed before the fault, whether it
        // fires once or on every later call, and the last error that a faulted call leaves.
        hostInjectFault(HostCall::CreateFileA, c.succeedFirst, c.repeat, ERROR_SHARING_VIOLATION);
        std::string outcomes;
        for (int i = 0; i < 5; ++i) {
            // The last error is preset before each open, so the check below sees the value the
            // faulted open left and not one from an earlier call.
            SetLastError(0xdeadbeef);
            bool opened = opens();
            outcomes += opened ? 'S' : 'F';
            if (!opened) {
                // A faulted open must report the injected error. Successful opens are not checked
                // here.
                EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION) << "call " << i;
            }
        }
        EXPECT_EQ(outcomes, c.outcomes);
        // Clearing after each case stops a FromThenOn fault from failing the next case's five
        // opens.
        hostClearFaults();
    }
    // Successful opens closed their handles inside opens, and faulted ones never received one, so
    // after twenty opens no handle is left.
    EXPECT_EQ(hostOpenHandles(), 0u) << "a faulted open holds nothing";
}

// A second fault on the same call replaces the first rather than adding to it. The lasting
// ACCESS_DENIED fault would fail every open, yet the opens go S, then F with DISK_FULL, then S,
// which follows only the later Once fault with one success first.
TEST_F(FaultInjection, ALaterFaultReplacesTheEarlierAndClearingEndsThem)
{
    hostInjectFault(HostCall::CreateFileA, 0, FaultRepeat::FromThenOn, ERROR_ACCESS_DENIED);
    hostInjectFault(HostCall::CreateFileA, 1, FaultRepeat::Once, ERROR_DISK_FULL);
    EXPECT_TRUE(opens());
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(opens());
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
    // The third open succeeds: the Once fault is spent and the replaced lasting fault no longer
    // applies.
    EXPECT_TRUE(opens());

    // A lasting fault is armed again and cleared before any call, so the open succeeding shows
    // hostClearFaults ends a fault that has not yet fired.
    hostInjectFault(HostCall::CreateFileA, 0, FaultRepeat::FromThenOn, ERROR_ACCESS_DENIED);
    hostClearFaults();
    EXPECT_TRUE(opens());
}

// Every traced call fails with the injected error and its own failure result.
TEST_F(FaultInjection, EveryCallFailsWithItsOwnResult)
{
    // The file is opened read-write so the ReadFile, WriteFile and other handle cases below have a
    // live handle. Every object the cases act on is made before any fault is armed, so these
    // set-up calls run unfaulted.
    HANDLE file = CreateFileA((folder / "ten").c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    hostRegistryCreateKey(HKEY_CURRENT_USER, "Software\\Test");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    hostSetLocalAppData("C:\\Users\\me\\AppData\\Local");
    LPMALLOC allocator = nullptr;
    ASSERT_EQ(SHGetMalloc(&allocator), S_OK);
    LPITEMIDLIST list = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(NULL, CSIDL_LOCAL_APPDATA, &list), S_OK);

    const DWORD error = 1234;
    char buffer[MAX_PATH];
    DWORD count = 0;
    WIN32_FIND_DATAA found;
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    BYTE data[4] = {};
    DWORD size = sizeof data;
    std::string path = folder / "ten";
    auto ignore = [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; };
    // Both DLL-directory functions are fetched by name and cast to their exact signatures in two
    // steps through a plain function pointer type. The assertion below stops the test if either
    // lookup returned null.
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto setDefaultDllDirectories = reinterpret_cast<BOOL(WINAPI*)(DWORD)>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    auto setDllDirectory = reinterpret_cast<BOOL(WINAPI*)(LPCSTR)>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(kernel, "SetDllDirectoryA")));
    ASSERT_TRUE(setDefaultDllDirectories && setDllDirectory);
    const char user32[] = "C:\\WINDOWS\\system32\\user32.dll";
    HMODULE user32Module = LoadLibraryExA(user32, NULL, 0);
    ASSERT_NE(user32Module, nullptr);
    // threadRan stays false unless the thread body runs. The only wait on this thread is faulted,
    // and the checks after the loop show the thread is still pending.
    bool threadRan = false;
    HANDLE thread = CreateThread(
        NULL, 0,
        [](LPVOID ran) -> DWORD {
            *(bool*)ran = true;
            return 0;
        },
        &threadRan, 0, NULL);
    ASSERT_NE(thread, nullptr);
    BY_HANDLE_FILE_INFORMATION information;
    ULARGE_INTEGER freeBytes;
    RECT rect = {};
    INITCOMMONCONTROLSEX commonControls = {sizeof commonControls, ICC_PROGRESS_CLASS};
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash));
    BYTE digest[32];
    DWORD digestLength = sizeof digest;
    // No window is created for this handle. It is passed only to window calls whose faults make
    // them fail before the handle is used.
    HWND dialog = (HWND)(ULONG_PTR)0x100000;
    // Pairs each traced call with a lambda that makes that call once. The lambda returns true only
    // if the call gave its own failure result and, where the call has an out value, left that
    // value empty.
    struct Case {
        HostCall call;
        std::function<bool()> failsAsItsOwn;
    } cases[] = {
        {HostCall::CreateFileA,
         [&] {
             return CreateFileA(path.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL) ==
                    INVALID_HANDLE_VALUE;
         }},
        {HostCall::ReadFile,
         [&] { return !ReadFile(file, buffer, 4, &count, NULL) && count == 0; }},
        {HostCall::WriteFile,
         [&] { return !WriteFile(file, "ab", 2, &count, NULL) && count == 0; }},
        {HostCall::SetFilePointer,
         [&] { return SetFilePointer(file, 1, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER; }},
        {HostCall::GetFileSize, [&] { return GetFileSize(file, NULL) == INVALID_FILE_SIZE; }},
        {HostCall::FlushFileBuffers, [&] { return !FlushFileBuffers(file); }},
        {HostCall::CloseHandle, [&] { return !CloseHandle(file); }},
        {HostCall::DeleteFileA, [&] { return !DeleteFileA(path.c_str()); }},
        {HostCall::MoveFileExA, [&] { return !MoveFileExA(path.c_str(), "x", 0); }},
        {HostCall::CreateDirectoryA, [&] { return !CreateDirectoryA("new", NULL); }},
        {HostCall::FindFirstFileA,
         [&] { return FindFirstFileA(path.c_str(), &found) == INVALID_HANDLE_VALUE; }},
        {HostCall::GlobalAlloc, [&] { return GlobalAlloc(GMEM_ZEROINIT, 4) == nullptr; }},
        {HostCall::CreateMutexA, [&] { return CreateMutexA(NULL, TRUE, "m") == nullptr; }},
        {HostCall::GetVersionExA, [&] { return !GetVersionExA(&version); }},
        {HostCall::RegOpenKeyExA,
         [&] {
             // other starts null and must stay null, so a faulted open hands out no key.
             HKEY other = nullptr;
             return RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &other) ==
                        (LSTATUS)error &&
                    other == nullptr;
         }},
        {HostCall::RegQueryValueExA,
         [&] { return RegQueryValueExA(key, "v", NULL, NULL, data, &size) == (LSTATUS)error; }},
        {HostCall::RegSetValueExA,
         [&] { return RegSetValueExA(key, "v", 0, REG_BINARY, data, 4) == (LSTATUS)error; }},
        {HostCall::DialogBoxParamA,
         [&] { return DialogBoxParamA(NULL, MAKEINTRESOURCEA(101), NULL, ignore, 0) == -1; }},
        {HostCall::MessageBoxA, [&] { return MessageBoxA(NULL, "t", "c", MB_OK) == 0; }},
        {HostCall::SHGetMalloc,
         [&] {
             LPMALLOC other = nullptr;
             return FAILED(SHGetMalloc(&other));
         }},
        {HostCall::SHGetSpecialFolderLocation,
         [&] {
             LPITEMIDLIST other = nullptr;
             return FAILED(SHGetSpecialFolderLocation(NULL, CSIDL_LOCAL_APPDATA, &other)) &&
                    other == nullptr;
         }},
        {HostCall::SHGetPathFromIDListA, [&] { return !SHGetPathFromIDListA(list, buffer); }},
        // Sleep has no failure result: a fault shows only in the last error.
        {HostCall::Sleep,
         [&] {
             // Sleep returns nothing, so this case passes on the last-error and count checks
             // alone.
             Sleep(10);
             return true;
         }},
        {HostCall::GetModuleHandleA, [&] { return GetModuleHandleA("kernel32.dll") == nullptr; }},
        {HostCall::GetProcAddress,
         [&] { return GetProcAddress(kernel, "SetDllDirectoryA") == nullptr; }},
        {HostCall::SetDefaultDllDirectories,
         [&] { return !setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }},
        {HostCall::SetDllDirectoryA, [&] { return !setDllDirectory(""); }},
        {HostCall::GetSystemDirectoryA, [&] { return GetSystemDirectoryA(buffer, MAX_PATH) == 0; }},
        {HostCall::LoadLibraryExA, [&] { return LoadLibraryExA(user32, NULL, 0) == nullptr; }},
        {HostCall::bindSystemDll, [&] { return !bindSystemDll(user32Module, "user32.dll"); }},
        {HostCall::GetFileInformationByHandle,
         [&] { return !GetFileInformationByHandle(file, &information); }},
        {HostCall::GetDiskFreeSpaceExA,
         [&] { return !GetDiskFreeSpaceExA(folder.path().c_str(), &freeBytes, NULL, NULL); }},
        {HostCall::CreateThread,
         [&] {
             // The lambda is true only when no thread is made, which also keeps the pending-thread
             // count at the one thread created above.
             return CreateThread(
                        NULL, 0, [](LPVOID) -> DWORD { return 0; }, NULL, 0, NULL) == nullptr;
         }},
        {HostCall::WaitForSingleObject,
         [&] { return WaitForSingleObject(thread, INFINITE) == WAIT_FAILED && !threadRan; }},
        {HostCall::PostMessageA, [&] { return !PostMessageA(dialog, WM_APP, 0, 0); }},
        {HostCall::SendMessageA, [&] { return SendMessageA(dialog, PBM_SETPOS, 1, 0) == 0; }},
        {HostCall::EnableWindow, [&] { return !EnableWindow(dialog, FALSE); }},
        {HostCall::MapDialogRect, [&] { return !MapDialogRect(dialog, &rect); }},
        {HostCall::CreateWindowExA,
         [&] {
             return !CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD, 0, 0, 1, 1, dialog, (HMENU)1,
                                     NULL, NULL);
         }},
        {HostCall::InitCommonControlsEx, [&] { return !InitCommonControlsEx(&commonControls); }},
        {HostCall::CryptAcquireContextA,
         [&] {
             HCRYPTPROV other = 0;
             return !CryptAcquireContextA(&other, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
                    other == 0;
         }},
        {HostCall::CryptCreateHash,
         [&] {
             HCRYPTHASH other = 0;
             return !CryptCreateHash(provider, CALG_SHA_256, 0, 0, &other) && other == 0;
         }},
        {HostCall::CryptHashData, [&] { return !CryptHashData(hash, digest, 1, 0); }},
        {HostCall::CryptGetHashParam,
         [&] { return !CryptGetHashParam(hash, HP_HASHVAL, digest, &digestLength, 0); }},
        {HostCall::CryptDestroyHash, [&] { return !CryptDestroyHash(hash); }},
        {HostCall::CryptReleaseContext, [&] { return !CryptReleaseContext(provider, 0); }},
        {HostCall::CreateDirectoryW, [&] { return !CreateDirectoryW(u"new", NULL); }},
        {HostCall::GetFileAttributesW,
         [&] { return GetFileAttributesW(u"ten") == INVALID_FILE_ATTRIBUTES; }},
        {HostCall::RegQueryValueExW,
         [&] { return RegQueryValueExW(key, u"v", NULL, NULL, data, &size) == (LSTATUS)error; }},
        {HostCall::DialogBoxParamW,
         [&] { return DialogBoxParamW(NULL, MAKEINTRESOURCEW(101), NULL, ignore, 0) == -1; }},
        {HostCall::MessageBoxW, [&] { return MessageBoxW(NULL, u"t", u"c", MB_OK) == 0; }},
        {HostCall::SHGetPathFromIDListW,
         [&] {
             WCHAR wide[MAX_PATH];
             return !SHGetPathFromIDListW(list, wide);
         }},
        {HostCall::CreateHardLinkA,
         [&] { return !CreateHardLinkA((folder / "second").c_str(), path.c_str(), NULL); }},
        {HostCall::GetTempPathA,
         [&] {
             char temp[MAX_PATH];
             return GetTempPathA(MAX_PATH, temp) == 0;
         }},
        {HostCall::SetWindowLongA,
         [&] { return SetWindowLongA(dialog, DWLP_MSGRESULT, FALSE) == 0; }},
        {HostCall::ShutdownBlockReasonCreate,
         [&] {
             // If user32 lacks the export, create is null and the lambda returns false, so the
             // case fails rather than calling through a null pointer.
             auto create =
                 reinterpret_cast<BOOL(WINAPI*)(HWND, LPCWSTR)>(reinterpret_cast<void (*)(void)>(
                     GetProcAddress(user32Module, "ShutdownBlockReasonCreate")));
             return create && !create(dialog, u"r");
         }},
        {HostCall::ShutdownBlockReasonDestroy,
         [&] {
             auto destroy = reinterpret_cast<BOOL(WINAPI*)(HWND)>(reinterpret_cast<void (*)(void)>(
                 GetProcAddress(user32Module, "ShutdownBlockReasonDestroy")));
             return destroy && !destroy(dialog);
         }},
        {HostCall::CreateSemaphoreA, [&] { return CreateSemaphoreA(NULL, 0, 1, NULL) == nullptr; }},
        {HostCall::SetTimer, [&] { return SetTimer(dialog, 1, 50, NULL) == 0; }},
        {HostCall::KillTimer, [&] { return !KillTimer(dialog, 1); }},
    };
    // The table size must equal HostCall::Count. A traced call added without a case fails here
    // before any fault is armed.
    ASSERT_EQ(sizeof cases / sizeof cases[0], (size_t)HostCall::Count) << "every call is listed";
    for (const Case& c : cases) {
        SCOPED_TRACE(hostCallName(c.call));
        // Each fault fires once with no successes first, so exactly the call inside the lambda is
        // faulted and is spent before the next case.
        hostInjectFault(c.call, 0, FaultRepeat::Once, error);
        // The count is read around the call to show that a faulted call is still traced and
        // counted.
        unsigned before = hostCallCount(c.call);
        SetLastError(0xdeadbeef);
        EXPECT_TRUE(c.failsAsItsOwn());
        // error is 1234. The registry cases compare their return value against the same number, so
        // a registry fault must both return 1234 and leave it as the last error.
        EXPECT_EQ(GetLastError(), error);
        EXPECT_EQ(hostCallCount(c.call), before + 1) << "the faulted call is traced";
    }
    // The checks after the loop use the objects again to show that each fault left them unchanged:
    // no message box shown, the thread still pending, and the hash still accepting data and able
    // to be destroyed.
    EXPECT_EQ(hostMessageBoxes().size(), 0u) << "a message box that failed showed nothing";
    EXPECT_EQ(hostPendingThreads(), 1u) << "a faulted wait ran no thread";
    EXPECT_TRUE(CryptHashData(hash, (const BYTE*)"abc", 3, 0)) << "a faulted value took none";
    EXPECT_TRUE(CryptDestroyHash(hash)) << "a faulted destroy left the hash";
    EXPECT_TRUE(CryptReleaseContext(provider, 0)) << "a faulted release left the context";
    EXPECT_TRUE(CloseHandle(thread));

    // The set-up objects are released here. The counts below then show that no faulted call leaked
    // an object or freed one early.
    allocator->Free(list);
    allocator->Release();
    RegCloseKey(key);
    EXPECT_TRUE(CloseHandle(file)) << "a faulted close left the handle open";
    // The write, delete, move and hard-link cases all named "ten", so its unchanged ten bytes show
    // that each fault stopped its call before it acted.
    EXPECT_EQ(fileContents(path), "0123456789") << "faulted writes and deletes change nothing";
    EXPECT_EQ(hostShellObjectsHeld(), 0u);
    EXPECT_EQ(hostOpenKeys(), 0u);
    EXPECT_EQ(hostOpenHandles(), 0u);
    EXPECT_EQ(hostLiveGlobalBlocks(), 0u);
}

// Short transfers succeed but move fewer bytes than asked. Each transfer moves the file pointer by
// the bytes actually moved.
TEST_F(FaultInjection, ShortTransfersMoveFewerBytes)
{
    HANDLE file = CreateFileA((folder / "ten").c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[10] = {};
    DWORD count = 0;

    // The arguments are the call, the successes first, the repeat mode and a byte cap. Here the
    // first read passes in full and the second is cut to 3 bytes.
    hostInjectShortTransfer(HostCall::ReadFile, 1, FaultRepeat::Once, 3);
    EXPECT_TRUE(ReadFile(file, buffer, 2, &count, NULL));
    EXPECT_EQ(std::string(buffer, count), "01");
    // Eight bytes are asked for but only three ("234") arrive, and ReadFile still reports success.
    EXPECT_TRUE(ReadFile(file, buffer, 8, &count, NULL));
    EXPECT_EQ(std::string(buffer, count), "234") << "the short read";
    // The Once cap is spent, so eight bytes asked from position 5 give the five that remain.
    EXPECT_TRUE(ReadFile(file, buffer, 8, &count, NULL));
    EXPECT_EQ(std::string(buffer, count), "56789") << "only once";

    ASSERT_EQ(SetFilePointer(file, 0, NULL, FILE_BEGIN), 0u);
    // From position 0, every write from now on is capped at 2 bytes without failing.
    hostInjectShortTransfer(HostCall::WriteFile, 0, FaultRepeat::FromThenOn, 2);
    EXPECT_TRUE(WriteFile(file, "abcdef", 6, &count, NULL));
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(WriteFile(file, "ABCDEF", 6, &count, NULL));
    EXPECT_EQ(count, 2u) << "from then on";
    CloseHandle(file);
    // Traced: "ab" lands at bytes 0–1 and the pointer moves by 2, then "AB" lands at 2–3. The
    // other bytes stay as written in set-up, giving "abAB456789".
    EXPECT_EQ(fileContents(folder / "ten"), "abAB456789");
}

TEST_F(FaultInjection, HookedActionRunsOnceBeforeTheChosenCall)
{
    struct Case {
        const char* label;
        unsigned after;
        bool cleared;
        int ranBeforeCall;  // the call (0-based) the action came before; -1: never
    } cases[] = {
        {"after 0: the next call", 0, false, 0},
        {"after 2: the third", 2, false, 2},
        {"past the calls made", 5, false, -1},
        {"cleared with the faults", 0, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int calls = 0, ranBefore = -1;
        // The action runs before the CreateFileA call numbered `after`, counting from 0 from the
        // moment it is armed. It records the loop index of that open. For example, with `after` 2
        // it runs before the third open, so ranBefore becomes 2.
        hostOnCall(HostCall::CreateFileA, c.after, [&] {
            // A second run would find ranBefore already set and fail here.
            EXPECT_EQ(ranBefore, -1) << "runs once";
            ranBefore = calls;
        });
        // hostClearFaults also removes armed actions, so in the cleared case the action never
        // runs.
        if (c.cleared)
            hostClearFaults();
        // Only four opens are made, so an action armed with `after` 5 is never reached.
        for (; calls < 4; ++calls)
            opens();
        EXPECT_EQ(ranBefore, c.ranBeforeCall);
        // Clearing removes an action that has not run, so it cannot fire in the next case.
        hostClearFaults();
    }
}

// The action stands for another program: it changes the file between two reads, and its own
// calls are neither traced nor faulted nor counted.
TEST_F(FaultInjection, HookedActionChangesTheWorldUnseen)
{
    // The file is shared for reading and writing so the action's write handle can open while this
    // one is held.
    HANDLE file =
        CreateFileA((folder / "ten").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // This Once CreateFileA fault is armed before the action. The final open shows that the
    // action's own CreateFileA left it armed.
    hostInjectFault(HostCall::CreateFileA, 0, FaultRepeat::Once, ERROR_SHARING_VIOLATION);
    // The fault and the action both target the second ReadFile (one success first), so the action
    // runs first and that read then fails.
    hostInjectFault(HostCall::ReadFile, 1, FaultRepeat::Once, ERROR_READ_FAULT);
    hostOnCall(HostCall::ReadFile, 1, [&] {
        HANDLE other =
            CreateFileA((folder / "ten").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(other, "abcdefghij", 10, &written, NULL));
        CloseHandle(other);
    });
    // The trace length is noted here so only the calls below are compared.
    unsigned tracedBefore = (unsigned)hostTrace().size();

    char buffer[4] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, buffer, 2, &read, NULL));
    EXPECT_EQ(std::string(buffer, read), "01");
    SetLastError(0xdeadbeef);
    // The faulted read fails after the action has rewritten the file, and it leaves the file
    // pointer at 2.
    EXPECT_FALSE(ReadFile(file, buffer, 3, &read, NULL)) << "the faulted call: action first";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_READ_FAULT) << "the fault's error, not the action's";
    // Reading from position 2 sees the action's bytes. "cde" is bytes 2–4 of "abcdefghij", which
    // also shows the faulted read did not move the pointer.
    EXPECT_TRUE(ReadFile(file, buffer, 3, &read, NULL));
    EXPECT_EQ(std::string(buffer, read), "cde") << "the file the action wrote";
    CloseHandle(file);

    std::vector<std::string> traced;
    for (size_t i = tracedBefore; i < hostTrace().size(); ++i)
        traced.push_back(hostCallName(hostTrace()[i].call));
    // Only this handle's three reads and its close appear. The action's CreateFileA, WriteFile and
    // CloseHandle are missing from the trace.
    EXPECT_EQ(traced,
              (std::vector<std::string>{"ReadFile", "ReadFile", "ReadFile", "CloseHandle"}));
    EXPECT_FALSE(opens()) << "the action's CreateFileA left the fault for the updater's";
}

TEST_F(FaultInjection, TraceRecordsCallsWithTheirFirstTextArgument)
{
    std::string path = folder / "ten";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    CloseHandle(file);
    DeleteFileA("missing.sav");
    MessageBoxA(NULL, "text", "caption", MB_OK);
    HKEY key;
    // key is not used afterwards. Opening a missing key is done only for its trace entry.
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Absent", 0, KEY_READ, &key);
    GlobalFree(GlobalAlloc(GMEM_ZEROINIT, 8));

    // Calls with no text argument record an empty string, and MessageBoxA records its text rather
    // than its caption. GlobalFree does not appear, and the size check requires exactly these six
    // entries.
    std::vector<std::pair<HostCall, std::string>> expected = {
        {HostCall::CreateFileA, path},
        {HostCall::CloseHandle, ""},
        {HostCall::DeleteFileA, "missing.sav"},
        {HostCall::MessageBoxA, "text"},
        {HostCall::RegOpenKeyExA, "Software\\Absent"},
        {HostCall::GlobalAlloc, ""},
    };
    ASSERT_EQ(hostTrace().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(hostCallName(hostTrace()[i].call), hostCallName(expected[i].first)) << i;
        EXPECT_EQ(hostTrace()[i].argument, expected[i].second) << i;
    }
    // hostTraceOf lists, in call order, the recorded arguments of one call's entries.
    EXPECT_EQ(hostTraceOf(HostCall::DeleteFileA), std::vector<std::string>{"missing.sav"});
    EXPECT_EQ(hostCallCount(HostCall::CloseHandle), 1u);

    // hostReset empties the trace and sets every call count back to zero.
    hostReset();
    EXPECT_TRUE(hostTrace().empty());
    EXPECT_EQ(hostCallCount(HostCall::CreateFileA), 0u);
}

}  // namespace
