#!/usr/bin/env python3
"""Builds Update.exe a second time, from a copy of the sources in another folder, into a build
folder elsewhere, later, and with SOURCE_DATE_EPOCH set the other way from this build, then
compares the bytes with this build's Update.exe. They must be the same: whoever holds the
source can then check a shipped Update.exe by its hash. When they differ, the failure names
the header fields (or sections) that differ and keeps the second file beside the test.

The same holds for a pinned build, the one tools/release.sh ships: with the payload's SHA-256
given (UPDATER_PAYLOAD_SHA256), once from this source folder and once from the copy, each
into a fresh build folder, the two must be alike, and unlike the plain build.

Only the Update target of each tree is built.

Usage: check_reproducible.py UPDATE_EXE BINARY_DIR SOURCE_DIR CMAKE GENERATOR MAKE_PROGRAM
                             TOOLCHAIN_FILE BUILD_TYPE
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pe_image  # noqa: E402

EXE = BINARY_DIR = SOURCE_DIR = CMAKE = GENERATOR = MAKE_PROGRAM = TOOLCHAIN = BUILD_TYPE = None


def differences(first, second):
    """What differs between two images, in words: each header field with both values, then
    each section with how many of its bytes differ."""
    if first == second:
        return []
    image = pe_image.Image(first)
    notes = []
    if len(first) != len(second):
        notes.append(f"length ({len(first)} vs {len(second)} bytes)")
    fields, sections = [], {}
    for offset in range(min(len(first), len(second))):
        if first[offset] == second[offset]:
            continue
        place = image.where(offset)
        if place in image.fields:
            if place not in fields:
                fields.append(place)
        else:
            place = place.split(" (+")[0]
            sections[place] = sections.get(place, 0) + 1
    for name in fields:
        start, size, value = image.fields[name]
        other = int.from_bytes(second[start:start + size], "little")
        notes.append(f"{name} ({value:#x} vs {other:#x})")
    for name, count in sections.items():
        notes.append(f"{name}: {count} bytes")
    return notes


# Three digests as tools/release.sh gives them (pkadv.exe;Archive.dat;Instdata.pak).
PINNED = ";".join(hashlib.sha256(name.encode()).hexdigest()
                  for name in ("pkadv.exe", "Archive.dat", "Instdata.pak"))


def copy_sources(workspace):
    """A copy of the sources under `workspace`, without build folders or history; returns it
    and the toolchain file inside it."""
    source = os.path.join(workspace, "elsewhere", "sources")
    shutil.copytree(SOURCE_DIR, source, symlinks=True,
                    ignore=lambda folder, names: [n for n in names if n in ("build", ".git")]
                    if os.path.samefile(folder, SOURCE_DIR) else [])
    toolchain = TOOLCHAIN
    inside = os.path.relpath(os.path.realpath(TOOLCHAIN), os.path.realpath(SOURCE_DIR))
    if not inside.startswith(".."):
        toolchain = os.path.join(source, inside)
    return source, toolchain


def build_update(source, toolchain, build, pinned="", flip_epoch=True):
    """Configures a fresh build folder and builds the Update target; returns its bytes.
    flip_epoch: SOURCE_DATE_EPOCH the other way from this build (set where it was unset, unset
    where it was set)."""
    environment = dict(os.environ)
    if flip_epoch:
        if "SOURCE_DATE_EPOCH" in environment:
            del environment["SOURCE_DATE_EPOCH"]
        else:
            environment["SOURCE_DATE_EPOCH"] = "946684800"
    commands = [
        [CMAKE, "-S", source, "-B", build, "-G", GENERATOR,
         f"-DCMAKE_MAKE_PROGRAM={MAKE_PROGRAM}", f"-DCMAKE_TOOLCHAIN_FILE={toolchain}",
         f"-DCMAKE_BUILD_TYPE={BUILD_TYPE}", f"-DUPDATER_PAYLOAD_SHA256={pinned}"],
        [CMAKE, "--build", build, "--target", "Update", "-j", "2"],
    ]
    for command in commands:
        result = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        if result.returncode != 0:
            raise AssertionError(f"{command} failed:\n{result.stdout.decode(errors='replace')}")
    with open(os.path.join(build, os.path.relpath(EXE, BINARY_DIR)), "rb") as f:
        return f.read()


def compare(test, first, second, kept_name):
    """Fails `test`, naming what differs, when the two images differ; keeps the second."""
    notes = differences(first, second)
    if notes:
        kept = os.path.abspath(kept_name)
        with open(kept, "wb") as f:
            f.write(second)
        test.fail("Update.exe differs between the two builds in " + "; ".join(notes) +
                  f" (the second build's file: {kept})")


class SecondBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workspace = tempfile.mkdtemp(prefix="update-exe-again-")
        cls.source, cls.toolchain = copy_sources(cls.workspace)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.workspace, ignore_errors=True)

    def test_same_bytes_from_another_folder_and_time(self):
        with open(EXE, "rb") as f:
            first = f.read()
        built_at = os.path.getmtime(EXE)
        second = build_update(self.source, self.toolchain,
                              os.path.join(self.workspace, "elsewhere", "out-of-tree-build"))
        print(f"second build {time.time() - built_at:.0f} s after this one's link; "
              f"SOURCE_DATE_EPOCH {'unset' if 'SOURCE_DATE_EPOCH' in os.environ else 'set'}")
        print(f"this build:   sha256 {hashlib.sha256(first).hexdigest()}")
        print(f"second build: sha256 {hashlib.sha256(second).hexdigest()}")
        compare(self, first, second, "Update.second-build.exe")

    def test_pinned_build_same_from_two_folders_and_unlike_the_plain_one(self):
        here = build_update(SOURCE_DIR, TOOLCHAIN, os.path.join(self.workspace, "pinned-here"),
                            PINNED, flip_epoch=False)
        there = build_update(self.source, self.toolchain,
                             os.path.join(self.workspace, "elsewhere", "pinned-there"), PINNED)
        print(f"pinned, from {SOURCE_DIR}: sha256 {hashlib.sha256(here).hexdigest()}")
        print(f"pinned, from a copy:   sha256 {hashlib.sha256(there).hexdigest()}")
        compare(self, here, there, "Update.pinned-second-build.exe")
        with open(EXE, "rb") as f:
            self.assertNotEqual(here, f.read(), "the pinned build is the plain one")
        for digest in PINNED.split(";"):
            self.assertIn(bytes.fromhex(digest), here)


class DifferenceReport(unittest.TestCase):
    """The failure above names what differs: checked on this build's file with bytes changed."""

    def test_names_the_changed_fields_and_sections(self):
        with open(EXE, "rb") as f:
            first = f.read()
        image = pe_image.Image(first)
        text = next((name, start) for name, start, size in image.sections if name == ".text")
        cases = [
            (["file header.TimeDateStamp"], ["file header.TimeDateStamp (0x"]),
            (["file header.TimeDateStamp", "optional header.CheckSum"],
             ["file header.TimeDateStamp", "optional header.CheckSum"]),
            (["optional header.MajorLinkerVersion"], ["optional header.MajorLinkerVersion"]),
            ([text], ["section .text: 1 bytes"]),
        ]
        for changes, expected in cases:
            with self.subTest(changes=changes):
                second = bytearray(first)
                for change in changes:
                    offset = change[1] if isinstance(change, tuple) else image.fields[change][0]
                    second[offset] ^= 0xFF
                notes = differences(first, bytes(second))
                self.assertEqual(len(notes), len(expected), notes)
                for note, want in zip(notes, expected):
                    self.assertTrue(note.startswith(want), notes)
        self.assertEqual(differences(first, first + b"\0"),
                         [f"length ({len(first)} vs {len(first) + 1} bytes)"])


if __name__ == "__main__":
    (EXE, BINARY_DIR, SOURCE_DIR, CMAKE, GENERATOR, MAKE_PROGRAM, TOOLCHAIN,
     BUILD_TYPE) = sys.argv[1:9]
    unittest.main(argv=sys.argv[:1], verbosity=2)
