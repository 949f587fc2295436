"""Payloads far larger than the sample's: a loose pkadv.exe of hundreds of megabytes and one
of gigabytes, applied by the real Update.exe under Wine, with the updater's memory measured
while it runs.

The payloads are sparse files: holes, with a block of its own bytes across every mebibyte
boundary and at both ends, so that a piece written twice, left out, moved or cut short
changes the result, while the source costs the disk a few megabytes. The target is real
bytes: it is compared with the payload by streaming hashes, never read into memory whole.

Memory is that of the Linux process that runs Update.exe under Wine (Wine's loader execs
into it, so it is the process we start), from /proc/PID/status: VmRSS while the dialog waits
for Apply is the baseline, and VmHWM while the completion message is up is the peak of the
Apply. (Not ru_maxrss from wait4: at exec the kernel carries the forking parent's own peak
into the child's, so it would report this Python process's peak whenever that is higher.)

Also used by tools/bench/real_exe_bench.py, which times the same runs."""

import hashlib
import os
import random
import shutil
import time

import fixture
import scenarios
import winebox
from fixture import GAME_FILES
from texts import CAPTION, COMPLETED, ERROR_CAPTION, escaped

MiB = 1024 * 1024
GiB = 1024 * MiB
MARK = 4096
# The longest an Apply of gigabytes may take here, with room for a slow disk.
APPLY_TIMEOUT_S = 600
# A 32-bit Update.exe cannot hold the 2.5 GiB payload in one block: large-address-aware under
# Wine it finds one of about 1.85 GiB at most (1850 MiB fitted, 1900 MiB did not). It copies
# the payload through its piece buffer (1 MiB) instead, so its peak may exceed its baseline by
# that buffer and Wine's own work, never by anything near the payload.
PIECEWISE_HEADROOM = 64 * MiB


# --- the payload ------------------------------------------------------------------------------

def mark_offsets(size):
    """Where write_sparse_payload puts its blocks: across each mebibyte boundary, at the
    start and at the end."""
    offsets = {0, max(0, size - MARK)}
    offsets.update(min(max(0, boundary - MARK // 2), max(0, size - MARK))
                   for boundary in range(MiB, size, MiB))
    return sorted(offsets)


def write_sparse_payload(path, size, seed):
    """A file of `size` bytes that holds little on the disk (see the module's text)."""
    rng = random.Random(seed)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)
        for offset in mark_offsets(size):
            f.seek(offset)
            f.write(rng.randbytes(min(MARK, size - offset)))


def file_digest(path):
    """(size, SHA-256) of a file read in pieces; None when it is missing."""
    try:
        with open(path, "rb") as f:
            digest = hashlib.file_digest(f, "sha256").hexdigest()
        return os.path.getsize(path), digest
    except FileNotFoundError:
        return None


def free_bytes(folder):
    info = os.statvfs(folder)
    return info.f_bavail * info.f_frsize


def describe_size(size):
    """In GiB from 1 GiB on where that is exact to a half, otherwise in whole MiB."""
    if size >= GiB and (size // MiB) % 512 == 0:
        return "%.1f GiB" % (size / GiB)
    return "%d MiB" % (size // MiB)


# --- one Apply, measured --------------------------------------------------------------------------

def status_kib(pid, field):
    """A field of /proc/PID/status in KiB, or None when the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return None


class MeasuredApply:
    """What one Apply showed: the driver's report and exit code, Update.exe's exit code
    (None: it was killed), its memory in KiB (VmRSS before Apply, VmHWM at the message), and the moments (time.monotonic()) at which
    Update.exe was started, its dialog found, Apply pressed and the first message seen (as
    the driver reported them), and Update.exe had ended."""

    def __init__(self):
        self.driver_lines = []
        self.driver_code = None
        self.update_code = None
        self.baseline_kib = None
        self.peak_kib = None
        self.started_at = None
        self.dialog_at = None
        self.clicked_at = None
        self.message_at = None
        self.ended_at = None

    @property
    def message(self):
        """The first message's caption and text, as the driver reported them."""
        for line in self.driver_lines:
            if line.startswith("msgbox\t"):
                return line.split("\t", 1)[1]
        return None

    @property
    def completed(self):
        return self.update_code == 0 and self.driver_code == 0 and \
            self.message == escaped(CAPTION) + "\t" + escaped(COMPLETED)

    def phases(self):
        """The run's phases in words: start to dialog, Apply to message, message to end."""
        def span(a, b):
            return "%.1f s" % (b - a) if a is not None and b is not None else "-"
        return "start to dialog %s, Apply to the first message %s, to the end %s" % (
            span(self.started_at, self.dialog_at), span(self.clicked_at, self.message_at),
            span(self.message_at, self.ended_at))

    @property
    def seconds(self):
        """From pressing Apply to the first message, as the driver saw them (the driver looks
        for a new window every 20 ms)."""
        if self.clicked_at is None or self.message_at is None:
            return None
        return self.message_at - self.clicked_at


def apply_measured(inst):
    """Starts Update.exe from the payload folder, lets its dialog settle and reads its
    baseline memory, presses Apply, reads its peak memory as soon as the driver reports the
    completion message (which holds the updater until it is answered), lets the driver
    answer it, and waits for Update.exe to end. On an error message (a payload the updater
    could not write) it stops there: the driver answers it, and both programs are ended
    without waiting for the rest."""
    run = MeasuredApply()
    run.started_at = time.monotonic()
    update = scenarios.start_update(inst)
    try:
        code, lines = scenarios.run_driver(inst, ["dialog", CAPTION], "driver-dialog")
        if code != 0:
            run.driver_lines, run.driver_code = lines, code
            return run
        # The dialog is up and idle: what the process holds before Apply.
        run.dialog_at = time.monotonic()
        time.sleep(0.3)
        run.baseline_kib = status_kib(update.pid, "VmRSS")

        report = os.path.join(inst.work, "driver-apply.out")
        driver = winebox.Program(
            inst.session, [inst.session["driver"], "--timeout", str(APPLY_TIMEOUT_S),
                           "dialog", CAPTION, "click", "1", "msgbox", "OK", "gone"],
            inst.work, report)
        deadline = time.monotonic() + APPLY_TIMEOUT_S + 60
        failed_at = None
        # Polled often: the driver answers the message within milliseconds of reporting
        # it, and the peak must be read before the process ends.
        while driver.process.poll() is None and time.monotonic() < deadline:
            with open(report, "rb") as f:
                seen = f.read().decode("utf-8", errors="replace")
            now = time.monotonic()
            if run.clicked_at is None and "\nclicked\t1\n" in seen:
                run.clicked_at = now
            if run.message_at is None and "\nmsgbox\t" in seen:
                run.message_at = now
                run.peak_kib = status_kib(update.pid, "VmHWM")
            if failed_at is None and "\nmsgbox\t%s\t" % escaped(ERROR_CAPTION) in seen \
                    and "\nanswered\t" in seen:
                failed_at = now
            if failed_at is not None and now > failed_at + 2:
                break
            time.sleep(0.001 if run.clicked_at is None else 0.002)
        if driver.process.poll() is None:
            driver.kill()
            update.kill()
        run.driver_code = driver.wait(30)
        run.driver_lines = driver.text().splitlines()
        run.update_code = update.wait(60)
        run.ended_at = time.monotonic()
    finally:
        if update.process.returncode is None:
            update.kill()
            update.wait(30)
    return run


# --- the scenarios ------------------------------------------------------------------------------

def lay_large_payload(inst, size, seed):
    """The standard installation, with the archive's members and a loose pkadv.exe of
    `size` bytes beside it (a loose file takes the member's place)."""
    scenarios.standard_installation(inst)
    write_sparse_payload(os.path.join(inst.payload_dir, "pkadv.exe"), size, seed)


def apply_large_loose_payload(inst, checks, size, piecewise):
    """Applies a loose pkadv.exe of `size` bytes and checks the whole update; `piecewise`:
    the payload is beyond what a 32-bit process can hold whole, so a 32-bit updater's peak
    must stay near its baseline."""
    needed = size + 256 * MiB
    if free_bytes(winebox.drive_c(inst.session)) < needed:
        checks.failures.append("a payload of %s needs %s free on the file system of %s; "
                               "it has %s" % (describe_size(size), describe_size(needed),
                                              winebox.drive_c(inst.session),
                                              describe_size(free_bytes(winebox.drive_c(inst.session)))))
        return
    try:
        started = time.monotonic()
        lay_large_payload(inst, size, seed=size)
        source = os.path.join(inst.payload_dir, "pkadv.exe")
        expected = file_digest(source)
        laid = time.monotonic()
        run = apply_measured(inst)
        applied = time.monotonic()

        scenarios.check_run(checks, scenarios.Outcome(run.driver_lines, run.driver_code,
                                                      run.update_code),
                            scenarios.completed_lines("1.000", inst.install_folder))
        checks.equal("pkadv.exe (size, SHA-256)", file_digest(inst.install_path("pkadv.exe")),
                     expected)
        new = fixture.new_game_bytes()
        for name in GAME_FILES[1:]:
            checks.file("game file " + name, inst.install_path(name), new[name])
        checks.equal("files left beside the targets",
                     sorted(set(os.listdir(inst.install_path())) -
                            set(GAME_FILES + ("save", "Install.ini"))), [])
        checks.equal("the recorded version", (inst.record() or {}).get("Version"),
                     fixture.VERSION_1010)
        checked = time.monotonic()

        print("payload %s (%d bytes), %s Update.exe" % (
            describe_size(size), size, "32-bit" if winebox.is_32bit_program(inst.update_exe)
            else "64-bit"))
        print("time: laying out %.1f s; the run %.1f s (%s); checking %.1f s" % (
            laid - started, applied - laid, run.phases(), checked - applied))
        if run.peak_kib is not None and run.baseline_kib is not None:
            print("memory of the Wine process running Update.exe: %.1f MiB before Apply "
                  "(VmRSS), peak %.1f MiB (VmHWM), %.1f MiB over the baseline; the "
                  "payload is %.1f MiB" % (
                      run.baseline_kib / 1024, run.peak_kib / 1024,
                      (run.peak_kib - run.baseline_kib) / 1024, size / MiB))
        else:
            checks.failures.append("the updater's memory was not measured")
        if piecewise and winebox.is_32bit_program(inst.update_exe) and \
                run.peak_kib is not None and run.baseline_kib is not None:
            over = (run.peak_kib - run.baseline_kib) * 1024
            if over >= PIECEWISE_HEADROOM:
                checks.failures.append(
                    "the peak memory is %.1f MiB over the baseline, not below %d MiB: the "
                    "payload was not copied through a bounded buffer" % (
                        over / MiB, PIECEWISE_HEADROOM // MiB))
    finally:
        inst.clear()
        shutil.rmtree(os.path.join(inst.work, "members"), ignore_errors=True)


def loose_payload_600mib(inst, checks):
    """A loose pkadv.exe of 600 MiB and 3 bytes (beyond the ~560 MiB that a 32-bit process
    without the large-address flag can hold in one block; with it, held whole): applied byte
    for byte."""
    apply_large_loose_payload(inst, checks, 600 * MiB + 3, piecewise=False)


def loose_payload_2_5gib(inst, checks):
    """A loose pkadv.exe of 2.5 GiB and 4097 bytes, so that its last piece is short:
    applied byte for byte, and a 32-bit updater's peak memory stays near its baseline."""
    apply_large_loose_payload(inst, checks, 2560 * MiB + 4097, piecewise=True)


SCENARIOS = {f.__name__: f for f in (loose_payload_600mib, loose_payload_2_5gib)}
