"""Watching a repository for edits: file events are filtered by the walk's rules (excluded
names and hidden folders never count), gathered into batches, and handed to one callback on
the watcher's own thread. While the callback runs (a refresh), new events pile up and come
out as the next single batch, so a burst of any size costs a few refreshes, not one each."""

from __future__ import annotations

import os
import threading
from typing import Callable, Collection, Iterable

from ..cli import EXCLUDED_NAMES

__all__ = ["Watcher", "ignored_path"]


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


class Watcher:
    """Watches `root` on a daemon thread and calls `on_change(paths)` with the sorted
    repository-relative paths of each batch of relevant changes. `debounce_ms` bounds how long
    a batch keeps gathering after its first event; `step_ms` is the quiet time that ends it."""

    def __init__(self, root: str, on_change: Callable[[list[str]], object], *,
                 excluded: Iterable[str] = (), debounce_ms: int = 400, step_ms: int = 10) -> None:
        self.root = os.path.abspath(root)
        self.on_change = on_change
        self.excluded = frozenset(EXCLUDED_NAMES) | frozenset(excluded)
        self.debounce_ms = debounce_ms
        self.step_ms = step_ms
        self.batches = 0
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
        import watchfiles

        try:
            changes = watchfiles.watch(self.root, watch_filter=self._relevant, debounce=self.debounce_ms,
                                       step=self.step_ms, stop_event=self._stop, rust_timeout=200,
                                       yield_on_timeout=True, raise_interrupt=False)
            for batch in changes:  # the first batch (maybe empty, at a timeout) comes once the watch is set up
                self._ready.set()
                if self._stop.is_set():
                    break
                if not batch:
                    continue
                paths = sorted({os.path.relpath(path, self.root).replace(os.sep, "/") for _, path in batch})
                self.batches += 1
                self.on_change(paths)
        except Exception as error:  # the folder vanished, the watch limit was reached, ...
            self.error = error
        finally:
            self._ready.set()

    def stop(self, timeout: float = 0.3) -> None:
        self._stop.set()
        if self._thread is not None:
            self._thread.join(timeout)
