"""`tessaron fleet analyze`: the jobs of the SOURCES on a Dask cluster, one task each."""

from __future__ import annotations

import argparse
import importlib
import logging
import os
import sys
import time
from typing import Any

from ..safe_text import visible
from .sources import Job
from .tables import TEMP_MARK
from .work import analyse, present, settings_key

__all__ = ["run_fleet_analyze", "analysis_settings", "sweep_temporary_files"]


def analysis_settings(args: argparse.Namespace) -> dict[str, Any]:
    """What shapes the tables (threads do not): the key of a version's settings."""
    from ..cli import parse_languages

    return {"languages": parse_languages(args.languages) if args.languages is not None else None,
            "exclude": list(args.exclude), "max_file_size": args.max_file_size, "resolution": args.resolution,
            "max_community_size": args.max_community_size, "max_processes": args.max_processes,
            "max_depth": args.max_depth, "max_branching": args.max_branching, "min_steps": args.min_steps,
            "calls": args.calls}


def sweep_temporary_files(dataset: str, older_than: float) -> int:
    """Removes the files that writers left behind when killed midway (older than `older_than`,
    a time.time() value, so that a writer still at work elsewhere keeps its own)."""
    removed = 0
    for folder, _subfolders, names in os.walk(dataset):
        for name in names:
            if name.startswith(TEMP_MARK):
                path = os.path.join(folder, name)
                try:
                    if os.stat(path).st_mtime < older_than:
                        os.unlink(path)
                        removed += 1
                except OSError:
                    pass
    return removed


def _job_dict(job: Job) -> dict[str, Any]:
    return {"path": job.path, "commit": job.commit, "repo": job.repo, "version": job.version, "name": job.name,
            "label": job.label}


class _Progress:
    """A bar on a terminal (repositories done, failed and left); nothing otherwise."""

    def __init__(self, total: int) -> None:
        self.bar = None
        self.done = self.failed = 0
        self.total = total
        if _isatty(sys.stderr) and total:
            tqdm: Any = importlib.import_module("tqdm").tqdm
            self.bar = tqdm(total=total, file=sys.stderr, unit="repo", dynamic_ncols=True, leave=False)
            self._postfix()

    def _postfix(self) -> None:
        if self.bar is not None:
            self.bar.set_postfix_str(f"done {self.done}, failed {self.failed}, left {self.total - self.done - self.failed}")

    def step(self, failed: bool) -> None:
        if failed:
            self.failed += 1
        else:
            self.done += 1
        if self.bar is not None:
            self.bar.update(1)
            self._postfix()

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def _isatty(stream: Any) -> bool:
    try:
        return bool(stream.isatty())
    except (AttributeError, ValueError, OSError):
        return False


def _cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _local_cluster(workers: int) -> Any:
    dask: Any = importlib.import_module("dask")
    LocalCluster: Any = importlib.import_module("distributed").LocalCluster
    dask.config.set({"distributed.scheduler.allowed-failures": 3, "distributed.admin.tick.limit": "1h"})
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                        silence_logs=logging.CRITICAL, scheduler_port=0)


def _kill_local_workers(cluster: Any) -> None:
    """Ends the local worker processes at once (their analysis processes die with them)."""
    import signal

    for nanny in list(getattr(cluster, "workers", {}).values()):
        pid = getattr(getattr(getattr(nanny, "process", None), "process", None), "pid", None)
        if pid:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def _end_resource_tracker() -> None:
    """Ends the helper process multiprocessing started for the local workers' semaphores: left to
    itself after a sudden exit, it would complain about them on the terminal."""
    import signal

    try:
        from multiprocessing import resource_tracker

        pid = getattr(resource_tracker._resource_tracker, "_pid", None)
        if pid:
            os.kill(pid, signal.SIGKILL)
    except (ImportError, AttributeError, OSError):
        pass


def run_fleet_analyze(args: argparse.Namespace, jobs: list[Job]) -> int:
    from .. import _tessaron_native as native

    dataset = os.path.abspath(args.out)
    os.makedirs(dataset, exist_ok=True)
    settings = analysis_settings(args)
    key = settings_key(settings, native.version())
    started = time.time()
    todo = [job for job in jobs if not present(dataset, job.repo, job.version, key)]
    skipped = len(jobs) - len(todo)
    quiet = args.quiet
    if not quiet:
        print(f"fleet: {len(jobs)} repository versions, {skipped} already in the dataset, {len(todo)} to analyse",
              file=sys.stderr)
    failures: list[dict[str, Any]] = []
    if todo:
        failures = _run_on_dask(args, todo, settings, dataset, key, quiet)
    sweep_temporary_files(dataset, started)
    from .query import build_name_index

    index_started = time.time()
    entries = build_name_index(dataset)
    if not quiet:
        print(f"fleet: name index of {entries} entries in {time.time() - index_started:.1f} s", file=sys.stderr)
    if not quiet:
        print(f"fleet: {len(todo) - len(failures)} analysed, {len(failures)} failed, {skipped} skipped; "
              f"{time.time() - started:.1f} s", file=sys.stderr)
    if failures:
        first = failures[0]
        print(f"tessaron: error: {len(failures)} of {len(jobs)} repository versions failed (recorded in the "
              f"repos table), first {visible(first['label'])}: {visible(first.get('error') or first['status'])}",
              file=sys.stderr)
        return 1
    return 0


def _run_on_dask(args: argparse.Namespace, todo: list[Job], settings: dict[str, Any], dataset: str, key: str,
                 quiet: bool) -> list[dict[str, Any]]:
    distributed: Any = importlib.import_module("distributed")
    Client, as_completed = distributed.Client, distributed.as_completed

    cluster = None
    client = None
    progress = None
    try:
        if args.scheduler:
            client = Client(args.scheduler, timeout=args.connect_timeout)
            workers = max(1, len(client.scheduler_info(n_workers=-1).get("workers", {})))
        else:
            workers = args.workers or _cores()
            cluster = _local_cluster(workers)
            client = Client(cluster)
        threads = args.threads or max(1, _cores() // workers)
        progress = _Progress(len(todo))
        futures = [client.submit(analyse, _job_dict(job), settings, dataset, key, threads, args.timeout,
                                 key=f"tessaron-fleet-{job.repo}-{job.version}-{key}", retries=args.retries,
                                 pure=False)
                   for job in todo]
        job_of = {future.key: job for future, job in zip(futures, todo)}
        failures: list[dict[str, Any]] = []
        for future in as_completed(futures):
            try:
                manifest = future.result()
            except Exception as error:  # the task itself failed on every try (a worker lost too often)
                job = job_of[future.key]
                manifest = {"label": job.label, "status": "failed", "error": f"{type(error).__name__}: {error}"}
                _record_lost(job, dataset, key, manifest)
            failed = manifest["status"] not in ("ok", "present")
            if failed:
                failures.append(manifest)
            progress.step(failed)
        return failures
    except KeyboardInterrupt:
        if progress is not None:
            progress.close()
            progress = None
        if cluster is not None:
            _kill_local_workers(cluster)
            _end_resource_tracker()
        try:
            sys.stderr.write("tessaron: interrupted\n")
            sys.stderr.flush()
        finally:
            os._exit(130)  # the cluster's own shutdown waits for its tasks: not within a second
    finally:
        if progress is not None:
            progress.close()
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()


def _record_lost(job: Job, dataset: str, key: str, manifest: dict[str, Any]) -> None:
    from .work import _record_failure

    _record_failure(_job_dict(job), dataset, key, manifest)
