"""What a worker does for one (repository, version): the Dask task `analyse` hands the job to an
analysis process of its own (kept from one task to the next, started again after a crash or a
timeout), which analyses the repository, writes its tables and returns a small manifest.

The analysis runs in a separate process so that a repository that crashes the engine or runs past
the timeout costs that process, not the Dask worker: the failure is recorded in `repos` and the
worker goes on with the next repository."""

from __future__ import annotations

import hashlib
import json
import os
import selectors
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
from typing import Any

__all__ = ["analyse", "settings_key", "present", "child_main"]


def settings_key(settings: dict[str, Any], engine_version: str) -> str:
    """A short hash of the analysis settings and the engine version: a version analysed with
    other settings or by another engine is analysed again."""
    text = json.dumps({"settings": settings, "engine": engine_version}, sort_keys=True)
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def present(dataset: str, repo: str, version: str, key: str) -> bool:
    """Whether the dataset holds this version complete (its `repos` row says "ok") made with the
    same settings and engine."""
    from .tables import PART_NAME, partition_folder

    path = os.path.join(partition_folder(dataset, "repos", repo, version), PART_NAME)
    if not os.path.exists(path):
        return False
    try:
        import pyarrow.parquet as pq  # type: ignore[import-untyped]

        row = pq.read_table(path, columns=["status", "settings"]).to_pylist()
    except Exception:  # a damaged file is analysed again
        return False
    return bool(row) and row[0]["status"] == "ok" and row[0]["settings"] == key


# -- the analysis process ------------------------------------------------------------

def _extract_commit(path: str, commit: str, into: str) -> None:
    """The files of `commit` into the folder `into`, from git's own archive of it: the work tree
    and the index of the repository are not touched."""
    process = subprocess.Popen(["git", "-C", path, "archive", "--format=tar", commit], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    assert process.stdout is not None and process.stderr is not None
    failure: Exception | None = None
    try:
        with tarfile.open(fileobj=process.stdout, mode="r|") as archive:
            archive.extractall(into, filter="data")
        while process.stdout.read(1 << 16):  # the padding after the archive's end, or git dies of SIGPIPE
            pass
    except (tarfile.TarError, OSError) as error:
        failure = error
    finally:
        process.stdout.close()
        error_text = process.stderr.read().decode("utf-8", "replace").strip()
        status = process.wait()
    if status != 0:  # git's own reason first: the archive it cut short is only a consequence
        raise RuntimeError(f"git archive failed: {error_text.splitlines()[0] if error_text else status}")
    if failure is not None:
        raise failure


def _config(root: str, settings: dict[str, Any]) -> Any:
    from .._tessaron_native import PyAnalysisConfig

    return PyAnalysisConfig(
        repo_path=root, languages=settings.get("languages"), resolution=settings["resolution"],
        max_processes=settings["max_processes"], max_depth=settings["max_depth"],
        max_branching=settings["max_branching"], min_steps=settings["min_steps"],
        exclude_patterns=settings["exclude"], quiet=True, max_file_size=settings["max_file_size"],
        max_community_size=settings["max_community_size"], call_resolution=settings["calls"])


def _analyse_here(request: dict[str, Any]) -> dict[str, Any]:
    """Analyses one job in this process and writes its tables; returns the manifest."""
    from .. import _tessaron_native as native
    from .packages import manifest_rows
    from .tables import build_tables

    job, settings, dataset = request["job"], request["settings"], request["dataset"]
    started = time.perf_counter()
    scratch = None
    root = job["path"]
    try:
        if job["commit"]:
            scratch = tempfile.mkdtemp(prefix="tessaron-fleet-")
            root = os.path.join(scratch, job["name"])
            os.mkdir(root)
            _extract_commit(job["path"], job["commit"], root)
        cache = native.FactCache()
        document = native.analyze(root, _config(root, settings), threads=request["threads"], cache=cache)
        outbound = native.outbound_calls(cache)
        del cache
        manifests = manifest_rows(root)
        tables = build_tables(document, outbound, manifests, root)
    finally:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)
    analysed = time.perf_counter()
    with _WRITING:  # once begun, the tables are written whole, even by a process left without parent
        _write_tables(dataset, job, tables, document, request["key"], native.version())
    return {"status": "ok", "analysis_seconds": analysed - started,
            "write_seconds": time.perf_counter() - analysed, "files": document["stats"]["files"],
            "calls": document["stats"]["calls"]}


def _write_tables(dataset: str, job: dict[str, Any], tables: dict[str, Any], document: Any, key: str,
                  engine_version: str) -> None:
    from .tables import repos_table, write_table

    for name, table in tables.items():
        write_table(dataset, name, job["repo"], job["version"], table)
    stats = document["stats"]
    files = document["structure"]["files"]
    row = {"name": job["name"], "path": job["path"], "commit": job["commit"],
           "languages": sorted(stats["languages"]), "files": stats["files"], "symbols": stats["symbols"],
           "calls": stats["calls"], "imports": stats["imports"], "communities": stats["communities"],
           "processes": stats["processes"], "outbound": tables["outbound"].num_rows,
           "bytes": sum(f["size"] for f in files), "lines": sum(f["lines"] for f in files),
           "settings": key, "engine_version": engine_version, "status": "ok", "error": None}
    write_table(dataset, "repos", job["repo"], job["version"], repos_table(row))  # last: the version is complete


_WRITING = threading.Lock()


def _leave_with_parent(interval: float = 0.2) -> None:
    """Ends this process as soon as its parent (the Dask worker) is gone, so that a worker killed
    outright leaves no analysis running on: a thread that looks every `interval` seconds."""
    parent = os.getppid()

    def watch() -> None:
        while os.getppid() == parent:
            time.sleep(interval)
        with _WRITING:  # a version being written is finished first: no file is left half-written
            os._exit(1)

    threading.Thread(target=watch, name="tessaron-parent-watch", daemon=True).start()


def child_main() -> int:
    """The analysis process: one JSON request a line on stdin, one JSON answer a line on stdout."""
    _leave_with_parent()
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # Ctrl-C is the command's to handle
    out = sys.stdout
    sys.stdout = sys.stderr  # nothing else may write on the answers' channel
    for line in sys.stdin:
        request = json.loads(line)
        try:
            answer = _analyse_here(request)
        except Exception as error:  # the engine's faults and unreadable repositories: recorded, not fatal
            answer = {"status": "failed", "error": f"{type(error).__name__}: {error}"}
        out.write(json.dumps(answer) + "\n")
        out.flush()
    return 0


# -- the Dask task ---------------------------------------------------------------------

class _Child:
    """The analysis process of this worker, started on first use."""

    lock = threading.Lock()
    process: subprocess.Popen[bytes] | None = None

    @classmethod
    def ask(cls, request: dict[str, Any], timeout: float | None) -> dict[str, Any]:
        with cls.lock:
            if cls.process is None or cls.process.poll() is not None:
                cls.process = subprocess.Popen(
                    [sys.executable, "-m", "tessaron.fleet.work"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                    stderr=subprocess.DEVNULL)
            process = cls.process
            assert process.stdin is not None and process.stdout is not None
            process.stdin.write((json.dumps(request) + "\n").encode())
            process.stdin.flush()
            with selectors.DefaultSelector() as selector:
                selector.register(process.stdout, selectors.EVENT_READ)
                ready = selector.select(timeout)
            if not ready:
                cls._stop()
                return {"status": "timeout", "error": f"the analysis ran past the timeout of {timeout:g} s"}
            line = process.stdout.readline()
            if not line:
                status = process.wait()
                cls.process = None
                reason = f"signal {-status}" if status < 0 else f"status {status}"
                return {"status": "failed", "error": f"the analysis process ended ({reason})"}
            answer: dict[str, Any] = json.loads(line)
            return answer

    @classmethod
    def _stop(cls) -> None:
        if cls.process is not None:
            cls.process.kill()
            cls.process.wait()
            cls.process = None


def analyse(job: dict[str, Any], settings: dict[str, Any], dataset: str, key: str, threads: int,
            timeout: float | None) -> dict[str, Any]:
    """The Dask task for one (repository, version): skips it when the dataset has it already,
    else analyses it in this worker's analysis process. Returns the manifest: the job's keys, the
    status, the error, and the seconds spent."""
    manifest = {"repo": job["repo"], "version": job["version"], "label": job["label"]}
    if present(dataset, job["repo"], job["version"], key):
        return {**manifest, "status": "present"}
    request = {"job": job, "settings": settings, "dataset": dataset, "key": key, "threads": threads}
    started = time.perf_counter()
    answer = _Child.ask(request, timeout)
    answer["seconds"] = time.perf_counter() - started
    if answer["status"] != "ok":
        _sweep_job(dataset, job)
        _record_failure(job, dataset, key, answer)
    return {**manifest, **answer}


def _sweep_job(dataset: str, job: dict[str, Any]) -> None:
    """Removes what an analysis process killed while writing left in this job's partitions (no
    other process writes there: the job is this task's)."""
    from . import TABLES
    from .tables import TEMP_MARK, partition_folder

    for table in TABLES:
        folder = partition_folder(dataset, table, job["repo"], job["version"])
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            if name.startswith(TEMP_MARK):
                try:
                    os.unlink(os.path.join(folder, name))
                except OSError:
                    pass


def _record_failure(job: dict[str, Any], dataset: str, key: str, answer: dict[str, Any]) -> None:
    from .. import _tessaron_native as native
    from .tables import repos_table, write_table

    row = {"name": job["name"], "path": job["path"], "commit": job["commit"], "languages": [],
           "settings": key, "engine_version": native.version(), "status": answer["status"],
           "error": answer.get("error")}
    write_table(dataset, "repos", job["repo"], job["version"], repos_table(row))


if __name__ == "__main__":
    sys.exit(child_main())
