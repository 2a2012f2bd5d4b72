import os
import socket

import pytest

from conftest import by_path
from tessaron._tessaron_native import PyAnalysisConfig, analyze


def files_of(doc):
    return by_path(doc["structure"]["files"])


def folders_of(doc):
    return {f["path"]: f["file_count"] for f in doc["structure"]["folders"]}


def test_walk_records_files_and_folders(make_repo):
    repo = make_repo({"src/a.py": "x = 1\n", "README.md": "# r\n", ".github/workflows/ci.yml": "on: push\n",
                      ".eslintrc.js": "module.exports = {}\n", ".config/x.py": "", "mybuild/m.c": "int m;\n",
                      "build": "", "docs/d.py": "", "src/docs": "", "*.py": "", "lib/deep/x.rs": "fn x() {}\n"})
    doc = analyze(str(repo), PyAnalysisConfig(exclude_patterns=["docs"]))
    files = files_of(doc)
    assert list(files) == ["*.py", ".eslintrc.js", "README.md", "lib/deep/x.rs", "mybuild/m.c", "src/a.py"]
    assert files["src/a.py"] == {"path": "src/a.py", "language": "Python", "size": 6, "lines": 1}
    assert files["README.md"]["language"] is None and files["README.md"]["lines"] == 0
    assert files[".eslintrc.js"]["language"] == "TypeScript"
    # Folder nodes follow the files, sorted by path; sub-folders do not add to counts.
    assert folders_of(doc) == {"lib": 0, "lib/deep": 1, "mybuild": 1, "src": 1}
    assert [f["path"] for f in doc["structure"]["folders"]] == ["lib", "lib/deep", "mybuild", "src"]
    assert doc["stats"]["languages"] == {"C": 1, "Python": 2, "Rust": 1, "TypeScript": 1}


def test_exclude_pattern_is_a_plain_name(make_repo):
    repo = make_repo({"a.py": "", "*.py": ""})
    doc = analyze(str(repo), PyAnalysisConfig(exclude_patterns=["*.py"]))
    assert list(files_of(doc)) == ["a.py"]


@pytest.mark.parametrize("languages, expected", [
    (["python"], ["src/a.py"]),
    (["PYTHON", "c"], ["m.c", "src/a.py"]),
    (["javascript"], []),
    (["typescript"], ["app.js"]),
    ([], []),
    (["pythön"], []),
])
def test_language_filter(make_repo, languages, expected):
    repo = make_repo({"src/a.py": "x\n", "README.md": "", "m.c": "", "app.js": ""})
    doc = analyze(str(repo), PyAnalysisConfig(languages=languages))
    assert list(files_of(doc)) == expected
    assert folders_of(doc) == {"src": 1 if "src/a.py" in expected else 0}


def test_size_limit(make_repo):
    repo = make_repo({"big/a.py": "x" * 11, "ok/b.py": "y" * 10})
    doc = analyze(str(repo), PyAnalysisConfig(max_file_size=10))
    assert list(files_of(doc)) == ["ok/b.py"]
    assert folders_of(doc) == {"big": 0, "ok": 1}


@pytest.mark.parametrize("content, lines", [
    (b"", 0), (b"a", 1), (b"a\n", 1), (b"a\nb", 2), (b"x\r\ny", 2), (b"\n\n", 2), (b"ok\xff\n", 0),
])
def test_line_counting(make_repo, content, lines):
    repo = make_repo({"f.c": content})
    assert files_of(analyze(str(repo)))["f.c"]["lines"] == lines


@pytest.mark.parametrize("name", ["build", "node_modules", ".git", "custom"])
def test_root_named_like_an_exclusion_is_walked(make_repo, name):
    """The excluded names apply below the root only: a checkout in a folder with such a
    name gives the same document as elsewhere."""
    files = {"a.py": "def a():\n    b()\n\ndef b():\n    pass\n", "build/x.py": "", "custom/y.py": ""}
    elsewhere = analyze(str(make_repo(files, root="plain")), PyAnalysisConfig(exclude_patterns=["custom"]))
    doc = analyze(str(make_repo(files, root=name)), PyAnalysisConfig(exclude_patterns=["custom"]))
    assert list(files_of(doc)) == ["a.py"]
    del doc["metadata"], elsewhere["metadata"]
    assert doc == elsewhere


def test_root_that_is_a_file_or_missing(tmp_path):
    f = tmp_path / "x.py"
    f.write_text("def f(): pass\n")
    for path in (f, tmp_path / "missing"):
        assert analyze(str(path))["structure"] == {"files": [], "folders": []}


def test_hostile_tree_completes(make_repo, tmp_path):
    repo = make_repo({"ok/a.py": "def a():\n    b()\n\ndef b():\n    pass\n", "locked/c.py": "x = 1\n"})
    (repo / "loop").symlink_to(repo)                      # a symlink loop is not followed
    (repo / "ok" / "link.py").symlink_to(repo / "ok" / "a.py")
    os.mkfifo(repo / "ok" / "fifo.py")                    # special files are ignored
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(str(repo / "ok" / "s.py"))
    name = os.fsencode(str(repo / "ok")) + b"/bad\xffname.py"
    with open(name, "wb") as out:
        out.write(b"def bad():\n    pass\n")
    os.chmod(repo / "locked", 0)
    try:
        doc = analyze(str(repo))
    finally:
        os.chmod(repo / "locked", 0o755)
        sock.close()
    files = files_of(doc)
    assert "ok/a.py" in files and "ok/bad\ufffdname.py" in files
    assert "loop" not in str(list(files)) and "ok/link.py" not in files and "ok/fifo.py" not in files
    assert "ok/s.py" not in files
    assert {s["name"] for s in doc["symbols"] if s["file"] == "ok/a.py"} == {"a", "b"}


def test_invalid_utf8_names_use_maximal_subparts(tmp_path):
    repo = tmp_path / "r"
    repo.mkdir()
    raw = os.fsencode(str(repo)) + b"/a\xe2\x82b\xf0\x9f.c"
    open(raw, "wb").close()
    doc = analyze(str(repo))
    assert [f["path"] for f in doc["structure"]["files"]] == ["a\ufffdb\ufffd.c"]


@pytest.mark.parametrize("path, expected", [
    ("tests/test_engine.py", True), ("src/Tests/Foo.cs", True), ("web/__tests__/a.ts", True),
    ("pkg/server_test.go", True), ("App.Tests/Program.cs", True), ("src/CartTests.java", True),
    ("scrapy/core/engine.py", False), ("src/contest/x.py", False), ("latest/x.py", False), ("", False),
])
def test_test_path_rule_is_the_engines(path, expected):
    from tessaron.testpaths import is_test_path
    assert is_test_path(path) is expected
