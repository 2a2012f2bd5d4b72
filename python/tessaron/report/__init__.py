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


def report_data(document: Mapping[str, Any]) -> dict[str, Any]:
    """The digest the page reads: tables of texts and parallel lists of numbers.

    Symbols, files, communities and processes are referred to by their position
    in these lists; -1 stands for none. "calls" is flat, four numbers a call
    (caller, callee, kind in "edgeKinds", line), sorted by caller; the caller
    and a symbol's "file" are stored as differences from the previous entry."""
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
    names: list[str] = []
    symbol_kind: list[int] = []
    symbol_parent: list[int] = []
    symbol_file: list[int] = []
    symbol_line: list[int] = []
    for record in _list(document, "symbols"):
        if not isinstance(record, dict) or not isinstance(record.get("id"), str):
            continue
        if record["id"] in symbol_index:
            continue
        symbol_index[record["id"]] = len(names)
        names.append(str(record.get("name", "")))
        symbol_kind.append(kinds(str(record.get("type", ""))))
        parent = record.get("parent")
        symbol_parent.append(parents(parent) if isinstance(parent, str) else -1)
        symbol_file.append(file_of(str(record.get("file", ""))))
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

    areas, community_area = _community_areas(files, symbol_file, symbol_community, len(community_ids))

    # Calls between communities, one entry per unordered pair, and the calls
    # that stay inside each community.
    between: dict[tuple[int, int], int] = {}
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
            between[key] = between.get(key, 0) + 1
    links: list[int] = []
    for (a, b), count in sorted(between.items()):
        links += (a, b, count)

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

    metadata = document.get("metadata") if isinstance(document.get("metadata"), dict) else {}
    stats = document.get("stats") if isinstance(document.get("stats"), dict) else {}
    imports = document.get("imports") if isinstance(document.get("imports"), dict) else {}
    stat_languages = stats.get("languages") if isinstance(stats.get("languages"), dict) else {}
    return {
        "meta": {
            "repo": str(metadata.get("repo_name") or ""),
            "path": str(metadata.get("repo_path") or ""),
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
        "files": {"path": files, "lang": file_language, "lines": file_lines},
        "symbols": {"name": names, "kind": symbol_kind, "parent": symbol_parent, "file": packed_files,
                    "line": symbol_line, "community": symbol_community},
        "calls": packed_calls,
        "communities": {"id": community_ids, "label": labels, "cohesion": cohesion, "lang": primary,
                        "area": community_area, "inside": inside},
        "areas": areas,
        "links": links,
        "processes": {"id": process_ids, "cross": process_type, "confidence": process_confidence,
                      "steps": process_steps},
    }


def _community_areas(files: list[str], symbol_file: list[int], symbol_community: list[int],
                     communities: int) -> tuple[list[str], list[int]]:
    """The part of the repository each community lives in, for colouring the map when
    one language covers it all: the first folder below the folders every file shares
    ("." for files directly in them), the one most of the community's members are in
    (the smallest name on a tie). Returns the area names and each community's area."""
    folders = [path.split("/")[:-1] for path in files]
    shared = min((len(parts) for parts in folders), default=0)
    for depth in range(shared):
        if any(parts[depth] != folders[0][depth] for parts in folders):
            shared = depth
            break
    file_area = [parts[shared] if len(parts) > shared else "." for parts in folders]
    counts: list[dict[str, int]] = [{} for _ in range(communities)]
    for symbol, community in enumerate(symbol_community):
        if community >= 0:
            area = file_area[symbol_file[symbol]]
            counts[community][area] = counts[community].get(area, 0) + 1
    table = _Table()
    chosen = [table(min(c.items(), key=lambda item: (-item[1], item[0]))[0]) if c else -1 for c in counts]
    return table.items, chosen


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


def build_report(document: Any, *, title: str | None = None) -> str:
    """The HTML page for a document (a dict, JSON bytes or a JSON file path)."""
    data = report_data(load_json_document(document))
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
