#!/usr/bin/env python3
"""Measures the call edges of both resolution modes against a reference call graph.

    measure_calls.py go DIR [--pairs FILE]   # Go: the type checker's static + VTA call graph
    measure_calls.py pycg DIR                # the Python call-graph micro-benchmark
    measure_calls.py typescript DIR [--pairs FILE]  # TypeScript/JavaScript: the checker's resolved calls

For Go the reference pairs come from scripts/callgraph_reference/go (built and run here
unless --pairs gives its output); test files are left out on both sides. Precision counts our pairs found among the static or
VTA pairs; recall counts the static pairs we find. For TypeScript the pairs come from
scripts/callgraph_reference/typescript (its pinned checker installed with npm on first
use), each end mapped to the symbol declared at its line: the caller is the innermost
enclosing declaration that is one of our symbols, the callee a function, method,
constructor, arrow-function field or variable, or a class for a `new` without a
constructor; a component used as a JSX element counts as a call. For the micro-benchmark, both count
function-to-function edges of each case's true call graph. Each mode's figures are
printed overall, per tier and per reason, with the processor time of the analysis and
examples of the largest kinds of misses.

Run on demand; not part of the test suite.
"""

from __future__ import annotations

import argparse
import collections
import json
import os
import resource
import subprocess
import sys
from pathlib import Path
from typing import Any

from tessaron._tessaron_native import PyAnalysisConfig, analyze

HERE = Path(__file__).resolve().parent
CALLABLE = {"Function", "Method", "Constructor"}


def run(path: Path, mode: str) -> tuple[dict[str, Any], float]:
    before = resource.getrusage(resource.RUSAGE_SELF)
    document = analyze(str(path), PyAnalysisConfig(call_resolution=mode), threads=1)
    after = resource.getrusage(resource.RUSAGE_SELF)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return document, cpu


def first_reasons(document: dict[str, Any]) -> dict[tuple[str, str], tuple[str, str]]:
    """Each (caller, callee) pair with the tier and reason of its first edge."""
    pairs: dict[tuple[str, str], tuple[str, str]] = {}
    for call in document["calls"]:
        pairs.setdefault((call["from"], call["to"]), (call["tier"], call["reason"]))
    return pairs


def percent(a: int, b: int) -> str:
    return f"{100.0 * a / b:5.1f}% ({a}/{b})" if b else "   n/a"


def report(mode: str, cpu: float, ours: dict[tuple[str, str], tuple[str, str]], true_any: set[tuple[str, str]],
           true_recall: set[tuple[str, str]], describe: dict[str, str]) -> None:
    hits = [p for p in ours if p in true_any]
    print(f"\n== {mode}: cpu {cpu:.2f}s, {len(ours)} pairs")
    print(f"precision {percent(len(hits), len(ours))}")
    # Function references passed as values are not calls: a call graph has them only
    # where the referring function also calls them.
    calls_only = [p for p, grade in ours.items() if grade[1] != "typed-reference"]
    if len(calls_only) != len(ours):
        print(f"precision {percent(sum(p in true_any for p in calls_only), len(calls_only))} without typed-reference")
    print(f"recall    {percent(len(true_recall & set(ours)), len(true_recall))}")
    for key, index in (("tier", 0), ("reason", 1)):
        groups: dict[str, list[bool]] = collections.defaultdict(list)
        for pair, grade in ours.items():
            groups[grade[index]].append(pair in true_any)
        for name in sorted(groups):
            good = groups[name]
            print(f"  {key} {name:22} precision {percent(sum(good), len(good))}")
    wrong: dict[str, list[tuple[str, str]]] = collections.defaultdict(list)
    for pair, grade in ours.items():
        if pair not in true_any:
            wrong[grade[1]].append(pair)
    for reason, pairs in sorted(wrong.items(), key=lambda item: -len(item[1]))[:4]:
        print(f"  false, {reason}: {len(pairs)}, e.g. " + "; ".join(f"{a} -> {b}" for a, b in pairs[:3]))
    missed = sorted(true_recall - set(ours))
    kinds: dict[str, list[tuple[str, str]]] = collections.defaultdict(list)
    for a, b in missed:
        kinds[describe.get(b, "?")].append((a, b))
    for kind, pairs in sorted(kinds.items(), key=lambda item: -len(item[1]))[:4]:
        print(f"  missed, callee {kind}: {len(pairs)}, e.g. " + "; ".join(f"{a} -> {b}" for a, b in pairs[:3]))


def measure_go(root: Path, pairs_file: Path | None) -> None:
    if pairs_file is None:
        tool = HERE / "callgraph_reference" / "go"
        pairs_text = subprocess.run(["go", "run", ".", str(root)], cwd=tool, check=True, capture_output=True,
                                    text=True).stdout
    else:
        pairs_text = pairs_file.read_text()
    static: set[tuple[str, str]] = set()
    dynamic: set[tuple[str, str]] = set()
    for line in pairs_text.splitlines():
        kind, a, b = line.split("\t")
        if a != b:
            (static if kind == "S" else dynamic).add((a, b))
    # The reference covers the packages without their tests.
    files = {p.rsplit(":", 1)[0] for pair in static | dynamic for p in pair if not p.split(":")[0].endswith("_test.go")}
    for mode in ("name", "typed"):
        document, cpu = run(root, mode)
        at = {f"{s['file']}:{s['line']}": s["id"] for s in document["symbols"] if s["type"] in CALLABLE}
        kind_of = {s["id"]: s["type"] for s in document["symbols"]}

        def mapped(pairs: set[tuple[str, str]]) -> set[tuple[str, str]]:
            return {(at[a], at[b]) for a, b in pairs if a in at and b in at}

        true_static = mapped(static)
        true_any = true_static | mapped(dynamic)
        ours = {p: g for p, g in first_reasons(document).items() if p[0].rsplit(":", 1)[0] in files}
        describe = {b: ("method" if kind_of.get(b) == "Method" else "function") for _, b in true_static}
        report(mode, cpu, ours, true_any, true_static, describe)


def pycg_name(symbol: dict[str, Any]) -> str:
    module = symbol["file"][: -len(".py")].replace("/", ".")
    if module.endswith(".__init__"):
        module = module[: -len(".__init__")]
    parts = [module] + ([symbol["parent"]] if symbol.get("parent") else []) + [symbol["name"]]
    return ".".join(parts)


def measure_pycg(root: Path) -> None:
    cases = sorted(p.parent for p in root.glob("*/*/callgraph.json"))
    for mode in ("name", "typed"):
        ours_all: dict[tuple[str, str], tuple[str, str]] = {}
        true_all: set[tuple[str, str]] = set()
        cpu_total = 0.0
        for case in cases:
            document, cpu = run(case, mode)
            cpu_total += cpu
            names = {s["id"]: pycg_name(s) for s in document["symbols"]}
            modules = set()
            for file in case.rglob("*.py"):
                module = ".".join(file.relative_to(case).with_suffix("").parts)
                modules.add(module[: -len(".__init__")] if module.endswith(".__init__") else module)
            tops = {m.split(".")[0] for m in modules}
            truth = json.loads((case / "callgraph.json").read_text())
            prefix = f"{case.parent.name}/{case.name}:"
            # Function-to-function edges: neither end a module, the callee in the case's own code.
            for caller, callees in truth.items():
                for callee in callees:
                    if caller in modules or callee in modules or callee.split(".")[0] not in tops:
                        continue
                    true_all.add((prefix + caller, prefix + callee))
            for pair, grade in first_reasons(document).items():
                ours_all.setdefault((prefix + names[pair[0]], prefix + names[pair[1]]), grade)
        report(mode, cpu_total, ours_all, true_all, true_all, {})


def measure_typescript(root: Path, pairs_file: Path | None) -> None:
    if pairs_file is None:
        tool = HERE / "callgraph_reference" / "typescript"
        if not (tool / "node_modules" / "typescript").is_dir():
            subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=tool, check=True, stdout=sys.stderr)
        pairs_text = subprocess.run(["node", "callgraph.js", str(root)], cwd=tool, check=True, capture_output=True,
                                    text=True).stdout
    else:
        pairs_text = pairs_file.read_text()
    reference: list[tuple[str, list[str], str, str]] = []
    for line in pairs_text.splitlines():
        kind, _site, callers, callee, name = line.split("\t")
        reference.append((kind, [] if callers == "-" else callers.split(","), callee, name))
    files = {p.rsplit(":", 1)[0] for _, chain, callee, _ in reference for p in chain + [callee]}
    targets = {"Function", "Method", "Constructor", "Property", "Class"}
    for mode in ("name", "typed"):
        document, cpu = run(root, mode)
        at: dict[str, str] = {}
        # Where a line declares several symbols, a callable one is preferred.
        for s in sorted(document["symbols"], key=lambda s: s["type"] not in CALLABLE):
            if s["type"] in targets:
                at.setdefault(f"{s['file']}:{s['line']}", s["id"])
        truth: set[tuple[str, str]] = set()
        jsx: set[tuple[str, str]] = set()
        describe: dict[str, str] = {}
        for kind, chain, callee, name in reference:
            caller = next((at[p] for p in chain if p in at), None)
            if caller is None or callee not in at or caller == at[callee]:
                continue
            pair = (caller, at[callee])
            truth.add(pair)
            if kind == "J":
                jsx.add(pair)
            describe.setdefault(pair[1], {"C": "call", "N": "new", "J": "JSX element"}[kind] + (" of a method" if "." in name else ""))
        ours = {p: g for p, g in first_reasons(document).items() if p[0].rsplit(":", 1)[0] in files}
        report(mode, cpu, ours, truth, truth, describe)
        plain = truth - jsx
        print(f"recall    {percent(len(plain & set(ours)), len(plain))} of calls and `new` alone (JSX elements left out)")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("reference", choices=("go", "pycg", "typescript"))
    parser.add_argument("path", type=Path)
    parser.add_argument("--pairs", type=Path, default=None, help="Go, TypeScript: the reference tool's output, already made")
    args = parser.parse_args()
    if args.reference == "go":
        measure_go(args.path.resolve(), args.pairs)
    elif args.reference == "typescript":
        measure_typescript(args.path.resolve(), args.pairs)
    else:
        measure_pycg(args.path.resolve())
    return 0


if __name__ == "__main__":
    sys.exit(main())
