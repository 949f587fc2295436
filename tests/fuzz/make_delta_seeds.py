#!/usr/bin/env python3
"""Writes the seed corpus of the delta decoder's fuzz target (corpus/delta_decoder/): deltas
written by hand (every instruction type and address mode, combined codes, windows on the new
file, a checksum, an application header) and, where xdelta3 is installed, a few of its own.

Each seed is: a control byte (bit 0: the decoder may read the new file back), the old file's
length (two bytes, little-endian), the old file, the delta. Run it again after changing that
layout; the files it writes are committed."""
import os
import random
import struct
import subprocess
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "corpus", "delta_decoder")
HEADER = b"\xd6\xc3\xc4\x00\x00"


def integer(value):
    digits = [value & 0x7F]
    value >>= 7
    while value:
        digits.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(digits)


def window(indicator, segment, target_length, data, instructions, addresses, made=None):
    """segment: (size, position) or None; with indicator bit 0x04, `made` is checksummed."""
    body = (integer(target_length) + b"\0" + integer(len(data)) + integer(len(instructions)) +
            integer(len(addresses)))
    if indicator & 0x04:
        body += struct.pack(">I", zlib.adler32(made))
    body += data + instructions + addresses
    head = bytes([indicator])
    if segment:
        head += integer(segment[0]) + integer(segment[1])
    return head + integer(len(body)) + body


def seed(control, old, delta):
    return bytes([control]) + struct.pack("<H", len(old)) + old + delta


def handmade():
    seeds = {}
    old = b"abcdefghijklmnop"
    # COPY 4,0; ADD wxyz; COPY 4,4; COPY 12,24; RUN 4 z
    seeds["rfc-example"] = seed(0, old, HEADER + window(
        0x01, (16, 0), 28, b"wxyzz", b"\x13\x04\x01\x04\x13\x04\x13\x0c\x00\x04",
        integer(0) + integer(4) + integer(24)))
    alphabet = bytes(65 + i % 26 for i in range(1024))
    modes = b"".join(bytes([19 + 16 * m, 4]) for m in range(9))
    addresses = (integer(10) + integer(1024 + 4 - 20) + integer(5) + integer(10) + integer(2) +
                 integer(10) + bytes([10, 0, 0]))
    seeds["every-mode"] = seed(0, alphabet, HEADER + window(
        0x01, (1024, 0), 36, b"", modes, addresses))
    seeds["combined-codes"] = seed(0, alphabet[:64], HEADER + window(
        0x01, (64, 0), 23, b"abcdef", bytes([166, 176, 236, 249]),
        integer(8) + integer(64 + 7 - 30) + bytes([8]) + integer(3)))
    first = bytes(range(100))
    seeds["target-windows"] = seed(1, b"", HEADER + window(
        0, None, 100, first, b"\x01" + integer(100), b"") + window(
        0x06, (50, 30), 53, b"end", b"\x13\x32\x01\x03", integer(0), first[30:80] + b"end"))
    seeds["application-header"] = seed(0, old, b"\xd6\xc3\xc4\x00\x04" + integer(9) +
                                       b"new//old/" + window(0, None, 3, b"abc", b"\x04", b""))
    seeds["empty"] = seed(0, old, HEADER)
    seeds["secondary-compression"] = seed(0, old, b"\xd6\xc3\xc4\x00\x01\x02")
    return seeds


def from_xdelta3():
    seeds = {}
    generator = random.Random(32)
    old = bytes(generator.getrandbits(8) for _ in range(3000))
    new = bytearray(old)
    new[100:140] = bytes(generator.getrandbits(8) for _ in range(40))
    new[2000:2000] = b"inserted" * 20
    new = bytes(new)
    with tempfile.TemporaryDirectory() as folder:
        paths = [os.path.join(folder, name) for name in ("old", "new", "delta")]
        for path, data in zip(paths, (old, new)):
            with open(path, "wb") as f:
                f.write(data)
        for label, options in (("xdelta3-checksum", []), ("xdelta3-plain", ["-n"]),
                               ("xdelta3-windows", ["-W", "16384"])):
            try:
                subprocess.run(["xdelta3", "-e", "-f", "-9", "-S", "none", "-A"] + options +
                               ["-s", paths[0], paths[1], paths[2]], check=True)
            except (OSError, subprocess.CalledProcessError):
                print("xdelta3 is not there: its seeds are left as they are")
                return {}
            with open(paths[2], "rb") as f:
                seeds[label] = seed(0, old, f.read())
    return seeds


def main():
    os.makedirs(FOLDER, exist_ok=True)
    for name, data in {**handmade(), **from_xdelta3()}.items():
        with open(os.path.join(FOLDER, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
