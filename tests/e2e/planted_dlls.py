"""A download folder with DLLs planted in it: the real Update.exe started from a folder that
also holds a DLL of ours under the name of every DLL of Wine's system folder for the
program's width, and of the DLLs that Windows itself loads later by bare name. The DLL leaves
a marker beside itself when it is loaded (tests/e2e/planted_dll.c). The update must complete
as usual and no marker may appear: the updater runs no code from the folder it was started
from."""

import os
import shutil

import fixture
import scenarios
import winebox
from fixture import GAME_FILES
from texts import CAPTION

# DLLs that Windows loads by bare name while a dialog, a message box, the registry and the
# shell's folder calls run, and that attackers plant beside installers for that reason. Wine
# has most of them in its system folder as well; the others are planted all the same.
WINDOWS_LATE_LOADS = (
    "apphelp", "bcryptprimitives", "cfgmgr32", "comctl32", "coremessaging", "cryptbase",
    "cryptsp", "dbgcore", "dbghelp", "devobj", "dwmapi", "edputil", "iertutil", "imm32",
    "kernel.appcore", "msctf", "netapi32", "netutils", "ntmarta", "oleacc", "powrprof",
    "profapi", "propsys", "rsaenh", "samcli", "secur32", "setupapi", "shcore", "sspicli",
    "textinputframework", "textshaping", "umpdc", "urlmon", "userenv", "uxtheme", "version",
    "windows.storage", "windowscodecs", "winhttp", "wininet", "winmm", "winsta", "wintypes",
    "wldp", "wtsapi32",
)
# The C runtime's start-up of a MinGW program asks for this one by name (to share its
# exception frames with it when it is loaded already).
MINGW_START_UP = ("libgcc_s_dw2-1",)


def system_folder(inst):
    """Wine's system folder for Update.exe's width, on the Linux side."""
    windows = os.path.join(winebox.drive_c(inst.session), "windows")
    wow64 = os.path.join(windows, "syswow64")
    if os.path.isdir(wow64) and winebox.is_32bit_program(inst.update_exe):
        return wow64
    return os.path.join(windows, "system32")


def planted_names(inst):
    names = {n.lower() for n in os.listdir(system_folder(inst)) if n.lower().endswith(".dll")}
    names.update(name + ".dll" for name in WINDOWS_LATE_LOADS + MINGW_START_UP)
    return sorted(names)


def markers(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".ran"))


def dlls_in_download_folder(inst, checks):
    """Update.exe started from a folder full of planted DLLs: the update completes, and none
    of them was loaded."""
    if not getattr(inst, "planted_dll", None):
        checks.failures.append("no planted DLL given (--planted-dll)")
        return
    scenarios.standard_installation(inst)
    names = planted_names(inst)
    for name in names:
        shutil.copyfile(inst.planted_dll, os.path.join(inst.payload_dir, name))
    print("planted %d DLLs beside Update.exe in %s" % (len(names), inst.payload_dir))

    outcome = scenarios.run_update(inst, ["dialog", CAPTION, "click", "1", "msgbox", "OK",
                                          "gone"])
    scenarios.check_run(checks, outcome, scenarios.completed_lines("1.000", inst.install_folder))
    scenarios.check_game_files(checks, inst, GAME_FILES)
    scenarios.check_saves(checks, inst, deleted=True)
    checks.equal("the installation record's Version", (inst.record() or {}).get("Version"),
                 fixture.VERSION_1010)
    ran = markers(inst.payload_dir)
    for marker in ran:
        with open(os.path.join(inst.payload_dir, marker), "rb") as f:
            process = f.read().decode("cp932", errors="replace")
        print("%s ran inside %s" % (marker[:-len(".ran")], process))
    checks.equal("planted DLLs that ran", ran, [])


SCENARIOS = {f.__name__: f for f in (dlls_in_download_folder,)}
