// The scripted dialog's controls on the host layer: controls created (the progress bar once
// the common controls are registered), enabled or not, messages sent to them.
#include <gtest/gtest.h>

#include <functional>

#include "host_control.h"

namespace {

// Resetting before and after each test keeps registered classes, created controls, enabled states
// and traces from leaking between tests.
class HostControls : public ::testing::Test {
protected:
    void SetUp() override { hostReset(); }
    void TearDown() override { hostReset(); }
};

// Runs `body` in a dialog's WM_INITDIALOG, then ends the dialog.
std::function<void(HWND)> dialogBody;

// On WM_INITDIALOG the stored body runs, then EndDialog(1) closes the dialog, so DialogBoxParamA
// returns 1. Every message returns 0.
INT_PTR CALLBACK runBody(HWND dialog, UINT message, WPARAM, LPARAM)
{
    if (message == WM_INITDIALOG) {
        dialogBody(dialog);
        EndDialog(dialog, 1);
    }
    return 0;
}

// The body goes into a global because the dialog procedure cannot capture. A failed ASSERT here
// returns only from this helper, and failures inside the body are non-fatal expectations.
void inDialog(std::function<void(HWND)> body)
{
    dialogBody = std::move(body);
    ASSERT_EQ(DialogBoxParamA(NULL, MAKEINTRESOURCEA(101), NULL, runBody, 0), 1);
}

// Every control gets the rectangle 10, 20, 200 by 14, which is checked against the record at 271
// to 274. The id travels in the HMENU argument, as it does for child windows.
HWND createControl(const char* className, DWORD style, HWND parent, int id)
{
    return CreateWindowExA(0, className, "", style, 10, 20, 200, 14, parent, (HMENU)(ULONG_PTR)id,
                           NULL, NULL);
}

TEST_F(HostControls, ProgressBarOnceTheCommonControlsAreRegistered)
{
    const DWORD child = WS_CHILD | WS_VISIBLE;
    inDialog([&](HWND dialog) {
        SetLastError(0xdeadbeef);
        // Before InitCommonControlsEx the progress class does not exist.
        EXPECT_EQ(createControl(PROGRESS_CLASSA, child, dialog, 1010), nullptr) << "not registered";
        EXPECT_EQ(GetLastError(), 1411u);

        // cbSize is 4 bytes too large, so the whole call is refused.
        INITCOMMONCONTROLSEX wrongSize = {sizeof(INITCOMMONCONTROLSEX) + 4, ICC_PROGRESS_CLASS};
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(InitCommonControlsEx(&wrongSize));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
        EXPECT_EQ(createControl(PROGRESS_CLASSA, child, dialog, 1010), nullptr)
            << "a refused registration registers nothing";

        INITCOMMONCONTROLSEX progress = {sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
        EXPECT_TRUE(InitCommonControlsEx(&progress));
        HWND bar = createControl(PROGRESS_CLASSA, child, dialog, 1010);
        EXPECT_NE(bar, nullptr);
        EXPECT_EQ(bar, GetDlgItem(dialog, 1010)) << "the id is the control's";
        EXPECT_NE(createControl("Static", child, dialog, 1011), nullptr);
        // Class names match whatever their case, and the record keeps the name as it was given, as
        // 276 shows.
        EXPECT_NE(createControl("button", child, dialog, 1012), nullptr) << "any case";

        // Each row gives a creation that must fail and the error it must set. Without WS_CHILD the
        // HMENU argument would be a real menu, so no id is involved.
        struct Refused {
            const char* label;
            const char* className;
            DWORD style;
            HWND parent;
            DWORD error;
        } refused[] = {
            {"an unknown class", "Edit", child, dialog, 1411},
            {"not a child: the id would be a menu", PROGRESS_CLASSA, WS_VISIBLE, dialog, 1401},
            {"no parent", PROGRESS_CLASSA, child, nullptr, 1400},
            {"a control as parent", PROGRESS_CLASSA, child, bar, 1400},
        };
        for (const Refused& r : refused) {
            SetLastError(0xdeadbeef);
            EXPECT_EQ(createControl(r.className, r.style, r.parent, 1013), nullptr) << r.label;
            EXPECT_EQ(GetLastError(), r.error) << r.label;
        }
    });
    // Only the three successful creations are recorded (progress bar, Static, button), in order,
    // and the record can still be read after the dialog has ended.
    const std::vector<HostCreatedControl>& created = hostCreatedControls();
    ASSERT_EQ(created.size(), 3u);
    EXPECT_EQ(created[0].className, PROGRESS_CLASSA);
    EXPECT_EQ(created[0].style, child);
    EXPECT_EQ(created[0].x, 10);
    EXPECT_EQ(created[0].y, 20);
    EXPECT_EQ(created[0].width, 200);
    EXPECT_EQ(created[0].height, 14);
    EXPECT_EQ(created[0].id, 1010);
    EXPECT_EQ(created[2].className, "button");
    // The trace's first entry is the progress class, the class of the earliest CreateWindowExA
    // call here.
    EXPECT_EQ(hostTraceOf(HostCall::CreateWindowExA).front(), PROGRESS_CLASSA);

    // The registration outlives the dialog: a second dialog can create the progress bar without
    // registering again.
    inDialog([](HWND dialog) {
        EXPECT_NE(createControl(PROGRESS_CLASSA, WS_CHILD, dialog, 1010), nullptr)
            << "registered for the process, not the dialog";
    });
    hostReset();
    // After hostReset the class is unregistered again, as in a freshly started process.
    inDialog([](HWND dialog) {
        EXPECT_EQ(createControl(PROGRESS_CLASSA, WS_CHILD, dialog, 1010), nullptr)
            << "a reset is a new process";
    });
}

TEST_F(HostControls, EnabledStateMessagesAndDialogUnits)
{
    inDialog([](HWND dialog) {
        HWND apply = GetDlgItem(dialog, IDOK);
        // `result` is EnableWindow's return, which is non-zero when the window was disabled before
        // the call. Starting from enabled: disable gives 0, disable again gives 1, enable gives 1,
        // enable again gives 0.
        struct Step {
            BOOL enable;
            BOOL result;  // non-zero: was disabled
            bool enabledAfter;
        } steps[] = {{FALSE, 0, false}, {FALSE, 1, false}, {TRUE, 1, true}, {TRUE, 0, true}};
        for (const Step& step : steps) {
            EXPECT_EQ(EnableWindow(apply, step.enable) != 0, step.result != 0)
                << "EnableWindow(" << step.enable << ")";
            EXPECT_EQ(hostControlEnabled(IDOK), step.enabledAfter);
        }
        // Cancel is disabled so that 319 can check the state is still kept once the dialog has
        // ended.
        EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);

        // Progress bar messages return 0 and are recorded with the control id and both parameters,
        // as checked at 321 to 327.
        EXPECT_EQ(SendMessageA(GetDlgItem(dialog, 1010), PBM_SETRANGE32, 0, 1000), 0);
        EXPECT_EQ(SendMessageA(GetDlgItem(dialog, 1010), PBM_SETPOS, 250, 0), 0);

        // The expected results double both axes: 7, 50, 207, 64 become 14, 100, 414, 128.
        RECT rect = {7, 50, 207, 64};
        EXPECT_TRUE(MapDialogRect(dialog, &rect));
        EXPECT_EQ(rect.left, 14);
        EXPECT_EQ(rect.top, 100);
        EXPECT_EQ(rect.right, 414);
        EXPECT_EQ(rect.bottom, 128);
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(MapDialogRect(GetDlgItem(dialog, 1010), &rect)) << "a control is no dialog";
        EXPECT_EQ(GetLastError(), 1400u);
    });
    EXPECT_FALSE(hostControlEnabled(IDCANCEL)) << "read after the dialog";
    EXPECT_TRUE(hostControlEnabled(IDOK));
    const std::vector<HostControlMessage>& sent = hostControlMessages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].controlId, 1010);
    EXPECT_EQ(sent[0].message, (UINT)PBM_SETRANGE32);
    EXPECT_EQ(sent[0].lParam, 1000);
    EXPECT_EQ(sent[1].message, (UINT)PBM_SETPOS);
    EXPECT_EQ(sent[1].wParam, 250u);

    // A new dialog starts with every control enabled, no messages and no created controls.
    inDialog([](HWND) {
        EXPECT_TRUE(hostControlEnabled(IDCANCEL)) << "a new dialog starts afresh";
        EXPECT_TRUE(hostControlMessages().empty());
        EXPECT_TRUE(hostCreatedControls().empty());
    });
}

TEST_F(HostControls, NoControlsWithoutARunningDialog)
{
    // No dialog is running, so these handle values name no window.
    HWND stale = (HWND)(ULONG_PTR)0x100001;
    RECT rect = {1, 1, 2, 2};
    INITCOMMONCONTROLSEX progress = {sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    // The progress class is registered first, so the CreateWindowExA case can fail only because of
    // its parent.
    ASSERT_TRUE(InitCommonControlsEx(&progress));
    struct Case {
        const char* label;
        std::function<bool()> fails;
    } cases[] = {
        {"SendMessageA", [&] { return SendMessageA(stale, PBM_SETPOS, 1, 0) == 0; }},
        {"EnableWindow", [&] { return !EnableWindow(stale, FALSE); }},
        {"MapDialogRect", [&] { return !MapDialogRect((HWND)(ULONG_PTR)0x100000, &rect); }},
        {"CreateWindowExA",
         [&] { return !createControl(PROGRESS_CLASSA, WS_CHILD, (HWND)(ULONG_PTR)0x100000, 1); }},
        {"GetDlgItem", [&] { return !GetDlgItem((HWND)(ULONG_PTR)0x100000, 1); }},
    };
    for (const Case& c : cases) {
        SetLastError(0xdeadbeef);
        EXPECT_TRUE(c.fails()) << c.label;
        EXPECT_EQ(GetLastError(), 1400u) << c.label;
    }
    EXPECT_TRUE(hostControlMessages().empty());
    // With no dialog running, id 0 reads as enabled.
    EXPECT_TRUE(hostControlEnabled(0));
}

TEST_F(HostControls, CommonControlsAreCalledAfterTheirBindingOnly)
{
    // From here on, calls into a system DLL that has not been bound are logged as "dll function".
    hostRequireBoundDlls();
    INITCOMMONCONTROLSEX progress = {sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    // The return value is not checked: only the log entry matters here.
    InitCommonControlsEx(&progress);
    EXPECT_EQ(hostCallsBeforeBinding(),
              std::vector<std::string>{"comctl32.dll InitCommonControlsEx"});

    HMODULE comctl32 = LoadLibraryExA("C:\\WINDOWS\\system32\\comctl32.dll", NULL, 0);
    ASSERT_NE(comctl32, nullptr);
    EXPECT_TRUE(bindSystemDll(comctl32, "comctl32.dll"));
    InitCommonControlsEx(&progress);
    // Once comctl32 is bound, the second call adds nothing, and the log keeps its one earlier
    // entry.
    EXPECT_EQ(hostCallsBeforeBinding().size(), 1u) << "bound now";
}

}  // namespace
