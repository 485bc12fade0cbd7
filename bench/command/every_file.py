#!/usr/bin/env python3
"""A file with --every 10 beside the ffmpeg command taking the same pictures.

For each clip (1280 x 720, 25 pictures a second, 2 minutes, 2 Mbit/s WMV8, a key picture every
12 and every 250 frames):
  tarnwick  tarnwick-capture --quiet --every 10 FILE t%03d.bmp
  ffmpeg    ffmpeg -i FILE -vf fps=1/10 f%03d.jpg
in turn, a warm-up round first and not counted, then ROUNDS rounds with the order flipped each
time: the medians of the wall time and of the CPU (user and system, from wait4), and their
ratios.

  every_file.py BUILD_DIR [--rounds 5] [--work DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import time



def make_clip(work, key):
    path = os.path.join(work, f"file720-g{key}.asf")
    if not os.path.exists(path):
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=1280x720:rate=25", "-t", "120", "-c:v", "wmv2", "-b:v",
                        "2M", "-g", str(key), path + ".part.asf"], check=True)
        os.rename(path + ".part.asf", path)
    return path


def timed(command, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    begun = time.monotonic()
    process = subprocess.Popen(command, cwd=out, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - begun
    if status != 0:
        raise SystemExit(f"every_file.py: {command[0]} failed")
    return wall, usage.ru_utime + usage.ru_stime, len(os.listdir(out))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work", default="/var/tmp/every-file")
    args = parser.parse_args()
    capture = os.path.join(os.path.realpath(args.build), "tarnwick-capture")
    os.makedirs(args.work, exist_ok=True)
    print(f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}; "
          f"{time.strftime('%Y-%m-%dT%H:%MZ', time.gmtime())}", flush=True)
    for key in (12, 250):
        clip = make_clip(args.work, key)
        systems = {
            "tarnwick": [capture, "--quiet", "--every", "10", clip, "t%03d.bmp"],
            "ffmpeg": ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", clip, "-vf",
                       "fps=1/10", "f%03d.jpg"],
        }
        results = {name: [] for name in systems}
        for round_number in range(args.rounds + 1):
            order = list(systems) if round_number % 2 == 0 else list(reversed(systems))
            for name in order:
                result = timed(systems[name], os.path.join(args.work, name))
                if round_number > 0:
                    results[name].append(result)
        wall = {name: statistics.median(r[0] for r in rs) for name, rs in results.items()}
        cpu = {name: statistics.median(r[1] for r in rs) for name, rs in results.items()}
        pictures = {name: rs[-1][2] for name, rs in results.items()}
        print(f"key every {key}: tarnwick {wall['tarnwick']:.3f} s, {cpu['tarnwick']:.3f} CPU s,"
              f" {pictures['tarnwick']} pictures; ffmpeg {wall['ffmpeg']:.3f} s,"
              f" {cpu['ffmpeg']:.3f} CPU s, {pictures['ffmpeg']} pictures; ratio time"
              f" {wall['tarnwick'] / wall['ffmpeg']:.3f}, CPU {cpu['tarnwick'] / cpu['ffmpeg']:.3f};"
              f" load {os.getloadavg()[0]:.1f}", flush=True)


if __name__ == "__main__":
    main()
