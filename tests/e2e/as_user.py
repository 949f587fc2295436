#!/usr/bin/env python3
"""End-to-end runs of the real Update.exe under Wine as an ordinary user, where file modes
count: a player's account, not root, which every mode bit binds.

  as_user.py --work DIR setup --driver uidriver.exe   make the user if missing, start an
                                                      Xvfb it may draw on, make its prefix
  as_user.py --work DIR run SCENARIO --update Update.exe --packer updpack [--rounds N]
  as_user.py --work DIR teardown                      end its wineserver and the Xvfb,
                                                      remove its prefix
  as_user.py list                                     the scenarios' names

Root runs this script and lays out each scenario's files; every Wine program of the run (the
prefix's making, reg.exe, Update.exe, the UI driver) runs as the user USER_NAME, through a
small loader script that drops to that user. The prefix, the install folder, the payload
folder and copies of the programs are kept where that user can reach them. Not run as root,
or where the user cannot be made or switched to, every step exits with 77 (CTest's skip) and
says why. Exit code 0 when the step passed."""

import hashlib
import os
import pwd
import shlex
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e  # noqa: E402
import fixture  # noqa: E402
import scenarios  # noqa: E402
import winebox  # noqa: E402
from fixture import GAME_FILES, VERSION_1010  # noqa: E402
from scenarios import (CAPTION, Checks, check_game_files, check_run, check_saves,  # noqa: E402
                       check_untouched, completed_lines, escaped, failed_lines, ini_bytes,
                       run_update, standard_installation)
from texts import dialog_lines, escaped as escaped_text, no_room  # noqa: E402

SKIPPED = 77
USER_NAME = "e2e-player"
# Payload of the watched-staging scenario: large enough that writing it takes a while, so
# the watcher is polling when the updater lets the staging file go.
WATCHED_PAYLOAD_BYTES = 32 * 1024 * 1024
WATCHER_HOLD_MS = 500
WATCHER_ROUNDS = 3
# One more round where the watcher outlasts the 1.55 s of the move's tries: the updater
# writes in place, and removes the staging file once the watcher lets it go.
LONG_HOLD_MS = 2500


# --- the user -------------------------------------------------------------------------------

def user_command(user, args):
    """`args` run as `user`: its ids and groups, its home, no runtime folder of root's."""
    return ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--init-groups",
            "env", "-u", "XDG_RUNTIME_DIR", "HOME=" + user.pw_dir, "USER=" + user.pw_name,
            "LOGNAME=" + user.pw_name] + args


def run_as(user, args, env=None, timeout=120):
    return subprocess.run(user_command(user, args), env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=timeout).returncode


def the_user():
    """The user's password entry, made with `useradd -m` when missing; or the reason why
    these scenarios cannot run as that user."""
    if os.geteuid() != 0:
        return None, ("not run as root: only root can make the user %s, switch to it, hand it "
                      "files and mount a small file system" % USER_NAME)
    try:
        user = pwd.getpwnam(USER_NAME)
    except KeyError:
        if shutil.which("useradd") is None:
            return None, "useradd is missing, so the user %s cannot be made" % USER_NAME
        # Another run may make it at the same moment: then this one fails, and the look
        # after it finds the user all the same.
        subprocess.run(["useradd", "-m", USER_NAME], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        try:
            user = pwd.getpwnam(USER_NAME)
        except KeyError:
            return None, "useradd -m %s did not make the user" % USER_NAME
    if shutil.which("setpriv") is None:
        return None, "setpriv (util-linux) is missing, so nothing can run as %s" % USER_NAME
    try:
        switched = run_as(user, ["sh", "-c", 'test "$(id -u)" = %d' % user.pw_uid], timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        switched = str(error)
    if switched != 0:
        return None, "cannot switch to the user %s with setpriv (%s)" % (USER_NAME, switched)
    return user, None


def give(user, path):
    """`path` and everything in it owned by the user."""
    os.chown(path, user.pw_uid, user.pw_gid, follow_symlinks=False)
    for folder, dirs, files in os.walk(path):
        for name in dirs + files:
            os.chown(os.path.join(folder, name), user.pw_uid, user.pw_gid, follow_symlinks=False)


def user_may_write(user, path):
    return run_as(user, ["test", "-w", path]) == 0


def mounts_under(path):
    """Mount points at or below `path`, deepest first."""
    points = []
    with open("/proc/self/mounts") as f:
        for line in f:
            point = line.split()[1].replace("\\040", " ")
            if point == path or point.startswith(path.rstrip("/") + "/"):
                points.append(point)
    return sorted(points, key=len, reverse=True)


def unmount_under(path):
    for point in mounts_under(path):
        if subprocess.run(["umount", point], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=60).returncode != 0:
            subprocess.run(["umount", "-l", point], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)


# --- the session ----------------------------------------------------------------------------

def session_file(work):
    return os.path.join(work, "session.json")


def user_area(work, user):
    """A folder of the user's for the prefix, the programs and the scenarios' files: inside
    the run's folder where the user can reach it, otherwise in its home."""
    area = os.path.join(work, "user")
    os.makedirs(area, exist_ok=True)
    os.chown(area, user.pw_uid, user.pw_gid)
    if run_as(user, ["test", "-w", area, "-a", "-x", area]) == 0:
        return area
    name = "updater-e2e-" + hashlib.sha1(work.encode()).hexdigest()[:10]
    area = os.path.join(user.pw_dir, name)
    os.makedirs(area, exist_ok=True)
    os.chown(area, user.pw_uid, user.pw_gid)
    print("the user cannot reach %s: its files are in %s" % (work, area))
    return area


def setup(args):
    user, why = the_user()
    if user is None:
        print("SKIPPED: " + why)
        return SKIPPED
    os.makedirs(args.work, exist_ok=True)
    area = user_area(args.work, user)
    # The programs the user runs, copied where it can read them.
    bin_dir = os.path.join(area, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    driver = os.path.join(bin_dir, "uidriver.exe")
    shutil.copyfile(args.driver, driver)
    for script in ("wine-prefix.sh", "wine-env.sh"):
        shutil.copyfile(os.path.join(winebox.TOOLS, script), os.path.join(bin_dir, script))
        os.chmod(os.path.join(bin_dir, script), 0o755)
    # The loader of every Wine program of the run: Wine as the user.
    loader = os.path.join(bin_dir, "wine-as-user")
    with open(loader, "w") as f:
        f.write("#!/bin/sh\nexec %s \"$@\"\n" %
                shlex.join(user_command(user, [winebox.wine_loader()])))
    os.chmod(loader, 0o755)

    display, xvfb_pid = winebox.start_xvfb(os.path.join(args.work, "xvfb.log"), any_user=True)
    session = {"prefix": os.path.join(area, "prefix"), "display": display,
               "xvfb_pid": xvfb_pid, "driver": driver, "loader": loader, "area": area}
    # Saved first, so that teardown can end Xvfb even when making the prefix fails.
    winebox.save_session(session_file(args.work), session)
    started = time.monotonic()
    prefix = session["prefix"]
    unmount_under(prefix)
    shutil.rmtree(prefix, ignore_errors=True)
    for stale in (prefix + ".lock", prefix + ".log"):
        if os.path.exists(stale):
            os.remove(stale)
    code = run_as(user, [os.path.join(bin_dir, "wine-prefix.sh")],
                  env=winebox.wine_environment(prefix, display), timeout=900)
    if code != 0:
        raise winebox.WineError("making the Wine prefix as %s failed; see %s.log" %
                                (USER_NAME, prefix))
    print("Wine prefix %s of the user %s ready on display %s after %.0f s" %
          (prefix, USER_NAME, display, time.monotonic() - started))
    return 0


def run(args):
    user, why = the_user()
    if user is None:
        print("SKIPPED: " + why)
        return SKIPPED
    session = winebox.load_session(session_file(args.work))
    if winebox.is_32bit_program(args.update) and not winebox.runs_32bit():
        print("SKIPPED: %s is a 32-bit program, and this machine's kernel does not run "
              "32-bit programs, so Wine cannot start it" % args.update)
        return SKIPPED
    global WATCHER_ROUNDS
    WATCHER_ROUNDS = args.rounds or WATCHER_ROUNDS
    unmount_under(session["prefix"])
    work = os.path.join(session["area"], args.scenario)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    inst = fixture.Installation(session, work, os.path.abspath(args.update),
                                os.path.abspath(args.packer))
    inst.user = user
    try:
        return e2e.run_scenario(args.scenario, SCENARIOS[args.scenario], inst)
    finally:
        unmount_under(session["prefix"])


def teardown(args):
    try:
        session = winebox.load_session(session_file(args.work))
    except winebox.WineError:
        return 0
    unmount_under(session["prefix"])
    user, _ = the_user()
    if user is not None:
        try:
            run_as(user, ["wineserver", "-k"],
                   env=winebox.wine_environment(session["prefix"], session["display"]), timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            pass
    if session.get("xvfb_pid"):
        try:
            os.kill(session["xvfb_pid"], signal.SIGTERM)
        except ProcessLookupError:
            pass
    shutil.rmtree(session["prefix"], ignore_errors=True)
    if os.path.exists(session["prefix"] + ".lock"):
        os.remove(session["prefix"] + ".lock")
    return 0


# --- helpers of the scenarios ---------------------------------------------------------------

def game_folder_to_user(inst):
    """The install folder and the payload folder, as root laid them, handed to the user."""
    give(inst.user, winebox.linux_path(inst.session, "C:\\Games"))
    give(inst.user, inst.payload_dir)


def check_nothing_left(checks, inst, expected=("Archive.dat", "Install.ini", "Instdata.pak",
                                               "pkadv.exe", "save")):
    """The install folder holds the game's files and nothing else: no staging file."""
    checks.equal("the install folder's files", sorted(os.listdir(inst.install_path())),
                 sorted(expected))
    left = [os.path.join(folder, name) for folder, _, files in os.walk(inst.install_path())
            for name in files if name.endswith("~")]
    checks.equal("staging files left", left, [])


def check_completed(checks, inst, outcome, payload=None):
    """Completion: the report, every target new, the save files reset, Install.ini new,
    Version 1010, nothing left behind."""
    check_run(checks, outcome, completed_lines("1.000", inst.install_folder))
    check_game_files(checks, inst, GAME_FILES, payload)
    check_saves(checks, inst, deleted=True)
    checks.file("Install.ini", inst.install_path("Install.ini"),
                ini_bytes(inst.install_folder + "\\save"))
    checks.equal("the installation record", inst.record(),
                 {"InstallFolder": ("REG_SZ", inst.install_folder), "Version": VERSION_1010})
    check_nothing_left(checks, inst)


APPLY_STEPS = ["dialog", CAPTION, "click", "1", "msgbox", "OK", "gone"]
FAILED_STEPS = ["dialog", CAPTION, "click", "1", "msgbox", "OK", "msgbox", "OK", "gone"]


def case_folder(inst, base, name):
    """A folder of its own for one case's logs, so that a later case does not overwrite them."""
    inst.work = os.path.join(base, name)
    os.makedirs(inst.work, exist_ok=True)


def root_owns(path, mode):
    os.chown(path, 0, 0)
    os.chmod(path, mode)


# --- the scenarios --------------------------------------------------------------------------

def folder_not_writable(inst, checks):
    """The install folder is root's (mode 755), its files the user's or writable by all
    (mode 666): no new file can be made beside a target, yet the update completes."""
    standard_installation(inst)
    game_folder_to_user(inst)
    root_owns(inst.install_path(), 0o755)
    root_owns(inst.install_path("Instdata.pak"), 0o666)
    checks.equal("the user may write in the install folder",
                 user_may_write(inst.user, inst.install_path()), False)
    checks.equal("the user may write Instdata.pak",
                 user_may_write(inst.user, inst.install_path("Instdata.pak")), True)
    check_completed(checks, inst, run_update(inst, APPLY_STEPS))


def read_only_target(inst, checks):
    """A pkadv.exe that the user may not write (no write bits), in its own folder or in
    root's, and one held open by the running game: the write-error report names it at
    once, and nothing changes."""
    cases = (("read-only, user's folder", 0o444, None, False),
             ("read-only, root's folder", 0o444, 0o755, False),
             ("held by the game, root's folder", 0o644, 0o755, True))
    base = inst.work
    for number, (label, file_mode, root_folder_mode, held) in enumerate(cases, 1):
        case_folder(inst, base, "case%d" % number)
        standard_installation(inst)
        game_folder_to_user(inst)
        os.chmod(inst.install_path("pkadv.exe"), file_mode)
        if root_folder_mode is not None:
            root_owns(inst.install_path(), root_folder_mode)
        before = inst.record()
        held_path = inst.install_folder + "\\pkadv.exe"
        steps = (["hold", held_path] if held else []) + FAILED_STEPS
        outcome = run_update(inst, steps)
        case = Checks()
        check_run(case, outcome, (["held\t" + escaped(held_path)] if held else []) +
                  failed_lines(inst.install_folder, "pkadv.exe"))
        check_untouched(case, inst, before)
        check_nothing_left(case, inst)
        checks.failures += ["[%s] %s" % (label, f) for f in case.failures]
    inst.work = base


def small_install_folder(inst, checks):
    """A fresh install folder that is a file system of 8 MiB of its own (tmpfs); None, with the
    failure noted, when it cannot be mounted. The caller unmounts it (unmount_under)."""
    inst.clear()
    folder = inst.install_path()
    os.makedirs(folder)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m,mode=755", "tmpfs", folder],
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if result.returncode != 0:
        checks.failures.append("mounting a tmpfs at %s failed: %s" %
                               (folder, result.stderr.decode(errors="replace").strip()))
        return None
    return folder


def small_file_system(inst, checks):
    """The install folder is a small file system (tmpfs) with room for the new pkadv.exe in
    place of the old one, but not beside it: the update completes."""
    old_exe = fixture.pattern(6 * 1024 * 1024, 500)
    new_exe = fixture.pattern(5 * 1024 * 1024, 501)
    payload = dict(fixture.new_game_bytes(), **{"pkadv.exe": new_exe})
    folder = small_install_folder(inst, checks)
    if folder is None:
        return
    try:
        inst.lay_game()
        fixture.write_bytes(inst.install_path("pkadv.exe"), old_exe)
        inst.lay_payload(payload)
        inst.set_registry(inst.record_values())
        game_folder_to_user(inst)
        stats = os.statvfs(folder)
        free = stats.f_bavail * stats.f_frsize
        print("small file system: %d bytes free, old pkadv.exe %d bytes, new %d bytes" %
              (free, len(old_exe), len(new_exe)))
        checks.equal("the new pkadv.exe fits beside the old one", len(new_exe) <= free, False)
        checks.equal("the new pkadv.exe fits in place of the old one",
                     len(new_exe) <= free + len(old_exe), True)
        outcome = run_update(inst, APPLY_STEPS)
        check_completed(checks, inst, outcome, payload)
    finally:
        unmount_under(folder)


def in_place_last_read_only(inst, checks):
    """The install folder is root's, so every game file is to be written in place, and the
    last one, Instdata.pak, may not be written: the update is one, so the write-error report
    names it, then the apply failure, and no game file has changed."""
    standard_installation(inst)
    game_folder_to_user(inst)
    for name in GAME_FILES:
        root_owns(inst.install_path(name), 0o666)
    root_owns(inst.install_path("Instdata.pak"), 0o444)
    root_owns(inst.install_path(), 0o755)
    before = inst.record()
    outcome = run_update(inst, FAILED_STEPS)
    check_run(checks, outcome, failed_lines(inst.install_folder, "Instdata.pak"))
    check_untouched(checks, inst, before)
    check_nothing_left(checks, inst)


def disk_full_at_second_file(inst, checks):
    """The install folder is a small file system (tmpfs): pkadv.exe is made ready beside its
    target and Archive.dat, too large for a second copy, in memory to be written in place;
    pkadv.exe is replaced, then Archive.dat's write runs out of room. The old Archive.dat is
    written back and the old pkadv.exe moved back: the write-error report names Archive.dat,
    then the apply failure, and no game file has changed."""
    new_archive = fixture.pattern(int(7.5 * 1024 * 1024), 502)
    payload = dict(fixture.new_game_bytes(), **{"Archive.dat": new_archive})
    folder = small_install_folder(inst, checks)
    if folder is None:
        return
    try:
        inst.lay_game()
        # Room taken by something else of the player's on the same disk.
        fixture.write_bytes(inst.install_path("save", "filler.bin"), bytes(2 * 1024 * 1024))
        inst.lay_payload(payload)
        inst.set_registry(inst.record_values())
        game_folder_to_user(inst)
        stats = os.statvfs(folder)
        free = stats.f_bavail * stats.f_frsize
        old_size = os.path.getsize(inst.install_path("Archive.dat"))
        print("small file system: %d bytes free, old Archive.dat %d bytes, new %d bytes" %
              (free, old_size, len(new_archive)))
        checks.equal("the new Archive.dat fits in place of the old one",
                     len(new_archive) <= free + old_size, False)
        before = inst.record()
        outcome = run_update(inst, FAILED_STEPS)
        check_run(checks, outcome, failed_lines(inst.install_folder, "Archive.dat"))
        check_untouched(checks, inst, before)
        check_nothing_left(checks, inst)
    finally:
        unmount_under(folder)


def sticky_folder(inst, checks):
    """The install folder is root's and sticky (mode 1777): the user may add files there and
    replace its own, not another account's. Install.ini is root's but writable by all (mode
    666): it cannot be replaced by a move, so it is written in place, and the update completes
    with nothing left beside it (no second name the user could not remove)."""
    standard_installation(inst)
    game_folder_to_user(inst)
    root_owns(inst.install_path("Install.ini"), 0o666)
    root_owns(inst.install_path(), 0o1777)
    check_completed(checks, inst, run_update(inst, APPLY_STEPS))


# The game's disk of the no-room scene, and the file that finds no room for a second copy.
ROOMLESS_DISK = "32m"
ROOMLESS_ARCHIVE_BYTES = 18 * 1024 * 1024


def temporary_folder(inst, folder):
    """The user's temporary folder (TEMP and TMP) set to `folder`, a Windows path; None: back
    to the prefix's own."""
    value = ('"%s"' % folder.replace("\\", "\\\\") if folder else
             "hex(2):" + ",".join("%02x" % b for b in
                                  "%USERPROFILE%\\Temp\0".encode("utf-16-le")))
    winebox.registry_import(inst.session, inst.work, [
        "[HKEY_CURRENT_USER\\Environment]", '"TEMP"=' + value, '"TMP"=' + value])


def no_room_for_a_second_copy(inst, checks):
    """The game's disk (a small file system, tmpfs) has no room for a second copy of an 18 MiB
    Archive.dat, and the user's temporary folder is on that disk too: nothing changes, and the
    player is told which drive needs how much more free space, not to close the game."""
    old_archive = fixture.pattern(ROOMLESS_ARCHIVE_BYTES, 620)
    payload = dict(fixture.new_game_bytes(),
                   **{"Archive.dat": fixture.pattern(ROOMLESS_ARCHIVE_BYTES, 621)})
    inst.clear()
    games = winebox.linux_path(inst.session, "C:\\Games")
    os.makedirs(games, exist_ok=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=755" % ROOMLESS_DISK,
                              "tmpfs", games],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if mounted.returncode != 0:
        checks.failures.append("mounting a tmpfs at %s failed: %s" %
                               (games, mounted.stderr.decode(errors="replace").strip()))
        return
    try:
        inst.lay_game()
        fixture.write_bytes(inst.install_path("Archive.dat"), old_archive)
        os.makedirs(os.path.join(games, "Temp"))
        inst.lay_payload(payload)
        inst.set_registry(inst.record_values())
        game_folder_to_user(inst)
        temporary_folder(inst, "C:\\Games\\Temp")
        stats = os.statvfs(games)
        free = stats.f_bavail * stats.f_frsize
        print("small file system: %d bytes free, Archive.dat %d bytes old and new" %
              (free, ROOMLESS_ARCHIVE_BYTES))
        checks.equal("a second Archive.dat fits", ROOMLESS_ARCHIVE_BYTES <= free, False)
        before = inst.record()
        outcome = run_update(inst, APPLY_STEPS)
        # How much more room: the new Archive.dat and Instdata.pak beside their targets, less
        # what is free once pkadv.exe is made ready (a page or two of tmpfs).
        short = ROOMLESS_ARCHIVE_BYTES + len(payload["Instdata.pak"]) - free
        expected = [ceil_mib(short + extra) for extra in (0, 4096, 8192, 16384)]
        lines = outcome.driver_lines
        shown = [line for line in lines if line.startswith("msgbox\t")]
        checks.equal("the messages shown", len(shown), 1)
        if shown and not any(shown[0] == "msgbox\t%s\t%s" % (
                escaped_text(CAPTION), escaped_text(no_room("C:", n))) for n in expected):
            checks.failures.append("the message %r is not the space message for C: with %s MB" %
                                   (shown[0], " or ".join(str(n) for n in sorted(set(expected)))))
        checks.equal("the driver's exit code", outcome.driver_code, 0)
        checks.equal("Update.exe's exit code", outcome.update_code, 0)
        old = dict(fixture.old_game_bytes(), **{"Archive.dat": old_archive})
        for name in GAME_FILES:
            checks.file("game file " + name, inst.install_path(name), old[name])
        check_saves(checks, inst, deleted=False)
        checks.file("Install.ini", inst.install_path("Install.ini"),
                    b"[old]\r\nsave=D:\\elsewhere\r\n")
        checks.equal("the installation record", inst.record(), before)
        check_nothing_left(checks, inst)
        checks.equal("the temporary folder's files", os.listdir(os.path.join(games, "Temp")), [])
    finally:
        temporary_folder(inst, None)
        unmount_under(games)


def ceil_mib(count):
    return max(1, (count + 1024 * 1024 - 1) // (1024 * 1024))


def describe_watch(line, full_size):
    """The watcher's report in words, and whether it held the staging file."""
    fields = line.split("\t")
    if fields[0] == "caught" and len(fields) == 6:
        size, in_use_ms, busy, held_ms = (int(field) for field in fields[2:])
        when = ("never seen in use by the updater" if not busy
                else "after the updater had written and closed it" if size == full_size
                else "with %d of %d bytes: the updater did not hold it" % (size, full_size))
        return True, ("held the staging file %d ms, %s (in use at %d tries over %d ms before)" %
                      (held_ms, when, busy, in_use_ms))
    if fields[0] == "missed" and len(fields) == 4:
        return False, ("never held it: in use at all %s tries over %s ms, then gone" %
                       (fields[3], fields[2]))
    return False, "no report: " + line


def staging_file_watched(inst, checks):
    """Another program (a virus scanner, say) opens the staging file without sharing for
    half a second as soon as it can: the update completes with no report. Several rounds,
    each from a clean installation; how many the watcher won is printed. A last round holds
    the file longer than the updater retries its move: the update completes all the same,
    with nothing left beside the game."""
    big = fixture.pattern(WATCHED_PAYLOAD_BYTES, 600)
    payload = dict(fixture.new_game_bytes(), **{"pkadv.exe": big})
    staging = inst.install_folder + "\\pkadv.ex~"
    inst.clear()
    inst.lay_payload(payload)
    base = inst.work
    won = 0
    holds = [WATCHER_HOLD_MS] * WATCHER_ROUNDS + [LONG_HOLD_MS]
    for number, hold_ms in enumerate(holds, start=1):
        case_folder(inst, base, "round%d" % number)
        shutil.rmtree(winebox.linux_path(inst.session, "C:\\Games"), ignore_errors=True)
        inst.lay_game()
        inst.set_registry(inst.record_values())
        game_folder_to_user(inst)
        watcher = winebox.Program(
            inst.session, [inst.session["driver"], "--timeout", str(scenarios.DRIVER_TIMEOUT_S),
                           "hold-when-appears", staging, str(hold_ms)],
            inst.work, os.path.join(inst.work, "watcher.out"))
        outcome = run_update(inst, APPLY_STEPS)
        watcher_code = watcher.wait(scenarios.DRIVER_TIMEOUT_S)
        report = (watcher.text().splitlines() or ["nothing"])[-1]
        held, words = describe_watch(report, len(big))
        won += held
        print("round %d (%d ms): the watcher %s" % (number, hold_ms, words))
        case = Checks()
        case.equal("the watcher's exit code", watcher_code, 0)
        check_completed(case, inst, outcome, payload)
        checks.failures += ["[round %d] %s" % (number, f) for f in case.failures]
    inst.work = base
    print("the watcher held the staging file in %d of %d rounds" % (won, len(holds)))


SCENARIOS = {f.__name__: f for f in (
    folder_not_writable, read_only_target, small_file_system, staging_file_watched,
    in_place_last_read_only, disk_full_at_second_file, sticky_folder, no_room_for_a_second_copy)}


def main():
    def add_rounds(run_parser):
        run_parser.add_argument("--rounds", type=int,
                                help="rounds of staging_file_watched (default %d)" %
                                WATCHER_ROUNDS)
    return e2e.step_main(__doc__, "as_user", SCENARIOS,
                         {"setup": setup, "run": run, "teardown": teardown}, add_rounds)


if __name__ == "__main__":
    sys.exit(main())
