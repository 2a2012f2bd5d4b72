"""Repositories built to mislead or stall the engine: names that look like paths out
of the repository, links, special files, folders swapped while the analysis runs, a
tree deeper than any path. Every run must end, and nothing from outside the
repository may reach the document. Each fixture keeps its outside content in files
whose symbols, packages and module paths carry the word "leak"."""

import json
import os
import shutil
import socket
import subprocess
import sys

import pytest

from tessaron._tessaron_native import PyAnalysisConfig, analyze

# A hang fails the test instead of stalling the suite; no run here comes near it.
HANG_GUARD_SECONDS = 300

OUTSIDE_FILES = {
    "secret.py": "def leak_secret():\n    pass\n\nclass LeakOutside:\n    pass\n",
    "mod.py": "def leak_module():\n    pass\n",
    "App.csproj": '<Project><ItemGroup><PackageReference Include="LeakPackage" Version="6.6.6" />'
                  "</ItemGroup></Project>",
    "go.mod": "module example.com/leak\n",
    "big.py": "def leak_big():\n    pass\n" + "#" * 4000 + "\n",
}


@pytest.fixture
def outside(tmp_path):
    """A folder beside the repository holding content that must never be read."""
    base = tmp_path / "outside"
    base.mkdir()
    for name, text in OUTSIDE_FILES.items():
        (base / name).write_text(text)
    return base


@pytest.fixture
def repo(tmp_path):
    base = tmp_path / "repo"
    base.mkdir()
    (base / "main.py").write_text("def main():\n    helper()\n\ndef helper():\n    pass\n")
    return base


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def raw(base, name: bytes):
    """The path of an entry of `base` with a name given as raw bytes."""
    return os.fsencode(str(base)) + b"/" + name


def assert_nothing_outside(doc):
    text = json.dumps(doc)
    assert "leak" not in text.lower()


def symbols_by_file(doc):
    out = {}
    for s in doc["symbols"]:
        out.setdefault(s["file"], set()).add(s["name"])
    return out


def analyze_in_child(repo_path, config=None, drop_file_access=False):
    """Runs the analysis in a child interpreter, guarded against a hang. With
    `drop_file_access`, the child runs without the capabilities that let the
    superuser read any file, so permission bits apply to it too."""
    script = (
        "import json, sys\n"
        "from tessaron._tessaron_native import PyAnalysisConfig, analyze\n"
        "config = PyAnalysisConfig(**json.loads(sys.argv[2]))\n"
        "sys.stdout.write(json.dumps(analyze(sys.argv[1], config)))\n"
    )
    command = [sys.executable, "-c", script, str(repo_path), json.dumps(config or {})]
    if drop_file_access and os.geteuid() == 0:
        setpriv = shutil.which("setpriv")
        if not setpriv:
            pytest.skip("running as the superuser without setpriv to drop file access")
        command = [setpriv, "--bounding-set=-dac_override,-dac_read_search", *command]
    done = subprocess.run(command, capture_output=True, timeout=HANG_GUARD_SECONDS, check=True)
    return json.loads(done.stdout)


# ---------------------------------------------------------------- names that look like paths


def test_backslash_name_climbing_out_reads_only_itself(repo, outside):
    """A file named with backslashed ".." steps shows as a path out of the root; only
    the file itself is read."""
    name = b"..\\outside\\secret.py"
    with open(raw(repo, name), "w") as out:
        out.write("def inside_named_oddly():\n    pass\n")
    doc = analyze(str(repo))
    assert_nothing_outside(doc)
    assert symbols_by_file(doc)["../outside/secret.py"] == {"inside_named_oddly"}


def test_backslash_name_beside_a_link_to_a_folder_outside(repo, outside):
    (repo / "linkdir").symlink_to(outside, target_is_directory=True)
    with open(raw(repo, b"linkdir\\secret.py"), "w") as out:
        out.write("def inside_beside_link():\n    pass\n")
    doc = analyze(str(repo))
    assert_nothing_outside(doc)
    assert symbols_by_file(doc)["linkdir/secret.py"] == {"inside_beside_link"}


def test_names_with_one_display_path_never_merge(repo, outside):
    """Invalid UTF-8 names that read the same, and a link spelling that reading: the
    first regular file in byte order keeps the path, the others are skipped."""
    with open(raw(repo, b"a\xff.py"), "w") as out:
        out.write("def from_ff():\n    pass\n")
    with open(raw(repo, b"a\xfe.py"), "w") as out:
        out.write("def from_fe():\n    pass\n")
    os.symlink(outside / "secret.py", raw(repo, b"a\xef\xbf\xbd.py"))
    doc = analyze(str(repo))
    assert_nothing_outside(doc)
    paths = [f["path"] for f in doc["structure"]["files"]]
    assert paths.count("a\ufffd.py") == 1
    assert symbols_by_file(doc)["a\ufffd.py"] == {"from_fe"}


def test_project_and_module_files_are_read_by_their_own_names(repo, outside):
    """A go.mod and a project file named with backslashes are read as themselves, not
    as the files of the hidden folder that their display paths name."""
    write(repo / ".hidden" / "go.mod", "module example.com/leak\n")
    write(repo / ".hidden" / "App.csproj", OUTSIDE_FILES["App.csproj"])
    for name, text in ((b".hidden\\go.mod", "module example.com/right\n"),
                       (b".hidden\\App.csproj", '<Project><ItemGroup><PackageReference Include="Right" /></ItemGroup></Project>'),
                       (b".hidden\\lib\\l.go", "package lib\n\nfunc L() {}\n")):
        with open(raw(repo, name), "w") as out:
            out.write(text)
    write(repo / "main.go", 'package main\n\nimport (\n\t"example.com/leak/lib"\n\t"example.com/right/lib"\n)\n')
    doc = analyze(str(repo))
    assert_nothing_outside(doc)
    assert [(i["from"], i["to"]) for i in doc["imports"]["file_imports"]] == [("main.go", ".hidden/lib/l.go")]
    assert [p["package"] for p in doc["imports"]["package_references"]] == ["Right"]


# ---------------------------------------------------------------- swaps while the analysis runs


def run_with_swap(repo, swap, config=None):
    """Analyses `repo`, calling `swap()` once the walk is over and parsing starts."""
    def progress(phase, _description):
        if phase == "parsing":
            swap()
    return analyze(str(repo), config, progress)


def test_folders_swapped_for_links_after_the_walk(repo, outside):
    write(repo / "pkg" / "mod.py", "def inside_module():\n    pass\n")
    write(repo / "proj" / "App.csproj", "<Project></Project>")
    write(repo / "proj" / "A.cs", "namespace App { class A { } }\n")
    write(repo / "gomod" / "go.mod", "module example.com/app\n")
    write(repo / "gomod" / "sub" / "s.go", "package sub\n\nfunc S() {}\n")
    write(repo / "main.go", 'package main\n\nimport "example.com/leak/sub"\n')
    outside_go = outside / "gomod"
    write(outside_go / "go.mod", OUTSIDE_FILES["go.mod"])
    write(outside_go / "sub" / "s.go", "package sub\n\nfunc LeakS() {}\n")

    def swap():
        for name, target in (("pkg", outside), ("proj", outside), ("gomod", outside_go)):
            (repo / name).rename(repo / (name + ".old"))
            (repo / name).symlink_to(target, target_is_directory=True)

    doc = run_with_swap(repo, swap)
    assert_nothing_outside(doc)
    # The walk saw the files; nothing is read from them once they lead outside.
    files = symbols_by_file(doc)
    assert "pkg/mod.py" not in files and "gomod/sub/s.go" not in files
    assert files["main.py"] == {"main", "helper"}


def test_file_swapped_for_a_link_or_grown_past_the_limit(repo, outside):
    write(repo / "a.py", "def inside_a():\n    pass\n")
    write(repo / "b.py", "def inside_b():\n    pass\n")

    def swap():
        (repo / "a.py").unlink()
        (repo / "a.py").symlink_to(outside / "secret.py")
        (repo / "b.py").write_text(OUTSIDE_FILES["big.py"])  # past the limit now

    doc = run_with_swap(repo, swap, PyAnalysisConfig(max_file_size=1000))
    assert_nothing_outside(doc)
    files = symbols_by_file(doc)
    assert "a.py" not in files and "b.py" not in files
    assert files["main.py"] == {"main", "helper"}


def test_file_replaced_by_a_folder_during_the_run(repo):
    write(repo / "pkg" / "a.py", "def inside_a():\n    pass\n")

    def swap():
        (repo / "pkg" / "a.py").unlink()
        write(repo / "pkg" / "a.py" / "inner.py", "def inner():\n    pass\n")

    doc = run_with_swap(repo, swap)
    assert "pkg/a.py" in [f["path"] for f in doc["structure"]["files"]]
    assert "pkg/a.py" not in symbols_by_file(doc)
    assert "pkg/a.py/inner.py" not in [f["path"] for f in doc["structure"]["files"]]


# ---------------------------------------------------------------- links and special files


def make_link_loop(repo, outside):
    (repo / "loop").symlink_to(repo, target_is_directory=True)
    (repo / "self").symlink_to(repo / "self")


def make_dangling_links(repo, outside):
    (repo / "gone.py").symlink_to(repo / "missing.py")
    (repo / "gone").symlink_to(outside / "missing", target_is_directory=True)


def make_links_out(repo, outside):
    (repo / "secret.py").symlink_to(outside / "secret.py")
    (repo / "out").symlink_to(outside, target_is_directory=True)
    (repo / "go.mod").symlink_to(outside / "go.mod")


def make_fifos(repo, outside):
    for name in ("fifo.py", "go.mod", "App.csproj"):
        os.mkfifo(repo / name)


def make_socket(repo, outside):
    # Bound sockets leave their file behind once closed.
    with socket.socket(socket.AF_UNIX) as sock:
        sock.bind(str(repo / "sock.py"))


def make_fifo_git_head(repo, outside):
    (repo / ".git").mkdir()
    (repo / ".git" / "objects").mkdir()
    (repo / ".git" / "refs").mkdir()
    os.mkfifo(repo / ".git" / "HEAD")


@pytest.mark.parametrize("make, absent", [
    (make_link_loop, ["loop", "self"]),
    (make_dangling_links, ["gone.py", "gone"]),
    (make_links_out, ["secret.py", "out", "go.mod"]),
    (make_fifos, ["fifo.py", "go.mod", "App.csproj"]),
    (make_socket, ["sock.py"]),
    (make_fifo_git_head, [".git"]),
])
def test_links_and_special_files_are_passed_over(repo, outside, make, absent):
    make(repo, outside)
    doc = analyze_in_child(repo)
    assert_nothing_outside(doc)
    paths = [f["path"] for f in doc["structure"]["files"]]
    assert paths == ["main.py"] and not any(p.startswith(tuple(absent)) for p in paths)
    assert symbols_by_file(doc)["main.py"] == {"main", "helper"}
    if make is make_fifo_git_head:
        assert doc["metadata"]["commit_hash"] is None


def test_unreadable_files_and_folders_are_skipped(repo):
    write(repo / "locked" / "c.py", "def locked_c():\n    pass\n")
    write(repo / "closed.py", "def closed():\n    pass\n")
    os.chmod(repo / "closed.py", 0)
    os.chmod(repo / "locked", 0)
    try:
        doc = analyze_in_child(repo, drop_file_access=True)
    finally:
        os.chmod(repo / "locked", 0o755)
    paths = [f["path"] for f in doc["structure"]["files"]]
    # An unreadable file is recorded but yields nothing; an unreadable folder is not entered.
    assert paths == ["closed.py", "main.py"]
    assert [f["path"] for f in doc["structure"]["folders"]] == ["locked"]
    assert set(symbols_by_file(doc)) == {"main.py"}


# ---------------------------------------------------------------- depth


def test_tree_deeper_than_the_longest_path_is_walked(repo):
    """Sixty levels of 80-byte names: the file at the bottom has a path far longer
    than the system's path limit, and is found and read all the same."""
    name = "n" * 80
    depth = 60
    fd = os.open(repo, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            os.mkdir(name, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        leaf = os.open("deep.py", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(leaf, b"def deepest():\n    pass\n")
        os.close(leaf)
    finally:
        os.close(fd)
    deep_path = "/".join([name] * depth + ["deep.py"])
    assert len(deep_path) > os.pathconf("/", "PC_PATH_MAX")
    doc = analyze(str(repo))
    assert symbols_by_file(doc)[deep_path] == {"deepest"}
    assert len(doc["structure"]["folders"]) == depth


# ================================================================ documents read and files written
#
# Hand-made documents and odd output targets, as an attacker or a careless user would give
# them to the document commands. Every document and repository is made here, at test time.

import contextlib
import csv
import io
import re
import signal
import stat
import tempfile
import threading

from conftest import ctrl_c_disposition
from tessaron import atomic_write, cli, export
from tessaron.query import DocumentError, load_document
from tessaron.source import read_sources, source_lines

# The query commands must stay linear in the document's size: what took minutes on a few
# thousand characters must finish well inside this on a megabyte, even on a loaded machine.
LINEAR_GUARD_SECONDS = 20


def hostile_document(names=("main", "helper"), **sections):
    """A small valid document: one symbol per name in a.py, each calling the next."""
    symbols = [{"id": f"a.py:{n}", "name": n, "type": "Function", "file": "a.py", "line": i + 1,
                "visibility": "public", "exported": True, "parent": None, "language": "Python"}
               for i, n in enumerate(names)]
    calls = [{"from": a["id"], "to": b["id"], "confidence": 0.9, "tier": "A", "reason": "same-file", "line": 1}
             for a, b in zip(symbols, symbols[1:])]
    document = {"version": "1.0", "metadata": {"repo_name": "r", "repo_path": "/r"}, "stats": {},
                "structure": {"files": [{"path": "a.py", "language": "Python", "size": 1, "lines": 1}],
                              "folders": []},
                "symbols": symbols, "imports": {"file_imports": []}, "calls": calls,
                "communities": [{"id": "community_0", "label": "c", "members": [s["id"] for s in symbols],
                                 "cohesion": 1.0, "primary_language": "Python"}],
                "processes": []}
    document.update(sections)
    return document


def save(path, document):
    path.write_text(json.dumps(document, ensure_ascii=False), encoding="utf-8", errors="surrogatepass")
    return path


def tessaron(*argv, stdin=None, stdout=subprocess.PIPE, env=None, timeout=HANG_GUARD_SECONDS):
    """The command line in a child process: (exit status, stdout bytes, stderr text)."""
    done = subprocess.run([sys.executable, "-m", "tessaron", *map(str, argv)], stdin=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=timeout, env={**os.environ, **(env or {})})
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def one_error_line(err):
    assert err.startswith("tessaron: error: ") and err.count("\n") == 1 and "Traceback" not in err, err
    return err


# ---------------------------------------------------------------- 1: linear on huge identifiers


def test_query_commands_stay_linear_on_a_megabyte_identifier(tmp_path):
    """A name of a million characters that nearly matches every query: the "similar names"
    search scans it once, and a table does not pad every row to its width."""
    huge = "a" * 500_000 + "A" * 500_000
    others = [f"m{i}" for i in range(2000)]
    doc = save(tmp_path / "doc.json", hostile_document([huge, "main", *others]))
    script = (
        "import sys, io, contextlib\n"
        "from tessaron import cli\n"
        "sizes = []\n"
        "for argv in ([ 'show', sys.argv[1], 'aab'], ['find', sys.argv[1], 'aab'], ['callers', sys.argv[1], 'aab'],"
        " ['find', sys.argv[1], 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab', '--limit', '5'],"
        " ['community', sys.argv[1], 'community_0'], ['find', sys.argv[1], 'a', '--limit', '3000'],"
        " ['find', sys.argv[1], 'aa_aa_b'], ['find', sys.argv[1], 'AaAaAb']):\n"
        "    out = io.StringIO()\n"
        "    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):\n"
        "        cli.main(argv)\n"
        "    sizes.append(len(out.getvalue()))\n"
        "print(max(sizes))\n")
    done = subprocess.run([sys.executable, "-c", script, str(doc)], capture_output=True,
                          timeout=LINEAR_GUARD_SECONDS, check=True)
    assert int(done.stdout) < 3 * len(huge)  # the huge name once, not once per row


def test_subsequence_search_ranks_and_bounds(tmp_path):
    code = load_document(hostile_document(["OrderService", "order_saver", "xoxrxdxexr", "other"]))
    assert [s["name"] for s in code.find("order")] == ["order_saver", "OrderService", "xoxrxdxexr"]
    assert [s["name"] for s in code.find("odr", limit=2)] == ["xoxrxdxexr", "order_saver"]  # shorter first
    assert code.find("zzz") == []


# ---------------------------------------------------------------- 2: devices, folders, pipes


def test_devices_and_folders_are_refused_in_one_line(tmp_path):
    (tmp_path / "z.json").symlink_to("/dev/zero")
    for command in (["show", "{doc}", "a"], ["find", "{doc}", "a"], ["export", "{doc}", "-f", "dot"],
                    ["report", "{doc}", "-o", tmp_path / "r.html"], ["deps", "{doc}"]):
        for document, kind in ((tmp_path / "z.json", "character device"), (tmp_path, "directory")):
            status, _, err = tessaron(*[str(document) if a == "{doc}" else a for a in command], timeout=60)
            assert status == 1 and kind in one_error_line(err), (command, err)
    # Given to analyze, neither is opened to see whether it is a document (a FIFO would wait for a writer).
    os.mkfifo(tmp_path / "doc.json")
    for path in (tmp_path / "z.json", tmp_path / "doc.json"):
        status, _, err = tessaron("analyze", path, timeout=60)
        assert status == 2 and "not a directory" in one_error_line(err), err


def test_pipes_are_read_up_to_the_limit(tmp_path):
    fifo = tmp_path / "doc.fifo"
    os.mkfifo(fifo)
    text = json.dumps(hostile_document()).encode()

    def feed(data, endless=False):
        with contextlib.suppress(BrokenPipeError), open(fifo, "wb") as out:
            out.write(data)
            while endless:
                out.write(b" " * 65536)

    for data, endless, env, expected in ((text, False, None, 0),
                                          (text[:-1], True, {"TESSARON_MAX_DOCUMENT_SIZE": "100000"}, 1)):
        writer = threading.Thread(target=feed, args=(data, endless))
        writer.start()
        status, out, err = tessaron("show", fifo, "main", env=env, timeout=60)
        writer.join()
        assert status == expected, err
        if expected:
            assert "larger than the limit of 100000 bytes" in one_error_line(err)
        else:
            assert b"a.py:main" in out


# ---------------------------------------------------------------- 3, 9: field types and messages


@pytest.mark.parametrize("section, index, change, field", [
    ("calls", 0, {"line": '1, URL="javascript:alert(1)"'}, "line"),
    ("calls", 0, {"confidence": "high"}, "confidence"),
    ("calls", 0, {"tier": 5}, "tier"),
    ("symbols", 1, {"line": 1.5}, "line"),
    ("symbols", 0, {"exported": "yes"}, "exported"),
    ("symbols", 1, {"name": ["x"]}, "name"),
    ("communities", 0, {"members": ["a.py:main", 7]}, "members"),
    ("communities", 0, {"cohesion": "1"}, "cohesion"),
])
def test_wrong_typed_fields_are_refused_naming_record_and_field(tmp_path, section, index, change, field):
    document = hostile_document()
    document[section][index].update(change)
    with pytest.raises(DocumentError, match=rf"{section}\[{index}\].*field '{field}'"):
        load_document(document)
    status, _, err = tessaron("show", save(tmp_path / "doc.json", document), "main", timeout=60)
    assert status == 1 and f"{section}[{index}]" in one_error_line(err)


def test_messages_are_one_plain_line(tmp_path):
    (tmp_path / "nan.json").write_text(json.dumps(hostile_document()).replace('"cohesion": 1.0', '"cohesion": NaN'))
    (tmp_path / "empty.json").write_text("{}")
    (tmp_path / "bare.json").write_text('{"symbols": [{"id": "x", "name": "x", "line": "3"}]}')
    for argv, words in ((["show", tmp_path / "nan.json", "main", "--json"], "NaN is not a JSON value"),
                        (["report", tmp_path / "empty.json", "-o", tmp_path / "r.html"], "no 'symbols'"),
                        (["callers", tmp_path / "bare.json", "x"], "symbols[0] (x): field 'line' is text")):
        status, _, err = tessaron(*argv, timeout=60)
        assert status == 1 and words in one_error_line(err), err
    assert not (tmp_path / "r.html").exists()


def test_lone_surrogates_print_visibly_and_as_exact_json(tmp_path):
    doc = save(tmp_path / "doc.json", hostile_document(["ma\ud800in", "helper"]))
    status, out, err = tessaron("find", doc, "ma", timeout=60)
    assert status == 0 and b"ma\\ud800in" in out, err
    status, out, err = tessaron("show", doc, "ma\\ud800in", "--json", timeout=60)  # no such name: one line
    assert status == 1 and one_error_line(err)
    status, out, err = tessaron("find", doc, "ma", "--json", timeout=60)
    assert status == 0 and json.loads(out)[0]["name"] == "ma\ud800in", err


# ---------------------------------------------------------------- 3, 4: exports escape every field


# Names a format must keep apart: control characters, white space, quotes, backslashes, a lone
# surrogate, a would-be DOT attribute and a would-be XML element.
DISTINCT_NAMES = ["a\x01", "a\x02", "a\t", "a ", "a\r", "a\n", "a\\x01", "a\\", "a\\\\", 'a"', "a\ud800",
                  'a", URL="javascript:alert(1)', "a</data><data key=\"n_name\">x", "a" * 20000]


@pytest.fixture
def distinct_code():
    hostile = {"tier": 'A"|x', "reason": 'same-file"];\nevil [URL="javascript:alert(2)"'}
    document = hostile_document(DISTINCT_NAMES)
    for call in document["calls"]:
        call.update(hostile)
    document["communities"][0]["label"] = 'c"];\x1b[2J'
    return load_document(document)


def test_graphml_keeps_every_name_apart_and_injects_nothing(distinct_code):
    networkx = pytest.importorskip("networkx")
    part = export.select(distinct_code)
    graph = networkx.read_graphml(io.BytesIO(export.to_graphml(distinct_code, part).encode("utf-8")))
    assert graph.number_of_nodes() == len(DISTINCT_NAMES) and graph.number_of_edges() == len(part.calls)
    assert all(data["tier"] == 'A"|x' for _, _, data in graph.edges(data=True))
    assert graph.nodes["a.py:a "]["name"] == "a " and graph.nodes["a.py:a\t"]["name"] == "a\t"


def test_dot_keeps_every_name_apart_renders_and_links_nowhere(distinct_code):
    text = export.to_dot(distinct_code, export.select(distinct_code))
    assert "line=1" not in text and 'line="1"' in text
    assert "a" * 20000 in text.replace('" + "', "")  # the id whole, in parts the renderer reads
    labels = re.findall(r'[ \[]label="((?:[^"\\]|\\.)*)"', text)
    assert labels and max(len(line) for label in labels for line in label.split("\\n")) <= export.DOT_MAX_LABEL
    dot = shutil.which("dot")
    if dot is None:
        pytest.skip("Graphviz is not installed")
    rendered = subprocess.run([dot, "-Tjson"], input=text.encode("utf-8"), capture_output=True, timeout=120)
    assert rendered.returncode == 0, rendered.stderr.decode()
    objects = [o for o in json.loads(rendered.stdout).get("objects", []) if "nodes" not in o]
    assert len({o["name"] for o in objects}) == len(DISTINCT_NAMES)
    svg = subprocess.run([dot, "-Tsvg"], input=text.encode("utf-8"), capture_output=True, timeout=120)
    assert svg.returncode == 0 and b"javascript:" not in svg.stdout.replace(b"URL=&quot;javascript:", b"")
    assert b"href" not in svg.stdout  # tooltips only: no link at all


def test_mermaid_escapes_tiers_and_labels(distinct_code):
    text = export.to_mermaid(distinct_code, export.select(distinct_code), max_nodes=100)
    for line in text.splitlines()[1:]:
        assert line.count('"') in (0, 2) and "\x1b" not in line and "\n" not in line, line
    assert '|"A#quot;|x 0.9"|' in text


# ---------------------------------------------------------------- 5: CSV


def test_csv_cells_cannot_become_formulas(tmp_path):
    names = ['=HYPERLINK("http://x","y")', "+1", "-2", "@SUM(1)", "\tTAB", "\rCR", "plain"]
    code = load_document(hostile_document(names))
    part = export.select(code)
    for raw, expected in ((False, ["'" + n for n in names[:-1]] + ["plain"]), (True, names)):
        nodes, _ = export.to_csv(code, part, raw=raw)
        cells = sorted(row["name"] for row in csv.DictReader(io.StringIO(nodes, newline="")))
        assert cells == sorted(expected)
    nodes, edges = export.to_csv(code, part)
    assert "'=" not in edges.split("\n")[0] and ",0.9,1" in edges  # numbers stay numbers
    from test_query import run_cli
    doc = save(tmp_path / "doc.json", hostile_document(names))
    for flags, first in (([], "'=HYPERLINK"), (["--csv-raw"], "=HYPERLINK")):
        assert run_cli("export", doc, "-f", "csv", "-o", tmp_path / "g.csv", *flags)[0] == 0
        with open(tmp_path / "g-nodes.csv", newline="", encoding="utf-8") as written:
            assert any(row["name"].startswith(first) for row in csv.DictReader(written)), flags


def test_csv_pair_is_replaced_both_or_neither(tmp_path, monkeypatch):
    doc = save(tmp_path / "doc.json", hostile_document())
    (tmp_path / "g-nodes.csv").write_text("old nodes")
    (tmp_path / "g-edges.csv").write_text("old edges")
    real_fsync, real_replace = os.fsync, os.replace
    for name, real in (("fsync", real_fsync), ("replace", real_replace)):
        calls = []

        def second_fails(*args, real=real, calls=calls):
            calls.append(args)
            if len(calls) == 2:
                raise OSError(28, "No space left on device")
            return real(*args)

        monkeypatch.setattr(os, name, second_fails)
        from test_query import run_cli
        status, _, err = run_cli("export", doc, "-f", "csv", "-o", tmp_path / "g.csv")
        monkeypatch.undo()
        assert status == 1 and "No space left" in err
        assert (tmp_path / "g-nodes.csv").read_text() == "old nodes", name
        assert (tmp_path / "g-edges.csv").read_text() == "old edges", name
        assert sorted(p.name for p in tmp_path.iterdir()) == ["doc.json", "g-edges.csv", "g-nodes.csv"]


# ---------------------------------------------------------------- 6: Ctrl-C racing the temporary file


@pytest.mark.usefixtures("ctrl_c_raises")
@pytest.mark.parametrize("moment", ["mkstemp", "close", "replace"])
def test_interrupt_at_any_moment_leaves_no_temporary(tmp_path, monkeypatch, moment):
    """Ctrl-C (a real SIGINT) arriving right as the temporary file is created, closed or
    renamed: the run ends as interrupted (130), the old file stays whole or the new one is in
    place, and no temporary file remains."""
    doc = save(tmp_path / "doc.json", hostile_document())
    target = tmp_path / "out.graphml"
    target.write_text("old")
    module = tempfile if moment == "mkstemp" else os
    real = getattr(module, moment)

    def then_interrupt(*args, **kwargs):
        result = real(*args, **kwargs)
        os.kill(os.getpid(), signal.SIGINT)
        return result

    monkeypatch.setattr(module, moment, then_interrupt)
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        status = cli.main(["export", str(doc), "-f", "graphml", "-o", str(target)])
    monkeypatch.undo()
    assert status == 130 and "interrupted" in err.getvalue()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["doc.json", "out.graphml"]
    assert target.read_text() in ("old", export.to_graphml(load_document(doc), export.select(load_document(doc))))


@pytest.mark.usefixtures("ctrl_c_raises")
def test_interrupt_while_a_replaced_pair_is_cleaned_up_leaves_no_backup(tmp_path, monkeypatch):
    """The CSV pair keeps a second name of each old file until both are replaced; Ctrl-C right
    after the first is removed must not leave the second behind."""
    doc = save(tmp_path / "doc.json", hostile_document())
    for name in ("g-nodes.csv", "g-edges.csv"):
        (tmp_path / name).write_text("old")
    real_unlink = os.unlink

    def then_interrupt(path, *args, **kwargs):
        real_unlink(path, *args, **kwargs)
        if str(path).endswith(".old"):
            os.kill(os.getpid(), signal.SIGINT)

    monkeypatch.setattr(os, "unlink", then_interrupt)
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        status = cli.main(["export", str(doc), "-f", "csv", "-o", str(tmp_path / "g.csv")])
    monkeypatch.undo()
    assert status == 130 and "interrupted" in err.getvalue()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["doc.json", "g-edges.csv", "g-nodes.csv"]
    assert (tmp_path / "g-nodes.csv").read_text() != "old" and (tmp_path / "g-edges.csv").read_text() != "old"


def test_interrupt_once_the_command_is_done_changes_nothing(tmp_path):
    """Ctrl-C between the end of the command and the end of the program (the interpreter's
    shutdown): the exit status stays the command's, and nothing is printed."""
    doc = save(tmp_path / "doc.json", hostile_document())
    script = ("import os, signal, sys\n"
              "from tessaron import cli\n"
              "sys.argv = ['tessaron', 'export', sys.argv[1], '-f', 'dot', '-o', sys.argv[2]]\n"
              "status = cli.main()\n"
              "os.kill(os.getpid(), signal.SIGINT)\n"
              "sys.exit(status)\n")
    done = subprocess.run([sys.executable, "-c", script, str(doc), str(tmp_path / "g.dot")], capture_output=True,
                          timeout=HANG_GUARD_SECONDS, preexec_fn=ctrl_c_disposition())
    assert (done.returncode, done.stderr) == (0, b"") and (tmp_path / "g.dot").read_bytes().startswith(b"digraph")


# ---------------------------------------------------------------- 7: descriptors named as paths


def test_dev_stdout_and_dev_fd_are_written_like_dash(tmp_path, repo):
    status, piped, err = tessaron("analyze", repo, "-q", "-o", "/dev/stdout", timeout=120)
    assert status == 0 and json.loads(piped)["stats"]["files"] == 1, err
    doc = save(tmp_path / "doc.json", hostile_document())
    status, piped, err = tessaron("export", doc, "-f", "dot", "-o", "/dev/stdout", timeout=60)
    assert status == 0 and piped.startswith(b"digraph"), err
    for target in ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"):
        log = tmp_path / "log.txt"
        log.write_bytes(b"kept\n")
        with open(log, "ab") as appended:
            status, _, err = tessaron("export", doc, "-f", "dot", "-o", target, stdout=appended, timeout=60)
        assert status == 0 and log.read_bytes() == b"kept\n" + piped, (target, err)
    # A CSV export derives two file names from -o: a stream or a device gives none.
    from test_query import run_cli
    os.mkfifo(tmp_path / "pipe")
    for target in ("-", "/dev/stdout", "/dev/fd/1", tmp_path / "pipe"):
        status, _, err = run_cli("export", doc, "-f", "csv", "-o", target)
        stray = [p for p in (f"{target}-nodes.csv", f"{target}-edges.csv") if os.path.lexists(p)]
        for path in stray:
            os.unlink(path)
        assert status == 2 and "writes two files" in err and not stray, (target, err)


# ---------------------------------------------------------------- 8: terminal output


def test_escape_sequences_in_names_never_reach_the_terminal(tmp_path):
    hostile = "x\x1b]0;PWNED\x07\x1b[2J"
    repo = tmp_path / hostile
    write(repo / "pkg" / "mod.py", "def run():\n    go()\n\ndef go():\n    pass\n")
    status, _, err = tessaron("analyze", repo, "-o", tmp_path / "doc.json", timeout=120)
    assert status == 0 and "\x1b" not in err and "x\\x1b]0;PWNED\\x07" in err
    document = json.loads((tmp_path / "doc.json").read_text())
    document["symbols"][0]["name"] = document["symbols"][0]["parent"] = hostile
    document["communities"][0]["label"] = hostile
    doc = save(tmp_path / "doc.json", document)
    for argv in (["find", doc, "x"], ["show", doc, hostile], ["community", doc], ["show", doc, "nothing\x1b[2J"],
                 ["community", doc, document["communities"][0]["id"]]):
        status, out, err = tessaron(*argv, timeout=60)
        assert b"\x1b" not in out and "\x1b" not in err and (b"\\x1b" in out or "\\x1b" in err), argv
    status, out, _ = tessaron("show", doc, hostile, "--json", timeout=60)
    assert status == 0 and json.loads(out)["symbol"]["name"] == hostile
    # A public symbol gone between two documents, named in the check that fails.
    old = save(tmp_path / "old.json", hostile_document(["main", hostile]))
    new = save(tmp_path / "new.json", hostile_document(["main"]))
    status, out, err = tessaron("diff", old, new, "--fail-on", "removed-public", timeout=60)
    assert status == 1 and "\x1b" not in err and b"\x1b" not in out
    assert "check failed: removed-public" in err and "a.py:x\\x1b]0;PWNED\\x07" in err, err


def test_server_names_its_repository_visibly(tmp_path):
    for package in ("mcp", "pygls", "watchfiles"):
        pytest.importorskip(package)
    repo = tmp_path / "x\x1b]0;PWNED\x07\x1b[2J"
    write(repo / "mod.py", "def run():\n    pass\n")
    # Served over stdin/stdout: an empty stdin is a client that leaves at once.
    status, _, err = tessaron("serve", repo, "--no-watch", stdin=subprocess.DEVNULL, timeout=120)
    assert status == 0 and "tessaron: analysed " in err and "x\\x1b]0;PWNED\\x07" in err and "\x1b" not in err, err


# ---------------------------------------------------------------- 10: source read by the walk's names


def test_document_paths_are_read_through_the_walks_names(repo, outside):
    with open(raw(repo, b"..\\..\\outside\\secret.py"), "w") as out:
        out.write("def inside():\n    pass\n")
    (repo / "link.py").symlink_to(outside / "secret.py")
    write(repo / "skipped" / "s.py", "s = 1\n")
    doc = analyze(str(repo), PyAnalysisConfig(exclude_patterns=["skipped"]))
    paths = {f["path"] for f in doc["structure"]["files"]}
    assert "../../outside/secret.py" in paths
    wanted = ["../../outside/secret.py", "main.py", "link.py", "skipped/s.py", "../outside/secret.py",
              str(outside / "secret.py"), "missing.py", "\udcff.py"]
    found = read_sources(repo, iter(wanted), PyAnalysisConfig(exclude_patterns=["skipped"]))
    assert found == {"../../outside/secret.py": b"def inside():\n    pass\n",
                     "main.py": (repo / "main.py").read_bytes()}
    assert read_sources(repo, ["skipped/s.py"]) == {"skipped/s.py": b"s = 1\n"}  # the defaults walk it
    assert source_lines(repo, "main.py", 4, 5) == ["def helper():", "    pass"]
    assert source_lines(repo, "link.py") is None
    with pytest.raises(TypeError):
        read_sources(repo, "main.py")


def test_report_and_server_show_the_oddly_named_file_not_the_one_its_path_names(tmp_path):
    """The report's call-site source and the server's symbol view, for a file whose listed
    path, joined to the repository, would name a real file two levels up."""
    from tessaron.report import build_report
    from tessaron.serve.live import LiveGraph
    from tessaron.serve.tools import ServeTools

    write(tmp_path / "outside" / "secret.py", "def inside():\n    leak_target()\n\ndef leak_target():\n    pass\n")
    repo = tmp_path / "a" / "repo"
    repo.mkdir(parents=True)
    with open(raw(repo, b"..\\..\\outside\\secret.py"), "w") as out:
        out.write("def inside():\n    helper()\n\ndef helper():\n    pass\n")
    doc = analyze(str(repo))
    assert [f["path"] for f in doc["structure"]["files"]] == ["../../outside/secret.py"]
    html = build_report(doc, source=str(repo))
    data = re.search(r'<script id="tessaron-data" type="application/json">(.*?)</script>', html, re.S)
    sources = json.loads(data.group(1))["sources"]
    # The call site's lines and the two functions' own lines.
    assert sources == {"0": [[1, "def inside():"], [2, "    helper()"], [3, ""], [4, "def helper():"], [5, "    pass"]]}
    live = LiveGraph(repo)
    live.refresh()
    assert ServeTools(live).show_symbol("inside")["source"]["lines"] == ["def inside():", "    helper()"]


# ---------------------------------------------------------------- 11: owner and mode kept


def test_replaced_files_keep_owner_and_mode_and_help_says_so(tmp_path):
    target = tmp_path / "doc.json"
    target.write_text("old")
    target.chmod(0o640)
    if os.geteuid() == 0:
        os.chown(target, 65534, 65534)
    os.link(target, tmp_path / "hard-link")
    atomic_write.write_atomically(target, "new")
    info = target.stat()
    assert target.read_text() == "new" and stat.S_IMODE(info.st_mode) == 0o640
    assert (tmp_path / "hard-link").read_text() == "old"  # as the help says
    if os.geteuid() == 0:
        assert (info.st_uid, info.st_gid) == (65534, 65534)
    for command in ("analyze", "export", "report", "map"):
        status, out, _ = tessaron(command, "--help", timeout=60)
        assert status == 0 and b"replaced whole" in out and b"hard links" in out
