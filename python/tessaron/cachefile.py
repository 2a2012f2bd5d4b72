"""The cache file of `tessaron analyze --cache DIR`: the facts extracted from every file of one
repository (a `FactCache`), so that the next run reads and parses only the files that changed.

One file per repository in DIR, named after the repository's folder and a hash of its real path.
The file is versioned and ends in an HMAC-SHA256 under a key of the user's own (see `user_key`):
one that is damaged, truncated, written by another version, made for another repository or
written by anyone else is ignored (with the reason) and replaced after the run.

Nothing at the cache file's name is trusted or written through. It is read only when it is a
regular file of the user's (or root's) that no one else may write, and no larger than
`LARGEST_CACHE_FILE`; it is replaced by renaming a fresh file over the name, so a link, a FIFO or
a device planted there is replaced itself, never opened. A folder others may write to is used
only when it is sticky (like /tmp), where no one else can rename or remove the user's files."""

from __future__ import annotations

import contextlib
import hashlib
import os
import re
import stat
import tempfile

from ._tessaron_native import FactCache
from .atomic_write import write_new_file

__all__ = ["CacheRefused", "LARGEST_CACHE_FILE", "KEY_BYTES", "cache_path", "key_path", "load", "save", "user_key"]

#: A cache file larger than this is ignored without being read.
LARGEST_CACHE_FILE = 4 << 30

#: The size of the user's key.
KEY_BYTES = 32

_OPEN_FLAGS = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0)


class CacheRefused(OSError):
    """The cache cannot be used at all (its folder or the user's key is not safe to use)."""


def _repository_key(repo: str | os.PathLike[str]) -> str:
    return os.path.realpath(os.fspath(repo))


def cache_path(directory: str | os.PathLike[str], repo: str | os.PathLike[str]) -> str:
    """Where the cache of `repo` lives in `directory`."""
    key = _repository_key(repo)
    name = re.sub(r"[^A-Za-z0-9._-]", "_", os.path.basename(key))[:64] or "root"
    digest = hashlib.sha256(os.fsencode(key)).hexdigest()[:16]
    return os.path.join(os.fspath(directory), f"{name}-{digest}.facts")


# ---------------------------------------------------------------------------------------------
# The user's key


def key_path() -> str:
    """Where the user's key is kept: `$XDG_CACHE_HOME/tessaron/key` ($XDG_CACHE_HOME when it is an
    absolute path, else ~/.cache). One key serves every cache folder; it is never kept in the
    cache folder itself, which may be shared with others."""
    base = os.environ.get("XDG_CACHE_HOME", "")
    if not os.path.isabs(base):
        base = os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "tessaron", "key")


def _kind(mode: int) -> str:
    if stat.S_ISLNK(mode):
        return "a symbolic link"
    if stat.S_ISDIR(mode):
        return "a folder"
    if stat.S_ISFIFO(mode):
        return "a FIFO"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    if stat.S_ISSOCK(mode):
        return "a socket"
    return "not a regular file"


def _read_key(path: str) -> bytes | None:
    """The key at `path`; None when there is none yet."""
    try:
        fd = os.open(path, _OPEN_FLAGS)
    except FileNotFoundError:
        return None
    except OSError as error:
        raise CacheRefused(f"the key {path} cannot be read: {error.strerror or error}") from None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise CacheRefused(f"the key {path} is {_kind(info.st_mode)}")
        if info.st_uid != os.geteuid():
            raise CacheRefused(f"the key {path} belongs to someone else")
        if info.st_mode & 0o077:
            raise CacheRefused(f"the key {path} may be read or written by others (its mode must be 600)")
        key = os.read(fd, KEY_BYTES + 1)
    finally:
        os.close(fd)
    if len(key) != KEY_BYTES:
        raise CacheRefused(f"the key {path} does not hold {KEY_BYTES} bytes")
    return key


def _check_key_folder(folder: str) -> None:
    info = os.stat(folder)
    if info.st_uid != os.geteuid():
        raise CacheRefused(f"the key's folder {folder} belongs to someone else")
    if info.st_mode & 0o022:
        raise CacheRefused(f"the key's folder {folder} may be written by others")


def user_key() -> bytes:
    """The user's key, made on first use: 32 random bytes in `key_path()`, a mode-600 file in a
    mode-700 folder of the user's. Raises CacheRefused when the key or its folder is not the
    user's alone (a key others could read or replace would let them forge cache files)."""
    path = key_path()
    folder = os.path.dirname(path)
    try:
        os.makedirs(folder, mode=0o700, exist_ok=True)
        _check_key_folder(folder)
    except CacheRefused:
        raise
    except OSError as error:
        raise CacheRefused(f"the key's folder {folder} cannot be made: {error.strerror or error}") from None
    key = _read_key(path)
    if key is not None:
        return key
    # Made whole under a temporary name and linked to its own: of two runs making it at once,
    # the first link wins and the other takes that key.
    try:
        fd, temporary = tempfile.mkstemp(dir=folder, prefix=".key.", suffix=".tmp")
    except OSError as error:
        raise CacheRefused(f"the key {path} cannot be made: {error.strerror or error}") from None
    try:
        try:
            os.write(fd, os.urandom(KEY_BYTES))
            os.fsync(fd)
        finally:
            os.close(fd)
        try:
            os.link(temporary, path)
        except FileExistsError:
            pass
        except OSError:  # a file system without hard links
            with contextlib.suppress(FileExistsError):
                os.rename(temporary, path)
    except OSError as error:
        raise CacheRefused(f"the key {path} cannot be made: {error.strerror or error}") from None
    finally:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
    key = _read_key(path)
    if key is None:
        raise CacheRefused(f"the key {path} vanished as it was made")
    return key


# ---------------------------------------------------------------------------------------------
# The cache folder and file


def _check_folder(directory: str | os.PathLike[str]) -> bool | None:
    """Whether the cache folder is shared (others may write to it, and it is sticky); None when it
    does not exist yet. Raises CacheRefused for a folder others may write to that is not sticky."""
    try:
        info = os.stat(directory)
    except FileNotFoundError:
        return None
    shared = bool(info.st_mode & 0o022)
    if shared and not info.st_mode & stat.S_ISVTX:
        raise CacheRefused("the folder may be written by others and is not sticky")
    return shared


def _open_cache_file(path: str, shared_folder: bool) -> int | str | None:
    """The cache file at `path` open for reading, the reason it is not read, or None when there is none."""
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return None
    except OSError as error:
        return error.strerror or str(error)
    if not stat.S_ISREG(info.st_mode):  # never opened: a FIFO would block, a device could act
        return f"it is {_kind(info.st_mode)}"
    try:
        fd = os.open(path, _OPEN_FLAGS)
    except OSError as error:
        return error.strerror or str(error)
    problem = None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            problem = f"it is {_kind(info.st_mode)}"
        elif info.st_uid != os.geteuid() and (shared_folder or info.st_uid != 0):
            problem = "it belongs to someone else"
        elif info.st_mode & 0o022:
            problem = "it may be written by others"
        elif info.st_size > LARGEST_CACHE_FILE:
            problem = f"larger than {LARGEST_CACHE_FILE >> 30} GiB"
    except OSError as error:
        problem = error.strerror or str(error)
    if problem is not None:
        os.close(fd)
        return problem
    return fd


def load(directory: str | os.PathLike[str], repo: str | os.PathLike[str]) -> tuple[FactCache | None, str | None]:
    """The cache of `repo` kept in `directory`, and a warning when a cache file was there but
    could not be used (the cache is then empty). No cache file yet is no warning. The cache is
    None (with the warning) when the folder or the user's key cannot be used safely: nothing is
    then read or written."""
    try:
        shared = _check_folder(directory)
        key = user_key()
    except CacheRefused as error:
        return None, f"cache {os.fspath(directory)} not used: {error}"
    except OSError as error:
        return None, f"cache {os.fspath(directory)} not used: {error.strerror or error}"
    cache = FactCache()
    path = cache_path(directory, repo)
    opened = _open_cache_file(path, bool(shared))
    if opened is None:
        return cache, None
    if isinstance(opened, str):
        return cache, f"cache {path} ignored: {opened}"
    try:
        problem = cache.load_file(opened, _repository_key(repo), key)
    except MemoryError:
        problem = "too large to load"
    finally:
        os.close(opened)
    if problem is not None:
        return cache, f"cache {path} ignored: {problem}"
    return cache, None


def save(cache: FactCache, directory: str | os.PathLike[str], repo: str | os.PathLike[str]) -> str:
    """Writes the cache of `repo` into `directory` (made, mode 700, when missing) as a new mode-600
    file renamed over the cache file's name; returns its path. A cache file that gave the cache
    all it holds is left as it is. Raises OSError (CacheRefused for a folder or key that is not
    safe to use) when the file cannot be written."""
    os.makedirs(directory, mode=0o700, exist_ok=True)
    _check_folder(directory)
    path = cache_path(directory, repo)
    if not cache.changed_since_load():
        with contextlib.suppress(OSError):
            if stat.S_ISREG(os.lstat(path).st_mode):
                return path
    key = user_key()
    write_new_file(path, [cache.to_bytes(_repository_key(repo), key)])
    return path
