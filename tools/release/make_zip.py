#!/usr/bin/env python3
"""Zips a delivery folder as players download it: its files under one top folder, in the
order of their names, each with the same fixed time and mode. The same files then give the
same zip, byte for byte, whenever and wherever it is made.

  make_zip.py FOLDER ZIP --top NAME --time SECONDS"""

import argparse
import os
import shutil
import sys
import time
import zipfile

# The earliest time a zip entry can hold: 1980-01-01 00:00:00.
ZIP_EPOCH = 315532800


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder")
    parser.add_argument("zip")
    parser.add_argument("--top", required=True, help="the top folder inside the zip")
    parser.add_argument("--time", type=int, required=True,
                        help="every entry's time, in seconds since 1970 (UTC)")
    args = parser.parse_args()
    stamp = time.gmtime(max(args.time, ZIP_EPOCH))[:6]

    with zipfile.ZipFile(args.zip, "w") as archive:
        for name in sorted(os.listdir(args.folder)):
            path = os.path.join(args.folder, name)
            entry = zipfile.ZipInfo(args.top + "/" + name, stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o644 << 16
            # Known before the entry is written, so that a member of 2 GiB or more gets the
            # zip64 fields it needs.
            entry.file_size = os.path.getsize(path)
            with open(path, "rb") as source, archive.open(entry, "w") as target:
                shutil.copyfileobj(source, target, 1 << 20)
    return 0


if __name__ == "__main__":
    sys.exit(main())
