"""The game installed under the Japanese locale, updated on a system of either code page
(the session's): a Japanese install folder, and an ASCII one under Program Files whose
per-user save folder has the game's Japanese name."""

import os

import fixture
import winebox
from fixture import GAME_FILES, VERSION_1010
from scenarios import (Checks, check_game_files, check_run, check_saves, check_untouched,
                       completed_lines, ini_bytes, run_update)
from texts import CAPTION, RUN_AS_THE_GAME, dialog_lines, message_lines


def lay_program_files_installation(inst, folder_name):
    inst.install_folder = inst.program_files() + "\\Quelm\\" + folder_name
    inst.clear()
    inst.lay_game()
    inst.lay_payload(fixture.new_game_bytes())
    inst.set_registry(inst.record_values())


def user_save_folder(inst):
    return inst.local_appdata() + "\\Quelm\\ぴこぺこらんど！\\save"


def quelm_entries(inst):
    """What the per-user Quelm folder holds: a folder under a garbled name would show here."""
    quelm = winebox.linux_path(inst.session, inst.local_appdata() + "\\Quelm")
    return sorted(os.listdir(quelm)) if os.path.isdir(quelm) else None


def japanese_install_folder(inst, checks):
    """Installed in Program Files\\Quelm\\ぴこぺこらんど. Under code page 932 the update
    completes; under 1252, whose ANSI calls cannot name the folder, the dialog shows the
    folder whole, Apply shows the one message saying how to run the update, and nothing
    changes."""
    lay_program_files_installation(inst, "ぴこぺこらんど")
    before = inst.record()
    outcome = run_update(inst, ["dialog", CAPTION, "click", "1", "msgbox", "OK", "gone"])
    if winebox.code_page(inst.session) == 932:
        check_run(checks, outcome, completed_lines("1.000", inst.install_folder))
        check_game_files(checks, inst, GAME_FILES)
        checks.file("Install.ini", inst.install_path("Install.ini"),
                    ini_bytes(user_save_folder(inst)))
        return
    check_run(checks, outcome,
              dialog_lines("1.000", inst.install_folder) + ["clicked\t1"] +
              message_lines(CAPTION, RUN_AS_THE_GAME, "dialog", "1", "OK") + ["gone"])
    check_untouched(checks, inst, before)
    checks.equal("the per-user save folder", quelm_entries(inst), None)


def program_files_ascii_folder(inst, checks):
    """Installed in Program Files\\Quelm\\Pikopeko: on either code page the update completes,
    the per-user save folder is Quelm\\ぴこぺこらんど！\\save, the one the game looks in, and
    Install.ini names it in code page 932."""
    lay_program_files_installation(inst, "Pikopeko")
    outcome = run_update(inst, ["dialog", CAPTION, "click", "1", "msgbox", "OK", "gone"])
    check_run(checks, outcome, completed_lines("1.000", inst.install_folder))
    check_game_files(checks, inst, GAME_FILES)
    check_saves(checks, inst, deleted=True)
    save = user_save_folder(inst)
    checks.equal("the save folder exists",
                 os.path.isdir(winebox.linux_path(inst.session, save)), True)
    checks.equal("the per-user Quelm folder", quelm_entries(inst), ["ぴこぺこらんど！"])
    checks.file("Install.ini", inst.install_path("Install.ini"), ini_bytes(save))
    checks.equal("the installation record", inst.record(),
                 {"InstallFolder": ("REG_SZ", inst.install_folder), "Version": VERSION_1010})


SCENARIOS = {f.__name__: f for f in (japanese_install_folder, program_files_ascii_folder)}
