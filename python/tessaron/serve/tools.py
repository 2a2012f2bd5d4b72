"""The questions `tessaron serve` answers, as plain functions of the warm graph returning typed,
JSON-ready dicts. Every list is bounded: it carries `total` (how many there are), `truncated`
and at most `limit` items, so an agent's context is never flooded. Symbols are named by id, by
name, or by "Parent.name"; `file` (a path or its trailing part) narrows a name."""

from __future__ import annotations

import collections
import os
import weakref
from typing import Any, Iterable, Sequence, TypedDict

from ..architecture import COVERAGE_MIN_CALLS as LOW_COVERAGE_MIN_CALLS
from ..query import AmbiguousSymbol, CodeMap, SymbolNotFound
from .live import LiveGraph

__all__ = ["DEFAULT_LIMIT", "MAX_LIMIT", "MAX_TEXT", "QueryError", "ServeTools", "TOOL_DESCRIPTIONS", "check_text"]

DEFAULT_LIMIT = 50
MAX_LIMIT = 1000
#: The longest text a question may hold (a query, a symbol, a file): a path at its longest and a name.
MAX_TEXT = 4096
#: How many lines of a symbol's source `show_symbol` gives at most, unless asked otherwise.
DEFAULT_SOURCE_LINES = 60


class QueryError(ValueError):
    """A question that cannot be answered as asked (unknown or ambiguous symbol, bad filter)."""


# -- result shapes --------------------------------------------------------------------------


class SymbolRef(TypedDict):
    id: str
    name: str
    type: str
    file: str | None
    line: int
    language: str | None


class SymbolList(TypedDict):
    """`total` counts the matches of the closest kinds that fill the limit: when whole names or
    words give enough, substrings and subsequences are not looked for (nor counted)."""
    total: int
    truncated: bool
    items: list[SymbolRef]


class CallRef(TypedDict):
    """One call site: `symbol` is the other end, `file`/`line` where the call is written."""
    symbol: SymbolRef
    file: str | None
    line: int
    tier: str
    confidence: float
    reason: str


class CallList(TypedDict):
    """`pending` is true while an edit is reflected in the symbols and calls only: the
    communities, flows and statistics follow when the refresh of the whole repository lands."""
    symbol: SymbolRef
    total: int
    truncated: bool
    pending: bool
    items: list[CallRef]


class ImpactItem(TypedDict):
    symbol: SymbolRef
    depth: int
    via: str


class ImpactResult(TypedDict):
    symbol: SymbolRef
    depth: int | None
    total: int
    files: int
    truncated: bool
    pending: bool
    items: list[ImpactItem]


class PathCall(TypedDict):
    caller: str
    callee: str
    line: int
    tier: str
    confidence: float


class PathResult(TypedDict):
    found: bool
    length: int
    pending: bool
    nodes: list[SymbolRef]
    calls: list[PathCall]


class CommunityRef(TypedDict):
    id: str
    label: str
    size: int
    cohesion: float
    primary_language: str


class SourceLines(TypedDict):
    first_line: int
    last_line: int
    lines: list[str]


class SymbolDetail(TypedDict):
    symbol: SymbolRef
    parent: str | None
    visibility: str
    exported: bool
    community: CommunityRef | None
    callers: int
    callees: int
    processes: int
    source: SourceLines | None


class NeighbourCommunity(TypedDict):
    id: str
    label: str
    calls_out: int
    calls_in: int


class CommunityResult(TypedDict):
    symbol: SymbolRef
    community: CommunityRef | None
    members: SymbolList
    neighbours: list[NeighbourCommunity]


class ProcessItem(TypedDict):
    id: str
    type: str
    entry: SymbolRef
    terminal: SymbolRef
    steps: list[str]
    position: int
    total_confidence: float


class ProcessList(TypedDict):
    symbol: SymbolRef
    total: int
    truncated: bool
    items: list[ProcessItem]


class OutlineItem(TypedDict):
    id: str
    name: str
    type: str
    line: int
    parent: str | None
    visibility: str


class FileList(TypedDict):
    total: int
    truncated: bool
    items: list[str]


class OutlineResult(TypedDict):
    path: str
    language: str | None
    lines: int | None
    total: int
    truncated: bool
    items: list[OutlineItem]
    imports: FileList
    importers: FileList


class LanguageCount(TypedDict):
    language: str
    files: int


class FolderTarget(TypedDict):
    folder: str
    calls: int


class FolderSummary(TypedDict):
    path: str
    files: int
    lines: int
    symbols: int
    languages: dict[str, int]
    calls_within: int
    calls_out: int
    calls_in: int
    calls_to: list[FolderTarget]
    # The share of the calls its code makes resolved through imports or types (tiers A and B)
    # rather than guessed by name; None when it makes none. Call sites the engine could not
    # link at all are not counted.
    calls_resolved: float | None


class FolderResolved(TypedDict):
    folder: str
    calls_resolved: float


class OverviewResult(TypedDict):
    repository: str
    analysed_at: str
    generation: int
    pending: bool
    call_mode: str
    files: int
    symbols: int
    calls: int
    communities: int
    processes: int
    languages: list[LanguageCount]
    calls_by_tier: dict[str, int]
    largest_communities: list[CommunityRef]
    folders: list[FolderSummary]
    least_resolved: list[FolderResolved]


class ChangesResult(TypedDict):
    generation: int
    refreshed_at: str
    seconds: float
    added: FileList
    modified: FileList
    removed: FileList
    symbols_added: FileList
    symbols_removed: FileList
    symbols_before: int
    symbols_after: int
    calls_before: int
    calls_after: int


# -- helpers --------------------------------------------------------------------------------


def _limit(limit: int | None) -> int:
    if limit is None:
        return DEFAULT_LIMIT
    if not isinstance(limit, int) or limit < 1:
        raise QueryError(f"limit must be a whole number of at least 1, not {limit!r}")
    return min(limit, MAX_LIMIT)


def check_text(what: str, value: object) -> None:
    """Refuses a text argument longer than MAX_TEXT characters, before any search sees it."""
    if isinstance(value, str) and len(value) > MAX_TEXT:
        raise QueryError(f"{what} is too long: {len(value):,} characters (at most {MAX_TEXT:,})")


def _where(record: dict[str, Any]) -> str:
    return f"{record.get('file') or '?'}:{record.get('line') or 0}"


def ref(record: dict[str, Any]) -> SymbolRef:
    return {"id": record["id"], "name": record.get("name") or "", "type": record.get("type") or "",
            "file": record.get("file"), "line": record.get("line") or 0, "language": record.get("language")}


def _files(paths: Sequence[str], limit: int) -> FileList:
    return {"total": len(paths), "truncated": len(paths) > limit, "items": list(paths[:limit])}


def community_ref(record: dict[str, Any]) -> CommunityRef:
    return {"id": record.get("id", ""), "label": record.get("label", ""), "size": len(record.get("members") or []),
            "cohesion": record.get("cohesion", 0.0), "primary_language": record.get("primary_language", "")}


def resolve(code: CodeMap, symbol: str, file: str | None = None) -> dict[str, Any]:
    """The one symbol meant, or a QueryError that names the candidates (or the nearest names)."""
    if not symbol:
        raise QueryError("no symbol given")
    try:
        return code.resolve(symbol, file=file or None)
    except AmbiguousSymbol as error:
        shown = error.candidates[:10]
        more = f" and {len(error.candidates) - len(shown)} more" if len(error.candidates) > len(shown) else ""
        listed = "; ".join(f"{c['id']} ({_where(c)})" for c in shown)
        raise QueryError(f"{symbol!r} matches {len(error.candidates)} symbols; pass an id or a file: "
                         f"{listed}{more}") from None
    except SymbolNotFound as error:
        hint = ""
        if error.suggestions:
            hint = "; similar: " + ", ".join(f"{s['id']} ({_where(s)})" for s in error.suggestions)
        raise QueryError(f"no symbol {symbol!r}{' in ' + file if file else ''}{hint}") from None


def top_folder(path: str | None, depth: int) -> str:
    if not path:
        return "."
    parts = path.split("/")[:-1]
    return "/".join(parts[:depth]) or "."


def symbol_span_end(code: CodeMap, record: dict[str, Any]) -> int | None:
    """The last line of a symbol's declaration as far as the document tells: the line before the
    next declaration of the file that is not one of its members; None for the end of the file."""
    file, line, name = record.get("file"), record.get("line") or 0, record.get("name")
    if not file:
        return None
    for other in code.symbols_in_file(file):
        other_line = other.get("line") or 0
        if other_line > line and other.get("parent") != name:
            return other_line - 1
    return None


# -- the tools ------------------------------------------------------------------------------


class ServeTools:
    """The answers, each computed on the graph current when the question arrives."""

    def __init__(self, live: LiveGraph) -> None:
        self.live = live
        # The last overview, with a weak reference to its map: a replaced graph is not kept for it.
        self._overview: tuple[weakref.ref[CodeMap], int, OverviewResult] | None = None

    @property
    def code(self) -> CodeMap:
        return self.live.current()

    def find_symbols(self, query: str, kind: str | None = None, file: str | None = None,
                     limit: int | None = None) -> SymbolList:
        count = _limit(limit)
        # The search stops at the kind of match that fills the limit (whole name or words, then
        # prefix or substring, then subsequence), so `total` counts the matches up to there: no
        # name is scanned when the name or its words alone give enough.
        found, total = self.code.search(query, limit=count, kind=kind or None, file=file or None)
        return {"total": total, "truncated": total > len(found), "items": [ref(r) for r in found]}

    def show_symbol(self, symbol: str, file: str | None = None, max_lines: int | None = None) -> SymbolDetail:
        code = self.code
        record = resolve(code, symbol, file)
        community = code.community_of(record["id"])
        return {"symbol": ref(record), "parent": record.get("parent"), "visibility": record.get("visibility") or "",
                "exported": bool(record.get("exported")),
                "community": community_ref(community) if community else None,
                "callers": len(code.callers(record["id"])), "callees": len(code.callees(record["id"])),
                "processes": len(code.processes_of(record["id"])),
                "source": self._source(code, record, DEFAULT_SOURCE_LINES if max_lines is None else _limit(max_lines))}

    def _source(self, code: CodeMap, record: dict[str, Any], max_lines: int) -> SourceLines | None:
        path, first = record.get("file"), record.get("line") or 0
        if not path or first < 1:
            return None
        end = symbol_span_end(code, record)
        last = first + max_lines - 1 if end is None else min(max(end, first), first + max_lines - 1)
        lines = source_lines(self.live, path, first, last)
        if lines is None:
            return None
        while len(lines) > 1 and not lines[-1].strip():
            lines.pop()
        return {"first_line": first, "last_line": first + len(lines) - 1, "lines": lines}

    def _calls(self, direction: str, symbol: str, file: str | None, min_tier: str | None,
               min_confidence: float | None, limit: int | None) -> CallList:
        code = self.code
        count = _limit(limit)
        record = resolve(code, symbol, file)
        try:
            method = code.callers if direction == "callers" else code.callees
            calls = method(record["id"], min_tier=min_tier or None, min_confidence=min_confidence)
        except ValueError as error:
            raise QueryError(str(error)) from None
        items: list[CallRef] = []
        for call in calls[:count]:
            caller = code.symbol(call.caller) or {}
            other = code.symbol(call.caller if direction == "callers" else call.callee) or {"id": call.callee}
            items.append({"symbol": ref(other), "file": caller.get("file"), "line": call.line, "tier": call.tier,
                          "confidence": call.confidence, "reason": call.reason})
        return {"symbol": ref(record), "total": len(calls), "truncated": len(calls) > count,
                "pending": code.pending, "items": items}

    def callers(self, symbol: str, file: str | None = None, min_tier: str | None = None,
                min_confidence: float | None = None, limit: int | None = None) -> CallList:
        return self._calls("callers", symbol, file, min_tier, min_confidence, limit)

    def callees(self, symbol: str, file: str | None = None, min_tier: str | None = None,
                min_confidence: float | None = None, limit: int | None = None) -> CallList:
        return self._calls("callees", symbol, file, min_tier, min_confidence, limit)

    def impact(self, symbol: str, file: str | None = None, depth: int | None = 3, min_tier: str | None = None,
               min_confidence: float | None = None, limit: int | None = None) -> ImpactResult:
        code = self.code
        count = _limit(limit)
        record = resolve(code, symbol, file)
        if depth is not None and depth < 1:
            raise QueryError("depth must be at least 1 (or null for no limit)")
        try:
            reached = code.impact(record["id"], depth=depth, min_tier=min_tier or None, min_confidence=min_confidence)
        except ValueError as error:
            raise QueryError(str(error)) from None
        files = {(code.symbol(entry.id) or {}).get("file") for entry in reached}
        files.discard(None)
        items: list[ImpactItem] = [{"symbol": ref(code.symbol(entry.id) or {"id": entry.id}), "depth": entry.depth,
                                    "via": entry.via} for entry in reached[:count]]
        return {"symbol": ref(record), "depth": depth, "total": len(reached), "files": len(files),
                "truncated": len(reached) > count, "pending": code.pending, "items": items}

    def shortest_path(self, source: str, target: str, source_file: str | None = None,
                      target_file: str | None = None, min_tier: str | None = None,
                      min_confidence: float | None = None) -> PathResult:
        code = self.code
        start, goal = resolve(code, source, source_file), resolve(code, target, target_file)
        try:
            path = code.shortest_path(start["id"], goal["id"], min_tier=min_tier or None,
                                      min_confidence=min_confidence)
        except ValueError as error:
            raise QueryError(str(error)) from None
        if path is None:
            return {"found": False, "length": 0, "pending": code.pending, "nodes": [ref(start), ref(goal)],
                    "calls": []}
        return {"found": True, "length": len(path.calls), "pending": code.pending,
                "nodes": [ref(code.symbol(node) or {"id": node}) for node in path.nodes],
                "calls": [{"caller": c.caller, "callee": c.callee, "line": c.line, "tier": c.tier,
                           "confidence": c.confidence} for c in path.calls]}

    def community(self, symbol: str, file: str | None = None, limit: int | None = None) -> CommunityResult:
        code = self.code
        count = _limit(limit)
        record = resolve(code, symbol, file)
        community = code.community_of(record["id"])
        if community is None:
            return {"symbol": ref(record), "community": None,
                    "members": {"total": 0, "truncated": False, "items": []}, "neighbours": []}
        members = [code.symbol(m) or {"id": m} for m in community.get("members") or []]
        members.sort(key=lambda r: (r.get("file") or "", r.get("line") or 0, r["id"]))
        neighbours = code.neighbour_communities(community.get("id", ""))[:10]
        return {"symbol": ref(record), "community": community_ref(community),
                "members": {"total": len(members), "truncated": len(members) > count,
                            "items": [ref(m) for m in members[:count]]},
                "neighbours": [{"id": n["id"], "label": n["label"], "calls_out": n["calls_out"],
                                "calls_in": n["calls_in"]} for n in neighbours]}

    def processes(self, symbol: str, file: str | None = None, limit: int | None = None) -> ProcessList:
        code = self.code
        count = _limit(limit)
        record = resolve(code, symbol, file)
        found = code.processes_of(record["id"])
        items: list[ProcessItem] = []
        for process in found[:count]:
            steps = list(process.get("steps") or [])
            items.append({"id": process.get("id", ""), "type": process.get("type", ""),
                          "entry": ref(code.symbol(process.get("entry", "")) or {"id": process.get("entry", "")}),
                          "terminal": ref(code.symbol(process.get("terminal", "")) or {"id": process.get("terminal", "")}),
                          "steps": steps, "position": steps.index(record["id"]) if record["id"] in steps else -1,
                          "total_confidence": process.get("total_confidence", 0.0)})
        return {"symbol": ref(record), "total": len(found), "truncated": len(found) > count, "items": items}

    def file_outline(self, path: str, limit: int | None = None) -> OutlineResult:
        code = self.code
        count = _limit(limit)
        exact = self._file(code, path)
        records = code.symbols_in_file(exact)
        facts = next((f for f in code.files if f.get("path") == exact), {})
        imports = [entry["path"] for entry in code.imports_of(exact)]
        importers = [entry["path"] for entry in code.importers_of(exact)]
        return {"path": exact, "language": facts.get("language"), "lines": facts.get("lines"),
                "total": len(records), "truncated": len(records) > count,
                "items": [{"id": r["id"], "name": r.get("name") or "", "type": r.get("type") or "",
                           "line": r.get("line") or 0, "parent": r.get("parent"),
                           "visibility": r.get("visibility") or ""} for r in records[:count]],
                "imports": _files(imports, count), "importers": _files(importers, count)}

    @staticmethod
    def _file(code: CodeMap, path: str) -> str:
        wanted = path.replace(os.sep, "/").strip()
        while wanted.startswith("./"):
            wanted = wanted[2:]
        paths = code.file_paths()
        if wanted in paths:
            return wanted
        matches = [p for p in paths if p.endswith("/" + wanted)]
        if len(matches) == 1:
            return matches[0]
        if not matches:
            raise QueryError(f"no file {path!r} in the analysis")
        raise QueryError(f"{path!r} matches {len(matches)} files: {', '.join(matches[:10])}")

    def overview(self, limit: int | None = None, folder_depth: int = 1) -> OverviewResult:
        code = self.code
        count = _limit(limit if limit is not None else 10)
        if folder_depth < 1:
            raise QueryError("folder_depth must be at least 1")
        cached = self._overview
        if cached is not None and cached[0]() is code and cached[1] == folder_depth:
            result = cached[2]
        else:
            result = _overview(code, folder_depth, self.live)
            self._overview = (weakref.ref(code), folder_depth, result)
        trimmed = dict(result)
        trimmed["largest_communities"] = result["largest_communities"][:count]
        trimmed["folders"] = result["folders"][:count]
        trimmed["generation"] = self.live.generation
        trimmed["pending"] = code.pending
        return trimmed  # type: ignore[return-value]

    def changes(self, limit: int | None = None) -> ChangesResult:
        count = _limit(limit)
        change = self.live.change
        if change is None:
            raise QueryError("the repository has not been analysed yet")
        self.live.current()  # fails while the folder is gone, as every question does
        return {"generation": change.generation, "refreshed_at": change.refreshed_at, "seconds": change.seconds,
                "added": _files(change.added, count), "modified": _files(change.modified, count),
                "removed": _files(change.removed, count),
                "symbols_added": _files(change.symbols_added, count),
                "symbols_removed": _files(change.symbols_removed, count),
                "symbols_before": change.symbols_before, "symbols_after": change.symbols_after,
                "calls_before": change.calls_before, "calls_after": change.calls_after}


def _overview(code: CodeMap, depth: int, live: LiveGraph) -> OverviewResult:
    stats, metadata = code.stats, code.metadata
    languages = sorted((stats.get("languages") or {}).items(), key=lambda kv: (-kv[1], kv[0]))
    communities = sorted(code.communities, key=lambda c: (-len(c.get("members") or []), c.get("id", "")))

    folders: dict[str, dict[str, Any]] = {}

    def folder(name: str) -> dict[str, Any]:
        entry = folders.get(name)
        if entry is None:
            entry = folders[name] = {"path": name, "files": 0, "lines": 0, "symbols": 0, "languages": {},
                                     "calls_within": 0, "calls_out": 0, "calls_in": 0, "targets": {}}
        return entry

    for record in code.files:
        entry = folder(top_folder(record.get("path"), depth))
        entry["files"] += 1
        entry["lines"] += record.get("lines") or 0
        language = record.get("language")
        if language:
            entry["languages"][language] = entry["languages"].get(language, 0) + 1
    # Counted by file first (few distinct files, many symbols and calls), then by folder.
    folder_of: dict[Any, str] = {}
    for file, count in collections.Counter(file for _, file in code.symbol_files()).items():
        name = folder_of[file] = top_folder(file, depth)
        folder(name)["symbols"] += count
    made: dict[str, list[int]] = {}   # folder -> [calls of tiers A and B, all calls]
    for (caller_file, tier), count in collections.Counter(code.call_file_tiers()).items():
        sums = made.setdefault(folder_of[caller_file], [0, 0])
        sums[1] += count
        if tier in ("A", "B"):
            sums[0] += count
    for (caller_file, callee_file), count in collections.Counter(code.call_files()).items():
        source, target = folder_of[caller_file], folder_of[callee_file]
        if source == target:
            folders[source]["calls_within"] += count
        else:
            folders[source]["calls_out"] += count
            folders[target]["calls_in"] += count
            targets = folders[source]["targets"]
            targets[target] = targets.get(target, 0) + count
    summaries: list[FolderSummary] = []
    for entry in sorted(folders.values(), key=lambda e: (-e["files"], -e["symbols"], e["path"])):
        targets = sorted(entry.pop("targets").items(), key=lambda kv: (-kv[1], kv[0]))[:5]
        entry["languages"] = dict(sorted(entry["languages"].items(), key=lambda kv: (-kv[1], kv[0])))
        entry["calls_to"] = [{"folder": name, "calls": calls} for name, calls in targets]
        firm, total = made.get(entry["path"], [0, 0])
        entry["calls_resolved"] = round(firm / total, 3) if total else None
        summaries.append(entry)  # type: ignore[arg-type]
    judged = sorted((made[e["path"]][0] / made[e["path"]][1], e["path"]) for e in summaries
                    if made.get(e["path"], [0, 0])[1] >= LOW_COVERAGE_MIN_CALLS)
    return {"repository": metadata.get("repo_name") or os.path.basename(live.root),
            "analysed_at": metadata.get("analysed_at") or "", "generation": live.generation, "pending": code.pending,
            "call_mode": live.call_mode, "files": stats.get("files", len(code.files)),
            "symbols": code.symbol_count, "calls": code.call_count, "communities": len(code.communities),
            "processes": len(code.processes),
            "languages": [{"language": name, "files": files} for name, files in languages],
            "calls_by_tier": code.calls_by_tier(),
            "largest_communities": [community_ref(c) for c in communities],
            "folders": summaries,
            "least_resolved": [{"folder": path, "calls_resolved": round(share, 3)} for share, path in judged[:5]]}


def source_lines(live: LiveGraph, path: str, first: int, last: int) -> list[str] | None:
    """Lines of a repository file, read through the engine's root-confined reader."""
    from ..source import source_lines as read_lines

    return read_lines(live.root, path, first, last, live.config)


#: One line per tool, for the model-context front end and the README.
TOOL_DESCRIPTIONS: dict[str, str] = {
    "find_symbols": "Find symbols by name: exact id, exact name, prefix, substring, then subsequence "
                    "(case-insensitive). Optional kind (Class, Method, ...) and file filters.",
    "show_symbol": "Show one symbol: its record, community, caller/callee/process counts and its source lines.",
    "callers": "Calls into a symbol (who calls it), most confident first, with the call's file, line, "
               "tier (A imports, B same file, C name only) and confidence; min_tier/min_confidence filter.",
    "callees": "Calls out of a symbol (what it calls), most confident first; min_tier/min_confidence filter.",
    "impact": "What a change to a symbol may affect: everything that reaches it by calls, up to depth "
              "(default 3), nearest first.",
    "shortest_path": "A shortest chain of calls from one symbol to another, with each call's line and tier.",
    "community": "The community (cluster of closely linked symbols) a symbol belongs to: its members and "
                 "the communities it calls or is called by.",
    "processes": "The execution flows (entry point to terminal, step by step) that pass through a symbol.",
    "file_outline": "The symbols declared in a file, by line, with the files it imports and that import it.",
    "overview": "The repository at a glance: languages, totals, calls by tier, largest communities and the "
                "architecture by folder (files, symbols, calls within and between folders, the share of each "
                "folder's calls resolved through imports or types, the five folders resolved least).",
    "changes": "What the last refresh changed: files added, modified and removed, symbols that appeared "
               "or went, and the totals before and after.",
}


def tool_methods(tools: ServeTools) -> Iterable[tuple[str, Any]]:
    for name in TOOL_DESCRIPTIONS:
        yield name, getattr(tools, name)
