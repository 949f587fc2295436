"""The runs the Wine benchmark times: Update.exe's Apply with its copy phase read from its
progress bar, the plain and the durable copy of the same bytes, and one SHA-256 pass over
them by CryptoAPI under Wine and by sha256sum."""

import ctypes
import ctypes.util
import os
import select
import subprocess
import threading
import time

import large_payloads
import winebox
from large_payloads import MiB
from texts import CAPTION

# The copies' own buffer, not the updater's piece (1 MiB, REPLACE_PIECE_SIZE): the copies stand
# for what the machine allows for the same bytes, and a larger buffer only spares them calls.
CHUNK = 4 * MiB


class MapWatch:
    """Records when the X server maps each window on the display (MapNotify on the root
    window's children), on a thread of its own, through libX11: the moment the completion
    message appears, as it happens, not when a poll finds it."""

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


# --- Update.exe ---------------------------------------------------------------------------------------

class WatchedApply:
    """One Apply: the run as large_payloads.apply_measured reports it, its seconds from the
    press to the completion message, and its copy phase as progress_watch saw it (None when
    the bar never reached its end)."""

    def __init__(self, run, seconds, copy_phase):
        self.run = run
        self.seconds = seconds
        self.copy_phase = copy_phase


def apply_watched(inst, watcher, map_watch):
    """Starts progress_watch, then Update.exe from the payload folder, and presses Apply
    (large_payloads.apply_measured). The Apply ends when the X server maps the completion
    message, or where there are no X events, when the driver sees it."""
    output = os.path.join(inst.work, "progress-watch.out")
    watch = winebox.Program(inst.session, [watcher, "--timeout",
                                           str(large_payloads.APPLY_TIMEOUT_S), CAPTION],
                            inst.work, output)
    run = large_payloads.apply_measured(inst)
    watch.wait(30)
    copy_phase = None
    for line in watch.text().splitlines():
        fields = line.split("\t")
        if fields[0] == "copy" and len(fields) == 2:
            copy_phase = float(fields[1])
    seconds = None
    if run.completed:
        mapped = map_watch.first_map(run.clicked_at, run.message_at) if map_watch else None
        seconds = mapped - run.clicked_at if mapped else run.seconds
    return WatchedApply(run, seconds, copy_phase)


# --- the copies -------------------------------------------------------------------------------------

def copy_files(sources, folder, durable):
    """Copies each (source path, offset, size, name) to folder/name, CHUNK bytes at a time
    through one buffer. Durable: beside the file, flushed, renamed over it, the folder
    flushed."""
    buffer = bytearray(CHUNK)
    view = memoryview(buffer)
    for source, offset, size, name in sources:
        target = os.path.join(folder, name)
        staged = target + "~" if durable else target
        fin = os.open(source, os.O_RDONLY)
        fout = os.open(staged, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        done = 0
        while done < size:
            n = os.preadv(fin, [view[:min(CHUNK, size - done)]], offset + done)
            if n <= 0:
                raise OSError("short read of " + source)
            done += n
            written = 0
            while written < n:
                written += os.write(fout, view[written:n])
        if durable:
            os.fsync(fout)
        os.close(fout)
        os.close(fin)
        if durable:
            os.rename(staged, target)
            fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
            os.fsync(fd)
            os.close(fd)
    view.release()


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


# --- the hash passes ------------------------------------------------------------------------------

class HashPass:
    """One SHA-256 pass over files: the digest of each, the seconds of the whole pass, and of
    those the seconds spent hashing alone (None where that cannot be told apart)."""

    def __init__(self, digests, seconds, hashing):
        self.digests = digests
        self.seconds = seconds
        self.hashing = hashing


def hash_pass_wine(inst, hasher, windows_paths, by="cryptoapi"):
    """hash_rate.exe over the files; its own clock, so Wine's start-up is not counted. `by`:
    cryptoapi, updater (the updater's own SHA-256 as it runs) or portable (its portable
    code)."""
    code, text = winebox.run_program(inst.session, [hasher, "--by", by] + windows_paths,
                                     inst.work,
                                     os.path.join(inst.work, "hash-rate.out"), 900)
    rows = [line.split("\t") for line in text.splitlines() if line.count("\t") == 3]
    if code != 0 or len(rows) != len(windows_paths):
        raise RuntimeError("hash_rate failed (exit code %s): %s" % (code, text.strip()))
    return HashPass([r[0] for r in rows], sum(float(r[2]) for r in rows),
                    sum(float(r[3]) for r in rows))


def hash_pass_sha256sum(paths):
    started = time.monotonic()
    out = subprocess.run(["sha256sum"] + paths, capture_output=True, text=True,
                         check=True).stdout
    seconds = time.monotonic() - started
    return HashPass([line.split()[0] for line in out.splitlines()], seconds, None)
