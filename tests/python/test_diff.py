import json

import pytest

import tessaron
from tessaron.cli import main
from tessaron.diff import diff_documents

# A small repository that each case changes: an engine with two methods, helpers it imports,
# and a command that starts the engine.
BASE = {
    "app/__init__.py": "",
    "app/core.py": ("from app.util import helper\n\n\nclass Engine:\n    def start(self):\n"
                    "        self.step()\n        helper()\n\n    def step(self):\n        helper()\n"),
    "app/util.py": "def helper():\n    pass\n\n\ndef unused():\n    pass\n",
    "app/cli.py": "from app.core import Engine\n\n\ndef main():\n    Engine().start()\n",
    "tests/test_core.py": "from app.core import Engine\n\n\ndef test_start():\n    Engine().start()\n",
}


def edited(changes):
    """BASE with some files replaced (None removes one)."""
    files = dict(BASE)
    for path, text in changes.items():
        if text is None:
            files.pop(path)
        else:
            files[path] = text
    return files


VIEW = ("from app.util import helper\n\n\nclass Props:\n    pass\n\n\nclass View:\n    def __init__(self):\n"
        "        self.props = Props()\n\n    def render(self):\n        helper()\n\n\ndef render_{n}():\n"
        "    View().render()\n")

RENAMED = BASE["app/core.py"].replace("step", "advance").replace("class Engine:", "# the engine\nclass Engine:")
JOBS = "from app.util import helper\n\n\ndef a():\n    helper()\n\n\ndef b():\n    helper()\n\n\ndef c():\n    a()\n"

CASES = {
    "nothing changed": (BASE, {}),
    "a method renamed and shifted": (edited({"app/core.py": RENAMED}), {
        "moved": [("app/core.py:Engine.step", "app/core.py:Engine.advance", "renamed")]}),
    "a class renamed": (edited({"app/core.py": BASE["app/core.py"].replace("Engine", "Motor"),
                               "app/cli.py": BASE["app/cli.py"].replace("Engine", "Motor"),
                               "tests/test_core.py": BASE["tests/test_core.py"].replace("Engine", "Motor")}), {
        "moved": [("app/core.py:Engine", "app/core.py:Motor", "renamed"),
                  ("app/core.py:Engine.start", "app/core.py:Motor.start", "re-parented"),
                  ("app/core.py:Engine.step", "app/core.py:Motor.step", "re-parented")]}),
    "a file moved": (edited({"app/util.py": None, "app/tools.py": BASE["app/util.py"],
                            "app/core.py": BASE["app/core.py"].replace("app.util", "app.tools")}), {
        "files_moved": [("app/util.py", "app/tools.py")],
        "moved": [("app/util.py:helper", "app/tools.py:helper", "moved"),
                  ("app/util.py:unused", "app/tools.py:unused", "moved")]}),
    "a function moved to another file": (edited({
        "app/util.py": "def helper():\n    pass\n",
        "app/cli.py": BASE["app/cli.py"] + "\n\ndef unused():\n    pass\n"}), {
        "moved": [("app/util.py:unused", "app/cli.py:unused", "moved")]}),
    "an import cycle added": (edited({"app/util.py": "import app.core\n\n" + BASE["app/util.py"]}), {
        "imports_added": [("app/util.py", "app/core.py")],
        "cycles_added": [["app/core.py", "app/util.py"]]}),
    "a public function removed, one added": (edited({
        "app/util.py": "def helper():\n    pass\n\n\ndef fresh():\n    helper()\n"}), {
        "added": ["app/util.py:fresh"], "removed": ["app/util.py:unused"], "public_removed": ["app/util.py:unused"],
        "calls_added": [("app/util.py:fresh", "app/util.py:helper")],
        "impact": [("app/util.py:helper", 1)]}),
    "new callers": (edited({"app/jobs.py": JOBS}), {
        "added": ["app/jobs.py:a", "app/jobs.py:b", "app/jobs.py:c"],
        "calls_added": [("app/jobs.py:a", "app/util.py:helper"), ("app/jobs.py:b", "app/util.py:helper"),
                        ("app/jobs.py:c", "app/jobs.py:a")],
        "imports_added": [("app/jobs.py", "app/util.py")],
        "impact": [("app/util.py:helper", 3)]}),
    "a call removed": (edited({"app/core.py": BASE["app/core.py"].replace("        self.step()\n", "")}), {
        "calls_removed": [("app/core.py:Engine.start", "app/core.py:Engine.step")]}),
}


# Views beside BASE: two files of one shape, with names found in both.
VIEWS = {"app/views/__init__.py": "", "app/views/one.py": VIEW.format(n="one"), "app/views/two.py": VIEW.format(n="two")}


def viewed(changes):
    files = dict(BASE, **VIEWS)
    for path, text in changes.items():
        if text is None:
            files.pop(path)
        else:
            files[path] = text
    return files


MOVE_CASES = {
    # Two files of the same shape moved at once: their names are shared, so only their contents
    # tell which went where.
    "two look-alike files moved": (viewed({"app/views/one.py": None,
                                           "app/views/two.py": None, "app/screens/__init__.py": "",
                                           "app/screens/first.py": VIEW.format(n="one") + "\n\ndef extra():\n    pass\n",
                                           "app/screens/second.py": VIEW.format(n="two")}), {
        "added": ["app/screens/first.py:extra"],
        "files_moved": [("app/views/one.py", "app/screens/first.py"), ("app/views/two.py", "app/screens/second.py")],
        "moved": [(f"app/views/{old}.py:{name}", f"app/screens/{new}.py:{name}", "moved")
                  for old, new in (("one", "first"), ("two", "second"))
                  for name in ("Props", "View", "View.__init__", "View.render", f"render_{old}")]}),
    # A file gone and an unrelated one added, both with a `Props`: not a move, not a rename.
    "an unrelated file with a common name in place of another": (viewed({
        "app/views/one.py": None, "app/views/three.py": "class Props:\n    pass\n\n\ndef draw():\n    pass\n\n\n"
                                                          "def paint():\n    draw()\n\n\ndef fill():\n    pass\n"}), {
        "added": ["app/views/three.py:Props", "app/views/three.py:draw", "app/views/three.py:fill",
                  "app/views/three.py:paint"],
        "removed": ["app/views/one.py:Props", "app/views/one.py:View", "app/views/one.py:View.__init__",
                    "app/views/one.py:View.render", "app/views/one.py:render_one"],
        "public_removed": ["app/views/one.py:Props", "app/views/one.py:View", "app/views/one.py:View.render",
                           "app/views/one.py:render_one"],
        "calls_added": [("app/views/three.py:paint", "app/views/three.py:draw")],
        "calls_removed": [("app/views/one.py:View.__init__", "app/views/one.py:Props"),
                          ("app/views/one.py:View.render", "app/util.py:helper"),
                          ("app/views/one.py:render_one", "app/views/one.py:View"),
                          ("app/views/one.py:render_one", "app/views/one.py:View.render")],
        "imports_removed": [("app/views/one.py", "app/util.py")]}),
}


@pytest.mark.parametrize("case", MOVE_CASES)
def test_file_moves_found_by_content(case, tmp_path):
    files, expected = MOVE_CASES[case]
    before = analysed(tmp_path / "before", viewed({}))
    changes = diff_documents(before, analysed(tmp_path / "after", files), no_tests=True)
    assert summary(changes) == expected


def summary(changes):
    """The changes as comparable lists; empty ones left out."""
    found = {
        "added": [s["id"] for s in changes["symbols"]["added"]],
        "removed": [s["id"] for s in changes["symbols"]["removed"]],
        "moved": [(m["from"], m["to"], m["how"]) for m in changes["symbols"]["moved"]],
        "files_moved": [(m["from"], m["to"]) for m in changes["files"]["moved"]],
        "calls_added": [(c["from"], c["to"]) for c in changes["calls"]["added"]],
        "calls_removed": [(c["from"], c["to"]) for c in changes["calls"]["removed"]],
        "imports_added": [(i["from"], i["to"]) for i in changes["imports"]["added"]],
        "imports_removed": [(i["from"], i["to"]) for i in changes["imports"]["removed"]],
        "cycles_added": changes["cycles"]["added"],
        "cycles_removed": changes["cycles"]["removed"],
        "public_removed": changes["public_removed"],
        "impact": [(r["id"], r["growth"]) for r in changes["impact"]],
    }
    return {key: value for key, value in found.items() if value}


@pytest.fixture(scope="module")
def base_document(tmp_path_factory):
    return analysed(tmp_path_factory.mktemp("base"), BASE)


def analysed(folder, files):
    for path, text in files.items():
        target = folder / "repo" / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text)
    return tessaron.analyze(str(folder / "repo"))


@pytest.mark.parametrize("case", CASES)
def test_diff_cases(case, base_document, tmp_path):
    files, expected = CASES[case]
    changes = diff_documents(base_document, analysed(tmp_path, files), no_tests=True)
    assert summary(changes) == expected
    # Nothing is lost: every symbol of either side is added, removed, or paired.
    old, new = changes["old"]["symbols"], changes["new"]["symbols"]
    assert old - len(changes["symbols"]["removed"]) == new - len(changes["symbols"]["added"])


def test_diff_communities_and_tests(base_document, tmp_path):
    changes = diff_documents(base_document, analysed(tmp_path, edited({"app/jobs.py": JOBS})))
    # With tests in, the test's call into the engine counts: helper is reached by it too.
    assert changes["impact"][0]["id"] == "app/util.py:helper" and changes["impact"][0]["old"] == 4
    grown = [c for c in changes["communities"] if c["joined"]]
    assert sum(c["joined"] for c in grown) == 3 and all(c["changed"] == c["joined"] + c["left"] for c in grown)
    # The same document twice: nothing at all.
    same = diff_documents(base_document, base_document)
    assert summary(same) == {} and same["communities"] == [] and same["impact_complete"]


@pytest.fixture(scope="module")
def documents(tmp_path_factory):
    folder = tmp_path_factory.mktemp("docs")
    paths = {}
    for name, files in (("old", BASE), ("new", CASES["an import cycle added"][0]),
                        ("grown", CASES["new callers"][0])):
        paths[name] = folder / f"{name}.json"
        paths[name].write_text(json.dumps(analysed(folder / name, files)))
    (folder / "broken.json").write_text("{")
    paths["broken"] = folder / "broken.json"
    return paths


@pytest.mark.parametrize("argv, status, message", [
    (["diff", "{old}", "{new}"], 0, ""),
    (["diff", "{old}", "{new}", "--fail-on", "removed-public,impact-growth=0"], 0, ""),
    (["diff", "{old}", "{new}", "--fail-on", "added-cycles"], 1, "check failed: added-cycles: 1 import cycle added"),
    (["diff", "{new}", "{old}", "--fail-on", "added-cycles"], 0, ""),
    (["diff", "{old}", "{grown}", "--fail-on", "impact-growth=3"], 0, ""),
    (["diff", "{old}", "{grown}", "--no-tests", "--fail-on", "impact-growth=2"], 1,
     "impact-growth: 1 symbol gained more than 2 transitive callers (app/util.py:helper: 3 -> 6)"),
    (["diff", "{grown}", "{old}", "--fail-on", "removed-public"], 1, "removed-public: 3 public symbols removed"),
    (["diff", "{old}", "{new}", "--fail-on", "impact-growth=x"], 2, "impact-growth needs a whole number"),
    (["diff", "{old}", "{new}", "--fail-on", "cycles"], 2, "unknown check 'cycles'"),
    (["diff", "{old}", "{broken}"], 1, "is not valid JSON"),
])
def test_diff_command_exit_status(documents, capsys, argv, status, message):
    assert main([a.format(**documents) for a in argv]) == status
    err = capsys.readouterr().err
    assert message in err
    if status == 0:
        assert err == ""


def test_diff_command_output(documents, capsys):
    assert main(["diff", str(documents["old"]), str(documents["new"]), "--json"]) == 0
    data = json.loads(capsys.readouterr().out)
    assert data["cycles"]["added"] == [["app/core.py", "app/util.py"]]
    assert main(["diff", str(documents["old"]), str(documents["grown"]), "--limit", "1"]) == 0
    text = capsys.readouterr().out
    assert "symbols: +3 -0, 0 moved or renamed" in text
    assert "added symbols (3):" in text and "... and 2 more" in text
    assert "symbols whose impact grew most" in text


# ---------------------------------------------------------------- hand-made graphs


def graph_document(calls, symbols=(), repo="r"):
    """A document of the given calls ((caller id, callee id) or (caller, callee, confidence,
    line)) between symbols named "file:name"; the symbols are those of `symbols` and the calls."""
    calls = [call if len(call) == 4 else (*call, 0.9, 1) for call in calls]
    ids = sorted({*symbols, *(end for call in calls for end in call[:2])})
    records = [{"id": i, "name": i.partition(":")[2], "type": "Function", "file": i.partition(":")[0],
                "line": n + 1, "visibility": "public", "exported": True, "parent": None, "language": "Python"}
               for n, i in enumerate(ids)]
    files = sorted({r["file"] for r in records})
    return {"version": "1.0", "metadata": {"repo_name": repo, "repo_path": f"/{repo}"}, "stats": {},
            "structure": {"files": [{"path": f, "language": "Python", "size": 1, "lines": 1} for f in files],
                          "folders": []},
            "symbols": records, "imports": {"file_imports": []},
            "calls": [{"from": a, "to": b, "confidence": c, "tier": "A" if c >= 0.9 else "B", "reason": "same-file",
                       "line": line} for a, b, c, line in calls],
            "communities": [], "processes": []}


def padded_change(padding):
    """A change that gives b.py:s 5,001 new callers, with 200 padding calls beside it into
    a.py:p0..p199, whose counting is costly: each is reached by 3,001 symbols. "shortcut"
    padding calls from a symbol that already reached them (it changes what reaches what in no
    way); "new" padding calls from a new symbol (it gives each one caller more)."""
    base = [(f"a.py:u{i}", "a.py:q") for i in range(3000)] + [("a.py:q", f"a.py:p{i}") for i in range(200)]
    base.append(("b.py:old", "b.py:s"))
    change = [(f"c.py:f{i}", "b.py:s") for i in range(5001)]
    caller = {"none": None, "shortcut": "a.py:u0", "new": "d.py:pad"}[padding]
    if caller:
        change += [(caller, f"a.py:p{i}") for i in range(200)]
    return graph_document(base), graph_document(base + change)


# Work bounds for the tests: the sets of changed callers refused (each symbol counted alone), or
# little work for the counts of callers before and after.
ONE_AT_A_TIME = {"_IMPACT_WORDS_PER_WORK": 0}
LITTLE_WORK = {"_IMPACT_WORK_MIN": 20_000, "_IMPACT_WORK_PER_CALL": 0, "_IMPACT_WORDS_PER_WORK": 10 ** 6}
FAILED_AT_100 = "impact-growth: 1 symbol gained more than 100 transitive callers (b.py:s: 1 -> 5002)"


@pytest.mark.parametrize("padding, work, limit, status, message", [
    ("none", {}, 100, 1, FAILED_AT_100),
    ("shortcut", {}, 100, 1, FAILED_AT_100),
    ("new", {}, 100, 1, FAILED_AT_100),
    ("none", {}, 5000, 1, "impact-growth: 1 symbol gained more than 5000"),
    ("none", {}, 5001, 0, ""),
    ("new", LITTLE_WORK, 100, 1, FAILED_AT_100),
    ("new", LITTLE_WORK, 5001, 0, ""),
    ("shortcut", ONE_AT_A_TIME, 100, 1, FAILED_AT_100),
    # Too costly to count every symbol one at a time: the check fails, saying why, unless no
    # symbol can have gained more callers than it allows (5,002 symbols call through the change).
    ("new", ONE_AT_A_TIME, 100, 1, "impact-growth: not decided: counting every symbol the change reaches needs more"),
    ("new", ONE_AT_A_TIME, 5002, 0, ""),
])
def test_impact_growth_check_is_never_passed_for_want_of_counting(tmp_path, capsys, monkeypatch, padding, work, limit,
                                                                  status, message):
    for name, value in work.items():
        monkeypatch.setattr(tessaron.diff, name, value)
    old, new = padded_change(padding)
    paths = [save_json(tmp_path / "old.json", old), save_json(tmp_path / "new.json", new)]
    assert main(["diff", *paths, "--fail-on", f"impact-growth={limit}"]) == status
    err = capsys.readouterr().err
    assert (message in err) if message else err == "", err
    assert err.count("\n") == (1 if status else 0)


@pytest.mark.parametrize("padding, work, complete, bound", [
    ("shortcut", {}, True, 0),
    ("none", LITTLE_WORK, True, 0),
    # Every growth is exact (the padding's single new callers too); the callers before and after
    # are counted for the largest growths first, as far as the work bound goes.
    ("new", {}, False, 0),
    ("new", LITTLE_WORK, False, 0),
    ("shortcut", ONE_AT_A_TIME, True, 0),
    # Counted one at a time, nearest first: the symbols left out are bounded instead.
    ("new", ONE_AT_A_TIME, False, 5002),
])
def test_impact_records_under_work_bounds(monkeypatch, padding, work, complete, bound):
    for name, value in work.items():
        monkeypatch.setattr(tessaron.diff, name, value)
    changes = diff_documents(*padded_change(padding))
    impact = changes["impact"]
    assert (changes["impact_complete"], changes["impact_bound"]) == (complete, bound)
    counted = [r["old"] is not None for r in impact]
    assert counted == sorted(counted, reverse=True) and (all(counted) or not complete)
    assert all(r["new"] - r["old"] == r["growth"] for r in impact if r["old"] is not None)
    if padding == "new" and not bound:
        assert [r["growth"] for r in impact] == [5001] + [1] * 200
        assert [r["id"] for r in impact[1:]] == sorted(f"a.py:p{i}" for i in range(200))
        assert (impact[0]["id"], impact[0]["old"], impact[0]["new"]) == ("b.py:s", 1, 5002) and 1 < sum(counted) < 201
    elif bound:
        assert 0 < len(impact) < 201 and all(counted)
    else:
        assert [(r["id"], r["old"], r["new"]) for r in impact] == [("b.py:s", 1, 5002)]


def save_json(path, document):
    path.write_text(json.dumps(document))
    return str(path)


@pytest.mark.parametrize("calls_before, calls_after, expected", [
    # A shortcut beside a path both documents have changes nobody's callers.
    ([("m:a", "m:b"), ("m:b", "m:c")], [("m:a", "m:b"), ("m:b", "m:c"), ("m:a", "m:c")], []),
    # Two added calls that are each other's only detour: neither is a shortcut.
    ([("m:x", "m:a"), ("m:b", "m:c"), ("m:c", "m:b")],
     [("m:x", "m:a"), ("m:b", "m:c"), ("m:c", "m:b"), ("m:a", "m:b"), ("m:a", "m:c")],
     [("m:b", 1, 3), ("m:c", 1, 3)]),
    # A shortcut whose detour is a removed call is a change.
    ([("m:a", "m:b"), ("m:b", "m:c")], [("m:a", "m:b"), ("m:a", "m:c")], []),
    ([("m:z", "m:a"), ("m:a", "m:b")], [("m:z", "m:a"), ("m:a", "m:b"), ("m:y", "m:a"), ("m:y", "m:b")],
     [("m:b", 2, 3), ("m:a", 1, 2)]),
])
def test_impact_growth_cases(calls_before, calls_after, expected):
    changes = diff_documents(graph_document(calls_before), graph_document(calls_after))
    assert [(r["id"], r["old"], r["new"]) for r in changes["impact"]] == expected and changes["impact_complete"]


def test_a_symbol_gaining_many_callees_reads_each_callers_calls_once(monkeypatch):
    """A symbol that gains thousands of callees: each added call's record is found among its
    caller's calls, which are read once, not once per callee."""
    from tessaron.query import CodeMap

    count = 3000
    before = [("m:hub", "m:c0")]
    after = before + [("m:hub", f"m:c{i}", 0.9, 10 + i) for i in range(1, count)]
    after += [("m:hub", "m:c1", 0.5, 5), ("m:hub", "m:c1", 0.95, 7), ("m:hub", "m:c1", 0.95, 6)]
    read = []
    callees = CodeMap.callees

    def counted(self, *args, **kwargs):
        calls = callees(self, *args, **kwargs)
        read.append(len(calls))
        return calls

    monkeypatch.setattr(CodeMap, "callees", counted)
    changes = diff_documents(graph_document(before, ["m:c1"]), graph_document(after))
    assert sum(read) <= len(after)
    added = changes["calls"]["added"]
    assert len(added) == count - 1 and [c["to"] for c in added] == sorted(f"m:c{i}" for i in range(1, count))
    first = next(c for c in added if c["to"] == "m:c1")
    assert (first["sites"], first["confidence"], first["line"], first["tier"]) == (4, 0.95, 6, "A")
    # Of the callees, only c1 was there before (without callers); c0 had hub already.
    assert [(r["id"], r["old"], r["new"]) for r in changes["impact"]] == [("m:c1", 0, 1)]
    # The other way round: the same calls removed, each caller's calls read once.
    read.clear()
    removed = diff_documents(graph_document(after), graph_document(before, ["m:c1"]))["calls"]["removed"]
    assert len(removed) == count - 1 and sum(read) <= len(after)


@pytest.mark.parametrize("value, message", [
    ("", "no check given: ''"),
    (",,,", "an empty check in ',,,'"),
    (" , ", "an empty check in ' , '"),
    ("added-cycles,", "an empty check in 'added-cycles,'"),
    ("added-cycles,,removed-public", "an empty check"),
    ("impact-growth=²", "impact-growth needs a whole number"),
    ("impact-growth=٣", "impact-growth needs a whole number"),
    ("impact-growth=" + "9" * 5000, "impact-growth needs a whole number"),
    ("impact-growth=-1", "impact-growth needs a whole number"),
    ("impact-growth=", "impact-growth needs a whole number"),
    ("removed-public=1", "unknown check 'removed-public=1'"),
])
def test_fail_on_values_that_are_usage_errors(documents, capsys, value, message):
    assert main(["diff", str(documents["old"]), str(documents["new"]), "--fail-on", value]) == 2
    err = capsys.readouterr().err
    assert err.startswith("tessaron: error: argument --fail-on: ") and err.count("\n") == 1, err
    assert message in err and "int()" not in err and "invalid literal" not in err and "Traceback" not in err


def test_fail_on_leading_zeros_and_spaces(documents, capsys):
    assert main(["diff", str(documents["old"]), str(documents["grown"]), "--no-tests",
                 "--fail-on", " added-cycles , impact-growth=0002"]) == 1
    assert "gained more than 2 transitive callers" in capsys.readouterr().err


@pytest.mark.parametrize("old, new, warned", [
    # Another repository altogether: named otherwise, no file in common.
    (graph_document([("a.py:x", "a.py:y")], repo="one"), graph_document([("b.py:m", "b.py:n")], repo="two"), True),
    (graph_document([("a.py:x", "a.py:y")], repo="one"), graph_document([], repo="two"), True),
    # One repository analysed in two folders of different names (a second checkout).
    (graph_document([("a.py:x", "b.py:y")], repo="base"), graph_document([("a.py:x", "c.py:y")], repo="head"), False),
    # Same name: a rewrite keeps its name.
    (graph_document([("a.py:x", "a.py:y")], repo="one"), graph_document([("b.py:x", "b.py:y")], repo="one"), False),
])
def test_documents_of_different_repositories_are_compared_with_a_warning(tmp_path, capsys, old, new, warned):
    paths = [save_json(tmp_path / "old.json", old), save_json(tmp_path / "new.json", new)]
    assert main(["diff", *paths]) == 0
    captured = capsys.readouterr()
    assert "symbols:" in captured.out
    if warned:
        assert captured.err.startswith("tessaron: warning: the documents look like analyses of different "
                                       "repositories ('one' with 1 file, 'two' with ") and captured.err.count("\n") == 1
        assert main(["report", paths[1], "--diff", paths[0], "-o", str(tmp_path / "r.html")]) == 0
        assert capsys.readouterr().err == captured.err
    else:
        assert captured.err == ""


@pytest.mark.parametrize("count, status, message", [
    (100, 0, ""),
    # 101 x 101 candidates are too many to compare: the symbols count as removed, and the check says why.
    (101, 1, "removed-public: 101 public symbols removed (m.py:a0, m.py:a1, m.py:a10, ...); some may have been "
             "renamed: too many candidates to compare them all"),
])
def test_removed_public_says_when_renames_were_not_all_compared(tmp_path, capsys, count, status, message):
    """Symbols of one file all renamed, each still calling the same function."""
    old = graph_document([(f"m.py:a{i}", "m.py:keep") for i in range(count)])
    new = graph_document([(f"m.py:b{i}", "m.py:keep") for i in range(count)])
    paths = [save_json(tmp_path / "old.json", old), save_json(tmp_path / "new.json", new)]
    assert main(["diff", *paths, "--fail-on", "removed-public"]) == status
    err = capsys.readouterr().err
    assert err == (f"tessaron: check failed: {message}\n" if message else "")


def ancestors_by_walk(calls, symbol):
    callers = {}
    for caller, callee in calls:
        callers.setdefault(callee, set()).add(caller)
    seen, stack = {symbol}, [symbol]
    while stack:
        for caller in callers.get(stack.pop(), ()):
            if caller not in seen:
                seen.add(caller)
                stack.append(caller)
    return len(seen) - 1


@pytest.mark.parametrize("work", [{}, ONE_AT_A_TIME], ids=["sets", "one at a time"])
def test_impact_matches_a_walk_from_every_symbol(monkeypatch, work):
    """Random graphs with cycles, calls added and removed, symbols added and removed: every
    growth is the difference of the callers counted by a plain walk on each side."""
    import random

    for name, value in work.items():
        monkeypatch.setattr(tessaron.diff, name, value)
    for seed in range(60):
        rng = random.Random(seed)
        names = [f"m.py:s{i}" for i in range(30)]
        before = {(rng.choice(names), rng.choice(names)) for _ in range(45)}
        after = {call for call in before if rng.random() > 0.15}
        gone = set(rng.sample(names, 3))
        after = {(a, b) for a, b in after if a not in gone and b not in gone}
        fresh = names[:] + [f"n.py:t{i}" for i in range(4)]
        after |= {(rng.choice(fresh), rng.choice(fresh)) for _ in range(rng.randrange(1, 12))}
        after = {(a, b) for a, b in after if a not in gone and b not in gone}
        kept = [n for n in names if n not in gone]
        changes = diff_documents(graph_document(sorted(before), names), graph_document(sorted(after), kept))
        expected = []
        for symbol in kept:
            old, new = ancestors_by_walk(before, symbol), ancestors_by_walk(after, symbol)
            if new > old:
                expected.append((symbol, old, new))
        expected.sort(key=lambda r: (r[1] - r[2], -r[2], r[0]))
        assert changes["impact_complete"], seed
        assert [(r["id"], r["old"], r["new"]) for r in changes["impact"]] == expected, seed


@pytest.mark.parametrize("statement, runtime", [
    ('import type { Engine } from "./engine";', False),
    ('import { type Engine } from "./engine";', False),
    ('export type { Engine } from "./engine";', False),
    ('import { Engine } from "./engine";', True),
    ('import { type Engine, start } from "./engine";', True),
])
def test_cycles_closed_by_imports_of_types_alone(tmp_path, capsys, statement, runtime):
    """A cycle that only an import of types closes loads nothing at run time: added-cycles passes
    and added-type-cycles fails; a cycle of imports loaded at run time fails added-cycles."""
    engine = 'import { helper } from "./util";\n\nexport class Engine {\n  start() { helper(); }\n}\n'
    util = "export function helper(): number {\n  return 1;\n}\n"
    old = analysed(tmp_path / "old", {"src/engine.ts": engine, "src/util.ts": util})
    new = analysed(tmp_path / "new", {"src/engine.ts": engine, "src/util.ts": statement + "\n\n" + util})
    paths = [save_json(tmp_path / "old.json", old), save_json(tmp_path / "new.json", new)]
    changes = diff_documents(*paths)
    cycle = [["src/engine.ts", "src/util.ts"]]
    assert changes["imports"]["added"] == [{"from": "src/util.ts", "to": "src/engine.ts"}]
    assert (changes["cycles"]["added"], changes["cycles"]["types"]["added"]) == ((cycle, []) if runtime else ([], cycle))
    assert main(["diff", *paths, "--fail-on", "added-cycles"]) == (1 if runtime else 0)
    assert main(["diff", *paths, "--fail-on", "added-type-cycles"]) == (0 if runtime else 1)
    err = capsys.readouterr().err
    assert ("added-type-cycles: 1 import cycle of types added" in err) != runtime
    # The report's Changes page lists it apart.
    from tessaron.report import report_data

    page = report_data(new, changes=changes)["diff"]
    assert (page["cycles"]["added"], page["typeCycles"], page["tiers"]) == ((cycle, [], "AB") if runtime else
                                                                            ([], cycle, "AB"))
    # Taken back, the cycle is removed in the same way.
    back = diff_documents(paths[1], paths[0])
    assert (back["cycles"]["removed"], back["cycles"]["types"]["removed"]) == ((cycle, []) if runtime else ([], cycle))


def test_impact_counts_tiers_a_and_b_unless_told(tmp_path, capsys):
    """Guesses by name (tier C) give no impact unless --tiers asks for them."""
    before = graph_document([("m:a", "m:b")])
    guess = [("m:a", "m:b"), *((f"n:c{i}", "m:a", 0.3, 1) for i in range(5))]
    after = graph_document(guess)
    for call in after["calls"]:
        call["tier"] = "C" if call["confidence"] < 0.5 else call["tier"]
    assert diff_documents(before, after)["impact"] == []
    changes = diff_documents(before, after, tiers="ABC")
    assert [(r["id"], r["old"], r["new"]) for r in changes["impact"]] == [("m:b", 1, 6), ("m:a", 0, 5)]
    assert changes["impact_tiers"] == "ABC" and len(changes["calls"]["added"]) == 5
    paths = [save_json(tmp_path / "old.json", before), save_json(tmp_path / "new.json", after)]
    assert main(["diff", *paths, "--fail-on", "impact-growth=0"]) == 0
    assert main(["diff", *paths, "--tiers", "a,b,c", "--fail-on", "impact-growth=0"]) == 1
    assert "impact-growth: 2 symbols gained more than 0 transitive callers (m:b: 1 -> 6)" in capsys.readouterr().err
    assert main(["diff", *paths, "--tiers", "AD"]) == 2
    err = capsys.readouterr().err
    assert err.startswith("tessaron: error: argument --tiers: tiers are letters among A, B, C") and err.count("\n") == 1
    # A call whose tier rose from C to B is new to the impact, though not to the calls.
    rose = graph_document([("m:a", "m:b"), ("n:c0", "m:a", 0.6, 1)])
    assert diff_documents(after, rose)["calls"]["added"] == []
    assert [(r["id"], r["growth"]) for r in diff_documents(after, rose)["impact"]] == [("m:b", 1), ("m:a", 1)]


def test_look_alike_components_moved_into_folders_of_their_names(tmp_path):
    """Components whose symbols all bear the same names (`Props`, `render`, a default export),
    each moved to NAME/index.tsx: the contents tie, the paths' words decide."""
    component = ('import {{ helper }} from "{up}util";\n\ninterface Props {{\n  title: string;\n}}\n\n'
                 "function render(p: Props) {{\n  return helper(p.title);\n}}\n\n"
                 "export default function Component(props: Props) {{\n  return render(props);\n}}\n")
    util = "export function helper(s: string) {\n  return s;\n}\n"
    names = ("Button", "Header", "Modal")
    old = {f"src/components/{n}.tsx": component.format(up="../") for n in names} | {"src/util.ts": util}
    new = {f"src/ui/{n.lower()}/index.tsx": component.format(up="../../") for n in names} | {"src/util.ts": util}
    changes = diff_documents(analysed(tmp_path / "old", old), analysed(tmp_path / "new", new))
    assert [(m["from"], m["to"]) for m in changes["files"]["moved"]] == [
        (f"src/components/{n}.tsx", f"src/ui/{n.lower()}/index.tsx") for n in names]
    assert changes["symbols"]["added"] == changes["symbols"]["removed"] == []
    assert {m["how"] for m in changes["symbols"]["moved"]} == {"moved"} and len(changes["symbols"]["moved"]) == 9
