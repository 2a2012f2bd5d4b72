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
