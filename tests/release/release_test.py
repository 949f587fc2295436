#!/usr/bin/env python3
"""The publisher's release command, tools/release.sh, on a small payload and throwaway
certificates.

  release_test.py --source DIR --update Update.exe --driver uidriver.exe --work DIR GROUP

GROUP is one of:
  signed             a signed, time-stamped delivery: the signature, its program name, the
                     files, the zip; the password from a pipe under bash -x, and asked for on a
                     terminal
  unsigned           an unsigned delivery from hostile paths, made twice (under umask 000 and
                     077): the modes, the payload's digests built in, the same zip both times
  refusals           what release.sh refuses, that it leaves nothing behind and touches
                     nothing outside --out; a name taken during the run is never replaced
  interrupted        SIGINT, SIGTERM and SIGHUP during the build: the build ended, nothing left
  delta              a delta delivery (--from): each game file a delta member that xdelta3
                     decodes to the new file, or the whole file where that is smaller
  applied            the README's command: a signed delivery tried under Wine
  delta_applied      a delta delivery tried under Wine: a 1.00 game changed by a byte refused,
                     then the 1.00 game updated
  stale_archive      the trial under Wine refuses a delivery whose archive holds an old file
  trial_interrupted  SIGTERM and SIGKILL during the trial under Wine
The first five use --no-check; the last four need Wine to run 32-bit programs and exit with 77 (skipped) where it cannot."""

import argparse
import glob
import hashlib
import os
import pty
import re
import select
import shutil
import signal
import stat
import struct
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
from tsa import TimeStampServer  # noqa: E402

SKIPPED = 77
DELIVERY_FILES = ["SHA256SUMS", "Update.exe", "UpdateData.dat"]
# The signature's program name by default: the game's romanised title, "Update" and the version.
DEFAULT_DESCRIPTION = "Pikopeko Land Update Ver 1.01"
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


def release_command(args, traced=False):
    script = os.path.join(ARGS.source, "tools", "release.sh")
    return (["bash", "-x", script] if traced else [script]) + list(args)


def release(*args, timeout=600, cwd=None, umask=None, pass_fds=(), traced=False):
    """Runs release.sh to its end; umask: the caller's umask; traced: under bash -x."""
    result = subprocess.run(release_command(args, traced), cwd=cwd, stdin=subprocess.DEVNULL,
                            capture_output=True, encoding="utf-8", errors="replace",
                            timeout=timeout, pass_fds=pass_fds,
                            preexec_fn=None if umask is None else lambda: os.umask(umask))
    print("$ release.sh %r\n-> exit %d\n%s%s" % (args, result.returncode, result.stdout,
                                                result.stderr))
    return result


def password_pipe(password):
    """A pipe holding the password, as a process substitution gives it: (path, fd to pass)."""
    read_end, write_end = os.pipe()
    os.write(write_end, password.encode() + b"\n")
    os.close(write_end)
    return "/dev/fd/%d" % read_end, read_end


def built_hash(stdout):
    """The SHA-256 of the Update.exe that release.sh built, before signing, as it printed it."""
    found = re.search(r"^which prints ([0-9a-f]{64})$", stdout, re.M)
    return found.group(1) if found else None


def sha256(data):
    return hashlib.sha256(data).hexdigest()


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
    """{name: bytes} of UpdateData.dat, read by the format: header, name slots, extents."""
    data = fixture.read_bytes(archive)
    width = 32 if data[11] == 0x32 else 16
    count = struct.unpack_from("<I", data, 12)[0]
    start = 16 + count * (width + 8)
    members = {}
    for index in range(count):
        name = data[16 + index * width:16 + (index + 1) * width].split(b"\0")[0].decode()
        offset, size = struct.unpack_from("<II", data, 16 + count * width + index * 8)
        members[name] = data[start + offset:start + offset + size]
    return members


def signature_program_name(exe, scratch):
    """The program name of the signature's SpcSpOpusInfo, read from its ASN.1 (openssl
    asn1parse) as the structure defines it: a choice of unicode [0] (BMPString, UTF-16 big
    endian) and ascii [1] (IA5String, one byte a character)."""
    der = os.path.join(scratch, "signature.der")
    if os.path.exists(der):
        os.remove(der)
    extracted = run("osslsigncode", "extract-signature", "-in", exe, "-out", der)
    assert extracted.returncode == 0, extracted.stdout + extracted.stderr
    listing = run("openssl", "asn1parse", "-inform", "DER", "-in", der).stdout.splitlines()
    data = fixture.read_bytes(der)
    opus = next(i for i, line in enumerate(listing) if ":1.3.6.1.4.1.311.2.1.12" in line)
    for line in listing[opus + 1:opus + 6]:
        found = re.match(r"\s*(\d+):d=\d+\s+hl=(\d+)\s+l=\s*(\d+) prim: cont \[ ([01]) \]", line)
        if found:
            offset, header, length, choice = (int(x) for x in found.groups())
            value = data[offset + header:offset + header + length]
            return value.decode("utf-16-be") if choice == 0 else value.decode("latin-1")
    raise AssertionError("no program name in the signature:\n" + "\n".join(listing[opus:opus + 6]))


class DeliveryChecks:
    """What every delivery must be: its three files, SHA256SUMS that sha256sum -c accepts, the
    input files as the archive's members, a zip beside it holding the same files, and an
    Update.exe with the SHA-256 of each input file built in."""

    def assert_delivery(self, out, payload):
        self.assertEqual(sorted(os.listdir(out)), DELIVERY_FILES)
        check = run("sha256sum", "-c", "SHA256SUMS", cwd=out)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout.splitlines(), ["Update.exe: OK", "UpdateData.dat: OK"])
        inputs = {name: fixture.read_bytes(os.path.join(payload, name))
                  for name in fixture.GAME_FILES}
        self.assertEqual(archive_members(os.path.join(out, "UpdateData.dat")), inputs)
        top = os.path.basename(out)
        with zipfile.ZipFile(out + ".zip") as archive:
            self.assertEqual(archive.namelist(), [top + "/" + name for name in DELIVERY_FILES])
            for name in DELIVERY_FILES:
                self.assertEqual(archive.read(top + "/" + name),
                                 fixture.read_bytes(os.path.join(out, name)), name)
        update = fixture.read_bytes(os.path.join(out, "Update.exe"))
        for name, data in inputs.items():
            self.assertIn(hashlib.sha256(data).digest(), update, "the SHA-256 of " + name)
        self.assertNotEqual(update, fixture.read_bytes(ARGS.update),
                            "the delivered Update.exe is the plain build, with nothing pinned")

    def assert_modes(self, out, made_on_the_way):
        """Folders 0755, files (Update.exe among them) and the zip 0644."""
        for path, mode in ([(out, 0o755), (out + ".zip", 0o644)] +
                           [(os.path.join(out, name), 0o644) for name in DELIVERY_FILES] +
                           [(folder, 0o755) for folder in made_on_the_way]):
            self.assertEqual(oct(stat.S_IMODE(os.lstat(path).st_mode)), oct(mode), repr(path))


class Signed(unittest.TestCase, DeliveryChecks):
    """A signed, time-stamped release, traced with bash -x, the password from a pipe."""

    @classmethod
    def setUpClass(cls):
        cls.work = work_folder("signed")
        cls.certs = certs.Certificates(os.path.join(cls.work, "certs"))
        cls.payload = write_payload(os.path.join(cls.work, "payload"))
        cls.out = os.path.join(cls.work, "release", "1.01")
        password, fd = password_pipe(certs.PASSWORD)
        with TimeStampServer(cls.certs.folder, cls.certs.path("tsa.pem"), cls.certs.path("tsa.key"),
                             cls.certs.path("ca.pem")) as server:
            cls.result = release("--payload", cls.payload, "--out", cls.out,
                                 "--pkcs12", cls.certs.path("signer.p12"),
                                 "--password-file", password,
                                 "--timestamp", server.url, "--no-check",
                                 pass_fds=(fd,), traced=True)
            cls.time_stamps = server.replies
        os.close(fd)

    def setUp(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)

    def test_signature_verifies_against_the_ca_with_time_stamp_and_description(self):
        verify = osslsigncode_verify(os.path.join(self.out, "Update.exe"), self.certs.path("ca.pem"))
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        for line in ("Signature verification: ok", "Timestamp Server Signature verification: ok",
                     "Subject: " + certs.SIGNER_SUBJECT, "Text description: " + DEFAULT_DESCRIPTION):
            self.assertIn(line, verify.stdout)
        self.assertEqual(self.time_stamps, 1)
        self.assertIn("signed by " + certs.SIGNER_SUBJECT, self.result.stdout)

    def test_program_name_reads_back_as_the_default_description(self):
        self.assertEqual(signature_program_name(os.path.join(self.out, "Update.exe"), self.work),
                         DEFAULT_DESCRIPTION)

    def test_password_from_a_pipe_never_shows_in_the_trace(self):
        self.assertIn("+ ", self.result.stderr, "the run was not traced")
        self.assertNotIn(certs.PASSWORD, self.result.stdout + self.result.stderr)

    def test_without_its_signature_it_is_the_pinned_build(self):
        unsigned = without_signature(os.path.join(self.out, "Update.exe"), self.work)
        self.assertEqual(sha256(unsigned), built_hash(self.result.stdout))

    def test_delivery_files_sums_archive_and_zip(self):
        self.assert_delivery(self.out, self.payload)

    def test_a_changed_byte_fails_verification(self):
        signed = bytearray(fixture.read_bytes(os.path.join(self.out, "Update.exe")))
        signed[len(fixture.read_bytes(ARGS.update)) // 2] ^= 0x01
        changed = os.path.join(self.work, "changed.exe")
        fixture.write_bytes(changed, bytes(signed))
        verify = osslsigncode_verify(changed, self.certs.path("ca.pem"))
        self.assertNotEqual(verify.returncode, 0, verify.stdout)

    def test_password_asked_on_the_terminal_without_echo_and_a_description_given(self):
        out = os.path.join(self.work, "asked", "1.01")
        description = "Pikopeko Land Patch 1.01 (test)"
        code, shown = release_on_terminal(
            ["--payload", self.payload, "--out", out, "--pkcs12", self.certs.path("signer.p12"),
             "--description", description, "--no-check"], certs.PASSWORD)
        self.assertEqual(code, 0, shown)
        self.assertIn("Password of " + self.certs.path("signer.p12"), shown)
        self.assertNotIn(certs.PASSWORD, shown)
        verify = osslsigncode_verify(os.path.join(out, "Update.exe"), self.certs.path("ca.pem"))
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        self.assertEqual(signature_program_name(os.path.join(out, "Update.exe"), self.work),
                         description)
        # The same payload and commit: the same program under both signatures.
        self.assertEqual(without_signature(os.path.join(out, "Update.exe"), self.work),
                         without_signature(os.path.join(self.out, "Update.exe"), self.work))


def release_on_terminal(args, answer, timeout=600):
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
    """Two unsigned releases of one payload, from the folder that holds them, with paths that
    an unquoted or pattern-substituted expansion would change: a leading '-', '&', spaces and
    a trailing newline. Beside the payload folder lies the folder its '&' would turn it into,
    holding other files. The first run under umask 000, the second under umask 077."""

    PAYLOAD = "-R&D pay\n"
    DECOY = "-RD pay\n"
    OUT_PARENT = "-out & more\n"
    UMASKS = (0o000, 0o077)

    @classmethod
    def setUpClass(cls):
        cls.work = work_folder("unsigned")
        cls.places = [os.path.join(cls.work, name) for name in ("first", "second")]
        cls.results = []
        for place, mask in zip(cls.places, cls.UMASKS):
            write_payload(os.path.join(place, cls.PAYLOAD))
            write_payload(os.path.join(place, cls.DECOY), fixture.old_game_bytes())
            cls.results.append(release("--payload", cls.PAYLOAD,
                                       "--out", cls.OUT_PARENT + "/1.01", "--no-check",
                                       cwd=place, umask=mask))

    def setUp(self):
        for result in self.results:
            self.assertEqual(result.returncode, 0, result.stderr)

    def out(self, place):
        return os.path.join(place, self.OUT_PARENT, "1.01")

    def test_says_unsigned_and_ships_the_pinned_build_of_the_payload_given(self):
        for place, result in zip(self.places, self.results):
            self.assertIn("unsigned", result.stdout)
            self.assert_delivery(self.out(place), os.path.join(place, self.PAYLOAD))
            self.assertEqual(sha256(fixture.read_bytes(os.path.join(self.out(place), "Update.exe"))),
                             built_hash(result.stdout))
            for name, data in fixture.new_game_bytes().items():
                self.assertIn("%-15s %s" % (name, sha256(data)), result.stdout)

    def test_fixed_modes_under_any_umask(self):
        for place, mask in zip(self.places, self.UMASKS):
            with self.subTest(umask=oct(mask)):
                self.assert_modes(self.out(place), [os.path.join(place, self.OUT_PARENT)])

    def test_the_same_zip_from_two_runs(self):
        first, second = (fixture.read_bytes(self.out(place) + ".zip") for place in self.places)
        self.assertEqual(sha256(first), sha256(second))


def tree(folder):
    """Every path under `folder`: a file's bytes, a link's target, None for a folder."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            key = os.path.relpath(path, folder)
            if os.path.islink(path):
                found[key] = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                found[key] = None
            elif stat.S_ISREG(os.lstat(path).st_mode):
                found[key] = fixture.read_bytes(path)
            else:
                found[key] = "special"
    return found


def leftovers():
    """The work folders of release runs in the checkout's build folder."""
    return glob.glob(os.path.join(ARGS.source, "build", ".release-*"))


class Refusals(unittest.TestCase):
    """Each refused release: its message on stderr, exit code 1, the folder it was run in
    (which holds --out, the payload and whatever the links point at) exactly as before, and no
    work folder left in the checkout. Every case runs from a folder whose --out starts with
    '-' and holds '&', spaces and a trailing newline."""

    OUT = "-rel & x\n/1.01"

    @classmethod
    def setUpClass(cls):
        cls.work = work_folder("refusals")
        cls.certs = certs.Certificates(os.path.join(cls.work, "certs"))
        cls.payload = write_payload(os.path.join(cls.work, "payload"))

    def refused(self, case, args, message, payload=None, lay=None, out=OUT, traced=False):
        with self.subTest(case):
            place = os.path.join(self.work, case.replace(" ", "-"))
            os.makedirs(place)
            payload = payload(place) if callable(payload) else payload or self.payload
            if lay:
                lay(place, os.path.join(place, out))
            before, payload_before, work_before = tree(place), tree(payload), leftovers()
            result = release("--payload", payload, "--out", out, *args, cwd=place,
                             traced=traced)
            self.assertEqual(result.returncode, 1)
            self.assertIn(message, result.stderr)
            self.assertEqual(tree(place), before)
            self.assertEqual(tree(payload), payload_before)
            self.assertEqual(leftovers(), work_before)
            return result

    def test_refusals(self):
        files = fixture.new_game_bytes()
        missing = write_payload(os.path.join(self.work, "payload-missing"),
                                {n: d for n, d in files.items() if n != "Instdata.pak"})
        empty = write_payload(os.path.join(self.work, "payload-empty"),
                              dict(files, **{"Archive.dat": b""}))
        wrong = os.path.join(self.work, "wrong-password.txt")
        fixture.write_bytes(wrong, b"not the password\n")
        os.chmod(wrong, 0o644)
        garbage = os.path.join(self.work, "garbage.p12")
        fixture.write_bytes(garbage, b"not a PKCS#12 file\n")
        signer = ["--pkcs12", self.certs.path("signer.p12"),
                  "--password-file", self.certs.path("password.txt")]

        def payload_where(replace):
            """A copy of the payload in the case's folder, with one game file replaced."""
            def make(place):
                folder = write_payload(os.path.join(place, "payload"))
                name, make_it = replace
                os.remove(os.path.join(folder, name))
                make_it(os.path.join(folder, name), place)
                return folder
            return make

        def key_link(path, place):
            fixture.write_bytes(os.path.join(place, "publisher.key"),
                                b"-----BEGIN PRIVATE KEY-----\n")
            os.symlink("../publisher.key", path)

        def ampersand_payload(place):
            """R&D/pay lacks a file; RD/pay, what '&' would make of it, has them all."""
            write_payload(os.path.join(place, "RD", "pay"))
            return write_payload(os.path.join(place, "R&D", "pay"),
                                 {n: d for n, d in files.items() if n != "Instdata.pak"})

        def lay_file_in(place, out):
            fixture.write_bytes(os.path.join(out, "earlier.txt"), b"an earlier delivery")

        def lay_out_link(place, out):
            os.makedirs(os.path.join(place, "elsewhere"))
            os.makedirs(os.path.dirname(out))
            os.symlink(os.path.join(place, "elsewhere"), out)

        def lay_dangling_out_link(place, out):
            os.makedirs(os.path.dirname(out))
            os.symlink(os.path.join(place, "nowhere"), out)

        def lay_zip(place, out):
            fixture.write_bytes(out + ".zip", b"an earlier zip")

        def lay_zip_link(place, out):
            os.makedirs(os.path.dirname(out))
            os.symlink(os.path.join(place, "nowhere.zip"), out + ".zip")

        def lay_running_release(place, out):
            """The work folder of a release of the same --out that is still running: this
            test's own process stands for it."""
            folder = os.path.join(os.path.dirname(out), ".1.01.release-Abc123")
            os.makedirs(folder)
            with open("/proc/self/stat") as f:
                started = f.read().rsplit(")", 1)[1].split()[19]
            fixture.write_bytes(os.path.join(folder, ".owner"),
                                ("%d %s\n" % (os.getpid(), started)).encode())

        self.refused("missing game file", ["--no-check"], "missing game file: " +
                     os.path.join(missing, "Instdata.pak"), payload=missing)
        self.refused("empty game file", ["--no-check"], "empty game file: " +
                     os.path.join(empty, "Archive.dat"), payload=empty)
        self.refused("game file a link to a private key", ["--no-check"],
                     "pkadv.exe is a symbolic link", payload=payload_where(("pkadv.exe", key_link)))
        self.refused("game file a folder", ["--no-check"], "Archive.dat is not a regular file",
                     payload=payload_where(("Archive.dat", lambda path, place: os.makedirs(path))))
        self.refused("game file a pipe", ["--no-check"], "Instdata.pak is not a regular file",
                     payload=payload_where(("Instdata.pak", lambda path, place: os.mkfifo(path))))
        self.refused("ampersand in the payload path", ["--no-check"],
                     "missing game file: " + self.work + "/ampersand-in-the-payload-path/R&D/pay/"
                     "Instdata.pak", payload=ampersand_payload)
        self.refused("out not empty", ["--no-check"], "is not an empty folder", lay=lay_file_in)
        self.refused("out a link to a folder", ["--no-check"], "1.01 is a symbolic link",
                     lay=lay_out_link)
        self.refused("out a dangling link", ["--no-check"], "1.01 is a symbolic link",
                     lay=lay_dangling_out_link)
        self.refused("zip exists", ["--no-check"], "1.01.zip exists", lay=lay_zip)
        self.refused("zip a dangling link", ["--no-check"], "1.01.zip is a symbolic link",
                     lay=lay_zip_link)
        self.refused("name windows cannot hold", ["--no-check"], "which Windows cannot hold",
                     out="rel/1.01?")
        self.refused("another release of the same out", ["--no-check"],
                     "another release (process %d) is making the same delivery" % os.getpid(),
                     lay=lay_running_release)
        self.refused("unreadable certificate",
                     ["--pkcs12", garbage, "--password-file", wrong, "--no-check"],
                     "cannot read the certificate " + garbage)
        self.refused("password file a folder",
                     ["--pkcs12", self.certs.path("signer.p12"), "--password-file", self.work,
                      "--no-check"], "cannot read the password file " + self.work)
        traced = self.refused("wrong password, traced",
                              ["--pkcs12", self.certs.path("signer.p12"),
                               "--password-file", wrong, "--no-check"],
                              "wrong password for the certificate", traced=True)
        self.assertIn("warning: the password file %s may be read by other users" % wrong,
                      traced.stderr)
        self.assertNotIn("not the password", traced.stdout + traced.stderr)
        self.refused("description not ascii",
                     signer + ["--description", "ぴこぺこらんど Update", "--no-check"],
                     "--description must be printable ASCII")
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

    def test_putting_in_place_never_replaces_what_is_there(self):
        """The rename that puts the zip and the folder in place, on its own."""
        script = ('source "$0"; die() { printf "%s\\n" "$*" >&2; exit 1; }; place "$1" "$2"')
        helper = os.path.join(ARGS.source, "tools", "release", "work_folders.sh")
        cases = [("a folder there", lambda to: os.makedirs(to)),
                 ("a file there", lambda to: fixture.write_bytes(to, b"theirs")),
                 ("a dangling link there", lambda to: os.symlink("nowhere", to))]
        for kind in ("file", "folder"):
            for case, lay in cases:
                with self.subTest(moving=kind, case=case):
                    place = os.path.join(self.work, "place", kind, case.replace(" ", "-"))
                    os.makedirs(place)
                    source, target = os.path.join(place, "ours"), os.path.join(place, "target")
                    if kind == "file":
                        fixture.write_bytes(source, b"ours")
                    else:
                        write_payload(source)
                    lay(target)
                    before = tree(place)
                    moved = run("bash", "-c", script, helper, source, target)
                    self.assertEqual(moved.returncode, 1)
                    self.assertIn("cannot put %s in place" % target, moved.stderr)
                    self.assertEqual(tree(place), before)

    def test_a_zip_path_taken_during_the_run_is_refused_and_cleaned_up(self):
        place = work_folder("zip_taken")
        out = os.path.join(place, "release", "1.01")
        process = subprocess.Popen(release_command(["--payload", self.payload, "--out", out,
                                                    "--no-check"]),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, encoding="utf-8", errors="replace")
        # Once the archive is packed, the build takes seconds more: the name is taken then.
        deadline = time.monotonic() + 300
        while not glob.glob(os.path.join(place, "release", ".1.01.release-*", "1.01",
                                         "UpdateData.dat")):
            self.assertIsNone(process.poll(), "release.sh ended before the zip's name was taken")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        os.makedirs(out + ".zip")
        stdout, stderr = process.communicate(timeout=600)
        print(stdout + stderr)
        self.assertEqual(process.returncode, 1)
        self.assertIn("cannot put %s.zip in place" % out, stderr)
        self.assertNotIn("Done", stdout)
        self.assertEqual(tree(place), {"release": None, "release/1.01.zip": None})


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("not within %d s: %s" % (seconds, what))
        time.sleep(0.05)


def owned_work_folder(pid, pattern):
    """The work folder matching `pattern` that the release of process `pid` made, or None."""
    for folder in glob.glob(pattern):
        owner = fixture.read_bytes(os.path.join(folder, ".owner")) or b""
        if owner.split(b" ")[0] == str(pid).encode():
            return folder
    return None


def processes_under(folder):
    """Processes whose working folder, command line or WINEPREFIX lies inside `folder`."""
    found = []
    marker = folder.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            cwd = os.readlink("/proc/%s/cwd" % entry).encode()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read()
            with open("/proc/%s/environ" % entry, "rb") as f:
                environ = f.read()
        except OSError:
            continue
        if (cwd.startswith(marker) or marker in cmdline or
                b"WINEPREFIX=" + marker in environ):
            found.append((int(entry), cmdline.replace(b"\0", b" ").decode(errors="replace")))
    return found


def start_release(args):
    return subprocess.Popen(release_command(args), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8",
                            errors="replace")


class Interrupted(unittest.TestCase):
    """SIGINT, SIGTERM or SIGHUP while Update.exe is being built: release.sh ends the build's
    processes, removes its work folders and exits with 128 + the signal, within seconds."""

    def test_each_signal_during_the_build(self):
        work = work_folder("interrupted")
        payload = write_payload(os.path.join(work, "payload"))
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                out = os.path.join(work, number.name, "1.01")
                process = start_release(["--payload", payload, "--out", out, "--no-check"])
                build = os.path.join(ARGS.source, "build", ".release-*")
                wait_for(lambda: process.poll() is not None or (
                    owned_work_folder(process.pid, build) and
                    os.path.exists(os.path.join(owned_work_folder(process.pid, build),
                                                "update", "build.ninja"))),
                         300, "the build of Update.exe under way")
                self.assertIsNone(process.poll(), "release.sh ended before the signal")
                scratch = owned_work_folder(process.pid, build)
                time.sleep(0.5)
                sent = time.monotonic()
                process.send_signal(number)
                stdout, stderr = process.communicate(timeout=60)
                took = time.monotonic() - sent
                print(stdout + stderr + "(ended %.1f s after %s)" % (took, number.name))
                self.assertEqual(process.returncode, 128 + number)
                self.assertLess(took, 10)
                self.assertIn("stopped by %s" % number.name, stderr)
                self.assertFalse(os.path.exists(os.path.dirname(out)),
                                 "the folder made for --out, or the work folder in it, is left")
                self.assertFalse(os.path.exists(scratch))
                wait_for(lambda: not processes_under(scratch), 5,
                         "the build's processes ended: %s" % processes_under(scratch))


def delta_member_fields(member):
    """The header of a delta member (delta/delta_member.h), read at its offsets, and the
    VCDIFF bytes after it."""
    magic, version = member[:8], struct.unpack_from("<I", member, 8)[0]
    old_size = struct.unpack_from("<I", member, 44)[0]
    new_size = struct.unpack_from("<I", member, 80)[0]
    return {"magic": magic, "version": version, "old": (member[12:44].hex(), old_size),
            "new": (member[48:80].hex(), new_size), "vcdiff": member[84:]}


class Delta(unittest.TestCase, DeliveryChecks):
    """A delta delivery from a 1.00 of the three game files: pkadv.exe patched in places with
    an insertion, Archive.dat with its last blocks moved to its start (found only with a
    source window of the whole old file), Instdata.pak new throughout, so that its delta
    would be larger than the file. Made with --no-check: delta_applied tries one under Wine."""

    @classmethod
    def setUpClass(cls):
        cls.work = work_folder("delta")
        old = {"pkadv.exe": fixture.pattern(300000, 1), "Archive.dat": fixture.pattern(900000, 2),
               "Instdata.pak": fixture.pattern(20000, 3)}
        program = bytearray(old["pkadv.exe"])
        for at in range(1000, 290000, 37000):
            program[at:at + 16] = fixture.pattern(16, at)
        program[150000:150000] = fixture.pattern(8192, 4)
        archive = old["Archive.dat"]
        cls.new = {"pkadv.exe": bytes(program),
                   "Archive.dat": archive[-100000:] + archive[:-100000],
                   "Instdata.pak": fixture.pattern(21000, 5)}
        cls.old = old
        cls.from_folder = write_payload(os.path.join(cls.work, "1.00"), old)
        cls.payload = write_payload(os.path.join(cls.work, "1.01"), cls.new)
        cls.out = os.path.join(cls.work, "release", "1.01")
        cls.result = release("--payload", cls.payload, "--from", cls.from_folder, "--out", cls.out,
                             "--no-check")

    def setUp(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)

    def test_members_are_deltas_where_smaller_and_whole_files_elsewhere(self):
        members = archive_members(os.path.join(self.out, "UpdateData.dat"))
        self.assertEqual(list(members), ["pkadv.exe.vcdiff", "Archive.dat.vcdiff", "Instdata.pak"])
        self.assertEqual(members["Instdata.pak"], self.new["Instdata.pak"])
        for name in ("pkadv.exe", "Archive.dat"):
            self.assertLess(len(members[name + ".vcdiff"]), len(self.new[name]) // 20, name)

    def test_each_delta_member_names_its_files_and_decodes_to_the_new_file(self):
        members = archive_members(os.path.join(self.out, "UpdateData.dat"))
        for name in ("pkadv.exe", "Archive.dat"):
            with self.subTest(name):
                fields = delta_member_fields(members[name + ".vcdiff"])
                self.assertEqual(fields["magic"], b"UPDDELTA")
                self.assertEqual(fields["version"], 1)
                self.assertEqual(fields["old"], (sha256(self.old[name]), len(self.old[name])))
                self.assertEqual(fields["new"], (sha256(self.new[name]), len(self.new[name])))
                # Plain RFC 3284: no secondary compression, no application header.
                self.assertEqual(fields["vcdiff"][:5], b"\xd6\xc3\xc4\x00\x00")
                vcdiff = os.path.join(self.work, name + ".vcdiff")
                made = os.path.join(self.work, name + ".made")
                fixture.write_bytes(vcdiff, fields["vcdiff"])
                decoded = run("xdelta3", "-d", "-f", "-s", os.path.join(self.from_folder, name),
                              vcdiff, made)
                self.assertEqual(decoded.returncode, 0, decoded.stderr)
                self.assertEqual(fixture.read_bytes(made), self.new[name])

    def test_update_pins_the_new_files_and_the_delivery_is_whole(self):
        self.assertEqual(sorted(os.listdir(self.out)), DELIVERY_FILES)
        check = run("sha256sum", "-c", "SHA256SUMS", cwd=self.out)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        update = fixture.read_bytes(os.path.join(self.out, "Update.exe"))
        for name, data in self.new.items():
            self.assertIn(hashlib.sha256(data).digest(), update, name)
        self.assertIn("Not trying the delivery under Wine: --no-check", self.result.stdout)
        self.assertNotIn("tried under Wine", self.result.stdout.split("Done in")[1])

    def test_a_1_00_file_missing_or_a_link_is_refused(self):
        def link(path):
            os.remove(path)
            os.symlink("/etc/passwd", path)

        for case, lay in (("missing", os.remove), ("a link", link)):
            with self.subTest(case):
                folder = write_payload(os.path.join(self.work, "from-" + case.replace(" ", "-")),
                                       self.old)
                lay(os.path.join(folder, "Archive.dat"))
                out = os.path.join(self.work, "refused", case.replace(" ", "-"))
                result = release("--payload", self.payload, "--from", folder, "--out", out,
                                 "--no-check")
                self.assertEqual(result.returncode, 1)
                self.assertIn("1.00 game file", result.stderr)
                self.assertFalse(os.path.exists(out))


class Applied(unittest.TestCase, DeliveryChecks):
    """The README's command, with a test certificate: signed, tried under Wine, shipped."""

    def test_readme_command_makes_a_delivery_that_applies(self):
        work = work_folder("applied")
        test_certs = certs.Certificates(os.path.join(work, "certs"))
        shutil.copyfile(test_certs.path("signer.p12"), os.path.join(work, "publisher.p12"))
        shutil.copyfile(test_certs.path("password.txt"), os.path.join(work, "publisher.pass"))
        os.chmod(os.path.join(work, "publisher.pass"), 0o600)
        payload = write_payload(os.path.join(work, "payload-1.01"))
        # The README runs it from the checkout, with the files beside it.
        os.makedirs(os.path.join(work, "checkout"))
        result = release("--payload", "../payload-1.01", "--out", "../release/1.01",
                         "--pkcs12", "../publisher.p12", "--password-file", "../publisher.pass",
                         timeout=900, cwd=os.path.join(work, "checkout"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("applied on a sample installation under Wine", result.stdout)
        self.assertIn("tried under Wine", result.stdout)
        self.assertNotIn("warning", result.stderr)
        self.assert_delivery(os.path.join(work, "release", "1.01"), payload)


class DeltaApplied(unittest.TestCase):
    """A delta delivery made and tried as a publisher makes it: release.sh --from without
    --no-check. Its trial refuses the sample installation with a 1.00 file changed by a byte,
    nothing changed, then updates the 1.00 installation to the new files."""

    def test_the_trial_refuses_a_modified_game_then_applies(self):
        work = work_folder("delta_applied")
        old = {"pkadv.exe": fixture.pattern(200000, 11), "Archive.dat": fixture.pattern(600000, 12),
               "Instdata.pak": fixture.pattern(30000, 13)}
        new = {name: data[:len(data) // 2] + fixture.pattern(5000, 20 + i) + data[len(data) // 2:]
               for i, (name, data) in enumerate(old.items())}
        from_folder = write_payload(os.path.join(work, "1.00"), old)
        payload = write_payload(os.path.join(work, "1.01"), new)
        out = os.path.join(work, "release", "1.01")
        result = release("--payload", payload, "--from", from_folder, "--out", out, timeout=900)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("applied on a sample installation under Wine", result.stdout)
        self.assertIn("a 1.00 file changed by a byte refused with nothing changed", result.stdout)
        self.assertIn("tried under Wine", result.stdout.split("Done in")[1])
        members = archive_members(os.path.join(out, "UpdateData.dat"))
        self.assertEqual(sorted(members), sorted(name + ".vcdiff" for name in old))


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


class TrialInterrupted(unittest.TestCase):
    """The release ended from outside while its delivery is tried under Wine, whose Xvfb and
    Wine server run in sessions of their own."""

    @classmethod
    def setUpClass(cls):
        cls.work = work_folder("trial_interrupted")
        cls.certs = certs.Certificates(os.path.join(cls.work, "certs"))
        cls.payload = write_payload(os.path.join(cls.work, "payload"))

    def start_trial(self, out):
        """Starts a release and waits until its trial's Xvfb runs; returns the process, its
        work folder in the checkout and the Xvfb's process number."""
        process = start_release(["--payload", self.payload, "--out", out])
        pattern = os.path.join(ARGS.source, "build", ".release-*")
        pid_files = lambda: glob.glob(os.path.join(owned_work_folder(process.pid, pattern) or "/-",
                                                   "trial", "*", "xvfb.pid"))
        wait_for(lambda: process.poll() is not None or pid_files(), 600, "the trial under way")
        self.assertIsNone(process.poll(), "release.sh ended before its trial")
        time.sleep(2)  # into the making of the Wine prefix
        with open(pid_files()[0]) as f:
            xvfb = int(f.read())
        return process, owned_work_folder(process.pid, pattern), xvfb

    def assert_gone(self, scratch, xvfb, seconds):
        wait_for(lambda: not os.path.exists("/proc/%d" % xvfb) or
                 open("/proc/%d/stat" % xvfb).read().rsplit(")", 1)[1].split()[0] == "Z",
                 seconds, "the trial's Xvfb ended")
        wait_for(lambda: not processes_under(scratch), seconds,
                 "the trial's Wine processes ended: %s" % processes_under(scratch))

    def test_sigterm_ends_the_trial_and_removes_everything(self):
        out = os.path.join(self.work, "term", "1.01")
        process, scratch, xvfb = self.start_trial(out)
        sent = time.monotonic()
        process.send_signal(signal.SIGTERM)
        stdout, stderr = process.communicate(timeout=60)
        took = time.monotonic() - sent
        print(stdout + stderr + "(ended %.1f s after SIGTERM)" % took)
        self.assertEqual(process.returncode, 143)
        self.assertLess(took, 15)
        self.assert_gone(scratch, xvfb, 5)
        self.assertFalse(os.path.exists(scratch))
        self.assertFalse(os.path.exists(os.path.dirname(out)))

    def test_after_sigkill_the_next_run_removes_the_leftovers(self):
        out = os.path.join(self.work, "kill", "1.01")
        process, scratch, xvfb = self.start_trial(out)
        process.kill()
        process.communicate(timeout=60)
        # The trial notices that its release is gone and ends its Wine session and Xvfb.
        self.assert_gone(scratch, xvfb, 15)
        left = glob.glob(os.path.join(os.path.dirname(out), ".1.01.release-*"))
        self.assertEqual(len(left), 1, "the killed run's work folder beside --out")
        wrong = os.path.join(self.work, "wrong-password.txt")
        fixture.write_bytes(wrong, b"not the password\n")
        later = release("--payload", self.payload, "--out", out, "--pkcs12",
                        self.certs.path("signer.p12"), "--password-file", wrong)
        self.assertEqual(later.returncode, 1)
        self.assertIn("wrong password", later.stderr)
        self.assertIn("note: removed %s, left by an earlier release that was killed" % left[0],
                      later.stdout)
        self.assertIn("note: removed %s" % scratch, later.stdout)
        # The folder the killed run made for --out stays, empty: the later run did not make it.
        self.assertEqual(os.listdir(os.path.dirname(out)), [])
        self.assertFalse(os.path.exists(scratch))


GROUPS = {"signed": Signed, "unsigned": Unsigned, "refusals": Refusals,
          "interrupted": Interrupted, "delta": Delta, "applied": Applied, "stale_archive": StaleArchive,
          "trial_interrupted": TrialInterrupted, "delta_applied": DeltaApplied}
NEEDS_WINE = ("applied", "stale_archive", "trial_interrupted", "delta_applied")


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
