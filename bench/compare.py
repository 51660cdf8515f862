#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times haufzahl against the tools a user would otherwise script.

Runs every command on every source in turn (round-robin, so that drift of a
shared machine hits all alike), takes the median wall time and the largest
peak resident memory, and prints one table per source with the ratios the
goals speak of. Each run goes through /usr/bin/time, a small process, so
that the peak memory it reports is the command's own.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time


def commands(haufzahl, awk_program, source, scratch, threads):
    """(name, argv, stdin path or None, stdout path, environment) for one source."""
    c = {"LC_ALL": "C"}
    table = [
        ("haufzahl > /dev/null", [haufzahl, source, "/dev/null"], None, "/dev/null"),
        ("haufzahl > file", [haufzahl, source, os.path.join(scratch, "ziel.txt")], None, "/dev/null"),
        # Through a shell, as a user types it: emptying the old copy counts,
        # as emptying its old target counts for haufzahl.
        ("cat > file", ["sh", "-c", 'exec cat "$0" > "$1"', source, os.path.join(scratch, "copy.txt")],
         None, "/dev/null"),
        ("wc -l", ["wc", "-l", source], None, "/dev/null"),
        ("mawk", ["mawk", "-f", awk_program, source], None, "/dev/null"),
        ("uniq -c -f2", ["uniq", "-c", "-f2", source], None, "/dev/null"),
        ("datamash", ["datamash", "-g5", "first", "1", "first", "3", "count", "5"], source, "/dev/null"),
    ]
    table += [(f"haufzahl > /dev/null, {n} thread{'s' if n != 1 else ''}",
               ["env", f"HAUFZAHL_THREADS={n}", haufzahl, source, "/dev/null"], None, "/dev/null")
              for n in threads]
    return table, c


def run_once(argv, stdin_path, stdout_path, env):
    """Wall seconds and peak resident KiB of one run."""
    with open(stdin_path or "/dev/null", "rb") as stdin, open(stdout_path, "wb") as stdout:
        r, w = os.pipe()
        start = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", f"/dev/fd/{w}", *argv],
                                stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL,
                                env={**os.environ, **env}, pass_fds=(w,))
        proc.wait()
        wall = time.perf_counter() - start
        os.close(w)
        with os.fdopen(r) as reader:
            peak = int(reader.read().split()[-1])
    if proc.returncode != 0:
        sys.exit(f"failed ({proc.returncode}): {' '.join(argv)}")
    return wall, peak


def measure(source, args):
    table, env = commands(args.haufzahl, args.awk, source, args.scratch, args.threads)
    walls = {name: [] for name, *_ in table}
    peaks = {name: 0 for name, *_ in table}
    for _ in range(args.warmup + args.runs):
        for name, argv, stdin_path, stdout_path in table:
            if args.skip_slow and name in ("mawk", "uniq -c -f2", "datamash"):
                continue
            wall, peak = run_once(argv, stdin_path, stdout_path, env)
            walls[name].append(wall)
            peaks[name] = max(peaks[name], peak)
    return {name: (statistics.median(w[args.warmup:]), peaks[name])
            for name, w in walls.items() if w}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--haufzahl", required=True)
    parser.add_argument("--awk", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--skip-slow", action="store_true", help="leave out the peers (long line)")
    parser.add_argument("--threads", type=lambda t: [int(n) for n in t.split(",") if n], default=[],
                        help="thread counts to run haufzahl with as well, such as 1,2,4,8")
    parser.add_argument("sources", nargs="+")
    args = parser.parse_args()
    for source in args.sources:
        results = measure(source, args)
        size = os.path.getsize(source) / 1e6
        ours = results["haufzahl > /dev/null"][0]
        print(f"\n{os.path.basename(source)} ({size:.0f} MB), median of {args.runs} interleaved runs")
        print(f"| command | median wall s | MB/s | peak RSS MiB | time / haufzahl > /dev/null |")
        print(f"|---|---:|---:|---:|---:|")
        for name, (wall, peak) in results.items():
            print(f"| {name} | {wall:.3f} | {size / wall:.0f} | {peak / 1024:.1f} | {wall / ours:.2f} |")
        peers = [results[n][0] for n in ("mawk", "uniq -c -f2", "datamash") if n in results]
        if peers:
            print(f"fastest peer / haufzahl: {min(peers) / ours:.1f}")
        print(f"haufzahl / wc -l: {ours / results['wc -l'][0]:.2f}")
        print(f"haufzahl > file / cat > file: "
              f"{results['haufzahl > file'][0] / results['cat > file'][0]:.2f}")
        single = results.get("haufzahl > /dev/null, 1 thread")
        if single:
            for name, (wall, _) in results.items():
                if name.startswith("haufzahl > /dev/null, "):
                    print(f"speed with {name.split(', ')[1]} / with 1 thread: {single[0] / wall:.2f}")


if __name__ == "__main__":
    main()
