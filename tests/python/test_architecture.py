"""The folder view (tessaron.architecture) and `tessaron map`."""

import argparse
import shutil
import subprocess

import pytest

from tessaron import report_cli
from tessaron.architecture import MAX_BOXES, architecture, lowest_coverage, render_dot, render_text


def document(files, calls=(), imports=()):
    """A document from {path: number of symbols}, calls (from path, to path, tier) and
    imports (from path, to path); each call goes from the first symbol of one file to
    the first of the other."""
    symbols = []
    for path, count in files.items():
        symbols += [{"id": f"{path}:s{k}", "name": f"s{k}", "type": "Function", "file": path, "line": k + 1}
                    for k in range(count)]
    return {
        "structure": {"files": [{"path": path, "lines": 10 * count} for path, count in files.items()]},
        "symbols": symbols,
        "calls": [{"from": f"{a}:s0", "to": f"{b}:s0", "tier": tier, "reason": "r", "confidence": 0.9, "line": 1}
                  for a, b, tier in calls],
        "imports": {"file_imports": [{"from": a, "to": b, "statement": ""} for a, b in imports]},
    }


FRAMEWORK = {
    "fw/__init__.py": 2, "fw/crawler.py": 8,
    "fw/core/engine.py": 10, "fw/core/scheduler.py": 6,
    "fw/downloadermiddlewares/retry.py": 5, "fw/pipelines/files.py": 5,
    "fw/spidermiddlewares/depth.py": 4, "fw/utils/misc.py": 6,
    "tests/test_engine.py": 40, "fw/core/tests/test_scheduler.py": 9,
    "docs/conf.py": 1, "docs/index.rst": 0, "templates/project.tmpl": 0,
}


def labels(view):
    return sorted(box.label for box in view.boxes)


@pytest.mark.parametrize("files, options, expected", [
    # The package holds most of the code, so it is split into its sub-folders; its own
    # files make a box of their own; tests and folders without code make none.
    (FRAMEWORK, {}, ["docs", "fw (own files)", "fw/core", "fw/downloadermiddlewares", "fw/pipelines",
                     "fw/spidermiddlewares", "fw/utils"]),
    (FRAMEWORK, {"depth": 1}, ["docs", "fw"]),
    (FRAMEWORK, {"depth": 0}, ["(top folder)"]),
    (FRAMEWORK, {"include_tests": True, "depth": 1}, ["docs", "fw", "tests"]),
    # The shared prefix is skipped; a folder whose files are all deeper splits into one box.
    ({"src/main/a/x.go": 5, "src/main/b/y.go": 5, "src/main/c/z.go": 1}, {},
     ["src/main/a", "src/main/b", "src/main/c"]),
    # Vendored code stays one box however large it is.
    ({"vendor/github.com/x/a.go": 50, "vendor/golang.org/y/b.go": 50, "daemon/d.go": 5, "api/e.go": 5}, {},
     ["api", "daemon", "vendor"]),
    # A box holding a quarter of the code or less is not split; one holding more is.
    ({"a/x/1.py": 2, "a/y/2.py": 2, "b/3.py": 4, "c/4.py": 4, "d/5.py": 4}, {}, ["a", "b", "c", "d"]),
    ({"a/x/1.py": 3, "a/y/2.py": 2, "b/3.py": 4, "c/4.py": 4, "d/5.py": 4}, {}, ["a/x", "a/y", "b", "c", "d"]),
    ({}, {}, []),
])
def test_boxes(files, options, expected):
    assert labels(architecture(document(files), **options)) == expected


def test_a_box_over_a_quarter_with_too_many_sub_folders_keeps_its_largest():
    """`app` holds most of the code in more sub-folders than a view can draw: the largest of
    them become boxes, the rest join its own files, and the view stays within MAX_BOXES."""
    files = {f"app/route{k:02d}/page.ts": 2 for k in range(50)}
    files |= {"app/layout.ts": 3, "app/big/a.ts": 25, "app/big/b.ts": 20, "lib/x.ts": 20, "api/y.ts": 20}
    view = architecture(document(files))
    assert len(view.boxes) <= MAX_BOXES
    by_label = {box.label: box for box in view.boxes}
    assert {"app/big", "lib", "api"} <= set(by_label)
    rest = next(box for box in view.boxes if box.path == "app" and not box.whole)
    assert rest.grouped > 0 and rest.label == f"app (own files and {rest.grouped} smaller folders)"
    assert rest.files == 1 + rest.grouped  # layout.ts and one page per folder grouped
    shown = [box for box in view.boxes if box.path.startswith("app/route")]
    assert len(shown) + rest.grouped == 50 and len(view.file_box) == len(files)
    total = sum(files.values())
    assert all(box.symbols <= total / 4 for box in view.boxes if box.whole)


def test_sizes_hidden_tests_and_file_boxes():
    view = architecture(document(FRAMEWORK))
    core = next(box for box in view.boxes if box.path == "fw/core")
    assert (core.files, core.symbols, core.lines) == (2, 16, 160)  # its tests/ sub-folder is left out
    assert (view.hidden_files, view.hidden_symbols) == (2, 49)
    assert view.boxes[view.file_box["fw/crawler.py"]].label == "fw (own files)"
    # A file without code belongs to its folder's box; a folder without code has none.
    assert view.boxes[view.file_box["docs/index.rst"]].path == "docs"
    assert "tests/test_engine.py" not in view.file_box and "templates/project.tmpl" not in view.file_box
    shown = architecture(document(FRAMEWORK), include_tests=True, depth=2)
    assert shown.hidden_files == 0 and {"fw/core", "tests (own files)"} <= set(labels(shown))


def test_edges_weights_and_cycles():
    files = {"a/1.py": 1, "b/2.py": 1, "c/3.py": 1, "tests/t.py": 1}
    doc = document(files, calls=[("a/1.py", "b/2.py", "A"), ("a/1.py", "b/2.py", "C"), ("b/2.py", "c/3.py", "B"),
                                 ("c/3.py", "a/1.py", "C"), ("a/1.py", "a/1.py", "A"), ("tests/t.py", "a/1.py", "A")],
                   imports=[("b/2.py", "a/1.py"), ("a/1.py", "b/2.py"), ("a/1.py", "missing.py")])
    view = architecture(doc)
    box = {b.path: k for k, b in enumerate(view.boxes)}
    edges = {(view.boxes[e.source].path, view.boxes[e.target].path): e for e in view.edges}
    assert set(edges) == {("a", "b"), ("b", "a"), ("b", "c"), ("c", "a")}  # no self-loop, nothing from tests
    ab = edges[("a", "b")]
    assert (ab.imports, ab.calls) == (1, {"A": 1, "B": 0, "C": 1})
    assert [ab.weight("both", t) for t in "ABC"] == [2, 2, 3]
    assert ab.weight("imports") == 1 and ab.weight("calls", "A") == 1
    # The call from c back to a is tier C: only the import cycle a <-> b is left at tier B.
    assert view.cycles("both", "C") == [sorted([box["a"], box["b"], box["c"]])]
    assert view.cycles("both", "B") == [sorted([box["a"], box["b"]])]
    assert view.cycles("calls", "B") == []
    text = render_text(view, min_tier="B")
    assert "1 test files (1 symbols) left out" in text and "a <-> b" in text
    # The calls each box makes, its own included, by tier; the share resolved without guessing.
    a, c = view.boxes[box["a"]], view.boxes[box["c"]]
    assert a.made == {"A": 2, "B": 0, "C": 1} and a.coverage() == 2 / 3
    assert c.made == {"A": 0, "B": 0, "C": 1} and c.coverage() == 0.0
    assert (a.importing, c.importing) == (1, 0)
    assert "No cycles between folders." in render_text(view, kinds="calls", min_tier="B")


def test_lowest_coverage_in_the_text_view():
    """A folder whose calls are mostly guesses by name is listed first among the least resolved;
    one making too few calls to judge is not listed."""
    files = {"guess/g.py": 3, "firm/f.py": 3, "few/x.py": 2}
    calls = [("guess/g.py", "firm/f.py", "C")] * 6 + [("guess/g.py", "firm/f.py", "A")] * 2
    calls += [("firm/f.py", "firm/f.py", "A")] * 5 + [("firm/f.py", "guess/g.py", "C")] + [("few/x.py", "firm/f.py", "C")]
    view = architecture(document(files, calls=calls))
    assert [view.boxes[b].path for b in lowest_coverage(view)] == ["guess", "firm"]
    text = render_text(view)
    assert text.splitlines()[1].split()[:6] == ["FOLDER", "FILES", "SYMBOLS", "IN", "OUT", "RESOLVED"]
    assert "Lowest: guess (25%), firm (83%)" in text


def test_dot_escapes_names_and_marks_cycles(tmp_path):
    files = {'we"ird\\/1.py': 1, "b/2.py": 1}
    doc = document(files, imports=[('we"ird\\/1.py', "b/2.py"), ("b/2.py", 'we"ird\\/1.py')])
    dot = render_dot(architecture(doc))
    assert 'label="we\\"ird\\\\\\n1 symbols"' in dot and dot.count('color="#cf222e"') == 4  # 2 boxes, 2 arrows
    if shutil.which("dot"):
        subprocess.run(["dot", "-Tsvg", "-o", str(tmp_path / "a.svg")], input=dot.encode(), check=True)


def run_map(argv):
    parser = argparse.ArgumentParser(prog="tessaron")
    report_cli.register(parser.add_subparsers(dest="command", required=True))
    args = parser.parse_args(argv)
    return args.func(args)


def test_map_command(tmp_path, capsys):
    import json

    doc = tmp_path / "doc.json"
    doc.write_text(json.dumps(document(FRAMEWORK, imports=[("fw/core/engine.py", "fw/utils/misc.py")])))
    assert run_map(["map", str(doc)]) == 0
    out = capsys.readouterr().out
    assert out.startswith("7 folders (chosen automatically); 2 test files (49 symbols) left out")
    assert "fw/core" in out and "tests" not in out.split("\n", 1)[1]
    assert run_map(["map", str(doc), "--depth", "1", "--tests", "--format", "dot", "-o", str(tmp_path / "m.dot")]) == 0
    assert (tmp_path / "m.dot").read_text().startswith("digraph architecture {")
    assert run_map(["map", str(tmp_path / "missing.json")]) == 1
    assert capsys.readouterr().err.startswith("tessaron: error: ")
    for bad in (["--depth", "-1"], ["--min-tier", "D"], ["--edges", "all"]):
        with pytest.raises(SystemExit) as stop:
            run_map(["map", str(doc)] + bad)
        assert stop.value.code == 2
