"""Questions about an analysis document: symbols, calls, reach, paths, communities,
processes and file dependencies.

    from tessaron.query import load_document
    code = load_document("doc.json")          # or the dict `analyze` returns
    code.resolve("OrderService.Save")         # one symbol, or an error naming the candidates
    code.callers(symbol_id, min_tier="B")     # calls into a symbol
    code.impact(symbol_id, depth=3)           # what can reach it, with the distance

Everything is indexed once when the document is loaded; every answer is ordered
deterministically (by depth, confidence, then id), never by hash order.
"""

from __future__ import annotations

import bisect
import contextlib
import gc
import heapq
import itertools
import json
import os
import re
from array import array
from collections import deque
from typing import Any, Iterable, Iterator, NamedTuple, Sequence

from ._tessaron_native import group_by_key, lines_holding
from .document_check import DocumentError, check_document
from .document_file import read_document_file
from .symbol_table import SymbolTable
from .testpaths import is_test_path

__all__ = [
    "AmbiguousSymbol",
    "Call",
    "CodeMap",
    "DocumentError",
    "Path",
    "Reached",
    "Subgraph",
    "SymbolNotFound",
    "is_type_only_import",
    "TIERS",
    "load_document",
]

# Tiers from the most to the least certain resolution.
TIERS = ("A", "B", "C")
_TIER_RANK = {tier: rank for rank, tier in enumerate(TIERS)}
_UNKNOWN_TIER_RANK = len(TIERS)


class SymbolNotFound(LookupError):
    """No symbol matches a name or id."""

    def __init__(self, name: str, suggestions: list[dict] | None = None):
        self.name = name
        self.suggestions = suggestions or []
        super().__init__(f"no symbol named {name!r}")


class AmbiguousSymbol(LookupError):
    """A name matches several symbols; `candidates` lists them (sorted by file, line, id)."""

    def __init__(self, name: str, candidates: list[dict]):
        self.name = name
        self.candidates = candidates
        super().__init__(f"{name!r} matches {len(candidates)} symbols")


class Call(NamedTuple):
    """One call edge: `caller` calls `callee` at `line` of the caller's file."""

    caller: str
    callee: str
    tier: str
    reason: str
    confidence: float
    line: int

    def as_dict(self) -> dict:
        return {"from": self.caller, "to": self.callee, "confidence": self.confidence,
                "tier": self.tier, "reason": self.reason, "line": self.line}


class Reached(NamedTuple):
    """A symbol found by a transitive walk: `depth` calls away, first reached from `via`."""

    id: str
    depth: int
    via: str


class Path(NamedTuple):
    """A call path: `nodes` from start to goal, `calls[i]` links nodes[i] to nodes[i + 1]."""

    nodes: list[str]
    calls: list[Call]


class Subgraph(NamedTuple):
    """A set of symbols (sorted by id) and the call edges among them (sorted)."""

    nodes: list[str]
    calls: list[Call]


def _call_sort_key(call: Call) -> tuple:
    return (call.caller, call.callee, call.line, -call.confidence, call.tier, call.reason)


def load_document(source: Any) -> "CodeMap":
    """Loads a document from a JSON file path (str or path-like), JSON bytes, or the dict
    that `analyze` returns, and indexes it. Raises DocumentError when it cannot."""
    return CodeMap(read_document(source))


def read_document(source: Any) -> dict:
    """The document as a dict, from a JSON file path (str or path-like), JSON bytes, or the
    dict itself (returned as it is). Raises DocumentError when it cannot be read."""
    if isinstance(source, dict):
        return source
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _parse_json(bytes(source), "the given bytes")
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        return _parse_json(read_document_file(path), path)
    raise TypeError(f"expected a path, bytes or a document dict, not {type(source).__name__}")


@contextlib.contextmanager
def _collector_paused():
    """Building millions of objects that all stay alive makes the cyclic garbage collector
    rescan the growing heap again and again; it is paused meanwhile (nothing here makes cycles)."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


def _refuse_constant(name: str) -> Any:
    raise ValueError(f"{name} is not a JSON value")


def _parse_json(data: bytes, where: str) -> dict:
    try:
        with _collector_paused():
            document = json.loads(data, parse_constant=_refuse_constant)
    except (ValueError, RecursionError) as error:
        raise DocumentError(f"{where} is not valid JSON: {error}") from None
    if not isinstance(document, dict):
        raise DocumentError(f"{where} is not an analysis document (not a JSON object)")
    return document


def _list(document: dict, key: str) -> list:
    value = document.get(key, [])
    if not isinstance(value, list):
        raise DocumentError(f"not an analysis document: {key!r} is not a list")
    return value


def _names_after_patch(names: list[str], lower_names: list[str] | None, before: dict, after: dict,
                       touched: set[str]) -> tuple[list[str], list[str] | None]:
    """The sorted keys of `after` and their lower-case forms, from those of `before` (`names`,
    `lower_names`) and the keys a patch touched: the few that came or went are put in place or
    taken out instead of sorting every name again. Without lower-case forms, none are made."""
    gone = [name for name in touched if name in before and name not in after]
    came = sorted(name for name in touched if name not in before and name in after)
    if len(gone) + len(came) > 64:  # a large change: sorting anew costs less than many moves
        names = sorted(after)
        return names, None
    names = list(names)
    lowered = list(lower_names) if lower_names is not None else None
    for name in gone:
        at = bisect.bisect_left(names, name)
        if at < len(names) and names[at] == name:
            del names[at]
            if lowered is not None:
                del lowered[at]
    for name in came:
        at = bisect.bisect_left(names, name)
        names.insert(at, name)
        if lowered is not None:
            lowered.insert(at, name.lower())
    return names, lowered


def _community_column(raw: Any, count: int, communities: int) -> array:
    """The engine's community of each symbol (`symbol_columns["community"]`), checked."""
    column = array("q")
    try:
        column.frombytes(raw)
    except TypeError:
        column = None
    if column is None or len(column) != count or (column and not (-1 <= min(column) and max(column) < communities)):
        raise DocumentError("not an analysis document: 'symbol_columns' is not a table of symbols")
    return column


def _import_columns(columns: Any) -> Iterable[tuple[Any, Any, Any]]:
    """The engine's file imports by field (`file_import_columns`), as (from, to, statement)."""
    try:
        fields = [columns[key] for key in ("from", "to", "statement")]
    except (KeyError, TypeError):
        fields = None
    if fields is None or not all(isinstance(f, list) and len(f) == len(fields[0]) for f in fields):
        raise DocumentError("not an analysis document: 'file_import_columns' is not a table of imports")
    return zip(*fields)


def _normalise_tier(min_tier: str | None) -> int | None:
    if min_tier is None:
        return None
    rank = _TIER_RANK.get(str(min_tier).upper())
    if rank is None:
        raise ValueError(f"unknown tier {min_tier!r} (expected one of {', '.join(TIERS)})")
    return rank


class _CallLists:
    """For each node, the numbers of the calls whose end it is, ascending: `lists[node]`. Packed:
    the call numbers ordered by node, and where each node's run of them starts. A patched map
    keeps the lists it changed, and those of the nodes it added, beside them (see `copy`)."""

    __slots__ = ("_order", "_starts", "_changed", "_count")

    def __init__(self, ends: array, count: int) -> None:
        """The lists of `count` nodes, from the node at the end of each call (`ends`, numbers below
        `count`)."""
        order, starts = group_by_key(ends, count)  # stable: ascending in a run
        self._order, self._starts = array("q"), array("q")
        self._order.frombytes(order)
        self._starts.frombytes(starts)
        self._changed: dict[int, list[int]] = {}
        self._count = count

    def __len__(self) -> int:
        return self._count

    def __getitem__(self, node: int) -> Sequence[int]:
        if self._changed:
            changed = self._changed.get(node)
            if changed is not None:
                return changed
        starts = self._starts
        return self._order[starts[node]:starts[node + 1]]

    def size(self, node: int) -> int:
        changed = self._changed.get(node) if self._changed else None
        return len(changed) if changed is not None else self._starts[node + 1] - self._starts[node]

    def __setitem__(self, node: int, numbers: list[int]) -> None:
        if not 0 <= node < self._count:
            raise IndexError(node)
        self._changed[node] = numbers

    def append(self, numbers: list[int]) -> None:
        """The list of a new node."""
        self._changed[self._count] = numbers
        self._count += 1

    def copy(self) -> "_CallLists":
        """A copy that shares the packed lists (they are never changed) but not the changed ones'
        table: change a list only after putting a copy of it in place."""
        new = object.__new__(_CallLists)
        new._order, new._starts, new._changed, new._count = self._order, self._starts, dict(self._changed), self._count
        return new


class CodeMap:
    """An indexed analysis document. Build it with `load_document`."""

    def __init__(self, document: dict, *, lean: bool = False, checked: bool = False):
        """`lean` keeps the map alone: its `document` then holds no call or file import records
        (the map answers from its own indexes), so that the document's can be freed; it may keep
        the lists of the document's columns themselves (the caller changes them no more). `checked`
        skips the check of every record's fields, for a document just made by `tessaron.analyze`."""
        if not checked:
            check_document(document)
        try:
            with _collector_paused():
                self._build(document, lean)
        except (AttributeError, TypeError) as error:
            # A record of the wrong shape (a list where an object belongs, and the like).
            raise DocumentError(f"not an analysis document: {error}") from None
        if lean:
            self.document = {key: value for key, value in document.items()
                             if key not in ("calls", "call_columns", "symbol_columns")}
            if isinstance(self.document.get("imports"), dict):
                self.document["imports"] = {key: value for key, value in self.document["imports"].items()
                                            if key not in ("file_imports", "file_import_columns")}

    def _build(self, document: dict, lean: bool = False) -> None:
        self.document = document
        symbols = _list(document, "symbols")
        calls = _list(document, "calls")
        imports = document.get("imports") or {}
        if not isinstance(imports, dict):
            raise DocumentError("not an analysis document: 'imports' is not an object")
        self.communities: list[dict] = _list(document, "communities")
        self.processes: list[dict] = _list(document, "processes")
        structure = document.get("structure") or {}
        self.files: list[dict] = list(structure.get("files") or []) if isinstance(structure, dict) else []

        # Symbols: one node per id, in document order; ids that only appear in calls
        # (not expected, but tolerated) become bare nodes. The engine may give them by field.
        self._index: dict[str, int] = {}
        symbol_columns = document.get("symbol_columns")
        if symbol_columns is not None and not symbols:
            # A lean map that will take the calls by field changes no table: it keeps the lists given.
            by_field = lean and document.get("call_columns") is not None and not calls
            table = SymbolTable.from_columns(symbol_columns, copy=not by_field)
            listed = len(table)
            self._index = dict(zip(table.ids, range(len(table))))
            if len(self._index) < listed:  # an id repeats: the first symbol of each is kept
                table = table.first_of_each_id()
                self._index = dict(zip(table.ids, range(len(table))))
            self._table = table
        else:
            listed = len(symbols)
            self._table = SymbolTable()
            try:
                ids = [record["id"] for record in symbols]
                if all(type(i) is str for i in ids) and len(set(ids)) == len(ids):
                    self._table = SymbolTable.from_records(symbols)
                    self._index = dict(zip(ids, range(len(ids))))
                else:
                    for record in symbols:
                        self._node(record["id"], record)
            except (KeyError, TypeError):
                raise DocumentError("not an analysis document: a symbol has no 'id'") from None
        self._ids: list[str] = self._table.ids

        # Calls: one column per field (no record kept per call), and their ends as node numbers.
        columns = document.get("call_columns")
        if columns is not None and not calls and len(self._ids) == listed:
            self._call_columns(columns, copy=not lean)
        else:
            self._call_records(calls)
        # Each node's calls out and in, ascending.
        count = len(self._ids)
        self._out = _CallLists(self._src, count)
        self._in = _CallLists(self._dst, count)

        # Names: exact, qualified (Parent.name), and the lower-case form for searching.
        self._by_name: dict[str, list[int]] = {}
        self._by_file: dict[str, Sequence[int]] = {}
        by_name, by_file = self._by_name, self._by_file
        # The numbers as the index holds them: one int object per symbol, whichever table lists it.
        numbers = self._index.values() if len(self._index) == count else range(count)
        for number, name in zip(numbers, self._table.names):
            by_name.setdefault(name or "", []).append(number)

        def add_run(file: Any, start: int, end: int) -> None:
            known = by_file.get(file)
            by_file[file] = range(start, end) if known is None else [*known, *range(start, end)]

        run_file, run_start = None, 0  # a file's symbols mostly come together: a range per run
        for number, file in enumerate(self._table.files):
            if file != run_file:
                if run_file is not None:
                    add_run(run_file, run_start, number)
                run_file, run_start = file, number
        if run_file is not None:
            add_run(run_file, run_start, len(self._table))
        self._names: list[str] = sorted(self._by_name)
        self._lower_names: list[str] | None = None  # made on the first search (see _lowered_names)
        self._qualified: dict[str, list[int]] | None = None
        self._qualified_sorted: tuple[list[str], list[str]] | None = None
        self._name_text: _NameText | None = None
        self._name_keys: _NameKeys | None = None
        self._qualified_text: _NameText | None = None
        self._ranks: array | None = None
        self._members: dict[tuple[str, str], list[int]] | None = None

        # Communities and processes by member / step.
        self._community_by_id: dict[str, int] = {}
        for number, record in enumerate(self.communities):
            self._community_by_id[record.get("id", "")] = number
        # The community of each node by number, -1 for none (see `_community_number`): as the engine
        # gives it with the symbols by field, else from the members.
        given = symbol_columns.get("community") if symbol_columns is not None and not symbols else None
        if given is not None and len(self._ids) == listed:
            self._community_of = _community_column(given, listed, len(self.communities))
        else:
            self._community_of = array("q", [-1]) * len(self._ids)
            for number, record in enumerate(self.communities):
                for member in record.get("members") or []:
                    node = self._index.get(member)
                    if node is not None and self._community_of[node] < 0:
                        self._community_of[node] = number
        self._process_by_id: dict[str, int] = {}
        self._processes_of: dict[int, list[int]] = {}
        for number, record in enumerate(self.processes):
            self._process_by_id[record.get("id", "")] = number
            seen: set[int] = set()
            for step in record.get("steps") or []:
                node = self._index.get(step)
                if node is not None and node not in seen:
                    seen.add(node)
                    self._processes_of.setdefault(node, []).append(number)

        # File imports: one entry per (from, to) pair with its statements in document order. The
        # engine may give them by field.
        file_imports = imports.get("file_imports") or []
        given = imports.get("file_import_columns")
        triples = (_import_columns(given) if given is not None and not file_imports else
                   ((record.get("from", ""), record.get("to", ""), record.get("statement", ""))
                    for record in file_imports))
        self._imports: dict[str, dict[str, list[str]]] = {}
        self._importers: dict[str, dict[str, list[str]]] = {}
        imports_of, importers_of = self._imports, self._importers
        for source, target, statement in triples:
            targets = imports_of.get(source)
            if targets is None:
                targets = imports_of[source] = {}
            statements = targets.get(target)
            if statements is None:
                targets[target] = [statement]
            else:
                statements.append(statement)
            importers_of.setdefault(target, {}).setdefault(source, []).append(statement)
        # Numbers of the symbols and calls a patch took away (see `patched`); empty for a document.
        self._dead_symbols: frozenset[int] = frozenset()
        self._dead_calls: frozenset[int] = frozenset()
        self._patch = False

    def _call_records(self, calls: list) -> None:
        self._tiers: list[str] = [record.get("tier", "") for record in calls]
        self._reasons: list[str] = [record.get("reason", "") for record in calls]
        self._confidences: list[float] | array = [record.get("confidence", 0.0) for record in calls]
        self._lines: list[int] | array = [record.get("line", 0) for record in calls]
        try:
            index = self._index
            try:
                self._src: array = array("q", [index[record["from"]] for record in calls])
                self._dst: array = array("q", [index[record["to"]] for record in calls])
            except KeyError:
                self._src = array("q", [self._node(record["from"]) for record in calls])
                self._dst = array("q", [self._node(record["to"]) for record in calls])
        except (KeyError, TypeError):
            raise DocumentError("not an analysis document: a call lacks 'from' or 'to'") from None

    def _call_columns(self, columns: Any, copy: bool = True) -> None:
        """The calls as the engine gives them by field (`call_columns` of `tessaron.analyze`); the
        lists of texts kept as given without `copy` (the map never changes them)."""
        try:
            tiers, reasons = columns["tier"], columns["reason"]
            if copy or not (type(tiers) is list and type(reasons) is list):
                tiers, reasons = list(tiers), list(reasons)
            src, dst, lines, confidences = array("q"), array("q"), array("q"), array("d")
            for column, raw in ((src, columns["from"]), (dst, columns["to"]), (lines, columns["line"]),
                                (confidences, columns["confidence"])):
                column.frombytes(raw)
        except (KeyError, TypeError, ValueError):
            raise DocumentError("not an analysis document: 'call_columns' is not a table of calls") from None
        count = len(self._ids)
        same_length = len(tiers) == len(reasons) == len(src) == len(dst) == len(lines) == len(confidences)
        if not same_length or any(ends and not (0 <= min(ends) and max(ends) < count) for ends in (src, dst)):
            raise DocumentError("not an analysis document: 'call_columns' is not a table of calls")
        self._tiers, self._reasons, self._lines, self._confidences = tiers, reasons, lines, confidences
        self._src, self._dst = src, dst

    def release_search_indexes(self) -> None:
        """Lets go of the indexes the first searches built (names text, words, ranks, qualified
        names, members); a later search builds them again. A map that hands over to a patched
        one calls this: what the patch shares stays alive through it."""
        self._name_text = self._name_keys = self._qualified_text = None
        self._lower_names = None
        self._qualified = self._qualified_sorted = None
        self._ranks = None
        self._members = None

    def patched(self, delta: dict) -> "CodeMap":
        """A new map: this one with the symbols and calls a later run reported once its calls were
        resolved (the `calls_ready` delta of `tessaron.analyze`, which names what is gone by its
        position in this map's document). Symbols and calls answer for the later tree; the
        document, communities, processes, imports and statistics stay those of this map until the
        later run's document arrives. Costs in proportion to the change, not to the graph; this
        map is not modified."""
        new = object.__new__(CodeMap)
        new.__dict__.update(self.__dict__)
        index, table = dict(self._index), self._table.copy()
        ids = table.ids
        by_name, by_file = dict(self._by_name), dict(self._by_file)
        outgoing, incoming = self._out.copy(), self._in.copy()
        dead_symbols, dead_calls = set(self._dead_symbols), set(self._dead_calls)
        names_changed = False
        touched_names: set[str] = set()

        def without(numbers_of: dict, key: Any, number: int) -> None:
            numbers = [n for n in numbers_of.get(key, ()) if n != number]
            if numbers:
                numbers_of[key] = numbers
            else:
                numbers_of.pop(key, None)

        copied: set[tuple[bool, int]] = set()

        def edit(lists: list, number: int) -> list:
            """The list of a node's calls, copied before its first change (the lists are shared)."""
            key = (lists is outgoing, number)
            if key not in copied:
                copied.add(key)
                lists[number] = list(lists[number])
            return lists[number]

        gone: dict[str, int] = {}
        for position in delta.get("symbols_removed") or ():
            symbol_id, file = ids[position], table.files[position]
            index.pop(symbol_id, None)
            without(by_name, table.names[position] or "", position)
            touched_names.add(table.names[position] or "")
            if file is not None:
                without(by_file, file, position)
            gone[symbol_id] = position
            dead_symbols.add(position)
            names_changed = True
        for record in delta.get("symbols") or ():
            symbol_id = record["id"]
            number = gone.pop(symbol_id, None)
            if number is not None:  # the same id with other details keeps its number and its calls
                table.replace(number, record)
                dead_symbols.discard(number)
            else:
                number = len(ids)
                table.append(record)
                outgoing.append([])
                incoming.append([])
            index[symbol_id] = number
            by_name[record.get("name") or ""] = [*by_name.get(record.get("name") or "", ()), number]
            touched_names.add(record.get("name") or "")
            if record.get("file") is not None:
                by_file[record["file"]] = [*by_file.get(record["file"], ()), number]
            names_changed = True

        # Copies of the same kind: a column of numbers stays an array (no object per call).
        tiers, reasons, confidences, lines = self._tiers[:], self._reasons[:], self._confidences[:], self._lines[:]
        sources, targets = self._src[:], self._dst[:]
        for position in delta.get("calls_removed") or ():
            edit(outgoing, sources[position]).remove(position)
            edit(incoming, targets[position]).remove(position)
            dead_calls.add(position)
        for record in delta.get("calls") or ():
            ends = []
            for end in (record["from"], record["to"]):
                number = index.get(end)
                if number is None:  # an end the document does not list becomes a bare node
                    number = len(ids)
                    index[end] = number
                    table.append(_bare_record(end))
                    outgoing.append([])
                    incoming.append([])
                ends.append(number)
            number = len(tiers)
            tiers.append(record.get("tier", ""))
            reasons.append(record.get("reason", ""))
            confidences.append(record.get("confidence", 0.0))
            lines.append(record.get("line", 0))
            sources.append(ends[0])
            targets.append(ends[1])
            edit(outgoing, ends[0]).append(number)
            edit(incoming, ends[1]).append(number)

        new._ids, new._index, new._table = ids, index, table
        new._by_name, new._by_file, new._out, new._in = by_name, by_file, outgoing, incoming
        new._tiers, new._reasons, new._confidences, new._lines = tiers, reasons, confidences, lines
        new._src, new._dst = sources, targets
        new._dead_symbols, new._dead_calls = frozenset(dead_symbols), frozenset(dead_calls)
        new._patch = True
        if names_changed:
            new._names, new._lower_names = _names_after_patch(self._names, self._lower_names, self._by_name, by_name,
                                                              touched_names)
            new._qualified = new._qualified_sorted = new._name_text = new._qualified_text = None
            new._name_keys = None
            new._members = None
        new._ranks = None
        return new

    def _node(self, symbol_id: Any, record: dict | None = None) -> int:
        if not isinstance(symbol_id, str):
            raise TypeError("symbol id is not text")
        number = self._index.get(symbol_id)
        if number is None:
            number = len(self._table)
            self._index[symbol_id] = number
            self._table.append(_bare_record(symbol_id) if record is None else record)
        return number

    # -- document-level facts -------------------------------------------------------

    @property
    def metadata(self) -> dict:
        return self.document.get("metadata") or {}

    @property
    def stats(self) -> dict:
        return self.document.get("stats") or {}

    @property
    def pending(self) -> bool:
        """Whether this map is a patch (see `patched`) awaiting the document of its run."""
        return self._patch

    @property
    def symbol_count(self) -> int:
        return len(self._ids) - len(self._dead_symbols)

    @property
    def call_count(self) -> int:
        return len(self._tiers) - len(self._dead_calls)

    def __repr__(self) -> str:
        name = self.metadata.get("repo_name", "")
        return (f"<CodeMap {name!r}: {self.symbol_count} symbols, {self.call_count} calls, "
                f"{len(self.communities)} communities, {len(self.processes)} processes>")

    # -- symbols --------------------------------------------------------------------

    def symbol(self, symbol_id: str) -> dict | None:
        """The symbol record with this id, or None."""
        number = self._index.get(symbol_id)
        return None if number is None else self._table.record(number)

    def symbols(self) -> list[dict]:
        """All symbol records in document order."""
        record, dead = self._table.record, self._dead_symbols
        return [record(n) for n in range(len(self._table)) if n not in dead]

    def symbol_files(self) -> Iterator[tuple[str, Any]]:
        """(id, file) of every symbol in document order: `symbols()` without making the records."""
        dead = self._dead_symbols
        for number, (symbol_id, file) in enumerate(zip(self._table.ids, self._table.files)):
            if number not in dead:
                yield symbol_id, file

    def named(self, name: str) -> list[dict]:
        """Symbols whose name is exactly `name`, sorted by file, line and id."""
        return self._sorted_records(self._by_name.get(name, []))

    def symbols_in_file(self, path: str) -> list[dict]:
        """Symbols declared in a file (exact repository-relative path), by line then id."""
        return self._sorted_records(self._by_file.get(path, []))

    def members(self, symbol: str | dict) -> list[dict]:
        """The symbols declared inside a class or other type (those of its file naming it as their
        parent), by line then id."""
        number = self._number(symbol)
        table = self._table
        name, file = table.names[number], table.files[number]
        if not name or not isinstance(file, str):
            return []
        members = self._members
        if members is None:
            members = {}
            for other, (parent, place) in enumerate(zip(table.parents, table.files)):
                if parent and isinstance(place, str) and other not in self._dead_symbols:
                    members.setdefault((place, parent), []).append(other)
            self._members = members
        return self._sorted_records(n for n in members.get((file, name), []) if n != number)

    def _sorted_records(self, numbers: Iterable[int]) -> list[dict]:
        """The records of symbols, by file, line and id."""
        table = self._table
        files, lines, ids = table.files, table.lines, table.ids
        ordered = sorted(numbers, key=lambda n: (files[n] or "", lines[n] or 0, ids[n]))
        return [table.record(n) for n in ordered]

    def find(self, query: str, *, limit: int | None = 20, kind: str | None = None,
             file: str | None = None) -> list[dict]:
        """Symbols matching `query`, best first. The query is a name, a qualified "Parent.name",
        "file:name" (the file as a path or its trailing part; the name may be qualified) or an id.
        An exact id comes first; then symbols outside test code before those in it (see
        `tessaron.testpaths`), and within each, by how the name matches: exactly, ignoring case,
        as whole words ("engine" in ExecutionEngine, "openSpider" in open_spider_async), as a
        prefix, a substring, then a subsequence (all ignoring case; past whole words, a match in
        the query's own case first). Ties go to classes and other types before their members,
        then to the most called, the shorter name and the smaller id.
        `kind` keeps one symbol type (ignoring case); `file` keeps symbols whose file is that
        path or ends with it."""
        return self.search(query, limit=limit, kind=kind, file=file)[0]

    def search(self, query: str, *, limit: int | None = 20, kind: str | None = None,
               file: str | None = None) -> tuple[list[dict], int]:
        """`find`, with the number of matches ranked. With a limit, the search stops after the
        kind of match that fills it (the whole name or its words, then a prefix or substring,
        then a subsequence): the number counts the matches up to there."""
        if not query:
            return [], 0
        exact_id = self._index.get(query)
        wanted = self._filter(kind, file)
        name = query
        if ":" in query and "::" not in query:
            in_file, _, name = query.partition(":")
            by_file = self._filter(None, in_file)
            wanted_first = wanted
            wanted = lambda number: wanted_first(number) and by_file(number)  # noqa: E731
        ranked: dict[int, tuple] = {}
        counted = 0  # matches counted but not ranked: they cannot be among the first `limit`

        ranks = self._search_ranks()
        symbol_ids = self._ids
        filtered = kind is not None or file is not None or ":" in query and "::" not in query
        outside_tests = 0  # matches kept outside test code

        def enough() -> bool:
            """Whether the matches so far fill the limit outside test code: those of a later kind
            of match cannot rank among the first `limit` then."""
            return limit is not None and outside_tests >= limit

        def consider(number: int, rank: tuple[int, int], text: str) -> None:
            nonlocal outside_tests
            if number == exact_id or (filtered and not wanted(number)):
                return
            packed = ranks[number]
            in_tests = packed >> _TESTS_SHIFT
            key = (in_tests, rank, packed & _ORDER_MASK, len(text), symbol_ids[number])
            known = ranked.get(number)
            if known is None:
                outside_tests += not in_tests
                ranked[number] = key
            elif key < known:
                ranked[number] = key

        def count(numbers: list[int]) -> None:
            """Counts matches that rank after `limit` others outside test code (none of them is
            ranked yet, and nothing later ranks them)."""
            nonlocal counted
            if filtered:
                counted += sum(1 for number in numbers if number != exact_id and wanted(number))
            else:  # a symbol has one name: the exact id is at most once among them
                counted += len(numbers) - (exact_id is not None and exact_id in numbers)

        if not name:  # "file:" lists the file's symbols
            for number in range(len(self._ids)):
                if number not in self._dead_symbols:
                    consider(number, (2, 0), "")
        else:
            # The indexes are taken once into locals: a map may release them meanwhile.
            lower_names = self._lowered_names()
            table = self._name_text
            if table is None:
                table = self._name_text = _NameText(lower_names, self._names)
            # Matches by the whole name or its words come first whatever else matches: when they
            # alone fill the limit outside test code, no name needs to be scanned.
            if limit is not None and "." not in name and "\n" not in name and table.usable:
                self._rank_close_names(name, consider, enough, count, table, lower_names)
            if not enough():
                self._rank_names(name, self._names, lower_names, self._by_name, consider, enough, table)
            if "." in name:
                names, lowered, index = self._qualified_names()
                qualified_table = self._qualified_text
                if qualified_table is None:
                    qualified_table = self._qualified_text = _NameText(lowered, names)
                self._rank_names(name, names, lowered, index, consider, enough, qualified_table)
        # The best `limit` in O(n log limit), whatever the number of matches.
        order = (sorted(ranked, key=ranked.__getitem__) if limit is None
                 else heapq.nsmallest(limit, ranked, key=ranked.__getitem__))
        if exact_id is not None and self._filter(kind, file)(exact_id):
            order.insert(0, exact_id)
        total = len(ranked) + counted + (1 if order and order[0] == exact_id else 0)
        if limit is not None:
            order = order[:limit]
        return [self._table.record(number) for number in order], total

    def _search_ranks(self) -> array:
        """What orders equally good matches, per symbol, worked out on the first search: test code
        last, types before members, the most called first (then the id). One number per symbol:
        whether it is test code above `_TESTS_SHIFT`, and below, an order of kind then calls."""
        ranks = self._ranks  # taken once: the map may release it meanwhile
        if ranks is None:
            in_tests: dict[str, bool] = {}
            ranks = array("q")
            for number, (file, kind) in enumerate(zip(self._table.files, self._table.types)):
                tests = False
                if isinstance(file, str):
                    tests = in_tests.get(file)  # type: ignore[assignment]
                    if tests is None:
                        tests = in_tests[file] = is_test_path(file)
                kind_rank = 0 if kind in _TYPE_KINDS else 1
                ranks.append(tests << _TESTS_SHIFT | kind_rank << _KIND_SHIFT | (_KIND_ONE - 1 - self._in.size(number)))
            self._ranks = ranks
        return ranks

    @staticmethod
    def _rank_names(query: str, names: list[str], lower_names: list[str], index: dict[str, list[int]],
                    consider, enough, table: "_NameText | None" = None) -> None:
        lowered = query.lower()
        query_words = _words(query)
        squashed = "".join(query_words) if len(query_words) > 1 else None
        # With the names' text, only the names that contain the query (or its squashed words) are
        # visited; the others go to the subsequence search, which scans the text once.
        fast = table is not None and table.usable and "\n" not in lowered
        candidates: Iterable[int]
        if fast:
            assert table is not None
            hits = set(table.lines_with(lowered))
            if squashed is not None:
                hits.update(table.squashed_lines_with(squashed))
            candidates = sorted(hits)
            squashed_names = table.squashed_names()
        else:
            candidates = range(len(lower_names))
        pending_subsequence: list[int] = []
        for position in candidates:
            lower = lower_names[position]
            squashed_name = None
            if squashed is not None:
                squashed_name = squashed_names[position] if fast else _NON_WORD.sub("", lower)
            if lowered in lower or (squashed_name is not None and squashed in squashed_name):
                name = names[position]
                if name == query:
                    rank = 0
                elif lower == lowered or (squashed_name is not None and squashed == squashed_name):
                    rank = 1
                elif _has_words(table.words(position) if fast else _words(name), query_words):
                    rank = 2
                elif lower.startswith(lowered):
                    rank = 3
                elif lowered in lower:
                    rank = 4
                else:  # the squashed words occur, but not as words: it may still be a subsequence
                    if fast:
                        hits.discard(position)
                    else:
                        pending_subsequence.append(position)
                    continue
                # Past whole words, a match in the query's own case goes first ("sav": save, Save).
                case = 0 if rank <= 2 or query in name else 1
                for number in index[name]:
                    consider(number, (rank, case), name)
            elif not fast:
                pending_subsequence.append(position)
        if not enough():
            if fast:
                assert table is not None
                for position in table.subsequence_lines(lowered):
                    if position not in hits:
                        name = names[position]
                        for number in index[name]:
                            consider(number, (5, 0), name)
                return
            for position in pending_subsequence:
                if _is_subsequence(lowered, lower_names[position]):
                    name = names[position]
                    for number in index[name]:
                        consider(number, (5, 0), name)

    def _lowered_names(self) -> list[str]:
        """The lower-case form of each name in `_names`: made on the first search, and let go
        with the other search indexes."""
        lower_names = self._lower_names
        if lower_names is None:
            lower_names = self._lower_names = [name.lower() for name in self._names]
        return lower_names

    def _rank_close_names(self, query: str, consider, enough, count, table: "_NameText",
                          lower_names: list[str]) -> None:
        """Ranks the names equal to `query` (exactly, ignoring case or apart from the characters
        that are not letters or digits) and those holding its words as a run of whole words,
        through indexes of the names: as `_rank_names` ranks them, in time proportional to them."""
        keys = self._name_keys
        if keys is None:
            keys = self._name_keys = _NameKeys(self._names, lower_names, table)
        names, index = self._names, self._by_name
        lowered = query.lower()
        query_words = _words(query)
        squashed = "".join(query_words) if len(query_words) > 1 else None
        close: dict[int, int] = {}
        for position in keys.lower.get(lowered, ()):
            close[position] = 0 if names[position] == query else 1
        if squashed is not None:
            for position in keys.squashed.get(squashed, ()):
                close.setdefault(position, 1)
        if query_words:
            squashed_names = keys.table.squashed_names()
            # A name holding the words holds each of them: the rarest word's names are enough.
            for position in min((keys.words.get(word, ()) for word in query_words), key=len):
                if position in close:
                    continue
                if not (lowered in lower_names[position]
                        or (squashed is not None and squashed in squashed_names[position])):
                    continue
                if _has_words(keys.table.words(position), query_words):
                    close[position] = 2
        # Whole-name matches rank before word matches: once the better ones fill the limit outside
        # test code, the rest are only counted (a number has one name, so none is met twice).
        for level in (0, 1, 2):
            full = enough()  # checked between levels only: a level's matches rank among themselves
            for position, rank in close.items():
                if rank != level:
                    continue
                name = names[position]
                if full:
                    count(index[name])
                    continue
                for number in index[name]:
                    consider(number, (rank, 0), name)

    def _qualified_names(self) -> tuple[list[str], list[str], dict[str, list[int]]]:
        qualified = self._qualified_index()
        known = self._qualified_sorted
        if known is None:
            names = sorted(qualified)
            known = self._qualified_sorted = (names, [name.lower() for name in names])
        return known[0], known[1], qualified

    def _filter(self, kind: str | None, file: str | None):
        lowered_kind = kind.lower() if kind else None
        types, files = self._table.types, self._table.files

        def wanted(number: int) -> bool:
            if lowered_kind is not None and (types[number] or "").lower() != lowered_kind:
                return False
            if file is not None and not _file_matches(files[number], file):
                return False
            return True

        return wanted

    def resolve(self, name: str, *, file: str | None = None) -> dict:
        """The one symbol meant by `name`: an id, a name, or a qualified "Parent.name".
        `file` narrows names to symbols of a file (exact path or path suffix).
        Raises SymbolNotFound (with suggestions) or AmbiguousSymbol (with the candidates)."""
        table = self._table
        number = self._index.get(name)
        if number is not None and (file is None or _file_matches(table.files[number], file)):
            return table.record(number)
        numbers = list(self._by_name.get(name, []))
        if not numbers and "." in name:
            numbers = list(self._qualified_index().get(name, []))
        if file is not None:
            numbers = [n for n in numbers if _file_matches(table.files[n], file)]
        if len(numbers) == 1:
            return table.record(numbers[0])
        if not numbers:
            raise SymbolNotFound(name, self.find(name, limit=5, file=file))
        raise AmbiguousSymbol(name, self._sorted_records(numbers))

    def _qualified_index(self) -> dict[str, list[int]]:
        qualified = self._qualified  # taken once: the map may release it meanwhile
        if qualified is None:
            qualified = {}
            for number, (parent, name) in enumerate(zip(self._table.parents, self._table.names)):
                if parent and number not in self._dead_symbols:
                    qualified.setdefault(f"{parent}.{name}", []).append(number)
            self._qualified = qualified
        return qualified

    def _number(self, symbol: str | dict) -> int:
        symbol_id = symbol["id"] if isinstance(symbol, dict) else symbol
        number = self._index.get(symbol_id)
        if number is None:
            raise SymbolNotFound(symbol_id)
        return number

    # -- calls ----------------------------------------------------------------------

    def _make_call(self, number: int) -> Call:
        return Call(self._ids[self._src[number]], self._ids[self._dst[number]], self._tiers[number],
                    self._reasons[number], self._confidences[number], self._lines[number])

    def _edge_filter(self, min_tier: str | None, min_confidence: float | None):
        tier_rank = _normalise_tier(min_tier)
        if min_confidence is not None:
            min_confidence = float(min_confidence)
        if tier_rank is None and min_confidence is None:
            return None
        tiers, confidences = self._tiers, self._confidences

        def keep(number: int) -> bool:
            if tier_rank is not None and _TIER_RANK.get(tiers[number], _UNKNOWN_TIER_RANK) > tier_rank:
                return False
            if min_confidence is not None and confidences[number] < min_confidence:
                return False
            return True

        return keep

    def call_ends(self) -> Iterator[tuple[str, str]]:
        """(caller id, callee id) of every call, in document order (then the calls a patch added)."""
        ids, dead = self._ids, self._dead_calls
        for number, (caller, callee) in enumerate(zip(self._src, self._dst)):
            if number not in dead:
                yield ids[caller], ids[callee]

    def call_files(self) -> Iterator[tuple[Any, Any]]:
        """(caller's file, callee's file) of every call between two symbols of the map, in document
        order (then the calls a patch added): `call_ends` by file, without an id looked up."""
        files, dead_calls, dead_symbols = self._table.files, self._dead_calls, self._dead_symbols
        pairs = zip(map(files.__getitem__, self._src), map(files.__getitem__, self._dst))
        if not dead_calls and not dead_symbols:
            return pairs
        return (pair for number, (caller, callee, pair) in enumerate(zip(self._src, self._dst, pairs))
                if number not in dead_calls and caller not in dead_symbols and callee not in dead_symbols)

    def call_file_tiers(self) -> Iterator[tuple[Any, str]]:
        """(caller's file, tier) of every call of `call_files`, in the same order."""
        files, tiers, dead_calls, dead_symbols = self._table.files, self._tiers, self._dead_calls, self._dead_symbols
        pairs = zip(map(files.__getitem__, self._src), tiers)
        if not dead_calls and not dead_symbols:
            return pairs
        return (pair for number, (caller, callee, pair) in enumerate(zip(self._src, self._dst, pairs))
                if number not in dead_calls and caller not in dead_symbols and callee not in dead_symbols)

    def calls_by_tier(self) -> dict[str, int]:
        """How many calls each tier has, by tier."""
        counts: dict[str, int] = {}
        for number, tier in enumerate(self._tiers):
            if number not in self._dead_calls:
                counts[tier] = counts.get(tier, 0) + 1
        return dict(sorted(counts.items()))

    def _edges(self, numbers: list[int], keep) -> list[int]:
        return numbers if keep is None else [n for n in numbers if keep(n)]

    def numbered(self) -> tuple[list[str], dict[str, int], list[int], list[int]]:
        """The graph by node numbers, for whole-graph computations: the symbol ids by number (the
        order of `symbols()`), the number of each id, and for every call in document order the
        numbers of its caller and of its callee. These are the map's own sequences: read them only."""
        return self._ids, self._index, self._src, self._dst

    def call_tiers(self) -> list[str]:
        """The tier of every call in document order, beside the call ends of `numbered`: the
        map's own sequence: read it only."""
        return self._tiers

    def callers(self, symbol: str | dict, *, min_tier: str | None = None,
                min_confidence: float | None = None) -> list[Call]:
        """Calls into a symbol (one per call site), the most confident first, then by caller id and line.
        `min_tier` "B" keeps tiers A and B; `min_confidence` keeps confidences at or above it."""
        keep = self._edge_filter(min_tier, min_confidence)
        calls = [self._make_call(n) for n in self._edges(self._in[self._number(symbol)], keep)]
        calls.sort(key=lambda c: (-c.confidence, c.caller, c.line, c.tier, c.reason))
        return calls

    def callees(self, symbol: str | dict, *, min_tier: str | None = None,
                min_confidence: float | None = None) -> list[Call]:
        """Calls out of a symbol, the most confident first, then by callee id and line."""
        keep = self._edge_filter(min_tier, min_confidence)
        calls = [self._make_call(n) for n in self._edges(self._out[self._number(symbol)], keep)]
        calls.sort(key=lambda c: (-c.confidence, c.callee, c.line, c.tier, c.reason))
        return calls

    def _neighbours(self, number: int, forward: bool, keep) -> list[int]:
        """Distinct neighbours along (forward) or against call direction, sorted by id."""
        edges = self._out[number] if forward else self._in[number]
        ends = self._dst if forward else self._src
        found = {ends[e] for e in edges} if keep is None else {ends[e] for e in edges if keep(e)}
        return sorted(found, key=self._ids.__getitem__)

    def _walk(self, start: int, depth: int | None, keep, forward: bool, backward: bool) -> list[tuple[int, int, int]]:
        """Breadth-first walk: (node, depth, predecessor) for every node reached, start excluded.
        Neighbours are visited in id order, so the predecessor is deterministic."""
        if depth is not None and depth < 0:
            raise ValueError("depth must be 0 or more")
        seen = {start}
        found: list[tuple[int, int, int]] = []
        frontier = [start]
        level = 0
        while frontier and (depth is None or level < depth):
            level += 1
            following: list[int] = []
            for node in frontier:
                neighbours = []
                if forward:
                    neighbours.extend(self._neighbours(node, True, keep))
                if backward:
                    neighbours.extend(self._neighbours(node, False, keep))
                    if forward:
                        neighbours.sort(key=self._ids.__getitem__)
                for neighbour in neighbours:
                    if neighbour not in seen:
                        seen.add(neighbour)
                        found.append((neighbour, level, node))
                        following.append(neighbour)
            following.sort(key=self._ids.__getitem__)
            frontier = following
        found.sort(key=lambda entry: (entry[1], self._ids[entry[0]]))
        return found

    def _reached(self, symbol, depth, min_tier, min_confidence, forward, backward) -> list[Reached]:
        keep = self._edge_filter(min_tier, min_confidence)
        walk = self._walk(self._number(symbol), depth, keep, forward, backward)
        return [Reached(self._ids[node], level, self._ids[via]) for node, level, via in walk]

    def reach(self, symbol: str | dict, *, depth: int | None = None, min_tier: str | None = None,
              min_confidence: float | None = None) -> list[Reached]:
        """Everything a symbol can reach by calls, at most `depth` calls away (None: no limit),
        sorted by depth then id. The symbol itself is not listed."""
        return self._reached(symbol, depth, min_tier, min_confidence, True, False)

    def impact(self, symbol: str | dict, *, depth: int | None = None, min_tier: str | None = None,
               min_confidence: float | None = None) -> list[Reached]:
        """Everything that can reach a symbol by calls (what a change to it may affect)."""
        return self._reached(symbol, depth, min_tier, min_confidence, False, True)

    def neighbourhood(self, symbol: str | dict, *, depth: int | None = 1, min_tier: str | None = None,
                      min_confidence: float | None = None) -> list[Reached]:
        """Symbols within `depth` calls of a symbol in either direction."""
        return self._reached(symbol, depth, min_tier, min_confidence, True, True)

    def reach_graph(self, symbol: str | dict, *, depth: int | None = None, min_tier: str | None = None,
                    min_confidence: float | None = None) -> Subgraph:
        """The symbol, what it reaches, and the calls among them."""
        return self._closure_graph(symbol, self.reach, depth, min_tier, min_confidence)

    def impact_graph(self, symbol: str | dict, *, depth: int | None = None, min_tier: str | None = None,
                     min_confidence: float | None = None) -> Subgraph:
        """The symbol, what reaches it, and the calls among them."""
        return self._closure_graph(symbol, self.impact, depth, min_tier, min_confidence)

    def neighbourhood_graph(self, symbol: str | dict, *, depth: int | None = 1, min_tier: str | None = None,
                            min_confidence: float | None = None) -> Subgraph:
        return self._closure_graph(symbol, self.neighbourhood, depth, min_tier, min_confidence)

    def _closure_graph(self, symbol, walk, depth, min_tier, min_confidence) -> Subgraph:
        start = self._ids[self._number(symbol)]
        reached = walk(start, depth=depth, min_tier=min_tier, min_confidence=min_confidence)
        return self.subgraph([start] + [entry.id for entry in reached],
                             min_tier=min_tier, min_confidence=min_confidence)

    def subgraph(self, symbols: Iterable[str | dict], *, min_tier: str | None = None,
                 min_confidence: float | None = None) -> Subgraph:
        """The given symbols and every call between two of them that passes the filters."""
        keep = self._edge_filter(min_tier, min_confidence)
        numbers = {self._number(symbol) for symbol in symbols}
        edges = [e for n in numbers for e in self._out[n]
                 if self._dst[e] in numbers and (keep is None or keep(e))]
        calls = sorted((self._make_call(e) for e in edges), key=_call_sort_key)
        return Subgraph(sorted(self._ids[n] for n in numbers), calls)

    def whole_graph(self, *, min_tier: str | None = None, min_confidence: float | None = None) -> Subgraph:
        """Every symbol and every call that passes the filters."""
        keep = self._edge_filter(min_tier, min_confidence)
        calls = sorted((self._make_call(e) for e in range(len(self._tiers))
                        if e not in self._dead_calls and (keep is None or keep(e))), key=_call_sort_key)
        return Subgraph(sorted(i for n, i in enumerate(self._ids) if n not in self._dead_symbols), calls)

    def shortest_path(self, source: str | dict, target: str | dict, *, min_tier: str | None = None,
                      min_confidence: float | None = None) -> Path | None:
        """A shortest chain of calls from `source` to `target`, or None. Among equally short
        chains the one whose ids come first step by step wins (neighbours are explored in id
        order); between two linked symbols the most confident call (then the lowest line) is shown."""
        keep = self._edge_filter(min_tier, min_confidence)
        start, goal = self._number(source), self._number(target)
        if start == goal:
            return Path([self._ids[start]], [])
        parent = {start: start}
        queue = deque([start])
        while queue and goal not in parent:
            node = queue.popleft()
            for neighbour in self._neighbours(node, True, keep):
                if neighbour not in parent:
                    parent[neighbour] = node
                    if neighbour == goal:
                        break
                    queue.append(neighbour)
        if goal not in parent:
            return None
        nodes = [goal]
        while nodes[-1] != start:
            nodes.append(parent[nodes[-1]])
        nodes.reverse()
        calls = []
        for a, b in zip(nodes, nodes[1:]):
            edges = [self._make_call(e) for e in self._out[a] if self._dst[e] == b and (keep is None or keep(e))]
            calls.append(min(edges, key=lambda c: (-c.confidence, c.line,
                                                   _TIER_RANK.get(c.tier, _UNKNOWN_TIER_RANK), c.reason)))
        return Path([self._ids[n] for n in nodes], calls)

    # -- communities and processes --------------------------------------------------

    def community(self, community_id: str) -> dict | None:
        number = self._community_by_id.get(community_id)
        return None if number is None else self.communities[number]

    def _community_number(self, node: int) -> int | None:
        """The community of a node, None for none (nodes a patch added have none)."""
        if node < len(self._community_of):
            number = self._community_of[node]
            if number >= 0:
                return number
        return None

    def community_of(self, symbol: str | dict) -> dict | None:
        """The community a symbol belongs to, or None."""
        number = self._community_number(self._number(symbol))
        return None if number is None else self.communities[number]

    def neighbour_communities(self, community_id: str, *, min_tier: str | None = None,
                              min_confidence: float | None = None) -> list[dict]:
        """Communities linked to one by calls: {"id", "label", "calls_out", "calls_in"}, the most
        calls first, then by id. Calls to or from symbols outside any community are not counted."""
        number = self._community_by_id.get(community_id)
        if number is None:
            raise KeyError(community_id)
        keep = self._edge_filter(min_tier, min_confidence)
        out_counts: dict[int, int] = {}
        in_counts: dict[int, int] = {}
        for member in self.communities[number].get("members") or []:
            node = self._index.get(member)
            if node is None or self._community_number(node) != number:
                continue
            for edge in self._edges(self._out[node], keep):
                other = self._community_number(self._dst[edge])
                if other is not None and other != number:
                    out_counts[other] = out_counts.get(other, 0) + 1
            for edge in self._edges(self._in[node], keep):
                other = self._community_number(self._src[edge])
                if other is not None and other != number:
                    in_counts[other] = in_counts.get(other, 0) + 1
        result = []
        for other in set(out_counts) | set(in_counts):
            record = self.communities[other]
            result.append({"id": record.get("id", ""), "label": record.get("label", ""),
                           "calls_out": out_counts.get(other, 0), "calls_in": in_counts.get(other, 0)})
        result.sort(key=lambda r: (-(r["calls_out"] + r["calls_in"]), r["id"]))
        return result

    def process(self, process_id: str) -> dict | None:
        number = self._process_by_id.get(process_id)
        return None if number is None else self.processes[number]

    def processes_of(self, symbol: str | dict) -> list[dict]:
        """The processes that have a symbol among their steps, in document order."""
        return [self.processes[n] for n in self._processes_of.get(self._number(symbol), [])]

    # -- file dependencies ----------------------------------------------------------

    def file_paths(self) -> list[str]:
        """Every file path the document knows (structure, imports, symbols), sorted."""
        paths = {record.get("path", "") for record in self.files}
        paths.update(self._imports)
        paths.update(self._importers)
        paths.update(self._by_file)
        return sorted(paths)

    def imports_of(self, path: str) -> list[dict]:
        """Files a file imports: [{"path", "statements"}], sorted by path."""
        return [{"path": target, "statements": statements}
                for target, statements in sorted(self._imports.get(path, {}).items())]

    def importers_of(self, path: str) -> list[dict]:
        """Files that import a file: [{"path", "statements"}], sorted by path."""
        return [{"path": source, "statements": statements}
                for source, statements in sorted(self._importers.get(path, {}).items())]

    def import_graph(self) -> dict[str, list[str]]:
        """File → sorted list of the files it imports (files that import nothing are absent)."""
        return {source: sorted(targets) for source, targets in sorted(self._imports.items())}

    def runtime_import_graph(self) -> dict[str, list[str]]:
        """The import graph without the imports every statement of which brings in types alone
        (`import type`, `export type ... from`, braces holding only `type` names): what a
        program loads when it runs."""
        graph = {}
        for source, targets in sorted(self._imports.items()):
            kept = sorted(target for target, statements in targets.items()
                          if not all(map(is_type_only_import, statements)))
            if kept:
                graph[source] = kept
        return graph

    def import_cycles(self, *, type_only: bool = True) -> list[list[str]]:
        """Import cycles: the strongly connected components of the file import graph that
        hold two or more files, or one file importing itself. Each lists its files sorted;
        the largest come first, then by first path. Without `type_only`, imports of types alone
        are left out (see `runtime_import_graph`)."""
        graph = self.import_graph() if type_only else self.runtime_import_graph()
        components = _strongly_connected(graph)
        cycles = [sorted(component) for component in components
                  if len(component) > 1 or component[0] in graph.get(component[0], ())]
        cycles.sort(key=lambda component: (-len(component), component))
        return cycles

    # -- conversion -----------------------------------------------------------------

    def to_networkx(self, subgraph: Subgraph | None = None):
        """The call graph (or a subgraph) as a networkx MultiDiGraph: nodes are symbol ids with
        the symbol's fields and its community; edges carry tier, reason, confidence and line."""
        try:
            import networkx
        except ImportError:
            raise ImportError("to_networkx needs the networkx package: pip install networkx") from None
        part = subgraph if subgraph is not None else self.whole_graph()
        graph = networkx.MultiDiGraph()
        for symbol_id in part.nodes:
            graph.add_node(symbol_id, **self.node_attributes(symbol_id))
        for call in part.calls:
            graph.add_edge(call.caller, call.callee, tier=call.tier, reason=call.reason,
                           confidence=call.confidence, line=call.line)
        return graph

    def node_attributes(self, symbol_id: str) -> dict:
        """The exportable fields of a symbol: name, type, file, line, visibility, exported,
        parent, language (None when absent) and community id and label (None outside any)."""
        record = self._table.record(self._number(symbol_id))
        community = self.community_of(symbol_id)
        return {
            "name": record.get("name"),
            "type": record.get("type"),
            "file": record.get("file"),
            "line": record.get("line"),
            "visibility": record.get("visibility"),
            "exported": record.get("exported"),
            "parent": record.get("parent"),
            "language": record.get("language"),
            "community": community.get("id") if community else None,
            "community_label": community.get("label") if community else None,
        }


def _bare_record(symbol_id: str) -> dict:
    """The record of a symbol known only as the end of a call."""
    return {"id": symbol_id, "name": symbol_id, "type": "", "file": None, "line": 0, "visibility": "",
            "exported": False, "parent": None, "language": None}


def _is_subsequence(needle: str, text: str) -> bool:
    """Whether the characters of `needle` occur in `text` in order: one pass over `text`."""
    position = 0
    for character in needle:
        position = text.find(character, position) + 1
        if not position:
            return False
    return True


# The ranks of `_search_ranks`: test code above the kind, the kind above the calls (most first).
_KIND_SHIFT = 34
_KIND_ONE = 1 << _KIND_SHIFT
_TESTS_SHIFT = _KIND_SHIFT + 1
_ORDER_MASK = (1 << _TESTS_SHIFT) - 1

# Symbol types that declare a type: listed before members when a search ranks them equally.
_TYPE_KINDS = frozenset(("Class", "Interface", "Struct", "Enum", "Trait", "Record"))

# The words of a name: "ExecutionEngine" -> execution, engine; "open_spider_async" -> open,
# spider, async; "HTTPServer2" -> http, server, 2.
_WORD = re.compile(r"[A-Z]+(?=[A-Z][a-z])|[A-Z]?[a-z]+|[A-Z]+|[0-9]+")
_NON_WORD = re.compile(r"[^a-z0-9]+")
# The characters lower-case names are mostly made of.
_COMMON_CHARACTERS = "abcdefghijklmnopqrstuvwxyz0123456789_"
# Subsequences of queries up to this long are found by one pattern (the patterns, in the regular
# expressions' own bounded cache, stay small); longer ones line by line.
_PATTERN_CHARACTERS = 64
# How many characters of a query outside the common ones pick lines by flags (the rest are checked per line).
_FLAGGED_OTHERS = 8


def _line_subsequence_pattern(lowered: str) -> re.Pattern[str]:
    """Matches, in the names' text with a line break before every line, a line that holds the
    characters of `lowered` in order. It is tried at line breaks only (the engine skips to them
    quickly), and each gap takes everything up to the next wanted character and never gives it
    back (the first occurrence is always the best choice): one pass over a line, match or not."""
    gaps = "".join(f"[^\\n{re.escape(ch)}]*+{re.escape(ch)}" for ch in lowered)
    return re.compile(f"\\n{gaps}")


class _NameText:
    """Lower-case names joined into one text, a name a line, so that finding the names that
    contain a string, or a subsequence, is one scan of the text in C rather than a step per name.
    Not `usable` when a name itself holds a line break."""

    def __init__(self, lower_names: list[str], names: list[str]) -> None:
        self.usable = not any("\n" in name for name in lower_names)
        self.text, self.starts = self._join(lower_names)
        self._squashed: tuple[list[str], str, list[int]] | None = None
        self._words: dict[int, list[str]] = {}
        self._names = names
        self._lower = lower_names
        self._having: dict[str, int] = {}
        self._broken: str | None = None
        self._longest_line: int | None = None
        self._characters: frozenset[str] | None = None

    def words(self, position: int) -> list[str]:
        """The lower-case words of the name on a line (from its original spelling), kept once made."""
        found = self._words.get(position)
        if found is None:
            found = self._words[position] = _words(self._names[position])
        return found

    @staticmethod
    def _join(lines: list[str]) -> tuple[str, list[int]]:
        starts, offset = [], 0
        for line in lines:
            starts.append(offset)
            offset += len(line) + 1
        return "\n".join(lines), starts

    def squashed_names(self) -> list[str]:
        """The names without the characters that are not letters or digits."""
        return self._squashed_table()[0]

    def _squashed_table(self) -> tuple[list[str], str, list[int]]:
        if self._squashed is None:
            names = [_NON_WORD.sub("", name) for name in self.text.split("\n")] if self.starts else []
            self._squashed = (names, *self._join(names))
        return self._squashed

    def lines_with(self, needle: str) -> list[int]:
        return _lines_with(self.text, self.starts, needle)

    def squashed_lines_with(self, needle: str) -> list[int]:
        _, text, starts = self._squashed_table()
        return _lines_with(text, starts, needle)

    def subsequence_lines(self, lowered: str) -> Iterator[int]:
        """The lines holding the characters of `lowered` in order, ascending. Only the lines that
        hold every one of its characters (as far as the flags tell) and are at least as long are
        scanned: a few AND operations on one flag per line and character pick them, so a long
        query scans a small part of the text. A short query is matched by one pattern over the
        picked text; a long one line by line, without a pattern (whose making would cost more
        than the scan, and whose cached form would stay)."""
        count = len(self.starts)
        if not lowered or not count:
            return
        if len(lowered) > self._longest() or not set(lowered) <= self._alphabet():
            return  # no line is long enough, or a character is in none
        flags = self._lines_having_all(lowered)
        if len(lowered) > _PATTERN_CHARACTERS:
            names = self._lower
            for line in itertools.compress(range(count), flags.to_bytes(count, "little")):
                name = names[line]
                if len(name) >= len(lowered) and _is_subsequence(lowered, name):
                    yield line
            return
        pattern = _line_subsequence_pattern(lowered)
        if flags.bit_count() * 4 > count:  # a weak filter: scanning everything is cheaper
            if self._broken is None:
                self._broken = "\n" + self.text  # offset p of this text is the break before text[p]
            yield from _matching_lines(self._broken, self.starts, pattern)
            return
        chosen = flags.to_bytes(count, "little")
        lines = list(itertools.compress(range(count), chosen))
        text = "\n" + "\n".join(itertools.compress(self._lower, chosen))
        counted = line = 0
        # A match starts at a line break and ends within that line: each line matches once at most.
        for match in pattern.finditer(text):
            start = match.start()  # the break before the line: the number of breaks before it is its number
            line += text.count("\n", counted, start)
            counted = start
            yield lines[line]

    def _longest(self) -> int:
        if self._longest_line is None:
            self._longest_line = max(map(len, self._lower), default=0)
        return self._longest_line

    def _alphabet(self) -> frozenset[str]:
        """Every character the names hold."""
        if self._characters is None:
            self._characters = frozenset(self.text) - {"\n"}
        return self._characters

    def _lines_having_all(self, lowered: str) -> int:
        """One byte per line, lowest first: 1 where the line holds every common character of
        `lowered` and a few of the others. Only the common characters' flags are kept (made
        the first time, in one pass over the text); those of a few others are made for this
        query alone, so that no number of queries makes the flags grow."""
        if not self._having:
            for each, line_bytes in zip(_COMMON_CHARACTERS, lines_holding(self.text, _COMMON_CHARACTERS)):
                self._having[each] = int.from_bytes(line_bytes, "little")
        flags = -1
        others = []
        for character in set(lowered):
            known = self._having.get(character)
            if known is not None:
                flags &= known
            elif len(others) < _FLAGGED_OTHERS:
                others.append(character)
        if others:
            for line_bytes in lines_holding(self.text, "".join(sorted(others))):
                flags &= int.from_bytes(line_bytes, "little")
        return flags  # never -1: `lowered` holds a character, and each picks lines


def _matching_lines(text: str, starts: list[int], pattern: re.Pattern[str]) -> Iterator[int]:
    """The lines of `text` (a line break before each line, `starts` their offsets without it)
    where a pattern of `_line_subsequence_pattern` matches, in order (once per line: a match ends
    within the line whose break it starts at)."""
    for match in pattern.finditer(text):
        yield bisect.bisect_right(starts, match.start()) - 1


class _NameKeys:
    """The names (by their place in the sorted list) by lower-case form, by their letters and
    digits alone, and by each of their words."""

    def __init__(self, names: list[str], lower_names: list[str], table: _NameText) -> None:
        self.table = table
        self.lower: dict[str, list[int]] = {}
        self.squashed: dict[str, list[int]] = {}
        self.words: dict[str, list[int]] = {}
        for position, (lower, squashed) in enumerate(zip(lower_names, table.squashed_names())):
            self.lower.setdefault(lower, []).append(position)
            self.squashed.setdefault(squashed, []).append(position)
            seen = set()
            for word in _words(names[position]):
                if word not in seen:
                    seen.add(word)
                    self.words.setdefault(word, []).append(position)


def _lines_with(text: str, starts: list[int], needle: str) -> list[int]:
    lines: list[int] = []
    position = text.find(needle)
    while position >= 0:
        line = bisect.bisect_right(starts, position) - 1
        lines.append(line)
        if line + 1 >= len(starts):
            break
        position = text.find(needle, starts[line + 1])
    return lines


def _words(text: str) -> list[str]:
    return [word.lower() for word in _WORD.findall(text)]


def _has_words(words: list[str], wanted: list[str]) -> bool:
    """Whether `wanted` occurs as a run of whole words in `words`: one text search (words hold
    no space), linear in their lengths whatever the number of words."""
    return bool(wanted) and f" {' '.join(wanted)} " in f" {' '.join(words)} "


def _file_matches(actual: str | None, wanted: str) -> bool:
    """A file filter matches the exact path or a trailing part of it ending at a "/"."""
    if actual is None:
        return False
    wanted = wanted.replace(os.sep, "/") if os.sep != "/" else wanted
    while wanted.startswith("./"):
        wanted = wanted[2:]
    return actual == wanted or actual.endswith("/" + wanted)


_TYPE_ONLY_IMPORT = re.compile(r"(?:import|export)\s+type(?:\s+(?!from\s*['\"])[\w$]|\s*[{*])")
_BRACED_NAMES = re.compile(r"(?:import|export)\s*\{([^}]*)\}\s*from\b")


def is_type_only_import(statement: str) -> bool:
    """Whether an import statement brings in types alone: `import type X from`, `import type {...}`,
    `export type {...} from`, or braces whose every name is marked `type` (`import { type A }`).
    Nothing of such a statement is loaded when the program runs."""
    text = statement.strip() if isinstance(statement, str) else ""
    if _TYPE_ONLY_IMPORT.match(text):
        return True
    braced = _BRACED_NAMES.match(text)
    if braced is None:
        return False
    names = [name.strip() for name in braced.group(1).split(",") if name.strip()]
    return bool(names) and all(re.match(r"type\s+[\w$]", name) for name in names)


def _strongly_connected(graph: dict[str, list[str]]) -> list[list[str]]:
    """Tarjan's algorithm without recursion; nodes and successors are visited in sorted order."""
    nodes = sorted(set(graph) | {t for targets in graph.values() for t in targets})
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    on_stack: set[str] = set()
    stack: list[str] = []
    components: list[list[str]] = []
    counter = 0
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(graph.get(root, ())))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = counter
                    counter += 1
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(graph.get(successor, ()))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                components.append(component)
    return components
