#!/usr/bin/env python3
"""What a delta delivery weighs against the full one and against a standard encoder's
deltas, on a synthetic game (tools/bench/synthetic_game.py, made from --seed: the same seed
gives the same bytes, so the same figures).

  tools/bench/delivery_size.py [--seed N] [--work FOLDER] [--data FILE] [--keep]

Prints, in bytes:
- the full delivery's zip (tools/release.sh --payload NEW --out DIR --no-check);
- the standard deltas: per game file `xdelta3 -e -9 -S none -B <file size>` against its 1.00
  file (xdelta3's smallest source window, 512 KiB, for a smaller file), each deflated by
  `gzip -9`, summed, plus the delivery's Update.exe;
- the delta delivery's zip (tools/release.sh --payload NEW --from OLD --out DIR --no-check),
  and its ratio to the standard deltas plus Update.exe (target: at most 1.15).
--data writes the three sizes as a table for tools/bench/plot.gp. Not part of the test
command: it builds the release's Update.exe twice (the win32 preset, in the release's own
build folders) and takes a minute or two. Exit code 0 when the target is met, 1 when not, 2
when something could not be made."""

import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)

import synthetic_game  # noqa: E402
from synthetic_game import GAME_FILES  # noqa: E402

TARGET_RATIO = 1.15
XDELTA_SMALLEST_WINDOW = 512 * 1024


def standard_delta(old, new, out):
    """The deflated size of xdelta3's plain delta of `new` from `old`, kept in `out`."""
    window = max(os.path.getsize(old), XDELTA_SMALLEST_WINDOW)
    subprocess.run(["xdelta3", "-e", "-f", "-9", "-S", "none", "-B", str(window), "-s", old,
                    new, out], check=True, stdin=subprocess.DEVNULL)
    with open(out + ".gz", "wb") as deflated:
        subprocess.run(["gzip", "-9", "-n", "-c", out], check=True, stdout=deflated)
    return os.path.getsize(out), os.path.getsize(out + ".gz")


def release(payload, out, log, old=None):
    """tools/release.sh without the trial under Wine; its output goes to `log`."""
    command = [os.path.join(TOP, "tools", "release.sh"), "--payload", payload, "--out", out,
               "--no-check"] + (["--from", old] if old else [])
    with open(log, "wb") as f:
        code = subprocess.run(command, cwd=TOP, stdin=subprocess.DEVNULL, stdout=f,
                              stderr=subprocess.STDOUT).returncode
    if code != 0:
        raise RuntimeError("%s failed (exit code %d); see %s" % (" ".join(command), code, log))
    return out + ".zip"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--work", default=os.path.join(TOP, "build", "delivery-size"))
    parser.add_argument("--data", help="where to write the sizes for tools/bench/plot.gp")
    parser.add_argument("--keep", action="store_true", help="keep the game files and deliveries")
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    old, new, deltas = (os.path.join(work, name) for name in ("1.00", "1.01", "xdelta3"))
    os.makedirs(deltas)
    try:
        synthetic_game.write_game(old, new, args.seed)
        print("Synthetic game, seed %d:" % args.seed)
        rows = []
        for name in GAME_FILES:
            raw, deflated = standard_delta(os.path.join(old, name), os.path.join(new, name),
                                           os.path.join(deltas, name + ".vcdiff"))
            rows.append((name, os.path.getsize(os.path.join(old, name)),
                         os.path.getsize(os.path.join(new, name)), raw, deflated))
        print("| file | 1.00 | 1.01 | xdelta3 delta | deflated |", "|---|---|---|---|---|",
              sep="\n")
        for row in rows:
            print("| %s | %d | %d | %d | %d |" % row)

        full_zip = release(new, os.path.join(work, "full"), os.path.join(work, "full.log"))
        delta_zip = release(new, os.path.join(work, "delta"), os.path.join(work, "delta.log"),
                            old)
        update = os.path.getsize(os.path.join(work, "delta", "Update.exe"))
        standard = sum(row[4] for row in rows) + update
        ours = os.path.getsize(delta_zip)
        ratio = ours / standard
        print()
        print("| delivery | bytes |", "|---|---|", sep="\n")
        print("| full delivery, zip | %d |" % os.path.getsize(full_zip))
        print("| xdelta3 deltas deflated (%d) + Update.exe (%d) | %d |" % (
            standard - update, update, standard))
        print("| delta delivery, zip | %d |" % ours)
        print()
        met = ratio <= TARGET_RATIO
        print("Delta delivery / (deflated deltas + Update.exe): %.3f; target at most %.2f: %s"
              % (ratio, TARGET_RATIO, "met" if met else "NOT met"))
        print("Delta delivery / full delivery: %.4f" % (ours / os.path.getsize(full_zip)))
        if args.data:
            with open(args.data, "w") as out:
                out.write("# delivery\tbytes\n")
                out.write('"full delivery"\t%d\n' % os.path.getsize(full_zip))
                out.write('"xdelta3 + Update.exe"\t%d\n' % standard)
                out.write('"delta delivery"\t%d\n' % ours)
        return 0 if met else 1
    except (OSError, RuntimeError, subprocess.CalledProcessError) as error:
        print("delivery_size: %s" % error, file=sys.stderr)
        return 2
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
