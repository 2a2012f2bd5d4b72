"""Writing output files whole: readers see the old file or the complete new one, never a part.

A regular file is replaced: the data goes to a temporary file beside it, which is flushed to
disk, given the old file's mode and (where permitted) owner, and renamed over it. Hard links
to the old file keep the old contents, which is said in the commands' help. Several files
written together (a CSV node list and edge list) are replaced as a set: all or none.

Ctrl-C at any moment leaves no temporary file and surfaces as KeyboardInterrupt: the steps
that create, close or rename a temporary file hold the interrupt back until they are done.

"-", None, /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N write to the descriptor
itself (a pipe, a terminal, or a file opened for appending by the shell stays what it is);
other devices and FIFOs are written in place.
"""

from __future__ import annotations

import contextlib
import os
import re
import signal
import stat
import sys
import tempfile
import threading
from collections.abc import Iterator, Sequence
from typing import Any

__all__ = ["write_atomically", "write_chunks", "write_files_atomically", "write_new_file", "standard_stream_fd"]

Data = bytes | str

_DESCRIPTOR_PATH = re.compile(r"/(?:dev|proc/self|proc/thread-self)/fd/(\d+)\Z")


def standard_stream_fd(path: str | os.PathLike[str] | None) -> int | None:
    """The descriptor an output path stands for ("-" and None: stdout), or None for a file path."""
    if path is None:
        return 1
    text = os.fspath(path)
    if isinstance(text, bytes):
        text = os.fsdecode(text)
    if text == "-" or text == "/dev/stdout":
        return 1
    if text == "/dev/stderr":
        return 2
    match = _DESCRIPTOR_PATH.match(text)
    return int(match.group(1)) if match else None


@contextlib.contextmanager
def _interrupt_held() -> Iterator[None]:
    """Ctrl-C inside the block is kept and raised as KeyboardInterrupt when the block ends
    (only on the main thread, where signal handlers run, and only when SIGINT raises
    KeyboardInterrupt as usual)."""
    if (threading.current_thread() is not threading.main_thread()
            or signal.getsignal(signal.SIGINT) is not signal.default_int_handler):
        yield
        return
    caught: list[int] = []
    previous = signal.signal(signal.SIGINT, lambda signum, frame: caught.append(signum))
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)
    if caught:
        raise KeyboardInterrupt


def _encoded(chunks: Sequence[Data]) -> list[bytes]:
    return [c.encode("utf-8") if isinstance(c, str) else c for c in chunks]


def _write_all(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        written = os.write(fd, view)
        view = view[written:]


def _write_to_descriptor(fd: int, chunks: list[bytes]) -> None:
    if fd == 1:
        out: Any = getattr(sys.stdout, "buffer", None)
        if out is None:  # stdout replaced by a text stream (an embedding program, a test)
            for chunk in chunks:
                sys.stdout.write(chunk.decode("utf-8", "replace"))
            sys.stdout.flush()
            return
        for chunk in chunks:
            out.write(chunk)
        out.flush()
        return
    if fd == 2:
        sys.stderr.flush()
    for chunk in chunks:
        _write_all(fd, chunk)


def _umask() -> int:
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def _sync_folder(folder: str) -> None:
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


class _Staged:
    """One file being replaced: its target and the temporary file that will take its place."""

    def __init__(self, target: str) -> None:
        self.target = target
        self.folder = os.path.dirname(target)
        self.fd = -1
        self.temporary = ""
        self.backup = ""  # a second name of the old file, while a set is being replaced

    def create(self) -> None:
        with _interrupt_held():
            self.fd, self.temporary = tempfile.mkstemp(dir=self.folder,
                                                       prefix=f".{os.path.basename(self.target)}.", suffix=".tmp")

    def fill(self, chunks: list[bytes], mode: int | None = None) -> None:
        """Writes the chunks to the temporary file and flushes it to disk. Its mode is `mode`, or
        when None the old file's (with, where permitted, its owner)."""
        try:
            old = os.stat(self.target) if mode is None else None
        except OSError:
            old = None
        os.fchmod(self.fd, mode if mode is not None else old.st_mode & 0o7777 if old else 0o666 & ~_umask())
        if old is not None and (old.st_uid != os.geteuid() or old.st_gid != os.getegid()):
            # The old owner where the system permits it, else at least the old group.
            for uid in (old.st_uid, -1):
                try:
                    os.fchown(self.fd, uid, old.st_gid)
                except OSError:
                    continue
                os.fchmod(self.fd, old.st_mode & 0o7777)  # a change of owner may clear set-id bits
                break
        for chunk in chunks:
            _write_all(self.fd, chunk)
        os.fsync(self.fd)
        with _interrupt_held():
            os.close(self.fd)
            self.fd = -1

    def discard(self) -> None:
        """Removes what is left of the temporary file; never raises an OSError."""
        with _interrupt_held():
            if self.fd >= 0:
                with contextlib.suppress(OSError):
                    os.close(self.fd)
                self.fd = -1
            if self.temporary:
                with contextlib.suppress(OSError):
                    os.unlink(self.temporary)
                self.temporary = ""
            if self.backup:
                with contextlib.suppress(OSError):
                    os.unlink(self.backup)
                self.backup = ""


def _special(target: str) -> bool:
    try:
        return not stat.S_ISREG(os.stat(target).st_mode)
    except FileNotFoundError:
        return False


def write_chunks(path: str | os.PathLike[str] | None, chunks: Sequence[Data]) -> None:
    """Writes the chunks, one after the other, to `path` as `write_atomically` does."""
    write_files_atomically([(path, chunks)])


def write_atomically(path: str | os.PathLike[str] | None, data: Data) -> None:
    """Writes `data` (text as UTF-8) to `path` so that readers see the old file or the whole
    new one; see the module's description for the paths that name a descriptor or a device."""
    write_files_atomically([(path, [data])])


def write_files_atomically(outputs: Sequence[tuple[str | os.PathLike[str] | None, Sequence[Data]]]) -> None:
    """Writes several outputs, each a path and its chunks. The regular files among them are
    replaced together: when anything fails (a full disk, Ctrl-C) before all are in place,
    each keeps its old contents and no temporary file remains."""
    staged: list[tuple[_Staged, list[bytes]]] = []
    direct: list[tuple[int | str, list[bytes]]] = []
    for path, chunks in outputs:
        encoded = _encoded(chunks)
        fd = standard_stream_fd(path)
        if fd is not None:
            direct.append((fd, encoded))
            continue
        assert path is not None
        target = os.path.realpath(os.fspath(path))  # a link to a file stays a link
        if _special(target):  # a device or a FIFO (/dev/null) is written in place, never replaced
            direct.append((target, encoded))
        else:
            staged.append((_Staged(target), encoded))
    try:
        for file, chunks in staged:
            file.create()
            file.fill(chunks)
        _replace_all([file for file, _ in staged])
    finally:
        # One held block for all: Ctrl-C once the first file is cleaned up must not skip the others.
        with _interrupt_held():
            for file, _ in staged:
                file.discard()
    for folder in sorted({file.folder for file, _ in staged}):
        _sync_folder(folder)
    for where, chunks in direct:
        if isinstance(where, int):
            _write_to_descriptor(where, chunks)
        else:
            with open(where, "wb") as out:
                for chunk in chunks:
                    out.write(chunk)


def write_new_file(path: str | os.PathLike[str], chunks: Sequence[Data], mode: int = 0o600) -> None:
    """Puts a new regular file of the user's, with `mode`, at `path`: a temporary file made
    beside it (exclusively, never through a link) is filled, flushed and renamed over the name.
    Whatever was at the name (a link, a FIFO, a device, someone else's file) is never opened or
    followed: the name itself is replaced, or the rename fails."""
    file = _Staged(os.path.abspath(os.fspath(path)))
    try:
        file.create()
        file.fill(_encoded(chunks), mode)
        _replace_all([file])
    finally:
        with _interrupt_held():
            file.discard()
    _sync_folder(file.folder)


def _replace_all(files: list[_Staged]) -> None:
    """Renames each temporary file over its target. With several, each old file is first given
    a second name, so that a failure part way puts the ones already replaced back."""
    if len(files) == 1:
        with _interrupt_held():
            os.replace(files[0].temporary, files[0].target)
            files[0].temporary = ""
        return
    done: list[_Staged] = []
    with _interrupt_held():
        try:
            existed = {}
            for file in files:
                existed[file.target] = os.path.lexists(file.target)
                if existed[file.target]:
                    with contextlib.suppress(OSError):  # a file system without hard links: no way back
                        os.link(file.target, f"{file.temporary}.old")
                        file.backup = f"{file.temporary}.old"
            for file in files:
                os.replace(file.temporary, file.target)
                file.temporary = ""
                done.append(file)
        except BaseException:
            for file in reversed(done):
                with contextlib.suppress(OSError):
                    if file.backup:
                        os.replace(file.backup, file.target)
                        file.backup = ""
                    elif not existed[file.target]:
                        os.unlink(file.target)
            raise
