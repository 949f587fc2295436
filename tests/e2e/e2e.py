#!/usr/bin/env python3
"""End-to-end runs of the real Update.exe under Wine.

  e2e.py --work DIR setup --driver uidriver.exe [--locale LOCALE]
                                                  start Xvfb (when there is no DISPLAY) and
                                                  make a new Wine prefix for this run, whose
                                                  programs run under LOCALE (ja_JP.UTF-8:
                                                  code page 932; C.UTF-8: 1252)
  e2e.py --work DIR run SCENARIO --update Update.exe --packer updpack [--planted-dll DLL]
  e2e.py --work DIR teardown                      end the run's wineserver and Xvfb
  e2e.py list [--locale LOCALE]                   the scenarios' names; for another locale
                                                  than the Japanese one, those that run
                                                  there too

CTest runs setup and teardown as the fixture of the scenarios, one scenario at a time.
Exit code 0 when the step passed."""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fixture  # noqa: E402
import large_payloads  # noqa: E402
import locales  # noqa: E402
import long_apply  # noqa: E402
import planted_dlls  # noqa: E402
import scenarios  # noqa: E402
import winebox  # noqa: E402

scenarios.SCENARIOS.update(large_payloads.SCENARIOS)
scenarios.SCENARIOS.update(long_apply.SCENARIOS)
scenarios.SCENARIOS.update(planted_dlls.SCENARIOS)
scenarios.SCENARIOS.update(locales.SCENARIOS)

# Under another locale than the Japanese one: the scenarios whose names are ASCII, the whole
# update at once, and the scenes of locales.py. (per_user_save_folder installs the game in a
# Japanese folder, which locales.japanese_install_folder covers there; the long applies and
# the large payloads measure the copy, which no code page changes.)
OTHER_LOCALE_SCENARIOS = [
    "completed_update", "loose_file_overrides_member", "reapply_declined", "reapply_accepted",
    "not_installed", "dialog_dismissed", "target_in_use", "missing_payload",
    "missing_install_folder", "second_instance", "killed_while_writing",
    "dlls_in_download_folder"] + sorted(locales.SCENARIOS)


# CTest's SKIP_RETURN_CODE for the scenarios.
SKIPPED = 77


def session_file(work):
    return os.path.join(work, "session.json")


def setup(args):
    os.makedirs(args.work, exist_ok=True)
    display, xvfb_pid = os.environ.get("DISPLAY", ""), None
    if not display:
        display, xvfb_pid = winebox.start_xvfb(os.path.join(args.work, "xvfb.log"))
    session = winebox.new_session(args.work, display, xvfb_pid, args.driver, args.locale)
    # Saved first, so that teardown can end Xvfb even when making the prefix fails.
    winebox.save_session(session_file(args.work), session)
    started = time.monotonic()
    winebox.make_prefix(session["prefix"], display)
    print("Wine prefix %s ready on display %s after %.0f s" %
          (session["prefix"], display, time.monotonic() - started))
    return 0


def run(args):
    session = winebox.load_session(session_file(args.work))
    if winebox.is_32bit_program(args.update) and not winebox.runs_32bit():
        print("SKIPPED: %s is a 32-bit program, and this machine's kernel does not run "
              "32-bit programs, so Wine cannot start it; the win64 build runs the same "
              "scenarios on a 64-bit Update.exe" % args.update)
        return SKIPPED
    work = os.path.join(args.work, args.scenario)
    os.makedirs(work, exist_ok=True)
    inst = fixture.Installation(session, work, os.path.abspath(args.update),
                                os.path.abspath(args.packer))
    if args.planted_dll:
        inst.planted_dll = os.path.abspath(args.planted_dll)
    return run_scenario(args.scenario, scenarios.SCENARIOS[args.scenario], inst)


def run_scenario(name, scenario, inst):
    """Runs scenario(inst, checks), prints its time and every mismatch it found, and returns
    the step's exit code."""
    checks = scenarios.Checks()
    started = time.monotonic()
    scenario(inst, checks)
    print("%s: %.0f s; the programs' output is in %s" %
          (name, time.monotonic() - started, inst.work))
    for failure in checks.failures:
        print("FAILED: " + failure)
    return 1 if checks.failures else 0


def teardown(args):
    try:
        winebox.stop_session(winebox.load_session(session_file(args.work)))
    except winebox.WineError:
        pass
    return 0


def step_main(doc, name, scenario_names, steps, add_run_options=None, locale_names=None):
    """The command line of a runner of scenarios: setup, run SCENARIO, teardown and list, each
    step a function of the parsed arguments in `steps`. Returns the exit code."""
    parser = argparse.ArgumentParser(description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--work", help="folder of this run's prefix, state and logs")
    commands = parser.add_subparsers(dest="step", required=True)
    p = commands.add_parser("setup")
    p.add_argument("--driver", required=True)
    p.add_argument("--locale", default=winebox.JAPANESE)
    p = commands.add_parser("run")
    p.add_argument("scenario", choices=sorted(scenario_names))
    p.add_argument("--update", required=True)
    p.add_argument("--packer", required=True)
    if add_run_options:
        add_run_options(p)
    commands.add_parser("teardown")
    p = commands.add_parser("list")
    p.add_argument("--locale", default=winebox.JAPANESE)
    args = parser.parse_args()
    if args.step == "list":
        names = list(scenario_names)
        if args.locale != winebox.JAPANESE and locale_names is not None:
            names = locale_names
        print(";".join(names))
        return 0
    if not args.work:
        parser.error("--work is required")
    args.work = os.path.abspath(args.work)
    try:
        return steps[args.step](args)
    except winebox.WineError as error:
        print("%s: %s" % (name, error), file=sys.stderr)
        return 1


def main():
    def add_planted_dll(run_parser):
        run_parser.add_argument("--planted-dll",
                                help="the DLL that dlls_in_download_folder plants")
    return step_main(__doc__, "e2e", scenarios.SCENARIOS,
                     {"setup": setup, "run": run, "teardown": teardown}, add_planted_dll,
                     OTHER_LOCALE_SCENARIOS)


if __name__ == "__main__":
    sys.exit(main())
