"""Benchmark: the engine against the parse-only limit, repository by repository.

    .venv/bin/python scripts/bench.py REPO [REPO ...] [--runs N] [--threads N]

For each repository two commands run in turn, A B A B ..., each run a fresh process:
  engine  a whole `tessaron.analyze(REPO)` call in a new interpreter;
  limit   build/bench/parse_only: the same walk, then per source file one read, one parse
          and one full node walk, on one thread, with the same parser runtime and grammars.
Each run's wall time, CPU time (user + system, from the kernel's accounting of the finished
child) and peak RSS are recorded; the table shows medians and the engine/limit ratios
(the median of the ratios of each A B pair, so slow drifts of the machine cancel out).

Options:
  --runs N          counted runs of each command (default 3), after one warm-up pair
  --threads N       worker threads for the engine: the `threads` keyword when `analyze`
                    takes it, and the TESSARON_THREADS environment variable in any case
  --engine-path DIR put DIR first on the engine's import path (to time another build)
  --phases          also print the engine's median phase timings
  --no-limit        time the engine alone
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "bench"

ENGINE_CODE = r"""
import inspect, json, sys
import tessaron
repo, threads = sys.argv[1], sys.argv[2]
kwargs = {}
if threads and "threads" in inspect.signature(tessaron.analyze).parameters:
    kwargs["threads"] = int(threads)
doc = tessaron.analyze(repo, **kwargs)
json.dump({"phases": doc["metadata"]["phase_timings"], "stats": doc["stats"]}, sys.stdout)
"""


def build_limit() -> Path:
    """Configures and builds the parse-only tool (incremental after the first time)."""
    if not (BUILD / "CMakeCache.txt").exists():
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DTESSARON_BENCH=ON", "-DTESSARON_TESTS=OFF", "-DTESSARON_PYTHON=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(BUILD), "--target", "parse_only", "-j2"], check=True,
                   stdout=subprocess.DEVNULL)
    return BUILD / "parse_only"


def timed(command: list[str], env: dict[str, str]) -> tuple[dict[str, float], str]:
    """Runs one fresh process; returns its wall, CPU and peak RSS (MiB) and its stdout."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, env=env)
    out = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit(f"bench: {command[0]} failed with status {process.returncode}")
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "rss": usage.ru_maxrss / 1024}, out.decode()


def median(values: list[float]) -> float:
    return statistics.median(values) if values else float("nan")


def bench_repo(repo: str, args: argparse.Namespace, limit: Path | None) -> dict:
    env = dict(os.environ)
    if args.threads:
        env["TESSARON_THREADS"] = str(args.threads)
    if args.engine_path:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [args.engine_path, env.get("PYTHONPATH")]))
    engine_cmd = [sys.executable, "-c", ENGINE_CODE, repo, str(args.threads or "")]
    limit_cmd = [str(limit), repo] if limit else None
    engine, parse, phases = [], [], {}
    stats = {}
    for run in range(args.runs + 1):  # the first pair warms the caches and is not counted
        a, out = timed(engine_cmd, env)
        b = timed(limit_cmd, env)[0] if limit_cmd else None
        if run == 0:
            continue
        engine.append(a)
        if b:
            parse.append(b)
        result = json.loads(out)
        stats = result["stats"]
        for name, seconds in result["phases"].items():
            phases.setdefault(name, []).append(seconds)
    row = {"repo": repo, "files": stats.get("files"), "symbols": stats.get("symbols"),
           "phases": {k: median(v) for k, v in phases.items()}}
    for key in ("wall", "cpu", "rss"):
        row[f"engine_{key}"] = median([r[key] for r in engine])
        if parse:
            row[f"limit_{key}"] = median([r[key] for r in parse])
            row[f"ratio_{key}"] = median([a[key] / b[key] for a, b in zip(engine, parse) if b[key] > 0])
    return row


def print_table(rows: list[dict], with_limit: bool) -> None:
    header = f"{'repository':24s} {'files':>7s} {'wall s':>7s} {'cpu s':>7s} {'rss MiB':>8s}"
    if with_limit:
        header += (f" | {'limit wall':>10s} {'cpu':>7s} {'rss':>7s} | {'wall x':>6s} {'cpu x':>6s} {'rss x':>6s}")
    print(header)
    for r in rows:
        line = (f"{Path(r['repo']).name[:24]:24s} {r['files'] or 0:7d} {r['engine_wall']:7.2f} {r['engine_cpu']:7.2f}"
                f" {r['engine_rss']:8.0f}")
        if with_limit:
            line += (f" | {r['limit_wall']:10.2f} {r['limit_cpu']:7.2f} {r['limit_rss']:7.0f}"
                     f" | {r['ratio_wall']:6.2f} {r['ratio_cpu']:6.2f} {r['ratio_rss']:6.2f}")
        print(line)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("repos", nargs="+")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--threads", type=int, default=None)
    parser.add_argument("--engine-path", default=None)
    parser.add_argument("--phases", action="store_true")
    parser.add_argument("--no-limit", action="store_true")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    limit = None if args.no_limit else build_limit()
    rows = []
    for repo in args.repos:
        rows.append(bench_repo(repo, args, limit))
        if args.phases:
            phases = rows[-1]["phases"]
            print(f"{repo}: " + " ".join(f"{k} {v:.3f}s" for k, v in phases.items()), flush=True)
    print_table(rows, limit is not None)


if __name__ == "__main__":
    main()
