#!/usr/bin/env python3
"""Measures `tessaron fleet` on a fleet of repository versions (not a timed test).

    .venv/bin/python scripts/bench_fleet.py LIST --work DIR [--workers 2] [--synthetic-repos N]

LIST is a fleet list file (one SOURCE a line, PATH@COMMIT allowed). Prints, as JSON:
- baseline: every version analysed one after the other in this process (the analysis and the
  tables alone), its seconds per repository;
- one worker and W workers: `fleet analyze` on a local cluster into fresh datasets, repositories
  per second, W workers against W x one worker, and the overhead per repository (one worker's
  time minus the baseline, per repository);
- a second run with nothing changed, against the first;
- storage: the dataset's bytes against the compact JSON documents of the same versions;
- queries: callers and dependents on the dataset (p50, p95, over names sampled from it);
- synthetic: the same queries on a made-up dataset of --synthetic-repos repositories of
  --synthetic-calls calls each, to project to larger fleets.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def note(report: dict) -> None:
    """The figures so far, on stderr: a long run that is stopped keeps what it measured."""
    print(json.dumps(report), file=sys.stderr, flush=True)


def run_fleet(list_file: str, dataset: str, workers: int) -> float:
    started = time.perf_counter()
    done = subprocess.run([sys.executable, "-m", "tessaron", "fleet", "analyze", list_file, "--out", dataset,
                           "--workers", str(workers), "-q"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    seconds = time.perf_counter() - started
    if done.returncode not in (0, 1):
        sys.exit(f"bench_fleet: fleet analyze failed: {done.stderr.strip()}")
    return seconds


def baseline(jobs, settings, threads: int) -> tuple[float, int]:
    """Seconds to analyse every version here, one after the other, and the bytes of their JSON."""
    from tessaron import _tessaron_native as native
    from tessaron.fleet.packages import manifest_rows
    from tessaron.fleet.tables import build_tables
    from tessaron.fleet.work import _config, _extract_commit

    total = 0.0
    json_bytes = 0
    for job in jobs:
        scratch = None
        root = job.path
        started = time.perf_counter()
        if job.commit:
            scratch = tempfile.mkdtemp(prefix="bench-fleet-")
            root = os.path.join(scratch, job.name)
            os.mkdir(root)
            _extract_commit(job.path, job.commit, root)
        cache = native.FactCache()
        document = native.analyze(root, _config(root, settings), threads=threads, cache=cache)
        build_tables(document, native.outbound_calls(cache), manifest_rows(root), root)
        total += time.perf_counter() - started
        json_bytes += len(json.dumps(document, ensure_ascii=False, separators=(",", ":")).encode())
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)
    return total, json_bytes


def folder_bytes(path: str) -> int:
    return sum(os.path.getsize(os.path.join(folder, name)) for folder, _, names in os.walk(path) for name in names)


def percentiles(samples: list[float]) -> dict[str, float]:
    ordered = sorted(samples)
    return {"p50_ms": round(1000 * statistics.median(ordered), 2),
            "p95_ms": round(1000 * ordered[min(len(ordered) - 1, int(0.95 * len(ordered)))], 2),
            "count": len(ordered)}


def time_queries(dataset: str, sample: int, seed: int = 7) -> dict[str, dict[str, float]]:
    from tessaron.fleet.query import Fleet

    fleet = Fleet(dataset)
    random.seed(seed)
    _, names = fleet.sql("SELECT DISTINCT s.id FROM calls c JOIN symbols s ON s.repo = c.repo AND "
                         "s.version = c.version AND s.sym = c.callee ORDER BY 1")
    _, packages = fleet.sql("SELECT DISTINCT name FROM packages ORDER BY 1")
    result = {}
    for label, pool, ask in (("callers", names, fleet.callers), ("dependents", packages, fleet.dependents)):
        chosen = random.sample(pool, min(sample, len(pool)))
        samples = []
        for (name,) in chosen:
            started = time.perf_counter()
            ask(name)
            samples.append(time.perf_counter() - started)
        if samples:
            result[label] = percentiles(samples)
    fleet.close()
    return result


def synthetic(folder: str, repos: int, calls: int, symbols: int) -> None:
    """A made-up dataset: `repos` complete versions with `symbols` symbols and `calls` calls each."""
    import pyarrow as pa

    from tessaron.fleet.tables import SCHEMAS, repos_table, write_table

    rng = random.Random(11)
    for number in range(repos):
        repo, version = f"syn{number:06d}-0000000000", "tree-0"
        ids = sorted(f"pkg/f{k // 20}.go:F{k}" for k in range(symbols))
        write_table(folder, "files", repo, version, pa.table({
            "file": pa.array(range(symbols // 20 + 1), pa.int32()),
            "path": [f"pkg/f{k}.go" for k in range(symbols // 20 + 1)], "language": ["Go"] * (symbols // 20 + 1),
            "size": [1000] * (symbols // 20 + 1), "lines": [50] * (symbols // 20 + 1),
            "export_prefix": [f"example.com/syn{number}/pkg."] * (symbols // 20 + 1)}, schema=SCHEMAS["files"]))
        write_table(folder, "symbols", repo, version, pa.table({
            "sym": pa.array(range(symbols), pa.int32()), "id": ids, "name": [i.split(":")[1] for i in ids],
            "qname": [i.split(":")[1] for i in ids], "kind": ["Function"] * symbols,
            "file": pa.array([int(i.split("/f")[1].split(".")[0]) for i in ids], pa.int32()),
            "line": [1] * symbols, "visibility": ["public"] * symbols, "exported": [True] * symbols,
            "parent": pa.nulls(symbols, pa.string()), "language": ["Go"] * symbols,
            "community": pa.array([-1] * symbols, pa.int32())}, schema=SCHEMAS["symbols"]))
        rows = sorted((rng.randrange(symbols), rng.randrange(symbols), rng.randrange(1, 500)) for _ in range(calls))
        write_table(folder, "calls", repo, version, pa.table({
            "callee": pa.array([r[0] for r in rows], pa.int32()), "caller": pa.array([r[1] for r in rows], pa.int32()),
            "line": [r[2] for r in rows], "tier": ["A"] * calls, "reason": ["import-resolved"] * calls,
            "confidence": [0.9] * calls}, schema=SCHEMAS["calls"]))
        write_table(folder, "packages", repo, version, pa.table({
            "role": ["provides", "requires"], "ecosystem": ["go", "go"],
            "name": [f"example.com/syn{number}", f"example.com/syn{rng.randrange(repos)}"], "requirement": ["", "v1"],
            "manifest": ["go.mod", "go.mod"]}, schema=SCHEMAS["packages"]))
        outbound = sorted((f"example.com/syn{rng.randrange(repos)}/pkg.F{rng.randrange(symbols)}",
                           rng.randrange(symbols)) for _ in range(max(1, calls // 50)))
        write_table(folder, "outbound", repo, version, pa.table({
            "target": [o[0] for o in outbound], "package": [o[0].split("/pkg.")[0] for o in outbound],
            "ecosystem": ["Go"] * len(outbound), "caller": pa.array([o[1] for o in outbound], pa.int32()),
            "file": pa.array([0] * len(outbound), pa.int32()), "line": [1] * len(outbound)},
            schema=SCHEMAS["outbound"]))
        write_table(folder, "repos", repo, version, repos_table({
            "name": f"syn{number}", "path": f"/syn/{number}", "languages": ["Go"], "files": symbols // 20,
            "symbols": symbols, "calls": calls, "status": "ok", "settings": "synthetic", "engine_version": "-"}))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("list", nargs="?", help="a fleet list file")
    parser.add_argument("--work", help="a scratch folder for the datasets (emptied first)")
    parser.add_argument("--queries-on", metavar="DATASET", nargs="+",
                        help="only time the queries on these datasets (no LIST, no --work)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--queries", type=int, default=50, help="names sampled for each query (default 50)")
    parser.add_argument("--synthetic-repos", type=int, default=0)
    parser.add_argument("--synthetic-calls", type=int, default=10_000)
    parser.add_argument("--synthetic-symbols", type=int, default=2_000)
    parser.add_argument("--skip-baseline", action="store_true")
    args = parser.parse_args()
    if args.queries_on:
        from tessaron.fleet.query import build_name_index

        result = {}
        for dataset in args.queries_on:
            started = time.perf_counter()
            entries = build_name_index(dataset)
            result[dataset] = {"index_entries": entries, "index_seconds": round(time.perf_counter() - started, 2),
                               **time_queries(dataset, args.queries)}
        print(json.dumps(result, indent=2))
        return 0
    if not args.list or not args.work:
        parser.error("LIST and --work are needed unless --queries-on is given")

    from tessaron.cli import build_parser
    from tessaron.fleet.run import analysis_settings
    from tessaron.fleet.sources import expand_sources

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    jobs = expand_sources([args.list])
    settings = analysis_settings(build_parser().parse_args(["fleet", "analyze", args.list, "--out", "-"]))
    report: dict = {"versions": len(jobs), "workers": args.workers, "cores": os.cpu_count()}
    if not args.skip_baseline:
        seconds, json_bytes = baseline(jobs, settings, 1)
        report["baseline"] = {"seconds": round(seconds, 2), "per_repo_ms": round(1000 * seconds / len(jobs), 1)}
    else:
        json_bytes = None
    note(report)
    one = os.path.join(args.work, "one")
    first = run_fleet(args.list, one, 1)
    report["one_worker"] = {"seconds": round(first, 2), "repos_per_s": round(len(jobs) / first, 3)}
    if "baseline" in report:
        report["one_worker"]["overhead_per_repo_ms"] = round(1000 * (first - report["baseline"]["seconds"]) / len(jobs), 1)
    note(report)
    many = os.path.join(args.work, "many")
    parallel = run_fleet(args.list, many, args.workers)
    report["w_workers"] = {"seconds": round(parallel, 2), "repos_per_s": round(len(jobs) / parallel, 3),
                           "speedup_vs_one": round(first / parallel, 2),
                           "efficiency": round(first / parallel / args.workers, 2)}
    note(report)
    again = run_fleet(args.list, many, args.workers)
    report["second_run"] = {"seconds": round(again, 2), "share_of_first": round(again / parallel, 3)}
    note(report)
    dataset_bytes = folder_bytes(many)
    report["storage"] = {"dataset_bytes": dataset_bytes}
    if json_bytes:
        report["storage"].update(json_bytes=json_bytes, ratio=round(dataset_bytes / json_bytes, 3))
    report["queries"] = time_queries(many, args.queries)
    note(report)
    if args.synthetic_repos:
        folder = os.path.join(args.work, "synthetic")
        started = time.perf_counter()
        synthetic(folder, args.synthetic_repos, args.synthetic_calls, args.synthetic_symbols)
        report["synthetic"] = {"repos": args.synthetic_repos, "calls": args.synthetic_repos * args.synthetic_calls,
                               "write_seconds": round(time.perf_counter() - started, 1),
                               "bytes": folder_bytes(folder), "queries": time_queries(folder, args.queries)}
    note(report)
    print(json.dumps(report, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
