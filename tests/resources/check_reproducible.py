#!/usr/bin/env python3
"""Builds Update.exe a second time, from a copy of the sources in another folder, into a build
folder elsewhere, later, and with SOURCE_DATE_EPOCH set the other way from this build, then
compares the bytes with this build's Update.exe. They must be the same: whoever holds the
source can then check a shipped Update.exe by its hash. When they differ, the failure names
the header fields (or sections) that differ and keeps the second file beside the test.

Only the Update target of the second tree is built.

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


def build_again(workspace):
    """Update.exe from a copy of the sources under `workspace`; returns its bytes."""
    source = os.path.join(workspace, "elsewhere", "sources")
    build = os.path.join(workspace, "elsewhere", "out-of-tree-build")
    shutil.copytree(SOURCE_DIR, source, symlinks=True,
                    ignore=lambda folder, names: [n for n in names if n in ("build", ".git")]
                    if os.path.samefile(folder, SOURCE_DIR) else [])
    toolchain = TOOLCHAIN
    inside = os.path.relpath(os.path.realpath(TOOLCHAIN), os.path.realpath(SOURCE_DIR))
    if not inside.startswith(".."):
        toolchain = os.path.join(source, inside)

    environment = dict(os.environ)
    # The other way from this build: set where it was unset, unset where it was set.
    if "SOURCE_DATE_EPOCH" in environment:
        del environment["SOURCE_DATE_EPOCH"]
    else:
        environment["SOURCE_DATE_EPOCH"] = "946684800"
    commands = [
        [CMAKE, "-S", source, "-B", build, "-G", GENERATOR,
         f"-DCMAKE_MAKE_PROGRAM={MAKE_PROGRAM}", f"-DCMAKE_TOOLCHAIN_FILE={toolchain}",
         f"-DCMAKE_BUILD_TYPE={BUILD_TYPE}"],
        [CMAKE, "--build", build, "--target", "Update", "-j", "2"],
    ]
    for command in commands:
        result = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        if result.returncode != 0:
            raise AssertionError(f"{command} failed:\n{result.stdout.decode(errors='replace')}")
    with open(os.path.join(build, os.path.relpath(EXE, BINARY_DIR)), "rb") as f:
        return f.read()


class SecondBuild(unittest.TestCase):
    def test_same_bytes_from_another_folder_and_time(self):
        with open(EXE, "rb") as f:
            first = f.read()
        built_at = os.path.getmtime(EXE)
        with tempfile.TemporaryDirectory(prefix="update-exe-again-") as workspace:
            second = build_again(workspace)
        print(f"second build {time.time() - built_at:.0f} s after this one's link; "
              f"SOURCE_DATE_EPOCH {'unset' if 'SOURCE_DATE_EPOCH' in os.environ else 'set'}")
        print(f"this build:   sha256 {hashlib.sha256(first).hexdigest()}")
        print(f"second build: sha256 {hashlib.sha256(second).hexdigest()}")
        notes = differences(first, second)
        if notes:
            kept = os.path.abspath("Update.second-build.exe")
            with open(kept, "wb") as f:
                f.write(second)
            self.fail("Update.exe differs between the two builds in " + "; ".join(notes) +
                      f" (the second build's file: {kept})")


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
