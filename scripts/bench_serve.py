"""`tessaron serve` benchmark: a model-context client starts the server over stdio on a copy of a
repository and measures what an agent sees.

    .venv/bin/python scripts/bench_serve.py REPO [--queries N] [--edits N] [--threads N] [--server-env NAME=VALUE]

- startup: from launching the server to the first answer (the first analysis, a cold one: the
  server keeps nothing between runs here; scripts/bench_warm_start.py times warm starts);
- latency of callers, callees, find, shortest path (and impact with a limit) over stdio, round
  trip as the client sees it, on symbols sampled from the graph: median, p95, max;
- edit to answer: a function that calls a sampled function is added to the callee's file, and
  the time until `callers` lists it is taken, then until the answer is no longer `pending` (the
  whole document is in); each edit waits for the previous refresh to finish (median over --edits);
- memory: the server's resident peak against the peak of a cold `tessaron analyze` of the copy.

The repository is copied to a temporary folder first (it is edited); the copy is removed at the end.
The client starts the server with few environment variables (PYTHONPATH and TESSARON_THREADS are
passed on): give others, such as allocator settings, with --server-env.
"""

from __future__ import annotations

import argparse
import asyncio
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PROBE = {
    ".go": ("\nfunc {probe}() {{\n\t{callee}()\n}}\n"),
    ".py": ("\n\ndef {probe}():\n    {callee}()\n"),
    ".rs": ("\nfn {probe}() {{\n    {callee}();\n}}\n"),
    ".c": ("\nvoid {probe}(void) {{\n    {callee}();\n}}\n"),
    ".ts": ("\nfunction {probe}() {{\n  {callee}();\n}}\n"),
}


def percentile(values: list[float], fraction: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def peak_rss_mib(pid: int) -> float:
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def cold_analyze_peak(repo: str, threads: int | None) -> tuple[float, float]:
    """Wall seconds and resident peak (MiB) of `tessaron analyze` in a fresh process."""
    command = [sys.executable, "-m", "tessaron", "analyze", repo, "-o", os.devnull, "-q"]
    if threads:
        command += ["--threads", str(threads)]
    started = time.perf_counter()
    process = subprocess.Popen(command)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        raise SystemExit(f"analyze failed with status {status}")
    return time.perf_counter() - started, usage.ru_maxrss / 1024


async def bench(repo: str, queries: int, edits: int, threads: int | None, server_env: dict[str, str]) -> None:
    import psutil
    from mcp import Client, StdioServerParameters

    arguments = ["-m", "tessaron", "serve", repo, "-q", "--no-cache"]
    arguments += ["--threads", str(threads)] if threads else []
    started = time.perf_counter()
    # The client passes on few environment variables; a development tree on PYTHONPATH is kept.
    env = {name: os.environ[name] for name in ("PYTHONPATH", "TESSARON_THREADS") if name in os.environ}
    env.update(server_env)
    async with Client(StdioServerParameters(command=sys.executable, args=arguments, env=env)) as client:
        overview = (await client.call_tool("overview", {"limit": 3})).structured_content
        startup = time.perf_counter() - started
        server = next(p for p in psutil.Process().children(recursive=True) if "serve" in " ".join(p.cmdline()))
        print(f"{repo}: {overview['files']:,} files, {overview['symbols']:,} symbols, {overview['calls']:,} calls "
              f"({overview['call_mode']} calls); first answer after {startup:.1f} s")

        async def call(name: str, arguments: dict) -> tuple[float, dict]:
            begin = time.perf_counter()
            result = await client.call_tool(name, arguments)
            elapsed = time.perf_counter() - begin
            if result.is_error:
                return elapsed, {}
            return elapsed, result.structured_content

        # Symbols to ask about: functions and methods found through a few common name fragments.
        pool: dict[str, dict] = {}
        for fragment in ("get", "set", "new", "run", "handle", "read", "write", "close", "start", "update"):
            _, found = await call("find_symbols", {"query": fragment, "limit": 1000})
            for item in found.get("items", []):
                if item["type"] in ("Function", "Method"):
                    pool[item["id"]] = item
        rng = random.Random(23)
        sample = rng.sample(sorted(pool), min(queries, len(pool)))
        timings: dict[str, list[float]] = {"callers": [], "callees": [], "find_symbols": [], "shortest_path": [],
                                           "impact (depth 3, limit 50)": []}
        for number, symbol in enumerate(sample):
            other = sample[(number * 7 + 3) % len(sample)]
            for name, args in (("callers", {"symbol": symbol, "limit": 50}),
                               ("callees", {"symbol": symbol, "limit": 50}),
                               ("find_symbols", {"query": pool[symbol]["name"], "limit": 20}),
                               ("shortest_path", {"source": symbol, "target": other}),
                               ("impact (depth 3, limit 50)", {"symbol": symbol, "depth": 3, "limit": 50})):
                tool = name.split(" ")[0]
                elapsed, _ = await call(tool, args)
                timings[name].append(elapsed * 1000)
        print(f"  queries over stdio on {len(sample)} sampled symbols (ms: median, p95, max):")
        for name, values in timings.items():
            print(f"    {name:28s} {statistics.median(values):7.2f} {percentile(values, 0.95):7.2f} "
                  f"{max(values):7.2f}")

        # Edit to answer.
        candidates = [pool[s] for s in sample if os.path.splitext(pool[s]["file"] or "")[1] in PROBE
                      and pool[s]["type"] == "Function"]
        unique = []  # a name given to one symbol only, so that the new call can only mean it
        for target in candidates:
            _, found = await call("find_symbols", {"query": target["name"], "limit": 5})
            if [item["name"] for item in found.get("items", [])].count(target["name"]) == 1:
                unique.append(target)
            if len(unique) == edits:
                break
        latencies: list[float] = []
        settled: list[float] = []
        for number, target in enumerate(unique):
            # Each edit is timed alone: the refresh of the previous one is let finish first.
            while (await call("overview", {"limit": 1}))[1].get("pending"):
                await asyncio.sleep(0.05)
            probe = f"tessaronBenchProbe{number}"
            path = os.path.join(repo, target["file"])
            with open(path, "a", encoding="utf-8") as handle:
                handle.write(PROBE[os.path.splitext(path)[1]].format(probe=probe, callee=target["name"]))
            written = time.perf_counter()
            while time.perf_counter() - written < 60:
                _, result = await call("callers", {"symbol": target["id"], "limit": 1000})
                if any(item["symbol"]["name"] == probe for item in result.get("items", [])):
                    latencies.append(time.perf_counter() - written)
                    while result.get("pending"):
                        await asyncio.sleep(0.05)
                        _, result = await call("callers", {"symbol": target["id"], "limit": 1})
                    settled.append(time.perf_counter() - written)
                    break
                await asyncio.sleep(0.01)
            else:
                print(f"  edit {number}: the new caller of {target['id']} never appeared")
        if latencies:
            print(f"  one-file edit -> updated callers: median {statistics.median(latencies):.2f} s, "
                  f"max {max(latencies):.2f} s over {len(latencies)} edits")
            print(f"  one-file edit -> whole document (pending cleared): median {statistics.median(settled):.2f} s, "
                  f"max {max(settled):.2f} s")
        serve_peak = peak_rss_mib(server.pid)
        serve_now = server.memory_info().rss / 2**20
    seconds, analyze_peak = cold_analyze_peak(repo, threads)
    print(f"  memory: serve peak {serve_peak:,.0f} MiB (now {serve_now:,.0f} MiB); cold analyze peak "
          f"{analyze_peak:,.0f} MiB in {seconds:.1f} s; ratio {serve_peak / analyze_peak:.2f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("repo")
    parser.add_argument("--queries", type=int, default=200, help="symbols sampled (default: 200)")
    parser.add_argument("--edits", type=int, default=5, help="one-file edits timed (default: 5)")
    parser.add_argument("--threads", type=int, default=None)
    parser.add_argument("--server-env", metavar="NAME=VALUE", action="append", default=[],
                        help="an environment variable for the server; repeatable")
    args = parser.parse_args()
    server_env = {}
    for setting in args.server_env:
        name, equals, value = setting.partition("=")
        if not name or not equals:
            parser.error(f"--server-env wants NAME=VALUE, not {setting!r}")
        server_env[name] = value
    with tempfile.TemporaryDirectory(prefix="tessaron-bench-serve-") as folder:
        copy = os.path.join(folder, os.path.basename(os.path.abspath(args.repo)))
        shutil.copytree(args.repo, copy, symlinks=True)
        asyncio.run(bench(copy, args.queries, args.edits, args.threads, server_env))


if __name__ == "__main__":
    main()
