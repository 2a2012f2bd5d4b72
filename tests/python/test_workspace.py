"""tessaron.Workspace: refreshes after edits report the changed files and give the same document as a
cold analysis of the tree."""

import json
import os
import random
import sys

import pytest

import tessaron
from tessaron import PyAnalysisConfig, Workspace, analyze
from tessaron.query import CodeMap, DocumentError, SymbolNotFound


def without_metadata(document):
    return json.dumps({k: v for k, v in document.items() if k != "metadata"})


def assert_matches_cold(document, repo, config=None):
    assert without_metadata(document) == without_metadata(analyze(str(repo), config, threads=1))


# A small repository of several languages whose files call, import and build on each other.
FIXTURE = {
    "py/app.py": "from py.util import helper\n\ndef main():\n    helper()\n    run()\n\ndef run():\n    pass\n",
    "py/util.py": "def helper():\n    return inner()\n\ndef inner():\n    return 1\n",
    "go.mod": "module example.com/svc\n\ngo 1.21\n",
    "cmd/main.go": ('package main\n\nimport "example.com/svc/lib"\n\nfunc main() {\n\tlib.Serve()\n}\n'),
    "lib/serve.go": "package lib\n\nfunc Serve() {\n\thandle()\n}\n\nfunc handle() {}\n",
    "App/App.csproj": ('<Project Sdk="Microsoft.NET.Sdk">\n  <ItemGroup>\n'
                       '    <ProjectReference Include="../Core/Core.csproj" />\n  </ItemGroup>\n</Project>\n'),
    "App/Program.cs": ("using Core;\nnamespace App {\n  class Program {\n"
                       "    static void Main() { new Engine().Start(); }\n  }\n}\n"),
    "Core/Core.csproj": '<Project Sdk="Microsoft.NET.Sdk">\n</Project>\n',
    "Core/Engine.cs": "namespace Core {\n  public class Engine {\n    public void Start() { Stop(); }\n"
                      "    public void Stop() {}\n  }\n}\n",
    "web/index.ts": "import { greet } from './greet';\nexport function start() { greet(); }\n",
    "web/greet.ts": "export function greet() { return 1; }\n",
    "README.md": "# svc\n",
}

# Bodies an edit may give a file, by extension; each refers to names other files define.
BODIES = {
    ".py": ["from py.util import helper\n\ndef main():\n    helper()\n",
            "def helper():\n    return main()\n\ndef main():\n    pass\n",
            "import py.app\n\nclass Box:\n    def open(self):\n        py.app.run()\n", ""],
    ".go": ["package lib\n\nfunc Serve() {}\n",
            'package main\n\nimport "example.com/svc/lib"\n\nfunc main() {\n\tlib.Serve()\n\tother()\n}\n'
            "\nfunc other() {}\n",
            "package lib\n\nfunc handle() {\n\tServe()\n}\n"],
    ".cs": ["namespace Core {\n  public class Engine {\n    public void Start() {}\n  }\n}\n",
            "using Core;\nnamespace App {\n  class Tool {\n    void Run() { new Engine().Stop(); }\n  }\n}\n"],
    ".ts": ["export function greet() { return start(); }\nfunction start() {}\n",
            "import { start } from './index';\nexport function again() { start(); }\n"],
    ".mod": ["module example.com/svc\n\ngo 1.21\n", "module example.com/other\n\ngo 1.21\n"],
    ".csproj": ['<Project Sdk="Microsoft.NET.Sdk">\n</Project>\n',
                '<Project Sdk="Microsoft.NET.Sdk">\n  <ItemGroup>\n'
                '    <ProjectReference Include="../Core/Core.csproj" />\n  </ItemGroup>\n</Project>\n'],
    ".md": ["# svc\n", "more\n"],
}


def write(repo, rel, text):
    path = repo / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


# A line each kind of file takes as a comment: an edit that moves lines but changes no call.
COMMENTS = {".py": "# note\n", ".go": "// note\n", ".cs": "// note\n", ".ts": "// note\n", ".mod": "// note\n",
            ".csproj": "<!-- note -->\n", ".md": "note\n"}


def random_edit(rng, repo):
    """Applies one random edit (add, change, comment, rename or delete a file) and returns the paths it
    touched."""
    files = sorted(str(p.relative_to(repo)) for p in repo.rglob("*") if p.is_file())
    kind = rng.choice(["add", "change", "change", "comment", "rename", "delete"]) if files else "add"
    if kind == "add":
        ext = rng.choice(sorted(BODIES))
        folder = rng.choice(["py", "lib", "cmd", "App", "Core", "web", "new"])
        name = "go.mod" if ext == ".mod" else f"f{rng.randrange(1000)}{ext}"
        rel = f"{folder}/{name}"
        write(repo, rel, rng.choice(BODIES[ext]))
        return [rel]
    rel = rng.choice(files)
    if kind == "change":
        ext = os.path.splitext(rel)[1] or ".md"
        write(repo, rel, rng.choice(BODIES.get(ext, BODIES[".md"])) + "\n" * rng.randrange(3))
        return [rel]
    if kind == "comment":
        ext = os.path.splitext(rel)[1] or ".md"
        write(repo, rel, COMMENTS.get(ext, "") + (repo / rel).read_text(encoding="utf-8"))
        return [rel]
    if kind == "rename":
        target = os.path.join(os.path.dirname(rel), "r" + os.path.basename(rel))
        os.replace(repo / rel, repo / target)
        return [rel, target]
    os.remove(repo / rel)
    return [rel]


def test_refresh_reports_added_modified_and_removed_files(make_repo):
    repo = make_repo(FIXTURE)
    ws = Workspace(repo, threads=1)
    assert ws.document is None
    first = ws.refresh()
    assert first.changed == first.added == sorted(FIXTURE) and first.modified == first.removed == []
    assert ws.document is first.document
    assert_matches_cold(first.document, repo)

    assert ws.refresh().changed == []
    os.utime(repo / "py/util.py", ns=(1, 1))  # a new time with the same contents changes nothing
    write(repo, "py/app.py", "def main():\n    pass\n")
    write(repo, "py/extra.py", "def extra():\n    pass\n")
    os.replace(repo / "web/greet.ts", repo / "web/hello.ts")
    os.remove(repo / "go.mod")
    second = ws.refresh()
    assert second.added == ["py/extra.py", "web/hello.ts"]
    assert second.modified == ["py/app.py"]
    assert second.removed == ["go.mod", "web/greet.ts"]
    assert second.changed == ["go.mod", "py/app.py", "py/extra.py", "web/greet.ts", "web/hello.ts"]
    assert_matches_cold(second.document, repo)
    assert ws.document is second.document


@pytest.mark.parametrize("seed, threads", [(1, 1), (2, 2), (3, 1)])
def test_random_edit_sequences_match_a_cold_analysis(make_repo, seed, threads):
    rng = random.Random(seed)
    repo = make_repo(FIXTURE)
    ws = Workspace(repo, threads=threads)
    ws.refresh()
    for _ in range(12):
        touched = set()
        for _ in range(rng.randrange(1, 4)):
            touched.update(random_edit(rng, repo))
        result = ws.refresh()
        assert set(result.changed) <= touched
        assert_matches_cold(result.document, repo)


def test_workspace_keeps_its_configuration(make_repo):
    repo = make_repo({"a.py": "def a():\n    pass\n", "b.go": "package b\n\nfunc B() {}\n", "skip/c.py": "x = 1\n"})
    config = PyAnalysisConfig(languages=["python"], exclude_patterns=["skip"])
    ws = Workspace(str(repo), config)
    document = ws.refresh().document
    assert [f["path"] for f in document["structure"]["files"]] == ["a.py"]
    write(repo, "skip/d.py", "y = 2\n")
    assert ws.refresh().changed == []
    assert tessaron.Workspace is Workspace


def test_a_folder_replaced_by_a_link_is_left_like_in_a_cold_run(make_repo, tmp_path):
    repo = make_repo(FIXTURE)
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "secret.go").write_text("package lib\n\nfunc Secret() {}\n")
    ws = Workspace(repo, threads=2)
    ws.refresh()
    for name in os.listdir(repo / "lib"):
        os.remove(repo / "lib" / name)
    os.rmdir(repo / "lib")
    os.symlink(outside, repo / "lib")
    result = ws.refresh()
    assert result.removed == ["lib/serve.go"] and result.added == []
    assert "Secret" not in json.dumps(result.document)
    assert_matches_cold(result.document, repo)


def test_a_stopped_run_leaves_the_cache_as_it_was(make_repo):
    repo = make_repo(FIXTURE)
    cache = tessaron.FactCache()
    analyze(repo, threads=1, cache=cache)
    known = len(cache)
    write(repo, "py/app.py", "def main():\n    pass\n")

    def stop_at_calls(phase, description):
        if phase == "calls":
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        analyze(repo, None, stop_at_calls, threads=2, cache=cache)
    assert len(cache) == known and cache.changes()[0] == sorted(FIXTURE)

    # An analysis cannot use a cache another one is using.
    refused = []

    def nested(phase, description):
        if phase == "parsing":
            try:
                analyze(repo, cache=cache)
            except RuntimeError as error:
                refused.append(str(error))

    assert without_metadata(analyze(repo, None, nested, cache=cache)) == without_metadata(analyze(repo))
    assert refused == ["the FactCache is in use by a running analysis"]
    assert cache.changes() == ([], ["py/app.py"], [])
    with pytest.raises(TypeError, match="argument 'cache'"):
        analyze(repo, cache={})


# ---------------------------------------------------------------------------------------------
# analyze --cache DIR


def run_cli(*args):
    import subprocess
    import sys
    return subprocess.run([sys.executable, "-m", "tessaron", *map(str, args)], capture_output=True, text=True)


def test_cache_option_reuses_facts_and_replaces_a_damaged_cache(make_repo, tmp_path):
    repo = make_repo(FIXTURE)
    cache_dir = tmp_path / "cache"
    first = run_cli("analyze", repo, "-q", "--cache", cache_dir)
    assert first.returncode == 0 and first.stderr == ""
    (cache_file,) = cache_dir.iterdir()
    assert cache_file.name.startswith("repo-") and cache_file.name.endswith(".facts")
    cold = without_metadata(json.loads(first.stdout))
    written = cache_file.stat()
    again = run_cli("analyze", repo, "-q", "--cache", cache_dir)
    assert again.stderr == "" and without_metadata(json.loads(again.stdout)) == cold
    # Nothing changed: the cache file is left as it was.
    assert (cache_file.stat().st_ino, cache_file.stat().st_mtime_ns) == (written.st_ino, written.st_mtime_ns)

    write(repo, "py/util.py", "def helper():\n    return 2\n")
    edited = run_cli("analyze", repo, "-q", "--cache", cache_dir)
    assert cache_file.stat().st_ino != written.st_ino  # replaced by the edited run's
    # The command line resolves calls through types by default.
    typed = PyAnalysisConfig(call_resolution="typed")
    assert without_metadata(json.loads(edited.stdout)) == without_metadata(analyze(repo, typed))

    cache_file.write_bytes(cache_file.read_bytes()[:-3])
    damaged = run_cli("analyze", repo, "-q", "--cache", cache_dir)
    assert damaged.returncode == 0
    assert damaged.stderr.splitlines() == [f"tessaron: warning: cache {cache_file} ignored: damaged or not "
                                           "written by this user (its HMAC does not match the user's key)"]
    assert without_metadata(json.loads(damaged.stdout)) == without_metadata(analyze(repo, typed))
    assert run_cli("analyze", repo, "-q", "--cache", cache_dir).stderr == ""  # written anew

    (tmp_path / "plain").write_text("")
    refused = run_cli("analyze", repo, "--cache", tmp_path / "plain")
    assert refused.returncode == 2 and refused.stderr.startswith("tessaron: error: --cache: not a directory")


@pytest.mark.parametrize("damage, reason", [
    (lambda data, other: data[: len(data) // 2], "damaged"),
    (lambda data, other: data[:-40] + bytes([data[-40] ^ 1]) + data[-39:], "damaged"),
    (lambda data, other: b"", "not a cache file of this program"),
    (lambda data, other: b"#!/bin/sh\nrm -rf /\n" * 4, "not a cache file of this program"),
    (lambda data, other: other, "made for another repository"),
    # The format version follows the 8-byte magic: a file of the format before this one.
    (lambda data, other: data[:8] + bytes([data[8] - 1]) + data[9:], "written by another version"),
])
def test_corrupt_truncated_or_foreign_cache_files_are_never_trusted(make_repo, tmp_path, damage, reason):
    from tessaron import cachefile

    repo = make_repo(FIXTURE)
    other = make_repo({"x.py": "def x():\n    pass\n"}, root="other")
    for folder in (repo, other):
        cache = tessaron.FactCache()
        analyze(folder, cache=cache)
        cachefile.save(cache, tmp_path / "cache", folder)
    path = cachefile.cache_path(tmp_path / "cache", repo)
    with open(path, "rb") as handle:
        data = handle.read()
    with open(cachefile.cache_path(tmp_path / "cache", other), "rb") as handle:
        foreign = handle.read()
    with open(path, "wb") as handle:
        handle.write(damage(data, foreign))
    cache, problem = cachefile.load(tmp_path / "cache", repo)
    assert problem is not None and problem.startswith(f"cache {path} ignored: {reason}")
    assert len(cache) == 0
    assert without_metadata(analyze(repo, cache=cache)) == without_metadata(analyze(repo))


def call_records(code):
    return sorted(code.whole_graph().calls)


def symbol_records(code):
    return sorted(json.dumps(record, sort_keys=True) for record in code.symbols())


@pytest.mark.parametrize("seed", [4, 5])
def test_the_early_call_graph_of_a_refresh_holds_the_symbols_and_calls_of_its_document(make_repo, seed):
    """Each refresh reports, before communities and flows, what changed in the symbols and calls; the
    previous map patched with it answers like the map of the refresh's document."""
    rng = random.Random(seed)
    repo = make_repo(FIXTURE)
    # Maps indexed from either form of the symbols and calls.
    ws = Workspace(repo, threads=1, call_columns=seed == 5, symbol_columns=seed == 5)
    deltas = []
    ws.refresh(calls_ready=deltas.append)
    assert deltas == []  # nothing to compare the first run with
    code = CodeMap(ws.document)
    for _ in range(10):
        for _ in range(rng.randrange(1, 3)):
            random_edit(rng, repo)
        deltas.clear()
        result = ws.refresh(calls_ready=deltas.append)
        assert len(deltas) == 1
        patched = code.patched(deltas[0])
        settled = CodeMap(result.document)
        assert patched.pending and not settled.pending and not code.pending
        assert symbol_records(patched) == symbol_records(settled)
        assert call_records(patched) == call_records(settled)
        assert (patched.symbol_count, patched.call_count) == (settled.symbol_count, settled.call_count)
        for record in settled.symbols():
            assert patched.callers(record["id"]) == settled.callers(record["id"])
            assert patched.callees(record["id"]) == settled.callees(record["id"])
            assert [r["id"] for r in patched.find(record["name"])] == [r["id"] for r in settled.find(record["name"])]
        # Searches by part of a name read the sorted names, which a patch updates in place.
        for part in sorted({record["name"][:2].lower() for record in settled.symbols()}):
            assert patched.search(part, limit=None) == settled.search(part, limit=None)
        code = settled


def test_calls_given_by_field_index_like_call_records(make_repo):
    repo = make_repo(FIXTURE)
    records, columns = analyze(repo, threads=1), analyze(repo, threads=1, call_columns=True)
    assert records["calls"] and columns["calls"] == [] and "call_columns" not in records
    assert {k: v for k, v in columns.items() if k not in ("calls", "call_columns", "metadata")} == {
        k: v for k, v in records.items() if k not in ("calls", "metadata")}
    full, lean = CodeMap(records), CodeMap(columns, lean=True)
    assert "call_columns" not in lean.document
    assert call_records(lean) == call_records(full) and lean.calls_by_tier() == full.calls_by_tier()
    for record in full.symbols():
        assert lean.callers(record["id"]) == full.callers(record["id"])
        assert lean.callees(record["id"]) == full.callees(record["id"])
    for damage in ({"from": "x"}, {"to": columns["call_columns"]["to"][:-8]},
                   {"from": (10**6).to_bytes(8, sys.byteorder) * (len(columns["call_columns"]["from"]) // 8)}):
        broken = dict(columns, call_columns={**columns["call_columns"], **damage})
        with pytest.raises(DocumentError, match="'call_columns' is not a table of calls"):
            CodeMap(broken)


# Symbols that exercise what a map reads of them: members and qualified names, a name in two
# files, test code, a name that is not ASCII, kinds and visibilities of three languages.
SYMBOL_FIXTURE = {
    "shop/cart.py": ("class Cart:\n    def add(self):\n        self.total()\n\n    def total(self):\n"
                     "        return prix_unitär()\n\n\ndef prix_unitär():\n    return 1\n"),
    "shop/order.py": "class Order:\n    def add(self):\n        pass\n\n\ndef total():\n    return Order().add()\n",
    "tests/test_cart.py": "from shop.cart import Cart\n\ndef test_add():\n    Cart().add()\n",
    "lib/serve.go": "package lib\n\nfunc Serve() {\n\thandle()\n}\n\nfunc handle() {}\n",
    "Core/Engine.cs": ("namespace Core {\n  public class Engine {\n    public void Start() { Stop(); }\n"
                       "    private void Stop() {}\n  }\n}\n"),
}

SEARCHES = ["add", "Add", "total", "Cart.add", "cart", "tot", "prix", "ü", "shop/cart.py:", "order.py:add",
            "Engine.Stop", "nothing"]

# Questions to a map, each given the ids, names and files of the symbols.
SYMBOL_QUERIES = [
    lambda code, ids, names, files: code.symbols(),
    lambda code, ids, names, files: [code.symbol(i) for i in ids + ["no such id"]],
    lambda code, ids, names, files: list(code.symbol_files()),
    lambda code, ids, names, files: [code.named(n) for n in names],
    lambda code, ids, names, files: [code.symbols_in_file(f) for f in files],
    lambda code, ids, names, files: [code.members(i) for i in ids],
    lambda code, ids, names, files: [code.node_attributes(i) for i in ids],
    lambda code, ids, names, files: [code.search(q, limit=limit, kind=kind, file=file) for q in SEARCHES
                                     for limit in (None, 1, 3)
                                     for kind, file in ((None, None), ("method", None), (None, "cart.py"))],
    lambda code, ids, names, files: [attempt(code.resolve, n, file=f) for n in names + ["Cart.add", "nope", "ad"]
                                     for f in (None, "order.py")],
    lambda code, ids, names, files: code.whole_graph(),
    lambda code, ids, names, files: [(code.callers(i), code.callees(i), code.community_of(i)) for i in ids],
    lambda code, ids, names, files: code.file_paths(),
    lambda code, ids, names, files: [[code.imports_of(f), code.importers_of(f)] for f in files] + [
        code.import_graph()],
]


def attempt(method, *args, **kwargs):
    """The answer, or what the error carries."""
    try:
        return method(*args, **kwargs)
    except LookupError as error:
        return [type(error).__name__, str(error), getattr(error, "candidates", None),
                getattr(error, "suggestions", None)]


def test_symbols_given_by_field_answer_like_symbol_records(make_repo):
    repo = make_repo(SYMBOL_FIXTURE)
    records = analyze(repo, threads=1)
    columns = analyze(repo, threads=1, call_columns=True, symbol_columns=True, import_columns=True)
    assert records["symbols"] and columns["symbols"] == [] and "symbol_columns" not in records
    assert {k: v for k, v in columns.items() if k not in ("symbols", "symbol_columns", "calls", "call_columns",
                                                          "imports", "metadata")} == {
        k: v for k, v in records.items() if k not in ("symbols", "calls", "imports", "metadata")}
    by_field, imports = columns["imports"].pop("file_import_columns"), records["imports"]
    assert imports["file_imports"] and columns["imports"] == dict(imports, file_imports=[])
    assert [dict(zip(("from", "to", "statement"), row)) for row in zip(*by_field.values())] == imports["file_imports"]
    columns["imports"]["file_import_columns"] = by_field
    full, lean = CodeMap(records), CodeMap(columns, lean=True, checked=True)
    assert "symbol_columns" not in lean.document and lean.symbol_count == full.symbol_count
    assert any(r["parent"] for r in full.symbols()) and any(not r["exported"] for r in full.symbols())
    ids = [r["id"] for r in full.symbols()]
    names = sorted({r["name"] for r in full.symbols()})
    files = full.file_paths()
    for query in SYMBOL_QUERIES:
        # Compared as JSON text: the same values, types and key order.
        assert json.dumps(query(lean, ids, names, files)) == json.dumps(query(full, ids, names, files))
    # An id listed twice keeps its first symbol, as a list of records does.
    doubled = dict(columns, symbol_columns={key: value + value[:8 if key == "line" else 1]
                                            for key, value in columns["symbol_columns"].items()})
    doubled_records = dict(records, symbols=records["symbols"] + [dict(records["symbols"][0], line=99)])
    assert CodeMap(doubled).symbols() == CodeMap(doubled_records).symbols() == full.symbols()
    # The community of each symbol comes with them; it answers like the members of the records.
    count = len(columns["symbol_columns"]["id"])
    assert len(columns["symbol_columns"]["community"]) == 8 * count and any(full.community_of(i) for i in ids)
    for damage in ({"name": "x"}, {"line": columns["symbol_columns"]["line"][:-8]}, {"exported": b""},
                   {"file": columns["symbol_columns"]["file"][:-1]}, {"community": b"\0" * 8 * (count - 1)},
                   {"community": len(columns["communities"]).to_bytes(8, sys.byteorder) * count}):
        broken = dict(columns, symbol_columns={**columns["symbol_columns"], **damage})
        with pytest.raises(DocumentError, match="'symbol_columns' is not a table of symbols"):
            CodeMap(broken)
    missing = dict(columns, symbol_columns={k: v for k, v in columns["symbol_columns"].items() if k != "parent"})
    with pytest.raises(DocumentError, match="'symbol_columns' is not a table of symbols"):
        CodeMap(missing)
    for damage in ({"to": by_field["to"][:-1]}, {"from": None}, {}):
        broken = dict(columns, imports={**columns["imports"], "file_import_columns": damage and {**by_field, **damage}})
        with pytest.raises(DocumentError, match="'file_import_columns' is not a table of imports"):
            CodeMap(broken)


def test_the_early_call_graph_names_what_changed(make_repo):
    repo = make_repo(FIXTURE)
    ws = Workspace(repo, threads=1)
    ws.refresh(calls_ready=lambda delta: None)
    before = CodeMap(ws.document)
    deltas = []
    assert ws.refresh(calls_ready=deltas.append).changed == []
    assert deltas == [{"symbols": [], "calls": [], "symbols_removed": [], "calls_removed": []}]
    write(repo, "py/util.py", "def helper():\n    return 1\n\ndef extra():\n    helper()\n")
    deltas.clear()
    ws.refresh(calls_ready=deltas.append)
    (delta,) = deltas
    name = {record["id"]: record["name"] for record in [*before.symbols(), *delta["symbols"]]}
    assert [record["name"] for record in delta["symbols"]] == ["extra"]
    assert [before.symbols()[n]["name"] for n in delta["symbols_removed"]] == ["inner"]
    assert [(name[c["from"]], name[c["to"]]) for c in delta["calls"]] == [("extra", "helper")]
    removed = [before._make_call(n) for n in delta["calls_removed"]]
    assert [(name[c.caller], name[c.callee]) for c in removed] == [("helper", "inner")]

    patched = before.patched(delta)
    helper = patched.resolve("helper")["id"]
    assert sorted(name[c.caller] for c in patched.callers(helper)) == ["extra", "main"]
    assert patched.callees(helper) == [] and before.callees(helper) != []
    file = {s["id"]: s["file"] for s in patched.symbols()}  # the calls by file skip what the patch took away
    assert list(patched.call_files()) == [(file[a], file[b]) for a, b in patched.call_ends()]
    with pytest.raises(SymbolNotFound):
        patched.resolve("inner")
    assert before.resolve("inner")  # the map patched is left as it was


@pytest.mark.parametrize("seed", [4, 5])
def test_buffers_read_in_place_of_files_match_a_cold_analysis_of_the_edited_tree(make_repo, seed):
    """An overlay (an editor's unsaved buffers) gives the document of the tree with those files
    holding it, through the cache as cold; paths of no file on disk (or outside the root) add
    nothing; the tree itself is never written."""
    rng = random.Random(seed)
    repo = make_repo(FIXTURE)
    before = {rel: (repo / rel).read_bytes() for rel in FIXTURE}
    ws = Workspace(repo, threads=1)
    ws.refresh()
    overlay: dict[str, str] = {}
    for step in range(10):
        rel = rng.choice(sorted(FIXTURE))
        if rel in overlay and rng.random() < 0.4:
            del overlay[rel]  # the buffer closed: the disk's contents again
        else:
            ext = os.path.splitext(rel)[1] or ".md"
            overlay[rel] = rng.choice(BODIES.get(ext, BODIES[".md"])) + "\n" * rng.randrange(3)
        given = {**overlay, "py/ghost.py": "def ghost():\n    pass\n", "../outside.py": "def outside():\n    pass\n"}
        result = ws.refresh(overlay=given)
        edited = make_repo({**FIXTURE, **overlay}, root=f"edited{step}")
        expected = without_metadata(analyze(str(edited), None, threads=1))
        assert without_metadata(result.document) == expected
        assert without_metadata(analyze(str(repo), None, threads=1, overlay=given)) == expected
    assert {rel: (repo / rel).read_bytes() for rel in FIXTURE} == before
    with pytest.raises(TypeError, match="overlay"):
        analyze(str(repo), overlay={"py/app.py": 1})
    with pytest.raises(TypeError, match="overlay"):
        analyze(str(repo), overlay=[("py/app.py", "")])
