// The updater's start-up takes no DLL from the folder it was started from: the DLL search
// is restricted to the system folder before anything is loaded where the system allows it,
// every DLL is loaded by its full path in the system folder, and where the search cannot be
// restricted the DLLs that the system loads later by name are loaded beforehand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_control.h"
#include "system_dlls.h"
#include "updater_run.h"

namespace {

// Every LoadLibraryExA path must begin with this folder.
const std::string kSystemFolder = "C:\\WINDOWS\\system32\\";

// One loader setup: which search calls exist, whether SetDefaultDllDirectories fails, which system
// DLLs are absent, and whether the search should end up restricted.
struct LoaderSystem {
    const char* label;
    bool hasSetDefaultDllDirectories;
    bool hasSetDllDirectory;
    bool setDefaultDllDirectoriesRefused;
    std::vector<std::string> missingDlls;
    bool searchRestricted;  // expected: only the system folder is searched from then on
};

void PrintTo(const LoaderSystem& system, std::ostream* out)
{
    *out << system.label;
}

// Only the first setup ends with a restricted search; where SetDefaultDllDirectories is absent or
// refused, the DLLs the system loads later by name are loaded beforehand instead.
const LoaderSystem kSystems[] = {
    {"Windows 8 and later, Wine", true, true, false, {}, true},
    {"Vista or 7 without the loader update", false, true, false, {"shcore.dll"}, false},
    {"XP SP2, without the newer DLLs",
     false,
     true,
     false,
     {"dwmapi.dll", "cryptbase.dll", "profapi.dll", "propsys.dll"},
     false},
    {"XP before SP1", false, false, false, {"dwmapi.dll", "cryptbase.dll"}, false},
    {"the restricted search refused", true, true, true, {}, false},
};

// Returns trace.size() when the call never appears, so callers can compare the result with other
// indexes as coming after everything.
size_t firstIndexOf(const std::vector<HostTrace>& trace, HostCall call)
{
    for (size_t i = 0; i < trace.size(); ++i)
        if (trace[i].call == call)
            return i;
    return trace.size();
}

std::string fileNameOf(const std::string& path)
{
    // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole string is
    // returned.
    return path.substr(path.rfind('\\') + 1);
}

class SystemDllLoading : public ::testing::TestWithParam<LoaderSystem> {
protected:
    // Resetting on both sides keeps one case's faults and missing DLLs out of the next test.
    void SetUp() override { hostReset(); }
    void TearDown() override { hostReset(); }
};

}  // namespace

TEST_P(SystemDllLoading, TakesEveryDllFromTheSystemFolderOnly)
{
    const LoaderSystem& system = GetParam();
    hostSetDllSearchCalls(system.hasSetDefaultDllDirectories, system.hasSetDllDirectory);
    hostSetMissingSystemDlls(system.missingDlls);
    if (system.setDefaultDllDirectoriesRefused)
        hostInjectFault(HostCall::SetDefaultDllDirectories, 0, FaultRepeat::Once,
                        ERROR_INVALID_PARAMETER);

    // A missing preloaded DLL still gives 1; only the four bound DLLs are required, as the failing
    // cases below show.
    ASSERT_EQ(loadSystemDlls(), 1);

    const std::vector<HostTrace>& trace = hostTrace();
    // 0x800 is LOAD_LIBRARY_SEARCH_SYSTEM32; the call is made wherever it exists, including when
    // it is refused.
    EXPECT_EQ(hostTraceOf(HostCall::SetDefaultDllDirectories),
              system.hasSetDefaultDllDirectories ? std::vector<std::string>{"0x800"}
                                                 : std::vector<std::string>{});
    EXPECT_EQ(hostTraceOf(HostCall::SetDllDirectoryA),
              system.hasSetDllDirectory ? std::vector<std::string>{""} : std::vector<std::string>{})
        << "the current directory is taken out of the search wherever the call exists";
    // If nothing was loaded, firstLoad equals trace.size(), and any search call present still
    // passes.
    size_t firstLoad = firstIndexOf(trace, HostCall::LoadLibraryExA);
    for (HostCall search : {HostCall::SetDefaultDllDirectories, HostCall::SetDllDirectoryA}) {
        size_t at = firstIndexOf(trace, search);
        if (at < trace.size()) {
            EXPECT_LT(at, firstLoad) << hostCallName(search) << " after a DLL was loaded";
        }
    }

    // Without a restricted search, LOAD_WITH_ALTERED_SEARCH_PATH makes each DLL's own dependencies
    // resolve from the system folder it was loaded from.
    const DWORD flags = system.searchRestricted ? 0 : LOAD_WITH_ALTERED_SEARCH_PATH;
    const std::vector<HostLibraryLoad>& loads = hostLibraryLoads();
    const std::vector<std::string> bound = {"user32.dll", "advapi32.dll", "shell32.dll",
                                            "comctl32.dll"};
    // This also keeps loads.size() - bound.size() below from wrapping around.
    ASSERT_GE(loads.size(), bound.size());
    std::vector<std::string> preloaded;
    for (size_t i = 0; i < loads.size(); ++i) {
        SCOPED_TRACE(loads[i].path);
        EXPECT_EQ(loads[i].path.rfind(kSystemFolder, 0), 0u) << "not a full system-folder path";
        EXPECT_EQ(loads[i].flags, flags);
        // Every load before the last four is a preload.
        if (i + bound.size() < loads.size())
            preloaded.push_back(fileNameOf(loads[i].path));
        bool missing = std::count(system.missingDlls.begin(), system.missingDlls.end(),
                                  fileNameOf(loads[i].path)) > 0;
        // A missing DLL is still attempted by its full path and reported as not loaded.
        EXPECT_EQ(loads[i].loaded, !missing);
    }
    std::vector<std::string> lastLoads;
    for (size_t i = loads.size() - bound.size(); i < loads.size(); ++i)
        lastLoads.push_back(fileNameOf(loads[i].path));
    // The four required DLLs load last, in this order, and are bound in the same order.
    EXPECT_EQ(lastLoads, bound);
    EXPECT_EQ(hostTraceOf(HostCall::bindSystemDll), bound);

    if (system.searchRestricted) {
        EXPECT_EQ(preloaded, std::vector<std::string>{}) << "nothing to load beforehand";
    } else {
        // The DLLs known to be loaded later by name, while the dialog and the shell run.
        for (const char* later : {"uxtheme.dll", "dwmapi.dll", "version.dll", "cryptbase.dll",
                                  "profapi.dll", "propsys.dll"})
            EXPECT_EQ(std::count(preloaded.begin(), preloaded.end(), later), 1) << later;
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, SystemDllLoading, ::testing::ValuesIn(kSystems));

// Each case makes one required step fail, and loadSystemDlls must then return 0.
TEST(SystemDllLoadingFails, WhenADllCannotBeHadFromTheSystemFolder)
{
    struct Case {
        const char* label;
        void (*prepare)();
    } cases[] = {
        {"no system folder",
         [] { hostInjectFault(HostCall::GetSystemDirectoryA, 0, FaultRepeat::Once, 8); }},
        {"user32 cannot be loaded",
         [] { hostInjectFault(HostCall::LoadLibraryExA, 0, FaultRepeat::Once, 126); }},
        {"advapi32 cannot be bound",
         [] { hostInjectFault(HostCall::bindSystemDll, 1, FaultRepeat::Once, 127); }},
        {"no shell32 in the system folder", [] { hostSetMissingSystemDlls({"shell32.dll"}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Reset before each case so only that case's fault or missing DLL applies.
        hostReset();
        c.prepare();
        EXPECT_EQ(loadSystemDlls(), 0);
    }
    // This plain TEST has no TearDown, so the last case's setting is cleared here.
    hostReset();
}

TEST_F(UpdaterRun, SetsTheDllSearchBeforeAnythingElse)
{
    recordGameFolder();

    run({}, {kApply});

    expectGameFilesUpdated();
    // Before the search is restricted, only kernel32's own calls are looked up; nothing loads.
    size_t restricted = firstIndexOf(runTrace, HostCall::SetDefaultDllDirectories);
    // The restricted search must be set at all, or the loop below would pass on the whole trace.
    ASSERT_LT(restricted, runTrace.size());
    for (size_t i = 0; i < restricted; ++i)
        EXPECT_TRUE(runTrace[i].call == HostCall::GetModuleHandleA ||
                    runTrace[i].call == HostCall::GetProcAddress)
            << hostCallName(runTrace[i].call) << " before the DLL search was restricted";
    // The run's own work starts once all four DLLs are bound.
    size_t lastBinding = 0;
    for (size_t i = 0; i < runTrace.size(); ++i)
        if (runTrace[i].call == HostCall::bindSystemDll)
            lastBinding = i;
    // Exactly four bindings, so lastBinding is the fourth one rather than its starting 0.
    EXPECT_EQ(hostTraceOf(HostCall::bindSystemDll).size(), 4u);
    // The single-instance mutex, the run's first own step, comes only after the fourth binding.
    EXPECT_GT(firstIndexOf(runTrace, HostCall::CreateMutexA), lastBinding);
}

TEST_F(UpdaterRun, EndsSilentlyWithoutTouchingAnythingWhenADllIsMissing)
{
    recordGameFolder();
    // shell32 is one of the four required DLLs, so start-up fails.
    hostSetMissingSystemDlls({"shell32.dll"});

    run({}, {kApply});

    EXPECT_EQ(messagesShown(), std::vector<std::string>());
    // No mutex and no record open: the run ends before any of its own work and shows nothing.
    EXPECT_EQ(hostCallCount(HostCall::CreateMutexA), 0u);
    EXPECT_EQ(hostCallCount(HostCall::RegOpenKeyExA), 0u);
    expectGameFilesUntouched();
    expectSaveDataUntouched();
}
