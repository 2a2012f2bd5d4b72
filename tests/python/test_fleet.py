"""`tessaron fleet`: a fleet of small repositories analysed on Dask (a local cluster, and a real
scheduler with two worker processes), the Parquet dataset, DuckDB's answers against the
single-repository queries, cross-repository calls in four languages, failures, and the report."""

from __future__ import annotations

import contextlib
import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

for module in ("distributed", "pyarrow", "duckdb", "tqdm"):
    pytest.importorskip(module)

import tessaron  # noqa: E402
from tessaron.fleet.query import Fleet  # noqa: E402

# A library and a service that uses it, in each of four languages: (library files, service files,
# the library symbol's id, the service caller's id).
CROSS = {
    "go": ({"go.mod": "module example.com/golib\n\ngo 1.22\n",
            "greet/greet.go": "package greet\n\nfunc Hello(name string) string { return \"hi \" + name }\n"},
           {"go.mod": "module example.com/gosvc\n\ngo 1.22\n\nrequire example.com/golib v1.0.0\n",
            "main.go": "package main\n\nimport \"example.com/golib/greet\"\n\n"
                       "func run() string { return greet.Hello(\"x\") }\n\nfunc main() { run() }\n"},
           "greet/greet.go:Hello", "main.go:run", "example.com/golib"),
    "python": ({"pyproject.toml": "[project]\nname = \"acme-lib\"\nversion = \"1.0\"\n", "acme/__init__.py": "",
                "acme/client.py": "def fetch(url):\n    return url\n\n\nclass Client:\n    def get(self):\n"
                                  "        return fetch(\"x\")\n"},
               {"requirements.txt": "acme-lib>=1\n",
                "app.py": "from acme.client import fetch, Client\nfrom acme import client\n\n\n"
                          "def handler():\n    return fetch(\"a\")\n\n\ndef other():\n    return client.fetch(\"b\")\n\n\n"
                          "def third():\n    return Client().get()\n"},
               "acme/client.py:fetch", "app.py:handler", "acme-lib"),
    "typescript": ({"package.json": "{\"name\": \"@acme/tslib\", \"version\": \"1.0.0\"}\n",
                    "src/index.ts": "export function format(x: string): string { return x; }\n"},
                   {"package.json": "{\"name\": \"tssvc\", \"dependencies\": {\"@acme/tslib\": \"^1.0.0\"}}\n",
                    "src/main.ts": "import { format } from \"@acme/tslib\";\nimport * as lib from \"@acme/tslib\";\n\n"
                                   "export function render(): string { return format(\"a\"); }\n"
                                   "export function again(): string { return lib.format(\"b\"); }\n"},
                   "src/index.ts:format", "src/main.ts:render", "@acme/tslib"),
    "java": ({"pom.xml": "<project><groupId>com.acme</groupId><artifactId>jlib</artifactId></project>\n",
              "src/main/java/com/acme/util/Strings.java":
                  "package com.acme.util;\n\npublic class Strings {\n"
                  "    public static String shout(String s) { return s.toUpperCase(); }\n"
                  "    public String quiet(String s) { return s.toLowerCase(); }\n}\n"},
             {"src/main/java/com/acme/app/App.java":
                  "package com.acme.app;\n\nimport com.acme.util.Strings;\n\npublic class App {\n"
                  "    public String run() { return Strings.shout(\"x\"); }\n"
                  "    public String calm() { Strings s = new Strings(); return s.quiet(\"y\"); }\n}\n"},
             "src/main/java/com/acme/util/Strings.java:Strings.shout", "src/main/java/com/acme/app/App.java:App.run",
             "com.acme:jlib"),
}

# A repository with calls of every tier among its own symbols, for the comparison with the
# single-repository queries.
LOCAL = {"core.py": "def leaf():\n    return 1\n\n\ndef middle():\n    return leaf()\n\n\n"
                    "class Service:\n    def run(self):\n        return middle() + helper()\n\n\n"
                    "def helper():\n    return leaf()\n",
         "main.py": "from core import Service, helper\n\n\ndef main():\n    Service().run()\n    helper()\n"}

NAUGHTY = "<i>x&y\"z"


def _write(root: Path, files: dict[str, str]) -> Path:
    for relative, text in files.items():
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    return root


def _git(root: Path, *arguments: str) -> str:
    env = {**os.environ, "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.com", "GIT_COMMITTER_NAME": "t",
           "GIT_COMMITTER_EMAIL": "t@example.com", "GIT_AUTHOR_DATE": "2026-01-01T00:00:00Z",
           "GIT_COMMITTER_DATE": "2026-01-01T00:00:00Z"}
    return subprocess.run(["git", "-C", str(root), *arguments], check=True, capture_output=True, text=True,
                          env=env).stdout.strip()


def _fleet_cli(*arguments: str, timeout: float = 300) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "tessaron", "fleet", *arguments], capture_output=True, text=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def fleet_sources(tmp_path_factory) -> dict:
    """The fleet folder (libraries, services, the local repository, one named with HTML in it),
    a git repository with two commits, and a list file naming both commits and a broken one."""
    base = tmp_path_factory.mktemp("fleet")
    folder = base / "repos"
    for language, (library, service, *_rest) in CROSS.items():
        _write(folder / f"{language}-lib", library)
        _write(folder / f"{language}-svc", service)
    _write(folder / "local", LOCAL)
    _write(folder / NAUGHTY, {"x.py": "def f():\n    return g()\n\n\ndef g():\n    return 1\n"})

    history = _write(base / "history", {"a.py": "def one():\n    return 1\n"})
    _git(history, "init", "-q")
    _git(history, "add", ".")
    _git(history, "commit", "-qm", "one")
    first = _git(history, "rev-parse", "HEAD")
    _write(history, {"b.py": "from a import one\n\n\ndef two():\n    return one() + 1\n"})
    _git(history, "add", ".")
    _git(history, "commit", "-qm", "two")
    second = _git(history, "rev-parse", "HEAD")
    (history / "a.py").write_text("def one():\n    return 'not committed'\n", encoding="utf-8")

    # A commit whose objects are damaged: its id resolves, its files cannot be read.
    broken = _write(base / "broken", {"c.py": "def c():\n    return 3\n"})
    _git(broken, "init", "-q")
    _git(broken, "add", ".")
    _git(broken, "commit", "-qm", "c")
    blob = _git(broken, "rev-parse", "HEAD:c.py")
    os.unlink(broken / ".git" / "objects" / blob[:2] / blob[2:])

    listing = base / "more.txt"
    listing.write_text(f"# two commits and a broken one\nhistory@{first[:10]}\nhistory@{second}\nbroken@HEAD\n",
                       encoding="utf-8")
    return {"folder": folder, "listing": listing, "history": history, "commits": (first, second), "base": base}


def _parts(dataset: Path) -> dict[str, bytes]:
    return {str(p.relative_to(dataset)): p.read_bytes() for p in sorted(dataset.rglob("*")) if p.is_file()}


@pytest.fixture(scope="module")
def local_dataset(fleet_sources, tmp_path_factory) -> tuple[Path, subprocess.CompletedProcess]:
    dataset = tmp_path_factory.mktemp("local") / "dataset"
    done = _fleet_cli("analyze", str(fleet_sources["folder"]), str(fleet_sources["listing"]), "--out", str(dataset),
                      "--workers", "2")
    return dataset, done


def _status(dataset: Path) -> dict[str, tuple[str, str | None]]:
    fleet = Fleet(str(dataset))
    try:
        _, rows = fleet.sql("SELECT name, version, status, error FROM repos")
    finally:
        fleet.close()
    return {f"{name}@{version[:7]}": (status, error) for name, version, status, error in rows}


def test_local_cluster_writes_every_table_once_and_records_the_failure(local_dataset, fleet_sources):
    dataset, done = local_dataset
    assert done.returncode == 1, done.stderr
    errors = [line for line in done.stderr.splitlines() if line.startswith("tessaron: error:")]
    assert len(errors) == 1 and "1 of 13 repository versions failed" in errors[0]
    status = _status(dataset)
    assert len(status) == 13
    failed = {key: value for key, value in status.items() if value[0] != "ok"}
    assert list(failed) == [next(k for k in status if k.startswith("broken@"))]
    assert "git archive failed" in failed[next(iter(failed))][1]
    files = _parts(dataset)
    assert not [name for name in files if not name.endswith("/part.parquet") and name != "index/names.parquet"]  # nothing half-written
    from tessaron.fleet import TABLES

    for table in TABLES:
        expected = 13 if table == "repos" else 12
        assert len([name for name in files if name.startswith(f"{table}/")]) == expected, table
    # both commits of the history, each as it was committed: the uncommitted edit is not in them
    first, second = fleet_sources["commits"]
    fleet = Fleet(str(dataset))
    try:
        _, rows = fleet.sql("SELECT r.version, count(*) FROM repos r JOIN symbols s USING (repo, version) "
                            "WHERE r.name = 'history' AND r.commit IS NOT NULL GROUP BY 1 ORDER BY 1")
        assert dict(rows) == {first: 1, second: 2}
    finally:
        fleet.close()
    assert _git(fleet_sources["history"], "status", "--porcelain") == "M a.py"  # the work tree untouched


def test_a_second_run_skips_what_is_present(local_dataset, fleet_sources):
    dataset, _ = local_dataset
    before = _parts(dataset)
    done = _fleet_cli("analyze", str(fleet_sources["folder"]), str(fleet_sources["listing"]), "--out", str(dataset),
                      "--workers", "1")
    assert "12 already in the dataset, 1 to analyse" in done.stderr
    after = _parts(dataset)
    assert {k: v for k, v in after.items() if not k.startswith("repos/")} == \
        {k: v for k, v in before.items() if not k.startswith("repos/")}


@pytest.mark.parametrize("language", sorted(CROSS))
def test_cross_repository_calls(local_dataset, language):
    dataset, _ = local_dataset
    library, service, callee, caller, package = CROSS[language][0], *CROSS[language][1:]
    fleet = Fleet(str(dataset))
    try:
        rows = fleet.callers(callee)
        by_index = [fleet.symbols_named(name) for name in (callee, callee.split(":")[1], caller)]
        fleet._index = ""  # as a dataset whose name index is missing or stale: the tables are scanned
        assert [fleet.symbols_named(name) for name in (callee, callee.split(":")[1], caller)] == by_index
        assert fleet.callers(callee) == rows
        crossing = [(r["repo"], r["caller"], r["tier"], r["reason"]) for r in rows if r["callee_repo"] != r["repo"]]
        assert (f"{language}-svc", caller, "X", "cross-repository") in crossing
        assert all(r["callee_repo"] == f"{language}-lib" for r in rows)
        dependents = fleet.dependents(package)
        assert [(d["repo"], d["call_sites"] > 0) for d in dependents] == [(f"{language}-svc", True)]
        impact = fleet.impact(callee)
        assert (f"{language}-svc", caller, 1) in [(r["repo"], r["id"], r["depth"]) for r in impact]
    finally:
        fleet.close()


def test_answers_equal_the_single_repository_queries(local_dataset, fleet_sources):
    dataset, _ = local_dataset
    fleet = Fleet(str(dataset))
    try:
        compared = 0
        for folder in sorted(fleet_sources["folder"].iterdir()):
            document = tessaron.analyze(str(folder), tessaron.PyAnalysisConfig(call_resolution="typed", quiet=True))
            code = tessaron.load_document(document)
            for symbol in document["symbols"]:
                expected = [(c.caller, c.line, c.tier, c.reason, c.confidence) for c in code.callers(symbol["id"])]
                got = [(r["caller"], r["line"], r["tier"], r["reason"], r["confidence"])
                       for r in fleet.callers(symbol["id"]) if r["repo"] == folder.name and r["tier"] != "X"]
                assert got == expected, (folder.name, symbol["id"])
                expected_impact = [(r.id, r.depth, r.via) for r in code.impact(symbol["id"])]
                walked = [(r["id"], r["depth"], r["via"]) for r in fleet.impact(symbol["id"])
                          if r["start_repo"] == folder.name]
                if not any(r["repo"] != folder.name for r in fleet.impact(symbol["id"])):
                    assert walked == expected_impact, (folder.name, symbol["id"])
                compared += bool(expected)
        assert compared >= 5
    finally:
        fleet.close()


def test_query_command_line(local_dataset, tmp_path):
    dataset, _ = local_dataset
    done = _fleet_cli("query", "callers", str(dataset), "leaf", "--json")
    assert done.returncode == 0, done.stderr
    callers = json.loads(done.stdout)
    assert {(r["caller"], r["tier"]) for r in callers} >= {("core.py:middle", "B"), ("core.py:helper", "B")}
    done = _fleet_cli("query", "sql", str(dataset), "SELECT count(*) AS n FROM xcalls", "--json")
    assert done.returncode == 0 and json.loads(done.stdout)[0]["n"] >= 4
    for arguments, status, message in (
            (("query", "callers", str(dataset), "no_such_symbol"), 1, "no symbol named"),
            (("query", "repos", str(tmp_path)), 1, "not a fleet dataset"),
            (("query", "sql", str(dataset), "SELECT * FROM nowhere"), 1, "the query failed"),
            (("analyze", str(tmp_path / "missing"), "--out", str(tmp_path / "d")), 2, "no such folder")):
        done = _fleet_cli(*arguments)
        assert done.returncode == status, done.stderr
        assert done.stderr.count("\n") == 1 and message in done.stderr


def test_report_escapes_repository_names(local_dataset, tmp_path):
    dataset, _ = local_dataset
    page_path = tmp_path / "fleet.html"
    done = _fleet_cli("report", str(dataset), "-o", str(page_path))
    assert done.returncode == 0, done.stderr
    page = page_path.read_text(encoding="utf-8")
    assert NAUGHTY not in page and "&lt;i&gt;x&amp;y&quot;z" in page
    assert "Cross-repository dependencies" in page and "<svg" in page
    for language in CROSS:
        assert f"{language}-svc" in page and f"{language}-lib" in page
    assert str(dataset) not in page and str(local_dataset[0].parent) not in page


# -- a real scheduler and two worker processes ------------------------------------------

@contextlib.contextmanager
def _cluster(tmp_path: Path):
    scheduler_file = tmp_path / "scheduler.json"
    dask = [sys.executable, "-m", "distributed.cli.dask_scheduler"]
    processes = [subprocess.Popen([*dask, "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                   "--scheduler-file", str(scheduler_file)], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    workers = []
    try:
        for _ in range(1200):  # a busy machine can take a while to start it
            if scheduler_file.exists() and scheduler_file.stat().st_size:
                break
            time.sleep(0.1)
        address = json.loads(scheduler_file.read_text())["address"]
        for _ in range(2):
            workers.append(subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", address,
                                             "--nthreads", "1", "--no-nanny", "--no-dashboard"],
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
        from distributed import Client

        with Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=120)
        yield address, workers
    finally:
        for process in [*workers, *processes]:  # workers first: without a scheduler they linger
            process.kill()
            process.wait()


def test_real_scheduler_gives_the_same_bytes_and_survives_a_killed_worker(local_dataset, fleet_sources, tmp_path):
    local, _ = local_dataset
    with _cluster(tmp_path) as (address, workers):
        remote = tmp_path / "remote"
        done = _fleet_cli("analyze", str(fleet_sources["folder"]), str(fleet_sources["listing"]), "--out",
                          str(remote), "--scheduler", address)
        assert done.returncode == 1 and "1 of 13" in done.stderr
        assert _parts(remote) == _parts(local)  # the same bytes in every table

        # Many repositories, and one worker killed outright once the first is written.
        many = tmp_path / "many"
        for number in range(16):
            _write(many / f"r{number:02d}", {"m.py": f"def f{number}():\n    return g()\n\n\ndef g():\n    return 1\n"})
        killed = tmp_path / "killed"
        run = subprocess.Popen([sys.executable, "-m", "tessaron", "fleet", "analyze", str(many), "--out", str(killed),
                                "--scheduler", address], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
        while run.poll() is None and not list(killed.glob("repos/*/*/part.parquet")):
            time.sleep(0.05)
        os.kill(workers[0].pid, signal.SIGKILL)
        _, stderr = run.communicate(timeout=300)
        assert run.returncode == 0, stderr
        status = _status(killed)
        assert sorted(status) == sorted(f"r{n:02d}@tree-" for n in range(16)) or len(status) == 16
        assert {value for value in status.values()} == {("ok", None)}
        names = list(_parts(killed))
        assert not [name for name in names if not name.endswith("/part.parquet") and name != "index/names.parquet"]
        assert len([n for n in names if n.startswith("symbols/")]) == 16


def test_timeout_is_recorded_and_ctrl_c_stops_a_run_that_a_rerun_resumes(tmp_path):
    one = _write(tmp_path / "one", {"a.py": "def a():\n    return 1\n"})
    dataset = tmp_path / "timeout"
    done = _fleet_cli("analyze", str(one), "--out", str(dataset), "--workers", "1", "--timeout", "0.001")
    assert done.returncode == 1 and "ran past the timeout" in done.stderr
    assert list(_status(dataset).values()) == [("timeout", "the analysis ran past the timeout of 0.001 s")]

    many = tmp_path / "many"
    for number in range(12):
        _write(many / f"r{number:02d}", {"m.py": f"def f{number}():\n    return 1\n"})
    dataset = tmp_path / "interrupted"
    run = subprocess.Popen([sys.executable, "-m", "tessaron", "fleet", "analyze", str(many), "--out", str(dataset),
                            "--workers", "2"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True,
                           preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    while run.poll() is None and not list(dataset.glob("repos/*/*/part.parquet")):
        time.sleep(0.05)
    run.send_signal(signal.SIGINT)
    _, stderr = run.communicate(timeout=120)
    if run.returncode != 0:  # stopped before the end (it may have finished first on a fast machine)
        assert run.returncode == 130 and stderr.endswith("tessaron: interrupted\n"), stderr
    done = _fleet_cli("analyze", str(many), "--out", str(dataset), "--workers", "2")
    assert done.returncode == 0, done.stderr
    status = _status(dataset)
    assert len(status) == 12 and set(status.values()) == {("ok", None)}
    names = list(_parts(dataset))
    assert not [name for name in names if not name.endswith("/part.parquet") and name != "index/names.parquet"]
    assert len([n for n in names if n.startswith("calls/")]) == 12
