"""Watching a repository for edits: file events are filtered by the walk's rules (excluded
names and hidden folders never count), gathered into batches, and handed to one callback on
the watcher's own thread. While the callback runs (a refresh), new events pile up and come
out as the next single batch, so a burst of any size costs a few refreshes, not one each."""

from __future__ import annotations

import contextlib
import os
import stat
import threading
from typing import Callable, Collection, Iterable, Iterator

from ..cli import EXCLUDED_NAMES

__all__ = ["Watcher", "folder_identity", "ignored_path"]


def ignored_path(relative: str, excluded: Collection[str] = EXCLUDED_NAMES, *, is_dir: bool | None = None) -> bool:
    """Whether a change at a repository-relative path cannot matter to the analysis: a part of
    it is an excluded name, or a folder on the way is hidden (a name starting with "."). A hidden
    file counts (the walk reads hidden files); the last part counts as a folder when `is_dir`."""
    parts = [part for part in relative.replace(os.sep, "/").split("/") if part not in ("", ".")]
    if not parts or parts[0] == "..":
        return True
    for position, part in enumerate(parts):
        if part in excluded:
            return True
        last = position == len(parts) - 1
        if part.startswith(".") and (not last or is_dir):
            return True
    return False


def walk_tree(root: str, excluded: Collection[str],
              unreadable: Callable[[str, OSError], None] | None = None) -> Iterator[tuple[str, os.stat_result]]:
    """Every folder and regular file under `root` that the analysis walks, as (relative path,
    status) pairs, depth first in name order; links, special files, excluded names and hidden
    folders are passed over. `unreadable(relative, error)` hears of a folder that cannot be listed."""
    pending = [""]
    while pending:
        relative = pending.pop()
        try:
            entries = sorted(os.scandir(os.path.join(root, relative) if relative else root), key=lambda e: e.name)
        except OSError as error:
            if unreadable is not None:
                unreadable(relative, error)
            continue
        folders = []
        for entry in entries:
            path = f"{relative}/{entry.name}" if relative else entry.name
            try:
                status = entry.stat(follow_symlinks=False)
            except OSError:
                continue
            if stat.S_ISDIR(status.st_mode):
                if not ignored_path(path, excluded, is_dir=True):
                    yield path, status
                    folders.append(path)
            elif stat.S_ISREG(status.st_mode) and not ignored_path(path, excluded, is_dir=False):
                yield path, status
        pending.extend(reversed(folders))


class Watcher:
    """Watches `root` on a daemon thread and calls `on_change(paths)` with the sorted
    repository-relative paths of each batch of relevant changes. `debounce_ms` bounds how long
    a batch keeps gathering after its first event; `step_ms` is the quiet time that ends it.

    A root that goes away (deleted, renamed away, replaced by another folder) ends the watch
    with a call `on_change([])`; the watcher then looks for the folder every `poll_seconds` and,
    once a folder is there again, watches it and calls `on_change([])` once more. A watch that
    cannot be set up on a folder that is there ends the watcher: `error` says why, and
    `on_error` (when given) is called with it."""

    def __init__(self, root: str, on_change: Callable[[list[str]], object], *,
                 excluded: Iterable[str] = (), debounce_ms: int = 400, step_ms: int = 10,
                 poll_seconds: float = 0.5, on_error: Callable[[BaseException], object] | None = None) -> None:
        self.root = os.path.abspath(root)
        self.on_change = on_change
        self.on_error = on_error
        self.excluded = frozenset(EXCLUDED_NAMES) | frozenset(excluded)
        self.debounce_ms = debounce_ms
        self.step_ms = step_ms
        self.poll_seconds = poll_seconds
        self.batches = 0
        #: How many times a watch was set up (1 unless the folder went away and came back).
        self.watches = 0
        self._stop = threading.Event()
        self._ready = threading.Event()
        self._thread: threading.Thread | None = None
        self.error: BaseException | None = None

    def _relevant(self, change: object, path: str) -> bool:
        relative = os.path.relpath(path, self.root)
        is_dir = None
        name = os.path.basename(path)
        if name.startswith("."):
            is_dir = os.path.isdir(path) and not os.path.islink(path)
        return not ignored_path(relative, self.excluded, is_dir=is_dir)

    def start(self) -> "Watcher":
        import watchfiles  # noqa: F401  (fails here, on the caller's thread, when it is missing)

        self._thread = threading.Thread(target=self._run, name="tessaron-watch", daemon=True)
        self._thread.start()
        self._ready.wait(5.0)
        return self

    def _run(self) -> None:
        try:
            gone = False
            while not self._stop.is_set():
                identity = folder_identity(self.root)
                if identity is None:
                    if not gone:
                        gone = True
                        self.on_change([])  # the owner learns that the folder is gone
                    self._ready.set()
                    self._stop.wait(self.poll_seconds)
                    continue
                try:
                    self._watch(identity)
                except Exception as error:  # the watch limit was reached, ...
                    if folder_identity(self.root) is not None:
                        self.error = error
                        if self.on_error is not None:
                            self.on_error(error)
                        return
                    # the folder went while the watch was set up: wait for it as for any folder gone
                gone = False
        finally:
            self._ready.set()

    def _watch(self, identity: tuple[int, int]) -> None:
        """Watches the folder `identity` names until it is gone or replaced, or the watcher stops."""
        import watchfiles

        changes = watchfiles.watch(self.root, watch_filter=self._relevant, debounce=self.debounce_ms,
                                   step=self.step_ms, stop_event=self._stop, rust_timeout=200,
                                   yield_on_timeout=True, raise_interrupt=False)
        # Closed on the way out, whatever ends the loop: the watch's descriptors go with it.
        with contextlib.closing(changes):
            first = True
            for batch in changes:  # the first batch (maybe empty, at a timeout) comes once the watch is set up
                if first:
                    first = False
                    self.watches += 1
                    self._ready.set()
                    if self.watches > 1:  # a folder back, or another in its place: read it all again
                        self.on_change([])
                if self._stop.is_set():
                    return
                if folder_identity(self.root) != identity:  # its last events say nothing of a new folder
                    return
                if not batch:
                    continue
                paths = sorted({os.path.relpath(path, self.root).replace(os.sep, "/") for _, path in batch})
                self.batches += 1
                self.on_change(paths)

    def stop(self, timeout: float = 0.3) -> None:
        self._stop.set()
        if self._thread is not None:
            self._thread.join(timeout)


def folder_identity(path: str) -> tuple[int, int] | None:
    """The device and inode of the folder at `path` (links followed), or None when there is none."""
    try:
        status = os.stat(path)
    except (OSError, ValueError):
        return None
    return (status.st_dev, status.st_ino) if stat.S_ISDIR(status.st_mode) else None
