#!/usr/bin/env python3
"""A delivery made by tools/release.sh writes the game files it was made from, and nothing
else: under Wine, its Update.exe applies them as released, and refuses any other payload with
one message and nothing changed.

  released_payload.py --source DIR --driver uidriver.exe --packer updpack --work DIR

One unsigned delivery (release.sh --no-check) from game files of this test's own, then, each
from a clean installation in one Wine prefix made for the run, the delivery as released, with
a member changed, a loose file beside it, another archive, a cut archive, and a loose
pkadv.exe changed while it is being copied. Members are found with `updpack list`, never at
offsets of this test's own. Each case's message box, the refusal or the completion, is saved
as message.png in the case's folder. Exit code 77 (skipped) where Wine runs no 32-bit programs."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import fixture  # noqa: E402
import scenarios  # noqa: E402
import winebox  # noqa: E402
from fixture import GAME_FILES, VERSION_1010  # noqa: E402
from long_apply import fact, split_report  # noqa: E402
from texts import CAPTION, COMPLETED, dialog_lines, message_lines  # noqa: E402

SKIPPED = 77
MiB = 1024 * 1024
# pkadv.exe is large enough that copying it takes a moment, so that it can be changed while
# the updater copies it; the other two are small.
PKADV_SIZE = 64 * MiB
STAGING_FILES = ("pkadv.ex~", "Archive.da~", "Instdata.pa~")
DRIVER_TIMEOUT_S = 120
# How long the message box stays up after it appeared, for its screenshot.
SCREENSHOT_PAUSE_MS = 2000
ARGS = None


def refused_text(name):
    return ("更新データが壊れているか、改変されています。[%s]\n"
            "更新データをもう一度入手してから、再度実行して下さい。" % name)


def released_files():
    return {"pkadv.exe": fixture.pattern(PKADV_SIZE, 500),
            "Archive.dat": fixture.pattern(5000, 501),
            "Instdata.pak": fixture.pattern(7000, 502)}


def members(archive):
    """{name: (data position, size)} of an archive, as `updpack list` prints them."""
    listed = subprocess.run([ARGS.packer, "list", archive], stdin=subprocess.DEVNULL,
                            capture_output=True, encoding="utf-8", timeout=60)
    assert listed.returncode == 0, listed.stdout + listed.stderr
    found = {}
    for line in listed.stdout.splitlines():
        row = re.match(r'\s*\d+\s+(\d+)\s+(\d+)\s+"(.*)"$', line)
        if row:
            found[row.group(3)] = (int(row.group(2)), int(row.group(1)))
    assert sorted(found) == sorted(GAME_FILES), listed.stdout
    return found


def flip_byte(path, position):
    with open(path, "r+b") as f:
        f.seek(position)
        byte = f.read(1)
        f.seek(position)
        f.write(bytes([byte[0] ^ 0xFF]))


def change_member(name):
    """Lays out: one byte in the middle of member `name` of the delivered archive changed."""
    def lay(inst):
        archive = os.path.join(inst.payload_dir, "UpdateData.dat")
        position, size = members(archive)[name]
        flip_byte(archive, position + size // 2)
    return lay


def loose(name, data):
    def lay(inst):
        fixture.write_bytes(os.path.join(inst.payload_dir, name), data)
    return lay


def other_archive(inst):
    """Lays out a valid UpdateData.dat of the old game files in place of the delivered one."""
    os.remove(os.path.join(inst.payload_dir, "UpdateData.dat"))
    inst.lay_payload(fixture.old_game_bytes())


def cut_point(archive):
    """Where to cut an archive: in the middle of the member whose data ends last. Returns the
    length to cut it to and the payload the updater must then name: the first, in the
    updater's order, of those the cut reaches."""
    listed = members(archive)
    position, size = max(listed.values(), key=sum)
    cut = position + size // 2
    return cut, next(name for name in GAME_FILES if sum(listed[name]) > cut)


def cut_archive(length):
    def lay(inst):
        os.truncate(os.path.join(inst.payload_dir, "UpdateData.dat"), length)
    return lay


def both(*lays):
    def lay(inst):
        for each in lays:
            each(inst)
    return lay


class Run:
    """What one run of the delivered Update.exe showed: the driver's report before, during
    and after the watch of its apply, both exit codes, and the screenshot's path."""

    def __init__(self, lines, driver_code, update_code, screenshot):
        self.before, self.facts, self.after = split_report(lines)
        self.driver_code = driver_code
        self.update_code = update_code
        self.screenshot = screenshot


def screenshot(session, path):
    """The screen, trimmed to the windows on it; None when it could not be taken."""
    if shutil.which("import") is None:
        return None
    taken = subprocess.run(["import", "-display", session["display"], "-window", "root",
                            "-trim", "+repage", path], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
    return path if taken.returncode == 0 else None


def apply_delivery(inst, while_applying=None):
    """Starts the delivered Update.exe, presses Apply, watches the apply until a message box
    comes up, saves its screenshot, answers it and waits for the dialog to go.
    while_applying() is called every half millisecond or so while the driver runs."""
    update = scenarios.start_update(inst)
    report = os.path.join(inst.work, "driver.out")
    shot = os.path.join(inst.work, "message.png")
    taken = None
    try:
        driver = winebox.Program(
            inst.session, [inst.session["driver"], "--timeout", str(DRIVER_TIMEOUT_S),
                           "dialog", CAPTION, "click", "1", "watch", "-",
                           "sleep", str(SCREENSHOT_PAUSE_MS), "msgbox", "OK", "gone"],
            inst.work, report)
        deadline = time.monotonic() + DRIVER_TIMEOUT_S * 3
        shot_due = True
        while driver.process.poll() is None and time.monotonic() < deadline:
            if while_applying:
                while_applying()
            if shot_due and "\nended\tmsgbox\t" in fixture.read_bytes(report).decode(
                    "utf-8", errors="replace"):
                shot_due = False
                time.sleep(0.5)  # for the box to paint itself
                taken = screenshot(inst.session, shot)
            time.sleep(0.0005)
        if driver.process.poll() is None:
            driver.kill()
        driver_code = driver.wait(30)
        update_code = update.wait(60)
    finally:
        if update.process.returncode is None:
            update.kill()
            update.wait(30)
    return Run(driver.text().splitlines(), driver_code, update_code, taken)


def check_report(checks, inst, run, text):
    """The dialog, Apply, then one message box: after its answer the dialog goes, which it
    cannot while another box that it owns is up, and Update.exe ends with 0, which it cannot
    with a box left unanswered."""
    checks.lines("the driver's report before the apply", run.before,
                 dialog_lines("1.000", inst.install_folder) + ["clicked\t1"])
    checks.equal("what ended the watch of the apply", fact(run.facts, "ended", 2)[0], "msgbox")
    checks.lines("the driver's report from the message box on", run.after,
                 message_lines(CAPTION, text, "dialog", "1", "OK") + ["gone"])
    checks.equal("the driver's exit code", run.driver_code, 0)
    checks.equal("Update.exe's exit code", run.update_code, 0)


def check_refused(checks, inst, run, name, record_before, listing_before):
    """The refusal naming `name`, and every file and registry value as before."""
    check_report(checks, inst, run, refused_text(name))
    scenarios.check_untouched(checks, inst, record_before)
    checks.equal("the install folder's files", sorted(os.listdir(inst.install_path())),
                 listing_before)


def check_applied(checks, inst, run, released):
    check_report(checks, inst, run, COMPLETED)
    scenarios.check_game_files(checks, inst, GAME_FILES, released)
    scenarios.check_saves(checks, inst, deleted=True)
    checks.file("Install.ini", inst.install_path("Install.ini"),
                scenarios.ini_bytes(inst.install_folder + "\\save"))
    checks.equal("the recorded version", (inst.record() or {}).get("Version"), VERSION_1010)


class ReleasedPayload(unittest.TestCase):
    """One delivery and one Wine session for every case."""

    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(ARGS.work, "released_payload")
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        cls.released = released_files()
        payload = os.path.join(cls.work, "payload")
        for name, data in cls.released.items():
            fixture.write_bytes(os.path.join(payload, name), data)
        cls.delivery = os.path.join(cls.work, "release", "1.01")
        made = subprocess.run([os.path.join(ARGS.source, "tools", "release.sh"),
                               "--payload", payload, "--out", cls.delivery, "--no-check"],
                              stdin=subprocess.DEVNULL, capture_output=True, encoding="utf-8",
                              errors="replace", timeout=900)
        print("$ release.sh --payload %s --out %s --no-check\n-> exit %d\n%s%s" % (
            payload, cls.delivery, made.returncode, made.stdout, made.stderr))
        assert made.returncode == 0, "release.sh failed"
        display, xvfb_pid = winebox.start_xvfb(os.path.join(cls.work, "xvfb.log"))
        cls.session = winebox.new_session(cls.work, display, xvfb_pid, ARGS.driver)
        # Also when making the prefix fails, which skips tearDownClass.
        cls.addClassCleanup(winebox.stop_session, cls.session)
        winebox.make_prefix(cls.session["prefix"], display)

    def installation(self, case):
        """A clean installation, and the delivery as a player extracted it in C:\\payload."""
        work = os.path.join(self.work, case.replace(" ", "_"))
        os.makedirs(work, exist_ok=True)
        inst = fixture.Installation(self.session, work, os.path.join(self.delivery, "Update.exe"),
                                    ARGS.packer)
        inst.clear()
        inst.lay_game()
        inst.lay_payload(None)
        for name in ("UpdateData.dat", "SHA256SUMS"):
            shutil.copyfile(os.path.join(self.delivery, name),
                            os.path.join(inst.payload_dir, name))
        inst.set_registry(inst.record_values())
        return inst

    def assert_passed(self, case, checks, run):
        if run.screenshot:
            print("%s: the message box: %s" % (case, run.screenshot))
        for failure in checks.failures:
            print("%s: FAILED: %s" % (case, failure))
        self.assertEqual(checks.failures, [], case)

    def test_released_payload_applies_any_other_is_refused(self):
        changed = bytearray(self.released["pkadv.exe"])
        changed[len(changed) // 2] ^= 0xFF
        cut, cut_names = cut_point(os.path.join(self.delivery, "UpdateData.dat"))
        # (case, how it differs from the delivery, the payload the refusal names; None: the
        # update applies)
        cases = [
            ("intact", None, None),
            ("first member changed", change_member("pkadv.exe"), "pkadv.exe"),
            # Every payload is checked before any game file is written.
            ("last member changed", change_member("Instdata.pak"), "Instdata.pak"),
            ("loose pkadv.exe with other bytes", loose("pkadv.exe", bytes(changed)), "pkadv.exe"),
            ("archive of other files", other_archive, "pkadv.exe"),
            ("archive cut", cut_archive(cut), cut_names),
            # The loose file takes the member's place, and is accepted as released.
            ("loose Archive.dat as released over a changed member",
             both(change_member("Archive.dat"), loose("Archive.dat", self.released["Archive.dat"])),
             None),
        ]
        for case, lay, refused in cases:
            with self.subTest(case=case):
                inst = self.installation(case)
                if lay:
                    lay(inst)
                record_before = inst.record()
                listing_before = sorted(os.listdir(inst.install_path()))
                started = time.monotonic()
                run = apply_delivery(inst)
                checks = scenarios.Checks()
                if refused:
                    check_refused(checks, inst, run, refused, record_before, listing_before)
                else:
                    check_applied(checks, inst, run, self.released)
                checks.equal("staging files left", [n for n in STAGING_FILES
                                                    if os.path.exists(inst.install_path(n))], [])
                print("%s: %s in %.1f s, expected %s" % (
                    case, "FAILED" if checks.failures else "passed", time.monotonic() - started,
                    "the refusal naming %s" % refused if refused else "the update"))
                self.assert_passed(case, checks, run)

    def test_loose_file_changed_while_it_is_copied(self):
        """A loose pkadv.exe as released, whose bytes near its end another program changes
        (ignoring share modes, as Linux does) once the updater's copy of it has begun to
        fill. Refused when the change came before the copy read those bytes; applied with the
        released bytes when it came after; never installed with the changed bytes."""
        case = "loose pkadv.exe changed during the apply"
        released = self.released["pkadv.exe"]
        inst = self.installation(case)
        loose("pkadv.exe", released)(inst)
        record_before = inst.record()
        listing_before = sorted(os.listdir(inst.install_path()))
        at = len(released) - 4096
        swap = bytes(b ^ 0xFF for b in released[at:at + 16])
        swapped = released[:at] + swap + released[at + len(swap):]
        staging = inst.install_path("pkadv.ex~")
        seen = {}
        source = os.open(os.path.join(inst.payload_dir, "pkadv.exe"), os.O_WRONLY)

        def swap_once_the_copy_fills():
            if seen:
                return
            try:
                filled = os.stat(staging).st_size
            except FileNotFoundError:
                return
            if filled > 0:
                os.pwrite(source, swap, at)
                seen["filled"] = filled

        try:
            run = apply_delivery(inst, swap_once_the_copy_fills)
        finally:
            os.close(source)
        filled = seen.get("filled")
        print("%s: swapped %d bytes at byte %d of %d %s" % (
            case, len(swap), at, len(released),
            "when the staging file held %d bytes (%.0f %%)" % (filled, 100.0 * filled /
                                                              len(released))
            if filled is not None else "never: the staging file was not seen filling"))
        checks = scenarios.Checks()
        installed = fixture.read_bytes(inst.install_path("pkadv.exe"))
        checks.equal("pkadv.exe installed with the changed bytes", installed == swapped, False)
        checks.equal("the swap was made while the copy ran", filled is not None, True)
        if fact(run.facts, "ended", 2)[0] == "msgbox" and run.after[:1] == [
                "msgbox\t%s\t%s" % (CAPTION, COMPLETED)]:
            # Right only when the copy had read those bytes before they were changed, and so
            # wrote the released ones: it reads and writes in pieces of a few MiB, so while
            # less than half the file is in the staging file it has not read the end.
            print("%s: applied, which is right only if the copy had read the changed bytes "
                  "before the swap" % case)
            checks.equal("the staging file held more than half the file at the swap",
                         filled is not None and filled > len(released) // 2, True)
            check_applied(checks, inst, run, self.released)
        else:
            print("%s: refused" % case)
            check_refused(checks, inst, run, "pkadv.exe", record_before, listing_before)
        checks.equal("staging files left", [n for n in STAGING_FILES
                                            if os.path.exists(inst.install_path(n))], [])
        self.assert_passed(case, checks, run)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", required=True, help="the checkout, where tools/release.sh is")
    parser.add_argument("--driver", required=True, help="the UI driver, uidriver.exe")
    parser.add_argument("--packer", required=True, help="updpack, built for this machine")
    parser.add_argument("--work", required=True, help="folder for the run's files")
    ARGS = parser.parse_args()
    ARGS.work = os.path.abspath(ARGS.work)
    ARGS.packer = os.path.abspath(ARGS.packer)
    if not winebox.runs_32bit():
        print("SKIPPED: this machine's kernel runs no 32-bit programs, so Wine cannot start "
              "the delivered 32-bit Update.exe")
        return SKIPPED
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(ReleasedPayload)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
