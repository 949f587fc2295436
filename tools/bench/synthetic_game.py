"""Synthetic game files of 1.00 and of 1.01, made from a seed (the same seed, the same bytes),
for measuring delta deliveries: what a delivery weighs (tools/bench/delivery_size.py) and what
applying one costs (tools/bench/real_exe_bench.py).

- write_game(): the three game files as a release changes them. pkadv.exe, a 3 MiB program
  (code-like bytes that deflate to about half) with 40 small patches and one insertion of
  8 KiB; Archive.dat, 64 MiB of incompressible assets of which 2 % are replaced, 3 new ones
  inserted and 2 removed, so that everything after them shifts; Instdata.pak, 256 KiB of
  table-like text with one region of 400 bytes changed.
- write_shifted_archive(): one large Archive.dat pair, written in pieces (never held whole):
  incompressible bytes changed in a few scattered places, with one insertion, so that all
  that follows it shifts."""

import os
import random

KiB = 1024
MiB = 1024 * KiB
GAME_FILES = ("pkadv.exe", "Archive.dat", "Instdata.pak")


def _write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# --- the program ------------------------------------------------------------------------------

def program_bytes(rng, size):
    """Code-like bytes: instructions drawn from a few hundred, each followed now and then by
    an address or a constant."""
    opcodes = [rng.randbytes(rng.randint(1, 6)) for _ in range(300)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(opcodes)
        if rng.random() < 0.3:
            out += rng.randbytes(4)
    return bytes(out[:size])


def patched_program(rng, old, patches=40, insertion=8 * KiB):
    """`patches` small changes at scattered places (each a few bytes to a few dozen) and one
    insertion of `insertion` new bytes."""
    new = bytearray(old)
    for _ in range(patches):
        at = rng.randrange(0, len(new) - 64)
        length = rng.randint(2, 48)
        new[at:at + length] = rng.randbytes(length)
    at = rng.randrange(len(new) // 4, 3 * len(new) // 4)
    new[at:at] = program_bytes(rng, insertion)
    return bytes(new)


# --- the archive of assets --------------------------------------------------------------------

def assets(rng, size):
    """Incompressible assets of 16 KiB to 1 MiB, `size` bytes in all."""
    parts, left = [], size
    while left > 0:
        length = min(left, rng.randint(16 * KiB, MiB))
        parts.append(rng.randbytes(length))
        left -= length
    return parts


def changed_assets(rng, old, replaced=0.02, inserted=3, removed=2):
    """The assets of 1.01: assets taken at random replaced by new bytes of the same size
    (the last one in part) until `replaced` of the bytes are, `removed` others taken out and
    `inserted` new ones of 64 KiB to 256 KiB put in between."""
    target = int(replaced * sum(len(a) for a in old))
    new = list(old)
    order = list(range(len(new)))
    rng.shuffle(order)
    done, taken = 0, 0
    while done < target:
        i = order[taken]
        taken += 1
        count = min(len(new[i]), target - done)
        new[i] = rng.randbytes(count) + new[i][count:]
        done += count
    # Removed: assets not replaced, from the back so that the indexes stay good.
    for i in sorted(order[taken:taken + removed], reverse=True):
        del new[i]
    for _ in range(inserted):
        new.insert(rng.randrange(1, len(new)), rng.randbytes(rng.randint(64 * KiB, 256 * KiB)))
    return new


# --- the data file ----------------------------------------------------------------------------

def table_bytes(rng, size):
    """Table-like text: rows of names and numbers."""
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(3, 9)))
             for _ in range(400)]
    out = bytearray()
    row = 0
    while len(out) < size:
        out += ("%06d,%s,%s,%d,%d\r\n" % (row, rng.choice(words), rng.choice(words),
                                           rng.randint(0, 9999), rng.randint(0, 255))).encode()
        row += 1
    return bytes(out[:size])


def write_game(old_folder, new_folder, seed):
    """The three game files of 1.00 in old_folder and of 1.01 in new_folder."""
    rng = random.Random(seed)
    program = program_bytes(rng, 3 * MiB)
    _write(os.path.join(old_folder, "pkadv.exe"), program)
    _write(os.path.join(new_folder, "pkadv.exe"), patched_program(rng, program))

    old_assets = assets(rng, 64 * MiB)
    _write(os.path.join(old_folder, "Archive.dat"), b"".join(old_assets))
    _write(os.path.join(new_folder, "Archive.dat"), b"".join(changed_assets(rng, old_assets)))

    data = table_bytes(rng, 256 * KiB)
    at = rng.randrange(0, len(data) - 400)
    _write(os.path.join(old_folder, "Instdata.pak"), data)
    _write(os.path.join(new_folder, "Instdata.pak"), data[:at] + rng.randbytes(400) +
           data[at + 400:])


# --- one large archive ------------------------------------------------------------------------

def write_shifted_archive(old_path, new_path, size, seed, changes=12, change_size=64 * KiB,
                          insertion=256 * KiB):
    """Archive.dat of `size` bytes (1.00) and its 1.01: `changes` regions of `change_size`
    bytes at scattered places replaced, and `insertion` new bytes put in at one place, so that
    everything after it shifts. Written a mebibyte at a time."""
    rng = random.Random(seed)
    # Where 1.01 differs, as offsets into 1.00: sorted, apart from each other.
    slots = size // (changes + 1)
    changed = [i * slots + rng.randrange(0, max(1, slots - change_size))
               for i in range(1, changes + 1)]
    insert_at = rng.randrange(size // 3, 2 * size // 3)
    pieces = random.Random(seed + 1)  # the 1.00 bytes, piece by piece
    for path in (old_path, new_path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(old_path, "wb") as old, open(new_path, "wb") as new:
        for start in range(0, size, MiB):
            piece = pieces.randbytes(min(MiB, size - start))
            old.write(piece)
            end = start + len(piece)
            out = bytearray(piece)
            for at in changed:
                # A change may cross the piece's end: each piece takes its part of it.
                lo, hi = max(at, start), min(at + change_size, end)
                if lo < hi:
                    region = random.Random(seed * 7919 + at).randbytes(change_size)
                    out[lo - start:hi - start] = region[lo - at:hi - at]
            if start <= insert_at < end:
                cut = insert_at - start
                out[cut:cut] = rng.randbytes(insertion)
            new.write(out)
