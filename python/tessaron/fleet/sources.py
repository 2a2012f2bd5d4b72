"""What `fleet analyze` is asked to analyse: the SOURCES arguments turned into jobs, one per
(repository, version), each with the keys that name its partition in the dataset."""

from __future__ import annotations

import hashlib
import os
import re
import stat
import subprocess
from dataclasses import dataclass

__all__ = ["Job", "SourceError", "expand_sources", "repo_key", "tree_version"]

# Folders no repository's identity depends on: their contents do not change the version key.
_SKIPPED_FOLDERS = {".git", ".hg", ".svn", "node_modules", "__pycache__", ".venv", "venv", "target", "bin", "obj"}
_COMMIT = re.compile(r"[0-9a-f]{40}(?:[0-9a-f]{24})?\Z")


class SourceError(Exception):
    """A SOURCES argument that names nothing analysable (reported as one line, exit 2)."""


@dataclass(frozen=True)
class Job:
    """One repository at one version: `path` is the repository's real path, `commit` the full
    commit id to analyse from git (None: the folder as it is on disk)."""

    path: str
    commit: str | None
    repo: str      # partition key of the repository
    version: str   # partition key of the version: the commit id, or "tree-" and a hash of the files
    name: str      # the repository's display name (its folder's name)

    @property
    def label(self) -> str:
        return f"{self.path}@{self.commit[:12]}" if self.commit else self.path


def repo_key(path: str, name: str | None = None) -> str:
    """The partition key of a repository: its name (default: its folder's; letters, digits, '.',
    '_', '-' kept) and a hash of its real path, so that two folders of the same name stay apart."""
    name = re.sub(r"[^A-Za-z0-9._-]+", "_", name or os.path.basename(path.rstrip("/")) or "root").strip("._") or "repo"
    digest = hashlib.sha256(os.fsencode(path)).hexdigest()[:10]
    return f"{name[:60]}-{digest}"


def _git(path: str, *arguments: str) -> str | None:
    try:
        done = subprocess.run(["git", "-C", path, *arguments], capture_output=True, stdin=subprocess.DEVNULL,
                              timeout=60, check=False)
    except (OSError, subprocess.SubprocessError):
        return None
    if done.returncode != 0:
        return None
    return done.stdout.decode("utf-8", "replace").strip()


def _is_git_top(path: str) -> bool:
    return os.path.lexists(os.path.join(path, ".git"))


def tree_version(path: str) -> str:
    """"tree-" and a hash of every file's relative path, size and modification time under `path`
    (hidden and dependency folders left out): changes when a file is added, removed or written."""
    digest = hashlib.sha256()
    stack = [""]
    while stack:
        relative = stack.pop()
        folder = os.path.join(path, relative) if relative else path
        try:
            entries = sorted(os.scandir(folder), key=lambda e: e.name)
        except OSError:
            continue
        for entry in entries:
            if entry.name.startswith(".") or entry.name in _SKIPPED_FOLDERS:
                continue
            name = f"{relative}/{entry.name}" if relative else entry.name
            try:
                info = entry.stat(follow_symlinks=False)
            except OSError:
                continue
            if stat.S_ISDIR(info.st_mode):
                stack.append(name)
            elif stat.S_ISREG(info.st_mode):
                digest.update(os.fsencode(name) + b"\0%d\0%d\n" % (info.st_size, info.st_mtime_ns))
    return "tree-" + digest.hexdigest()[:20]


def _folder_version(path: str) -> str:
    """A clean git work tree is its HEAD commit; anything else is the hash of its files."""
    if _is_git_top(path):
        head = _git(path, "rev-parse", "HEAD")
        if head and _COMMIT.match(head) and _git(path, "status", "--porcelain", "--untracked-files=normal") == "":
            return head
    return tree_version(path)


def _looks_like_repository(path: str) -> bool:
    """A folder with a .git entry, or with any plain file of its own, is a repository; one that
    holds only folders is a folder of repositories."""
    if _is_git_top(path):
        return True
    try:
        with os.scandir(path) as entries:
            return any(not e.name.startswith(".") and e.is_file(follow_symlinks=False) for e in entries)
    except OSError:
        return True  # unreadable: taken as a repository, so that the failure is recorded


def _job(path: str, commit_ref: str | None, where: str) -> Job:
    real = os.path.realpath(path)
    if not os.path.isdir(real):
        raise SourceError(f"{where}: not a folder: {path}")
    # The name it was given by (a link's own name), without a bare repository's ".git".
    name = os.path.basename(os.path.abspath(path).rstrip("/")).removesuffix(".git") or real
    if commit_ref is None:
        return Job(real, None, repo_key(real, name), _folder_version(real), name)
    commit = _git(real, "rev-parse", "--verify", "--quiet", f"{commit_ref}^{{commit}}")
    if not commit or not _COMMIT.match(commit):
        raise SourceError(f"{where}: no commit {commit_ref!r} in the git repository {path}")
    return Job(real, commit, repo_key(real, name), commit, name)


def _split_commit(text: str) -> tuple[str, str | None]:
    """PATH@COMMIT: the last '@' after the last '/' separates a commit (a path may hold '@')."""
    at = text.rfind("@")
    if at > 0 and "/" not in text[at:] and not os.path.exists(text):
        return text[:at], text[at + 1:] or None
    return text, None


def _from_list(list_path: str) -> list[Job]:
    base = os.path.dirname(os.path.abspath(list_path))
    jobs = []
    try:
        with open(list_path, encoding="utf-8") as handle:
            lines = handle.read().splitlines()
    except (OSError, UnicodeDecodeError) as error:
        raise SourceError(f"cannot read the list {list_path}: {error}") from None
    for number, line in enumerate(lines, 1):
        text = line.strip()
        if not text or text.startswith("#"):
            continue
        path, commit = _split_commit(text)
        jobs.append(_job(os.path.join(base, path), commit, f"{list_path}:{number}"))
    return jobs


def expand_sources(sources: list[str]) -> list[Job]:
    """The jobs the SOURCES name, each (repository, version) once, in a stable order (by
    repository path, then version)."""
    jobs: list[Job] = []
    for source in sources:
        path, commit = _split_commit(source)
        if commit is not None:
            jobs.append(_job(path, commit, source))
        elif os.path.isfile(path):
            jobs.extend(_from_list(path))
        elif not os.path.isdir(path):
            raise SourceError(f"no such folder or list: {source}")
        elif _looks_like_repository(path):
            jobs.append(_job(path, None, source))
        else:
            with os.scandir(path) as entries:
                folders = sorted(e.name for e in entries if not e.name.startswith(".") and e.is_dir())
            for folder in folders:
                jobs.append(_job(os.path.join(path, folder), None, source))
    unique = {(job.repo, job.version): job for job in jobs}
    return sorted(unique.values(), key=lambda job: (job.path, job.version))
