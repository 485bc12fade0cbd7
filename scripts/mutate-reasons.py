#!/usr/bin/env python3
"""Mutated files through the capture command: every capture that fails must say why.

Makes small ASF clips with ffmpeg (WMV8 with sound, WMV7, MS-MPEG4) and takes the files made by
Windows encoders in ../shared/fixtures/real/ beside the source tree, where there are any. Changes a
few bytes of copies of them at random (anywhere, in the header only, or in the packets only),
captures each with the program given and sorts the outcomes: saved, failed with a reason, failed
without one (the outcome's box says no more than what became of pictures and files), killed
by a signal, still running after its time, or reported by a sanitizer (for a program built with
one). An input of the last four kinds is kept in the found folder, with what the program said,
and fails the script. With --packet-sizes, the copies have their header's two packet sizes forged
instead.

    python3 scripts/mutate-reasons.py [--packet-sizes] COUNT PROGRAM [FOLDER] [SEED]
"""

import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from damage_inputs import CLIPS, SANITIZER_WORDS, make_clip, real_files

FAILED = "Image capture failed"
# The file properties object (its GUID as stored), whose packet sizes lie 92 and 96 bytes in.
FILE_PROPERTIES = bytes.fromhex("A1DCAB8C47A9CF118EE400C00C205365")
# Lines of a failure's details that say what became of pictures and files, not why it failed.
NOTES = ("frame file", "frames were written", "were withheld", "was withheld", "were concealed",
         "was concealed")
# No mutated file of a few hundred KB takes a capture this long; one that does hangs.
TIMEOUT = 60


def mutated(original, rng):
    data = bytearray(original)
    header_size = struct.unpack_from("<Q", data, 16)[0] if len(data) >= 24 else len(data)
    header_end = min(len(data), max(30, header_size + 50))
    kind = rng.random()
    if kind < 0.4:
        low, high = 0, len(data)
    elif kind < 0.7:
        low, high = 0, header_end
    else:
        low, high = min(header_end, len(data) - 1), len(data)
    for _ in range(rng.randint(1, 8)):
        at = rng.randrange(low, high)
        data[at] = data[at] ^ (1 << rng.randrange(8)) if rng.random() < 0.5 else rng.randrange(256)
    return bytes(data)


def forged_packet_sizes(original, rng):
    """The file with its file properties' least and greatest packet sizes forged: 0, too small
    for a packet, near or far from the packets' own, huge, or two that differ."""
    data = bytearray(original)
    at = data.find(FILE_PROPERTIES)
    if at < 0 or at + 100 > len(data):
        return mutated(original, rng)
    size = struct.unpack_from("<I", data, at + 96)[0]

    def pick():
        return rng.choice([0, 1, 8, 20, 64, size // 2, size - 8, size - 1, size, size + 1,
                           size + 8, size * 2, 65535, 65536, 2**29 - 1, 2**32 - 1,
                           rng.randrange(2**32)]) & 0xFFFFFFFF

    least = pick()
    greatest = least if rng.random() < 0.6 else pick()
    struct.pack_into("<II", data, at + 92, least, greatest)
    return bytes(data)


def outcome(program, path, out):
    """The outcome's class and what the program said."""
    try:
        run = subprocess.run([program, "--quiet", path, os.path.join(out, "f%d.bmp")],
                             capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired as expired:
        return "timed out", (expired.stdout or b"") + (expired.stderr or b"")
    said = run.stdout + run.stderr
    if any(word in said for word in SANITIZER_WORDS):
        return "reported by a sanitizer", said
    if run.returncode < 0 or run.returncode >= 128:
        return "killed", said
    if run.returncode == 0:
        return "saved", said
    # The outcome's box comes last, its details indented under its fixed text.
    lines = said.decode("utf-8", "replace").splitlines()
    after = lines[len(lines) - lines[::-1].index(FAILED):] if FAILED in lines else lines
    reasons = [line for line in after if line.startswith("  ") and line.strip() and
               not any(note in line for note in NOTES)]
    return ("failed with a reason" if reasons else "failed without a reason"), said


def main():
    forge = "--packet-sizes" in sys.argv
    arguments = [argument for argument in sys.argv if argument != "--packet-sizes"]
    if len(arguments) < 3:
        print(__doc__)
        return 2
    count = int(arguments[1])
    program = os.path.abspath(arguments[2])
    folder = os.path.abspath(arguments[3] if len(arguments) > 3 else "build/mutate-reasons")
    seed = int(arguments[4]) if len(arguments) > 4 else int(time.time())
    found = os.path.join(folder, "found")
    os.makedirs(found, exist_ok=True)
    originals = [open(make_clip(folder, name, codec, sound, 4), "rb").read()
                 for name, codec, sound in CLIPS]
    originals += [open(path, "rb").read() for path in real_files()]
    rng = random.Random(seed)
    change = forged_packet_sizes if forge else mutated
    cases = [change(rng.choice(originals), rng) for _ in range(count)]

    def run(index):
        work = tempfile.mkdtemp(dir=folder)
        try:
            path = os.path.join(work, "case.asf")
            with open(path, "wb") as out:
                out.write(cases[index])
            os.makedirs(os.path.join(work, "out"))
            return outcome(program, path, os.path.join(work, "out"))
        finally:
            shutil.rmtree(work, ignore_errors=True)

    workers = max(1, min(8, len(os.sched_getaffinity(0)) // 2))
    tally = {}
    bad = 0
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for index, (kind, said) in enumerate(pool.map(run, range(count))):
            tally[kind] = tally.get(kind, 0) + 1
            if kind in ("saved", "failed with a reason"):
                continue
            bad += 1
            kept = os.path.join(found, "case-%d-%d.asf" % (seed, index))
            with open(kept, "wb") as out:
                out.write(cases[index])
            with open(kept + ".txt", "wb") as out:
                out.write(said)
            print("mutate-reasons: %s: %s" % (kept, kind))
    print("mutate-reasons: seed %d; %s" % (seed, ", ".join(
        "%d %s" % (n, kind) for kind, n in sorted(tally.items()))))
    print("mutate-reasons: %d tried, %d without a reason" % (count, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
