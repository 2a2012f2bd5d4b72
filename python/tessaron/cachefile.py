"""The cache file of `tessaron analyze --cache DIR`: the facts extracted from every file of one
repository (a `FactCache`), so that the next run reads and parses only the files that changed.

One file per repository in DIR, named after the repository's folder and a hash of its real path.
The file is versioned and checksummed: one that is damaged, truncated, written by another version
or made for another repository is ignored (with the reason) and replaced after the run."""

from __future__ import annotations

import hashlib
import os
import re

from ._tessaron_native import FactCache
from .atomic_write import write_atomically

__all__ = ["cache_path", "load", "save"]


def _repository_key(repo: str | os.PathLike[str]) -> str:
    return os.path.realpath(os.fspath(repo))


def cache_path(directory: str | os.PathLike[str], repo: str | os.PathLike[str]) -> str:
    """Where the cache of `repo` lives in `directory`."""
    key = _repository_key(repo)
    name = re.sub(r"[^A-Za-z0-9._-]", "_", os.path.basename(key))[:64] or "root"
    digest = hashlib.sha256(os.fsencode(key)).hexdigest()[:16]
    return os.path.join(os.fspath(directory), f"{name}-{digest}.facts")


def load(directory: str | os.PathLike[str], repo: str | os.PathLike[str]) -> tuple[FactCache, str | None]:
    """The cache of `repo` kept in `directory`, and a warning when a cache file was there but
    could not be used (the cache is then empty). No cache file yet is no warning."""
    cache = FactCache()
    path = cache_path(directory, repo)
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except FileNotFoundError:
        return cache, None
    except OSError as error:
        return cache, f"cache {path} ignored: {error.strerror or error}"
    try:
        with os.fdopen(fd, "rb") as handle:
            data = handle.read()
    except OSError as error:
        return cache, f"cache {path} ignored: {error.strerror or error}"
    problem = cache.load_bytes(data, _repository_key(repo))
    if problem is not None:
        return cache, f"cache {path} ignored: {problem}"
    return cache, None


def save(cache: FactCache, directory: str | os.PathLike[str], repo: str | os.PathLike[str]) -> str:
    """Writes the cache of `repo` into `directory` (made when missing), atomically; returns its path.
    A cache file that gave the cache all it holds is left as it is."""
    os.makedirs(directory, exist_ok=True)
    path = cache_path(directory, repo)
    if not cache.changed_since_load() and os.path.isfile(path):
        return path
    write_atomically(path, cache.to_bytes(_repository_key(repo)))
    return path
