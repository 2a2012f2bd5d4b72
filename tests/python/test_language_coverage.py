"""Per-language coverage in the typed document's stats and the analyze summary's warning."""
import json
import subprocess
import sys

import pytest

import tessaron

# Two TypeScript files whose calls all reach repository functions.
WELL_RESOLVED = {
    "src/util.ts": "export function helper(x: number): number { return x + 1; }\n"
                   "export function twice(x: number): number { return helper(helper(x)); }\n",
    "src/main.ts": "import { helper, twice } from \"./util\";\n"
                   "export function run(): number { return twice(helper(1)); }\n"
                   "export function go(): number { return run(); }\n",
}
# Many JavaScript files (.js and .jsx) with one function each whose calls all go to a library.
POOR_JS = {
    f"web/page{i}.{'jsx' if i % 2 else 'js'}": f"const lib = require('lib');\n"
                                               f"function page{i}() {{ lib.load({i}); lib.save({i}); }}\n"
    for i in range(24)
}


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "tessaron", *map(str, args)], capture_output=True, text=True)


@pytest.fixture
def repo(make_repo):
    return make_repo({**WELL_RESOLVED, **POOR_JS})


def test_typed_stats_give_figures_per_language_label(repo):
    stats = tessaron.analyze(str(repo), tessaron.PyAnalysisConfig(call_resolution="typed"))["stats"]
    coverage = stats["language_coverage"]
    assert list(coverage) == ["JavaScript", "TypeScript"]
    # Two calls of `helper` on one line count as two resolved sites.
    assert coverage["TypeScript"] == {"files": 2, "symbols": 4, "call_sites": 5, "resolved_call_sites": 5}
    assert coverage["JavaScript"] == {"files": 24, "symbols": 24, "call_sites": 48, "resolved_call_sites": 0}
    # The file counts by language keep the language the files are parsed as.
    assert stats["languages"] == {"TypeScript": 26}


def test_name_mode_stats_have_no_coverage(repo):
    stats = tessaron.analyze(str(repo), tessaron.PyAnalysisConfig(call_resolution="name"))["stats"]
    assert list(stats) == ["files", "folders", "symbols", "calls", "imports", "communities", "processes",
                           "languages"]


@pytest.mark.parametrize("extra", [(), ("--indent", "2"), ("-q",)])
def test_analyze_warns_in_one_line_about_a_language_that_yields_almost_nothing(repo, tmp_path, extra):
    run = run_cli(repo, "-o", tmp_path / "out.json", *extra)
    assert run.returncode == 0, run.stderr
    warnings = [line for line in run.stderr.splitlines() if line.startswith("tessaron: warning: ")]
    assert warnings == ["tessaron: warning: JavaScript: 24 files, 1.0 symbols per file, "
                        "0% of call sites resolved"]
    if "-q" not in extra:
        assert ("  coverage by language: JavaScript: 24 files, 1.0 symbols per file, 0% of call sites resolved; "
                "TypeScript: 2 files, 2.0 symbols per file, 100% of call sites resolved") in run.stderr.splitlines()
    document = json.loads((tmp_path / "out.json").read_text())
    assert document["stats"]["language_coverage"]["JavaScript"]["files"] == 24


@pytest.mark.parametrize("files, args", [
    (WELL_RESOLVED, ()),                               # only languages that resolve well
    ({**WELL_RESOLVED, **dict(list(POOR_JS.items())[:19])}, ()),  # too few files to judge
    ({**WELL_RESOLVED, **POOR_JS}, ("--calls", "name")),  # the name mode has no figures
])
def test_no_warning(make_repo, tmp_path, files, args):
    run = run_cli(make_repo(files), "-o", tmp_path / "out.json", *args)
    assert run.returncode == 0, run.stderr
    assert "tessaron: warning:" not in run.stderr
    assert ("coverage by language" in run.stderr) == ("--calls" not in args)
