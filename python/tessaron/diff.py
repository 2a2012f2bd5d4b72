"""What changed between two analysis documents of one repository.

    from tessaron.diff import diff_documents
    changes = diff_documents("before.json", "after.json")
    changes["symbols"]["added"]        # symbol records of the new document
    changes["impact"][:5]              # symbols whose transitive callers grew most

Symbols are paired by id first. Those left over are paired, while the pairing stays one to
one, by the same name and line in the same file (an id changed by a renamed class or a
shifted overload number), by name, parent, type and line anywhere (a moved file), by name,
parent and type anywhere (moved code), and last, for a renamed symbol, by type and parent in
the same (or moved) file with mostly the same callers and callees. Files whose symbols went
to one new file count as moved.
Calls and imports are compared as (from, to) pairs once old ids and paths are carried over
to the new ones. Every list is sorted, so the same two documents always give the same result.
"""

from __future__ import annotations

from collections import Counter, deque
from typing import Any, Callable, Iterable

from .query import CodeMap, DocumentError, load_document

__all__ = ["GATES", "DiffError", "check_gates", "diff_documents", "parse_gate"]

#: Checks `--fail-on` accepts: a new import cycle, a public symbol gone, impact grown by more than N.
GATES = ("added-cycles", "removed-public", "impact-growth=N")

# Transitive callers are counted for the symbols an added call can reach; the walks together
# visit at most this many calls per call of the two documents, so a diff stays linear.
_IMPACT_WORK_PER_CALL = 40
_IMPACT_WORK_MIN = 2_000_000
# Renamed symbols are looked for by their calls among at most this many pairs per file and type.
_RENAME_GROUP_LIMIT = 10_000


class DiffError(ValueError):
    """A document cannot be compared (unreadable, or not an analysis document)."""


def diff_documents(old: Any, new: Any, *, no_tests: bool = False) -> dict:
    """Compares two documents (paths, JSON bytes, document dicts or loaded CodeMaps): symbols,
    calls, imports and files added and removed, symbols moved or renamed, import cycles added and
    removed, communities whose members changed most, and symbols whose transitive callers grew.
    `no_tests` leaves test code out of both first. Raises DiffError when a document cannot be read."""
    before, after = _load(old, no_tests), _load(new, no_tests)
    return _Diff(before, after).result()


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


def _describe(code: CodeMap) -> dict:
    metadata = code.metadata
    return {"repo_name": metadata.get("repo_name"), "analysed_at": metadata.get("analysed_at"),
            "commit_hash": metadata.get("commit_hash"), "files": len(code.file_paths()),
            "symbols": code.symbol_count, "calls": code.call_count}


def _one_to_one(old: Iterable[tuple[Any, str]], new: Iterable[tuple[Any, str]]) -> list[tuple[str, str]]:
    """Pairs of (old id, new id) whose key occurs exactly once on each side."""
    old_keys: dict[Any, list[str]] = {}
    for key, symbol_id in old:
        old_keys.setdefault(key, []).append(symbol_id)
    new_keys: dict[Any, list[str]] = {}
    for key, symbol_id in new:
        new_keys.setdefault(key, []).append(symbol_id)
    return sorted((ids[0], new_keys[key][0]) for key, ids in old_keys.items()
                  if len(ids) == 1 and len(new_keys.get(key, ())) == 1)


class _Diff:
    def __init__(self, old: CodeMap, new: CodeMap):
        self.old, self.new = old, new
        self.old_symbols = {s["id"]: s for s in old.symbols()}
        self.new_symbols = {s["id"]: s for s in new.symbols()}
        self.forward: dict[str, str] = {}   # old id -> new id
        self.backward: dict[str, str] = {}  # new id -> old id
        self.file_moves: dict[str, str] = {}
        self.old_links = _adjacency(old)
        self.new_links = _adjacency(new)

    # -- pairing --------------------------------------------------------------------

    def _pair(self, pairs: list[tuple[str, str]]) -> None:
        for old_id, new_id in pairs:
            self.forward[old_id] = new_id
            self.backward[new_id] = old_id

    def _unpaired(self, key: Callable[[dict], Any]) -> tuple[list, list]:
        old = [(key(s), i) for i, s in self.old_symbols.items() if i not in self.forward]
        new = [(key(s), i) for i, s in self.new_symbols.items() if i not in self.backward]
        return old, new

    def _match_symbols(self) -> None:
        self._pair(sorted((i, i) for i in self.old_symbols if i in self.new_symbols))
        for key in (lambda s: (s.get("file"), s.get("name"), s.get("line")),
                    lambda s: (s.get("name"), s.get("parent"), s.get("type"), s.get("line")),
                    lambda s: (s.get("name"), s.get("parent"), s.get("type"))):
            self._pair(_one_to_one(*self._unpaired(key)))
        self._match_files()
        moved = self.file_moves

        def renamed_key(record: dict, old_side: bool) -> tuple:
            file = record.get("file")
            if old_side:
                file = moved.get(file, file)
            return (file, record.get("parent"), record.get("type"))

        self._pair(self._renamed(renamed_key))

    def _renamed(self, group_key: Callable[[dict, bool], tuple]) -> list[tuple[str, str]]:
        """Renamed symbols: of one type and parent in one file (or its moved self), with mostly the
        same callers and callees (at least half of them shared), or with no calls at all on either
        side and the same line; the best-matching pairs first."""
        groups: dict[tuple, tuple[list[str], list[str]]] = {}
        for i, record in self.old_symbols.items():
            if i not in self.forward:
                groups.setdefault(group_key(record, True), ([], []))[0].append(i)
        for i, record in self.new_symbols.items():
            if i not in self.backward:
                group = groups.get(group_key(record, False))
                if group is not None:
                    group[1].append(i)
        old_callers, old_callees = self.old_links
        new_callers, new_callees = self.new_links

        def carried(symbol: str) -> set[tuple[str, str]]:
            ends = {("in", self.forward.get(c)) for c in old_callers.get(symbol, ())}
            ends |= {("out", self.forward.get(c)) for c in old_callees.get(symbol, ())}
            return {end for end in ends if end[1] is not None}

        def links(symbol: str) -> set[tuple[str, str]]:
            return ({("in", c) for c in new_callers.get(symbol, ())} |
                    {("out", c) for c in new_callees.get(symbol, ())})

        pairs = []
        for key in sorted(groups, key=repr):
            olds, news = groups[key]
            if not olds or not news or len(olds) * len(news) > _RENAME_GROUP_LIMIT:
                continue
            before = {i: carried(i) for i in olds}
            after = {i: links(i) for i in news}
            scored = []
            for o in olds:
                line = self.old_symbols[o].get("line")
                for n in news:
                    union = len(before[o] | after[n])
                    shared = len(before[o] & after[n])
                    if (2 * shared >= union > 0) or (union == 0 and self.new_symbols[n].get("line") == line):
                        scored.append((-shared / union if union else -1.0, o, n))
            taken: set[str] = set()
            for _, o, n in sorted(scored):
                if o not in taken and n not in taken:
                    taken.update((o, n))
                    pairs.append((o, n))
        return pairs

    def _match_files(self) -> None:
        old_files, new_files = set(self.old.file_paths()), set(self.new.file_paths())
        removed, added = old_files - new_files, new_files - old_files
        claimed: set[str] = set()
        targets: dict[str, Counter] = {}
        totals: Counter = Counter()
        for old_id, record in self.old_symbols.items():
            file = record.get("file")
            if file in removed:
                totals[file] += 1
                new_id = self.forward.get(old_id)
                if new_id is not None:
                    target = self.new_symbols[new_id].get("file")
                    if target in added:
                        targets.setdefault(file, Counter())[target] += 1
        # A file moved where most of its symbols went (more than half of them).
        for file in sorted(targets):
            target, count = min(targets[file].items(), key=lambda item: (-item[1], item[0]))
            if 2 * count > totals[file] and target not in claimed:
                self.file_moves[file] = target
                claimed.add(target)
        # Files without symbols: the same file name and size, when that is unique on both sides.
        sizes_old = {f.get("path"): f.get("size") for f in self.old.files if isinstance(f, dict)}
        sizes_new = {f.get("path"): f.get("size") for f in self.new.files if isinstance(f, dict)}

        def key(path: str, sizes: dict) -> tuple:
            return (path.rpartition("/")[2], sizes.get(path))

        rest_old = [(key(p, sizes_old), p) for p in removed if p not in self.file_moves and p not in totals]
        rest_new = [(key(p, sizes_new), p) for p in added if p not in claimed]
        for old_path, new_path in _one_to_one(rest_old, rest_new):
            self.file_moves[old_path] = new_path

    def _new_path(self, path: str) -> str:
        return self.file_moves.get(path, path)

    # -- the parts ------------------------------------------------------------------

    def _symbols(self) -> dict:
        added = [self.new_symbols[i] for i in sorted(self.new_symbols) if i not in self.backward]
        removed = [self.old_symbols[i] for i in sorted(self.old_symbols) if i not in self.forward]
        moved = []
        for old_id in sorted(self.forward):
            new_id = self.forward[old_id]
            if new_id == old_id:
                continue
            before, after = self.old_symbols[old_id], self.new_symbols[new_id]
            renamed = before.get("name") != after.get("name")
            moved_file = before.get("file") != after.get("file")
            if renamed:
                how = "renamed and moved" if moved_file else "renamed"
            elif moved_file:
                how = "moved"
            else:  # a renamed parent, or an overload number shifted
                how = "re-parented" if before.get("parent") != after.get("parent") else "re-numbered"
            moved.append({"from": old_id, "to": new_id, "how": how})
        return {"added": added, "removed": removed, "moved": moved}

    @staticmethod
    def _pairs(code: CodeMap) -> dict[tuple[str, str], dict]:
        """(caller, callee) -> the most confident call between them, with the number of call sites."""
        pairs: dict[tuple[str, str], dict] = {}
        for record in code.document.get("calls") or []:
            key = (record["from"], record["to"])
            entry = pairs.get(key)
            call = {"from": record["from"], "to": record["to"], "tier": record.get("tier", ""),
                    "confidence": record.get("confidence", 0.0), "line": record.get("line", 0)}
            if entry is None:
                pairs[key] = dict(call, sites=1)
            else:
                entry["sites"] += 1
                if (-call["confidence"], call["line"]) < (-entry["confidence"], entry["line"]):
                    entry.update(call)
        return pairs

    def _calls(self) -> tuple[dict, list[tuple[str, str]]]:
        new_pairs = self._pairs(self.new)
        old_pairs = self._pairs(self.old)
        carried = {(self.forward.get(a), self.forward.get(b)) for a, b in old_pairs}
        added_keys = sorted(key for key in new_pairs if key not in carried)
        removed = [old_pairs[key] for key in sorted(old_pairs)
                   if (self.forward.get(key[0]), self.forward.get(key[1])) not in new_pairs]
        return {"added": [new_pairs[key] for key in added_keys], "removed": removed}, added_keys

    def _imports(self) -> dict:
        new_pairs = {(a, b) for a, targets in self.new.import_graph().items() for b in targets}
        old_pairs = {(a, b) for a, targets in self.old.import_graph().items() for b in targets}
        carried = {(self._new_path(a), self._new_path(b)) for a, b in old_pairs}
        added = sorted(pair for pair in new_pairs if pair not in carried)
        removed = sorted(pair for pair in old_pairs if (self._new_path(pair[0]), self._new_path(pair[1]))
                         not in new_pairs)
        return {"added": [{"from": a, "to": b} for a, b in added],
                "removed": [{"from": a, "to": b} for a, b in removed]}

    def _files(self) -> dict:
        old_files, new_files = set(self.old.file_paths()), set(self.new.file_paths())
        arrived = set(self.file_moves.values())
        return {"added": sorted(new_files - old_files - arrived),
                "removed": sorted(old_files - new_files - set(self.file_moves)),
                "moved": [{"from": a, "to": b} for a, b in sorted(self.file_moves.items())]}

    def _cycles(self) -> dict:
        old_cycles = [[self._new_path(p) for p in cycle] for cycle in self.old.import_cycles()]
        new_cycles = self.new.import_cycles()
        old_cycle_of = {path: number for number, cycle in enumerate(old_cycles) for path in cycle}
        new_cycle_of = {path: number for number, cycle in enumerate(new_cycles) for path in cycle}

        def inside(cycle: list[str], cycle_of: dict[str, int]) -> bool:
            numbers = {cycle_of.get(path) for path in cycle}
            return len(numbers) == 1 and None not in numbers

        # A cycle is new when no cycle of the other side holds all its files (a grown one counts).
        added = [cycle for cycle in new_cycles if not inside(cycle, old_cycle_of)]
        removed = [original for cycle, original in zip(old_cycles, self.old.import_cycles())
                   if not inside(cycle, new_cycle_of)]
        return {"added": added, "removed": removed}

    def _communities(self) -> list[dict]:
        old_of: dict[str, int] = {}
        for number, record in enumerate(self.old.communities):
            for member in record.get("members") or []:
                old_of.setdefault(member, number)
        result = []
        matched: set[int] = set()
        for record in self.new.communities:
            members = record.get("members") or []
            overlap: Counter = Counter()
            for member in members:
                old_id = self.backward.get(member)
                number = old_of.get(old_id) if old_id is not None else None
                if number is not None:
                    overlap[number] += 1
            before = None
            shared = 0
            if overlap:
                number, shared = min(overlap.items(), key=lambda item: (-item[1], item[0]))
                before = self.old.communities[number]
                matched.add(number)
            old_size = len(before.get("members") or []) if before else 0
            joined, left = len(members) - shared, old_size - shared
            if joined or left:
                result.append({"id": record.get("id"), "label": record.get("label"),
                               "old_id": before.get("id") if before else None,
                               "old_label": before.get("label") if before else None,
                               "members": len(members), "old_members": old_size,
                               "joined": joined, "left": left, "changed": joined + left})
        for number, before in enumerate(self.old.communities):
            if number not in matched:
                size = len(before.get("members") or [])
                result.append({"id": None, "label": None, "old_id": before.get("id"),
                               "old_label": before.get("label"), "members": 0, "old_members": size,
                               "joined": 0, "left": size, "changed": size})
        result.sort(key=lambda r: (-r["changed"], r["id"] is None, r["id"] or "", r["old_id"] or ""))
        return result

    def _impact(self, added_calls: list[tuple[str, str]]) -> tuple[list[dict], bool]:
        """Symbols present on both sides whose number of transitive callers grew. Only what an
        added call can reach may have gained callers; those are counted nearest to a change first,
        within a work bound that keeps the whole linear (`complete` says whether it sufficed)."""
        new_callers, new_callees = self.new_links
        old_callers, _ = self.old_links
        budget = max(_IMPACT_WORK_MIN, _IMPACT_WORK_PER_CALL * (self.new.call_count + self.old.call_count))
        start = sorted({callee for _, callee in added_calls})
        order: list[str] = []
        seen = set(start)
        queue = deque(start)
        while queue:
            symbol = queue.popleft()
            order.append(symbol)
            for callee in new_callees.get(symbol, ()):
                if callee not in seen:
                    seen.add(callee)
                    queue.append(callee)
        grown = []
        complete = True
        for symbol in order:
            old_id = self.backward.get(symbol)
            if old_id is None:
                continue
            after, cost_after = _count_reaching(new_callers, symbol, budget)
            budget -= cost_after
            before, cost_before = _count_reaching(old_callers, old_id, budget)
            budget -= cost_before
            if budget <= 0:
                complete = False
                break
            if after > before:
                grown.append({"id": symbol, "old_id": old_id, "old": before, "new": after,
                              "growth": after - before})
        grown.sort(key=lambda r: (-r["growth"], -r["new"], r["id"]))
        return grown, complete

    def result(self) -> dict:
        self._match_symbols()
        symbols = self._symbols()
        calls, added_calls = self._calls()
        impact, complete = self._impact(added_calls)
        public_removed = [s["id"] for s in symbols["removed"] if s.get("exported")]
        return {"old": _describe(self.old), "new": _describe(self.new), "files": self._files(),
                "symbols": symbols, "calls": calls, "imports": self._imports(), "cycles": self._cycles(),
                "communities": self._communities(), "impact": impact, "impact_complete": complete,
                "public_removed": public_removed}


def _adjacency(code: CodeMap) -> tuple[dict[str, set[str]], dict[str, set[str]]]:
    callers: dict[str, set[str]] = {}
    callees: dict[str, set[str]] = {}
    for record in code.document.get("calls") or []:
        caller, callee = record["from"], record["to"]
        callers.setdefault(callee, set()).add(caller)
        callees.setdefault(caller, set()).add(callee)
    return callers, callees


def _count_reaching(callers: dict[str, set[str]], symbol: str, budget: int) -> tuple[int, int]:
    """How many symbols reach `symbol` by calls (itself not counted), and the calls looked at;
    stops early once the budget is spent."""
    seen = {symbol}
    stack = [symbol]
    cost = 0
    while stack and cost < budget:
        for caller in callers.get(stack.pop(), ()):
            cost += 1
            if caller not in seen:
                seen.add(caller)
                stack.append(caller)
    return len(seen) - 1, cost


# -- gates ------------------------------------------------------------------------------

def parse_gate(text: str) -> tuple[str, int | None]:
    """One `--fail-on` check: "added-cycles", "removed-public" or "impact-growth=N" (N >= 0)."""
    name, _, value = text.strip().partition("=")
    if name in ("added-cycles", "removed-public") and not value:
        return name, None
    if name == "impact-growth":
        if value.isdigit():
            return name, int(value)
        raise ValueError(f"impact-growth needs a whole number: {text!r} (for example impact-growth=50)")
    raise ValueError(f"unknown check {text!r} (one of {', '.join(GATES)})")


def check_gates(changes: dict, gates: Iterable[tuple[str, int | None]]) -> list[str]:
    """The failed checks, one sentence each (empty when all pass)."""
    failures = []
    for name, value in gates:
        if name == "added-cycles" and changes["cycles"]["added"]:
            count = len(changes["cycles"]["added"])
            failures.append(f"added-cycles: {count} import cycle{'s' if count != 1 else ''} added")
        elif name == "removed-public" and changes["public_removed"]:
            count = len(changes["public_removed"])
            failures.append(f"removed-public: {count} public symbol{'s' if count != 1 else ''} removed "
                            f"({', '.join(changes['public_removed'][:3])}{', ...' if count > 3 else ''})")
        elif name == "impact-growth" and value is not None:
            over = [r for r in changes["impact"] if r["growth"] > value]
            if over:
                top = over[0]
                failures.append(f"impact-growth: {len(over)} symbol{'s' if len(over) != 1 else ''} gained more "
                                f"than {value} transitive callers ({top['id']}: {top['old']} -> {top['new']})")
    return failures
