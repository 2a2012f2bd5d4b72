"""The repository's folders as boxes and how they depend on each other.

    from tessaron.architecture import architecture
    view = architecture(document)            # folders chosen automatically, tests left out
    view = architecture(document, depth=2)   # every folder two levels below the shared prefix

A box is a folder (with everything below it) or, when its sub-folders are boxes of
their own, only the files directly in it (and the sub-folders too small to get a box
when there are too many to draw). Boxes are sized by the symbols they
hold. Edges between boxes count file imports and calls (by tier); a cycle is a
group of boxes that reach each other through the edges kept by the filter.

The automatic choice starts from the folders every file shares and keeps
splitting the largest box into its sub-folders while it holds more than a
quarter of the code; when that would make more than MAX_BOXES boxes, its largest
sub-folders get boxes and the rest stay with its own files. A folder of vendored
code stays one box, and so do the files directly in one folder. Test code
(tessaron.testpaths.is_test_path) is left out unless asked for.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Iterable, Mapping

from .query import TIERS, _strongly_connected
from .testpaths import is_test_path

__all__ = ["Architecture", "Box", "Edge", "Prepared", "architecture", "max_depth", "render_text", "render_dot",
           "lowest_coverage", "MAX_BOXES", "EDGE_KINDS", "LOW_COVERAGE"]

MAX_BOXES = 40
SPLIT_SHARE = 0.25
EDGE_KINDS = ("imports", "calls", "both")
# Folders of other projects' code kept in the repository: one box each, never split automatically.
VENDORED = frozenset({"vendor", "third_party", "third-party", "thirdparty", "node_modules", "external", "extern"})


@dataclass
class Box:
    path: str            # the folder, "" for the repository's top folder
    whole: bool          # True: the folder and everything below it; False: only the files directly in it
    files: int = 0
    symbols: int = 0
    lines: int = 0
    grouped: int = 0     # sub-folders too small for a box of their own, shown with the own files
    # Calls its code makes (to any symbol, its own too) by tier, and its files with an import
    # resolved to a file of the repository.
    made: dict[str, int] = field(default_factory=lambda: {tier: 0 for tier in TIERS})
    importing: int = 0

    def coverage(self) -> float | None:
        """The share of the calls its code makes that were resolved through imports or types
        (tiers A and B) rather than guessed by name (tier C); None when it makes none. Call
        sites the engine could not link at all are not in the document and do not count."""
        total = sum(self.made.values())
        return (self.made["A"] + self.made["B"]) / total if total else None

    @property
    def label(self) -> str:
        name = self.path or "(top folder)"
        if self.whole:
            return name
        if self.grouped:
            return f"{name} (own files and {self.grouped} smaller folder{'s' if self.grouped != 1 else ''})"
        return name + " (own files)"


@dataclass
class Edge:
    source: int
    target: int
    imports: int = 0
    calls: dict[str, int] = field(default_factory=lambda: {tier: 0 for tier in TIERS})

    def weight(self, kinds: str = "both", min_tier: str = "C") -> int:
        total = self.imports if kinds in ("imports", "both") else 0
        if kinds in ("calls", "both"):
            total += sum(self.calls[tier] for tier in TIERS[:TIERS.index(min_tier) + 1])
        return total


@dataclass
class Architecture:
    boxes: list[Box]
    edges: list[Edge]               # sorted by (source, target); no edge from a box to itself
    file_box: dict[str, int]        # each file shown, to its box
    depth: int | None               # None when chosen automatically
    base: str                       # the folder every shown file shares
    hidden_files: int = 0           # test files left out
    hidden_symbols: int = 0

    def cycles(self, kinds: str = "both", min_tier: str = "C") -> list[list[int]]:
        """Groups of two or more boxes that depend on each other, through the edges
        that `kinds` and `min_tier` keep; each group sorted, the groups by their first box."""
        graph: dict[str, list[str]] = {}
        for edge in self.edges:
            if edge.weight(kinds, min_tier) > 0:
                graph.setdefault(_key(edge.source), []).append(_key(edge.target))
        groups = [sorted(int(node) for node in group) for group in _strongly_connected(graph) if len(group) > 1]
        return sorted(groups)


def _key(box: int) -> str:
    # Tarjan's helper sorts its nodes: fixed-width keys keep that order numeric.
    return f"{box:09d}"


def _folder(path: str) -> list[str]:
    return path.split("/")[:-1]


def _shared_prefix(folders: Iterable[list[str]]) -> list[str]:
    shared: list[str] | None = None
    for parts in folders:
        if shared is None:
            shared = list(parts)
            continue
        n = 0
        while n < len(shared) and n < len(parts) and shared[n] == parts[n]:
            n += 1
        del shared[n:]
        if not shared:
            break
    return shared or []


def _assign(folders: dict[str, list[str]], base: list[str], depth: int) -> dict[str, tuple[str, bool]]:
    """Each file to (box path, whole) for boxes `depth` folders below `base`."""
    result = {}
    for path, parts in folders.items():
        cut = len(base) + depth
        if len(parts) >= cut:
            result[path] = ("/".join(parts[:cut]), True)
        else:
            result[path] = ("/".join(parts), False)
    return result


def _assign_auto(folders: dict[str, list[str]], weight: dict[str, int], base: list[str],
                 grouped: dict[str, int] | None = None) -> dict[str, tuple[str, bool]]:
    """Splits the largest box while it holds more than SPLIT_SHARE of the code. When its
    sub-folders would make more than MAX_BOXES boxes, the largest of them become boxes and the
    rest join the files directly in it; `grouped` (if given) receives, for each such box of
    own files, how many sub-folders joined it."""
    total = sum(weight.values()) or 1
    # box path (as a tuple of folder names) -> its files
    boxes: dict[tuple[str, ...], list[str]] = {tuple(base): sorted(folders)}
    own: dict[tuple[str, ...], list[str]] = {}   # split boxes: the files directly in them
    joined: dict[tuple[str, ...], int] = {}      # split boxes: how many small sub-folders joined them
    while True:
        splittable = []
        for key, files in boxes.items():
            size = sum(weight[f] for f in files)
            if (size > SPLIT_SHARE * total and not (key and key[-1] in VENDORED)
                    and any(len(folders[f]) > len(key) for f in files)):
                splittable.append((-size, key))
        if not splittable:
            break
        splittable.sort()
        split = False
        for _, key in splittable:
            children: dict[tuple[str, ...], list[str]] = {}
            direct = []
            for f in boxes[key]:
                parts = folders[f]
                if len(parts) > len(key):
                    children.setdefault(tuple(parts[:len(key) + 1]), []).append(f)
                else:
                    direct.append(f)
            others = len(boxes) + len(own) - 1
            rest: list[tuple[str, ...]] = []
            if others + len(children) + (1 if direct else 0) > MAX_BOXES:
                # The largest sub-folders as boxes, the others with the files directly in it.
                room = MAX_BOXES - others - 1
                if room < 2:
                    continue
                order = sorted(children, key=lambda child: (-sum(weight[f] for f in children[child]), child))
                rest = order[room:]
                for child in rest:
                    direct.extend(children.pop(child))
            del boxes[key]
            boxes.update(children)
            if direct:
                own[key] = sorted(direct)
                if rest:
                    joined[key] = len(rest)
            split = True
            break
        if not split:
            break
    result = {}
    for key, files in boxes.items():
        for f in files:
            result[f] = ("/".join(key), True)
    for key, files in own.items():
        for f in files:
            result[f] = ("/".join(key), False)
    if grouped is not None:
        grouped.update({"/".join(key): count for key, count in joined.items()})
    return result


def _list(document: Any, key: str) -> list[Any]:
    value = document.get(key) if isinstance(document, dict) else None
    return value if isinstance(value, list) else []


class _Folders:
    """Files summed up by folder, for the views with or without test code: each folder's
    files, symbols and lines, and the imports and calls between folders. Every box is made
    of whole folders, so the views are built from these sums and not from each file."""

    def __init__(self) -> None:
        self.parts: dict[str, list[str]] = {}
        self.size: dict[str, list[int]] = {}             # folder -> [files, symbols, lines]
        self.made: dict[str, list[int]] = {}             # folder -> [calls made A, B, C, files importing]
        self.pairs: dict[tuple[str, str], list[int]] = {}  # -> [imports, calls A, calls B, calls C]
        self.files: list[tuple[str, str]] = []           # (path, folder), in the order given

    def add_file(self, path: str, folder: str, symbols: int, lines: int, made: list[int]) -> None:
        if folder not in self.parts:
            self.parts[folder] = folder.split("/") if folder else []
            self.size[folder] = [0, 0, 0]
            self.made[folder] = [0, 0, 0, 0]
        size = self.size[folder]
        size[0] += 1
        size[1] += symbols
        size[2] += lines
        for k in range(4):
            self.made[folder][k] += made[k]
        self.files.append((path, folder))

    def add_pair(self, a: str, b: str, counts: list[int]) -> None:
        if a == b:
            return
        found = self.pairs.get((a, b))
        if found is None:
            self.pairs[(a, b)] = list(counts)
        else:
            for k in range(4):
                found[k] += counts[k]


class Prepared:
    """What every view of one document is made from, read once: the files by folder, the
    test files apart, and the imports and calls between folders by tier."""

    def __init__(self, document: Mapping[str, Any]):
        structure = document.get("structure") if isinstance(document.get("structure"), dict) else {}
        paths: list[str] = []
        number: dict[str, int] = {}
        lines: list[int] = []

        def file(path: str) -> int:
            found = number.get(path)
            if found is None:
                found = number[path] = len(paths)
                paths.append(path)
                lines.append(0)
            return found

        for record in _list(structure, "files"):
            if isinstance(record, dict) and isinstance(record.get("path"), str):
                value = record.get("lines")
                lines[file(record["path"])] = value if isinstance(value, int) and not isinstance(value, bool) else 0
        symbol_file: dict[str, int] = {}
        weights: list[int] = []
        for record in _list(document, "symbols"):
            if isinstance(record, dict) and isinstance(record.get("id"), str) and isinstance(record.get("file"), str):
                f = file(record["file"])
                symbol_file.setdefault(record["id"], f)
                weights.extend([0] * (len(paths) - len(weights)))
                weights[f] += 1
        weights.extend([0] * (len(paths) - len(weights)))
        links: dict[tuple[int, int], list[int]] = {}
        imports = document.get("imports") if isinstance(document.get("imports"), dict) else {}
        for record in _list(imports, "file_imports"):
            if isinstance(record, dict):
                a, b = number.get(record.get("from")), number.get(record.get("to"))  # type: ignore[arg-type]
                if a is not None and b is not None and a != b:
                    links.setdefault((a, b), [0, 0, 0, 0])[0] += 1
        slot = {tier: k + 1 for k, tier in enumerate(TIERS)}
        made = [[0, 0, 0, 0] for _ in paths]
        for a, _ in links:
            made[a][3] = 1
        for record in _list(document, "calls"):
            if not isinstance(record, dict):
                continue
            column = slot.get(record.get("tier"))  # type: ignore[arg-type]
            a, b = symbol_file.get(record.get("from")), symbol_file.get(record.get("to"))  # type: ignore[arg-type]
            if column is not None and a is not None and b is not None:
                made[a][column - 1] += 1
                if a != b:
                    links.setdefault((a, b), [0, 0, 0, 0])[column] += 1
        self._build(paths, lines, weights, links, made)

    @classmethod
    def from_files(cls, paths: list[str], lines: list[int], symbols: list[int],
                   links: dict[tuple[int, int], list[int]], made: list[list[int]]) -> "Prepared":
        """From files already numbered: their paths, lines and symbols, for pairs of file
        numbers [imports, calls A, calls B, calls C], and for each file [calls made A, B, C,
        1 if it has an import resolved to a file of the repository else 0]."""
        prepared = cls.__new__(cls)
        prepared._build(paths, lines, symbols, links, made)
        return prepared

    def _build(self, paths: list[str], lines: list[int], symbols: list[int],
               links: dict[tuple[int, int], list[int]], made: list[list[int]]) -> None:
        self.code, self.all = _Folders(), _Folders()
        self.hidden_files = self.hidden_symbols = 0
        folder_of: list[str] = []
        test: list[bool] = []
        for f, path in enumerate(paths):
            folder = path.rsplit("/", 1)[0] if "/" in path else ""
            folder_of.append(folder)
            is_test = is_test_path(path)
            test.append(is_test)
            self.all.add_file(path, folder, symbols[f], lines[f], made[f])
            if is_test:
                self.hidden_files += 1
                self.hidden_symbols += symbols[f]
            else:
                self.code.add_file(path, folder, symbols[f], lines[f], made[f])
        for (a, b), counts in links.items():
            self.all.add_pair(folder_of[a], folder_of[b], counts)
            if not test[a] and not test[b]:
                self.code.add_pair(folder_of[a], folder_of[b], counts)


def architecture(document: "Mapping[str, Any] | Prepared", *, depth: int | None = None,
                 include_tests: bool = False) -> Architecture:
    """The folder view of an analysis document (the dict that analyze() returns or
    read_document() reads, or a Prepared one when several views are wanted).
    `depth` fixes the boxes that many folders below the shared prefix; None
    chooses them automatically."""
    if depth is not None and depth < 0:
        raise ValueError("depth must be at least 0")
    prepared = document if isinstance(document, Prepared) else Prepared(document)
    folders = prepared.all if include_tests else prepared.code
    weight = {folder: size[1] for folder, size in folders.size.items()}
    base = _shared_prefix(folders.parts.values())
    grouped: dict[str, int] = {}
    assigned = (_assign(folders.parts, base, depth) if depth is not None
                else _assign_auto(folders.parts, weight, base, grouped))

    # Folders without code (documents, templates, data) make no box.
    sums: dict[tuple[str, bool], list[int]] = {}
    for folder, key in assigned.items():
        total = sums.setdefault(key, [0] * 7)
        for k in range(3):
            total[k] += folders.size[folder][k]
            total[3 + k] += folders.made[folder][k]
        total[6] += folders.made[folder][3]
    keys = sorted(key for key, total in sums.items() if total[1] > 0)
    number = {key: k for k, key in enumerate(keys)}
    boxes = []
    for path, whole in keys:
        total = sums[(path, whole)]
        boxes.append(Box(path, whole, files=total[0], symbols=total[1], lines=total[2],
                         grouped=0 if whole else grouped.get(path, 0), made=dict(zip(TIERS, total[3:6])),
                         importing=total[6]))
    folder_box = {folder: number[key] for folder, key in assigned.items() if key in number}
    file_box = {path: folder_box[folder] for path, folder in folders.files if folder in folder_box}

    edges: dict[tuple[int, int], Edge] = {}
    for (a_folder, b_folder), counts in folders.pairs.items():
        a, b = folder_box.get(a_folder), folder_box.get(b_folder)
        if a is None or b is None or a == b:
            continue
        found = edges.get((a, b))
        if found is None:
            found = edges[(a, b)] = Edge(a, b)
        found.imports += counts[0]
        for k, tier in enumerate(TIERS):
            found.calls[tier] += counts[k + 1]
    hidden = (0, 0) if include_tests else (prepared.hidden_files, prepared.hidden_symbols)
    return Architecture(boxes=boxes, edges=[edges[key] for key in sorted(edges)], file_box=file_box,
                        depth=depth, base="/".join(base), hidden_files=hidden[0], hidden_symbols=hidden[1])


def max_depth(document: "Mapping[str, Any] | Prepared", include_tests: bool = False) -> int:
    """How many folder levels there are below the shared prefix (the deepest useful depth)."""
    prepared = document if isinstance(document, Prepared) else Prepared(document)
    folders = prepared.all if include_tests else prepared.code
    base = len(_shared_prefix(folders.parts.values()))
    return max((len(parts) - base for parts in folders.parts.values()), default=0)


# -- text and DOT ------------------------------------------------------------------------

# A box is a blind spot when fewer than this share of its calls were resolved (with at
# least COVERAGE_MIN_CALLS calls to judge by).
LOW_COVERAGE = 0.5
COVERAGE_MIN_CALLS = 5


def lowest_coverage(view: Architecture, count: int = 5) -> list[int]:
    """The boxes with the lowest share of calls resolved (making at least COVERAGE_MIN_CALLS
    calls), lowest first, at most `count`."""
    judged = [(share, view.boxes[b].path, b) for b in range(len(view.boxes))
              if sum(view.boxes[b].made.values()) >= COVERAGE_MIN_CALLS
              and (share := view.boxes[b].coverage()) is not None]
    return [b for _, _, b in sorted(judged)[:count]]


def _share(value: float | None) -> str:
    return "-" if value is None else f"{round(100 * value)}%"


def _hidden_note(view: Architecture) -> str:
    if not view.hidden_files:
        return ""
    return f"{view.hidden_files:,} test files ({view.hidden_symbols:,} symbols) left out"


def render_text(view: Architecture, *, kinds: str = "both", min_tier: str = "C") -> str:
    """Boxes largest first with their dependencies, then the cycles."""
    out = []
    how = "chosen automatically" if view.depth is None else f"depth {view.depth}"
    note = _hidden_note(view)
    out.append(f"{len(view.boxes)} folders ({how}){'; ' + note if note else ''}")
    outgoing: dict[int, list[tuple[int, int]]] = {}
    incoming: dict[int, int] = {}
    for e in view.edges:
        w = e.weight(kinds, min_tier)
        if w:
            outgoing.setdefault(e.source, []).append((w, e.target))
            incoming[e.target] = incoming.get(e.target, 0) + w
    boxes = view.boxes
    order = sorted(range(len(boxes)), key=lambda b: (-boxes[b].symbols, boxes[b].path, boxes[b].whole))
    rows = [["FOLDER", "FILES", "SYMBOLS", "IN", "OUT", "RESOLVED", "DEPENDS ON (weight)"]]
    for b in order:
        box = view.boxes[b]
        targets = sorted(outgoing.get(b, []), key=lambda item: (-item[0], view.boxes[item[1]].path))
        shown = ", ".join(f"{view.boxes[t].label} ({w:,})" for w, t in targets[:6])
        if len(targets) > 6:
            shown += f", +{len(targets) - 6} more"
        rows.append([box.label, f"{box.files:,}", f"{box.symbols:,}", f"{incoming.get(b, 0):,}",
                     f"{sum(w for w, _ in outgoing.get(b, [])):,}", _share(box.coverage()), shown])
    widths = [max(len(row[k]) for row in rows) for k in range(6)]
    for row in rows:
        cells = [row[0].ljust(widths[0])] + [row[k].rjust(widths[k]) for k in range(1, 6)] + [row[6]]
        out.append("  ".join(cells).rstrip())
    low = lowest_coverage(view)
    if low:
        out.append("")
        out.append("RESOLVED: the share of a folder's calls resolved through imports or types (tiers A, B) "
                   "rather than guessed by name (C); call sites not linked at all are not counted.")
        out.append("Lowest: " + ", ".join(f"{view.boxes[b].label} ({_share(view.boxes[b].coverage())})"
                                          for b in low))
    cycles = view.cycles(kinds, min_tier)
    if cycles:
        out.append("")
        out.append(f"{len(cycles)} cycle{'s' if len(cycles) != 1 else ''} between folders:")
        for group in cycles:
            out.append("  " + " <-> ".join(view.boxes[b].label for b in group))
    else:
        out.append("")
        out.append("No cycles between folders.")
    return "\n".join(out) + "\n"


def render_dot(view: Architecture, *, kinds: str = "both", min_tier: str = "C") -> str:
    """A DOT digraph: boxes sized by symbols, edges labelled by weight, cycles in red."""
    from .export import _dot_label

    member: dict[int, int] = {}
    for n, group in enumerate(view.cycles(kinds, min_tier)):
        for b in group:
            member[b] = n
    out = ["digraph architecture {", "  rankdir=TB;",
           '  node [shape=box, style="rounded,filled", fillcolor="#eef3fb", fontname="Helvetica"];',
           '  edge [color="#7d8793", fontname="Helvetica", fontsize=10];']
    largest = max((box.symbols for box in view.boxes), default=1) or 1
    for b, box in enumerate(view.boxes):
        scale = 0.6 + 1.4 * (box.symbols / largest) ** 0.5
        colour = ', color="#cf222e", penwidth=2' if b in member else ""
        out.append(f"  b{b} [label={_dot_label(box.label, f'{box.symbols:,} symbols')}, "
                   f"width={scale:.2f}{colour}];")
    for e in view.edges:
        w = e.weight(kinds, min_tier)
        if not w:
            continue
        cyclic = member.get(e.source, -1) >= 0 and member.get(e.source) == member.get(e.target, -2)
        width = 1 + min(4.0, w ** 0.5 / 4)
        style = ', color="#cf222e"' if cyclic else ""
        out.append(f'  b{e.source} -> b{e.target} [label="{w}", penwidth={width:.1f}{style}];')
    out.append("}")
    return "\n".join(out) + "\n"
