"""A delta delivery under Wine against the full one (tools/bench/real_exe_bench.py
--delta-size): an installed Archive.dat of 1.00 of the given size, and a 1.01 that differs in
a few scattered places and by one insertion, so that all after it shifts
(synthetic_game.write_shifted_archive); pkadv.exe and Instdata.pak the scene's usual small
files. Both deliveries are made by tools/release.sh from the same files (with --from the 1.00
files for the delta one; without the trial under Wine, which the runs here replace), so both
Update.exe are the same released build, with the three SHA-256 built in. Each round applies
both, taking turns, on a fresh installation of the 1.00 files; the time runs from the press of
Apply to the completion message's window, as for the other applies, and the peak memory is
the VmHWM of the process that runs Update.exe."""

import os
import shutil
import subprocess
import time

import bench_runs
import fixture
import synthetic_game
from bench_figures import fastest, median
from fixture import GAME_FILES
from large_payloads import MiB, describe_size, file_digest

DELIVERIES = ("delta", "full")
DELIVERY_NAMES = {"delta": "delta delivery", "full": "full delivery"}
# The targets: the delta's apply at most 1.5 times the full file's by the medians, and its
# peak memory at most 40 MiB.
DELTA_RATIO = 1.5
DELTA_PEAK_KIB = 40 * 1024


class DeltaFigures:
    """The seconds of each timed apply per delivery; per delivery its memory (of the run with
    the highest peak), the message of a failed run, the sizes of its UpdateData.dat and of its
    zip; the load averages before the timed runs; the seconds the releases took (not
    counted)."""

    def __init__(self, size):
        self.size = size
        self.times = {kind: [] for kind in DELIVERIES}
        self.baseline_kib = {kind: None for kind in DELIVERIES}
        self.peak_kib = {kind: None for kind in DELIVERIES}
        self.failure = {kind: None for kind in DELIVERIES}
        self.archive_bytes = {kind: None for kind in DELIVERIES}
        self.zip_bytes = {kind: None for kind in DELIVERIES}
        self.loads = []
        self.release_seconds = None

    def median(self, kind):
        return median(self.times[kind])

    def record_memory(self, kind, baseline_kib, peak_kib):
        if peak_kib is not None and (self.peak_kib[kind] is None or peak_kib > self.peak_kib[kind]):
            self.peak_kib[kind], self.baseline_kib[kind] = peak_kib, baseline_kib


def make_deliveries(source, work, size, seed, figures, log):
    """The 1.00 and 1.01 files in work/1.00 and work/1.01, and the two deliveries made from
    them by tools/release.sh, in work/delta and work/full. Returns the three folders."""
    old, new = os.path.join(work, "1.00"), os.path.join(work, "1.01")
    for folder, files in ((old, fixture.old_game_bytes()), (new, fixture.new_game_bytes())):
        for name in ("pkadv.exe", "Instdata.pak"):
            fixture.write_bytes(os.path.join(folder, name), files[name])
    synthetic_game.write_shifted_archive(os.path.join(old, "Archive.dat"),
                                         os.path.join(new, "Archive.dat"), size, seed)
    started = time.monotonic()
    for kind in DELIVERIES:
        out = os.path.join(work, kind)
        command = [os.path.join(source, "tools", "release.sh"), "--payload", new, "--out", out,
                   "--no-check"] + (["--from", old] if kind == "delta" else [])
        log_path = os.path.join(work, kind + "-release.log")
        with open(log_path, "wb") as f:
            code = subprocess.run(command, cwd=source, stdin=subprocess.DEVNULL, stdout=f,
                                  stderr=subprocess.STDOUT, timeout=3600).returncode
        if code != 0:
            raise RuntimeError("tools/release.sh for the %s failed (exit code %d); see %s" % (
                DELIVERY_NAMES[kind], code, log_path))
        figures.archive_bytes[kind] = os.path.getsize(os.path.join(out, "UpdateData.dat"))
        figures.zip_bytes[kind] = os.path.getsize(out + ".zip")
        os.remove(out + ".zip")  # only its size is needed
    figures.release_seconds = time.monotonic() - started
    log("  both deliveries made by tools/release.sh in %.0f s (not timed): UpdateData.dat of "
        "%d bytes (delta) and %d bytes (full)" % (figures.release_seconds,
                                                   figures.archive_bytes["delta"],
                                                   figures.archive_bytes["full"]))
    return old, new, {kind: os.path.join(work, kind) for kind in DELIVERIES}


def lay_delivery(inst, delivery):
    """The payload folder holding the delivery's Update.exe and UpdateData.dat (second names
    where the file system allows: Update.exe only reads them)."""
    shutil.rmtree(inst.payload_dir, ignore_errors=True)
    os.makedirs(inst.payload_dir)
    for name in ("Update.exe", "UpdateData.dat"):
        source, target = os.path.join(delivery, name), os.path.join(inst.payload_dir, name)
        try:
            os.link(source, target)
        except OSError:
            shutil.copyfile(source, target)


def measure_delta(inst, size, args, map_watch, log):
    figures = DeltaFigures(size)
    work = os.path.join(inst.work, "delta-bench")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    old, new, deliveries = make_deliveries(args.source, work, size, size + 1, figures, log)
    expected = {name: file_digest(os.path.join(new, name)) for name in GAME_FILES}

    def apply(kind, timed):
        lay_delivery(inst, deliveries[kind])
        inst.lay_game()
        for name in GAME_FILES:
            shutil.copyfile(os.path.join(old, name), inst.install_path(name))
        inst.set_registry(inst.record_values())
        os.sync()
        watched = bench_runs.apply_watched(inst, args.watcher, map_watch)
        run = watched.run
        if not run.completed:
            figures.failure[kind] = run.message or \
                "no message (driver exit code %s)" % run.driver_code
            log("  %s failed: %s" % (DELIVERY_NAMES[kind], figures.failure[kind]))
            return
        if not timed:
            for name in GAME_FILES:
                if file_digest(inst.install_path(name)) != expected[name]:
                    figures.failure[kind] = "%s is not the 1.01 file after the apply" % name
                    log("  %s: %s" % (DELIVERY_NAMES[kind], figures.failure[kind]))
                    return
        figures.record_memory(kind, run.baseline_kib, run.peak_kib)
        log("  %s %.3f s, peak %s MiB" % (
            DELIVERY_NAMES[kind], watched.seconds,
            "%.1f" % (run.peak_kib / 1024) if run.peak_kib else "-"))
        if timed:
            figures.times[kind].append(watched.seconds)

    # Untimed, once each: the files read once, the result checked, a failure found early.
    for kind in DELIVERIES:
        apply(kind, False)
    for round_ in range(args.runs):
        for kind in DELIVERIES if round_ % 2 == 0 else DELIVERIES[::-1]:
            if figures.failure[kind]:
                continue
            figures.loads.append(os.getloadavg()[0])
            apply(kind, True)
    inst.clear()
    shutil.rmtree(work, ignore_errors=True)
    return figures


# --- the report and the plot's data -------------------------------------------------------

def _seconds(values):
    if not values:
        return "-"
    return " / ".join("%.3f" % v for v in (min(values), median(values), max(values)))


def _mib(kib):
    return "%.1f MiB" % (kib / 1024) if kib is not None else "-"


def report(out, f, runs):
    p = lambda *lines: print(*lines, sep="\n", file=out)  # noqa: E731
    p("### A delta delivery against the full file", "",
      "Archive.dat of %s: the 1.01 file differs from the 1.00 one in 12 regions of 64 KiB at "
      "scattered places and by one insertion of 256 KiB, so that everything after it shifts; "
      "pkadv.exe and Instdata.pak are small. Both deliveries made by tools/release.sh from "
      "the same files (the delta one with --from the 1.00 files), so both Update.exe are the "
      "same released build; each apply on a fresh installation of the 1.00 files, from the "
      "press of Apply to the completion message's window. %d rounds, the two taking turns "
      "(releases not timed: %.0f s). Load average (1 min) before the timed runs: %s." % (
          describe_size(f.size), runs, f.release_seconds or 0,
          "%.2f to %.2f" % (min(f.loads), max(f.loads)) if f.loads else "-"), "",
      "| delivery | UpdateData.dat | zip | apply, fastest / median / slowest (s) | "
      "before Apply (VmRSS) | peak (VmHWM) |", "|---|---|---|---|---|---|")
    for kind in DELIVERIES:
        p("| %s | %s bytes | %s bytes | %s | %s | %s |" % (
            DELIVERY_NAMES[kind], "{:,}".format(f.archive_bytes[kind] or 0),
            "{:,}".format(f.zip_bytes[kind] or 0),
            "failed: " + f.failure[kind] if f.failure[kind] else _seconds(f.times[kind]),
            _mib(f.baseline_kib[kind]), _mib(f.peak_kib[kind])))
    delta, full = f.median("delta"), f.median("full")
    ratio = delta / full if delta is not None and full else None
    peak = f.peak_kib["delta"]
    p("", "- The delta's apply at most %.1f times the full file's, by the medians: %s" % (
        DELTA_RATIO, "not measured" if ratio is None else "%s (%.2f: %.3f / %.3f s)" % (
            "**met**" if ratio <= DELTA_RATIO else "**not met**", ratio, delta, full)),
      "- Peak memory of the delta's apply at most %d MiB: %s" % (
          DELTA_PEAK_KIB // 1024, "not measured" if peak is None else "%s (%s)" % (
              "**met**" if peak <= DELTA_PEAK_KIB else "**not met**", _mib(peak))), "")


DATA_COLUMNS = ("delivery", "median_s", "fastest_s", "peak_mib", "zip_mib")


def write_data(path, f):
    """Per delivery, its median and fastest apply, its peak and its zip: what
    tools/bench/plot.gp draws from --delta-data."""
    def cell(value, scale=1.0):
        return "?" if value is None else "%.4f" % (value / scale)

    with open(path, "w") as out:
        out.write("# " + "\t".join(DATA_COLUMNS) + "\n")
        for kind in DELIVERIES:
            out.write("\t".join([
                '"%s"' % DELIVERY_NAMES[kind], cell(f.median(kind)),
                cell(fastest(f.times[kind])), cell(f.peak_kib[kind], 1024),
                cell(f.zip_bytes[kind], MiB)]) + "\n")
