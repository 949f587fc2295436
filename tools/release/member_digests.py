#!/usr/bin/env python3
"""Prints the SHA-256 of each member of an update archive (UpdateData.dat), as sha256sum does
for files: "HEX  NAME", one line per member in directory order. It reads the directory as the
updater does and each member in pieces, so it needs little memory for any archive.

  member_digests.py ARCHIVE

Exit code 0, or 1 when the archive cannot be read or a member runs past its end."""

import hashlib
import struct
import sys

PIECE = 1 << 20


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as archive:
        header = archive.read(16).ljust(16, b"\0")
        width = 32 if header[11] == 0x32 else 16
        count = struct.unpack_from("<I", header, 12)[0]
        directory = archive.read(count * (width + 8))
        if len(directory) != count * (width + 8):
            print("member_digests: the directory runs past the end of the file", file=sys.stderr)
            return 1
        data_start = 16 + len(directory)
        for index in range(count):
            slot = directory[index * width:(index + 1) * width]
            name = slot.split(b"\0", 1)[0].decode("ascii", errors="backslashreplace")
            offset, size = struct.unpack_from("<II", directory, count * width + index * 8)
            archive.seek(data_start + offset)
            digest = hashlib.sha256()
            left = size
            while left:
                piece = archive.read(min(left, PIECE))
                if not piece:
                    print("member_digests: member %s runs past the end of the file" % name,
                          file=sys.stderr)
                    return 1
                digest.update(piece)
                left -= len(piece)
            print("%s  %s" % (digest.hexdigest(), name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
