import argparse
import ast
import inspect
import io
import json
import os
import pathlib
import pty
import select
import signal
import stat
import subprocess
import sys
import threading
import types

import pytest

import tessaron
from tessaron import _tessaron_native, cli
from conftest import ctrl_c_disposition

PACKAGE = pathlib.Path(tessaron.__file__).parent

SMALL = {
    "src/app.py": "from src.util import helper\n\ndef main():\n    helper()\n    run()\n\ndef run():\n    helper()\n",
    "src/util.py": "def helper():\n    inner()\n\ndef inner():\n    pass\n",
    "README.md": "hello\n",
}


def run_cli(*args, **kwargs):
    return subprocess.run([sys.executable, "-m", "tessaron", *map(str, args)], capture_output=True, text=True,
                          **kwargs)


def one_error_line(run):
    lines = run.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("tessaron: error: "), run.stderr
    return lines[0]


def leftovers(folder):
    return sorted(p.name for p in pathlib.Path(folder).iterdir() if p.name.endswith(".tmp"))


def without_metadata(document):
    return {k: v for k, v in document.items() if k != "metadata"}


# ---------------------------------------------------------------------------------------------
# Checks before the run


@pytest.mark.parametrize("args, fragment", [
    (["{missing}"], "no such directory"),
    (["{file}"], "not a directory"),
    (["{doc}"], "is an analysis document, not a folder to analyse; look at it with 'tessaron report"),
    (["{repo}", "--languages", "kotlin"], "accepted: C#, TypeScript, Python, Java, Go, Rust, C, C++, VB.NET"),
    (["{repo}", "--languages", "Python,JavaScript"], "count as TypeScript"),
    (["{repo}", "--languages", " , "], "names no language"),
    (["{repo}", "--resolution", "0"], "above 0"),
    (["{repo}", "--resolution", "-1.5"], "above 0"),
    (["{repo}", "--resolution", "nan"], "above 0"),
    (["{repo}", "--resolution", "inf"], "above 0"),
    (["{repo}", "--resolution", "x"], "not a number"),
    (["{repo}", "--max-file-size", "-5"], "not a size"),
    (["{repo}", "--max-file-size", "12q"], "not a size"),
    (["{repo}", "--max-file-size", "20000000000G"], "too large"),
    (["{repo}", "--max-depth", "-3"], "out of range"),
    (["{repo}", "--min-steps", "2.5"], "not a whole number"),
    (["{repo}", "--max-processes", str(2**64)], "out of range"),
    (["{repo}", "--threads", "0"], "at least 1"),
    (["{repo}", "--indent", "99"], "at most 16"),
    (["{repo}", "--exclude", "docs/api"], "not a path"),
    (["{repo}", "-o", "{tmp}/no/such/folder/out.json"], "output folder does not exist"),
    (["{repo}", "-o", "{tmp}"], "output is a directory"),
    (["{repo}", "--frobnicate"], "unrecognized arguments"),
    (["analyze"], "required: PATH"),
])
def test_bad_input_is_refused_in_one_line_before_the_run(make_repo, tmp_path, args, fragment):
    repo = make_repo(SMALL)
    (tmp_path / "plain.txt").write_text("x")
    (tmp_path / "scrapy.json").write_text("{}")
    values = {"missing": tmp_path / "missing", "file": tmp_path / "plain.txt", "repo": repo, "tmp": tmp_path,
              "doc": tmp_path / "scrapy.json"}
    run = run_cli(*[a.format(**values) for a in args], cwd=tmp_path)
    assert run.returncode == 2
    assert fragment in one_error_line(run)
    assert run.stdout == ""
    assert "Traceback" not in run.stderr and "structure" not in run.stderr


@pytest.mark.skipif(os.geteuid() == 0, reason="permission bits do not bind root")
def test_unwritable_output_folder_is_refused(make_repo, tmp_path):
    locked = tmp_path / "locked"
    locked.mkdir()
    locked.chmod(0o500)
    run = run_cli(make_repo(SMALL), "-o", locked / "out.json")
    assert run.returncode == 2 and "not writable" in one_error_line(run)


def test_language_names_are_those_the_engine_reports_in_any_case(make_repo):
    files = {"a.cs": "class A {}", "a.ts": "let a = 1;", "a.py": "a = 1", "A.java": "class A {}",
             "a.go": "package a", "a.rs": "fn a() {}", "a.c": "int a;", "a.cpp": "int a;",
             "a.vb": "Module A\nEnd Module\n"}
    reported = tessaron.analyze(str(make_repo(files)))["stats"]["languages"]
    assert sorted(reported) == sorted(cli.LANGUAGES)
    for name in cli.LANGUAGES:
        assert cli.parse_languages(f" {name.lower()} ,{name.upper()},") == [name]


def test_language_filter_in_any_case_and_the_bare_form(make_repo, tmp_path):
    repo = make_repo(SMALL)
    spelled = run_cli("analyze", repo, "--languages", "PYTHON,go", "-q")
    exact = run_cli(repo, "--languages", "Python", "-q")
    assert spelled.returncode == exact.returncode == 0, spelled.stderr + exact.stderr
    spelled, exact = json.loads(spelled.stdout), json.loads(exact.stdout)
    assert without_metadata(spelled) == without_metadata(exact)
    assert exact["stats"]["files"] == 2 and exact["stats"]["calls"] > 0


def test_console_script_and_module_give_the_same_document(make_repo):
    repo = make_repo(SMALL)
    script = pathlib.Path(sys.executable).with_name("tessaron")
    if not script.exists():
        pytest.skip("the console script is installed with the package")
    by_script = subprocess.run([script, repo, "-q"], capture_output=True, text=True)
    by_module = run_cli("analyze", repo, "-q")
    assert by_script.returncode == 0 and by_script.stderr == ""
    assert without_metadata(json.loads(by_script.stdout)) == without_metadata(json.loads(by_module.stdout))


# ---------------------------------------------------------------------------------------------
# Output


def test_output_file_indent_and_stdout_dash(make_repo, tmp_path):
    repo = make_repo(SMALL)
    out = tmp_path / "doc.json"
    run = run_cli(repo, "-o", out, "-q")
    assert run.returncode == 0 and run.stdout == "" and run.stderr == ""
    compact = out.read_text(encoding="utf-8")
    assert compact.count("\n") == 1 and compact.endswith("}\n")
    indented = run_cli(repo, "-o", "-", "--indent", "2", "-q")
    assert indented.stdout.startswith('{\n  "version": "1.0",\n')
    assert without_metadata(json.loads(indented.stdout)) == without_metadata(json.loads(compact))
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("fail_in, error", [
    ("fsync", OSError(28, "No space left on device")),
    ("replace", KeyboardInterrupt()),
])
def test_failed_write_keeps_the_old_file_and_leaves_no_temporary(tmp_path, monkeypatch, fail_in, error):
    target = tmp_path / "doc.json"
    target.write_text("old")

    def fail(*args, **kwargs):
        raise error

    monkeypatch.setattr(cli.os, fail_in, fail)
    with pytest.raises(type(error)):
        cli.write_atomically(target, "new")
    monkeypatch.undo()
    assert target.read_text() == "old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["doc.json"]


def test_write_atomically_modes_and_stdout(tmp_path, capsysbinary):
    fresh = tmp_path / "fresh.txt"
    old_mask = os.umask(0o027)
    try:
        cli.write_atomically(fresh, "naïve")
    finally:
        os.umask(old_mask)
    assert fresh.read_bytes() == "naïve".encode("utf-8")
    assert fresh.stat().st_mode & 0o777 == 0o640
    kept = tmp_path / "kept.txt"
    kept.write_text("x")
    kept.chmod(0o604)
    cli.write_atomically(str(kept), b"y")
    assert kept.read_bytes() == b"y" and kept.stat().st_mode & 0o777 == 0o604
    link = tmp_path / "link.txt"
    link.symlink_to(kept)
    cli.write_atomically(link, b"z")
    assert link.is_symlink() and kept.read_bytes() == b"z"
    cli.write_atomically("-", b"to stdout")
    cli.write_atomically(None, "and again")
    assert capsysbinary.readouterr().out == b"to stdoutand again"


def test_devices_and_pipes_are_written_in_place(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
    reader.start()
    cli.write_atomically(fifo, b"through the pipe")
    reader.join()
    assert received == [b"through the pipe"]
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["pipe"]


def big_repository(root, files=1500):
    for i in range(files):
        folder = root / f"pkg{i % 40}"
        folder.mkdir(parents=True, exist_ok=True)
        body = "".join(f"def f{i}_{j}(x):\n    return f{i}_{j + 1}(x) + g{(i + 1) % files}_{j}(x)\n\n"
                       for j in range(12))
        body += "".join(f"def g{i}_{j}(x):\n    return h(x)\n\n" for j in range(12))
        (folder / f"m{i}.py").write_text(body)
    return root


@pytest.mark.parametrize("ignored", [False, True])
def test_interrupted_run_exits_130_and_leaves_no_file(tmp_path, ignored):
    """Ctrl-C ends a run as interrupted and leaves no file behind; a run started with SIGINT
    ignored (nohup, a background job) keeps ignoring it, as programs do, and finishes."""
    repo = big_repository(tmp_path / "big")
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    child = subprocess.Popen([sys.executable, "-m", "tessaron", str(repo), "-o", str(out_dir / "doc.json")],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             preexec_fn=ctrl_c_disposition(signal.SIG_IGN if ignored else signal.SIG_DFL))
    first = child.stderr.readline()
    assert "structure" in first
    child.send_signal(signal.SIGINT)
    rest = child.stderr.read()
    assert "Traceback" not in rest
    if ignored:
        assert child.wait() == 0 and "tessaron: interrupted" not in rest
        assert [p.name for p in out_dir.iterdir()] == ["doc.json"]
        return
    assert child.wait() == 130
    assert rest.strip().splitlines()[-1] == "tessaron: interrupted"
    assert list(out_dir.iterdir()) == []


def test_closed_pipe_ends_quietly(make_repo):
    functions = "".join(f"def f{i}():\n    f{i + 1}()\n\n" for i in range(1500))
    repo = make_repo({"many.py": functions})
    child = subprocess.Popen([sys.executable, "-m", "tessaron", str(repo), "-q"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    assert child.stdout.read(10) == b'{"version"'
    child.stdout.close()
    stderr = child.stderr.read().decode()
    assert child.wait() == cli.EXIT_PIPE
    assert stderr == ""


# ---------------------------------------------------------------------------------------------
# Help, progress, summary


def test_help_explains_options_defaults_exclusions_and_languages():
    run = run_cli("analyze", "--help")
    assert run.returncode == 0
    text = " ".join(run.stdout.split())
    for name in cli.EXCLUDED_NAMES + cli.LANGUAGES:
        assert f" {name}," in text or f" {name} " in text, name
    assert "matches whole names" in text and "no wildcards" in text.lower()
    assert ".js and .jsx files are TypeScript files" in text
    parser = cli.build_parser()
    analyze_parser = next(a for a in parser._actions if hasattr(a, "choices") and a.choices)
    for action in analyze_parser.choices["analyze"]._actions:
        if action.option_strings and action.dest != "help":
            assert "(default:" in action.help, action.dest
    assert run_cli("--help").stdout.count("analyze") >= 2
    # Every argument of every subcommand says what it takes (find's QUERY, path's FROM and TO...).
    for name, command in analyze_parser.choices.items():
        for action in command._actions:
            assert action.help and action.help != argparse.SUPPRESS, (name, action.dest)


def test_summary_on_stderr_unless_quiet(make_repo, tmp_path):
    repo = make_repo(SMALL)
    run = run_cli(repo, "-o", tmp_path / "doc.json")
    assert run.returncode == 0
    for fragment in ("structure: Mapping file tree", "done: repo", "files by language: Python 2",
                     "calls by tier: A", "largest communities:", "top processes:", "main > run > helper > inner"):
        assert fragment in run.stderr, fragment
    quiet = run_cli(repo, "-o", tmp_path / "doc.json", "-q")
    assert quiet.returncode == 0 and quiet.stderr == ""


def test_summary_read_from_the_text_matches_the_decoded_document(make_repo):
    document = tessaron.analyze(str(make_repo(SMALL)))
    # Names that look like the keys the fast path searches for must not confuse it.
    document["symbols"].append({"id": 'x:,"calls":[', "name": ',"communities":[', "type": '"tier":"A"',
                                "file": "x", "line": 1, "visibility": "public", "exported": True,
                                "parent": ',"structure":{', "language": None})
    text = json.dumps(document, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    fast = cli.summary_facts(text)
    assert fast == cli.summary_facts_of(document)
    assert fast["tiers"] and fast["communities"] and fast["processes"]


def test_live_line_on_a_terminal(make_repo):
    repo = make_repo(SMALL)
    leader, follower = pty.openpty()
    child = subprocess.Popen([sys.executable, "-m", "tessaron", str(repo), "-o", repo.parent / "doc.json"],
                             stdout=subprocess.DEVNULL, stderr=follower)
    os.close(follower)
    output = b""
    while True:
        ready, _, _ = select.select([leader], [], [], 60)
        if not ready:
            break
        try:
            chunk = os.read(leader, 65536)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    os.close(leader)
    assert child.wait() == 0
    text = output.decode()
    assert "\r\x1b[K" in text and "parsing: Parsing source files" in text
    assert "[" not in text.split("done:")[0].replace("\x1b[K", "")  # no phase lines, only the live line
    assert "top processes:" in text


def test_progress_shows_files_done_of_total():
    stream = io.StringIO()
    progress = cli.Progress(stream, live=True, lines=False)
    progress.phase_started("parsing", "Parsing source files")
    progress.files_done(3, 1200)
    progress.files_done(1200, 1200)
    progress.close()
    text = stream.getvalue()
    assert "parsing: Parsing source files  1,200/1,200 files" in text
    assert text.endswith("\r\x1b[K")
    quiet = io.StringIO()
    lines = cli.Progress(quiet, live=False, lines=True)
    lines.phase_started("parsing", "Parsing source files")
    lines.files_done(3, 10)
    lines.close()
    assert quiet.getvalue().endswith("] parsing: Parsing source files\n") and "\r" not in quiet.getvalue()


# ---------------------------------------------------------------------------------------------
# Engine keywords and subcommands


def test_subcommands_register_through_their_modules(monkeypatch, capsys):
    def register(subparsers):
        find = subparsers.add_parser("find")
        find.add_argument("name")
        find.set_defaults(func=lambda args: 3 if args.name == "needle" else 4)

    monkeypatch.setitem(sys.modules, "tessaron.query_cli", types.SimpleNamespace(register=register))
    assert cli.main(["find", "needle"]) == 3
    assert cli.main(["find"]) == 2
    assert "required: name" in capsys.readouterr().err
    assert cli.main([]) == 2


# ---------------------------------------------------------------------------------------------
# Type information


def stub_functions(path):
    tree = ast.parse(path.read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def test_stubs_agree_with_the_runtime(make_repo):
    assert (PACKAGE / "py.typed").exists()
    functions = stub_functions(PACKAGE / "_tessaron_native.pyi")
    public = [name for name in dir(_tessaron_native) if not name.startswith("_")]
    stub_classes = {node.name for node in ast.parse((PACKAGE / "_tessaron_native.pyi").read_text()).body
                    if isinstance(node, ast.ClassDef)}
    assert set(public) <= set(functions) | stub_classes
    for name in ("analyze", "analyze_json", "version"):
        stub = functions[name].args
        stub_names = [a.arg for a in stub.posonlyargs + stub.args + stub.kwonlyargs]
        runtime_names = list(inspect.signature(getattr(_tessaron_native, name)).parameters)
        assert stub_names[: len(runtime_names)] == runtime_names, name
    config_stub = next(node for node in ast.parse((PACKAGE / "_tessaron_native.pyi").read_text()).body
                       if isinstance(node, ast.ClassDef) and node.name == "PyAnalysisConfig")
    init = next(n for n in config_stub.body if isinstance(n, ast.FunctionDef) and n.name == "__init__")
    defaults = dict(zip([a.arg for a in init.args.args[1:]], [ast.literal_eval(d) for d in init.args.defaults]))
    runtime = tessaron.PyAnalysisConfig()
    assert list(defaults) == ["repo_path", "output_path", "languages", "resolution", "max_processes", "max_depth",
                              "max_branching", "min_steps", "exclude_patterns", "verbose", "quiet", "max_file_size",
                              "max_community_size", "call_resolution"]
    for name, default in defaults.items():
        value = getattr(runtime, name)
        assert value == (list(default) if isinstance(default, tuple) else default), name
    package_stub = ast.parse((PACKAGE / "__init__.pyi").read_text())
    stub_all = next(ast.literal_eval(n.value) for n in package_stub.body
                    if isinstance(n, ast.Assign) and n.targets[0].id == "__all__")
    assert set(tessaron.__all__) <= set(stub_all)


def check_record(value, record_type, where):
    hints = record_type.__annotations__
    # Keys a record may lack (typed mode's additions) are checked where present.
    assert list(value) == [k for k in hints if k in record_type.__required_keys__ or k in value], where
    for key, hint in hints.items():
        if key not in value:
            continue
        if isinstance(hint, type) and hasattr(hint, "__required_keys__"):
            check_record(value[key], hint, f"{where}.{key}")
        elif getattr(hint, "__origin__", None) is list and hasattr(hint.__args__[0], "__required_keys__"):
            assert value[key], f"{where}.{key} is empty in the fixture"
            for item in value[key]:
                check_record(item, hint.__args__[0], f"{where}.{key}[]")


def test_typed_records_match_a_real_document(make_repo):
    from typing import get_type_hints

    repo = make_repo({
        **SMALL,
        "App/App.csproj": '<Project><ItemGroup><ProjectReference Include="../Lib/Lib.csproj" />'
                          '<PackageReference Include="Serilog" Version="3.0.0" /></ItemGroup></Project>',
        "Lib/Lib.csproj": "<Project></Project>",
        "Lib/Store.cs": "namespace Lib { public class Store { public void Save() { Check(); } "
                        "void Check() {} } }",
    })
    document = tessaron.analyze(str(repo))
    resolved = {}

    def resolve(record_type):
        if record_type not in resolved:
            record_type.__annotations__ = get_type_hints(record_type)
            resolved[record_type] = True
            for hint in record_type.__annotations__.values():
                inner = hint.__args__[0] if getattr(hint, "__origin__", None) is list else hint
                if hasattr(inner, "__required_keys__"):
                    resolve(inner)

    resolve(tessaron.Document)
    check_record(document, tessaron.Document, "document")


def test_type_checker_completes_document_records(tmp_path):
    mypy = pytest.importorskip("mypy.api")
    sample = tmp_path / "sample.py"
    sample.write_text(
        "import pathlib\nimport tessaron\n"
        "doc = tessaron.analyze(pathlib.Path('.'), threads=2)\n"
        "reveal_type(doc['calls'][0]['tier'])\n"
        "reveal_type(doc['metadata']['commit_hash'])\n"
        "reveal_type(tessaron.analyze_json('.'))\n"
        "doc['calls'][0]['tierx']\n"
        "tessaron.PyAnalysisConfig(languages=('python',), max_depth='3')\n")
    cache = ["--cache-dir", str(tmp_path / "cache")]
    out, _, _ = mypy.run([*cache, str(sample)])
    revealed = [line.split("Revealed type is ")[1].replace("builtins.", "") for line in out.splitlines()
                if "Revealed type is" in line]
    assert revealed == ['"str"', '"str | None"', '"bytes"'], out
    assert 'has no key "tierx"' in out
    assert 'Argument "max_depth" to "PyAnalysisConfig" has incompatible type "str"' in out
    assert out.count("error:") == 2, out
    # The typed public surface is checked strictly; the query, export and report modules work on
    # loosely typed JSON values and are left out.
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\nstrict = True\n"
                      "[mypy-tessaron.query,tessaron.query_cli,tessaron.export,tessaron.report,tessaron.report.*,"
                      "tessaron.report_cli]\nignore_errors = True\n")
    checked, _, status = mypy.run([*cache, "--config-file", str(config), "-p", "tessaron"])
    assert status == 0, checked
