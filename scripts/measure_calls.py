#!/usr/bin/env python3
"""Measures the call edges of both resolution modes against a reference call graph.

    measure_calls.py go DIR [--pairs FILE]   # Go: the type checker's static + VTA call graph
    measure_calls.py pycg DIR                # the Python call-graph micro-benchmark
    measure_calls.py java DIR [--pairs FILE] # Java: the compiler's resolved invocations
    measure_calls.py csharp DIR...           # C# projects with hand-written expected edges
    measure_calls.py typescript DIR [--pairs FILE]  # TypeScript/JavaScript: the checker's resolved calls
    measure_calls.py c DIR [--sources SUB] [--clang-arg ARG]...  # C: clang's resolved calls
    measure_calls.py cpp DIR [--sources SUB] [--clang-arg ARG]...  # C++: clang's resolved calls

For Go the reference pairs come from scripts/callgraph_reference/go (built and run here
unless --pairs gives its output); test files are left out on both sides. Precision counts our pairs found among the static or
VTA pairs; recall counts the static pairs we find. For the micro-benchmark, both count
function-to-function edges of each case's true call graph. For Java the reference comes
from scripts/callgraph_reference/java (run on the sources under src/main/java with the
dependency jars of --artifact, fetched with Maven, and --classpath; its output kept in a
cache file named after DIR in the temporary folder unless --pairs gives it); recall counts the declared targets
of calls and constructions, precision also accepts the repository methods overriding a
virtual call's target and method references. For TypeScript the pairs come from
scripts/callgraph_reference/typescript (its pinned checker installed with npm on first
use), each end mapped to the symbol declared at its line: the caller is the innermost
enclosing declaration that is one of our symbols, the callee a function, method,
constructor, arrow-function field or variable, or a class for a `new` without a
constructor; a component used as a JSX element counts as a call.
For C the reference is clang's syntax tree (`clang -fsyntax-only -Xclang -ast-dump=json`,
given the --clang-arg options, e.g. include folders and a stand-in for a generated
configuration header) of each .c file under DIR/SUB: every call of a named function from
a function the file defines, and every other use of a function's name there (a
reference). Pairs are compared as (caller symbol, callee name), callees restricted to the
names of the repository's C and C++ functions; precision also accepts references, recall
counts calls. Calls written through macros count as clang sees them, expanded.
For C++ the reference is clang's own resolution through libclang (Debian's python3-clang
package) over each .cc/.cpp/.cxx file under DIR/SUB (with -std=c++20, -I DIR, -I DIR/include
and the --clang-arg options): for every function, method, constructor, destructor or
operator defined in the repository, the repository functions its calls, member calls,
constructions (implicit ones of user-declared constructors included) and operator
expressions reach. Functions are compared by clang's unified symbol resolution: each of
our symbols is the declaration or definition clang saw at its file and line, so that a
declaration and its definition are one function and overloads stay apart. Only our pairs
whose caller clang saw are counted; precision also accepts the overrides of a virtual
call's target and the functions named as values, recall counts the calls (by kind of
expression on the missed lines).
A C# project is a folder
with src/ and expected.txt (lines "KIND CALLER CALLEE", KIND static, dynamic or
reference): precision counts our pairs among all of them, recall the static and
reference ones (and, on its own line, all of them). Each mode's figures are
printed overall, per tier and per reason, with the processor time of the analysis and
examples of the largest kinds of misses.

Run on demand; not part of the test suite.
"""

from __future__ import annotations

import argparse
import collections
import ctypes
import hashlib
import json
import os
import pickle
import resource
import subprocess
import sys
from pathlib import Path
from typing import Any

from tessaron._tessaron_native import PyAnalysisConfig, analyze

HERE = Path(__file__).resolve().parent
CALLABLE = {"Function", "Method", "Constructor"}


def run(path: Path, mode: str, **options: Any) -> tuple[dict[str, Any], float]:
    before = resource.getrusage(resource.RUSAGE_SELF)
    document = analyze(str(path), PyAnalysisConfig(call_resolution=mode, **options), threads=1)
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
    # where the referring function also calls them. Both figures are printed in every mode.
    calls_only = {p for p, grade in ours.items() if grade[1] != "typed-reference"}
    print(f"precision {percent(sum(p in true_any for p in calls_only), len(calls_only))} without typed-reference")
    print(f"recall    {percent(len(true_recall & set(ours)), len(true_recall))}")
    print(f"recall    {percent(len(true_recall & calls_only), len(true_recall))} without typed-reference")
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
        category: dict[str, str] = {}  # each true callee's benchmark category, to group the misses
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
                    category[prefix + callee] = case.parent.name
            for pair, grade in first_reasons(document).items():
                ours_all.setdefault((prefix + names[pair[0]], prefix + names[pair[1]]), grade)
        report(mode, cpu_total, ours_all, true_all, true_all, category)


def java_classpath(artifacts: list[str], classpath: str) -> str:
    """The jars of the given Maven artifacts (GROUP:ARTIFACT:VERSION), fetched into the local
    repository when missing, before any jars given as they are."""
    jars = []
    local = Path.home() / ".m2" / "repository"
    for artifact in artifacts:
        group, name, version = artifact.split(":")
        jar = local.joinpath(*group.split("."), name, version, f"{name}-{version}.jar")
        if not jar.exists():
            subprocess.run(["mvn", "-q", "dependency:get", f"-Dartifact={artifact}"], check=True)
        jars.append(str(jar))
    return ":".join(jars + ([classpath] if classpath else []))


def java_reference(root: Path, classpath: str) -> str:
    tool = HERE / "callgraph_reference" / "java" / "CallReference.java"
    # A changed reference tool makes its output afresh.
    key = hashlib.sha256(f"{root}\n{classpath}\n".encode() + tool.read_bytes()).hexdigest()[:12]
    cache = Path(os.environ.get("TMPDIR", "/tmp")) / f"tessaron-java-reference-{root.name}-{key}.tsv"
    if cache.exists():
        return cache.read_text()
    done = subprocess.run(["java", str(tool), str(root), classpath], check=True, capture_output=True, text=True)
    if done.stderr.strip():
        print(done.stderr.strip(), file=sys.stderr)
    cache.write_text(done.stdout)
    return done.stdout


def measure_java(root: Path, pairs_file: Path | None, classpath: str, max_file_size: int) -> None:
    pairs_text = pairs_file.read_text() if pairs_file else java_reference(root, classpath)
    declared: set[tuple[str, str]] = set()
    more: set[tuple[str, str]] = set()
    for line in pairs_text.splitlines():
        kind, a, b = line.split("\t")[:3]
        # Recursive calls count: the typed mode links them.
        (declared if kind in "SV" else more).add((a, b))
    files = {p.rsplit(":", 1)[0] for pair in declared | more for p in pair}
    for mode in ("name", "typed"):
        # Every source file analysed, the largest ones too, as the reference compiles them all.
        document, cpu = run(root, mode, max_file_size=max_file_size)
        at: dict[str, str] = {}
        for s in document["symbols"]:
            if s["type"] in CALLABLE:
                at.setdefault(f"{s['file']}:{s['line']}", s["id"])
        kind_of = {s["id"]: s["type"] for s in document["symbols"]}

        def mapped(pairs: set[tuple[str, str]]) -> set[tuple[str, str]]:
            return {(at[a], at[b]) for a, b in pairs if a in at and b in at}

        true_declared = mapped(declared)
        # Calls whose caller has no symbol of ours: missed whatever we find.
        callerless = {(a, b) for a, b in declared if a not in at and b in at}
        ours = {p: g for p, g in first_reasons(document).items() if p[0].rsplit(":", 1)[0] in files}
        print(f"\n-- {mode}: precision against the declared targets only "
              f"{percent(sum(p in true_declared for p in ours), len(ours))}")
        describe = {b: kind_of.get(b, "?").lower() for _, b in true_declared}
        report(mode, cpu, ours, true_declared | mapped(more), true_declared, describe)
        found = len(true_declared & set(ours))
        print(f"recall    {percent(found, len(true_declared) + len(callerless))} counting the "
              f"{len(callerless)} pairs whose caller has no symbol as missed")


def measure_csharp(projects: list[Path]) -> None:
    for mode in ("name", "typed"):
        ours_all: dict[tuple[str, str], tuple[str, str]] = {}
        true_any: set[tuple[str, str]] = set()
        true_recall: set[tuple[str, str]] = set()
        cpu_total = 0.0
        for project in projects:
            document, cpu = run(project / "src", mode)
            cpu_total += cpu
            prefix = f"{project.name}/"
            for line in (project / "expected.txt").read_text().splitlines():
                if not line.strip() or line.startswith("#"):
                    continue
                kind, caller, callee = line.split()
                pair = (prefix + caller, prefix + callee)
                true_any.add(pair)
                if kind != "dynamic":
                    true_recall.add(pair)
            for pair, grade in first_reasons(document).items():
                ours_all.setdefault((prefix + pair[0], prefix + pair[1]), grade)
        report(mode, cpu_total, ours_all, true_any, true_recall, {})
        found = len(true_any & set(ours_all))
        print(f"recall    {percent(found, len(true_any))} of every expected pair, dynamic ones included")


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


def clang_pairs(root: Path, sources: str, clang_args: list[str]) -> tuple[set[tuple[str, str]], set[tuple[str, str]]]:
    """(file:function, callee name) of the calls and of the other uses of functions' names."""
    calls: set[tuple[str, str]] = set()
    uses: set[tuple[str, str]] = set()
    base = root / sources
    for source in sorted(base.rglob("*.c")):
        relative = source.relative_to(root).as_posix()
        done = subprocess.run(["clang", "-fsyntax-only", "-Xclang", "-ast-dump=json", *clang_args, relative], cwd=root,
                              capture_output=True, text=True)
        if not done.stdout:
            print(f"clang: nothing for {relative}: {done.stderr.strip()[:200]}", file=sys.stderr)
            continue
        tree = json.loads(done.stdout)
        # Locations name their file only where it changes from the last one printed.
        state = {"file": ""}

        def note(loc: dict[str, Any] | None) -> str:
            if not loc:
                return state["file"]
            for key in ("spellingLoc", "expansionLoc"):
                if key in loc:
                    note(loc[key])
            if "file" in loc:
                state["file"] = loc["file"]
            return state["file"]

        def located(node: dict[str, Any]) -> str:
            at = node.get("loc", {})
            note(at)
            where = note(at.get("expansionLoc", at)) if at else state["file"]
            for end in ("begin", "end"):
                note(node.get("range", {}).get(end))
            return where

        def walk(node: dict[str, Any], caller: str | None, callee_slot: bool) -> None:
            kind = node.get("kind")
            where = located(node)
            if kind == "FunctionDecl" and caller is None and any(c.get("kind") == "CompoundStmt" for c in node.get("inner", [])):
                if where == relative:
                    caller = f"{relative}:{node.get('name')}"
            if kind == "DeclRefExpr" and caller:
                decl = node.get("referencedDecl", {})
                if decl.get("kind") == "FunctionDecl" and decl.get("name"):
                    (calls if callee_slot else uses).add((caller, decl["name"]))
            inner = node.get("inner", [])
            for i, child in enumerate(inner):
                slot = (kind == "CallExpr" and i == 0) or (callee_slot and kind in ("ImplicitCastExpr", "ParenExpr"))
                walk(child, caller, slot)

        sys.setrecursionlimit(100_000)
        walk(tree, None, False)
    return calls, uses


def measure_c(root: Path, sources: str, clang_args: list[str]) -> None:
    calls, uses = clang_pairs(root, sources, clang_args)
    files = {a.rsplit(":", 1)[0] for a, _ in calls | uses}
    for mode in ("name", "typed"):
        document, cpu = run(root, mode)
        symbols = {s["id"]: s for s in document["symbols"]}
        functions = {s["name"] for s in document["symbols"] if s["type"] == "Function" and s.get("language") in ("C", "C++")}
        ours: dict[tuple[str, str], tuple[str, str]] = {}
        for (a, b), grade in first_reasons(document).items():
            if a.rsplit(":", 1)[0] in files and b in symbols:
                ours.setdefault((a, symbols[b]["name"]), grade)
        truth = {(a, b) for a, b in calls if b in functions}
        report(mode, cpu, ours, truth | {(a, b) for a, b in uses if b in functions}, truth,
               {b: "function" for _, b in truth})


CPP_FUNCTIONS = ("FUNCTION_DECL", "CXX_METHOD", "CONSTRUCTOR", "DESTRUCTOR", "CONVERSION_FUNCTION", "FUNCTION_TEMPLATE")


def cpp_reference(root: Path, sources: str, clang_args: list[str]) -> dict[str, Any]:
    """clang's C++ call pairs by unified symbol resolution, and where each function is written."""
    sys.path.append("/usr/lib/python3/dist-packages")
    from clang import cindex  # Debian's python3-clang

    if not cindex.Config.loaded:
        for candidate in sorted(Path("/usr/lib/x86_64-linux-gnu").glob("libclang-*.so.1")):
            cindex.Config.set_library_file(str(candidate))
            break
    kinds = {getattr(cindex.CursorKind, name) for name in CPP_FUNCTIONS}
    records = {cindex.CursorKind.CLASS_DECL, cindex.CursorKind.STRUCT_DECL, cindex.CursorKind.UNION_DECL,
               cindex.CursorKind.CLASS_TEMPLATE, cindex.CursorKind.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION}
    named: dict[str, set[str]] = {}  # "Class.name" or "name" -> usrs
    index = cindex.Index.create()
    args = ["-x", "c++", "-std=c++20", f"-I{root}", f"-I{root / 'include'}", *clang_args]
    at: dict[tuple[str, int], str] = {}  # (file, line) -> usr of a function written there
    pairs: dict[tuple[str, str], str] = {}  # (caller usr, callee usr) -> kind of expression
    uses: set[tuple[str, str]] = set()
    overrides: dict[str, set[str]] = collections.defaultdict(set)  # method usr -> usrs overriding it
    callers: set[str] = set()
    functions: set[str] = set()
    root_text = str(root) + os.sep

    def relative(cursor: Any) -> str | None:
        f = cursor.location.file
        if f is None:
            return None
        name = os.path.normpath(os.path.join(root, f.name))
        return name[len(root_text):] if name.startswith(root_text) else None

    get_overridden = cindex.conf.lib.clang_getOverriddenCursors
    get_overridden.argtypes = [cindex.Cursor, ctypes.POINTER(ctypes.POINTER(cindex.Cursor)), ctypes.POINTER(ctypes.c_uint)]
    get_overridden.restype = None

    def overridden(cursor: Any) -> list[str]:
        found = ctypes.POINTER(cindex.Cursor)()
        count = ctypes.c_uint()
        get_overridden(cursor, ctypes.byref(found), ctypes.byref(count))
        usrs = [found[i].get_usr() for i in range(count.value)]
        if count.value:
            cindex.conf.lib.clang_disposeOverriddenCursors(found)
        return usrs

    def note(cursor: Any, path: str) -> str:
        usr = cursor.get_usr()
        if usr:
            functions.add(usr)
            parent = cursor.semantic_parent
            owner = parent.spelling if parent is not None and parent.kind in records else ""
            named.setdefault(f"{owner}.{cursor.spelling}" if owner else cursor.spelling, set()).add(usr)
            first = min(cursor.extent.start.line, cursor.location.line)
            for line in range(first, cursor.location.line + 1):
                at.setdefault((path, line), usr)
            if cursor.kind == cindex.CursorKind.CXX_METHOD and cursor.is_virtual_method():
                for base in overridden(cursor):
                    overrides[base].add(usr)
        return usr

    def expression_kind(node: Any, callee: Any) -> str:
        if callee.kind == cindex.CursorKind.CONSTRUCTOR:
            return "construction"
        if callee.spelling.startswith("operator"):
            return "operator"
        return "member call" if callee.kind == cindex.CursorKind.CXX_METHOD else "call"

    def body(node: Any, caller: str, callee_slot: bool) -> None:
        for child in node.get_children():
            kind = child.kind
            if kind == cindex.CursorKind.CALL_EXPR:
                callee = child.referenced
                if callee is not None and callee.kind in kinds and relative(callee) is not None:
                    usr = callee.get_usr()
                    pairs.setdefault((caller, usr), expression_kind(child, callee))
                body(child, caller, True)
                continue
            if kind == cindex.CursorKind.DECL_REF_EXPR and not callee_slot:
                target = child.referenced
                if target is not None and target.kind in kinds and relative(target) is not None:
                    uses.add((caller, target.get_usr()))
            body(child, caller, False)

    def visit(node: Any) -> None:
        for child in node.get_children():
            path = relative(child)
            if path is None:
                continue  # outside the repository: the standard library, system headers
            if child.kind in kinds:
                usr = note(child, path)
                if child.is_definition() and usr:
                    callers.add(usr)
                    body(child, usr, False)
                visit(child)  # a template's parameters, a local class
                continue
            visit(child)

    files = sorted(p for ext in ("*.cc", "*.cpp", "*.cxx") for p in (root / sources).rglob(ext))
    for n, source in enumerate(files):
        try:
            unit = index.parse(str(source), args=args)
        except cindex.TranslationUnitLoadError as error:
            print(f"clang: nothing for {source}: {error}", file=sys.stderr)
            continue
        visit(unit.cursor)
        if (n + 1) % 20 == 0:
            print(f"clang: {n + 1}/{len(files)} files", file=sys.stderr)
    return {"at": at, "pairs": pairs, "uses": uses, "overrides": overrides, "callers": callers, "functions": functions,
            "named": named}


def measure_cpp(root: Path, sources: str, clang_args: list[str]) -> None:
    # clang's pairs are kept in the temporary folder, named after what they were made from.
    key = hashlib.sha256(json.dumps([str(root), sources, clang_args]).encode()).hexdigest()[:16]
    kept = Path(os.environ.get("TMPDIR", "/tmp")) / f"measure_calls_cpp_{key}.pickle"
    if kept.exists():
        ref = pickle.loads(kept.read_bytes())
    else:
        ref = cpp_reference(root, sources, clang_args)
        kept.write_bytes(pickle.dumps(ref))
    at, pairs, callers = ref["at"], ref["pairs"], ref["callers"]
    # Functions the compiler declares itself (implicit copies and moves) are written nowhere.
    functions = ref["functions"]
    truth = {p for p in pairs if p[0] in callers and p[1] in functions}
    describe = {b: kind for (_, b), kind in pairs.items()}

    def derived(usr: str, seen: set[str]) -> set[str]:
        for d in ref["overrides"].get(usr, ()):
            if d not in seen:
                seen.add(d)
                derived(d, seen)
        return seen

    accepted = set(truth) | {p for p in ref["uses"] if p[0] in callers}
    accepted |= {(a, d) for a, b in truth for d in derived(b, set())}
    for mode in ("name", "typed"):
        document, cpu = run(root, mode)
        symbols = {s["id"]: s for s in document["symbols"]
                   if s.get("language") in ("C", "C++") and s["type"] in CALLABLE}
        usr_of = {i: at.get((s["file"], s["line"])) for i, s in symbols.items()}
        ours: dict[tuple[str, str], tuple[str, str]] = {}
        unknown_callee = 0
        for (a, b), grade in first_reasons(document).items():
            caller = usr_of.get(a)
            if caller is None or caller not in callers:
                continue
            callee = usr_of.get(b)
            if callee is None and b in symbols:
                # Written in a file outside the sources clang read: the function of that class
                # and name clang saw declared (the one this caller calls, among overloads).
                s = symbols[b]
                owner = (s.get("parent") or "").rsplit(".", 1)[-1] if s["type"] != "Function" else ""
                usrs = sorted(ref["named"].get(f"{owner}.{s['name']}" if owner else s["name"], ()))
                callee = next((u for u in usrs if (caller, u) in accepted), usrs[0] if usrs else None)
            if callee is None:
                unknown_callee += 1
                callee = "?" + b  # not a function clang saw: counted as wrong
            ours.setdefault((caller, callee), grade)
        print(f"\n{mode}: {unknown_callee} pairs reach a symbol clang has no function at")
        report(mode, cpu, ours, accepted, truth, describe)
        missed: collections.Counter[str] = collections.Counter(describe[b] for a, b in truth - set(ours))
        print("  missed by kind of expression: " + ", ".join(f"{k} {v}" for k, v in missed.most_common()))
        found: collections.Counter[str] = collections.Counter(describe[b] for a, b in truth & set(ours))
        print("  found by kind of expression:  " + ", ".join(f"{k} {v}" for k, v in found.most_common()))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("reference", choices=("go", "pycg", "java", "csharp", "typescript", "c", "cpp"))
    parser.add_argument("path", type=Path, nargs="+")
    parser.add_argument("--pairs", type=Path, default=None, help="the reference tool's output, already made (Go, Java, TypeScript)")
    parser.add_argument("--artifact", action="append", default=None,
                        help="Java: a dependency as GROUP:ARTIFACT:VERSION, fetched with Maven when missing "
                             "(repeatable; default: the reactive-streams API the Java corpus depends on)")
    parser.add_argument("--sources", default=".", help="C, C++: the folder under DIR whose source files clang reads (default: all)")
    parser.add_argument("--clang-arg", action="append", default=[], help="C, C++: an option for clang, e.g. -Iinclude (repeatable)")
    parser.add_argument("--classpath", default="", help="Java: more dependency jars, joined with ':'")
    parser.add_argument("--max-file-size", type=int, default=4_000_000,
                        help="Java: the analysis's file size limit (default: above the largest sources)")
    args = parser.parse_args()
    if args.reference == "csharp":
        measure_csharp([p.resolve() for p in args.path])
    elif len(args.path) != 1:
        parser.error(f"{args.reference} takes one folder")
    elif args.reference == "java":
        artifacts = args.artifact if args.artifact is not None else ["org.reactivestreams:reactive-streams:1.0.4"]
        classpath = "" if args.pairs else java_classpath(artifacts, args.classpath)
        measure_java(args.path[0].resolve(), args.pairs, classpath, args.max_file_size)
    elif args.reference == "typescript":
        measure_typescript(args.path[0].resolve(), args.pairs)
    elif args.reference == "go":
        measure_go(args.path[0].resolve(), args.pairs)
    elif args.reference == "c":
        measure_c(args.path[0].resolve(), args.sources, args.clang_arg)
    elif args.reference == "cpp":
        measure_cpp(args.path[0].resolve(), args.sources, args.clang_arg)
    else:
        measure_pycg(args.path[0].resolve())
    return 0


if __name__ == "__main__":
    sys.exit(main())
