#!/usr/bin/env python3
"""The real Update.exe under Wine against this machine's own limit: for loose pkadv.exe
payloads of several sizes, the time from pressing Apply to the completion message against a
plain copy and a durable copy of the same bytes on the same file system, the peak memory of
the Linux process that runs Update.exe, and the largest payload applied. Prints a markdown
report.

  real_exe_bench.py --update Update.exe --driver uidriver.exe --packer updpack
                    [--dir FOLDER] [--sizes MiB,MiB,...] [--runs N]

FOLDER (default: the current directory) is on the file system to measure: the run makes a
Wine prefix of its own in a subfolder there and removes it at the end. It starts its own
Xvfb. After one untimed apply and copy, the four kinds below take turns for N rounds
(default 3); the fastest of each is reported, with the spread of the apply and the durable
copy. Progress and every run's figures go to stderr.

- Apply: the UI driver presses Apply; the time runs from the driver's report of the press
  (read every millisecond) to the moment the X server maps the completion message's window
  (an X event, not a poll). The updater replaces pkadv.exe and the two data files, resets
  the save data, writes Install.ini and records the version.
- Plain copy: pkadv.exe and the two data files read from the same sources (the loose file,
  the archive's members) and written to files of their own, 4 MiB at a time, no flush.
- Durable copy: the same, each written beside its file, flushed (fsync), renamed over it,
  and the folder flushed: the guarantee the updater gives.
- Durable copy, one buffer: the same with each file read whole into a new buffer of its
  size, as the updater does with a payload it can hold in one block.
- Memory: VmRSS of the Wine process running Update.exe before Apply, and its VmHWM while the
  completion message is up (see tests/e2e/large_payloads.py).
Before each timed run the previous one's output is removed and the file system synced.

The payloads are sparse files (tests/e2e/large_payloads.py); the targets are real bytes."""

import argparse
import ctypes
import ctypes.util
import datetime
import mmap
import os
import select
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import fixture  # noqa: E402
import large_payloads  # noqa: E402
import winebox  # noqa: E402
from large_payloads import MiB, describe_size  # noqa: E402

CHUNK = 4 * MiB


# --- the moment a window appears ----------------------------------------------------------------

class MapWatch:
    """Records when the X server maps each window on the display (MapNotify on the root
    window's children), on a thread of its own, through libX11."""

    MAP_NOTIFY = 19
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    def __init__(self, display):
        self.maps = []
        self.stop = threading.Event()
        name = ctypes.util.find_library("X11")
        if name is None:
            raise OSError("libX11 not found")
        x = self.x = ctypes.CDLL(name)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        for f in ("XPending", "XConnectionNumber", "XFlush", "XCloseDisplay"):
            getattr(x, f).argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.display = x.XOpenDisplay(display.encode())
        if not self.display:
            raise OSError("cannot open the X display " + display)
        x.XSelectInput(self.display, x.XDefaultRootWindow(self.display),
                       self.SUBSTRUCTURE_NOTIFY_MASK)
        x.XFlush(self.display)
        self.fd = x.XConnectionNumber(self.display)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        # XEvent is a union of 24 longs; an XMapEvent's window is its sixth field.
        event = (ctypes.c_long * 24)()
        while not self.stop.is_set():
            while self.x.XPending(self.display):
                self.x.XNextEvent(self.display, event)
                if event[0] & 0xFFFFFFFF == self.MAP_NOTIFY:
                    self.maps.append((time.monotonic(), event[5]))
            select.select([self.fd], [], [], 0.05)

    def first_map(self, after, before):
        """The first window mapped in [after, before]; None when there is none."""
        return next((t for t, _ in self.maps if after <= t <= before), None)

    def close(self):
        self.stop.set()
        self.thread.join(5)
        self.x.XCloseDisplay(self.display)


# --- the copies -------------------------------------------------------------------------------------

def copy_files(sources, folder, durable, whole=False):
    """Copies each (source path, offset, size, name) to folder/name, CHUNK bytes at a time
    through one buffer; whole: read whole into a new buffer of its size, then written, as
    the updater does with a payload it can hold. Durable: beside the file, flushed, renamed
    over it, the folder flushed."""
    for source, offset, size, name in sources:
        target = os.path.join(folder, name)
        staged = target + "~" if durable else target
        buffer = mmap.mmap(-1, max(size, 1)) if whole else bytearray(CHUNK)
        view = memoryview(buffer)
        fin = os.open(source, os.O_RDONLY)
        fout = os.open(staged, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        done = 0
        while done < size:
            start = done if whole else 0
            n = os.preadv(fin, [view[start:start + min(len(view) - start, size - done)]],
                          offset + done)
            if n <= 0:
                raise OSError("short read of " + source)
            done += n
            if whole and done < size:
                continue
            end = done if whole else n
            written = 0
            while written < end:
                written += os.write(fout, view[written:end])
        if durable:
            os.fsync(fout)
        os.close(fout)
        os.close(fin)
        view.release()
        if whole:
            buffer.close()
        if durable:
            os.rename(staged, target)
            fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
            os.fsync(fd)
            os.close(fd)


def archive_members(packer, archive):
    """{name: (data position, size)} from the packer's listing."""
    listing = subprocess.run([packer, "list", archive], capture_output=True, text=True,
                             check=True).stdout.splitlines()
    members = {}
    for line in listing[2:]:
        fields = line.split(None, 3)
        if len(fields) == 4:
            members[fields[3].strip('"')] = (int(fields[2]), int(fields[1]))
    return members


def place_old_files(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name in fixture.GAME_FILES:
        fixture.write_bytes(os.path.join(folder, name), b"old contents of the game file")


# --- one size -------------------------------------------------------------------------------------------

KINDS = ("apply", "copy", "durable", "whole")
KIND_NAMES = {"apply": "apply", "copy": "plain copy", "durable": "durable copy",
              "whole": "durable copy, one buffer"}


class Figures:
    """One payload size: the seconds of each timed run per kind (KINDS; "whole" is the
    durable copy through one buffer of the file's size), the memory of the run with the
    highest peak, and the message of a failed apply."""

    def __init__(self, size):
        self.size = size
        self.times = {kind: [] for kind in KINDS}
        self.baseline_kib = None
        self.peak_kib = None
        self.failure = None

    def fastest(self, kind):
        return min(self.times[kind]) if self.times[kind] else None

    def median(self, kind):
        times = sorted(self.times[kind])
        return times[len(times) // 2] if times else None


def measure_size(inst, size, runs, watch, log):
    figures = Figures(size)
    large_payloads.lay_large_payload(inst, size, seed=size)
    archive = os.path.join(inst.payload_dir, "UpdateData.dat")
    members = archive_members(inst.packer, archive)
    sources = [(os.path.join(inst.payload_dir, "pkadv.exe"), 0, size, "pkadv.exe")] + [
        (archive, members[name][0], members[name][1], name) for name in fixture.GAME_FILES[1:]]
    copies = os.path.join(winebox.drive_c(inst.session), "copies")

    def apply(timed=True):
        inst.lay_game()
        inst.set_registry(inst.record_values())
        os.sync()
        run = large_payloads.apply_measured(inst)
        if not run.completed:
            figures.failure = run.message or "no message (driver exit code %s)" % run.driver_code
            log("  apply failed: %s" % figures.failure)
            return
        if run.peak_kib is not None and (figures.peak_kib is None or run.peak_kib > figures.peak_kib):
            figures.peak_kib, figures.baseline_kib = run.peak_kib, run.baseline_kib
        mapped = watch.first_map(run.clicked_at, run.message_at) if watch else None
        seconds, seen = (mapped - run.clicked_at, "X map") if mapped else (run.seconds, "driver")
        log("  apply %.3f s (%s; the driver saw the message %.3f s after the press), peak "
            "%s MiB" % (seconds, seen, run.seconds,
                        "%.1f" % (run.peak_kib / 1024) if run.peak_kib else "-"))
        if timed:
            figures.times["apply"].append(seconds)

    def copy(kind, timed=True):
        place_old_files(copies)
        os.sync()
        started = time.monotonic()
        copy_files(sources, copies, kind != "copy", kind == "whole")
        seconds = time.monotonic() - started
        log("  %s %.3f s" % (KIND_NAMES[kind], seconds))
        if timed:
            figures.times[kind].append(seconds)
        shutil.rmtree(copies, ignore_errors=True)

    # Untimed, once each: the sources read once, and a failing apply found before the rounds.
    apply(timed=False)
    copy("copy", timed=False)
    work = [apply, lambda: copy("copy"), lambda: copy("durable"), lambda: copy("whole")]
    for round_ in range(runs):
        # Each round starts with the next kind, so that none always follows the same one.
        for step in work[round_ % len(work):] + work[:round_ % len(work)]:
            if step is apply and figures.failure:
                continue
            step()
    inst.clear()
    shutil.rmtree(copies, ignore_errors=True)
    return figures


# --- the report -----------------------------------------------------------------------------------------

def large_address_aware(path):
    with open(path, "rb") as f:
        header = f.read(4096)
    pe = int.from_bytes(header[0x3C:0x40], "little")
    return bool(int.from_bytes(header[pe + 22:pe + 24], "little") & 0x0020)


def wine_version():
    try:
        return subprocess.run(["wine", "--version"], capture_output=True, text=True,
                              timeout=60).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"


def report(out, update, figures, runs, native_note):
    p = lambda *lines: print(*lines, sep="\n", file=out)  # noqa: E731
    bits = "32-bit (PE32, i386)" if winebox.is_32bit_program(update) else "64-bit (PE32+)"
    p("## The real Update.exe under Wine", "",
      "- Measured on %s; %s" % (datetime.date.today().isoformat(), wine_version()),
      "- Update.exe: %s, large-address-aware: %s" % (
          bits, "yes" if large_address_aware(update) else "no"))
    if native_note:
        p("- " + native_note)
    p("", "### Apply against copying", "",
      "Loose pkadv.exe of the given size, Archive.dat and Instdata.pak (6,000 and 9,000 bytes) "
      "from UpdateData.dat. Apply: from the press of Apply to the completion message's window "
      "being mapped; it also resets the save data, writes Install.ini and records the version. "
      "Copies: the same three files, 4 MiB at a time through one buffer; the durable one "
      "flushes each, renames it over its file and flushes the folder; the one-buffer durable "
      "copy reads each file whole into a new buffer of its size first, as the updater does "
      "with a payload it can hold. Fastest of %d rounds, the four taking turns." % runs, "",
      "| payload | apply | plain copy | durable copy | durable copy, one buffer | "
      "apply / plain copy | apply / durable copy | apply / one-buffer durable copy |",
      "|---|---|---|---|---|---|---|---|")

    def seconds(value):
        return "%.3f s" % value if value is not None else "-"

    def ratio(a, b):
        return "%.2f" % (a / b) if a is not None and b else "-"

    for f in figures:
        apply = f.fastest("apply")
        if f.failure:
            apply_text = "failed: " + f.failure.replace("\t", " ")
        else:
            apply_text = seconds(apply)
        p("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
            describe_size(f.size), apply_text, seconds(f.fastest("copy")),
            seconds(f.fastest("durable")), seconds(f.fastest("whole")),
            ratio(apply, f.fastest("copy")), ratio(apply, f.fastest("durable")),
            ratio(apply, f.fastest("whole"))))
    p("", "The spread of the rounds, fastest / median / slowest:", "",
      "| payload | apply | durable copy |", "|---|---|---|")
    for f in figures:
        def spread(kind):
            times = f.times[kind]
            return " / ".join("%.3f" % t for t in (min(times), f.median(kind), max(times))) \
                if times else "-"
        p("| %s | %s | %s |" % (describe_size(f.size), spread("apply"), spread("durable")))
    base = figures[0] if figures and figures[0].fastest("apply") else None
    marginal = [f for f in figures[1:] if base and f.fastest("apply")]
    if marginal:
        p("", "The bytes alone: what each larger payload adds over the %s one, apply against "
          "durable copy (fastest runs): %s." % (describe_size(base.size), ", ".join(
              "%s %s" % (describe_size(f.size),
                         ratio(f.fastest("apply") - base.fastest("apply"),
                               f.fastest("durable") - base.fastest("durable")))
              for f in marginal)))

    p("", "### Peak memory", "",
      "Of the Linux process that runs Update.exe under Wine, from /proc/PID/status: before "
      "Apply, its VmRSS while the dialog waits; the peak, its VmHWM while the completion "
      "message is up. The highest peak of the runs.", "",
      "| payload | before Apply (VmRSS) | peak (VmHWM) | peak over before Apply | peak / payload |",
      "|---|---|---|---|---|")
    for f in figures:
        if f.peak_kib is None:
            p("| %s | - | - | - | - |" % describe_size(f.size))
            continue
        p("| %s | %.1f MiB | %.1f MiB | %.1f MiB | %.2f |" % (
            describe_size(f.size), f.baseline_kib / 1024, f.peak_kib / 1024,
            (f.peak_kib - f.baseline_kib) / 1024, f.peak_kib * 1024 / f.size))
    applied = [f.size for f in figures if not f.failure]
    p("", "Largest payload applied: %s." % (
        "%s (%d bytes)" % (describe_size(max(applied)), max(applied)) if applied else "none"))
    failed = [f for f in figures if f.failure]
    if failed:
        p("Not applied: %s." % "; ".join("%s (%s)" % (describe_size(f.size),
                                                       f.failure.replace("\t", " "))
                                         for f in failed))
    p("")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--update", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--packer", required=True)
    parser.add_argument("--dir", default=".")
    parser.add_argument("--sizes", default="1,64,512,2560",
                        help="payload sizes in MiB (default: 1,64,512,2560)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--note", default="", help="a line for the report's heading")
    args = parser.parse_args()
    sizes = [int(float(s) * MiB) for s in args.sizes.split(",")]
    update = os.path.abspath(args.update)
    if winebox.is_32bit_program(update) and not winebox.runs_32bit():
        print("real_exe_bench: %s is a 32-bit program and this kernel runs no 32-bit programs; "
              "measure the win64 build" % update, file=sys.stderr)
        return 1

    work = os.path.join(os.path.abspath(args.dir), "real-exe-bench-%d" % os.getpid())
    os.makedirs(work)
    needed = max(sizes) + 512 * MiB
    if large_payloads.free_bytes(work) < needed:
        print("real_exe_bench: needs %s free in %s" % (describe_size(needed), work),
              file=sys.stderr)
        shutil.rmtree(work)
        return 1

    def log(text):
        print(text, file=sys.stderr, flush=True)

    display, xvfb_pid = winebox.start_xvfb(os.path.join(work, "xvfb.log"))
    session = winebox.new_session(work, display, xvfb_pid, args.driver)
    watch = None
    try:
        log("making a Wine prefix in %s" % session["prefix"])
        winebox.make_prefix(session["prefix"], display)
        try:
            watch = MapWatch(display)
        except OSError as error:
            log("no X events (%s): the apply ends when the driver sees the message" % error)
        inst = fixture.Installation(session, os.path.join(work, "scene"), update,
                                    os.path.abspath(args.packer))
        os.makedirs(inst.work)
        figures = []
        for size in sizes:
            log("payload %s" % describe_size(size))
            figures.append(measure_size(inst, size, args.runs, watch, log))
        report(sys.stdout, update, figures, args.runs, args.note)
    finally:
        if watch:
            watch.close()
        winebox.stop_session(session)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
