"""Incremental analysis benchmark on a copy of a repository (the original is never written):

  * `tessaron analyze` cold, then `--cache DIR` with nothing changed and with one file changed
    (wall seconds, and the ratio to the cold run);
  * a live `tessaron.Workspace`: the first refresh, then refreshes after one-file edits (median
    wall seconds), and its resident memory against the peak of a cold analysis in a fresh process.

    .venv/bin/python scripts/bench_incremental.py REPO [--edits N] [--threads N]
"""

import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESSARON = os.path.join(os.path.dirname(sys.executable), "tessaron")


def run(args: list[str], out: str) -> float:
    """Runs the command line; prints its wall and processor seconds and the phase timings of its document."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    with open(out, "rb") as handle:
        timings = json.loads(handle.read())["metadata"]["phase_timings"]
    phases = ", ".join(f"{name} {seconds:.2f}" for name, seconds in timings.items())
    print(f"  {' '.join(args[3:])}: {wall:.2f}s wall, {cpu:.2f}s processor; phases {phases}")
    return cpu


def rss_mib() -> float:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def pick_source(repo: str) -> str:
    """A mid-sized source file of the repository (deterministic)."""
    best = None
    for folder, dirs, files in os.walk(repo):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d not in ("vendor", "node_modules"))
        for name in sorted(files):
            if name.endswith((".go", ".py", ".rs", ".java", ".cs", ".ts", ".c", ".cc")):
                path = os.path.join(folder, name)
                size = os.path.getsize(path)
                if 4000 <= size <= 20000:
                    return path
                best = best or path
    assert best, "no source file"
    return best


def edit(path: str, n: int) -> None:
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(f"\n// edit {n}\n")


def command_line_runs(base: list[str], out: str, cache: str, target: str, cold: float) -> None:
    run(base + ["--cache", cache], out)  # fills the cache
    time.sleep(2.5)  # files written now are older than a clock tick at the next run
    unchanged = run(base + ["--cache", cache], out)
    edit(target, 0)
    one = run(base + ["--cache", cache], out)
    size = sum(os.path.getsize(os.path.join(cache, name)) for name in os.listdir(cache))
    print(f"analyze, processor seconds: cold {cold:.2f}s; --cache unchanged {unchanged:.2f}s "
          f"({unchanged / cold:.2f}x); one file changed {one:.2f}s ({one / cold:.2f}x); "
          f"cache file {size / 2**20:.1f} MiB")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("repo")
    parser.add_argument("--edits", type=int, default=5)
    parser.add_argument("--threads", type=int, default=None)
    parser.add_argument("--workspace-only", action="store_true", help="skip the command-line runs")
    args = parser.parse_args()
    threads = ["--threads", str(args.threads)] if args.threads else []

    with tempfile.TemporaryDirectory(prefix="tessaron-bench-") as work:
        repo = os.path.join(work, "repo")
        shutil.copytree(args.repo, repo, symlinks=True)
        cache = os.path.join(work, "cache")
        out = os.path.join(work, "out.json")
        target = pick_source(repo)
        print(f"repository {args.repo}; edited file {os.path.relpath(target, repo)}")

        base = [TESSARON, "analyze", repo, "-q", "-o", out, *threads]
        cold = run(base, out)
        if args.workspace_only:
            pass
        else:
            command_line_runs(base, out, cache, target, cold)

        peak = subprocess.run(
            [sys.executable, "-c",
             "import resource, sys, tessaron\n"
             f"tessaron.analyze(sys.argv[1], threads={args.threads!r})\n"
             "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)", repo],
            check=True, capture_output=True, text=True).stdout.strip()
        print(f"cold analyze in a fresh process: peak {float(peak):.0f} MiB")

        import tessaron

        ws = tessaron.Workspace(repo, threads=args.threads)
        start = time.perf_counter()
        ws.refresh()
        first = time.perf_counter() - start
        time.sleep(2.5)
        times, cpus = [], []
        for n in range(1, args.edits + 1):
            edit(target, n)
            start, start_cpu = time.perf_counter(), time.process_time()
            result = ws.refresh()
            times.append(time.perf_counter() - start)
            cpus.append(time.process_time() - start_cpu)
            timings = result.document["metadata"]["phase_timings"]
            print("  refresh: " + ", ".join(f"{name} {seconds:.2f}" for name, seconds in timings.items()))
            assert result.changed == [os.path.relpath(target, repo)], result.changed
        print(f"Workspace first refresh {first:.2f}s; after a one-file edit: median {statistics.median(times):.2f}s "
              f"(min {min(times):.2f}s, max {max(times):.2f}s, {len(times)} edits); processor median "
              f"{statistics.median(cpus):.2f}s (cold analyze {cold:.2f}s)")
        print(f"Workspace resident {rss_mib():.0f} MiB now, peak {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MiB "
              f"(cold analyze peak {float(peak):.0f} MiB)")


if __name__ == "__main__":
    main()
