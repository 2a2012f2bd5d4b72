"""Benchmark: analyse repositories and print phase timings and counts.

    .venv/bin/python scripts/bench.py REPO [REPO ...] [--runs N]
"""

import argparse
import resource
import statistics
import time

import tessaron


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("repos", nargs="+")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    for repo in args.repos:
        walls, phases = [], {}
        for _ in range(args.runs):
            start = time.perf_counter()
            doc = tessaron.analyze(repo)
            walls.append(time.perf_counter() - start)
            for name, seconds in doc["metadata"]["phase_timings"].items():
                phases.setdefault(name, []).append(seconds)
        stats = {k: v for k, v in doc["stats"].items() if k != "languages"}
        print(f"{repo}")
        print(f"  stats: {stats}")
        print(f"  languages: {doc['stats']['languages']}")
        print(f"  wall (incl. JSON to dict): median {statistics.median(walls):.3f}s over {args.runs} runs")
        for name in ("structure", "parsing", "imports", "calls", "communities", "processes"):
            print(f"    {name:12s} {statistics.median(phases[name]):.4f}s")
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"peak RSS {peak:.0f} MiB")


if __name__ == "__main__":
    main()
