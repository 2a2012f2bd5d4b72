import json
import pathlib
import re
import subprocess
import sys

import pytest

import tessaron
from tessaron._tessaron_native import PyAnalysisConfig, analyze

PHASES = [("structure", "Mapping file tree"), ("parsing", "Parsing source files"),
          ("imports", "Resolving imports"), ("calls", "Building call graph"),
          ("communities", "Detecting communities"), ("processes", "Tracing execution flows")]
KEYS = ["version", "metadata", "stats", "structure", "symbols", "imports", "calls", "communities", "processes"]


def test_empty_directory_document(tmp_path):
    doc = analyze(str(tmp_path))
    assert list(doc) == KEYS
    assert doc["version"] == "1.0"
    meta = doc["metadata"]
    assert list(meta) == ["repo_name", "repo_path", "analysed_at", "tessaron_version", "commit_hash",
                          "analysis_duration_ms", "phase_timings"]
    assert meta["repo_name"] == tmp_path.name
    assert meta["repo_path"] == str(tmp_path.resolve())
    assert meta["tessaron_version"] == "0.3.3"
    assert meta["commit_hash"] is None
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00", meta["analysed_at"])
    assert list(meta["phase_timings"]) == sorted(p for p, _ in PHASES)
    assert all(isinstance(v, float) and v >= 0 for v in meta["phase_timings"].values())
    assert list(doc["stats"]) == ["files", "folders", "symbols", "calls", "imports", "communities", "processes",
                                  "languages"]
    assert doc["stats"] == {"files": 0, "folders": 0, "symbols": 0, "calls": 0, "imports": 0, "communities": 0,
                            "processes": 0, "languages": {}}
    assert doc["structure"] == {"files": [], "folders": []}
    assert doc["imports"] == {"file_imports": [], "project_references": [], "package_references": []}
    assert doc["symbols"] == doc["calls"] == doc["communities"] == doc["processes"] == []


def test_git_work_tree_gives_commit(tmp_path):
    repo = tmp_path / "g"
    repo.mkdir()
    (repo / "a.py").write_text("x = 1\n")
    env = {"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@t", "GIT_COMMITTER_NAME": "t",
           "GIT_COMMITTER_EMAIL": "t@t", "PATH": "/usr/bin:/bin"}
    subprocess.run(["git", "init", "-q"], cwd=repo, check=True, env=env)
    subprocess.run(["git", "add", "."], cwd=repo, check=True, env=env)
    subprocess.run(["git", "commit", "-qm", "x"], cwd=repo, check=True, env=env)
    head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=repo, check=True, capture_output=True,
                          text=True).stdout.strip()
    assert analyze(str(repo))["metadata"]["commit_hash"] == head[:12]


def test_missing_path_and_relative_and_linked_paths(tmp_path, monkeypatch):
    missing = tmp_path / "nope" / "gone"
    doc = analyze(str(missing))
    assert doc["metadata"]["repo_path"] == str(missing)
    assert doc["metadata"]["repo_name"] == "gone"
    assert doc["stats"]["files"] == 0 and doc["stats"]["languages"] == {}
    real = tmp_path / "real"
    real.mkdir()
    (tmp_path / "link").symlink_to(real)
    monkeypatch.chdir(tmp_path)
    for given in ("link", "./real"):
        meta = analyze(given)["metadata"]
        assert meta["repo_path"] == str(real.resolve())
        assert meta["repo_name"] == "real"


def test_path_with_a_nul_byte_names_nothing(make_repo):
    repo = make_repo({"a.py": "x = 1\n"})
    doc = analyze(str(repo) + "\0ignored")
    assert doc["structure"]["files"] == [] and doc["metadata"]["commit_hash"] is None
    assert doc["metadata"]["repo_path"] == str(repo) + "\0ignored"


def test_path_wins_over_configuration(make_repo):
    a = make_repo({"a.py": "def a(): pass\n"}, root="a")
    b = make_repo({"b.py": "def b(): pass\n"}, root="b")
    config = PyAnalysisConfig(repo_path=str(a))
    doc = analyze(str(b), config)
    assert [f["path"] for f in doc["structure"]["files"]] == ["b.py"]
    assert config.repo_path == str(a)


def test_progress_protocol(tmp_path):
    calls = []
    analyze(str(tmp_path), progress=lambda *args, **kwargs: calls.append((args, kwargs)))
    assert calls == [((name, text), {}) for name, text in PHASES]


def test_progress_failures_are_discarded(tmp_path):
    def boom(phase, text):
        raise ValueError(phase)

    assert list(analyze(str(tmp_path), progress=boom)) == KEYS
    assert list(analyze(str(tmp_path), progress=5)) == KEYS
    assert list(analyze(str(tmp_path), None, None)) == KEYS


@pytest.mark.parametrize("args, kwargs, pattern", [
    ((), {}, "path"),
    ((b".",), {}, "argument 'path': "),
    ((3,), {}, "argument 'path': "),
    ((".", {}), {}, "argument 'config': .*PyAnalysisConfig"),
    ((".",), {"config": 3}, "argument 'config': .*PyAnalysisConfig"),
    ((".", None, None, None), {}, "positional"),
    ((".",), {"bogus": 1}, "bogus"),
    ((".",), {"path": "."}, "path"),
])
def test_argument_errors(args, kwargs, pattern):
    with pytest.raises(TypeError, match=pattern):
        analyze(*args, **kwargs)


def test_config_refused_before_any_phase(tmp_path):
    seen = []
    with pytest.raises(TypeError):
        analyze(str(tmp_path), {"languages": ["python"]}, lambda *a: seen.append(a))
    assert seen == []


def test_keywords_and_config_are_used(make_repo):
    repo = make_repo({"a.py": "x = 1\n", "b.go": "package b\n"})
    doc = analyze(path=str(repo), config=PyAnalysisConfig(languages=["GO"]))
    assert [f["path"] for f in doc["structure"]["files"]] == ["b.go"]


def test_result_does_not_depend_on_json_loads(tmp_path, monkeypatch):
    import json as json_module
    monkeypatch.setattr(json_module, "loads", lambda text: [text])
    assert list(analyze(str(tmp_path))) == KEYS


def test_shared_library_exports_only_init():
    library = pathlib.Path(tessaron._tessaron_native.__file__)
    out = subprocess.run(["nm", "-D", "--defined-only", str(library)], capture_output=True, text=True,
                         check=True).stdout
    assert [line.split()[-1] for line in out.splitlines() if line.strip()] == ["PyInit__tessaron_native"]


def test_command_line(make_repo, tmp_path):
    repo = make_repo({"src/a.py": "def f():\n    g()\n\ndef g():\n    pass\n"})
    out = tmp_path / "out.json"
    run = subprocess.run([sys.executable, "-m", "tessaron", str(repo), "-o", str(out), "--exclude", "x",
                          "--languages", "python,go"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert "structure" in run.stderr and "done" in run.stderr
    doc = json.loads(out.read_text())
    assert doc["stats"]["files"] == 1
    run = subprocess.run([sys.executable, "-m", "tessaron", str(repo), "-q"], capture_output=True, text=True)
    assert run.returncode == 0 and json.loads(run.stdout)["stats"]["symbols"] == 2 and run.stderr == ""
    for bad in ([str(tmp_path / "missing")], [str(repo), "--max-depth", "-3"], [str(repo), "--frobnicate"]):
        run = subprocess.run([sys.executable, "-m", "tessaron", *bad], capture_output=True, text=True)
        assert run.returncode != 0
        assert len(run.stderr.strip().splitlines()) == 1 and "Traceback" not in run.stderr
