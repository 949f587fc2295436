#!/usr/bin/env python3
"""Tries a delivery before it ships: under Wine, on a sample installation of the game, the
delivered Update.exe, started from the delivery folder, applies the delivered UpdateData.dat;
then each installed game file must equal its input file byte for byte.

  check_delivery.py --delivery DIR --payload DIR --driver uidriver.exe [--from DIR]

With --from (a delivery of deltas from 1.00), the sample installation holds the 1.00 files of
that folder; before the apply, the same installation with one file that comes as a delta
changed by a byte must be refused, with the message that names it and nothing changed.

It runs in a Wine prefix and on an Xvfb display of its own, in a temporary folder, and
removes both afterwards. Exit code 0 when the delivery applied as it should, 1 when it did
not, 77 when this machine cannot run the delivered program (a 32-bit Update.exe where Wine
runs no 32-bit programs)."""

import argparse
import ctypes
import os
import struct
import shutil
import signal
import sys
import tempfile
import time

E2E = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e")
sys.path.insert(0, os.path.normpath(E2E))

import fixture  # noqa: E402
import scenarios  # noqa: E402
import winebox  # noqa: E402
from texts import CAPTION, dialog_lines, message_lines, not_the_old_file  # noqa: E402

CANNOT_RUN = 77
PR_SET_PDEATHSIG = 1


def read_payload(folder):
    return {name: fixture.read_bytes(os.path.join(folder, name)) for name in fixture.GAME_FILES}


def listing(folder):
    return sorted(os.listdir(folder))


def delta_members(archive):
    """The game files that the archive carries as deltas (members NAME.vcdiff)."""
    with open(archive, "rb") as f:
        header = f.read(16).ljust(16, b"\0")
        width = 32 if header[11] == 0x32 else 16
        count = struct.unpack_from("<I", header, 12)[0]
        slots = f.read(count * width)
    names = [slots[i * width:(i + 1) * width].split(b"\0", 1)[0].decode("ascii", "replace")
             for i in range(count)]
    return [name[:-len(".vcdiff")] for name in names if name.endswith(".vcdiff")]


def lay_sample(inst, old):
    inst.clear()
    inst.lay_game()
    for name, data in (old or {}).items():
        fixture.write_bytes(inst.install_path(name), data)
    inst.set_registry(inst.record_values('"Version"=hex:e8,03,00,00'))


def modified_game_refused(checks, inst, old, name):
    """One installed file that the delivery's delta cannot apply to: the message naming it,
    and every file and the record as they were."""
    lay_sample(inst, old)
    changed = bytearray(old[name])
    changed[len(changed) // 2] ^= 0x01
    fixture.write_bytes(inst.install_path(name), bytes(changed))
    files_before = {n: fixture.read_bytes(inst.install_path(n)) for n in fixture.GAME_FILES}
    record_before = inst.record()
    folder_before = sorted(os.listdir(inst.install_path()))
    outcome = scenarios.run_update(inst, ["dialog", CAPTION, "click", "1", "msgbox", "OK", "gone"])
    scenarios.check_run(checks, outcome, dialog_lines("1.000", inst.install_folder) +
                        ["clicked\t1"] +
                        message_lines(CAPTION, not_the_old_file(name), "dialog", "1", "OK") +
                        ["gone"])
    for n, data in files_before.items():
        checks.file("game file %s after the refusal" % n, inst.install_path(n), data)
    checks.equal("the record after the refusal", inst.record(), record_before)
    checks.equal("the install folder's files after the refusal",
                 sorted(os.listdir(inst.install_path())), folder_before)


def try_delivery(session, work, delivery, payload, old=None):
    """Runs the delivery on a sample installation (of the 1.00 files `old`, where given);
    returns the mismatches found."""
    inst = fixture.Installation(session, work, os.path.join(delivery, "Update.exe"), None)
    inst.install_folder = inst.program_files() + "\\Quelm\\ぴこぺこらんど"
    # Started where the player starts it: from the delivery folder itself.
    inst.payload_dir = delivery
    before = listing(delivery)

    checks = scenarios.Checks()
    deltas = delta_members(os.path.join(delivery, "UpdateData.dat")) if old else []
    if deltas:
        modified_game_refused(checks, inst, old, deltas[-1])
    lay_sample(inst, old)
    outcome = scenarios.run_update(inst, ["dialog", CAPTION, "click", "1", "msgbox", "OK", "gone"])
    scenarios.check_run(checks, outcome, scenarios.completed_lines("1.000", inst.install_folder))
    scenarios.check_game_files(checks, inst, fixture.GAME_FILES, payload)
    checks.equal("the recorded version", (inst.record() or {}).get("Version"), fixture.VERSION_1010)
    checks.equal("the delivery folder's files after the run", listing(delivery), before)
    return checks.failures


def end_with_parent():
    """Has the kernel send SIGTERM to this process when the one that started it ends, even by
    SIGKILL: a trial whose release is gone ends its Wine session and Xvfb instead of running
    on."""
    parent = os.getppid()
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except (OSError, AttributeError):
        return
    if os.getppid() != parent:
        sys.exit(128 + signal.SIGTERM)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--delivery", required=True, help="folder with Update.exe and UpdateData.dat")
    parser.add_argument("--payload", required=True, help="folder with the game files it must install")
    parser.add_argument("--driver", required=True, help="the UI driver, uidriver.exe")
    parser.add_argument("--from", dest="old",
                        help="folder with the 1.00 game files the delivery's deltas apply to")
    args = parser.parse_args()
    delivery = os.path.abspath(args.delivery)
    update = os.path.join(delivery, "Update.exe")

    if winebox.is_32bit_program(update) and not winebox.runs_32bit():
        print("check_delivery: the delivered Update.exe is a 32-bit program, and this machine's "
              "Wine runs no 32-bit programs (a kernel without 32-bit emulation, or no wine32)",
              file=sys.stderr)
        return CANNOT_RUN

    # Ended from outside (release.sh stopped or killed, the terminal closed), it still removes
    # what it made: the cleanup below runs on SystemExit and KeyboardInterrupt.
    for stop in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(stop, lambda number, frame: sys.exit(128 + number))
    end_with_parent()
    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="check-delivery-")
    # Wine keeps its server's socket in a folder of its own under TMPDIR and leaves it there:
    # inside the work folder, it goes with it.
    os.environ["TMPDIR"] = work
    session = None
    try:
        display, xvfb_pid = winebox.start_xvfb(os.path.join(work, "xvfb.log"))
        # For a later release, should this one be killed before it ends its Xvfb.
        with open(os.path.join(work, "xvfb.pid"), "w") as f:
            f.write("%d\n" % xvfb_pid)
        session = winebox.new_session(work, display, xvfb_pid, args.driver)
        winebox.make_prefix(session["prefix"], display)
        old = read_payload(os.path.abspath(args.old)) if args.old else None
        failures = try_delivery(session, work, delivery,
                                read_payload(os.path.abspath(args.payload)), old)
    except winebox.WineError as error:
        failures = ["Wine: %s" % error]
    finally:
        if session:
            winebox.stop_session(session)
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        for failure in failures:
            print("check_delivery: FAILED: " + failure, file=sys.stderr)
        return 1
    print("applied on a sample installation under Wine in %.0f s: the completion message, "
          "version 1.01 recorded, and each game file equal to its input file%s" %
          (time.monotonic() - started,
           "; a 1.00 file changed by a byte refused with nothing changed" if args.old else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
