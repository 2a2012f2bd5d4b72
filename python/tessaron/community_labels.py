"""Labels for communities seen without some of their members.

A community's label is drawn from all of its members: the type most of them belong to, else
their most common folder, else the common start of their names. With test code hidden, a
community of code and tests should be named after the code; `base_label` draws a label from
the members given, by the same rules, and `labels_without` relabels the communities that lose
members, keeping every label unique.
"""

from __future__ import annotations

import os
from collections import Counter
from typing import Callable, Iterable, Sequence

__all__ = ["base_label", "labels_without"]

# Folder names that say nothing of what a folder holds (compared in lower case).
GENERIC_FOLDERS = frozenset({"src", "lib", "app", "source", "sourcecode"})


def base_label(members: Sequence[tuple[str, str | None, str]]) -> str:
    """The label of members given as (name, parent, file), in member order: the enclosing type
    that at least three in ten of them share, else the last telling component of their most
    common folder, else their names' common start (3 characters or more, "_" trimmed at its
    end), else "Community (N members)"."""
    count = len(members)
    parents: Counter[str] = Counter(parent for _, parent, _ in members if parent)
    if parents:
        parent, most = _most_common(parents, [p for _, p, _ in members if p])
        if most >= 3 * count // 10:
            return parent.rpartition(".")[2]
    folders = [file.rpartition("/")[0] for _, _, file in members if "/" in file]
    if folders:
        folder, _ = _most_common(Counter(folders), folders)
        parts = [part for part in folder.split("/") if part.lower() not in GENERIC_FOLDERS]
        if parts:
            return parts[-1]
    names = [name for name, _, _ in members]
    if names:
        prefix = os.path.commonprefix(names)
        if len(prefix.encode("utf-8")) >= 3:
            return prefix.rstrip("_")
    return f"Community ({count} members)"


def _most_common(counts: Counter[str], order: list[str]) -> tuple[str, int]:
    """The most frequent value; on a tie, the first of them in `order`."""
    best = max(counts.values())
    return next(value for value in order if counts[value] == best), best


def labels_without(labels: Sequence[str], members: Sequence[Iterable[int]], hidden: Callable[[int], bool],
                   member: Callable[[int], tuple[str, str | None, str]]) -> dict[int, str]:
    """New labels (by community number) for the communities some but not all of whose members
    are `hidden`, drawn from the members left. A label already borne by another community is
    qualified with the largest remaining member's name, then numbered; a community keeps its
    label when the members left give the same one."""
    taken = set(labels)
    result: dict[int, str] = {}
    for number, listed in enumerate(members):
        listed = list(listed)
        kept = [m for m in listed if not hidden(m)]
        if not kept or len(kept) == len(listed):
            continue
        shown = [member(m) for m in kept]
        label = base_label(shown)
        if label == labels[number]:
            continue
        if label in taken:
            names = sorted({name for name, _, _ in shown}, key=lambda n: (-len(n), n))
            candidates = [f"{label}:{name}" for name in names if name != label]
            label = next((c for c in candidates if c not in taken), None) or next(
                f"{label} #{k}" for k in range(1, len(taken) + 2) if f"{label} #{k}" not in taken)
        taken.add(label)
        result[number] = label
    return result
