"""The engine at run time: threads, the JSON entry point, stopping, other Python threads."""

import _thread
import json
import os
import pathlib
import threading

import pytest

import tessaron
from tessaron._tessaron_native import EngineError, PyAnalysisConfig, analyze, analyze_json

RUN_DEPENDENT = ("analysed_at", "analysis_duration_ms", "phase_timings")

MIXED = {
    "app/main.py": "import os\nfrom app import util\n\ndef main():\n    util.helper()\n    run()\n\n"
                   "def run():\n    return main()\n\nclass Server:\n    def start(self):\n        self.stop()\n"
                   "    def stop(self):\n        pass\n",
    "app/util.py": "def helper():\n    return 1\n\ndef helper():\n    return 2\n",
    "go.mod": "module example.com/m\n",
    "cmd/tool/main.go": "package main\nimport \"example.com/m/lib\"\nfunc main() { lib.Do(); run() }\n"
                        "func run() {}\n",
    "lib/lib.go": "package lib\nfunc Do() { do2() }\nfunc do2() {}\n",
    "web/app.ts": "import { x } from './util';\nexport function start() { x(); stop(); }\n"
                  "function stop() { start(); }\n",
    "web/util.ts": "export function x() { return 1.5e-7; }\n",
    "src/Main.java": "package src;\nclass Main { void a() { b(); } void b() { a(); } }\n",
    "src/Prog.cs": "namespace App.Core { class Prog { void A() { B(); } void B() { A(); } } }\n",
    "native/x.c": "#include \"x.h\"\nint f(void) { return g(); }\nint g(void) { return f(); }\n",
    "native/x.h": "int f(void);\n",
    "crate/lib.rs": "fn a() { b(); }\nfn b() { a(); }\n",
    "README.md": "not parsed\n",
    # Text that is not UTF-8, in a name and in a file's content.
    "odd/\udcff\udcfe.py": "def f():\n    g()\n\ndef g():\n    pass\n",
    "odd/latin.py": b"# caf\xe9\ndef \xe9t\xe9():\n    pass\n",
}


def same_json(a, b, where="$"):
    """Equal values of the same types, with object keys in the same order."""
    assert type(a) is type(b), where
    if isinstance(a, dict):
        assert list(a) == list(b), where
        for key in a:
            same_json(a[key], b[key], f"{where}.{key}")
    elif isinstance(a, list):
        assert len(a) == len(b), where
        for i, (x, y) in enumerate(zip(a, b)):
            same_json(x, y, f"{where}[{i}]")
    else:
        assert a == b, where


def without_run_details(document):
    document = dict(document)
    document["metadata"] = {k: v for k, v in document["metadata"].items() if k not in RUN_DEPENDENT}
    return document


@pytest.fixture
def mixed_repo(make_repo):
    return make_repo(MIXED)


def test_dict_equals_json_text_and_threads_change_nothing(mixed_repo):
    texts = {n: analyze_json(str(mixed_repo), threads=n) for n in (1, 2, 8)}
    assert all(isinstance(t, bytes) for t in texts.values())
    loaded = {n: without_run_details(json.loads(t)) for n, t in texts.items()}
    assert loaded[1] == loaded[2] == loaded[8]
    assert json.dumps(loaded[1]) == json.dumps(loaded[2]) == json.dumps(loaded[8])
    document = loaded[1]
    assert {f["language"] for f in document["structure"]["files"]} >= {"Python", "Go", "TypeScript", "Java", "C#",
                                                                       "C", "Rust", None}
    assert document["calls"] and document["symbols"] and document["imports"]["file_imports"]
    assert any("\ufffd" in f["path"] for f in document["structure"]["files"])
    for threads in (1, 2):
        same_json(without_run_details(analyze(str(mixed_repo), threads=threads)), document)
    # The text is compact and the dict does not go through json.loads.
    assert b": " not in texts[1] and b", " not in texts[1] and b"\n" not in texts[1]


def test_dict_is_built_without_json_loads(mixed_repo, monkeypatch):
    monkeypatch.setattr(json, "loads", lambda text: pytest.fail("json.loads was used"))
    assert analyze(str(mixed_repo))["stats"]["symbols"] > 0


def test_numbers_and_nulls_keep_their_json_types(make_repo):
    repo = make_repo({"a.py": "def f():\n    g()\n\ndef g():\n    f()\n"})
    document = analyze(repo)
    call = document["calls"][0]
    assert type(call["confidence"]) is float and type(call["line"]) is int
    symbol = document["symbols"][0]
    assert symbol["parent"] is None and symbol["exported"] in (True, False)
    assert document == {**json.loads(analyze_json(repo)), "metadata": document["metadata"]}
    # Equal values; the records that name a symbol share its id object, which saves memory.
    ids = {s["id"]: s["id"] for s in document["symbols"]}
    assert all(c["from"] is ids[c["from"]] and c["to"] is ids[c["to"]] for c in document["calls"])


@pytest.mark.parametrize("make_path", [
    pathlib.Path,
    lambda p: type("Bytes", (), {"__fspath__": lambda self: os.fsencode(p)})(),
])
def test_path_like_paths(make_repo, make_path):
    repo = make_repo({"a.py": "def f():\n    pass\n"})
    document = analyze(make_path(str(repo)))
    assert document["metadata"]["repo_path"] == str(repo.resolve())
    assert [s["name"] for s in document["symbols"]] == ["f"]


@pytest.mark.parametrize("threads, error", [
    (0, ValueError), (-2, ValueError), (1.5, TypeError), (True, TypeError), ("2", TypeError),
])
def test_bad_thread_counts(tmp_path, threads, error):
    with pytest.raises(error, match="threads"):
        analyze(str(tmp_path), threads=threads)


@pytest.mark.parametrize("setting, ok", [("3", True), ("1", True), ("0", False), ("two", False), ("-1", False)])
def test_thread_count_from_the_environment(make_repo, monkeypatch, setting, ok):
    repo = make_repo({"a.py": "def f():\n    pass\n"})
    monkeypatch.setenv("TESSARON_THREADS", setting)
    if ok:
        assert analyze(str(repo))["stats"]["symbols"] == 1
    else:
        with pytest.raises(ValueError, match="TESSARON_THREADS"):
            analyze(str(repo))
    assert analyze(str(repo), threads=2)["stats"]["symbols"] == 1  # the keyword wins


def many_files(make_repo, count=400):
    return make_repo({f"pkg{i % 20}/m{i}.py": f"def f{i}():\n    g{i}()\n\ndef g{i}():\n    f{i}()\n"
                      for i in range(count)})


def test_file_progress(make_repo):
    repo = many_files(make_repo, 60)
    for threads in (1, 3):
        seen = []
        analyze(str(repo), threads=threads, file_progress=lambda done, total: seen.append((done, total)))
        assert seen and seen[-1] == (60, 60)
        assert all(a[0] < b[0] for a, b in zip(seen, seen[1:]))
    # Ordinary exceptions are ignored, as for progress.
    assert analyze(str(repo), file_progress=lambda *a: 1 / 0)["stats"]["files"] == 60
    assert analyze(str(repo), file_progress=3)["stats"]["files"] == 60


@pytest.mark.parametrize("where", ["progress", "file_progress"])
@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
def test_interrupts_from_callables_stop_the_run(make_repo, where, error):
    repo = many_files(make_repo, 50)
    calls = []

    def callback(*args):
        calls.append(args)
        if where == "file_progress" or args[0] == "imports":
            raise error("stop here")

    with pytest.raises(error, match="stop here"):
        analyze(str(repo), threads=2, **{where: callback})
    if where == "progress":
        assert [c[0] for c in calls] == ["structure", "parsing", "imports"]
    else:
        assert len(calls) == 1


@pytest.mark.usefixtures("ctrl_c_raises")
def test_interrupt_main_from_a_timer_thread(make_repo):
    repo = many_files(make_repo, 3000)
    started = threading.Event()

    def interrupt():
        started.wait()
        _thread.interrupt_main()

    timer = threading.Thread(target=interrupt)
    timer.start()
    progress = []
    with pytest.raises(KeyboardInterrupt):
        analyze(str(repo), threads=2, progress=lambda *a: progress.append(a[0]),
                file_progress=lambda done, total: started.set())
    timer.join()
    assert "processes" not in progress  # stopped during the run, not after it


def test_other_threads_run_during_an_analysis(make_repo):
    repo = many_files(make_repo, 800)
    ticks = [0]
    running = threading.Event()
    done = threading.Event()

    def count():
        running.set()
        while not done.is_set():
            ticks[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    running.wait()
    marks = {}

    def progress(phase, _):
        marks[phase] = ticks[0]

    try:
        analyze(str(repo), threads=1, progress=progress)
    finally:
        done.set()
        counter.join()
    # Parsing 800 files happens between these two reports; the counter moved meanwhile.
    assert marks["imports"] > marks["parsing"]


def test_engine_error_and_the_module_surface():
    assert issubclass(EngineError, RuntimeError)
    assert tessaron.EngineError is EngineError and tessaron.analyze_json is analyze_json
    import inspect
    signature = str(inspect.signature(analyze))
    assert signature == ("(path, config=None, progress=None, *, threads=None, file_progress=None, cache=None, "
                         "calls_ready=None, call_columns=False, symbol_columns=False, "
                 "import_columns=False, overlay=None)")
    assert str(inspect.signature(analyze_json)) == signature
    assert "..." not in str(inspect.signature(PyAnalysisConfig))
    help_text = analyze.__doc__
    assert "threads" in help_text and "file_progress" in help_text and "cache" in help_text
