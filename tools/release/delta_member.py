#!/usr/bin/env python3
"""Writes a delta member of the update archive (delta/delta_member.h): the header of ours,
then the VCDIFF bytes that xdelta3 made, copied in pieces.

  delta_member.py --old-sha256 HEX --old-size N --new-sha256 HEX --new-size N VCDIFF OUT

Exit code 0, 1 when a file cannot be read or written, 2 wrong usage."""

import argparse
import struct
import sys

MAGIC = b"UPDDELTA"
VERSION = 1
PIECE = 1 << 20


def header(old_sha256, old_size, new_sha256, new_size):
    """The 84 bytes before the VCDIFF bytes."""
    return (MAGIC + struct.pack("<I", VERSION) + bytes.fromhex(old_sha256) +
            struct.pack("<I", old_size) + bytes.fromhex(new_sha256) + struct.pack("<I", new_size))


def digest(text):
    if len(text) != 64 or any(c not in "0123456789abcdef" for c in text):
        raise argparse.ArgumentTypeError("not a SHA-256 in lower-case hex: %r" % text)
    return text


def size(text):
    value = int(text)
    if not 0 <= value <= 0xFFFFFFFF:
        raise argparse.ArgumentTypeError("not a 32-bit size: %s" % text)
    return value


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--old-sha256", type=digest, required=True)
    parser.add_argument("--old-size", type=size, required=True)
    parser.add_argument("--new-sha256", type=digest, required=True)
    parser.add_argument("--new-size", type=size, required=True)
    parser.add_argument("vcdiff")
    parser.add_argument("out")
    args = parser.parse_args()
    try:
        with open(args.vcdiff, "rb") as delta, open(args.out, "wb") as out:
            out.write(header(args.old_sha256, args.old_size, args.new_sha256, args.new_size))
            while True:
                piece = delta.read(PIECE)
                if not piece:
                    break
                out.write(piece)
    except OSError as error:
        print("delta_member: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
