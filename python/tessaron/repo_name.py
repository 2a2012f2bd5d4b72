"""What to call an analysed repository on pages and in summaries.

A document names a repository after the folder it was analysed in ("new", "app_copy" for a
second checkout), which says little. When the repository is at hand, its own name is read from
its package metadata (package.json, pyproject.toml, setup.cfg, Cargo.toml, go.mod, composer.json),
else from the address of its git remote "origin"; the folder's name is the last resort. Only
files directly inside the repository's folder are read, never through a link leaving it.
"""

from __future__ import annotations

import configparser
import json
import os
import re
import tomllib
from typing import Any, Callable, Mapping

__all__ = ["display_name", "name_in"]

# Metadata files larger than this are not read.
_MAX_BYTES = 1 << 20
# A name longer than this is not a name.
_MAX_NAME = 100


def display_name(metadata: Mapping[str, Any] | None, root: Any = None) -> str:
    """The repository's name: read from `root` (or the document's "repo_path" when that folder
    exists here), else the document's "repo_name" (its folder's name)."""
    metadata = metadata if isinstance(metadata, Mapping) else {}
    for folder in (root, metadata.get("repo_path")):
        if isinstance(folder, (str, os.PathLike)) and str(folder):
            found = name_in(folder)
            if found:
                return found
    name = metadata.get("repo_name")
    return name if isinstance(name, str) else ""


def name_in(root: Any) -> str | None:
    """The name a repository's package metadata or git remote gives it, or None."""
    try:
        base = os.path.realpath(root)
        if not os.path.isdir(base):
            return None
    except (OSError, ValueError):
        return None
    for file, read in _READERS:
        text = _read(base, file)
        if text is not None:
            try:
                name = read(text)
            except (ValueError, TypeError, KeyError, AttributeError, configparser.Error, RecursionError):
                name = None
            name = _clean(name)
            if name:
                return name
    return None


def _read(base: str, name: str) -> str | None:
    path = os.path.join(base, name)
    try:
        real = os.path.realpath(path)
        if os.path.dirname(real) != base and os.path.dirname(os.path.dirname(real)) != base:
            return None  # a link leading out of the repository
        if not os.path.isfile(real) or os.path.getsize(real) > _MAX_BYTES:
            return None
        with open(real, "rb") as stream:
            return stream.read(_MAX_BYTES).decode("utf-8", errors="replace")
    except (OSError, ValueError):
        return None


def _clean(name: Any) -> str | None:
    if not isinstance(name, str):
        return None
    text: str = name.strip()
    if not text or len(text) > _MAX_NAME or any(c < " " or c == "\x7f" for c in text):
        return None
    return text


def _package_json(text: str) -> Any:
    value = json.loads(text)
    return value.get("name") if isinstance(value, dict) else None


def _pyproject(text: str) -> Any:
    value = tomllib.loads(text)
    project = value.get("project")
    if isinstance(project, dict) and project.get("name"):
        return project.get("name")
    poetry = (value.get("tool") or {}).get("poetry") if isinstance(value.get("tool"), dict) else None
    return poetry.get("name") if isinstance(poetry, dict) else None


def _cargo(text: str) -> Any:
    package = tomllib.loads(text).get("package")
    return package.get("name") if isinstance(package, dict) else None


def _setup_cfg(text: str) -> Any:
    parser = configparser.ConfigParser(interpolation=None)
    parser.read_string(text)
    return parser.get("metadata", "name", fallback=None)


def _go_mod(text: str) -> Any:
    found = re.search(r"^\s*module\s+\"?([^\s\"]+)", text, re.MULTILINE)
    return _last_segment(found.group(1)) if found else None


def _git_config(text: str) -> Any:
    section = None
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith("["):
            section = stripped
        elif section is not None and re.fullmatch(r'\[remote\s+"origin"\]', section):
            key, equals, value = stripped.partition("=")
            if equals and key.strip().lower() == "url":
                return _last_segment(value.strip())
    return None


def _last_segment(address: str) -> str | None:
    """The last part of a module path or remote address, without ".git": "org/tool.git" gives "tool"."""
    parts = [part for part in re.split(r"[/:\\]", address.rstrip("/")) if part]
    if len(parts) > 1 and re.fullmatch(r"v\d+", parts[-1]):
        parts.pop()  # a Go module's major version
    tail = parts[-1] if parts else ""
    if tail.endswith(".git"):
        tail = tail[:-4]
    return tail or None


_READERS: tuple[tuple[str, Callable[[str], Any]], ...] = (
    ("package.json", _package_json),
    ("pyproject.toml", _pyproject),
    ("setup.cfg", _setup_cfg),
    ("Cargo.toml", _cargo),
    ("composer.json", _package_json),
    ("go.mod", _go_mod),
    (os.path.join(".git", "config"), _git_config),
)
