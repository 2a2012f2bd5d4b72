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
