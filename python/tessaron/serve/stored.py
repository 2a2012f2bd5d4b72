"""What `serve` keeps on disk between runs, so that a restart need not analyse the repository
again: the facts of every file (the cache file of `tessaron analyze --cache`) and the graph of
the last first analysis (its document), both in one cache folder, named after the repository.

The graph file is answered from only when the tree is as it was when that analysis started:
its fingerprint (every file the analysis may read with its size, modification time and inode,
and every folder) is compared with the tree's. When they differ, the facts are loaded and only
the files changed since are read again. A graph taken from a tree that was being written to
(a file modified moments before the fingerprint, which a second write in the same clock tick
could change unseen) is not kept.

The graph file is protected like the cache file: it is versioned, keyed by the engine's version,
the settings of the analysis and the repository, ends in an HMAC-SHA256 under the user's key,
and is read only when it is a regular file of the user's that no one else may write. A damaged,
foreign or outdated one is ignored with the reason (the repository is analysed again), never
trusted. It is written whole under a temporary name and renamed over the old one, mode 600."""

from __future__ import annotations

import hashlib
import hmac
import json
import marshal
import os
import stat
import sys
import time
import zlib
from dataclasses import dataclass
from typing import Any

from .. import cachefile
from .._tessaron_native import FactCache, PyAnalysisConfig, version
from ..atomic_write import write_new_file
from ..cli import EXCLUDED_NAMES
from .watch import walk_tree

__all__ = ["GraphStore", "Fingerprint", "default_folder", "GRAPH_SUFFIX"]

GRAPH_SUFFIX = ".graph"
_MAGIC = b"TESSARON-GRAPH\n"
_FORMAT = 1
_MAC_BYTES = 32
_HEADER_LIMIT = 1 << 20
#: A file modified this recently when the tree is fingerprinted makes the fingerprint unsafe to keep.
RACY_NANOSECONDS = 2_000_000_000
#: The settings of an analysis that shape its document (the folder is the repository's key).
_SETTINGS = ("languages", "resolution", "max_processes", "max_depth", "max_branching", "min_steps",
             "exclude_patterns", "max_file_size", "max_community_size", "call_resolution")


def default_folder() -> str:
    """The user's own folder for serve's caches: `serve` beside the user's cache key."""
    return os.path.join(os.path.dirname(cachefile.key_path()), "serve")


@dataclass(frozen=True)
class Fingerprint:
    """The tree as the analysis may read it: `digest` of its files and folders; `racy` when a
    file was modified too recently for the digest to be trusted later."""

    digest: str
    racy: bool
    files: int


def settings_of(config: PyAnalysisConfig, call_mode: str) -> dict[str, Any]:
    settings: dict[str, Any] = {}
    for name in _SETTINGS:
        value = getattr(config, name, None)
        settings[name] = list(value) if isinstance(value, (list, tuple)) else value
    settings["call_mode"] = call_mode
    return settings


class GraphStore:
    """The facts and the graph of the repository `root` kept in `folder`, for analyses made with
    `config` in `call_mode`."""

    def __init__(self, folder: str | os.PathLike[str], root: str, config: PyAnalysisConfig, call_mode: str) -> None:
        self.folder = os.fspath(folder)
        self.root = root
        self.repository = os.path.realpath(root)
        self.excluded = frozenset(EXCLUDED_NAMES) | frozenset(config.exclude_patterns)
        self.header = {
            "format": _FORMAT, "engine": version(), "repository": self.repository,
            "python": f"{sys.version_info[0]}.{sys.version_info[1]}/{marshal.version}",
            "settings": settings_of(config, call_mode)}

    @property
    def graph_path(self) -> str:
        return cachefile.cache_path(self.folder, self.repository)[: -len(".facts")] + GRAPH_SUFFIX

    # -- the tree ----------------------------------------------------------------------------

    def fingerprint(self) -> Fingerprint:
        """The fingerprint of the tree as it is now (a walk with a stat per entry, no reading)."""
        started = time.time_ns()
        digest = hashlib.sha256()
        racy = False
        files = 0

        def unreadable(relative: str, error: OSError) -> None:
            digest.update(f"!{relative}\0{error.errno}\0".encode("utf-8", "surrogateescape"))

        for path, status in walk_tree(self.root, self.excluded, unreadable):
            if stat.S_ISDIR(status.st_mode):
                digest.update(f"d{path}\0".encode("utf-8", "surrogateescape"))
                continue
            files += 1
            digest.update(f"f{path}\0{status.st_size}\0{status.st_mtime_ns}\0{status.st_ino}\0"
                          .encode("utf-8", "surrogateescape"))
            if status.st_mtime_ns >= started - RACY_NANOSECONDS:
                racy = True
        return Fingerprint(digest.hexdigest(), racy, files)

    # -- the facts ---------------------------------------------------------------------------

    def load_facts(self) -> tuple[FactCache | None, str | None]:
        """The cached facts (empty when there are none) and a warning when a cache file could not
        be used; None when the folder cannot be used safely."""
        return cachefile.load(self.folder, self.repository)

    def save_facts(self, cache: FactCache) -> None:
        cachefile.save(cache, self.folder, self.repository)

    # -- the graph ---------------------------------------------------------------------------

    def save_graph(self, document_bytes: bytes, fingerprint: Fingerprint) -> bool:
        """Writes the graph (`document_bytes`, the marshalled document) of an analysis that began
        on the tree of `fingerprint`; False (nothing written) when that fingerprint is racy.
        Raises OSError (CacheRefused when the folder or key is not safe to use)."""
        if fingerprint.racy:
            return False
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        cachefile._check_folder(self.folder)
        key = cachefile.user_key()
        header = json.dumps({**self.header, "tree": fingerprint.digest}, sort_keys=True).encode()
        body = zlib.compress(document_bytes, 1)
        mac = hmac.new(key, digestmod=hashlib.sha256)
        chunks = [_MAGIC, len(header).to_bytes(4, "big"), header, body]
        for chunk in chunks:
            mac.update(chunk)
        write_new_file(self.graph_path, [*chunks, mac.digest()])
        return True

    def load_graph(self, fingerprint: Fingerprint) -> tuple[dict[str, Any] | None, str | None]:
        """The stored document when it was made from the tree as it is now (`fingerprint`) with
        these settings by this engine; else None and why it is not used (None when there is no
        graph file, or when it is merely out of date)."""
        try:
            shared = cachefile._check_folder(self.folder)
            if shared is None:
                return None, None
            key = cachefile.user_key()
        except OSError as error:
            return None, f"stored graph in {self.folder} not used: {error.strerror or error}"
        path = self.graph_path
        opened = cachefile._open_cache_file(path, bool(shared))
        if opened is None:
            return None, None
        if isinstance(opened, str):
            return None, f"stored graph {path} ignored: {opened}"
        try:
            with os.fdopen(opened, "rb") as file:
                data = file.read(cachefile.LARGEST_CACHE_FILE + 1)
        except (OSError, MemoryError) as error:
            return None, f"stored graph {path} ignored: {getattr(error, 'strerror', None) or error}"
        document, problem = self._decode(data, key, fingerprint)
        if problem is not None:
            return None, f"stored graph {path} ignored: {problem}"
        return document, None

    def _decode(self, data: bytes, key: bytes, fingerprint: Fingerprint) -> tuple[dict[str, Any] | None, str | None]:
        start = len(_MAGIC) + 4
        if len(data) < start + _MAC_BYTES or not data.startswith(_MAGIC):
            return None, "not a graph file of this program"
        expected = hmac.new(key, memoryview(data)[:-_MAC_BYTES], hashlib.sha256).digest()
        if not hmac.compare_digest(expected, data[-_MAC_BYTES:]):
            return None, "damaged, or not written by this user"
        length = int.from_bytes(data[len(_MAGIC):start], "big")
        if length > _HEADER_LIMIT or start + length > len(data) - _MAC_BYTES:
            return None, "damaged header"
        try:
            header = json.loads(data[start:start + length])
        except ValueError:
            return None, "damaged header"
        if not isinstance(header, dict):
            return None, "damaged header"
        tree = header.pop("tree", None)
        for name, value in self.header.items():
            if header.get(name) != value:
                return None, {"format": "written in another format", "engine": "written by another version",
                              "python": "written by another interpreter", "repository": "made for another folder",
                              "settings": "made with other settings"}[name]
        if tree != fingerprint.digest:
            return None, None  # the tree changed since: the facts serve instead
        try:
            document = marshal.loads(zlib.decompress(memoryview(data)[start + length:-_MAC_BYTES]))
        except (ValueError, EOFError, TypeError, zlib.error, MemoryError) as error:
            return None, f"damaged ({type(error).__name__})"
        if not isinstance(document, dict) or not isinstance(document.get("symbols"), list):
            return None, "not an analysis document"
        return document, None
