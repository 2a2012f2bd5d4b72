"""What changed between two analysis documents of one repository.

    from tessaron.diff import diff_documents
    changes = diff_documents("before.json", "after.json")
    changes["symbols"]["added"]        # symbol records of the new document
    changes["impact"][:5]              # symbols whose transitive callers grew most

Files moved or renamed are found first, from content similarity: the documents hold no file
text, so a file's content is its symbols, import statements and calls, and a removed and an
added file pair when at least half of the larger one's items are shared. Symbols are paired
by id first. Those left over are paired, while the pairing stays one to one, by the same name
and line in the same file (an id changed by a renamed class or a shifted overload number), by
name, parent, type (and line, then without it) in the same or moved file, by name, parent and
type between other files only when no other symbol of either document has that name (moved
code), and last, for a renamed symbol, by type and parent in the same (or moved) file with
mostly the same callers and callees.
Calls and imports are compared as (from, to) pairs once old ids and paths are carried over
to the new ones. Every list is sorted, so the same two documents always give the same result.
"""

from __future__ import annotations

import re
from collections import Counter, deque
from functools import cached_property
from typing import Any, Iterable

from .query import TIERS, CodeMap, DocumentError, _collector_paused, load_document
from .repo_name import display_name

__all__ = ["GATES", "IMPACT_TIERS", "DiffError", "check_gates", "diff_documents", "parse_gate", "parse_gates",
           "parse_tiers", "repository_warning"]

#: Checks `--fail-on` accepts: a new import cycle (of imports loaded at run time, or closed by
#: imports of types alone), a public symbol gone, impact grown by more than N.
GATES = ("added-cycles", "added-type-cycles", "removed-public", "impact-growth=N")

#: The tiers of the calls through which impact (transitive callers) is counted by default:
#: guesses by name alone (tier C) would make nearly any change look far-reaching.
IMPACT_TIERS = "AB"

# Transitive callers are counted for the symbols an added call can reach; the walks together
# visit at most this many calls per call of the two documents, so a diff stays linear.
_IMPACT_WORK_PER_CALL = 4
_IMPACT_WORK_MIN = 1_000_000
# Growths are found from sets of the changed symbols that reach each symbol, when that costs at
# most this many machine words per unit of the work bound and this many bits of memory.
_IMPACT_WORDS_PER_WORK = 16
_IMPACT_BITS = 1 << 29
# The largest growth a check names has this many digits (no graph has that many symbols).
_GATE_DIGITS = 18
# Renamed symbols are looked for by their calls among at most this many pairs per file and type,
# comparing at most this many links per call of the two documents in all.
_RENAME_GROUP_LIMIT = 10_000
_RENAME_WORK_PER_CALL = 16
_RENAME_WORK_MIN = 1_000_000
# A file's items shared with more removed files than this do not make them candidates for its move.
_MOVE_CANDIDATES = 32


class DiffError(ValueError):
    """A document cannot be compared (unreadable, or not an analysis document)."""


def diff_documents(old: Any, new: Any, *, no_tests: bool = False, tiers: str = IMPACT_TIERS) -> dict[str, Any]:
    """Compares two documents (paths, JSON bytes, document dicts or loaded CodeMaps): symbols,
    calls, imports and files added and removed, symbols moved or renamed, import cycles added and
    removed, communities whose members changed most, and symbols whose transitive callers grew
    (through calls of `tiers`, a string of tier letters: A and B unless told).
    `no_tests` leaves test code out of both first. Raises DiffError when a document cannot be read."""
    tiers = parse_tiers(tiers)
    before = _load(old, no_tests)
    after = before if new is old else _load(new, no_tests)
    with _collector_paused():  # many small sets and records, no cycles among them
        return _Diff(before, after, tiers).result()


def parse_tiers(text: str) -> str:
    """Tier letters ("AB", "a,b", "ABC") as a sorted string of distinct capitals. Raises
    ValueError with a sentence for an empty value or a letter that is no tier."""
    letters = [c for c in str(text).upper() if c not in ", "]
    unknown = sorted({c for c in letters if c not in TIERS})
    if unknown or not letters:
        raise ValueError(f"tiers are letters among {', '.join(TIERS)} (for example AB): {text!r}")
    return "".join(sorted(set(letters)))


def _load(source: Any, no_tests: bool) -> CodeMap:
    try:
        if isinstance(source, CodeMap):
            code = source
        else:
            code = load_document(source)
        if no_tests:
            from .testpaths import without_tests

            code = load_document(without_tests(code.document))
        return code
    except DocumentError as error:
        raise DiffError(str(error)) from None


def _describe(code: CodeMap) -> dict[str, Any]:
    metadata = code.metadata
    return {"repo_name": metadata.get("repo_name"), "name": display_name(metadata), "analysed_at": metadata.get("analysed_at"),
            "commit_hash": metadata.get("commit_hash"), "files": len(code.file_paths()),
            "symbols": code.symbol_count, "calls": code.call_count}


def _one_to_one(old: Iterable[tuple[Any, Any]], new: Iterable[tuple[Any, Any]]) -> list[tuple[Any, Any]]:
    """Pairs (old, new) whose key occurs exactly once on each side."""
    old_keys: dict[Any, list[Any]] = {}
    for key, item in old:
        old_keys.setdefault(key, []).append(item)
    new_keys: dict[Any, list[Any]] = {}
    for key, item in new:
        new_keys.setdefault(key, []).append(item)
    return sorted((items[0], new_keys[key][0]) for key, items in old_keys.items()
                  if len(items) == 1 and len(new_keys.get(key, ())) == 1)


class _Side:
    """One document by node numbers: records, call ends, and the distinct callers and callees;
    `callers` and `callees` count the calls of the chosen tiers only (those impact is counted
    by), `linked_callers` and `linked_callees` every call."""

    def __init__(self, code: CodeMap, tiers: str = IMPACT_TIERS):
        self.code = code
        self.ids, self.index, self.all_src, self.all_dst = code.numbered()
        self.records = code.symbols()
        if set(TIERS) <= set(tiers):
            self.src, self.dst = self.all_src, self.all_dst
        else:
            kept = [number for number, tier in enumerate(code.call_tiers()) if tier in tiers]
            self.src = [self.all_src[number] for number in kept]
            self.dst = [self.all_dst[number] for number in kept]

    @cached_property
    def linked_callers(self) -> list[set[int]]:
        if self.src is self.all_src:
            return self.callers
        callers: list[set[int]] = [set() for _ in self.ids]
        for caller, callee in zip(self.all_src, self.all_dst):
            callers[callee].add(caller)
        return callers

    @cached_property
    def linked_callees(self) -> list[set[int]]:
        if self.src is self.all_src:
            return self.callees
        callees: list[set[int]] = [set() for _ in self.ids]
        for caller, callee in zip(self.all_src, self.all_dst):
            callees[caller].add(callee)
        return callees

    @cached_property
    def callers(self) -> list[set[int]]:
        callers: list[set[int]] = [set() for _ in self.ids]
        for caller, callee in zip(self.src, self.dst):
            callers[callee].add(caller)
        return callers

    @cached_property
    def callees(self) -> list[set[int]]:
        callees: list[set[int]] = [set() for _ in self.ids]
        for caller, callee in zip(self.src, self.dst):
            callees[caller].add(callee)
        return callees

    def pair_keys(self, every_tier: bool = True) -> set[int]:
        """Every (caller, callee) pair as caller * count + callee (of the chosen tiers only
        unless `every_tier`)."""
        count = len(self.ids)
        src, dst = (self.all_src, self.all_dst) if every_tier else (self.src, self.dst)
        return {caller * count + callee for caller, callee in zip(src, dst)}

    def call_records(self, pairs: Iterable[tuple[int, int]]) -> list[dict[str, Any]]:
        """The calls from one symbol to another, for each (caller, callee) pair, shown as the most
        confident (then the lowest line) of them with the number of call sites. Each caller's calls
        are read once, however many of its pairs are asked for."""
        wanted: dict[int, set[int]] = {}
        for caller, callee in pairs:
            wanted.setdefault(caller, set()).add(callee)
        ids = self.ids
        records = []
        for caller, callees in wanted.items():
            caller_id = ids[caller]
            wanted_ids = {ids[callee] for callee in callees}
            best: dict[str, Any] = {}
            sites: Counter[str] = Counter()
            # Most confident first, then by callee and line: the first call of a callee is its best.
            for call in self.code.callees(caller_id):
                if call.callee in wanted_ids:
                    sites[call.callee] += 1
                    best.setdefault(call.callee, call)
            for callee_id, call in best.items():
                records.append({"from": caller_id, "to": callee_id, "tier": call.tier,
                                "confidence": call.confidence, "line": call.line, "sites": sites[callee_id]})
        records.sort(key=lambda c: (c["from"], c["to"]))
        return records


class _Diff:
    def __init__(self, old: CodeMap, new: CodeMap, tiers: str = IMPACT_TIERS):
        self.tiers = tiers
        self.old, self.new = _Side(old, tiers), _Side(new, tiers)
        self.forward = [-1] * len(self.old.ids)   # old number -> new number
        self.backward = [-1] * len(self.new.ids)  # new number -> old number
        self.file_moves: dict[str, str] = {}
        self.renames_complete = True  # every group of candidates for a rename was compared
        self.removed_pairs: list[tuple[int, int]] = []

    # -- pairing --------------------------------------------------------------------

    def _pair(self, pairs: Iterable[tuple[int, int]]) -> None:
        for old, new in pairs:
            self.forward[old] = new
            self.backward[new] = old

    def _unpaired(self) -> tuple[list[int], list[int]]:
        return ([n for n, m in enumerate(self.forward) if m < 0], [n for n, m in enumerate(self.backward) if m < 0])

    def _match_symbols(self) -> None:
        new_index = self.new.index
        self._pair((n, new_index[i]) for n, i in enumerate(self.old.ids) if i in new_index)
        old_records, new_records = self.old.records, self.new.records
        moved = self.file_moves

        def placed(record: dict[str, Any]) -> Any:  # an old symbol's file where it is now
            file = record.get("file")
            return moved.get(file, file) if isinstance(file, str) else file

        self._match_by(lambda s: (s.get("file"), s.get("name"), s.get("line")))
        self._match_files()
        # In one file or its moved self: by name and line, then by name alone.
        self._match_by(lambda s: (placed(s), s.get("name"), s.get("parent"), s.get("type"), s.get("line")),
                       lambda s: (s.get("file"), s.get("name"), s.get("parent"), s.get("type"), s.get("line")))
        self._match_by(lambda s: (placed(s), s.get("name"), s.get("parent"), s.get("type")),
                       lambda s: (s.get("file"), s.get("name"), s.get("parent"), s.get("type")))
        # Between unrelated files only a name that no other symbol of either document bears: a
        # `Props` of one file is not the `Props` of another.
        def anywhere(s: dict[str, Any]) -> tuple[Any, ...]:
            return (s.get("name"), s.get("parent"), s.get("type"))

        olds, news = self._unpaired()
        if olds and news:
            old_names = Counter(anywhere(r) for r in old_records)
            new_names = Counter(anywhere(r) for r in new_records)
            self._pair(_one_to_one(
                [(anywhere(old_records[n]), n) for n in olds if old_names[anywhere(old_records[n])] == 1],
                [(anywhere(new_records[n]), n) for n in news if new_names[anywhere(new_records[n])] == 1]))
        self._pair(self._renamed())

    def _match_by(self, old_key: Any, new_key: Any = None) -> None:
        """Pairs the unpaired symbols whose key is unique among them on both sides."""
        olds, news = self._unpaired()
        if olds and news:
            new_key = new_key or old_key
            self._pair(_one_to_one([(old_key(self.old.records[n]), n) for n in olds],
                                   [(new_key(self.new.records[n]), n) for n in news]))

    def _renamed(self) -> list[tuple[int, int]]:
        """Renamed symbols: of one type and parent in one file (or its moved self), with mostly the
        same callers and callees (at least half of them shared), or with no calls at all on either
        side and the same line; the best-matching pairs first."""
        moved = self.file_moves

        def key(record: dict[str, Any], old_side: bool) -> tuple[Any, ...]:
            file = record.get("file")
            if old_side and isinstance(file, str):
                file = moved.get(file, file)
            return (file, record.get("parent"), record.get("type"))

        olds, news = self._unpaired()
        groups: dict[tuple[Any, ...], tuple[list[int], list[int]]] = {}
        for n in olds:
            groups.setdefault(key(self.old.records[n], True), ([], []))[0].append(n)
        for n in news:
            group = groups.get(key(self.new.records[n], False))
            if group is not None:
                group[1].append(n)
        forward = self.forward

        def carried(n: int) -> set[int]:  # callers as numbers, callees as their complement (~n)
            links = {forward[c] for c in self.old.linked_callers[n] if forward[c] >= 0}
            return links | {~forward[c] for c in self.old.linked_callees[n] if forward[c] >= 0}

        def links(n: int) -> set[int]:
            return set(self.new.linked_callers[n]) | {~c for c in self.new.linked_callees[n]}

        pairs = []
        work = _RENAME_WORK_MIN + _RENAME_WORK_PER_CALL * (len(self.old.all_src) + len(self.new.all_src))
        for group_key in sorted(groups, key=repr):
            group_olds, group_news = groups[group_key]
            if not group_olds or not group_news:
                continue
            if len(group_olds) * len(group_news) > _RENAME_GROUP_LIMIT:
                self.renames_complete = False
                continue
            before = {n: carried(n) for n in group_olds}
            after = {n: links(n) for n in group_news}
            # Every pair's links are compared: a group of symbols with many calls is left out once
            # the comparisons would cost more than the calls of both documents allow.
            cost = (len(group_news) * sum(map(len, before.values())) + len(group_olds) * sum(map(len, after.values()))
                    + len(group_olds) * len(group_news))
            if cost > work:
                self.renames_complete = False
                continue
            work -= cost
            scored = []
            for o in group_olds:
                line = self.old.records[o].get("line")
                for n in group_news:
                    union = len(before[o] | after[n])
                    shared = len(before[o] & after[n])
                    if (2 * shared >= union > 0) or (union == 0 and self.new.records[n].get("line") == line):
                        scored.append((-shared / union if union else -1.0, self.old.ids[o], self.new.ids[n], o, n))
            taken_old: set[int] = set()
            taken_new: set[int] = set()
            for *_, o, n in sorted(scored):
                if o not in taken_old and n not in taken_new:
                    taken_old.add(o)
                    taken_new.add(n)
                    pairs.append((o, n))
        return pairs

    def _match_files(self) -> None:
        """Files moved (or renamed): a removed file and an added one of similar content. The
        documents hold no file text, so a file's content is what they say of it: its symbols
        (name, type, parent), its import statements and the calls made from it (caller and callee
        names). Like a line-based rename detection, a pair needs at least half of the larger
        file's items shared and line counts within a factor of two; the most similar pairs are
        taken first (on a tie, the same file name, then the most words of the paths in common:
        Button.tsx went to button/index.tsx), one to one. Files of which the documents
        hold nothing pair by the same name and size, when that is unique on both sides."""
        old_files, new_files = set(self.old.code.file_paths()), set(self.new.code.file_paths())
        removed, added = old_files - new_files, new_files - old_files
        if not removed or not added:
            return
        before, after = _file_contents(self.old, removed), _file_contents(self.new, added)
        lines_old, sizes_old = _file_sizes(self.old.code)
        lines_new, sizes_new = _file_sizes(self.new.code)
        holders: dict[Any, list[str]] = {}
        for path in sorted(before):
            for item in before[path]:
                holders.setdefault(item, []).append(path)
        scored = []
        work = _RENAME_WORK_MIN + _RENAME_WORK_PER_CALL * (len(self.old.all_src) + len(self.new.all_src))
        for path in sorted(after):
            items = after[path]
            candidates: set[str] = set()
            for item in items:
                found = holders.get(item, ())
                if len(found) <= _MOVE_CANDIDATES:
                    candidates.update(found)
            for other in sorted(candidates):
                theirs = before[other]
                work -= len(items) + len(theirs)
                if work < 0:
                    self.renames_complete = False
                    break
                shared = sum((items & theirs).values())
                larger = max(sum(items.values()), sum(theirs.values()))
                a, b = lines_old.get(other, 0), lines_new.get(path, 0)
                if 2 * shared >= larger > 0 and (not a or not b or 2 * min(a, b) >= max(a, b)):
                    same_name = other.rpartition("/")[2] == path.rpartition("/")[2]
                    words = len(_path_words(other) & _path_words(path))
                    scored.append((-shared / larger, not same_name, -words, other, path))
        claimed: set[str] = set()
        for *_, other, path in sorted(scored):
            if other not in self.file_moves and path not in claimed:
                self.file_moves[other] = path
                claimed.add(path)

        def key(path: str, sizes: dict[Any, Any]) -> tuple[Any, ...]:
            return (path.rpartition("/")[2], sizes.get(path))

        rest_old = [(key(p, sizes_old), p) for p in removed if p not in self.file_moves and not before.get(p)]
        rest_new = [(key(p, sizes_new), p) for p in added if p not in claimed and not after.get(p)]
        for old_path, new_path in _one_to_one(rest_old, rest_new):
            self.file_moves[old_path] = new_path

    def _new_path(self, path: str) -> str:
        return self.file_moves.get(path, path)

    # -- the parts ------------------------------------------------------------------

    def _symbols(self) -> dict[str, Any]:
        old, new = self.old, self.new
        added = sorted((new.records[n] for n, m in enumerate(self.backward) if m < 0), key=lambda r: r["id"])
        removed = sorted((old.records[n] for n, m in enumerate(self.forward) if m < 0), key=lambda r: r["id"])
        moved = []
        for number, other in enumerate(self.forward):
            if other < 0 or old.ids[number] == new.ids[other]:
                continue
            before, after = old.records[number], new.records[other]
            renamed = before.get("name") != after.get("name")
            moved_file = before.get("file") != after.get("file")
            if renamed:
                how = "renamed and moved" if moved_file else "renamed"
            elif moved_file:
                how = "moved"
            else:  # a renamed parent, or an overload number shifted
                how = "re-parented" if before.get("parent") != after.get("parent") else "re-numbered"
            moved.append({"from": old.ids[number], "to": new.ids[other], "how": how})
        moved.sort(key=lambda m: (m["from"], m["to"]))
        return {"added": added, "removed": removed, "moved": moved}

    def _calls(self) -> tuple[dict[str, Any], list[tuple[int, int]]]:
        """The calls added and removed, and the added (caller, callee) pairs of the tiers impact
        is counted by, by new numbers (the removed ones, by old numbers, are kept in
        `removed_pairs`)."""
        added, removed = self._pair_changes(self.old.pair_keys(), self.new.pair_keys())
        if self.old.src is self.old.all_src:
            impact_added, self.removed_pairs = added, removed
        else:
            impact_added, self.removed_pairs = self._pair_changes(self.old.pair_keys(False), self.new.pair_keys(False))
        return {"added": self.new.call_records(added), "removed": self.old.call_records(removed)}, impact_added

    def _pair_changes(self, old_keys: set[int], new_keys: set[int]) -> tuple[list[tuple[int, int]], list[tuple[int, int]]]:
        """The (caller, callee) pairs of `new_keys` not carried over from `old_keys` (new numbers),
        and those of `old_keys` gone from `new_keys` (old numbers)."""
        old_count, new_count = len(self.old.ids), len(self.new.ids)
        forward = self.forward
        carried = set()
        removed = []
        for key in old_keys:
            caller, callee = forward[key // old_count], forward[key % old_count]
            if caller >= 0 and callee >= 0:
                carried_key = caller * new_count + callee
                carried.add(carried_key)
                if carried_key in new_keys:
                    continue
            removed.append(divmod(key, old_count))
        return sorted(divmod(key, new_count) for key in new_keys - carried), removed

    def _imports(self) -> dict[str, Any]:
        new_pairs = _import_pairs(self.new.code)
        old_pairs = _import_pairs(self.old.code)
        moved = self.file_moves
        carried = {(moved.get(a, a), moved.get(b, b)) for a, b in old_pairs} if moved else old_pairs
        added = sorted(pair for pair in new_pairs if pair not in carried)
        removed = sorted(pair for pair in old_pairs if (self._new_path(pair[0]), self._new_path(pair[1]))
                         not in new_pairs)
        return {"added": [{"from": a, "to": b} for a, b in added],
                "removed": [{"from": a, "to": b} for a, b in removed]}

    def _files(self) -> dict[str, Any]:
        old_files, new_files = set(self.old.code.file_paths()), set(self.new.code.file_paths())
        arrived = set(self.file_moves.values())
        return {"added": sorted(new_files - old_files - arrived),
                "removed": sorted(old_files - new_files - set(self.file_moves)),
                "moved": [{"from": a, "to": b} for a, b in sorted(self.file_moves.items())],
                "kept": len(old_files & new_files)}

    def _cycles(self) -> dict[str, Any]:
        """Import cycles added and removed among the imports a program loads when it runs, and
        under "types" those that only imports of types alone (`import type`) close."""
        runtime = self._cycle_changes(self.old.code.import_cycles(type_only=False),
                                      self.new.code.import_cycles(type_only=False))
        everything = self._cycle_changes(self.old.code.import_cycles(), self.new.code.import_cycles())
        runtime_old = {tuple(cycle) for cycle in self.old.code.import_cycles(type_only=False)}
        runtime_new = {tuple(cycle) for cycle in self.new.code.import_cycles(type_only=False)}
        runtime["types"] = {"added": [c for c in everything["added"] if tuple(c) not in runtime_new],
                            "removed": [c for c in everything["removed"] if tuple(c) not in runtime_old]}
        return runtime

    def _cycle_changes(self, old_originals: list[list[str]], new_cycles: list[list[str]]) -> dict[str, Any]:
        old_cycles = [[self._new_path(p) for p in cycle] for cycle in old_originals]
        old_cycle_of = {path: number for number, cycle in enumerate(old_cycles) for path in cycle}
        new_cycle_of = {path: number for number, cycle in enumerate(new_cycles) for path in cycle}

        def inside(cycle: list[str], cycle_of: dict[str, int]) -> bool:
            numbers = {cycle_of.get(path) for path in cycle}
            return len(numbers) == 1 and None not in numbers

        # A cycle is new when no cycle of the other side holds all its files (a grown one counts).
        return {"added": [cycle for cycle in new_cycles if not inside(cycle, old_cycle_of)],
                "removed": [original for cycle, original in zip(old_cycles, old_originals)
                            if not inside(cycle, new_cycle_of)]}

    def _communities(self) -> list[dict[str, Any]]:
        old_communities, new_communities = self.old.code.communities, self.new.code.communities
        old_of: dict[int, int] = {}
        for number, record in enumerate(old_communities):
            for member in record.get("members") or []:
                node = self.old.index.get(member)
                if node is not None:
                    old_of.setdefault(node, number)
        result: list[dict[str, Any]] = []
        matched: set[int] = set()
        for record in new_communities:
            members = record.get("members") or []
            overlap: Counter[int] = Counter()
            for member in members:
                node = self.new.index.get(member)
                old_node = self.backward[node] if node is not None else -1
                found = old_of.get(old_node) if old_node >= 0 else None
                if found is not None:
                    overlap[found] += 1
            before = None
            shared = 0
            if overlap:
                number, shared = min(overlap.items(), key=lambda item: (-item[1], item[0]))
                before = old_communities[number]
                matched.add(number)
            old_size = len(before.get("members") or []) if before else 0
            joined, left = len(members) - shared, old_size - shared
            if joined or left:
                result.append({"id": record.get("id"), "label": record.get("label"),
                               "old_id": before.get("id") if before else None,
                               "old_label": before.get("label") if before else None,
                               "members": len(members), "old_members": old_size,
                               "joined": joined, "left": left, "changed": joined + left})
        for number, before in enumerate(old_communities):
            if number not in matched:
                size = len(before.get("members") or [])
                result.append({"id": None, "label": None, "old_id": before.get("id"),
                               "old_label": before.get("label"), "members": 0, "old_members": size,
                               "joined": 0, "left": size, "changed": size})
        result.sort(key=lambda r: (-r["changed"], r["id"] is None, r["id"] or "", r["old_id"] or ""))
        return result

    def _impact(self, added: list[tuple[int, int]]) -> tuple[list[dict[str, Any]], bool, int]:
        """Symbols present on both sides whose number of transitive callers grew, whether all of
        them were counted, and a number of callers that no symbol left out of the list gained
        more than.

        A symbol can only gain callers through an added call (any path of calls both documents
        have was there before), and not through one that merely shortcuts such a path: what
        reaches what is the same without it. So only what the other added calls reach can have
        grown, and only by symbols that reach their callers (`sources`); likewise a symbol can
        only lose callers that reach a removed call. Every other symbol reaches a given one in
        both documents or in neither, so a growth is the difference of two counts of these
        changed symbols alone: they are counted for all at once (`_changed_callers`), which gives
        every growth exactly. Then the callers before are counted one symbol at a time, the
        largest growth first, within a work bound that keeps the whole linear ("old" and "new"
        are None for those left). When the sets would cost too much, the symbols are counted one at
        a time on both sides, nearest first, and those left out are bounded by `sources`."""
        old, new = self.old, self.new
        budget = _IMPACT_WORK_MIN + _IMPACT_WORK_PER_CALL * (len(old.src) + len(new.src))
        needed, spent = self._not_shortcuts(added, budget // 2)
        budget -= spent
        sources = _reaching(new.callers, sorted({caller for caller, _ in needed}))
        order = [node for node in _reaching(new.callees, sorted({callee for _, callee in needed}), keep_order=True)
                 if self.backward[node] >= 0]
        losers = _reaching(old.callers, sorted({caller for caller, _ in self.removed_pairs}))
        growth = self._changed_callers(order, sources, losers, budget)
        if growth is None:
            return self._impact_counted(order, budget, len(sources))
        grown = sorted((node for node in order if growth[node] > 0), key=lambda node: (-growth[node], new.ids[node]))
        records: list[dict[str, Any]] = []
        complete = True
        for node in grown:
            old_node = self.backward[node]
            before: int | None = None
            if complete:
                count, cost = _count_reaching(old.callers, old_node, budget)
                budget -= cost
                complete = budget > 0
                before = count if complete else None
            records.append({"id": new.ids[node], "old_id": old.ids[old_node], "old": before,
                            "new": None if before is None else before + growth[node], "growth": growth[node]})
        records.sort(key=lambda r: (-r["growth"], r["new"] is None, -(r["new"] or 0), r["id"]))
        return records, complete, 0

    def _changed_callers(self, order: list[int], sources: list[int], losers: list[int],
                         budget: int) -> dict[int, int] | None:
        """For each node of `order` (new numbers, all present before), how many more of the changed
        symbols (`sources`, new numbers, and `losers`, old numbers) reach it now than before: its
        growth. Each side's changed symbols are bits of one numbering, and each symbol's set of them
        is the union of its callers' (by strongly connected components, callers first). None when
        the sets would take more work or memory than the budget allows."""
        if not order:
            return {}
        forward, backward = self.forward, self.backward
        bit: dict[int, int] = {}  # new number -> bit
        for node in sources:
            bit.setdefault(node, len(bit))
        old_bit: dict[int, int] = {}  # old number -> bit
        for node in losers:
            other = forward[node]
            if other >= 0:
                old_bit[node] = bit.setdefault(other, len(bit))
        for node, other in list(bit.items()):
            if backward[node] >= 0:
                old_bit.setdefault(backward[node], other)
        fresh = len(bit)
        for node in losers:
            if node not in old_bit:
                old_bit[node] = fresh
                fresh += 1
        words = fresh // 64 + 1
        old_order = [backward[node] for node in order]
        sides = ((self.new.callers, order, bit), (self.old.callers, old_order, old_bit))
        region = [_reaching(callers, starts) for callers, starts, _ in sides]
        links = sum(len(callers[node]) for (callers, _, _), nodes in zip(sides, region) for node in nodes)
        if links * words > _IMPACT_WORDS_PER_WORK * budget or sum(map(len, region)) * fresh > _IMPACT_BITS:
            return None
        new_counts, old_counts = (_marked_ancestors(callers, starts, marks) for callers, starts, marks in sides)
        return {node: new_counts[node] - old_counts[old_node] for node, old_node in zip(order, old_order)}

    def _impact_counted(self, order: list[int], budget: int, bound: int) -> tuple[list[dict[str, Any]], bool, int]:
        """The symbols of `order` whose callers grew, counted one at a time on both sides within the
        budget; `bound` stands for those the budget left out."""
        old, new = self.old, self.new
        grown: list[dict[str, Any]] = []
        complete = True
        for node in order:
            old_node = self.backward[node]
            after, cost_after = _count_reaching(new.callers, node, budget)
            budget -= cost_after
            before, cost_before = _count_reaching(old.callers, old_node, budget)
            budget -= cost_before
            if budget <= 0:
                complete = False
                break
            if after > before:
                grown.append({"id": new.ids[node], "old_id": old.ids[old_node], "old": before, "new": after,
                              "growth": after - before})
        grown.sort(key=lambda r: (-r["growth"], -r["new"], r["id"]))
        return grown, complete, 0 if complete else bound

    def _not_shortcuts(self, added: list[tuple[int, int]], budget: int) -> tuple[list[tuple[int, int]], int]:
        """The added calls (caller, callee) except those whose caller already reaches the callee
        through calls both documents have, and the work spent. Each caller's calls are looked for
        in one walk; a call not found within the budget is kept (it may change what reaches what)."""
        new = self.new
        count = len(new.ids)
        added_keys = {caller * count + callee for caller, callee in added}
        by_caller: dict[int, list[int]] = {}
        for caller, callee in added:
            by_caller.setdefault(caller, []).append(callee)
        kept: list[tuple[int, int]] = []
        spent = 0
        for caller in sorted(by_caller):
            callees = by_caller[caller]
            found: set[int] = set()
            if self.backward[caller] >= 0 and spent < budget:  # a new symbol's calls are all added
                wanted = set(callees)
                seen = {caller}
                stack = [caller]
                while stack and wanted and spent < budget:
                    node = stack.pop()
                    links = new.callees[node]
                    spent += len(links) + 1
                    base = node * count
                    for callee in links:
                        if callee not in seen and base + callee not in added_keys:
                            seen.add(callee)
                            stack.append(callee)
                            if callee in wanted:
                                wanted.discard(callee)
                                found.add(callee)
            kept += [(caller, callee) for callee in callees if callee not in found]
        return kept, spent

    def result(self) -> dict[str, Any]:
        self._match_symbols()
        symbols = self._symbols()
        calls, added = self._calls()
        impact, complete, bound = self._impact(added)
        public_removed = [s["id"] for s in symbols["removed"] if s.get("exported")]
        files = self._files()
        old, new = _describe(self.old.code), _describe(self.new.code)
        return {"old": old, "new": new, "same_repository": _same_repository(old, new, files), "files": files,
                "symbols": symbols, "calls": calls, "imports": self._imports(), "cycles": self._cycles(),
                "communities": self._communities(), "impact": impact, "impact_complete": complete,
                "impact_bound": bound, "impact_tiers": self.tiers, "renames_complete": self.renames_complete,
                "public_removed": public_removed}


def _same_repository(old: dict[str, Any], new: dict[str, Any], files: dict[str, Any]) -> bool:
    """Whether two documents look like analyses of one repository: of the same name, or sharing
    more than half of the files of the smaller one (kept or moved). A name is only the folder's,
    which differs between two checkouts of one repository: another name alone proves nothing."""
    if old.get("repo_name") == new.get("repo_name"):
        return True
    shared: int = files["kept"] + len(files["moved"])
    smaller: int = min(old["files"], new["files"])
    return 2 * shared > smaller > 0


def repository_warning(changes: dict[str, Any]) -> str | None:
    """One sentence when the compared documents look like analyses of different repositories."""
    if changes.get("same_repository", True):
        return None
    old, new = changes["old"], changes["new"]
    shared = changes["files"]["kept"] + len(changes["files"]["moved"])
    return (f"the documents look like analyses of different repositories ({old.get('repo_name')!r} with "
            f"{_file_count(old['files'])}, {new.get('repo_name')!r} with {_file_count(new['files'])}, "
            f"{shared} in common); compared anyway")


def _file_count(count: int) -> str:
    return f"{count} file{'s' if count != 1 else ''}"


def _file_contents(side: _Side, paths: set[str]) -> dict[str, Counter[Any]]:
    """What a document says of each of `paths`: its symbols (name, type, parent), its import
    statements and the distinct calls made from it (caller name, callee name)."""
    contents: dict[str, Counter[Any]] = {path: Counter() for path in paths}
    records = side.records
    for record in records:
        items = contents.get(record.get("file"))  # type: ignore[arg-type]
        if items is not None:
            items[("symbol", record.get("name"), record.get("type"), record.get("parent"))] += 1
    for path in paths:
        items = contents[path]
        for record in side.code.imports_of(path):
            for statement in record["statements"]:
                items[("import", statement.strip() if isinstance(statement, str) else None)] += 1
    for caller, callees in enumerate(side.linked_callees):
        items = contents.get(records[caller].get("file")) if callees else None  # type: ignore[arg-type]
        if items is not None:
            name = records[caller].get("name")
            for callee in callees:
                items[("call", name, records[callee].get("name"))] += 1
    return contents


def _path_words(path: str) -> set[str]:
    """The words of a path in lower case ("src/ui/Button.tsx": src, ui, button, tsx)."""
    return set(filter(None, re.split(r"[/._\-\s]+", path.lower())))


def _file_sizes(code: CodeMap) -> tuple[dict[Any, Any], dict[Any, Any]]:
    """Each file's number of lines and size in bytes, as the document gives them."""
    lines, sizes = {}, {}
    for record in code.files:
        if isinstance(record, dict):
            lines[record.get("path")] = record.get("lines") if isinstance(record.get("lines"), int) else 0
            sizes[record.get("path")] = record.get("size")
    return lines, sizes


def _import_pairs(code: CodeMap) -> set[tuple[str, str]]:
    return {(source, target) for source, targets in code.import_graph().items() for target in targets}


def _reaching(links: list[set[int]], starts: list[int], keep_order: bool = False) -> list[int]:
    """The starts and every node they reach along `links`, each once: breadth first (nearest
    first, neighbours in ascending order) when `keep_order`, else in no particular order."""
    seen = set(starts)
    queue = deque(starts)
    order = []
    while queue:
        node = queue.popleft()
        order.append(node)
        found = links[node]
        for other in (sorted(found) if keep_order else found):
            if other not in seen:
                seen.add(other)
                queue.append(other)
    return order


def _marked_ancestors(callers: list[set[int]], starts: list[int], marks: dict[int, int]) -> dict[int, int]:
    """For each of `starts`, how many marked nodes (those of `marks`, each with its own bit) reach
    it by calls, itself not counted. Strongly connected components are found along the callers
    (iteratively, by Tarjan's method), which finishes each one after every component that reaches
    it: a component's set is then the union of its callers' sets and its own marked members."""
    index: dict[int, int] = {}
    low: dict[int, int] = {}
    component: dict[int, int] = {}
    reached: list[int] = []  # per component: the bits of the marked nodes that reach it or are in it
    stack: list[int] = []
    for start in starts:
        if start in index:
            continue
        index[start] = low[start] = len(index)
        stack.append(start)
        work = [(start, iter(callers[start]))]
        while work:
            node, pending = work[-1]
            for caller in pending:
                if caller not in index:
                    index[caller] = low[caller] = len(index)
                    stack.append(caller)
                    work.append((caller, iter(callers[caller])))
                    break
                if caller not in component and index[caller] < low[node]:
                    low[node] = index[caller]  # on the stack: in this component
            else:
                work.pop()
                if work and low[node] < low[work[-1][0]]:
                    low[work[-1][0]] = low[node]
                if low[node] == index[node]:
                    number = len(reached)
                    members = []
                    while True:
                        member = stack.pop()
                        component[member] = number
                        members.append(member)
                        if member == node:
                            break
                    bits = 0
                    for member in members:
                        if member in marks:
                            bits |= 1 << marks[member]
                        for caller in callers[member]:
                            other = component[caller]
                            if other != number:
                                bits |= reached[other]
                    reached.append(bits)
    counts = {}
    for start in starts:
        bits = reached[component[start]]
        if start in marks:
            bits &= ~(1 << marks[start])
        counts[start] = bits.bit_count()
    return counts


def _count_reaching(callers: list[set[int]], node: int, budget: int) -> tuple[int, int]:
    """How many nodes reach `node` by calls (itself not counted), and the links looked at;
    stops early once the budget is spent."""
    seen = {node}
    stack = [node]
    cost = 0
    while stack and cost < budget:
        found = callers[stack.pop()]
        cost += len(found) + 1
        for caller in found:
            if caller not in seen:
                seen.add(caller)
                stack.append(caller)
    return len(seen) - 1, cost


# -- gates ------------------------------------------------------------------------------

def parse_gate(text: str) -> tuple[str, int | None]:
    """One `--fail-on` check: "added-cycles", "added-type-cycles", "removed-public" or
    "impact-growth=N" (N a whole number written in ASCII digits). Raises ValueError with a
    sentence for anything else."""
    name, equals, value = text.strip().partition("=")
    if name in ("added-cycles", "added-type-cycles", "removed-public") and not equals:
        return name, None
    if name == "impact-growth":
        digits = (value.lstrip("0") or "0") if value.isascii() and value.isdigit() else None
        if digits is not None and len(digits) <= _GATE_DIGITS:
            return name, int(digits)
        raise ValueError(f"impact-growth needs a whole number (0 to {10 ** _GATE_DIGITS - 1}): {text!r} "
                         f"(for example impact-growth=50)")
    raise ValueError(f"unknown check {text!r} (one of {', '.join(GATES)})")


def parse_gates(text: str) -> list[tuple[str, int | None]]:
    """A `--fail-on` value: one or more checks separated by commas. An empty value, or an empty
    check between commas, is refused rather than read as no check."""
    parts = text.split(",")
    if not text.strip():
        raise ValueError(f"no check given: {text!r} (one of {', '.join(GATES)})")
    if not all(part.strip() for part in parts):
        raise ValueError(f"an empty check in {text!r} (separate checks with single commas)")
    return [parse_gate(part) for part in parts]


def check_gates(changes: dict[str, Any], gates: Iterable[tuple[str, int | None]]) -> list[str]:
    """The failed checks, one sentence each (empty when all pass)."""
    failures = []
    for name, value in gates:
        if name == "added-cycles" and changes["cycles"]["added"]:
            count = len(changes["cycles"]["added"])
            failures.append(f"added-cycles: {count} import cycle{'s' if count != 1 else ''} added")
        elif name == "added-type-cycles" and (changes["cycles"].get("types") or {}).get("added"):
            count = len(changes["cycles"]["types"]["added"])
            failures.append(f"added-type-cycles: {count} import cycle{'s' if count != 1 else ''} of types added "
                            f"(closed by imports of types alone)")
        elif name == "removed-public" and changes["public_removed"]:
            count = len(changes["public_removed"])
            failures.append(f"removed-public: {count} public symbol{'s' if count != 1 else ''} removed "
                            f"({', '.join(changes['public_removed'][:3])}{', ...' if count > 3 else ''})"
                            + ("" if changes.get("renames_complete", True) else
                               "; some may have been renamed: too many candidates to compare them all"))
        elif name == "impact-growth" and value is not None:
            failures += _impact_failure(changes, value)
    return failures


def _impact_failure(changes: dict[str, Any], limit: int) -> list[str]:
    """The impact-growth check's failure, if any. A symbol left uncounted (the work bound ran
    out) fails it too unless the bound on every growth shows that it cannot have grown too much:
    the check never passes for want of counting."""
    over = [r for r in changes["impact"] if r["growth"] > limit]
    complete = changes.get("impact_complete", True)
    bound = changes.get("impact_bound")
    undecided = not complete and (not isinstance(bound, int) or bound > limit)
    if over:
        top = over[0]
        count = f"{'at least ' if undecided else ''}{len(over)} symbol{'s' if len(over) != 1 else ''}"
        counts = f"{top['old']} -> {top['new']}" if top["old"] is not None else f"+{top['growth']}"
        return [f"impact-growth: {count} gained more than {limit} transitive callers ({top['id']}: {counts})"]
    if undecided:
        return [f"impact-growth: not decided: counting every symbol the change reaches needs more work "
                f"than allowed, and up to {bound} symbols may call one of them through the change"]
    return []
