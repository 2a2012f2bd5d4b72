"""Reading the source of the files a document names, safely.

A document's paths are labels: a file named `..\\..\\outside\\secret.py` is listed as
`../../outside/secret.py`, and a hand-made document may hold any text at all. So a path is
never joined to a folder. The repository is walked again with the analysis's own rules, each
path is mapped to the on-disk name the walk recorded for it, and the file is read through
the engine's reader, which stays below the root and follows no link.

    from tessaron.source import read_sources, source_lines
    texts = read_sources("path/to/repo", ["src/app.py", "src/db.py"])   # {path: bytes}
    source_lines("path/to/repo", "src/app.py", 10, 20)                  # lines 10-20, or None

Walking costs about as much as the first phase of an analysis: ask for all the paths a
view needs in one call.
"""

from __future__ import annotations

import os
from collections.abc import Iterable

from ._tessaron_native import PyAnalysisConfig
from ._tessaron_native import read_sources as _engine_read_sources

__all__ = ["read_sources", "source_lines"]


def read_sources(root: str | os.PathLike[str], paths: Iterable[str],
                 config: PyAnalysisConfig | None = None) -> dict[str, bytes]:
    """The bytes of each file of `paths` (a document's repository-relative paths) in the
    repository at `root`. `config` gives the walk's rules (exclusions, languages, file size
    limit) when the document was made with other than the defaults. A path the walk does not
    record (outside the root, behind a link, excluded, missing, too large) is absent."""
    if isinstance(paths, (str, bytes)):
        raise TypeError("paths: expected an iterable of paths, not a single path")
    return _engine_read_sources(root, list(paths), config)


def source_lines(root: str | os.PathLike[str], path: str, first: int = 1, last: int | None = None,
                 config: PyAnalysisConfig | None = None) -> list[str] | None:
    """Lines `first` to `last` (1-based, both included; `last` None means to the end) of one
    file as text, without their line ends (bytes that are not UTF-8 shown as U+FFFD); None
    when the file cannot be read, as `read_sources` says."""
    data = read_sources(root, [path], config).get(path)
    if data is None:
        return None
    # Lines end at "\n" alone, as the engine counts them (a CR before it is dropped).
    lines = data.decode("utf-8", "replace").split("\n")
    if lines and not lines[-1]:
        lines.pop()
    lines = [line[:-1] if line.endswith("\r") else line for line in lines]
    start = max(first, 1) - 1
    return lines[start:] if last is None else lines[start:max(last, start)]
