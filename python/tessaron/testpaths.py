"""Which repository paths hold test code, and a view of a document without it.

The engine's own rule, the one that keeps test code out of the entry points of the
execution flows: a folder named `test`, `tests`, `__tests__` or `TestHarness` (or the
behaviour-test counterparts of the first two), a .NET project folder ending in
`.Test`/`.Tests`, or a file name with `Test`, `Tests` or `_test` (or their behaviour-test
counterparts) before a dot (any case). Views and
queries that leave test code out use this one function.
"""

from __future__ import annotations

from functools import lru_cache
from typing import Any

from ._tessaron_native import is_test_path as _engine_is_test_path

__all__ = ["is_test_path", "without_tests"]


@lru_cache(maxsize=1 << 16)
def is_test_path(path: str) -> bool:
    """Whether `path` (a document's repository-relative path) holds test code."""
    return _engine_is_test_path(path)


def _is_test_file(path: Any) -> bool:
    return isinstance(path, str) and is_test_path(path)


def without_tests(document: dict[str, Any]) -> dict[str, Any]:
    """A shallow copy of an analysis document with test code left out; the document given is
    not changed. Files, folders and symbols under a test path go, with every call and import
    that touches them; communities keep their other members (and their ids) and vanish when
    none is left; an execution flow with a test step goes whole. `tests_left_out` counts
    what was left out (files, symbols, calls, imports, communities, processes)."""
    symbols = document.get("symbols") or []
    kept_symbols = [s for s in symbols if not (isinstance(s, dict) and _is_test_file(s.get("file")))]
    dropped = {s.get("id") for s in symbols if isinstance(s, dict) and _is_test_file(s.get("file"))}
    calls = document.get("calls") or []
    kept_calls = [c for c in calls
                  if not (isinstance(c, dict) and (c.get("from") in dropped or c.get("to") in dropped))]

    view = dict(document, symbols=kept_symbols, calls=kept_calls)
    left_out = {"files": 0, "symbols": len(symbols) - len(kept_symbols), "calls": len(calls) - len(kept_calls),
                "imports": 0, "communities": 0, "processes": 0}

    structure = document.get("structure")
    if isinstance(structure, dict):
        files = structure.get("files") or []
        kept_files = [f for f in files if not (isinstance(f, dict) and _is_test_file(f.get("path")))]
        folders = structure.get("folders") or []
        kept_folders = [f for f in folders if not (isinstance(f, dict) and _is_test_folder(f.get("path")))]
        left_out["files"] = len(files) - len(kept_files)
        view["structure"] = dict(structure, files=kept_files, folders=kept_folders)

    imports = document.get("imports")
    if isinstance(imports, dict):
        file_imports = imports.get("file_imports") or []
        kept_imports = [i for i in file_imports if not (isinstance(i, dict) and (
            _is_test_file(i.get("from")) or _is_test_file(i.get("to"))))]
        left_out["imports"] = len(file_imports) - len(kept_imports)
        view["imports"] = dict(imports, file_imports=kept_imports)

    if dropped:
        communities = []
        for record in document.get("communities") or []:
            members = record.get("members") if isinstance(record, dict) else None
            if isinstance(members, list):
                remaining = [m for m in members if m not in dropped]
                if not remaining:
                    left_out["communities"] += 1
                    continue
                if len(remaining) != len(members):
                    record = dict(record, members=remaining)
            communities.append(record)
        view["communities"] = communities
        processes = []
        for record in document.get("processes") or []:
            steps = record.get("steps") if isinstance(record, dict) else None
            if isinstance(steps, list) and any(step in dropped for step in steps):
                left_out["processes"] += 1
                continue
            processes.append(record)
        view["processes"] = processes
    view["tests_left_out"] = left_out
    return view


def _is_test_folder(path: Any) -> bool:
    # A folder holds test code when a file directly inside it would.
    return isinstance(path, str) and is_test_path(path + "/x")
