"""Query benchmark: load analysis documents (JSON files written by `tessaron analyze -o`) and
time typical queries on them (median wall and processor milliseconds).

    .venv/bin/python scripts/bench_query.py DOC.json [DOC.json ...] [--runs N]
"""

import argparse
import resource
import statistics
import time


def _timed(runs: int, work):
    """Median wall and processor seconds of `work` over `runs` calls, and its last result."""
    walls, cpus, result = [], [], None
    for _ in range(runs):
        start, start_cpu = time.perf_counter(), time.process_time()
        result = work()
        walls.append(time.perf_counter() - start)
        cpus.append(time.process_time() - start_cpu)
    return statistics.median(walls), statistics.median(cpus), result


def bench_queries(path: str, runs: int) -> None:
    """Load time, then the median time of typical queries on the busiest symbols."""
    from tessaron import export
    from tessaron.query import load_document

    seconds, cpu, code = _timed(runs, lambda: load_document(path))
    print(f"{path}")
    print(f"  {code!r}")
    print(f"  load (read, parse JSON, index): median {seconds:.3f}s wall, {cpu:.3f}s processor over {runs} runs")
    print(f"    {'query (median ms: wall, processor; result size)':58s}")
    ids = [s["id"] for s in code.symbols()]
    most_called = max(ids, key=lambda i: (len(code.callers(i)), i))
    most_calling = max(ids, key=lambda i: (len(code.callees(i)), i))
    name = code.symbol(most_called)["name"]
    process = code.processes[0] if code.processes else {"entry": most_calling, "terminal": most_called}
    community = code.community_of(most_called) or (code.communities[0] if code.communities else None)
    queries = [
        (f"find {name!r}", lambda: code.find(name)),
        (f"find {name[:3].lower()!r} (many matches)", lambda: code.find(name[:3].lower())),
        ("find 'zqxj' (subsequence scan)", lambda: code.find("zqxj")),
        ("resolve by id", lambda: code.resolve(most_called)),
        ("callers of the most-called symbol", lambda: code.callers(most_called)),
        ("callees of the most-calling symbol", lambda: code.callees(most_calling)),
        ("reach depth 3 from the most-calling symbol", lambda: code.reach(most_calling, depth=3)),
        ("reach, no limit, from the most-calling symbol", lambda: code.reach(most_calling)),
        ("impact, no limit, of the most-called symbol", lambda: code.impact(most_called)),
        ("impact subgraph depth 2", lambda: code.impact_graph(most_called, depth=2)),
        ("shortest path entry -> terminal of a process",
         lambda: code.shortest_path(process["entry"], process["terminal"])),
        ("shortest path most-called -> most-calling, tier A only",
         lambda: code.shortest_path(most_called, most_calling, min_tier="A")),
        ("processes of the most-called symbol", lambda: code.processes_of(most_called)),
        ("import cycles", code.import_cycles),
        ("GraphML of a depth-2 neighbourhood",
         lambda: export.to_graphml(code, export.select(code, symbol=most_called, depth=2))),
    ]
    if community is not None:
        queries.append(("neighbour communities", lambda: code.neighbour_communities(community["id"])))
    for label, work in queries:
        seconds, cpu, result = _timed(runs, work)
        size = len(result) if isinstance(result, (list, tuple, str)) else ""
        size = len(result.nodes) if hasattr(result, "nodes") else size
        print(f"    {label:58s} {seconds * 1000:9.1f} {cpu * 1000:9.1f}  {size}")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("documents", nargs="+", metavar="DOC")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    for document in args.documents:
        bench_queries(document, args.runs)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"peak RSS {peak:.0f} MiB")


if __name__ == "__main__":
    main()
