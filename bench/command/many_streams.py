#!/usr/bin/env python3
"""How many live 720p captures one machine keeps up with, and what each costs.

One paced-mmsh-server process (bench/command/PacedMmshServer.cpp) serves N broadcasts of one
1280 x 720 WMV8 clip (25 pictures a second, 2 Mbit/s, with sound) on N ports at the clip's own
pace, looping it. Against it, in turn, N captures of each system for SECONDS seconds:
  tarnwick  tarnwick-capture --quiet --buffer --every 10 URL latest.bmp
  ffmpeg    ffmpeg -i mmsh://... -vf fps=1/10 -update 1 latest.jpg
each stopped by SIGINT at the same moment. The systems alternate from round to round, the first
round of a size is a warm-up and is not counted, and the figures are the medians of the rounds.

For each capture: its CPU (user and system, from wait4) per second of stream, and its steady
CPU per second from a quarter of the round to its end (/proc/PID/stat: starting up left out);
RSS and PSS (own memory, /proc/PID/smaps_rollup), read every MEMORY_EVERY seconds over the same
steady part: its median over the round (what a capture keeps between its pictures) and its
largest (at a picture); its threads by name, read halfway through.
A capture keeps up when it took a picture every 10 s of the stream's time as the stream came:
its output file was replaced (polled every 100 ms) at least once for every 10 s it ran after its
first picture, less one, and never more than 12.5 s after the one before (a capture that falls
behind its stream takes its pictures further apart than the stream's 10 s, and fewer). The
server's own CPU comes from /proc/PID/stat over the same rounds.

  many_streams.py BUILD_DIR [--counts "16 64 256 512 800"] [--keys "12 250"] [--seconds 60]
                  [--rounds 3] [--systems "tarnwick ffmpeg"] [--ports FROM] [--work DIR]
                  [--before PROGRAM]

With --before, the system "before" is another tarnwick-capture (an earlier build) doing the same
job, so that two builds are compared in one run: --systems "before tarnwick ffmpeg".

The server listens on 127.0.0.1 from port FROM up (21000 by default, below the system's own
ports for connections); where one of them is taken, on the next range.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

CLIP_SECONDS = 120
EVERY = 10
LATEST_GAP = 12.5
POLL = 0.1
# How often each capture's memory is read in the steady part of a round: several times between
# two pictures, so that neither the moment of a picture nor the time between two decides it.
MEMORY_EVERY = 2.0
# Memory left to the rest of the machine: no more captures are started below it.
RESERVE_KB = 4 * 1024 * 1024
# Below this while a round runs (captures grow after they start), the round is ended at once:
# the kernel would otherwise start killing processes, the server's or the machine's others.
RUNNING_RESERVE_KB = 2 * 1024 * 1024


def mem_available_kb():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1])
    return 0


def make_clip(work, key):
    path = os.path.join(work, f"clip720-g{key}.asf")
    if not os.path.exists(path):
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=1280x720:rate=25", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100", "-t", str(CLIP_SECONDS),
                        "-c:v", "wmv2", "-b:v", "2M", "-g", str(key), "-c:a", "wmav2", "-b:a",
                        "64k", path + ".part.asf"], check=True)
        os.rename(path + ".part.asf", path)
    return path


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def memory_of(pid):
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def threads_of(pid):
    names = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/comm") as comm:
                names.append(comm.read().strip())
    except OSError:
        pass
    return sorted(names)


def why_ended(outs):
    """The most frequent last line of the captures' standard error, and how many gave it."""
    lines = {}
    for out in outs:
        try:
            with open(os.path.join(out, "stderr")) as errors:
                said = [line.strip() for line in errors if line.strip()]
        except OSError:
            continue
        if said:
            lines[said[-1]] = lines.get(said[-1], 0) + 1
    if not lines:
        return ""
    line, count = max(lines.items(), key=lambda item: item[1])
    return f"{count} said: {line[:160]}"


# The program of the system "before" (--before).
BEFORE = None


def command_for(system, build, port, out):
    if system in ("tarnwick", "before"):
        program = BEFORE if system == "before" else os.path.join(build, "tarnwick-capture")
        return [program, "--quiet", "--buffer", "--every", str(EVERY),
                f"http://127.0.0.1:{port}/", os.path.join(out, "latest.bmp")]
    return ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", f"mmsh://127.0.0.1:{port}/",
            "-vf", f"fps=1/{EVERY}", "-update", "1", os.path.join(out, "latest.jpg")]


def run_round(system, build, n, first_port, seconds, work, server_pid):
    outs = []
    processes = []
    started = []
    gave_out = ""
    server_before = cpu_ticks(server_pid)
    for i in range(n):
        if mem_available_kb() < RESERVE_KB:
            gave_out = f"memory: {len(processes)} started, then less than 4 GB was left. "
            break
        out = os.path.join(work, f"{system}-{i}")
        os.makedirs(out, exist_ok=True)
        for name in os.listdir(out):
            os.unlink(os.path.join(out, name))
        outs.append(out)
        with open(os.path.join(out, "stderr"), "w") as errors:
            processes.append(subprocess.Popen(command_for(system, build, first_port + i, out),
                                              stdout=subprocess.DEVNULL, stderr=errors))
        started.append(time.monotonic())
    target = "latest.jpg" if system == "ffmpeg" else "latest.bmp"
    changes = [[] for _ in processes]
    last_seen = [None] * len(processes)
    stop = threading.Event()
    short_of_memory = threading.Event()

    def watch():
        while not stop.is_set():
            if mem_available_kb() < RUNNING_RESERVE_KB:
                short_of_memory.set()
            now = time.monotonic()
            for i, out in enumerate(outs):
                try:
                    st = os.stat(os.path.join(out, target))
                except OSError:
                    continue
                stamp = (st.st_ino, st.st_mtime_ns)
                if stamp != last_seen[i]:
                    last_seen[i] = stamp
                    changes[i].append(now)
            time.sleep(POLL)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    begun = time.monotonic()
    # The steady cost, from a quarter of the round to its end: starting up is left out.
    short_of_memory.wait(seconds / 4)
    steady_from = [cpu_ticks(p.pid) for p in processes]
    steady_begun = time.monotonic()
    samples = [[] for _ in processes]
    threads = []
    while time.monotonic() < begun + seconds and not short_of_memory.is_set():
        for i, p in enumerate(processes):
            samples[i].append(memory_of(p.pid))
        if not threads and time.monotonic() >= begun + seconds / 2 and processes:
            threads = threads_of(processes[0].pid)
        short_of_memory.wait(max(0.0, min(MEMORY_EVERY, begun + seconds - time.monotonic())))
    if not threads and processes:
        threads = threads_of(processes[0].pid)
    if short_of_memory.is_set():
        gave_out += (f"memory: less than 2 GB was left {time.monotonic() - begun:.0f} s into the "
                     f"round, with {len(processes)} started; the round was ended there. ")
    memory = [(statistics.median(m[0] for m in taken), statistics.median(m[1] for m in taken),
               max(m[1] for m in taken)) for taken in samples if taken]
    steady = [(cpu_ticks(p.pid) - ticks) / os.sysconf("SC_CLK_TCK")
              for p, ticks in zip(processes, steady_from)]
    steady_span = time.monotonic() - steady_begun
    # os.kill, not Popen.send_signal, which reaps a child that has ended and so hides its usage.
    for p in processes:
        os.kill(p.pid, signal.SIGINT)
    ended = time.monotonic()
    usage = []
    for p in processes:
        _, status, rusage = os.wait4(p.pid, 0)
        # Reaped here: the Popen must not wait for its pid again, which a later child may have.
        p.returncode = os.waitstatus_to_exitcode(status)
        usage.append(rusage.ru_utime + rusage.ru_stime)
    stop.set()
    watcher.join()
    server_cpu = (cpu_ticks(server_pid) - server_before) / os.sysconf("SC_CLK_TCK")
    kept = 0
    for i, times in enumerate(changes):
        if not times:
            continue
        span = ended - times[0]
        gaps = [b - a for a, b in zip(times, times[1:])]
        if len(times) >= int(span // EVERY) and all(gap <= LATEST_GAP for gap in gaps):
            kept += 1
    per_stream_second = [cpu / (ended - start) for cpu, start in zip(usage, started)]
    return {
        "started": len(processes),
        "kept": kept,
        "cpu": statistics.median(per_stream_second) if per_stream_second else 0,
        "steady": statistics.median(steady) / steady_span if steady else 0,
        "rss": statistics.median(m[0] for m in memory) / 1024 if memory else 0,
        "pss": statistics.median(m[1] for m in memory) / 1024 if memory else 0,
        "pss_peak": statistics.median(m[2] for m in memory) / 1024 if memory else 0,
        "threads": threads,
        "server": server_cpu / (ended - begun) / max(1, len(processes)),
        "gave_out": gave_out + why_ended(outs),
        "load": os.getloadavg()[0],
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--counts", default="16 64 256 512 800")
    parser.add_argument("--keys", default="12 250")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--systems", default="tarnwick ffmpeg")
    parser.add_argument("--ports", type=int, default=21000)
    parser.add_argument("--work", default="/var/tmp/many-streams")
    parser.add_argument("--before")
    args = parser.parse_args()
    global BEFORE
    BEFORE = os.path.realpath(args.before) if args.before else None
    if "before" in args.systems.split() and BEFORE is None:
        sys.exit("many_streams.py: the system before needs --before PROGRAM")
    build = os.path.realpath(args.build)
    os.makedirs(args.work, exist_ok=True)
    systems = args.systems.split()
    print(f"{os.cpu_count()} cores; {args.seconds:g} s a round; "
          f"{time.strftime('%Y-%m-%dT%H:%MZ', time.gmtime())}", flush=True)
    for key in [int(k) for k in args.keys.split()]:
        clip = make_clip(args.work, key)
        for n in [int(c) for c in args.counts.split()]:
            # A port of the range may be taken by another program: the next range is tried.
            for attempt in range(5):
                first_port = args.ports + attempt * (n + 100)
                # Ahead of the captures for the processor, where the bench may say so, so that
                # the server is not what gives out first.
                server = subprocess.Popen(
                    [os.path.join(build, "bench", "command", "paced-mmsh-server"), clip,
                     str(first_port), str(n)], stdout=subprocess.PIPE,
                    preexec_fn=(lambda: os.nice(-10)) if os.geteuid() == 0 else None)
                if server.stdout.readline().strip() == b"ready":
                    break
                server.wait()
            else:
                sys.exit("many_streams.py: the server did not start")
            results = {system: [] for system in systems}
            try:
                for round_number in range(args.rounds + 1):
                    order = systems if round_number % 2 == 0 else list(reversed(systems))
                    for system in order:
                        result = run_round(system, build, n, first_port, args.seconds,
                                           args.work, server.pid)
                        if round_number > 0:
                            results[system].append(result)
                        print(f"  key {key} N {n} round {round_number} {system}: "
                              f"{result['kept']}/{result['started']} kept up, "
                              f"{result['cpu']:.4f} CPU s per stream s "
                              f"({result['steady']:.4f} steady), "
                              f"PSS {result['pss']:.1f} MB (at most {result['pss_peak']:.1f}), "
                              f"RSS {result['rss']:.1f} MB, "
                              f"server {result['server']:.5f} CPU s per stream s, "
                              f"load {result['load']:.1f} {result['gave_out']}", flush=True)
            finally:
                server.send_signal(signal.SIGTERM)
                server.wait()
            for system in systems:
                rounds = results[system]
                if not rounds:
                    continue
                threads = rounds[-1]["threads"]
                names = {name: threads.count(name) for name in threads}
                print(f"key {key} N {n} {system}: kept up "
                      f"{statistics.median(r['kept'] for r in rounds):g} of "
                      f"{statistics.median(r['started'] for r in rounds):g}; CPU "
                      f"{statistics.median(r['cpu'] for r in rounds):.4f} s per stream s "
                      f"({statistics.median(r['steady'] for r in rounds):.4f} steady); PSS "
                      f"{statistics.median(r['pss'] for r in rounds):.1f} MB (at most "
                      f"{statistics.median(r['pss_peak'] for r in rounds):.1f}); RSS "
                      f"{statistics.median(r['rss'] for r in rounds):.1f} MB; server "
                      f"{statistics.median(r['server'] for r in rounds):.5f} CPU s per stream s; "
                      f"{len(threads)} threads {names}", flush=True)


if __name__ == "__main__":
    main()
