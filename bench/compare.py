#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times haufzahl against the tools a user would otherwise script.

Runs every command on every source in turn (round-robin, so that drift of a
shared machine hits all alike), takes the median wall time and the largest
peak resident memory, and prints one table per source with the ratios the
goals speak of, then one summary table. Each run goes through
/usr/bin/time, a small process, so that the peak memory it reports is the
command's own.

With --loop N, for small sources: a run of haufzahl or its peers there
takes a millisecond or two, about what starting a process costs, so each
measurement is N runs in a row, started straight from here, and gives the
time per run; the median is taken over the rounds. The peak memory comes
from one more run through /usr/bin/time.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

PEERS = ("mawk", "uniq -c -f2", "datamash")


def thread_name(n):
    return f"haufzahl > /dev/null, {n} thread{'s' if n != 1 else ''}"


def large_commands(haufzahl, awk_program, source, scratch, threads):
    """(name, argv, stdin path or None, environment) for one large source."""
    table = [
        ("haufzahl > /dev/null", [haufzahl, source, "/dev/null"], None, {}),
        ("haufzahl > file", [haufzahl, source, os.path.join(scratch, "ziel.txt")], None, {}),
        # Through a shell, as a user types it: emptying the old copy counts,
        # as emptying its old target counts for haufzahl.
        ("cat > file", ["sh", "-c", 'exec cat "$0" > "$1"', source, os.path.join(scratch, "copy.txt")],
         None, {}),
        ("wc -l", ["wc", "-l", source], None, {}),
        ("mawk", ["mawk", "-f", awk_program, source], None, {}),
        ("uniq -c -f2", ["uniq", "-c", "-f2", source], None, {}),
        ("datamash", ["datamash", "-g5", "first", "1", "first", "3", "count", "5"], source, {}),
    ]
    table += [(thread_name(n), [haufzahl, source, "/dev/null"], None, {"HAUFZAHL_THREADS": str(n)})
              for n in threads]
    return table


def small_commands(haufzahl, source, scratch):
    """(name, argv, environment) for one small source, each writing a file."""
    return [
        ("haufzahl > file", [haufzahl, source, os.path.join(scratch, "ziel-small.txt")], {}),
        ("uniq -c -f2 source target",
         ["uniq", "-c", "-f2", source, os.path.join(scratch, "uniq-small.txt")], {}),
        ("wc -l", ["wc", "-l", source], {}),
        # What starting any process costs from here.
        ("true", ["true"], {}),
    ]


def environment(extra):
    """This process's environment with LC_ALL=C, without a thread count of the caller's."""
    env = {k: v for k, v in os.environ.items() if k != "HAUFZAHL_THREADS"}
    return {**env, "LC_ALL": "C", **extra}


def run_once(argv, stdin_path, env):
    """Wall seconds and peak resident KiB of one run, its output dropped."""
    with open(stdin_path or "/dev/null", "rb") as stdin, open("/dev/null", "wb") as stdout:
        r, w = os.pipe()
        start = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", f"/dev/fd/{w}", *argv],
                                stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL,
                                env=environment(env), pass_fds=(w,))
        proc.wait()
        wall = time.perf_counter() - start
        os.close(w)
        with os.fdopen(r) as reader:
            peak = int(reader.read().split()[-1])
    if proc.returncode != 0:
        sys.exit(f"failed ({proc.returncode}): {' '.join(argv)}")
    return wall, peak


def run_loop(argv, env, count):
    """Wall seconds per run of `count` runs in a row, each started with posix_spawn."""
    path = shutil.which(argv[0])
    if path is None:
        sys.exit(f"not found: {argv[0]}")
    env = environment(env)
    actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0)]
    start = time.perf_counter()
    for _ in range(count):
        pid = os.posix_spawn(path, argv, env, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"failed ({os.waitstatus_to_exitcode(status)}): {' '.join(argv)}")
    return (time.perf_counter() - start) / count


def summary(walls, warmup):
    """Median, least and most of the counted runs."""
    counted = walls[warmup:]
    return statistics.median(counted), min(counted), max(counted)


def measure_large(source, args):
    table = large_commands(args.haufzahl, args.awk, source, args.scratch, args.threads)
    if args.skip_slow:
        table = [row for row in table if row[0] not in PEERS]
    walls = {name: [] for name, *_ in table}
    peaks = {name: 0 for name, *_ in table}
    for _ in range(args.warmup + args.runs):
        for name, argv, stdin_path, env in table:
            wall, peak = run_once(argv, stdin_path, env)
            walls[name].append(wall)
            peaks[name] = max(peaks[name], peak)
    return {name: (*summary(w, args.warmup), peaks[name]) for name, w in walls.items()}


def ratio(results, a, b):
    """Median of a / median of b, or None when either was not run."""
    if a not in results or b not in results:
        return None
    return results[a][0] / results[b][0]


def cell(value, digits=2):
    return "–" if value is None else f"{value:.{digits}f}"


def report_large(args):
    rows = []
    for source in args.sources:
        results = measure_large(source, args)
        size = os.path.getsize(source) / 1e6
        ours = results["haufzahl > /dev/null"][0]
        print(f"\n{os.path.basename(source)} ({size:.0f} MB), median of {args.runs} interleaved runs")
        print("| command | median wall s | least – most s | MB/s | peak RSS MiB | time / haufzahl > /dev/null |")
        print("|---|---:|---:|---:|---:|---:|")
        for name, (wall, least, most, peak) in results.items():
            print(f"| {name} | {wall:.3f} | {least:.3f} – {most:.3f} | {size / wall:.0f} "
                  f"| {peak / 1024:.1f} | {wall / ours:.2f} |")
        peers = [results[n][0] for n in PEERS if n in results]
        one, two = thread_name(1), thread_name(2)
        rows.append((os.path.basename(source), {
            "fastest peer / haufzahl": min(peers) / ours if peers else None,
            "haufzahl / wc -l": ratio(results, "haufzahl > /dev/null", "wc -l"),
            "1 thread / wc -l": ratio(results, one, "wc -l"),
            "2 threads / wc -l": ratio(results, two, "wc -l"),
            "speed-up of 2 threads over 1": ratio(results, one, two),
            "haufzahl > file / cat > file": ratio(results, "haufzahl > file", "cat > file"),
        }))
        for name in results:
            if name.startswith("haufzahl > /dev/null, ") and name != one and one in results:
                print(f"speed with {name.split(', ')[1]} / with 1 thread: "
                      f"{results[one][0] / results[name][0]:.2f}")
    print("\nRatios of the medians: time / time, haufzahl on its default threads, targets "
          "/dev/null unless named; the speed-up is the time on 1 thread / the time on 2")
    names = list(rows[0][1])
    print("| source | " + " | ".join(names) + " |")
    print("|---|" + "---:|" * len(names))
    for source, values in rows:
        print(f"| {source} | " + " | ".join(cell(values[n]) for n in names) + " |")


def report_small(args):
    tables = {source: small_commands(args.haufzahl, source, args.scratch) for source in args.sources}
    walls = {(source, name): [] for source, table in tables.items() for name, *_ in table}
    for _ in range(args.warmup + args.runs):
        for source, table in tables.items():
            for name, argv, env in table:
                walls[(source, name)].append(run_loop(argv, env, args.loop))
    peaks = {source: run_once(tables[source][0][1], None, tables[source][0][2])[1]
             for source in args.sources}
    names = [name for name, *_ in next(iter(tables.values()))]
    print(f"\nSmall sources: ms per run, median of {args.runs} interleaved rounds of "
          f"{args.loop} runs in a row (least – most)")
    print("| source | bytes | " + " | ".join(names) +
          " | haufzahl > file / uniq … target | haufzahl > file / wc -l | haufzahl peak RSS MiB |")
    print("|---|---:|" + "---:|" * (len(names) + 3))
    for source in args.sources:
        medians = {}
        cells = []
        for name in names:
            median, least, most = summary(walls[(source, name)], args.warmup)
            medians[name] = median
            cells.append(f"{median * 1e3:.3f} ({least * 1e3:.3f} – {most * 1e3:.3f})")
        ours = medians["haufzahl > file"]
        print(f"| {os.path.basename(source)} | {os.path.getsize(source)} | " + " | ".join(cells) +
              f" | {ours / medians['uniq -c -f2 source target']:.2f}"
              f" | {ours / medians['wc -l']:.2f} | {peaks[source] / 1024:.1f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--haufzahl", required=True)
    parser.add_argument("--awk", help="the awk program of the job (large sources)")
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--skip-slow", action="store_true", help="leave out the peers (long line)")
    parser.add_argument("--threads", type=lambda t: [int(n) for n in t.split(",") if n], default=[],
                        help="thread counts to run haufzahl with as well, such as 1,2,4,8")
    parser.add_argument("--loop", type=int, default=0,
                        help="small sources: time this many runs in a row per measurement")
    parser.add_argument("sources", nargs="+")
    args = parser.parse_args()
    if args.loop > 0:
        report_small(args)
    elif args.awk is None:
        parser.error("--awk is needed for large sources")
    else:
        report_large(args)


if __name__ == "__main__":
    main()
