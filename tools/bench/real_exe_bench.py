#!/usr/bin/env python3
"""The real Update.exe under Wine against this machine's own limit: for loose pkadv.exe
payloads of several sizes, the time from pressing Apply to the completion message, of a plain
Update.exe and of one with the payload's digests built in (pinned), against a plain and a
durable copy of the same bytes on the same file system and one SHA-256 pass over them; the
copy phase of each Apply, read from its progress bar; the peak memory of the Linux process
that runs Update.exe. Prints a markdown report.

  real_exe_bench.py --update Update.exe --driver uidriver.exe --packer updpack
                    --hasher hash_rate.exe --watcher progress_watch.exe
                    --source SOURCE --preset PRESET --pinned-builds FOLDER
                    [--dir FOLDER] [--sizes MiB,MiB,...] [--runs N] [--data FILE]
                    [--delta-size MiB] [--delta-data FILE]

FOLDER (default: the current directory) is on the file system to measure: the run makes a
Wine prefix of its own in a subfolder there and removes it at the end. It starts its own
Xvfb. Per size, the pinned Update.exe is built from SOURCE with PRESET in a fresh folder,
--pinned-builds plus the size in MiB (not timed). After one untimed run of each kind, the
six kinds take turns for N rounds (default 3); the fastest of each is reported, with the
spread. Progress and every run's figures go to stderr; --data writes the figures the plot
draws (tools/bench/plot.gp).

- Apply, pinned apply: the UI driver presses Apply; the time runs from the driver's report of
  the press (read every millisecond) to the moment the X server maps the completion
  message's window (an X event, not a poll). The updater replaces pkadv.exe and the two data
  files, resets the save data, writes Install.ini and records the version. Its copy phase:
  tools/bench/windows/progress_watch.exe, from the progress bar's appearance to its end.
- Plain copy: pkadv.exe and the two data files read from the same sources (the loose file,
  the archive's members) and written to files of their own through one buffer of 4 MiB
  (the copies' own; the updater copies in pieces of 1 MiB), no flush.
- Durable copy: the same, each written beside its file, flushed (fsync), renamed over it,
  and the folder flushed: the guarantee the updater gives.
- SHA-256 pass: pkadv.exe and UpdateData.dat read in the updater's pieces of 1 MiB and hashed
  by CryptoAPI in a Windows program of the same build under Wine
  (tools/bench/windows/hash_rate.exe), and by sha256sum; and by the updater's own SHA-256 in
  that program, with the processor's SHA extensions where it has them and with the portable
  code.
- Memory: VmRSS of the Wine process running Update.exe before Apply, and its VmHWM while the
  completion message is up (see tests/e2e/large_payloads.py).
- With --delta-size: a delta delivery of an Archive.dat of that size against the full one,
  both made by tools/release.sh from SOURCE, medians of N rounds with the peak memory of each
  (tools/bench/delta_bench.py); --delta-data writes its figures for the plot.
Before each timed run the previous one's output is removed and the file system synced.

The payloads are sparse files (tests/e2e/large_payloads.py); the targets are real bytes."""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import bench_figures  # noqa: E402
import delta_bench  # noqa: E402
import bench_report  # noqa: E402
import bench_runs  # noqa: E402
import fixture  # noqa: E402
import large_payloads  # noqa: E402
import winebox  # noqa: E402
from bench_figures import APPLIES, KINDS, KIND_NAMES, Figures  # noqa: E402
from large_payloads import MiB, describe_size  # noqa: E402

PAYLOAD_FOLDER = "C:\\payload"


def build_pinned(args, size, digests, log):
    """Update.exe with `digests` (pkadv.exe, Archive.dat, Instdata.pak) built in, in a fresh
    folder of its own; returns its path and the seconds the build took."""
    folder = os.path.abspath("%s-%d" % (args.pinned_builds, size // MiB))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    build_log = os.path.join(folder, "build.log")
    started = time.monotonic()
    with open(build_log, "wb") as out:
        for command in (["cmake", "--preset", args.preset, "-S", args.source, "-B", folder,
                         "-DBUILD_TESTING=OFF", "-DUPDATER_PAYLOAD_SHA256=" + ";".join(digests)],
                        ["cmake", "--build", folder, "--target", "Update", "-j2"]):
            if subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                              timeout=1800).returncode != 0:
                raise RuntimeError("the pinned build failed; see " + build_log)
    seconds = time.monotonic() - started
    log("  pinned Update.exe built in %.0f s (not timed): %s" % (seconds, folder))
    return os.path.join(folder, "front", "Update.exe"), seconds


def measure_size(inst, size, args, map_watch, log):
    figures = Figures(size)
    large_payloads.lay_large_payload(inst, size, seed=size)
    payload = os.path.join(inst.payload_dir, "pkadv.exe")
    archive = os.path.join(inst.payload_dir, "UpdateData.dat")
    members = bench_runs.archive_members(inst.packer, archive)
    sources = [(payload, 0, size, "pkadv.exe")] + [
        (archive, members[name][0], members[name][1], name) for name in fixture.GAME_FILES[1:]]
    copies = os.path.join(winebox.drive_c(inst.session), "copies")

    expected = bench_runs.hash_pass_sha256sum([payload]).digests[0]
    new = fixture.new_game_bytes()
    digests = [expected] + [hashlib.sha256(new[name]).hexdigest()
                            for name in fixture.GAME_FILES[1:]]
    pinned, figures.build_seconds = build_pinned(args, size, digests, log)
    exes = {"apply": os.path.abspath(args.update), "pinned": pinned}

    # On this virtual machine, memory that has been free for a second or more is handed back
    # to the host, and writing a file into it costs two to three times as much as into memory
    # freed just before (a durable copy of 512 MiB: 0.5 s right after the last one's output was
    # removed, 1.1 to 1.7 s after a pause of 1 to 8 s). Every Apply frees its previous target
    # when the game is laid out again, seconds before the press. So each copy, too, removes its
    # previous output and waits as long before it starts: the median of the applies' waits.
    waits = []

    def apply(kind, timed):
        shutil.copyfile(exes[kind], os.path.join(inst.payload_dir, "Update.exe"))
        inst.lay_game()
        freed = time.monotonic()
        inst.set_registry(inst.record_values())
        os.sync()
        watched = bench_runs.apply_watched(inst, args.watcher, map_watch)
        run = watched.run
        if not run.completed:
            figures.failure[kind] = run.message or \
                "no message (driver exit code %s)" % run.driver_code
            log("  %s failed: %s" % (KIND_NAMES[kind], figures.failure[kind]))
            return
        figures.record_memory(kind, run.baseline_kib, run.peak_kib)
        waits.append(run.clicked_at - freed)
        log("  %s %.3f s, copy phase %s, peak %s MiB" % (
            KIND_NAMES[kind], watched.seconds,
            "%.3f s" % watched.copy_phase if watched.copy_phase is not None else "-",
            "%.1f" % (run.peak_kib / 1024) if run.peak_kib else "-"))
        if timed:
            figures.times[kind].append(watched.seconds)
            if watched.copy_phase is not None:
                figures.copy_phases[kind].append(watched.copy_phase)

    def copy(kind, timed):
        shutil.rmtree(copies, ignore_errors=True)
        os.makedirs(copies)
        for name in fixture.GAME_FILES:
            fixture.write_bytes(os.path.join(copies, name), b"old contents of the game file")
        os.sync()
        wait = bench_figures.median(waits) or 0
        time.sleep(wait)
        started = time.monotonic()
        bench_runs.copy_files(sources, copies, kind == "durable")
        seconds = time.monotonic() - started
        log("  %s %.3f s (after %.1f s)" % (KIND_NAMES[kind], seconds, wait))
        if timed:
            figures.times[kind].append(seconds)

    def hash_pass(kind, timed):
        os.sync()
        if kind == "hash":
            result = bench_runs.hash_pass_wine(
                inst, args.hasher, [PAYLOAD_FOLDER + "\\pkadv.exe",
                                    PAYLOAD_FOLDER + "\\UpdateData.dat"])
        else:
            result = bench_runs.hash_pass_sha256sum([payload, archive])
        if result.digests[0] != expected:
            raise RuntimeError("%s hashed pkadv.exe to %s, not %s" % (
                KIND_NAMES[kind], result.digests[0], expected))
        log("  %s %.3f s%s" % (KIND_NAMES[kind], result.seconds,
                               ", in CryptHashData %.3f s" % result.hashing
                               if result.hashing is not None else ""))
        if timed:
            figures.times[kind].append(result.seconds)
            if result.hashing is not None:
                figures.hashing.append(result.hashing)
        if kind == "hash" and timed:
            # The updater's own SHA-256 over the same bytes, both ways of hashing blocks.
            for by in ("updater", "portable"):
                own = bench_runs.hash_pass_wine(
                    inst, args.hasher, [PAYLOAD_FOLDER + "\\pkadv.exe",
                                        PAYLOAD_FOLDER + "\\UpdateData.dat"], by)
                if own.digests[0] != expected:
                    raise RuntimeError("hash_rate --by %s hashed pkadv.exe to %s, not %s" % (
                        by, own.digests[0], expected))
                log("  the updater's SHA-256 (%s) %.3f s, hashing %.3f s" % (
                    by, own.seconds, own.hashing))
                figures.own_hashing[by].append(own.hashing)

    steps = {"apply": apply, "pinned": apply, "copy": copy, "durable": copy,
             "hash": hash_pass, "sha256sum": hash_pass}
    # Untimed, once each: the sources read once, and a failing apply found before the rounds.
    for kind in ("apply", "pinned", "copy", "hash", "sha256sum"):
        steps[kind](kind, False)
    for round_ in range(args.runs):
        # Each round starts with the next kind, so that none always follows the same one.
        for kind in KINDS[round_ % len(KINDS):] + KINDS[:round_ % len(KINDS)]:
            if kind in APPLIES and figures.failure[kind]:
                continue
            figures.loads.append(os.getloadavg()[0])
            steps[kind](kind, True)
    inst.clear()
    shutil.rmtree(copies, ignore_errors=True)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("--update", "--driver", "--packer", "--hasher", "--watcher", "--source",
                 "--preset", "--pinned-builds"):
        parser.add_argument(name, required=True)
    parser.add_argument("--dir", default=".")
    parser.add_argument("--sizes", default="1,64,512,1024,2048",
                        help="payload sizes in MiB (default: 1,64,512,1024,2048)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--data", help="where to write the figures the plot draws")
    parser.add_argument("--note", default="", help="a line for the report's heading")
    parser.add_argument("--delta-size", type=float, default=0,
                        help="Archive.dat's size in MiB for the delta delivery against the "
                        "full one (default: 0, not measured)")
    parser.add_argument("--delta-data", help="where to write the delta figures the plot draws")
    args = parser.parse_args()
    sizes = [int(float(s) * MiB) for s in args.sizes.split(",") if s]
    delta_size = int(args.delta_size * MiB)
    if delta_size and args.preset != "win32":
        print("real_exe_bench: the delta delivery is made by tools/release.sh, whose Update.exe "
              "is the win32 build, which this kernel cannot run: not measured", file=sys.stderr)
        delta_size = 0
    update = os.path.abspath(args.update)
    # The Windows programs are started from the scene's folder.
    args.source, args.hasher, args.watcher = (os.path.abspath(path) for path in (
        args.source, args.hasher, args.watcher))
    if winebox.is_32bit_program(update) and not winebox.runs_32bit():
        print("real_exe_bench: %s is a 32-bit program and this kernel runs no 32-bit programs; "
              "measure the win64 build" % update, file=sys.stderr)
        return 1

    work = os.path.join(os.path.abspath(args.dir), "real-exe-bench-%d" % os.getpid())
    os.makedirs(work)
    # The largest payload and its copy; for the delta, the 1.00 and 1.01 files, the full
    # delivery, the installed file and the copy made beside it.
    needed = max(sizes + [0]) + 512 * MiB
    needed = max(needed, 5 * delta_size + 512 * MiB)
    if large_payloads.free_bytes(work) < needed:
        print("real_exe_bench: needs %s free in %s" % (describe_size(needed), work),
              file=sys.stderr)
        shutil.rmtree(work)
        return 1

    def log(text):
        print(text, file=sys.stderr, flush=True)

    display, xvfb_pid = winebox.start_xvfb(os.path.join(work, "xvfb.log"))
    session = winebox.new_session(work, display, xvfb_pid, args.driver)
    map_watch = None
    try:
        log("making a Wine prefix in %s" % session["prefix"])
        winebox.make_prefix(session["prefix"], display)
        try:
            map_watch = bench_runs.MapWatch(display)
        except OSError as error:
            log("no X events (%s): the apply ends when the driver sees the message" % error)
        inst = fixture.Installation(session, os.path.join(work, "scene"), update,
                                    os.path.abspath(args.packer))
        os.makedirs(inst.work)
        figures = []
        for size in sizes:
            log("payload %s" % describe_size(size))
            figures.append(measure_size(inst, size, args, map_watch, log))
        delta = None
        if delta_size:
            log("delta delivery, Archive.dat of %s" % describe_size(delta_size))
            delta = delta_bench.measure_delta(inst, delta_size, args, map_watch, log)
        if figures:
            builds = [f.build_seconds for f in figures]
            pinned_note = ("Pinned Update.exe: built per payload size with its digests in a "
                           "fresh folder (%.0f to %.0f s each, not counted)" % (
                               min(builds), max(builds)))
            bench_report.report(sys.stdout, update, pinned_note, figures, args.runs, args.note)
            if args.data:
                bench_figures.write_data(args.data, figures)
        if delta:
            if not figures:
                print("## The real Update.exe under Wine\n")
            delta_bench.report(sys.stdout, delta, args.runs)
            if args.delta_data:
                delta_bench.write_data(args.delta_data, delta)
    finally:
        if map_watch:
            map_watch.close()
        winebox.stop_session(session)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
