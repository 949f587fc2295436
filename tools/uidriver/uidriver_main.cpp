// uidriver: plays the player at the updater's windows, from another process under the same
// Wine (or Windows) session, and reports what it sees in UTF-8, one fact a line, fields
// separated by tabs, texts escaped by escapedForLine.
//
//   uidriver.exe [--timeout SECONDS] STEP...
//
//   hold PATH          open PATH for reading and writing without sharing, as a running game
//                      holds its program file, until the driver ends   -> held PATH
//   hold-when-appears PATH MS
//                      watch for PATH as a virus scanner would: try to open it for reading
//                      without sharing, every millisecond until it exists and then without
//                      pause while another process has it open, and once it opens hold it
//                      MS milliseconds and close it
//                      -> caught PATH SIZE IN_USE_MS BUSY HELD_MS: its size when opened,
//                         for how long and at how many tries it was in use before (BUSY 0:
//                         never), how long it was held
//                      -> missed PATH IN_USE_MS BUSY: it was in use at every one of BUSY
//                         tries for IN_USE_MS, then gone
//   game-starts TRIGGER SIZE PATH MS
//                      play the game started while the update runs: wait until TRIGGER
//                      exists (SIZE "-") or holds exactly SIZE bytes, then open PATH for
//                      reading with read sharing only, as the game opens its files, hold it
//                      MS milliseconds and close it        -> game-held PATH
//   dialog CAPTION     wait for the dialog of that caption that is not a message box
//                      -> dialog CAPTION, then one line a control: control ID CLASS TEXT
//   click ID           post BM_CLICK to the dialog's control ID           -> clicked ID
//   escape             post the Escape key to the dialog's focused control -> escaped
//   close              post WM_CLOSE to the dialog                         -> closed
//   closebox           post the caption's close box (SC_CLOSE) to the dialog -> closebox
//   msgbox OK|Cancel   wait for a message box not seen before, report it, press the button
//                      -> msgbox CAPTION TEXT, owner dialog|none|other, buttons ID,...,
//                         icon yes|no, answered OK|Cancel
//   watch PRESSES      after Apply: probe the dialog with SendMessageTimeout(WM_NULL), one
//                      probe after another with a millisecond's pause, on a thread of their
//                      own, and meanwhile look at its progress bar (its child of class
//                      msctls_progress32) and its buttons every 2 ms, until a message box
//                      not seen before appears or the dialog is destroyed. PRESSES: "-", or
//                      NAME@POSITION,... made in that order, each once the bar's position
//                      has reached POSITION: exit, apply (a click on the button), escape,
//                      enter (the key to the focused control, as escape does), closebox,
//                      close (WM_CLOSE), mark (nothing: only the line, to time a screenshot).
//                      MS: milliseconds since the watch began. While it watches:
//                      -> bar ID LOW HIGH MS: the bar has appeared, with this id and range
//                         (PBM_GETRANGE; "-": not answered)
//                      -> bar-rect LEFT TOP RIGHT BOTTOM: its place in the dialog's client
//                         area, in pixels
//                      -> pressed NAME POSITION MS: a press made
//                      At the end:
//                      -> ended msgbox|gone MS
//                      -> probes N UNANSWERED
//                      -> longest-answer MS: the longest a probe waited for its answer
//                      -> longest-gap writing|finishing MS AT_MS: the longest time between
//                         two answers of the dialog's thread (to the probes and to the looks'
//                         questions to the bar), or from the start to the first, that began
//                         before the bar was first read full (writing) or after (finishing:
//                         the last steps, and the message box coming up), and when it began
//                         ("-": none)
//                      -> positions P,P,...: the bar's positions in the order seen, each
//                         change once, the last one read after the end ("-": no bar)
//                      -> full MS: when the position was first read at the range's high end
//                         ("-": never)
//                      -> buttons disabled|enabled|- N M: whether Apply or Exit was enabled
//                         at any of the N looks since the bar appeared, at M of them ("-":
//                         no bar)
//                      -> not-pressed NAME: a press whose position the bar never reached
//   layout             every control's place in the dialog's client area, in pixels, in
//                      template order -> place ID CLASS LEFT TOP RIGHT BOTTOM
//   gone               wait until the dialog is destroyed                  -> gone
//   rect               the dialog's place on the screen, caption and frame included
//                      -> rect LEFT TOP WIDTH HEIGHT
//   mutex NAME         whether a named mutex exists, found by creating it and closing it
//                      at once                                   -> mutex NAME exists|new
//   windows            every visible dialog-class window of other processes
//                      -> window dialog|msgbox CAPTION (none: no line), then windows N
//   sleep MS           wait MS milliseconds
//
// Every wait ends after the timeout (default 20 s). On a failed step the driver prints
// "error", the step and why, and exits with 1; otherwise it exits with 0. A held file is
// released when the driver exits.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "apply_watch.h"
#include "dialog_input.h"
#include "report_line.h"
#include "ui_windows.h"
#include "utf8_text.h"

namespace {

DWORD timeoutMs = 20000;
HWND dialog = nullptr;
std::vector<HWND> answeredBoxes;
std::vector<HANDLE> heldFiles;

int fail(const std::string& step, const std::string& why)
{
    printLine({"error", step, why});
    return 0;
}

HWND findDialog(const void* caption)
{
    for (HWND window : visibleDialogWindows()) {
        if (!isMessageBox(window) &&
            windowTextUtf8(window) == *static_cast<const std::string*>(caption)) {
            return window;
        }
    }
    return nullptr;
}

HWND findNewMessageBox(const void*)
{
    for (HWND window : visibleDialogWindows()) {
        bool answered = false;
        for (HWND old : answeredBoxes)
            answered = answered || old == window;
        if (!answered && isMessageBox(window))
            return window;
    }
    return nullptr;
}

void printControls(HWND window)
{
    for (HWND child : childWindows(window)) {
        printLine({"control", std::to_string((long long)GetWindowLongPtrA(child, GWLP_ID)),
                   windowClass(child), escapedForLine(windowTextUtf8(child))});
    }
}

int stepHold(const std::string& path)
{
    HANDLE file = CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail("hold",
                    "cannot open " + path + " (error " + std::to_string(GetLastError()) + ")");
    }
    heldFiles.push_back(file);
    printLine({"held", escapedForLine(path)});
    return 1;
}

// Milliseconds on the performance counter since `start`.
long long millisecondsSince(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (now.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart;
}

int stepHoldWhenAppears(const std::string& path, const std::string& msText)
{
    const std::wstring widePath = wideFromUtf8(path);
    const DWORD holdMs = (DWORD)atoi(msText.c_str());
    LARGE_INTEGER begun, firstInUse;
    QueryPerformanceCounter(&begun);
    unsigned long long busy = 0;
    for (;;) {
        HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            long long inUseMs = busy ? millisecondsSince(firstInUse) : 0;
            LARGE_INTEGER size = {}, caught;
            GetFileSizeEx(file, &size);
            QueryPerformanceCounter(&caught);
            Sleep(holdMs);
            CloseHandle(file);
            printLine({"caught", escapedForLine(path), std::to_string(size.QuadPart),
                       std::to_string(inUseMs), std::to_string(busy),
                       std::to_string(millisecondsSince(caught))});
            return 1;
        }
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            if (busy) {
                printLine({"missed", escapedForLine(path),
                           std::to_string(millisecondsSince(firstInUse)), std::to_string(busy)});
                return 1;
            }
            if (millisecondsSince(begun) >= timeoutMs) {
                return fail("hold-when-appears", path + " did not appear");
            }
            Sleep(1);
            continue;
        }
        // In use (32), or being deleted (5): the moment it is let go is the one to catch, so
        // the next try follows at once.
        if (!busy++)
            QueryPerformanceCounter(&firstInUse);
        if (millisecondsSince(begun) >= timeoutMs) {
            return fail("hold-when-appears",
                        path + " stayed in use (error " + std::to_string(error) + ")");
        }
    }
}

int stepGameStarts(const std::string& trigger, const std::string& sizeText, const std::string& path,
                   const std::string& msText)
{
    const std::wstring wideTrigger = wideFromUtf8(trigger), widePath = wideFromUtf8(path);
    LARGE_INTEGER begun;
    QueryPerformanceCounter(&begun);
    for (;;) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        bool ready =
            GetFileAttributesExW(wideTrigger.c_str(), GetFileExInfoStandard, &data) &&
            (sizeText == "-" || (((unsigned long long)data.nFileSizeHigh << 32) |
                                 data.nFileSizeLow) == strtoull(sizeText.c_str(), nullptr, 10));
        if (ready) {
            HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                Sleep((DWORD)atoi(msText.c_str()));
                CloseHandle(file);
                printLine({"game-held", escapedForLine(path)});
                return 1;
            }
        }
        if (millisecondsSince(begun) >= timeoutMs)
            return fail("game-starts", path + " could not be held after " + trigger);
        Sleep(1);
    }
}

int stepDialog(const std::string& caption)
{
    dialog = waitForWindow(findDialog, &caption, timeoutMs);
    if (!dialog)
        return fail("dialog", "no dialog with the caption " + caption);
    printLine({"dialog", escapedForLine(windowTextUtf8(dialog))});
    printControls(dialog);
    return 1;
}

int stepClick(const std::string& idText)
{
    if (!dialog)
        return fail("click", "no dialog found before");
    if (!clickControl(dialog, atoi(idText.c_str()))) {
        return fail("click", "the dialog has no control " + idText);
    }
    printLine({"clicked", idText});
    return 1;
}

// Escape, the close box and WM_CLOSE on the waiting dialog; `reported` names the line.
int stepPress(const char* reported, void (*pressOn)(HWND dialog))
{
    if (!dialog)
        return fail(reported, "no dialog found before");
    pressOn(dialog);
    printLine({reported});
    return 1;
}

void pressEscape(HWND window)
{
    pressKey(window, VK_ESCAPE);
}

int stepWatch(const std::string& pressesText)
{
    if (!dialog)
        return fail("watch", "no dialog found before");
    std::vector<WatchPress> presses;
    std::string why;
    if (!parseWatchPresses(pressesText, &presses, &why))
        return fail("watch", why);
    why = watchApply(dialog, presses, timeoutMs, findNewMessageBox);
    return why.empty() ? 1 : fail("watch", why);
}

int stepLayout()
{
    if (!dialog)
        return fail("layout", "no dialog found before");
    for (HWND child : childWindows(dialog)) {
        RECT place = placeInDialog(dialog, child);
        printLine({"place", std::to_string((long long)GetWindowLongPtrA(child, GWLP_ID)),
                   windowClass(child), std::to_string(place.left), std::to_string(place.top),
                   std::to_string(place.right), std::to_string(place.bottom)});
    }
    return 1;
}

std::string buttonIds(HWND box)
{
    std::string ids;
    for (HWND child : childWindows(box)) {
        if (windowClass(child) != "Button" || !IsWindowVisible(child))
            continue;
        if (!ids.empty())
            ids += ',';
        ids += std::to_string((long long)GetWindowLongPtrA(child, GWLP_ID));
    }
    return ids;
}

// An icon shows when an icon static holds an image: the platform may keep an empty one in
// a box without an icon.
bool hasIcon(HWND box)
{
    for (HWND child : childWindows(box)) {
        LONG style = GetWindowLongA(child, GWL_STYLE);
        if (windowClass(child) != "Static" || (style & SS_TYPEMASK) != SS_ICON)
            continue;
        DWORD_PTR icon = 0;
        SendMessageTimeoutA(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon);
        if (icon && IsWindowVisible(child))
            return true;
    }
    return false;
}

int stepMessageBox(const std::string& answer)
{
    int buttonId = answer == "OK" ? IDOK : answer == "Cancel" ? IDCANCEL : 0;
    if (!buttonId)
        return fail("msgbox", "the answer must be OK or Cancel, not " + answer);
    HWND box = waitForWindow(findNewMessageBox, nullptr, timeoutMs);
    if (!box)
        return fail("msgbox", "no message box appeared");
    answeredBoxes.push_back(box);

    HWND textControl = nullptr;
    for (HWND child : childWindows(box)) {
        if (GetWindowLongPtrA(child, GWLP_ID) == kMessageTextId)
            textControl = child;
    }
    printLine({"msgbox", escapedForLine(windowTextUtf8(box)),
               escapedForLine(windowTextUtf8(textControl))});
    HWND owner = GetWindow(box, GW_OWNER);
    printLine({"owner", !owner ? "none" : owner == dialog ? "dialog" : "other"});
    printLine({"buttons", buttonIds(box)});
    printLine({"icon", hasIcon(box) ? "yes" : "no"});

    HWND button = GetDlgItem(box, buttonId);
    if (!button || !IsWindowVisible(button))
        return fail("msgbox", "no button " + answer);
    PostMessageA(button, BM_CLICK, 0, 0);
    if (!waitUntilGone(box, timeoutMs))
        return fail("msgbox", "the box stayed after " + answer);
    printLine({"answered", answer});
    return 1;
}

int stepGone()
{
    if (!dialog)
        return fail("gone", "no dialog found before");
    if (!waitUntilGone(dialog, timeoutMs))
        return fail("gone", "the dialog is still there");
    printLine({"gone"});
    return 1;
}

int stepRect()
{
    RECT rect;
    if (!dialog || !GetWindowRect(dialog, &rect))
        return fail("rect", "no dialog found before");
    printLine({"rect", std::to_string(rect.left), std::to_string(rect.top),
               std::to_string(rect.right - rect.left), std::to_string(rect.bottom - rect.top)});
    return 1;
}

int stepMutex(const std::string& name)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wideFromUtf8(name).c_str());
    DWORD error = GetLastError();
    if (!mutex)
        return fail("mutex", "cannot create " + name + " (error " + std::to_string(error) + ")");
    CloseHandle(mutex);
    printLine({"mutex", escapedForLine(name), error == ERROR_ALREADY_EXISTS ? "exists" : "new"});
    return 1;
}

int stepWindows()
{
    std::vector<HWND> windows = visibleDialogWindows();
    for (HWND window : windows) {
        printLine({"window", isMessageBox(window) ? "msgbox" : "dialog",
                   escapedForLine(windowTextUtf8(window))});
    }
    printLine({"windows", std::to_string(windows.size())});
    return 1;
}

// Runs the step at args[i] and moves i past it and its argument; 0 when it failed.
int runStep(const std::vector<std::string>& args, size_t& i)
{
    const std::string step = args[i++];
    auto argument = [&](std::string* value) {
        if (i >= args.size())
            return false;
        *value = args[i++];
        return true;
    };
    std::string value;
    if (step == "escape")
        return stepPress("escaped", pressEscape);
    if (step == "close")
        return stepPress("closed", closeWindow);
    if (step == "closebox")
        return stepPress("closebox", pressCloseBox);
    if (step == "layout")
        return stepLayout();
    if (step == "gone")
        return stepGone();
    if (step == "windows")
        return stepWindows();
    if (step == "rect")
        return stepRect();
    if (!argument(&value))
        return fail(step, "unknown step, or its argument is missing");
    if (step == "hold")
        return stepHold(value);
    if (step == "dialog")
        return stepDialog(value);
    if (step == "click")
        return stepClick(value);
    if (step == "msgbox")
        return stepMessageBox(value);
    if (step == "mutex")
        return stepMutex(value);
    if (step == "watch")
        return stepWatch(value);
    if (step == "hold-when-appears") {
        std::string ms;
        if (!argument(&ms))
            return fail(step, "the hold time in milliseconds is missing");
        return stepHoldWhenAppears(value, ms);
    }
    if (step == "game-starts") {
        std::string size, path, ms;
        if (!argument(&size) || !argument(&path) || !argument(&ms))
            return fail(step, "the size, the path or the hold time is missing");
        return stepGameStarts(value, size, path, ms);
    }
    if (step == "sleep") {
        Sleep((DWORD)atoi(value.c_str()));
        return 1;
    }
    if (step == "--timeout") {
        timeoutMs = (DWORD)atoi(value.c_str()) * 1000;
        return 1;
    }
    return fail(step, "unknown step");
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // The lines are UTF-8 and end with a bare line feed, whatever the console's code page.
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(utf8FromWide(argv[i]));
    int ok = 1;
    for (size_t i = 0; ok && i < args.size();)
        ok = runStep(args, i);
    for (HANDLE file : heldFiles)
        CloseHandle(file);
    return ok ? 0 : 1;
}
