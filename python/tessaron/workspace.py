"""A repository kept analysed across edits.

    ws = tessaron.Workspace("path/to/repo")
    first = ws.refresh()          # first.changed lists every file
    ...                           # files are edited
    later = ws.refresh()          # later.document is the analysis of the tree as it is now

`refresh()` analyses the tree again and tells which files were added, modified or removed since
the previous refresh (every file on the first one); `ws.document` is the last document.
"""

from __future__ import annotations

import hashlib
import os
import threading
from dataclasses import dataclass, field

from ._tessaron_native import PyAnalysisConfig, analyze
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


# What is remembered of one file between refreshes: (size, mtime in ns, content digest).
_Stamp = tuple[int, int, bytes]


def _digest(path: str) -> bytes | None:
    try:
        with open(path, "rb", opener=lambda p, f: os.open(p, f | os.O_NOFOLLOW)) as handle:
            return hashlib.blake2b(handle.read(), digest_size=16).digest()
    except OSError:
        return None


class Workspace:
    """A repository analysed once and then again after edits, reusing what has not changed.

    `path` is the repository folder; `config` a PyAnalysisConfig (None for the defaults; its
    repo_path is replaced by path); `threads` as for `tessaron.analyze`. One refresh runs at a
    time: calls from several threads are serialised."""

    def __init__(self, path: str | os.PathLike[str], config: PyAnalysisConfig | None = None, *,
                 threads: int | None = None) -> None:
        self._path = os.fspath(path)
        self._config = config
        self._threads = threads
        self._lock = threading.Lock()
        self._stamps: dict[str, _Stamp] | None = None
        self._document: Document | None = None

    @property
    def path(self) -> str:
        return self._path

    @property
    def document(self) -> Document | None:
        """The document of the last refresh; None before the first."""
        return self._document

    def refresh(self) -> Refresh:
        """Analyses the tree as it is now and returns the document with the files changed since
        the previous refresh. KeyboardInterrupt stops it promptly and leaves the workspace as it was."""
        with self._lock:
            document = analyze(self._path, self._config, threads=self._threads)
            stamps = self._scan(document)
            previous = self._stamps
            if previous is None:
                added, modified, removed = sorted(stamps), [], []
            else:
                added = sorted(p for p in stamps if p not in previous)
                removed = sorted(p for p in previous if p not in stamps)
                modified = sorted(p for p, s in stamps.items() if p in previous and previous[p][2] != s[2])
            self._stamps = stamps
            self._document = document
            return Refresh(document, added, modified, removed)

    def _scan(self, document: Document) -> dict[str, _Stamp]:
        """The stamp of every file of the document; a file's contents are hashed again only when
        its size or modification time changed since the previous scan."""
        previous = self._stamps or {}
        stamps: dict[str, _Stamp] = {}
        for record in document["structure"]["files"]:
            rel = record["path"]
            full = os.path.join(self._path, rel)
            try:
                st = os.lstat(full)
            except OSError:
                stamps[rel] = (-1, -1, b"")
                continue
            old = previous.get(rel)
            if old is not None and old[0] == st.st_size and old[1] == st.st_mtime_ns:
                stamps[rel] = old
                continue
            stamps[rel] = (st.st_size, st.st_mtime_ns, _digest(full) or b"")
        return stamps
