#!/usr/bin/env python3
"""Two builds of tarnwick-capture timed against each other on the same clips: runs alternate
(before, after, after, before, ...) so that a machine that speeds up or slows down meanwhile
weighs on both alike, the first round is a warm-up, and the table gives each one's median wall
time and the ratio after/before.

    python3 bench/command/compare-builds.py BEFORE AFTER [--runs N] [--folder DIR]
                                            [--clips NAME,...] [--workloads NAME,...]

BEFORE and AFTER are tarnwick-capture programs. DIR (default: compare-builds in the working
folder) takes the clips, made once by the ffmpeg command, and the pictures, deleted after each run;
keep it on a disk, not on a tmpfs. --clips (640x480, 1280x720) and --workloads (bmp, png,
"every 1 s") run only those.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

# Windows Media Video 8 clips of the sizes the README's table uses, and what each run writes.
CLIPS = [
    ("640x480", 640, 480, 60),
    ("1280x720", 1280, 720, 30),
]
WORKLOADS = [
    ("bmp", "f%05d.bmp", []),
    ("png", "f%05d.png", []),
    ("every 1 s", "f%05d.bmp", ["--every", "1"]),
]


def make_clip(path, width, height, seconds):
    if os.path.exists(path):
        return
    subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         f"testsrc2=size={width}x{height}:rate=25", "-t", str(seconds), "-c:v", "wmv2",
         "-b:v", "4M", "-f", "asf", path],
        check=True)


def timed_run(program, clip, pattern, options, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.monotonic()
    result = subprocess.run([program, "--quiet", *options, clip, os.path.join(out, pattern)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        sys.exit(f"{program} failed on {clip}: {result.stderr.decode(errors='replace')}")
    shutil.rmtree(out, ignore_errors=True)
    os.sync()
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--folder", default="compare-builds")
    parser.add_argument("--clips", default=",".join(clip[0] for clip in CLIPS))
    parser.add_argument("--workloads", default=",".join(load[0] for load in WORKLOADS))
    args = parser.parse_args()
    clips = args.clips.split(",")
    workloads = args.workloads.split(",")
    os.makedirs(args.folder, exist_ok=True)
    builds = [("before", args.before), ("after", args.after)]
    print(f"{'clip':<10} {'workload':<10} {'before s':>9} {'after s':>9} {'after/before':>13}")
    for name, width, height, seconds in CLIPS:
        if name not in clips:
            continue
        clip = os.path.join(args.folder, f"{name}.asf")
        make_clip(clip, width, height, seconds)
        for workload, pattern, options in WORKLOADS:
            if workload not in workloads:
                continue
            times = {"before": [], "after": []}
            out = os.path.join(args.folder, "out")
            for round_ in range(args.runs + 1):
                order = builds if round_ % 2 == 0 else list(reversed(builds))
                for label, program in order:
                    elapsed = timed_run(program, clip, pattern, options, out)
                    if round_ > 0:
                        times[label].append(elapsed)
            before = statistics.median(times["before"])
            after = statistics.median(times["after"])
            print(f"{name:<10} {workload:<10} {before:>9.3f} {after:>9.3f} {after / before:>13.3f}",
                  flush=True)


if __name__ == "__main__":
    main()
