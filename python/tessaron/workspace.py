"""A repository kept analysed across edits.

    ws = tessaron.Workspace("path/to/repo")
    first = ws.refresh()          # first.changed lists every file
    ...                           # files are edited
    later = ws.refresh()          # later.document is the analysis of the tree as it is now

`refresh()` analyses the tree again and tells which files were added, modified or removed since
the previous refresh (every file on the first one); `ws.document` is the last document.
"""

from __future__ import annotations

import os
import threading
from dataclasses import dataclass, field
from typing import Any, Callable, Mapping

from ._tessaron_native import FactCache, PyAnalysisConfig, analyze
from .records import Document

__all__ = ["Refresh", "Workspace"]


@dataclass(frozen=True)
class Refresh:
    """What one `Workspace.refresh()` produced."""

    #: The analysis of the tree as it was read by this refresh.
    document: Document
    #: Repository paths added since the previous refresh (all of them on the first), sorted.
    added: list[str] = field(default_factory=list)
    #: Repository paths whose contents changed since the previous refresh, sorted.
    modified: list[str] = field(default_factory=list)
    #: Repository paths that are gone since the previous refresh, sorted.
    removed: list[str] = field(default_factory=list)

    @property
    def changed(self) -> list[str]:
        """Every path added, modified or removed, sorted."""
        return sorted({*self.added, *self.modified, *self.removed})


class Workspace:
    """A repository analysed once and then again after edits: each refresh reads and parses only the
    files whose size, times or contents changed, and recomputes the repository-wide results (imports,
    calls, communities, flows) from the facts kept of every file. The document equals that of a cold
    `tessaron.analyze` of the tree as it is (metadata aside).

    `path` is the repository folder; `config` a PyAnalysisConfig (None for the defaults; its
    repo_path is replaced by path); `threads` as for `tessaron.analyze`. One refresh runs at a
    time: calls from several threads are serialised. With `keep_document` false the workspace
    does not hold on to the last document (`document` stays None): whoever refreshes keeps what
    it needs of it, and the rest is freed. With `call_columns` / `symbol_columns` /
    `import_columns` the documents give their calls / symbols / file imports by field (see those
    keywords of `tessaron.analyze`), for a `tessaron.query.CodeMap` to index. `cache` is a FactCache
    to start from (one loaded from a cache file: the first refresh then reads only the files changed
    since it was written)."""

    def __init__(self, path: str | os.PathLike[str], config: PyAnalysisConfig | None = None, *,
                 threads: int | None = None, keep_document: bool = True, call_columns: bool = False,
                 symbol_columns: bool = False, import_columns: bool = False,
                 cache: FactCache | None = None) -> None:
        self._path = os.fspath(path)
        self._config = config
        self._threads = threads
        self._lock = threading.Lock()
        self._cache = cache if cache is not None else FactCache()
        self._document: Document | None = None
        self._keep_document = keep_document
        self._call_columns = call_columns
        self._symbol_columns = symbol_columns
        self._import_columns = import_columns

    @property
    def path(self) -> str:
        return self._path

    def with_cache(self, use: Callable[[FactCache], Any]) -> Any:
        """`use(cache)` with the workspace's facts, between refreshes (e.g. to write them to a file)."""
        with self._lock:
            return use(self._cache)

    @property
    def document(self) -> Document | None:
        """The document of the last refresh; None before the first."""
        return self._document

    def refresh(self, calls_ready: Callable[[dict[str, Any]], None] | None = None, *,
                overlay: Mapping[str, str | bytes] | None = None) -> Refresh:
        """Analyses the tree as it is now and returns the document with the files changed since
        the previous refresh. KeyboardInterrupt stops it promptly and leaves the workspace as it was.

        `calls_ready`, when given, is called once the calls are resolved (before communities and
        flows) with what changed in the symbols and calls since the previous refresh, when that one
        was given a `calls_ready` too (see `tessaron.analyze`; `CodeMap.patched` applies it).

        `overlay` maps repository paths to contents read in place of those files' own (an
        editor's unsaved buffers); a file whose contents differ from the previous refresh's,
        buffer or disk, counts as modified. Nothing is written to the tree."""
        with self._lock:
            document = analyze(self._path, self._config, threads=self._threads, cache=self._cache,
                               calls_ready=calls_ready, call_columns=self._call_columns,
                               symbol_columns=self._symbol_columns, import_columns=self._import_columns,
                               overlay=dict(overlay) if overlay else None)
            added, modified, removed = self._cache.changes()
            if self._keep_document:
                self._document = document
            return Refresh(document, added, modified, removed)
