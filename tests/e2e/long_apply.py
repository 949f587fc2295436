"""A long Apply watched from outside: the real Update.exe under Wine writes a payload of
hundreds of megabytes to a gigabyte while the UI driver keeps asking its dialog to answer
(SendMessageTimeout with WM_NULL, one probe after another), reads its progress bar and its
buttons, and presses Exit, Escape, Enter, the close box, WM_CLOSE and Apply on the way, and
asks it, as a logoff does, whether the session may end (WM_QUERYENDSESSION: not while the
game is being updated).

The dialog must answer within 100 ms while the payloads are written (and afterwards, while
the message box comes up, long before the system would grey it as hung), its bar must move
from the start to the full range, Apply and Exit must stay disabled, no press may end or
restart the update, and the update must then complete as usual: the completion message owned
by the dialog, the game files, the save data, Install.ini and the recorded version. A 32-bit
updater's peak memory (VmHWM of its Wine process while the completion message is up, as
tests/e2e/large_payloads.py measures it) must stay within 32 MiB, far below the payload.

The install folder is the sample's (tools/run-sample.sh), under ProgramFilesDir, so that the
screenshot taken mid-apply (update-dialog-applying.png in the scenario's folder) matches
docs/update-dialog.png; the README shows it as docs/update-dialog-applying.png."""

import os
import shutil
import subprocess
import time

import fixture
import scenarios
import winebox
from fixture import GAME_FILES
from large_payloads import (APPLY_TIMEOUT_S, GiB, MiB, describe_size, file_digest, free_bytes,
                            status_kib, write_sparse_payload)
from texts import CAPTION, COMPLETED, dialog_lines, message_lines

PROGRESS_BAR_ID = 1002
PROGRESS_RANGE = (0, 1000)
# While the payloads are written, the dialog must answer far sooner than the system's 5 s,
# after which it greys a window as hung.
LONGEST_GAP_MS = 100.0
# Once the bar is full, until the message is up: the last steps and the message box being
# made, which holds the dialog's thread by itself (measured here: 7 to 135 ms, the most under
# load); it must not come near the greying.
HUNG_WINDOW_MS = 5000.0
# Several distinct positions: a bar that jumps from empty to full in one or two steps shows
# no progress.
FEWEST_POSITIONS = 5
PEAK_LIMIT = 32 * MiB
# How long the completion message stays up before the driver answers it: the time to read
# the peak memory, the process being still there.
PEAK_READ_MS = 500
# Each press is made once the bar has reached its position, in this order, all well before
# the end, so that the dialog meets them while it writes. "mark" presses nothing: it is the
# moment of the screenshot.
PRESSES = (("exit", 100), ("escape", 200), ("enter", 300), ("endsession", 350),
           ("closebox", 400), ("mark", 450), ("close", 500), ("apply", 600))
# The templates' controls, in order: the Apply button and the frame of the two notices, the
# band between which holds the bar.
APPLY_INDEX, NOTICES_FRAME_INDEX = 0, 6


class WatchedApply:
    """One watched Apply: the driver's report and exit code, Update.exe's exit code, its
    memory in KiB (VmRSS while the dialog waits, VmHWM at the completion message), and the
    screenshot's path (None: none taken)."""

    def __init__(self):
        self.driver_lines = []
        self.driver_code = None
        self.update_code = None
        self.baseline_kib = None
        self.peak_kib = None
        self.screenshot = None


def take_screenshot(inst, rect_line, path):
    """The dialog's part of the screen, from the driver's rect line; None when it could not
    be taken (no ImageMagick)."""
    if shutil.which("import") is None or not rect_line:
        return None
    left, top, width, height = rect_line.split("\t")[1:]
    result = subprocess.run(["import", "-display", inst.session["display"], "-window", "root",
                             "-crop", "%sx%s+%s+%s" % (width, height, left, top), "+repage",
                             path], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return path if result.returncode == 0 else None


def apply_watched(inst, presses):
    """Starts Update.exe, reads its memory while its dialog waits, then lets the driver press
    Apply, watch the apply with `presses` and answer the completion message. Takes the
    screenshot when the driver reports the mark, and reads the peak memory once the watch has
    seen the message box, while the driver waits before answering it."""
    run = WatchedApply()
    update = scenarios.start_update(inst)
    try:
        code, lines = scenarios.run_driver(inst, ["dialog", CAPTION], "driver-dialog")
        if code != 0:
            run.driver_lines, run.driver_code = lines, code
            return run
        time.sleep(0.3)
        run.baseline_kib = status_kib(update.pid, "VmRSS")

        report = os.path.join(inst.work, "driver-watch.out")
        screenshot = os.path.join(inst.work, "update-dialog-applying.png")
        if os.path.exists(screenshot):
            os.remove(screenshot)
        press_list = ",".join("%s@%d" % press for press in presses) or "-"
        driver = winebox.Program(
            inst.session, [inst.session["driver"], "--timeout", str(APPLY_TIMEOUT_S),
                           "dialog", CAPTION, "rect", "layout", "click", "1",
                           "watch", press_list, "sleep", str(PEAK_READ_MS), "msgbox", "OK",
                           "gone"],
            inst.work, report)
        deadline = time.monotonic() + APPLY_TIMEOUT_S + 60
        shot_due = any(name == "mark" for name, _ in presses)
        while driver.process.poll() is None and time.monotonic() < deadline:
            with open(report, "rb") as f:
                seen = f.read().decode("utf-8", errors="replace")
            if run.peak_kib is None and "\nended\tmsgbox\t" in seen:
                run.peak_kib = status_kib(update.pid, "VmHWM")
            if shot_due and "\npressed\tmark\t" in seen:
                shot_due = False
                rect = next((l for l in seen.splitlines() if l.startswith("rect\t")), None)
                run.screenshot = take_screenshot(inst, rect, screenshot)
            time.sleep(0.01)
        if driver.process.poll() is None:
            driver.kill()
        run.driver_code = driver.wait(30)
        run.driver_lines = driver.text().splitlines()
        run.update_code = update.wait(60)
    finally:
        if update.process.returncode is None:
            update.kill()
            update.wait(30)
    return run


def split_report(lines):
    """The driver's report in its parts: (the lines before the watch, the watch's facts as
    {kind: [fields of each line]}, the lines after it)."""
    first = next((i for i, l in enumerate(lines) if l == "clicked\t1"), len(lines) - 1) + 1
    last = next((i for i, l in enumerate(lines) if i >= first and l.startswith("msgbox\t")),
                len(lines))
    facts = {}
    for line in lines[first:last]:
        fields = line.split("\t")
        facts.setdefault(fields[0], []).append(fields[1:])
    return lines[:first], facts, lines[last:]


def check_layout(checks, before_watch, facts):
    """The bar lies in the free band between the notices' frame and the buttons, within
    the dialog's controls' width."""
    if "bar-rect" not in facts:
        return  # no bar: check_watch says so
    places = [[int(v) for v in l.split("\t")[3:]] for l in before_watch if l.startswith("place\t")]
    bar = [int(v) for v in facts["bar-rect"][0]]
    if len(places) != 11:
        checks.failures.append("the layout lists %d controls, not the template's 11" % len(places))
        return
    frame, apply = places[NOTICES_FRAME_INDEX], places[APPLY_INDEX]
    left = min(p[0] for p in places)
    right = max(p[2] for p in places)
    if not (bar[0] < bar[2] and bar[1] < bar[3] and bar[1] >= frame[3] and
            bar[3] <= apply[1] and bar[0] >= left and bar[2] <= right):
        checks.failures.append(
            "the bar (left, top, right, bottom in pixels) %r does not lie between the "
            "notices' frame %r and the buttons %r, within %d..%d" % (bar, frame, apply, left,
                                                                     right))


def fact(facts, kind, fields):
    """The fields of the first line of `kind` in the watch's report, or "-" for each of
    `fields` when there was none."""
    return facts.get(kind, [["-"] * fields])[0]


def longest_gaps(facts):
    """{phase: (ms, from ms)} of the watch's longest gaps, "writing" and "finishing"."""
    return {f[0]: (f[1], f[2]) for f in facts.get("longest-gap", []) if len(f) == 3}


def bar_positions(facts):
    text = fact(facts, "positions", 1)[0]
    return [] if text == "-" else [int(p) for p in text.split(",")]


def check_watch(checks, facts, presses):
    """What the driver saw during the apply."""
    checks.equal("the progress bar (id, low, high) when it appeared",
                 tuple(fact(facts, "bar", 4)[:3]),
                 (str(PROGRESS_BAR_ID), str(PROGRESS_RANGE[0]), str(PROGRESS_RANGE[1])))
    checks.equal("how the watch ended", fact(facts, "ended", 2)[0], "msgbox")
    gaps = longest_gaps(facts)
    for phase, limit in (("writing", LONGEST_GAP_MS), ("finishing", HUNG_WINDOW_MS)):
        gap, gap_at = gaps.get(phase, ("-", "-"))
        if gap != "-" and float(gap) > limit:
            checks.failures.append("%s, the dialog did not answer for %s ms (from %s ms after "
                                   "Apply on), more than %.0f ms" % (phase, gap, gap_at, limit))
    if gaps.get("writing", ("-",))[0] == "-":
        checks.failures.append("the dialog never answered while the payloads were written")
    positions = bar_positions(facts)
    if len(positions) < FEWEST_POSITIONS or positions[-1] != PROGRESS_RANGE[1] or \
            positions != sorted(set(positions)):
        checks.failures.append("the bar's positions are not %d or more, rising, ending at %d: "
                               "%s" % (FEWEST_POSITIONS, PROGRESS_RANGE[1], positions))
    checks.equal("Apply and Exit at every look since the bar appeared",
                 fact(facts, "buttons", 3)[0], "disabled")
    pressed = [(f[0], int(f[1])) for f in facts.get("pressed", [])]
    checks.equal("the presses made", [name for name, _ in pressed], [name for name, _ in presses])
    checks.equal("presses made once the bar was full",
                 [(name, at) for name, at in pressed if at >= PROGRESS_RANGE[1]], [])
    if any(name == "endsession" for name, _ in presses):
        checks.equal("the answer to a logoff mid-apply (WM_QUERYENDSESSION)",
                     [f[0] for f in facts.get("end-session-answer", [])], ["0"])


def print_watch(facts):
    """The watch's figures, to be quoted."""
    probes, unanswered = fact(facts, "probes", 2)
    gaps = longest_gaps(facts)
    print("watch (ms from Apply): the bar full at %s, the message at %s; %s probes (%s "
          "unanswered); longest gap while writing %s ms (from %s on), after %s ms (from %s "
          "on); longest answer %s ms; load average %.1f on %d processors" % (
              fact(facts, "full", 1)[0], fact(facts, "ended", 2)[1], probes, unanswered,
              *gaps.get("writing", ("-", "-")), *gaps.get("finishing", ("-", "-")),
              fact(facts, "longest-answer", 1)[0], os.getloadavg()[0], os.cpu_count()))
    positions = bar_positions(facts)
    print("bar (id, low, high, appeared at): %s; %d positions: %s" % (
        " ".join(fact(facts, "bar", 4)), len(positions), ",".join(map(str, positions)) or "-"))
    state, looks, enabled = fact(facts, "buttons", 3)
    print("Apply and Exit: %s at %s looks (enabled at %s); pressed (name at position): %s" % (
        state, looks, enabled,
        ", ".join("%s at %s" % tuple(f[:2]) for f in facts.get("pressed", [])) or "nothing"))


def lay_installation(inst, loose_size=0, member_size=0):
    """The sample's installation; Archive.dat of `loose_size` bytes loose beside the archive,
    or of `member_size` bytes as the archive's member (a sparse file both; see
    large_payloads.py). Returns Archive.dat's (size, SHA-256)."""
    inst.install_folder = inst.program_files() + "\\Quelm\\ぴこぺこらんど"
    inst.clear()
    inst.lay_game()
    inst.set_registry(inst.record_values())
    members = fixture.new_game_bytes()
    if member_size:
        # Packed from files on the disk, since the member is too large to hand over in memory.
        del members["Archive.dat"]
        sources = os.path.join(inst.work, "members")
        shutil.rmtree(sources, ignore_errors=True)
        for name, data in members.items():
            fixture.write_bytes(os.path.join(sources, name), data)
        write_sparse_payload(os.path.join(sources, "Archive.dat"), member_size, member_size)
        inst.lay_payload(None)
        inst.pack_archive([os.path.join(sources, name) for name in GAME_FILES])
        return file_digest(os.path.join(sources, "Archive.dat"))
    inst.lay_payload(members)
    loose = os.path.join(inst.payload_dir, "Archive.dat")
    write_sparse_payload(loose, loose_size, loose_size)
    return file_digest(loose)


def check_update(checks, inst, archive_digest):
    """The update completed as without a watch: every game file, the save data, Install.ini
    naming the per-user save folder, Version 1010, nothing left beside the targets."""
    checks.equal("Archive.dat (size, SHA-256)", file_digest(inst.install_path("Archive.dat")),
                 archive_digest)
    new = fixture.new_game_bytes()
    for name in ("pkadv.exe", "Instdata.pak"):
        checks.file("game file " + name, inst.install_path(name), new[name])
    scenarios.check_saves(checks, inst, deleted=True)
    save_folder = inst.local_appdata() + "\\Quelm\\ぴこぺこらんど！\\save"
    checks.equal("the save folder exists",
                 os.path.isdir(winebox.linux_path(inst.session, save_folder)), True)
    checks.file("Install.ini", inst.install_path("Install.ini"), scenarios.ini_bytes(save_folder))
    checks.equal("files left beside the targets",
                 sorted(set(os.listdir(inst.install_path())) -
                        set(GAME_FILES + ("save", "Install.ini"))), [])
    checks.equal("the recorded version", (inst.record() or {}).get("Version"),
                 fixture.VERSION_1010)


def check_memory(checks, inst, run):
    """The peak within PEAK_LIMIT, for the 32-bit Update.exe that players run. A 64-bit one is
    not measured: where the ordinary loader runs both widths, it hands a 64-bit program to a
    process of its own (the one started here stays "start.exe /exec"), so the figures would
    be another program's."""
    if not winebox.is_32bit_program(inst.update_exe):
        print("memory: not measured for a 64-bit Update.exe")
        return
    if run.peak_kib is None or run.baseline_kib is None:
        checks.failures.append("the updater's memory was not measured")
        return
    print("memory of the Wine process running Update.exe: %.1f MiB before Apply (VmRSS), "
          "peak %.1f MiB (VmHWM)" % (run.baseline_kib / 1024, run.peak_kib / 1024))
    if run.peak_kib * 1024 > PEAK_LIMIT:
        checks.failures.append("the peak memory is %.1f MiB, more than %d MiB" % (
            run.peak_kib / 1024, PEAK_LIMIT // MiB))


def watched_update(inst, checks, loose_size=0, member_size=0, presses=PRESSES):
    size = loose_size or member_size
    needed = 2 * size + 256 * MiB
    if free_bytes(winebox.drive_c(inst.session)) < needed:
        checks.failures.append("a payload of %s needs %s free on the file system of %s" % (
            describe_size(size), describe_size(needed), winebox.drive_c(inst.session)))
        return
    try:
        started = time.monotonic()
        archive_digest = lay_installation(inst, loose_size, member_size)
        laid = time.monotonic()
        run = apply_watched(inst, presses)
        applied = time.monotonic()

        before, facts, after = split_report(run.driver_lines)
        checks.lines("the driver's report before the watch",
                     [l for l in before if not l.startswith(("rect\t", "place\t"))],
                     dialog_lines("1.000", inst.install_folder) + ["clicked\t1"])
        checks.lines("the driver's report after the watch", after,
                     message_lines(CAPTION, COMPLETED, "dialog", "1", "OK") + ["gone"])
        checks.equal("the driver's exit code", run.driver_code, 0)
        checks.equal("Update.exe's exit code", run.update_code, 0)
        check_layout(checks, before, facts)
        check_watch(checks, facts, presses)
        check_update(checks, inst, archive_digest)

        print("Archive.dat of %s (%d bytes) %s, %s Update.exe; laying out %.1f s, the run "
              "%.1f s" % (describe_size(size), size, "loose" if loose_size else
                          "in UpdateData.dat", "32-bit" if winebox.is_32bit_program(
                              inst.update_exe) else "64-bit", laid - started, applied - laid))
        print_watch(facts)
        if run.screenshot:
            print("screenshot of the dialog at the mark: " + run.screenshot)
        check_memory(checks, inst, run)
    finally:
        inst.clear()
        shutil.rmtree(os.path.join(inst.work, "members"), ignore_errors=True)


def long_apply_loose_1gib(inst, checks):
    """A loose Archive.dat of 1 GiB: the dialog answers within 100 ms while it is written,
    its bar moves to full, Apply and Exit stay disabled, Exit, Escape, Enter, the close box,
    WM_CLOSE and Apply pressed mid-apply change nothing, a logoff is answered "not now",
    the update completes, and the peak
    memory of a 32-bit updater stays within 32 MiB."""
    watched_update(inst, checks, loose_size=GiB)


def long_apply_member_256mib(inst, checks):
    """The same with Archive.dat a member of 256 MiB in UpdateData.dat, without presses:
    the archive's member is read through the same bounded, progressing path."""
    watched_update(inst, checks, member_size=256 * MiB, presses=())


SCENARIOS = {f.__name__: f for f in (long_apply_loose_1gib, long_apply_member_256mib)}
