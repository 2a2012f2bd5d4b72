"""Tessaron native analysis engine."""

import os
from collections.abc import Callable, Sequence
from typing import Any, Literal, final

from .records import Document

#: Called as progress(phase, description) before each of the six phases.
ProgressCallback = Callable[[str, str], object]
#: Called as file_progress(done, total) while files are parsed, and once at the end.
FileProgressCallback = Callable[[int, int], object]
RepoPath = str | os.PathLike[str] | os.PathLike[bytes]
#: Called as calls_ready(delta) once the calls are resolved (with a cache whose previous run had one):
#: delta holds "symbols" and "calls" (new records) and "symbols_removed", "calls_removed" (positions
#: in the previous document's lists).
CallsReadyCallback = Callable[[dict[str, list[Any]]], object]

def analyze(
    path: RepoPath,
    config: PyAnalysisConfig | None = None,
    progress: ProgressCallback | None = None,
    *,
    threads: int | None = None,
    file_progress: FileProgressCallback | None = None,
    cache: FactCache | None = None,
    calls_ready: CallsReadyCallback | None = None,
    call_columns: bool = False,
    symbol_columns: bool = False,
    import_columns: bool = False,
    overlay: dict[str, str | bytes] | dict[bytes, str | bytes] | None = None,
) -> Document:
    """Analyse a source code repository and return the result as a Python dict."""

def version() -> str:
    """Return the Tessaron engine version."""

@final
class PyAnalysisConfig:
    """Python-visible analysis configuration."""

    def __init__(
        self,
        repo_path: str = "",
        output_path: str | None = None,
        languages: Sequence[str] | None = None,
        resolution: float = 1.0,
        max_processes: int = 75,
        max_depth: int = 10,
        max_branching: int = 4,
        min_steps: int = 2,
        exclude_patterns: Sequence[str] = (),
        verbose: bool = False,
        quiet: bool = False,
        max_file_size: int = 1000000,
        max_community_size: int = 50,
        call_resolution: Literal["name", "typed"] = "name",
    ) -> None: ...
    repo_path: str
    output_path: str | None
    @property
    def languages(self) -> list[str] | None: ...
    @languages.setter
    def languages(self, value: Sequence[str] | None) -> None: ...
    resolution: float
    max_processes: int
    max_depth: int
    max_branching: int
    min_steps: int
    @property
    def exclude_patterns(self) -> list[str]: ...
    @exclude_patterns.setter
    def exclude_patterns(self, value: Sequence[str]) -> None: ...
    verbose: bool
    quiet: bool
    max_file_size: int
    max_community_size: int
    call_resolution: Literal["name", "typed"]

def analyze_json(
    path: RepoPath,
    config: PyAnalysisConfig | None = None,
    progress: ProgressCallback | None = None,
    *,
    threads: int | None = None,
    file_progress: FileProgressCallback | None = None,
    cache: FactCache | None = None,
    calls_ready: CallsReadyCallback | None = None,
    call_columns: bool = False,
    symbol_columns: bool = False,
    import_columns: bool = False,
    overlay: dict[str, str | bytes] | dict[bytes, str | bytes] | None = None,
) -> bytes:
    """Analyse a source code repository and return the document as compact UTF-8 JSON text."""

def is_test_path(path: str) -> bool:
    """Whether a repository path holds test code (the rule that keeps test code out of the entry points)."""

def group_by_key(keys: Any, count: int) -> tuple[bytes, bytes]:
    """The positions of `keys` (64-bit integers in 0 .. count - 1: an array of them, or their bytes)
    ordered by key, stably, and where each key's run starts (count + 1 entries): (order, starts), as
    native 64-bit integers in bytes. ValueError for a key out of range."""

def lines_holding(text: str, characters: str) -> list[bytes]:
    """For each character of `characters`, one byte per line of `text` (its lines as
    text.split("\\n") gives them): 1 where the line holds the character, else 0. One pass."""

def map_large_blocks_apart(threshold: int) -> bool:
    """For a long-lived process (a server): memory blocks of `threshold` bytes and more are mapped on
    their own and go back to the system when freed. Affects the whole process; returns whether the
    allocator took the setting. ValueError unless threshold is positive."""

def return_free_memory() -> None:
    """Hands the memory that is free in the allocator's heaps back to the system (where the
    allocator can), for a long-lived process once it has let go of a large result."""

@final
class FactCache:
    """What earlier analyses of one repository extracted from each file; see analyze(cache=...)."""

    def __init__(self) -> None: ...
    def __len__(self) -> int: ...
    def to_bytes(self, repository: str, key: bytes) -> bytes:
        """The facts as the bytes of a versioned cache file for `repository`, ending in an HMAC under `key`."""
    def load_bytes(self, data: bytes, repository: str, key: bytes) -> str | None:
        """Takes the facts of a cache file's bytes; None when taken, else why they were not."""
    def load_file(self, fd: int, repository: str, key: bytes) -> str | None:
        """load_bytes() of the regular file open at `fd`, read whole."""
    def changes(self) -> tuple[list[str], list[str], list[str]]:
        """(added, modified, removed) paths found by the last analysis with this cache."""
    def changed_since_load(self) -> bool:
        """Whether it holds facts other than those its last load_bytes took (True when none was)."""
    def clear(self) -> None:
        """Forgets every fact."""

class EngineError(RuntimeError):
    """An internal fault of the engine."""

def read_sources(
    path: RepoPath, paths: Sequence[str], config: PyAnalysisConfig | None = None
) -> dict[str, bytes]:
    """The bytes of the files a document names, read by the names the repository's walk recorded."""

def outbound_calls(
    cache: FactCache,
) -> list[tuple[str, str, list[tuple[str, str]], list[tuple[int, str, str, int, str]]]]:
    """The calls that leave the repository through an import, from the facts a typed analysis left in
    `cache`: (path, package, imports, calls) per file that has any, sorted by path; imports are (local
    name, imported path), calls are (line, caller name, caller parent, caller line, target expression)."""
