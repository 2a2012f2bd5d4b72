"""`outbound_calls(cache)`: the calls that leave a repository through an import, read from the
facts a typed analysis left in a FactCache."""

from __future__ import annotations

import pytest

from tessaron import FactCache, PyAnalysisConfig, analyze
from tessaron._tessaron_native import outbound_calls

SERVICE = {
    "main.go": "package main\n\nimport (\n\t\"example.com/lib/greet\"\n\tfm \"fmt\"\n)\n\n"
               "func local() string { return \"x\" }\n\n"
               "func run() { fm.Println(greet.Hello(local())) }\n",
    "app.py": "import os\nfrom acme.client import fetch\n\n\ndef handler():\n    return fetch(os.getcwd())\n\n\n"
              "fetch('at module level')\n",
    "b.py": "def nothing_imported():\n    return len([])\n",
}


def _outbound(repo, mode: str) -> list:
    cache = FactCache()
    analyze(repo, PyAnalysisConfig(call_resolution=mode, quiet=True), cache=cache)
    return outbound_calls(cache)


def test_calls_through_imports_with_their_caller(make_repo):
    repo = make_repo(SERVICE)
    found = {path: (package, qualifiers, calls) for path, package, qualifiers, calls in _outbound(repo, "typed")}
    assert list(found) == ["app.py", "main.go"]  # sorted by path; a file without imports has none
    package, qualifiers, calls = found["main.go"]
    assert package == "main" and ("", "example.com/lib/greet") in qualifiers and ("fm", "fmt") in qualifiers
    assert sorted((line, caller, target) for line, caller, _parent, _at, target in calls) == \
        [(10, "run", "n:fm|.Println"), (10, "run", "n:greet|.Hello")]  # local() is not through an import
    _, qualifiers, calls = found["app.py"]
    assert ("fetch", "acme.client.fetch") in qualifiers
    rows = sorted((line, caller, caller_line, target) for line, caller, _parent, caller_line, target in calls)
    assert (6, "handler", 5, "n:fetch") in rows and (6, "handler", 5, "n:os|.getcwd") in rows
    assert (9, "", 0, "n:fetch") in rows  # outside any symbol: no caller, line 0


def test_name_mode_and_misuse(make_repo):
    repo = make_repo(SERVICE)
    assert _outbound(repo, "name") == []  # the name mode keeps no typed facts
    assert outbound_calls(FactCache()) == []
    with pytest.raises(TypeError):
        outbound_calls("not a cache")
