"""Reading a document file without reading forever.

A document path may name anything: `ln -s /dev/zero doc.json` would be read until memory
runs out. Character and block devices, folders and sockets are refused; regular files are
read whole; pipes and FIFOs (`tessaron show <(zcat doc.json.gz) NAME`) are read up to a
size limit, as are regular files. The limit is generous (4 GiB) and set in bytes by the
TESSARON_MAX_DOCUMENT_SIZE environment variable.
"""

from __future__ import annotations

import os
import stat

from .document_check import DocumentError

__all__ = ["DEFAULT_MAX_DOCUMENT_SIZE", "max_document_size", "read_document_file"]

DEFAULT_MAX_DOCUMENT_SIZE = 4 << 30
_CHUNK = 1 << 20


def max_document_size() -> int:
    """The size limit in bytes: TESSARON_MAX_DOCUMENT_SIZE when set, else 4 GiB."""
    setting = os.environ.get("TESSARON_MAX_DOCUMENT_SIZE", "").strip()
    if not setting:
        return DEFAULT_MAX_DOCUMENT_SIZE
    if not setting.isdigit() or int(setting) < 1:
        raise DocumentError(f"TESSARON_MAX_DOCUMENT_SIZE must be a whole number of bytes of at least 1, "
                            f"not {setting!r}")
    return int(setting)


def _kind(mode: int) -> str | None:
    """What a file is when it is not something a document can be read from."""
    if stat.S_ISDIR(mode):
        return "a directory"
    if stat.S_ISCHR(mode):
        return "a character device"
    if stat.S_ISBLK(mode):
        return "a block device"
    if stat.S_ISSOCK(mode):
        return "a socket"
    return None


def _size_text(size: int) -> str:
    for unit, factor in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= factor and size % factor == 0:
            return f"{size // factor} {unit}"
    return f"{size} bytes"


def read_document_file(path: str, limit: int | None = None) -> bytes:
    """The bytes of the file at `path` (links followed). Raises DocumentError when it cannot
    be read, is a device, folder or socket, or holds more than `limit` bytes (default:
    `max_document_size()`)."""
    limit = max_document_size() if limit is None else limit
    try:
        # Looked at before opening: opening a device may already do something.
        kind = _kind(os.stat(path).st_mode)
        fd = -1 if kind is not None else os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NOCTTY)
    except OSError as error:
        raise DocumentError(f"cannot read {path}: {error.strerror or error}") from None
    if kind is not None:
        raise DocumentError(f"cannot read {path}: it is {kind}, not a document file")
    too_large = DocumentError(f"cannot read {path}: larger than the limit of {_size_text(limit)} "
                              f"(TESSARON_MAX_DOCUMENT_SIZE sets it in bytes)")
    try:
        info = os.fstat(fd)
        kind = _kind(info.st_mode)  # replaced since it was looked at
        if kind is not None:
            raise DocumentError(f"cannot read {path}: it is {kind}, not a document file")
        expected = info.st_size if stat.S_ISREG(info.st_mode) else 0
        if expected > limit:
            raise too_large
        with open(fd, "rb", closefd=False) as handle:
            # A regular file in one piece (one byte more than its size shows whether it grew);
            # a pipe, or a file that grew, in chunks up to the limit.
            data = handle.read(expected + 1) if expected else b""
            if expected and len(data) <= expected:
                return data
            chunks = [data]
            total = len(data)
            while total <= limit:
                chunk = handle.read(min(_CHUNK, limit + 1 - total))
                if not chunk:
                    return b"".join(chunks)
                chunks.append(chunk)
                total += len(chunk)
            raise too_large
    except OSError as error:
        raise DocumentError(f"cannot read {path}: {error.strerror or error}") from None
    finally:
        os.close(fd)
