#!/usr/bin/env python3
"""The publisher's release command, tools/release.sh, on a small payload and throwaway
certificates.

  release_test.py --source DIR --update Update.exe --driver uidriver.exe --work DIR GROUP

GROUP is one of:
  signed         a signed, time-stamped delivery: the signature, the files, the zip; the
                 password asked for on a terminal
  unsigned       an unsigned delivery, made twice: the same zip both times
  refusals       what release.sh refuses, and that it leaves nothing behind
  applied        the README's command: a signed delivery tried under Wine
  stale_archive  the trial under Wine refuses a delivery whose archive holds an old file
The first three use --no-check; the last two need Wine to run 32-bit programs and exit with
77 (skipped) where it cannot."""

import argparse
import hashlib
import os
import pty
import select
import shutil
import subprocess
import sys
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import certs  # noqa: E402
import fixture  # noqa: E402
import winebox  # noqa: E402
from texts import CAPTION  # noqa: E402
from tsa import TimeStampServer  # noqa: E402

SKIPPED = 77
DELIVERY_FILES = ["SHA256SUMS", "Update.exe", "UpdateData.dat"]
ARGS = None


def work_folder(name):
    path = os.path.join(ARGS.work, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def write_payload(folder, files=None):
    """The three game files (fixture.new_game_bytes() unless given) in `folder`."""
    files = fixture.new_game_bytes() if files is None else files
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        fixture.write_bytes(os.path.join(folder, name), data)
    return folder


def release(*args, timeout=300):
    result = subprocess.run([os.path.join(ARGS.source, "tools", "release.sh"), *args],
                            stdin=subprocess.DEVNULL, capture_output=True, encoding="utf-8",
                            errors="replace", timeout=timeout)
    print("$ release.sh %s\n-> exit %d\n%s%s" % (" ".join(args), result.returncode,
                                                   result.stdout, result.stderr))
    return result


def run(*command, cwd=None):
    return subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          encoding="utf-8", errors="replace", timeout=120)


def osslsigncode_verify(path, ca):
    return run("osslsigncode", "verify", "-CAfile", ca, "-TSA-CAfile", ca, "-in", path)


def without_signature(path, scratch):
    unsigned = os.path.join(scratch, "unsigned.exe")
    if os.path.exists(unsigned):
        os.remove(unsigned)
    result = run("osslsigncode", "remove-signature", "-in", path, "-out", unsigned)
    assert result.returncode == 0, result.stdout + result.stderr
    return fixture.read_bytes(unsigned)


def archive_members(archive):
    """{name: bytes} of UpdateData.dat, by the packer's own listing."""
    listing = run(os.path.join(ARGS.source, "build", "native", "tools", "updpack"), "list", archive)
    assert listing.returncode == 0 and not listing.stderr, listing.stderr
    data = fixture.read_bytes(archive)
    members = {}
    for line in listing.stdout.splitlines()[2:]:
        offset, size, position, name = line.split(None, 3)
        members[name.strip('"')] = data[int(position):int(position) + int(size)]
    return members


class DeliveryChecks:
    """What every delivery must be: its three files, SHA256SUMS that sha256sum -c accepts, the
    input files as the archive's members, and a zip beside it holding the same files."""

    def assert_delivery(self, out, payload):
        self.assertEqual(sorted(os.listdir(out)), DELIVERY_FILES)
        check = run("sha256sum", "-c", "SHA256SUMS", cwd=out)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout.splitlines(), ["Update.exe: OK", "UpdateData.dat: OK"])
        self.assertEqual(archive_members(os.path.join(out, "UpdateData.dat")),
                         {name: fixture.read_bytes(os.path.join(payload, name))
                          for name in fixture.GAME_FILES})
        top = os.path.basename(out)
        with zipfile.ZipFile(out + ".zip") as archive:
            self.assertEqual(archive.namelist(), [top + "/" + name for name in DELIVERY_FILES])
            for name in DELIVERY_FILES:
                self.assertEqual(archive.read(top + "/" + name),
                                 fixture.read_bytes(os.path.join(out, name)), name)


class Signed(unittest.TestCase, DeliveryChecks):
    @classmethod
    def setUpClass(cls):
        cls.work = work_folder("signed")
        cls.certs = certs.Certificates(os.path.join(cls.work, "certs"))
        cls.payload = write_payload(os.path.join(cls.work, "payload"))
        cls.out = os.path.join(cls.work, "release", "1.01")
        with TimeStampServer(cls.certs.folder, cls.certs.path("tsa.pem"), cls.certs.path("tsa.key"),
                             cls.certs.path("ca.pem")) as server:
            cls.result = release("--payload", cls.payload, "--out", cls.out,
                                 "--pkcs12", cls.certs.path("signer.p12"),
                                 "--password-file", cls.certs.path("password.txt"),
                                 "--timestamp", server.url, "--no-check")
            cls.time_stamps = server.replies

    def setUp(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)

    def test_signature_verifies_against_the_ca_with_time_stamp_and_caption(self):
        verify = osslsigncode_verify(os.path.join(self.out, "Update.exe"), self.certs.path("ca.pem"))
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        for line in ("Signature verification: ok", "Timestamp Server Signature verification: ok",
                     "Subject: " + certs.SIGNER_SUBJECT, "Text description: " + CAPTION):
            self.assertIn(line, verify.stdout)
        self.assertEqual(self.time_stamps, 1)
        self.assertIn("signed by " + certs.SIGNER_SUBJECT, self.result.stdout)

    def test_without_its_signature_it_is_the_built_update_exe(self):
        self.assertEqual(without_signature(os.path.join(self.out, "Update.exe"), self.work),
                         fixture.read_bytes(ARGS.update))

    def test_delivery_files_sums_archive_and_zip(self):
        self.assert_delivery(self.out, self.payload)

    def test_a_changed_byte_fails_verification(self):
        signed = bytearray(fixture.read_bytes(os.path.join(self.out, "Update.exe")))
        signed[len(fixture.read_bytes(ARGS.update)) // 2] ^= 0x01
        changed = os.path.join(self.work, "changed.exe")
        fixture.write_bytes(changed, bytes(signed))
        verify = osslsigncode_verify(changed, self.certs.path("ca.pem"))
        self.assertNotEqual(verify.returncode, 0, verify.stdout)

    def test_password_asked_on_the_terminal_without_echo(self):
        out = os.path.join(self.work, "asked", "1.01")
        code, shown = release_on_terminal(
            ["--payload", self.payload, "--out", out, "--pkcs12", self.certs.path("signer.p12"),
             "--no-check"], certs.PASSWORD)
        self.assertEqual(code, 0, shown)
        self.assertIn("Password of " + self.certs.path("signer.p12"), shown)
        self.assertNotIn(certs.PASSWORD, shown)
        verify = osslsigncode_verify(os.path.join(out, "Update.exe"), self.certs.path("ca.pem"))
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)


def release_on_terminal(args, answer, timeout=300):
    """Runs release.sh on a terminal of its own, types `answer` at its password prompt, and
    returns its exit code and everything the terminal showed."""
    pid, terminal = pty.fork()
    if pid == 0:
        os.execv(os.path.join(ARGS.source, "tools", "release.sh"),
                 [os.path.join(ARGS.source, "tools", "release.sh")] + args)
    shown, answered = b"", False
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([terminal], [], [], 1)
        if not ready:
            continue
        try:
            chunk = os.read(terminal, 4096)
        except OSError:  # the other end is gone: the program ended
            break
        if not chunk:
            break
        shown += chunk
        if not answered and b"Password of" in shown:
            os.write(terminal, answer.encode() + b"\n")
            answered = True
    else:
        os.kill(pid, 9)
    os.close(terminal)
    _, status = os.waitpid(pid, 0)
    text = shown.decode(errors="replace")
    print("$ release.sh %s (on a terminal)\n%s" % (" ".join(args), text))
    return os.waitstatus_to_exitcode(status), text


class Unsigned(unittest.TestCase, DeliveryChecks):
    @classmethod
    def setUpClass(cls):
        cls.work = work_folder("unsigned")
        cls.payload = write_payload(os.path.join(cls.work, "payload"))
        cls.outs = [os.path.join(cls.work, run_name, "1.01") for run_name in ("first", "second")]
        cls.results = [release("--payload", cls.payload, "--out", out, "--no-check")
                       for out in cls.outs]

    def setUp(self):
        for result in self.results:
            self.assertEqual(result.returncode, 0, result.stderr)

    def test_says_unsigned_and_ships_the_built_bytes(self):
        self.assertIn("unsigned", self.results[0].stdout)
        self.assertEqual(fixture.read_bytes(os.path.join(self.outs[0], "Update.exe")),
                         fixture.read_bytes(ARGS.update))
        self.assert_delivery(self.outs[0], self.payload)

    def test_the_same_zip_from_two_runs(self):
        first, second = (fixture.read_bytes(out + ".zip") for out in self.outs)
        self.assertEqual(hashlib.sha256(first).hexdigest(), hashlib.sha256(second).hexdigest())


def tree(folder):
    """Every path under `folder`, with the bytes of each file."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), folder)] = None
        for name in files:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder)] = fixture.read_bytes(path)
    return found


class Refusals(unittest.TestCase):
    """Each refused release: its message on stderr, exit code 1, and the folder it was asked
    to make in exactly as before: no --out, no zip, no half-made delivery beside them, no
    folder made on the way."""

    @classmethod
    def setUpClass(cls):
        cls.work = work_folder("refusals")
        cls.certs = certs.Certificates(os.path.join(cls.work, "certs"))
        cls.payload = write_payload(os.path.join(cls.work, "payload"))

    def refused(self, case, args, message, payload=None, lay=None):
        with self.subTest(case):
            place = os.path.join(self.work, case.replace(" ", "-"))
            os.makedirs(place)
            out = os.path.join(place, "release", "1.01")
            if lay:
                lay(out)
            before = tree(place)
            result = release("--payload", payload or self.payload, "--out", out, *args)
            self.assertEqual(result.returncode, 1)
            self.assertIn(message, result.stderr)
            self.assertEqual(tree(place), before)

    def test_refusals(self):
        files = fixture.new_game_bytes()
        missing = write_payload(os.path.join(self.work, "payload-missing"),
                                {n: d for n, d in files.items() if n != "Instdata.pak"})
        empty = write_payload(os.path.join(self.work, "payload-empty"),
                              dict(files, **{"Archive.dat": b""}))
        wrong = os.path.join(self.work, "wrong-password.txt")
        fixture.write_bytes(wrong, b"not the password\n")
        garbage = os.path.join(self.work, "garbage.p12")
        fixture.write_bytes(garbage, b"not a PKCS#12 file\n")
        signer = ["--pkcs12", self.certs.path("signer.p12"),
                  "--password-file", self.certs.path("password.txt")]

        def lay_file_in(out):
            fixture.write_bytes(os.path.join(out, "earlier.txt"), b"an earlier delivery")

        def lay_zip(out):
            fixture.write_bytes(out + ".zip", b"an earlier zip")

        self.refused("missing game file", ["--no-check"], "missing game file: " +
                     os.path.join(missing, "Instdata.pak"), payload=missing)
        self.refused("empty game file", ["--no-check"], "empty game file: " +
                     os.path.join(empty, "Archive.dat"), payload=empty)
        self.refused("out not empty", ["--no-check"], "is not an empty folder", lay=lay_file_in)
        self.refused("zip exists", ["--no-check"], "1.01.zip exists", lay=lay_zip)
        self.refused("unreadable certificate",
                     ["--pkcs12", garbage, "--password-file", wrong, "--no-check"],
                     "cannot read the certificate " + garbage)
        self.refused("wrong password", ["--pkcs12", self.certs.path("signer.p12"),
                                        "--password-file", wrong, "--no-check"],
                     "wrong password for the certificate")
        self.refused("chain without its CA",
                     ["--pkcs12", self.certs.path("signer-alone.p12"),
                      "--password-file", self.certs.path("password.txt"), "--no-check"],
                     "the signature of Update.exe does not verify")
        self.refused("time stamp server unreachable",
                     signer + ["--timestamp", "http://127.0.0.1:9/", "--no-check"],
                     "signing failed")
        if not winebox.runs_32bit():
            self.refused("no 32-bit Wine to try it", [], "the delivery cannot be tried here")
        else:
            print("Where Wine runs no 32-bit programs, a release without --no-check is refused; "
                  "this machine's Wine runs them, so that case is not run here.")


class Applied(unittest.TestCase, DeliveryChecks):
    """The README's command, with a test certificate: signed, tried under Wine, shipped."""

    def test_readme_command_makes_a_delivery_that_applies(self):
        work = work_folder("applied")
        test_certs = certs.Certificates(os.path.join(work, "certs"))
        shutil.copyfile(test_certs.path("signer.p12"), os.path.join(work, "publisher.p12"))
        shutil.copyfile(test_certs.path("password.txt"), os.path.join(work, "publisher.pass"))
        payload = write_payload(os.path.join(work, "payload-1.01"))
        # The README runs it from the checkout, with the files beside it.
        os.makedirs(os.path.join(work, "checkout"))
        os.chdir(os.path.join(work, "checkout"))
        result = release("--payload", "../payload-1.01", "--out", "../release/1.01",
                         "--pkcs12", "../publisher.p12", "--password-file", "../publisher.pass",
                         timeout=900)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("applied on a sample installation under Wine", result.stdout)
        self.assertIn("tried under Wine", result.stdout)
        self.assert_delivery(os.path.join(work, "release", "1.01"), payload)


class StaleArchive(unittest.TestCase):
    """A delivery whose UpdateData.dat was packed with an old pkadv.exe: the trial refuses it,
    naming the file, and leaves no temporary folder behind."""

    def test_old_member_is_refused(self):
        work = work_folder("stale_archive")
        new = fixture.new_game_bytes()
        payload = write_payload(os.path.join(work, "payload"), new)
        old = write_payload(os.path.join(work, "payload-old"),
                            dict(new, **{"pkadv.exe": fixture.pattern(len(new["pkadv.exe"]), 1)}))
        out = os.path.join(work, "release", "1.01")
        self.assertEqual(release("--payload", old, "--out", out, "--no-check").returncode, 0)
        scratch = os.path.join(work, "tmp")
        os.makedirs(scratch)
        check = subprocess.run(
            [sys.executable, os.path.join(ARGS.source, "tools", "release", "check_delivery.py"),
             "--delivery", out, "--payload", payload, "--driver", ARGS.driver],
            env=dict(os.environ, TMPDIR=scratch), stdin=subprocess.DEVNULL,
            capture_output=True, encoding="utf-8", errors="replace", timeout=900)
        print(check.stdout + check.stderr)
        self.assertEqual(check.returncode, 1)
        self.assertIn("game file pkadv.exe", check.stderr)
        for name in ("Archive.dat", "Instdata.pak"):
            self.assertNotIn("game file " + name, check.stderr)
        self.assertEqual(os.listdir(scratch), [])


GROUPS = {"signed": Signed, "unsigned": Unsigned, "refusals": Refusals,
          "applied": Applied, "stale_archive": StaleArchive}
NEEDS_WINE = ("applied", "stale_archive")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", required=True, help="the checkout, where tools/release.sh is")
    parser.add_argument("--update", required=True, help="the built Update.exe")
    parser.add_argument("--driver", required=True, help="the UI driver, uidriver.exe")
    parser.add_argument("--work", required=True, help="folder for the runs' files")
    parser.add_argument("group", choices=sorted(GROUPS))
    ARGS = parser.parse_args()
    ARGS.work = os.path.abspath(ARGS.work)
    if ARGS.group in NEEDS_WINE and not winebox.runs_32bit():
        print("SKIPPED: this machine's kernel runs no 32-bit programs, so Wine cannot start "
              "the delivered 32-bit Update.exe; the refusals group checks that a release "
              "without --no-check is refused here")
        return SKIPPED
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(GROUPS[ARGS.group])
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
