"""The warm graph: a Workspace analysed once, refreshed after edits, with the indexed CodeMap
of its latest document and what the last refresh changed.

Readers take `live.code` once per question and use that object throughout: a refresh builds
the next CodeMap aside and swaps the reference, so an answer never mixes two generations.

A refresh swaps twice. As soon as the engine has resolved the calls of the edited tree, the
current map patched with the symbols and calls that changed goes in (`code.pending` is true: the
communities, flows and statistics are still those of the previous document); when the whole
document is done, its map replaces the patch. A failed refresh puts the previous map back.

A served folder that is deleted or renamed away is not a tree without files: from the moment it
is gone every question gets RootUnavailable (nothing is answered from a graph of nothing, nor
from the old graph as if it were current), until a refresh finds the folder back.

An editor's open files are analysed from their buffers: `set_buffer` gives a file's unsaved
contents (None gives it back to the disk), every refresh from then on reads them in place of the
file's own (the tree is never written), and a thread of the graph's own refreshes after each
change of buffers, a burst of changes in one refresh. `wait_for_buffers` waits for the refresh
that read the buffers as they are now, so that a question asked after an edit is answered on it.

With a GraphStore, `start()` begins from what an earlier run kept: the stored graph when the
tree is as it was then (no analysis at all; the cached facts are loaded by the next refresh), else
an analysis that reads only the files changed since the facts were written. `save()` then keeps
the facts and the graph of that first analysis for the next run."""

from __future__ import annotations

import marshal
import os
import sys
import threading
import time
from dataclasses import dataclass, field
from datetime import datetime, timezone
from typing import Any, Callable, Sequence, cast

from .._tessaron_native import PyAnalysisConfig, return_free_memory
from ..query import CodeMap
from ..safe_text import visible
from ..workspace import Workspace
from .stored import Fingerprint, GraphStore
from .watch import folder_identity

__all__ = ["Change", "LiveGraph", "RootUnavailable", "call_mode"]


def call_mode(config: PyAnalysisConfig) -> str:
    """Asks for typed call resolution when the engine offers it; the name mode otherwise.
    Returns the mode in use."""
    if hasattr(config, "call_resolution"):
        try:
            config.call_resolution = "typed"
        except (ValueError, TypeError):
            pass
        return str(config.call_resolution)
    return "name"


class RootUnavailable(RuntimeError):
    """The served folder is gone (deleted, or renamed away): no question can be answered until it
    is back."""


@dataclass(frozen=True)
class Change:
    """What one refresh changed: the files, and the symbols of those files that appeared or went."""

    generation: int
    refreshed_at: str
    seconds: float
    added: list[str] = field(default_factory=list)
    modified: list[str] = field(default_factory=list)
    removed: list[str] = field(default_factory=list)
    symbols_added: list[str] = field(default_factory=list)
    symbols_removed: list[str] = field(default_factory=list)
    symbols_before: int = 0
    symbols_after: int = 0
    calls_before: int = 0
    calls_after: int = 0


def _symbol_ids(code: CodeMap | None, paths: Sequence[str]) -> set[str]:
    if code is None:
        return set()
    return {record["id"] for path in paths for record in code.symbols_in_file(path)}


class LiveGraph:
    """A repository's analysis kept in memory. `refresh()` re-reads the tree (the workspace
    re-parses only what changed when it can) and replaces `code`; refreshes are serialised.
    `listeners` are called with each Change after the new graph is in place."""

    #: At most this many changed files have their symbols compared in a Change (the files are all listed).
    SYMBOL_DIFF_FILES = 2000

    def __init__(self, root: str | os.PathLike[str], config: PyAnalysisConfig | None = None, *,
                 threads: int | None = None, log: Callable[[str], None] | None = None,
                 store: Callable[[PyAnalysisConfig, str], GraphStore] | None = None, keeps: bool = True) -> None:
        self.root = os.path.abspath(os.fspath(root))
        self.config = config if config is not None else PyAnalysisConfig(repo_path=self.root)
        self.call_mode = call_mode(self.config)
        self._threads = threads
        self.workspace = self._new_workspace()
        #: Where the facts and graph are kept between runs (`store` makes it for the settings in use),
        #: and whether this graph writes them (`keeps`) or only starts from them.
        self.store = store(self.config, self.call_mode) if store is not None else None
        self._keeps = keeps
        #: Whether the graph is the stored one (no analysis since the start).
        self.from_store = False
        #: How many analyses the workspace ran.
        self.analyses = 0
        self._facts_pending = False
        self._fingerprint: Fingerprint | None = None
        self._unsaved: tuple[dict[str, Any] | None, Fingerprint] | None = None
        self._last_read_buffers = False
        self.code: CodeMap | None = None
        #: The map of the last whole document (`code` is a patch of it while a refresh is pending).
        self.settled: CodeMap | None = None
        #: Seconds from the start of the last refresh to its patched graph (None when it had none).
        self.patch_seconds: float | None = None
        self.change: Change | None = None
        self.listeners: list[Callable[[Change], None]] = []
        self._lock = threading.Lock()
        self._generation = 0
        self._log = log
        #: Why no question can be answered now (the folder is gone), or None.
        self.unavailable: str | None = None
        # Buffers: repository path -> contents read in place of the file's; `_buffers_version`
        # counts their changes, `_buffers_read` is the version the last refresh read (or failed on).
        self._buffers: dict[str, str] = {}
        self._buffers_changed = threading.Condition()
        self._buffers_version = 0
        self._buffers_read = 0
        self._buffer_thread: threading.Thread | None = None

    def _new_workspace(self, cache: Any = None) -> Workspace:
        # The graph keeps what its questions need; the document itself is let go after each refresh.
        return Workspace(self.root, self.config, threads=self._threads, keep_document=False, call_columns=True,
                         symbol_columns=True, import_columns=True, cache=cache)

    @property
    def generation(self) -> int:
        return self._generation

    def current(self) -> CodeMap:
        """The graph to answer from. Raises RootUnavailable while the served folder is gone: a
        stat per question, so that the answers stop the moment it goes, not at the next refresh."""
        if self.unavailable is not None or folder_identity(self.root) is None:
            raise RootUnavailable(self._gone_message())
        code = self.code
        if code is None:
            raise RuntimeError("the repository has not been analysed yet")
        return code

    def _gone_message(self) -> str:
        return (f"the served folder {visible(self.root)} is gone (deleted or renamed away); "
                f"answers resume once it is back")

    # -- buffers ---------------------------------------------------------------------------

    @property
    def buffers(self) -> dict[str, str]:
        """A copy of the buffers read in place of their files."""
        with self._buffers_changed:
            return dict(self._buffers)

    def set_buffer(self, path: str, text: str | None) -> None:
        """Gives the repository file `path` the contents `text` (None: its own on disk again) and
        has the graph refreshed on the thread of the buffers. A file the tree does not hold (or
        that the analysis passes over) is not analysed for a buffer either."""
        with self._buffers_changed:
            if self._buffers.get(path) == text:
                return
            if text is None:
                del self._buffers[path]
            else:
                self._buffers[path] = text
            self._buffers_version += 1
            self._buffers_changed.notify_all()
            if self._buffer_thread is None:
                self._buffer_thread = threading.Thread(target=self._refresh_buffers, name="tessaron-buffers",
                                                       daemon=True)
                self._buffer_thread.start()

    def wait_for_buffers(self, timeout: float | None = None) -> bool:
        """Waits until a refresh has read the buffers as they are now; False when `timeout`
        seconds passed first."""
        with self._buffers_changed:
            wanted = self._buffers_version
            return self._buffers_changed.wait_for(lambda: self._buffers_read >= wanted, timeout)

    def _refresh_buffers(self) -> None:
        while True:
            with self._buffers_changed:
                self._buffers_changed.wait_for(lambda: self._buffers_read < self._buffers_version)
            self.refresh_for(())

    def _read_buffers(self) -> tuple[int, dict[str, str]]:
        with self._buffers_changed:
            return self._buffers_version, dict(self._buffers)

    def _buffers_done(self, version: int) -> None:
        with self._buffers_changed:
            if version > self._buffers_read:
                self._buffers_read = version
                self._buffers_changed.notify_all()

    # -- the store -------------------------------------------------------------------------

    def start(self) -> Change:
        """The first graph: the stored one when the tree is as it was when that was analysed,
        else an analysis of the tree (which reads only the files changed since the cached facts
        were written). Without a store, a plain `refresh()`."""
        store = self.store
        if store is None:
            return self.refresh()
        with self._lock:
            started = time.monotonic()
            fingerprint = store.fingerprint()
            document, problem = store.load_graph(fingerprint)
            if problem is not None:
                self._say(f"warning: {problem}")
            code = None
            if document is not None:
                try:
                    code = CodeMap(document, lean=True, checked=True)
                except Exception as error:  # a document this engine does not read
                    self._say(f"warning: stored graph {store.graph_path} ignored: {type(error).__name__}: {error}")
                del document
            if code is not None:
                self._generation += 1
                self.change = Change(generation=self._generation, refreshed_at=_utc_now(),
                                     seconds=round(time.monotonic() - started, 3),
                                     symbols_after=code.symbol_count, calls_after=code.call_count)
                self.code = self.settled = code
                self.from_store = True
                self._facts_pending = True  # loaded by the next refresh, off the way to the first answer
                return self.change
            self._load_facts()
            self._fingerprint = fingerprint
        return self.refresh()

    def _load_facts(self) -> None:
        """The workspace starts from the stored facts; the caller holds the lock."""
        assert self.store is not None
        cache, problem = self.store.load_facts()
        if problem is not None:
            self._say(f"warning: {problem}")
        if cache is None:  # the folder cannot be used safely: nothing is written to it either
            self._keeps = False
        else:
            self.workspace = self._new_workspace(cache)

    def save(self) -> None:
        """Keeps the facts and the graph of the first analysis in the store, when this graph
        writes it and that analysis was made (nothing to do after a start from the store). A
        failure is said as a warning."""
        unsaved, self._unsaved = self._unsaved, None
        if unsaved is None or self.store is None or not self._keeps:
            return
        document, fingerprint = unsaved
        del unsaved
        store = self.store

        def save_facts(cache: Any) -> None:
            # Facts of an editor's buffers are not the files' own: never kept.
            if not self._last_read_buffers:
                store.save_facts(cache)

        try:
            self.workspace.with_cache(save_facts)
            if document is not None:
                data = marshal.dumps(document)
                del document  # its call records go with it
                store.save_graph(data, fingerprint)
        except OSError as error:
            self._say(f"warning: the cache was not written: {error.strerror or error}")

    def refresh(self) -> Change:
        """Analyses the tree as it is now and swaps in the new graph. Raises RootUnavailable, and
        keeps nothing of the analysis, when the folder is gone before or during it."""
        with self._lock:
            if self._facts_pending:
                self._facts_pending = False
                self._load_facts()
            version, overlay = self._read_buffers()
            try:
                if folder_identity(self.root) is None:
                    self._mark_gone()
                try:
                    change = self._swap_in_next(overlay)
                except RootUnavailable:
                    raise
                except BaseException:
                    if folder_identity(self.root) is None:
                        self._mark_gone()
                    raise
            finally:  # read, or failed on: whoever waits for these buffers waits no more
                self._buffers_done(version)
            if self.unavailable is not None:
                self.unavailable = None
                self._say(f"the served folder {self.root} is back: "
                          f"{change.symbols_after:,} symbols, {change.calls_after:,} calls")
        # The map replaced and the engine's document are gone: what they held goes back to the
        # system, else it stays resident beside the next refresh's peak. On a thread of its own, so
        # that the next refresh does not wait for it.
        try:
            threading.Thread(target=return_free_memory, name="tessaron-trim", daemon=True).start()
        except RuntimeError:  # no thread to be had: the memory stays with the allocator
            pass
        for listener in list(self.listeners):
            try:
                listener(change)
            except Exception as error:  # a front end's trouble must not stop the refreshes
                self._say(f"warning: after a refresh: {type(error).__name__}: {error}")
        return change

    def _swap_in_next(self, overlay: dict[str, str]) -> Change:
        """The analysis of the tree as it is now, swapped in (the patch first, then the whole map);
        the caller holds the lock."""
        started = time.monotonic()
        previous = self.settled
        self.patch_seconds = None
        if previous is not None:
            # The next map is built without them anyway, and the engine's peak comes first: a
            # search meanwhile builds them again.
            previous.release_search_indexes()

        # The workspace's first analysis has no earlier one of its own to tell changes against (the
        # previous map may be a stored graph): it shows nothing early.
        first = self.analyses == 0

        def calls_ready(delta: dict[str, Any]) -> None:
            if previous is None or first or not any(delta.values()):  # nothing to show early
                return
            try:
                self.code = previous.patched(delta)
                self.patch_seconds = round(time.monotonic() - started, 3)
                # Searches go to the patch from now on: indexes the previous map built again
                # are dead weight while the engine builds the rest of the document.
                previous.release_search_indexes()
            except Exception as error:  # the whole document still comes
                self._say(f"warning: the early call graph could not be applied: {type(error).__name__}: {error}")

        self.analyses += 1
        self._last_read_buffers = bool(overlay)
        # The tree as it was before this analysis, when its graph is to be kept (taken once: a
        # later analysis may read a tree changed since).
        fingerprint, self._fingerprint = self._fingerprint, None
        try:
            if overlay:
                result = self.workspace.refresh(calls_ready=calls_ready, overlay=overlay)
            else:
                result = self.workspace.refresh(calls_ready=calls_ready)
        except BaseException:
            self.code = previous
            raise
        if fingerprint is not None and self._keeps and not overlay:
            # The document to keep (encoded by `save`, off the way to the first answer); not of a
            # tree that was being written to (the facts are kept all the same).
            self._unsaved = (None if fingerprint.racy else cast(Any, result.document), fingerprint)
        if folder_identity(self.root) is None:  # gone while it was read: what was read is not the tree
            self.code = previous
            self._mark_gone()
        code = CodeMap(result.document, lean=True, checked=True)  # type: ignore[arg-type]
        changed = result.changed[: self.SYMBOL_DIFF_FILES]
        added, modified, removed = list(result.added), list(result.modified), list(result.removed)
        del result  # the document's call records go with it
        before, after = _symbol_ids(previous, changed), _symbol_ids(code, changed)
        self._generation += 1
        change = Change(
            generation=self._generation,
            refreshed_at=_utc_now(),
            seconds=round(time.monotonic() - started, 3),
            added=added, modified=modified, removed=removed,
            symbols_added=sorted(after - before), symbols_removed=sorted(before - after),
            symbols_before=previous.symbol_count if previous is not None else 0,
            symbols_after=code.symbol_count,
            calls_before=previous.call_count if previous is not None else 0,
            calls_after=code.call_count)
        self.code, self.settled, self.change = code, code, change
        self.from_store = False
        return change

    def _mark_gone(self) -> None:
        """Notes that the folder is gone (said once) and raises RootUnavailable; the caller holds the lock."""
        if self.unavailable is None:
            self.unavailable = self._gone_message()
            self._say(f"warning: {self.unavailable}")
        raise RootUnavailable(self.unavailable)

    def refresh_for(self, paths: Sequence[str]) -> Change | None:
        """The watcher's callback: refreshes after changes to `paths`; a failed refresh keeps the
        previous graph and is reported on stderr (a folder that is gone is said once, by
        `refresh`)."""
        try:
            change = self.refresh()
        except RootUnavailable:
            return None
        except Exception as error:
            self._say(f"warning: refresh failed, the previous graph is kept: {type(error).__name__}: {error}")
            return None
        if change.added or change.modified or change.removed:
            self._say(f"refreshed in {change.seconds:.2f} s: {len(change.added)} added, "
                      f"{len(change.modified)} modified, {len(change.removed)} removed")
        return change

    def _say(self, message: str) -> None:
        if self._log is not None:
            self._log(message)
        else:
            sys.stderr.write(f"tessaron: {visible(message)}\n")
            sys.stderr.flush()


def _utc_now() -> str:
    """The time now in UTC to the millisecond, e.g. 2026-01-02T03:04:05.678+00:00."""
    now = datetime.now(timezone.utc)
    return now.strftime("%Y-%m-%dT%H:%M:%S.") + f"{now.microsecond // 1000:03d}+00:00"
