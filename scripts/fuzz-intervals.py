#!/usr/bin/env python3
"""Damaged files through the capture command, its pictures decoded apart and as one stream.

Makes small ASF clips with ffmpeg (WMV7 and WMV8 with sound, MS-MPEG4) and takes the files made by
Windows encoders in ../shared/fixtures/real/ beside the source tree, where there are any. Captures
each real file as it is, then damages copies of them all at random (bytes changed, a run of bytes
cleared, the file cut short), and captures every file twice with the program given: with every
core the process may use, where a local file's key-picture intervals are decoded side by side,
and on one core, where they are decoded as one stream; and again so with a schedule (--every),
where the intervals with a picture taken are decoded side by side, or on one lane. Each pair of
runs must end the same way, say the same and write the same files with the same bytes; a
sanitizer's report in any fails too. An input that fails is kept in the found folder and fails the
script.

    python3 scripts/fuzz-intervals.py SECONDS PROGRAM [FOLDER]
"""

import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import time

from damage_inputs import CLIPS, REAL_FOLDER, SANITIZER_WORDS, make_clip, real_files


def damaged(bytes_, rng):
    data = bytearray(bytes_)
    header_size = struct.unpack_from("<Q", data, 16)[0]
    start = header_size + 50  # the first data packet
    kind = rng.random()
    if kind < 0.6:
        for _ in range(rng.randint(1, 20)):
            data[rng.randrange(start, len(data))] = rng.randrange(256)
    elif kind < 0.8:
        at = rng.randrange(start, len(data))
        end = min(len(data), at + rng.randint(1, 3000))
        data[at:end] = bytes(end - at)
    else:
        del data[rng.randrange(start, len(data)):]
    return bytes(data)


# Schedules below and above the clips' key-picture intervals.
EVERY = ["0.3", "1.3"]


def capture(program, clip, out, cpus, every=None):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    schedule = ["--every", every] if every else []
    run = subprocess.run([program, "--quiet"] + schedule + [clip, os.path.join(out, "f%d.bmp")],
                         capture_output=True, timeout=120,
                         preexec_fn=lambda: os.sched_setaffinity(0, cpus))
    text = run.stdout + run.stderr
    names = sorted(os.listdir(out), key=lambda n: (len(n), n))
    digests = [(n, hashlib.md5(open(os.path.join(out, n), "rb").read()).hexdigest())
               for n in names]
    said = text.replace(out.encode(), b"OUT")
    return run.returncode, said, digests


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    seconds = float(sys.argv[1])
    program = os.path.abspath(sys.argv[2])
    folder = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else "build-fuzz/intervals")
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        print("fuzz-intervals: one core only, so nothing is decoded apart; skipped")
        return 0
    found = os.path.join(folder, "found")
    os.makedirs(found, exist_ok=True)
    clips = [open(make_clip(folder, name, codec, sound, 8), "rb").read()
             for name, codec, sound in CLIPS]
    reals = real_files()
    print("fuzz-intervals: %d real files from %s" % (len(reals), os.path.normpath(REAL_FOLDER)))
    clips += [open(path, "rb").read() for path in reals]
    seed = int(time.time())
    rng = random.Random(seed)
    deadline = time.time() + seconds
    cases = failures = 0
    # The real files as they are first, then damaged copies of any file.
    as_they_are = clips[len(clips) - len(reals):]
    while time.time() < deadline:
        path = os.path.join(folder, "case.asf")
        with open(path, "wb") as out:
            out.write(as_they_are.pop(0) if as_they_are else damaged(rng.choice(clips), rng))
        cases += 1
        for every in (None, rng.choice(EVERY)):
            apart = capture(program, path, os.path.join(folder, "apart"), set(cpus), every)
            whole = capture(program, path, os.path.join(folder, "whole"), {cpus[0]}, every)
            sanitized = any(word in run[1] for run in (apart, whole) for word in SANITIZER_WORDS)
            if apart == whole and not sanitized:
                continue
            failures += 1
            kept = os.path.join(found, "case-%d-%d.asf" % (seed, failures))
            shutil.copy(path, kept)
            different = [a[0] for a, w in zip(apart[2], whole[2]) if a != w]
            print("fuzz-intervals: %s%s: %s; exit %d and %d, %d and %d files, differing: %s"
                  % (kept, " --every " + every if every else "",
                     "a sanitizer's report" if sanitized else "the runs differ",
                     apart[0], whole[0], len(apart[2]), len(whole[2]), different[:8]))
            for run in (apart, whole):
                print(run[1].decode("utf-8", "replace")[:2000])
    print("fuzz-intervals: %d files, %d failed" % (cases, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
