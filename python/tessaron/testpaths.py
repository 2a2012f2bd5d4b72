"""Which repository paths hold test code.

The engine's own rule, the one that keeps test code out of the entry points of the
execution flows: a folder named `test`, `tests`, `spec`, `specs`, `__tests__` or
`TestHarness`, a .NET project folder ending in `.Test`/`.Tests`, or a file name with
`Test`, `Tests`, `Spec`, `Specs`, `_test` or `_spec` before a dot (any case). Views and
queries that leave test code out use this one function.
"""

from __future__ import annotations

from functools import lru_cache

from ._tessaron_native import is_test_path as _engine_is_test_path

__all__ = ["is_test_path"]


@lru_cache(maxsize=1 << 16)
def is_test_path(path: str) -> bool:
    """Whether `path` (a document's repository-relative path) holds test code."""
    return _engine_is_test_path(path)
