import os
import signal
from pathlib import Path

import pytest


@pytest.fixture
def make_repo(tmp_path):
    """Writes a repository from {relative path: text or bytes} and returns its path."""

    def make(files, root="repo"):
        base = tmp_path / root
        base.mkdir(parents=True, exist_ok=True)
        for rel, content in files.items():
            path = base / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            if isinstance(content, bytes):
                path.write_bytes(content)
            else:
                path.write_text(content, encoding="utf-8")
        return base

    return make


def by_path(records):
    return {r["path"]: r for r in records}


@pytest.fixture
def ctrl_c_raises():
    """Ctrl-C (SIGINT) raises KeyboardInterrupt during the test, as in a terminal, even when the
    test runner was started with it ignored (a background job, nohup)."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def ctrl_c_disposition(disposition=signal.SIG_DFL):
    """For a child process's `preexec_fn`: SIGINT set as a terminal's job would have it (by
    default: Python then makes it raise KeyboardInterrupt), whatever the test runner inherited."""
    return lambda: signal.signal(signal.SIGINT, disposition)


@pytest.fixture(autouse=True)
def _own_cache_key_folder(tmp_path_factory, monkeypatch):
    """`--cache` runs keep their user's key under $XDG_CACHE_HOME: the tests' own folder, never
    the home of whoever runs them."""
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path_factory.getbasetemp() / "xdg-cache"))
