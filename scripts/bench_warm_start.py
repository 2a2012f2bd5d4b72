"""`tessaron serve` first answer, cold against warm: a model-context client starts the server over
stdio on a copy of a repository and times the launch to the first answer of `overview`.

    .venv/bin/python scripts/bench_warm_start.py REPO [--rounds N] [--edited N] [--threads N]

Each round edits N files of the copy (a comment appended to each; default 200) and then starts
the server three times, one after the other on the same tree:
- edited: with the cache of the previous round (the facts; N files changed since): an analysis
  that reads only the edited files (the first round's is a cold start that fills the cache);
- cold: with --no-cache, the whole analysis;
- warm: with the cache again, nothing changed since the edited start stored its graph.
The three overviews must agree. Medians over the rounds are printed (the first round's edited
start is left out). The edited files' times are set 10 s back, as an editor's saves would be by
the time a server restarts, so that the edited start keeps its graph for the warm one.
"""

from __future__ import annotations

import argparse
import asyncio
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

COMMENT = {".go": "//", ".py": "#", ".rs": "//", ".c": "//", ".h": "//", ".ts": "//", ".js": "//", ".java": "//",
           ".cs": "//", ".cpp": "//"}


async def first_answer(repo: str, extra: list[str], threads: int | None) -> tuple[float, dict]:
    from mcp import Client, StdioServerParameters

    arguments = ["-m", "tessaron", "serve", repo, "-q", "--no-watch", *extra]
    if threads:
        arguments += ["--threads", str(threads)]
    env = {name: os.environ[name] for name in ("PYTHONPATH", "TESSARON_THREADS", "HOME") if name in os.environ}
    started = time.perf_counter()
    async with Client(StdioServerParameters(command=sys.executable, args=arguments, env=env)) as client:
        overview = (await client.call_tool("overview", {"limit": 5})).structured_content
        seconds = time.perf_counter() - started
    return seconds, {key: overview.get(key) for key in ("files", "symbols", "calls", "call_mode")}


def edit(repo: str, count: int, round_number: int, rng: random.Random) -> None:
    sources = sorted(os.path.join(folder, name) for folder, _, names in os.walk(repo) for name in names
                     if os.path.splitext(name)[1] in COMMENT)
    back = time.time() - 10
    for path in rng.sample(sources, min(count, len(sources))):
        with open(path, "a", encoding="utf-8") as handle:
            handle.write(f"\n{COMMENT[os.path.splitext(path)[1]]} edited in round {round_number}\n")
        os.utime(path, (back, back))


async def bench(repo: str, rounds: int, edited: int, threads: int | None, cache: str) -> None:
    rng = random.Random(39)
    timings: dict[str, list[float]] = {"cold": [], "warm (nothing changed)": [], f"warm ({edited} files edited)": []}
    for number in range(rounds + 1):
        edit(repo, edited, number, rng)
        seconds_edited, seen_edited = await first_answer(repo, ["--cache", cache], threads)
        seconds_cold, seen_cold = await first_answer(repo, ["--no-cache"], threads)
        seconds_warm, seen_warm = await first_answer(repo, ["--cache", cache], threads)
        if not seen_edited == seen_cold == seen_warm:
            raise SystemExit(f"the overviews differ: edited {seen_edited}, cold {seen_cold}, warm {seen_warm}")
        print(f"round {number}: edited {seconds_edited:.2f} s, cold {seconds_cold:.2f} s, warm {seconds_warm:.2f} s "
              f"({seen_cold})", flush=True)
        if number:
            timings[f"warm ({edited} files edited)"].append(seconds_edited)
        timings["cold"].append(seconds_cold)
        timings["warm (nothing changed)"].append(seconds_warm)
    print(f"{repo}: first answer, median over {rounds} rounds (min, max), load {os.getloadavg()[0]:.1f}:")
    for name, values in timings.items():
        print(f"  {name:28s} {statistics.median(values):6.2f} s ({min(values):.2f}, {max(values):.2f})")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("repo")
    parser.add_argument("--rounds", type=int, default=3, help="rounds timed (default: 3)")
    parser.add_argument("--edited", type=int, default=200, help="files edited before each round (default: 200)")
    parser.add_argument("--threads", type=int, default=None)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tessaron-bench-warm-") as folder:
        copy = os.path.join(folder, os.path.basename(os.path.abspath(args.repo)))
        shutil.copytree(args.repo, copy, symlinks=True)
        asyncio.run(bench(copy, args.rounds, args.edited, args.threads, os.path.join(folder, "cache")))


if __name__ == "__main__":
    main()
