"""One self-contained HTML page that shows an analysis document: an overview
map of the communities, a page per community, per execution flow, per symbol
and per file, and a search box over symbols and files.

    from tessaron.report import build_report, write_report
    html = build_report("doc.json")        # or the dict that analyze() returns
    write_report(document, "report.html")

Everything the page needs is inlined: the scripts (bundled at build time from
pinned packages), the style sheet and the data, so the file opens without a
network. The data is a compact, index-based digest of the document holding
only what the views show.
"""

from __future__ import annotations

import json
import math
import re
from importlib import resources
from typing import Any, Mapping

from ..community_labels import labels_without
from ..repo_name import display_name

__all__ = ["build_report", "report_data", "write_report", "load_json_document", "ReportError"]


class ReportError(Exception):
    """The document cannot be read or the page cannot be built."""


def load_json_document(source: Any) -> Mapping[str, Any]:
    """The document as a dict: `source` is the dict itself, JSON bytes, or the
    path of a JSON file."""
    if isinstance(source, Mapping):
        return source
    from ..query import DocumentError, read_document

    try:
        return read_document(source)
    except (DocumentError, TypeError) as error:
        raise ReportError(str(error)) from None


class _Table:
    """Distinct texts numbered in order of first use."""

    def __init__(self) -> None:
        self.items: list[Any] = []
        self._index: dict[Any, int] = {}

    def __call__(self, value: Any) -> int:
        index = self._index.get(value)
        if index is None:
            index = self._index[value] = len(self.items)
            self.items.append(value)
        return index


def _list(document: Mapping[str, Any], key: str) -> list:
    value = document.get(key)
    return value if isinstance(value, list) else []


def _int(value: Any) -> int:
    """A count or line number: a whole number of at least 0, else 0."""
    return value if isinstance(value, int) and not isinstance(value, bool) and value >= 0 else 0


def _number(value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        return 0.0
    return float(value)


_COMMUNITY_NUMBER = re.compile(r"community_(\d+)\Z")


def report_data(document: Mapping[str, Any], *, sources: Mapping[str, Any] | None = None,
                show_path: bool = False, tests_hidden: bool = True,
                changes: Mapping[str, Any] | None = None, root: Any = None) -> dict[str, Any]:
    """The digest the page reads: tables of texts and parallel lists of numbers.

    Symbols, files, communities and processes are referred to by their position
    in these lists; -1 stands for none. "calls" is flat, four numbers a call
    (caller, callee, kind in "edgeKinds", line), sorted by caller; the caller
    and a symbol's "file" are stored as differences from the previous entry.
    A symbol's id is only stored ("symbols"."id", position -> id) when it is not
    "file:name" or "file:parent.name", and as a number N when it is one of those
    followed by "_N" (an overload). "links" is flat, five numbers a pair of communities
    that call each other (first, second, calls of tier A, B, C). "files"."test" lists the test files,
    "communities"."test" the communities mostly made of test code, "codeLabel" flat
    (community, label) the labels drawn from code alone for those of code and tests, "arch" the
    architecture views (see _architecture_views). `sources` (path -> text) gives
    each call site's line with two lines around it; the repository's folder is
    only kept with `show_path`. `changes` (what tessaron.diff.diff_documents says
    from an older document to this one) adds "diff" (see _changes). The repository is named
    by its package metadata or git remote when `root` (else the document's folder) holds
    them, else by its folder's name."""
    languages = _Table()
    kinds = _Table()
    parents = _Table()
    edge_kinds = _Table()

    structure = document.get("structure") if isinstance(document.get("structure"), dict) else {}
    files: list[str] = []
    file_index: dict[str, int] = {}
    file_language: list[int] = []
    file_lines: list[int] = []

    def file_of(path: str) -> int:
        index = file_index.get(path)
        if index is None:
            index = file_index[path] = len(files)
            files.append(path)
            file_language.append(-1)
            file_lines.append(0)
        return index

    for record in _list(structure, "files"):
        if not isinstance(record, dict) or not isinstance(record.get("path"), str):
            continue
        index = file_of(record["path"])
        language = record.get("language")
        file_language[index] = languages(language) if isinstance(language, str) else -1
        file_lines[index] = _int(record.get("lines"))

    symbol_index: dict[str, int] = {}
    odd_ids: dict[str, str | int] = {}
    names: list[str] = []
    symbol_kind: list[int] = []
    symbol_parent: list[int] = []
    parent_names: list[str | None] = []
    symbol_file: list[int] = []
    symbol_line: list[int] = []
    for record in _list(document, "symbols"):
        if not isinstance(record, dict) or not isinstance(record.get("id"), str):
            continue
        if record["id"] in symbol_index:
            continue
        symbol_index[record["id"]] = len(names)
        name = str(record.get("name", ""))
        names.append(name)
        symbol_kind.append(kinds(str(record.get("type", ""))))
        parent = record.get("parent")
        symbol_parent.append(parents(parent) if isinstance(parent, str) else -1)
        parent_names.append(parent if isinstance(parent, str) else None)
        path = str(record.get("file", ""))
        symbol_file.append(file_of(path))
        usual = f"{path}:{parent}.{name}" if isinstance(parent, str) and parent else f"{path}:{name}"
        if record["id"] != usual:
            # An overload ("usual_N") is stored as its number alone.
            suffix = record["id"][len(usual) + 1:] if record["id"].startswith(usual + "_") else ""
            overload = suffix.isascii() and suffix.isdigit() and suffix[0] != "0"
            odd_ids[str(len(names) - 1)] = int(suffix) if overload else record["id"]
        symbol_line.append(_int(record.get("line")))

    calls: list[int] = []
    for record in _list(document, "calls"):
        if not isinstance(record, dict):
            continue
        caller = symbol_index.get(record.get("from"))  # type: ignore[arg-type]
        callee = symbol_index.get(record.get("to"))  # type: ignore[arg-type]
        if caller is None or callee is None:
            continue
        kind = edge_kinds((str(record.get("tier", "")), str(record.get("reason", "")),
                           _number(record.get("confidence"))))
        calls += (caller, callee, kind, _int(record.get("line")))

    community_ids: list[str] = []
    labels: list[str] = []
    cohesion: list[float] = []
    primary: list[int] = []
    symbol_community = [-1] * len(names)
    for record in _list(document, "communities"):
        if not isinstance(record, dict):
            continue
        number = len(community_ids)
        community_ids.append(str(record.get("id", f"community_{number}")))
        labels.append(str(record.get("label", "")))
        cohesion.append(_number(record.get("cohesion")))
        language = record.get("primary_language")
        primary.append(languages(language) if isinstance(language, str) and language else -1)
        for member in record.get("members") or []:
            symbol = symbol_index.get(member) if isinstance(member, str) else None
            if symbol is not None and symbol_community[symbol] < 0:
                symbol_community[symbol] = number

    from ..testpaths import is_test_path

    test_file = [is_test_path(path) for path in files]
    areas, community_area = _community_areas(files, symbol_file, symbol_community, len(community_ids), test_file)
    # A community is test code when more of its members are in test files than in any one
    # folder of the code: its area is "tests" (no folder of the code is named so, as the
    # test rule takes every folder named tests).
    test_area = areas.index("tests") if "tests" in areas else -2
    # With test code hidden, communities of code and tests are named after their code.
    community_members: list[list[int]] = [[] for _ in community_ids]
    for symbol, number in enumerate(symbol_community):
        if number >= 0:
            community_members[number].append(symbol)
    tests_are_hidden = set(c for c, area in enumerate(community_area) if area == test_area)
    code_labels = labels_without(
        labels, [[] if c in tests_are_hidden else listed for c, listed in enumerate(community_members)],
        lambda symbol: test_file[symbol_file[symbol]],
        lambda symbol: (names[symbol], parent_names[symbol], files[symbol_file[symbol]]))

    # Calls between communities, one entry per unordered pair with its calls by tier (A, B,
    # C; unknown tiers count as C), and the calls that stay inside each community.
    column = [{"A": 0, "B": 1}.get(kind[0], 2) for kind in edge_kinds.items]
    between: dict[tuple[int, int], list[int]] = {}
    inside = [0] * len(community_ids)
    for position in range(0, len(calls), 4):
        a = symbol_community[calls[position]]
        b = symbol_community[calls[position + 1]]
        if a < 0 or b < 0:
            continue
        if a == b:
            inside[a] += 1
        else:
            key = (a, b) if a < b else (b, a)
            between.setdefault(key, [0, 0, 0])[column[calls[position + 2]]] += 1
    links: list[int] = []
    for (a, b), counts in sorted(between.items()):
        links += (a, b, *counts)

    # Calls grouped by caller (each caller's calls keep their order), callers
    # and symbol files written as the difference from the previous one: mostly
    # 0, which keeps the page small.
    order = sorted(range(0, len(calls), 4), key=lambda position: calls[position])
    packed_calls: list[int] = []
    previous = 0
    for position in order:
        caller = calls[position]
        packed_calls += (caller - previous, calls[position + 1], calls[position + 2], calls[position + 3])
        previous = caller
    packed_files: list[int] = []
    previous = 0
    for file in symbol_file:
        packed_files.append(file - previous)
        previous = file

    process_ids: list[str] = []
    process_type: list[int] = []
    process_confidence: list[float] = []
    process_steps: list[list[int]] = []
    for record in _list(document, "processes"):
        if not isinstance(record, dict):
            continue
        process_ids.append(str(record.get("id", f"process_{len(process_ids)}")))
        process_type.append(1 if record.get("type") == "cross_community" else 0)
        process_confidence.append(_number(record.get("total_confidence")))
        steps = [symbol_index.get(step, -1) if isinstance(step, str) else -1
                 for step in record.get("steps") or []]
        process_steps.append(steps)

    call_lines = sorted({(symbol_file[calls[k]], calls[k + 3]) for k in range(0, len(calls), 4)}) if sources else []
    spans = _symbol_spans(symbol_file, symbol_line, names, parent_names) if sources else []
    metadata = document.get("metadata") if isinstance(document.get("metadata"), dict) else {}
    stats = document.get("stats") if isinstance(document.get("stats"), dict) else {}
    imports = document.get("imports") if isinstance(document.get("imports"), dict) else {}
    stat_languages = stats.get("languages") if isinstance(stats.get("languages"), dict) else {}
    return {
        "meta": {
            "repo": display_name(metadata, root),
            "path": str(metadata.get("repo_path") or "") if show_path else "",
            "testsHidden": bool(tests_hidden),
            "at": str(metadata.get("analysed_at") or ""),
            "version": str(metadata.get("tessaron_version") or ""),
            "commit": metadata.get("commit_hash") if isinstance(metadata.get("commit_hash"), str) else None,
            "ms": _number(metadata.get("analysis_duration_ms")),
        },
        "stats": {
            "files": len(files), "symbols": len(names), "calls": len(calls) // 4,
            "imports": len(_list(imports, "file_imports")), "communities": len(community_ids),
            "processes": len(process_ids), "folders": len(_list(structure, "folders")),
            "languages": {str(k): _int(v) for k, v in sorted(stat_languages.items())},
        },
        "languages": languages.items,
        "kinds": kinds.items,
        "parents": parents.items,
        "edgeKinds": [list(kind) for kind in edge_kinds.items],
        "files": {"path": files, "lang": file_language, "lines": file_lines,
                  "test": [f for f, test in enumerate(test_file) if test],
                  "blind": _blind_imports(files, file_language, languages.items, sources)},
        "symbols": {"name": names, "kind": symbol_kind, "parent": symbol_parent, "file": packed_files,
                    "line": symbol_line, "community": symbol_community, "id": odd_ids},
        "calls": packed_calls,
        "communities": {"id": community_ids, "label": labels, "cohesion": cohesion, "lang": primary,
                        "area": community_area, "inside": inside,
                        "test": [c for c, area in enumerate(community_area) if area == test_area],
                        "codeLabel": [item for number in sorted(code_labels) for item in (number, code_labels[number])]},
        "areas": areas,
        "links": links,
        "processes": {"id": process_ids, "cross": process_type, "confidence": process_confidence,
                      "steps": process_steps},
        "arch": _architecture_views(_prepared(document, files, file_index, file_lines, symbol_file, calls,
                                              edge_kinds.items), file_index),
        **_embedded_sources(files, call_lines, spans, sources),
        "diff": (_changes(changes, symbol_index, files, file_index, symbol_file, community_ids)
                 if changes is not None else None),
    }


# Imports the engine does not follow, as the sources show them: CommonJS require() of a
# relative path, and Python's `import a.b as c`.
_REQUIRE_RELATIVE = re.compile(r"""\brequire\(\s*['"]\.{1,2}/""")
_PYTHON_ALIAS = re.compile(r"^[ \t]*import[ \t]+([\w.]+)[ \t]+as[ \t]+\w+", re.MULTILINE)
_BLIND_RULES = {"JavaScript": (1, _REQUIRE_RELATIVE), "TypeScript": (1, _REQUIRE_RELATIVE), "Python": (2, _PYTHON_ALIAS)}


def _blind_imports(files: list[str], file_language: list[int], languages: list[str],
                   sources: Mapping[str, Any] | None) -> list[int]:
    """Flat (file, kind) for each file whose source holds imports the engine does not follow:
    kind 1 CommonJS require() of a relative path, 2 aliased Python imports. Empty without sources."""
    if not sources:
        return []
    # An aliased import counts when it names a module of the repository: its first name is a
    # folder or a Python file of it.
    local = {part.removesuffix(".py") for path in files for part in path.split("/")}
    flagged: list[int] = []
    for f, path in enumerate(files):
        rule = _BLIND_RULES.get(languages[file_language[f]]) if file_language[f] >= 0 else None
        text = sources.get(path) if rule else None
        if isinstance(text, bytes):
            text = text.decode("utf-8", "replace")
        if not isinstance(text, str) or rule is None:
            continue
        kind, pattern = rule
        if any(kind == 1 or match.group(1).split(".")[0] in local for match in pattern.finditer(text)):
            flagged += (f, kind)
    return flagged


def _community_areas(files: list[str], symbol_file: list[int], symbol_community: list[int],
                     communities: int, test_file: list[bool] | None = None) -> tuple[list[str], list[int]]:
    """The part of the repository each community lives in, for colouring the map: the
    folder of the automatic architecture view (tessaron.architecture) that most of its
    members are in, named below the folders every file shares ("." for the files
    directly in them, "tests" for test code; the smallest name on a tie). Returns the
    area names and each community's area."""
    from ..architecture import _assign_auto, _folder, _shared_prefix

    test_file = test_file or [False] * len(files)
    weight = [0] * len(files)
    for file in symbol_file:
        weight[file] += 1
    folders = {path: _folder(path) for f, path in enumerate(files) if not test_file[f]}
    base = _shared_prefix(folders.values())
    assigned = _assign_auto(folders, {path: weight[f] for f, path in enumerate(files) if not test_file[f]}, base)
    file_area = []
    for f, path in enumerate(files):
        if test_file[f]:
            file_area.append("tests")
            continue
        box = assigned[path][0].split("/") if assigned[path][0] else []
        file_area.append("/".join(box[len(base):]) or ".")
    counts: list[dict[str, int]] = [{} for _ in range(communities)]
    for symbol, community in enumerate(symbol_community):
        if community >= 0:
            area = file_area[symbol_file[symbol]]
            counts[community][area] = counts[community].get(area, 0) + 1
    table = _Table()
    chosen = [table(min(c.items(), key=lambda item: (-item[1], item[0]))[0]) if c else -1 for c in counts]
    return table.items, chosen


# The depths offered besides the automatic choice stop where a view would have more boxes than this.
MAX_VIEW_BOXES = 120


def _prepared(document: Mapping[str, Any], files: list[str], file_index: dict[str, int], file_lines: list[int],
              symbol_file: list[int], calls: list[int], edge_kinds: list[Any]) -> Any:
    """The architecture's input made from the digest's numbered files and calls."""
    from ..architecture import Prepared

    symbols = [0] * len(files)
    for file in symbol_file:
        symbols[file] += 1
    column = [{"A": 1, "B": 2, "C": 3}.get(kind[0], -1) for kind in edge_kinds]
    links: dict[tuple[int, int], list[int]] = {}
    imports = document.get("imports") if isinstance(document.get("imports"), dict) else {}
    for record in _list(imports, "file_imports"):
        if isinstance(record, dict):
            a, b = file_index.get(record.get("from")), file_index.get(record.get("to"))  # type: ignore[arg-type]
            if a is not None and b is not None and a != b:
                links.setdefault((a, b), [0, 0, 0, 0])[0] += 1
    made = [[0, 0, 0, 0] for _ in files]
    for a, _ in links:
        made[a][3] = 1
    for k in range(0, len(calls), 4):
        a, b, slot = symbol_file[calls[k]], symbol_file[calls[k + 1]], column[calls[k + 2]]
        if slot > 0:
            made[a][slot - 1] += 1
            if a != b:
                links.setdefault((a, b), [0, 0, 0, 0])[slot] += 1
    return Prepared.from_files(files, file_lines, symbols, links, made)


def _architecture_views(prepared: Any, file_index: dict[str, int]) -> dict[str, Any]:
    """The architecture views the page can switch between: the automatic one and each
    depth from 1 on (while it stays drawable), each with test code left out and shown.
    A view: "depth" (null for automatic), "tests" (0/1), "boxes" [path, whole, files,
    symbols, lines, sub-folders grouped with its own files, calls its code makes of tier A, B, C,
    files with an import resolved to the repository], "edges" flat (source, target, imports, calls A, calls B, calls C),
    "fileBox" run-length pairs (box, count) over the page's files (-1: not shown),
    "hidden" [test files, test symbols]."""
    from ..architecture import architecture

    views: list[dict[str, Any]] = []
    for include_tests in (False, True):
        depth: int | None = None
        while True:
            view = architecture(prepared, depth=depth, include_tests=include_tests)
            # Deeper views stop when too large to draw or when no folder goes deeper.
            previous = views[-1] if views and views[-1]["depth"] is not None else None
            if depth is not None and (len(view.boxes) > MAX_VIEW_BOXES
                                      or (previous is not None and len(view.boxes) == len(previous["boxes"]))):
                break
            boxes = [[box.path, 1 if box.whole else 0, box.files, box.symbols, box.lines, box.grouped,
                      box.made["A"], box.made["B"], box.made["C"], box.importing] for box in view.boxes]
            edges: list[int] = []
            for e in view.edges:
                edges += (e.source, e.target, e.imports, e.calls["A"], e.calls["B"], e.calls["C"])
            per_file = [-1] * len(file_index)
            for path, box in view.file_box.items():
                index = file_index.get(path)
                if index is not None:
                    per_file[index] = box
            runs: list[int] = []
            for box in per_file:
                if runs and runs[-2] == box:
                    runs[-1] += 1
                else:
                    runs += (box, 1)
            views.append({"depth": depth, "tests": 1 if include_tests else 0, "base": view.base, "boxes": boxes,
                          "edges": edges, "fileBox": runs, "hidden": [view.hidden_files, view.hidden_symbols]})
            depth = 1 if depth is None else depth + 1
            if not boxes:
                break
    return {"views": views}


def _changes(changes: Mapping[str, Any], symbol_index: dict[str, int], files: list[str], file_index: dict[str, int],
             symbol_file: list[int], community_ids: list[str]) -> dict[str, Any]:
    """What changed since an older document, by the page's numbers: "old" (its name, date,
    commit), "counts" (added and removed symbols, calls, imports, files; moved symbols),
    "files" flat (file, symbols added, removed, moved or renamed, calls added, calls removed)
    for each file of this document that changed, "added" symbols, "moved" [symbol, how],
    "removed" [id, name, type, file, line], "communities" [community or -1, label, old label,
    joined, left], "impact" [symbol, old, new], "cycles" (import cycles added and removed),
    "typeCycles" (those added that only imports of types alone close), "tiers" (of the calls
    impact is counted through)."""
    def records(part: str, kind: str) -> list[dict[str, Any]]:
        value = (changes.get(part) or {}).get(kind) if isinstance(changes.get(part), dict) else None
        return [r for r in value if isinstance(r, dict)] if isinstance(value, list) else []

    per_file: dict[int, list[int]] = {}

    def count(path: Any, column: int) -> None:
        file = file_index.get(path) if isinstance(path, str) else None
        if file is not None:
            per_file.setdefault(file, [0, 0, 0, 0, 0])[column] += 1

    for record in records("symbols", "added"):
        count(record.get("file"), 0)
    for record in records("symbols", "removed"):
        count(record.get("file"), 1)
    for record in records("symbols", "moved"):
        number = symbol_index.get(record.get("to"))  # type: ignore[arg-type]
        if number is not None:
            count(files[symbol_file[number]], 2)
    # A call counts in its caller's file: where the caller is now, else where its id says it was.
    for column, kind in ((3, "added"), (4, "removed")):
        for record in records("calls", kind):
            caller = record.get("from")
            number = symbol_index.get(caller) if isinstance(caller, str) else None
            count(files[symbol_file[number]] if number is not None else _file_of_id(caller), column)
    flat: list[int] = []
    for file in sorted(per_file):
        flat += [file, *per_file[file]]
    old = changes.get("old") if isinstance(changes.get("old"), dict) else {}
    community_number = {cid: k for k, cid in enumerate(community_ids)}
    return {
        "old": {"repo": str(old.get("name") or old.get("repo_name") or ""), "at": str(old.get("analysed_at") or ""),
                "commit": old.get("commit_hash") if isinstance(old.get("commit_hash"), str) else None},
        "counts": {f"{part}_{kind}": _listed(changes, part, kind) for part in ("symbols", "calls", "imports", "files")
                   for kind in ("added", "removed")} | {"symbols_moved": _listed(changes, "symbols", "moved"),
                                                        "files_moved": _listed(changes, "files", "moved")},
        "files": flat,
        "added": sorted(symbol_index[r["id"]] for r in records("symbols", "added") if r.get("id") in symbol_index),
        "moved": sorted([symbol_index[r["to"]], str(r.get("how") or "")] for r in records("symbols", "moved")
                        if r.get("to") in symbol_index),
        "removed": [[str(r.get("id", "")), str(r.get("name", "")), str(r.get("type", "")), str(r.get("file", "")),
                     _int(r.get("line"))] for r in records("symbols", "removed")],
        "communities": [[community_number.get(r["id"], -1) if isinstance(r.get("id"), str) else -1,
                         str(r.get("label") or ""), str(r.get("old_label") or ""),
                         _int(r.get("joined")), _int(r.get("left"))]
                        for r in changes.get("communities") or [] if isinstance(r, dict)],
        "impact": [[symbol_index[r["id"]], _int(r.get("old")), _int(r.get("new"))]
                   for r in changes.get("impact") or []
                   if isinstance(r, dict) and r.get("id") in symbol_index and isinstance(r.get("new"), int)][:200],
        "cycles": {kind: [[str(p) for p in cycle] for cycle in (changes.get("cycles") or {}).get(kind) or []
                          if isinstance(cycle, list)] for kind in ("added", "removed")},
        "typeCycles": [[str(p) for p in cycle] for cycle in _type_cycles(changes) if isinstance(cycle, list)],
        "tiers": str(changes.get("impact_tiers") or ""),
    }


def _type_cycles(changes: Mapping[str, Any]) -> list[Any]:
    """The added import cycles that only imports of types alone close."""
    cycles = changes.get("cycles")
    types = cycles.get("types") if isinstance(cycles, dict) else None
    added = types.get("added") if isinstance(types, dict) else None
    return added if isinstance(added, list) else []


def _listed(changes: Mapping[str, Any], part: str, kind: str) -> int:
    """How many entries the diff lists under part and kind (paths of files, records of the rest)."""
    section = changes.get(part)
    value = section.get(kind) if isinstance(section, dict) else None
    return len(value) if isinstance(value, list) else 0


def _file_of_id(symbol_id: Any) -> str | None:
    """The file part of a symbol id ("path:name"; the name may hold "::" or ":")."""
    return symbol_id.split(":", 1)[0] if isinstance(symbol_id, str) and ":" in symbol_id else None


# A symbol's own source is shown up to this many lines, and the page embeds at most this many
# lines of symbols' sources in all (call sites are embedded whatever their number).
_SYMBOL_SOURCE_LINES = 40
_SYMBOL_SOURCE_TOTAL = 250_000


def _symbol_spans(symbol_file: list[int], symbol_line: list[int], names: list[str],
                  parent_names: list[str | None]) -> list[tuple[int, int, int, int]]:
    """(file, symbol, first line, last line) of each symbol's own source: from its line to the
    line before the next symbol of its file that is not one of its members, at most
    _SYMBOL_SOURCE_LINES lines. The documents give where a symbol starts, not where it ends."""
    by_file: dict[int, list[int]] = {}
    for symbol, file in enumerate(symbol_file):
        if symbol_line[symbol] > 0:
            by_file.setdefault(file, []).append(symbol)
    spans = []
    for file in sorted(by_file):
        order = sorted(by_file[file], key=lambda s: (symbol_line[s], s))
        for k, symbol in enumerate(order):
            first = symbol_line[symbol]
            last = first + _SYMBOL_SOURCE_LINES - 1
            for other in order[k + 1:]:
                line = symbol_line[other]
                if line > last:
                    break
                parent = parent_names[other]
                if line > first and not (parent and parent.rpartition(".")[2] == names[symbol]):
                    last = line - 1
                    break
            spans.append((file, symbol, first, last))
    return spans


def _embedded_sources(files: list[str], call_lines: list[tuple[int, int]], spans: list[tuple[int, int, int, int]],
                      sources: Mapping[str, Any] | None) -> dict[str, Any]:
    """"sources": for each file with call sites or symbols, [line, text] for every line within
    two of a call site or in a symbol's own source; "spans" flat (symbol, last line) for each
    symbol whose source is embedded (it starts at the symbol's line)."""
    if not sources:
        return {"sources": {}, "spans": []}
    wanted: dict[int, set[int]] = {}
    for file, line in call_lines:
        if line > 0:
            wanted.setdefault(file, set()).update(range(max(1, line - 2), line + 3))
    texts: dict[int, list[str] | None] = {}

    def lines_of(file: int) -> list[str] | None:
        if file not in texts:
            text = sources.get(files[file])
            if isinstance(text, bytes):
                text = text.decode("utf-8", "replace")
            # Lines end at "\n" alone, as the engine counts them (a CR before it is dropped).
            texts[file] = ([line[:-1] if line.endswith("\r") else line for line in text.split("\n")]
                           if isinstance(text, str) else None)
        return texts[file]

    shown: list[int] = []
    budget = _SYMBOL_SOURCE_TOTAL
    for file, symbol, first, last in spans:
        lines = lines_of(file)
        if lines is None or first > len(lines):
            continue
        last = min(last, len(lines))
        while last > first and not lines[last - 1].strip():
            last -= 1  # blank lines before the next symbol are not its own
        budget -= last - first + 1
        if budget < 0:
            break
        wanted.setdefault(file, set()).update(range(first, last + 1))
        shown += [symbol, last]
    result: dict[str, list] = {}
    for file in sorted(wanted):
        lines = lines_of(file)
        if lines is not None:
            result[str(file)] = [[line, lines[line - 1][:400]] for line in sorted(wanted[file]) if line <= len(lines)]
    return {"sources": result, "spans": shown}


def _asset(name: str) -> str:
    try:
        return resources.files(__name__).joinpath(name).read_text(encoding="utf-8")
    except FileNotFoundError:
        raise ReportError(f"the report asset {name} is missing from the installed package "
                          "(it is made when the package is built; reinstall tessaron)") from None


def _inline_script(text: str) -> str:
    # A script element ends at the first "</script"; "<\/" means the same in
    # JavaScript strings and JSON.
    return re.sub(r"</(script)", r"<\\/\1", text, flags=re.IGNORECASE)


def read_call_site_sources(document: Mapping[str, Any], root: Any) -> Mapping[str, Any]:
    """The text of each file that holds a symbol (its source, its call sites), read below
    `root` only."""
    try:
        from ..source import read_sources
    except ImportError:
        raise ReportError("--source needs tessaron.source, which this installation lacks") from None
    import os

    if not os.path.isdir(root):
        raise ReportError(f"not a directory: {root}")
    # The files of the symbols: their own sources, and every caller's call sites.
    paths = {record.get("file") for record in _list(document, "symbols")
             if isinstance(record, dict) and isinstance(record.get("file"), str)}
    try:
        return read_sources(root, sorted(paths))
    except OSError as error:
        raise ReportError(f"cannot read the sources in {root}: {error.strerror or error}") from None


def build_report(document: Any, *, title: str | None = None, source: Any = None, show_path: bool = False,
                 tests_hidden: bool = True, diff: Any = None, warn: Any = None) -> str:
    """The HTML page for a document (a dict, JSON bytes or a JSON file path). `source`:
    the analysed repository, to embed the lines around each call site; `diff`: an older
    document of the same repository, to mark what changed since. `warn` (a function taking a
    sentence) hears when `diff` looks like a document of another repository."""
    document = load_json_document(document)
    changes = None
    if diff is not None:
        from ..diff import DiffError, diff_documents, repository_warning

        try:
            changes = diff_documents(diff, document)
        except DiffError as error:
            raise ReportError(str(error)) from None
        warning = repository_warning(changes)
        if warning and warn is not None:
            warn(warning)
    sources = read_call_site_sources(document, source) if source is not None else None
    data = report_data(document, sources=sources, show_path=show_path, tests_hidden=tests_hidden, changes=changes,
                       root=source)
    repo = data["meta"]["repo"] or "repository"
    page_title = title if title is not None else f"{repo}: Tessaron report"
    encoded = json.dumps(data, ensure_ascii=False, separators=(",", ":"), allow_nan=False)
    template = _asset("page.html")
    replacements = {
        "{{TITLE}}": _escape_html(page_title),
        "{{STYLE}}": _asset("report.css"),
        "{{VENDOR}}": _inline_script(_asset("vendor.js")),
        "{{APP}}": _inline_script(_asset("report.js")),
        # "<" only occurs inside JSON strings, where \u003c means the same; so
        # no "</script" or "<!--" can reach the HTML parser from the data.
        "{{DATA}}": encoded.replace("<", "\\u003c"),
    }
    return re.sub(r"\{\{[A-Z]+\}\}", lambda m: replacements[m.group(0)], template)


def _escape_html(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def write_report(document: Any, path: Any) -> None:
    """Writes the page for `document` to `path` (through a temporary file beside it)."""
    from ..cli import write_atomically

    write_atomically(path, build_report(document).encode("utf-8"))
