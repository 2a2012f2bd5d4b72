"""Who makes a call, which languages a call by name may reach, and flows recorded once,
on small fixture repositories with the real analyzers."""

import pytest

from tessaron._tessaron_native import analyze


def edges(doc, callee=None):
    return sorted((c["from"], c["to"], c["reason"]) for c in doc["calls"] if callee is None or c["to"] == callee)


# Each case: files, then the edges expected among those reaching the callees named.
CALLER_CASES = {
    "python methods of one name in two classes": (
        {"crawl.py": ("class Crawler:\n    def crawl(self):\n        fetch()\n\n"
                      "class Runner:\n    def crawl(self):\n        start()\n\n"
                      "def fetch():\n    pass\n\ndef start():\n    pass\n")},
        [("crawl.py:Crawler.crawl", "crawl.py:fetch", "same-file"),
         ("crawl.py:Runner.crawl", "crawl.py:start", "same-file")],
    ),
    "c# overloads": (
        {"Items.cs": ("class Items {\n  void GetItemList(int a) { Load(); }\n"
                      "  void GetItemList(string b) { Store(); }\n  void Load() {}\n  void Store() {}\n}\n")},
        [("Items.cs:Items.GetItemList", "Items.cs:Items.Load", "same-file"),
         ("Items.cs:Items.GetItemList_1", "Items.cs:Items.Store", "same-file")],
    ),
    "go methods of two types, the call in the earlier one's nested closure": (
        {"jobs.go": ("package jobs\n\ntype A struct{}\ntype B struct{}\n\n"
                     "func (a *A) Run() {\n\tgo func() {\n\t\tfirst()\n\t}()\n}\n\n"
                     "func (b *B) Run() {\n\tsecond()\n}\n\nfunc first() {}\nfunc second() {}\n")},
        [("jobs.go:Run", "jobs.go:first", "same-file"), ("jobs.go:Run_1", "jobs.go:second", "same-file")],
    ),
    # The method of a class nested in a function has no symbol: no update holds the call,
    # so the file's update found by name is the caller.
    "a class nested in a function falls back to the name": (
        {"addons.py": ("def make():\n    class Inner:\n        def update(self):\n            target()\n"
                       "    return Inner\n\nclass Simple:\n    def update(self):\n        pass\n\n"
                       "def target():\n    pass\n")},
        [("addons.py:Simple.update", "addons.py:target", "same-file")],
    ),
}


@pytest.mark.parametrize("files, expected", CALLER_CASES.values(), ids=CALLER_CASES.keys())
def test_the_caller_is_the_declaration_holding_the_call(make_repo, files, expected):
    doc = analyze(str(make_repo(files)))
    callees = {to for _, to, _ in expected}
    assert [e for e in edges(doc) if e[1] in callees] == sorted(expected)


# Each case: files, the caller, then the edges expected from it (a Python file sorting
# first declares every name as well: it is never reached from another family).
FAMILY_CASES = {
    "go calls a name declared in python and go: go's, as the only callable one": (
        {"a.py": "def helper():\n    pass\n",
         "b.py": "def helper():\n    pass\n",
         "main.go": "package main\n\nfunc main() {\n\thelper()\n}\n",
         "util/util.go": "package util\n\nfunc helper() {}\n"},
        [("main.go:main", "util/util.go:helper", "fuzzy-unique")],
    ),
    "go calls a name declared only in python: nothing": (
        {"a.py": "def helper():\n    pass\n",
         "main.go": "package main\n\nfunc main() {\n\thelper()\n}\n"},
        [],
    ),
    "c++ calls c, and java's namesake is passed over": (
        {"A.java": "class A { void c_helper() {} }\n",
         "a.py": "def c_helper():\n    pass\n",
         "lib.c": "void c_helper(void) {}\n",
         "main.cpp": "int main() { c_helper(); return 0; }\n"},
        [("main.cpp:main", "lib.c:c_helper", "fuzzy-unique")],
    ),
    "c# calls vb.net": (
        {"a.py": "def Compute():\n    pass\n",
         "App.cs": "class App {\n  void Main() { Util.Compute(); }\n}\n",
         "util.vb": ("Public Module Util\n    Public Function Compute() As Integer\n"
                     "        Return 1\n    End Function\nEnd Module\n")},
        [("App.cs:App.Main", "util.vb:Util.Compute", "fuzzy-unique")],
    ),
    "typescript calls javascript; two callable namesakes are ambiguous": (
        {"a.py": "def render():\n    pass\n",
         "app.ts": "function main() {\n  render();\n}\n",
         "lib/one.js": "function render() {}\n",
         "lib/two.ts": "function render() {}\n"},
        [("app.ts:main", "lib/one.js:render", "fuzzy-ambiguous")],
    ),
    # The implementation of an interface member found outside the imported files is one
    # the caller can call, though a Python namesake is registered before it.
    "an interface member's implementation in a callable language": (
        {"a_impl.py": "class Repo:\n    def Save(self):\n        pass\n",
         "app/Controller.cs": ("using Data;\nnamespace App {\n  class Controller {\n"
                               "    void Create(IRepo repo) { repo.Save(); }\n  }\n}\n"),
         "data/IRepo.cs": "namespace Data {\n  public interface IRepo {\n    void Save();\n  }\n}\n",
         "infra/SqlRepo.cs": "namespace Infra {\n  class SqlRepo {\n    public void Save() {}\n  }\n}\n"},
        [("app/Controller.cs:Controller.Create", "infra/SqlRepo.cs:SqlRepo.Save", "impl-resolved")],
    ),
}


@pytest.mark.parametrize("files, expected", FAMILY_CASES.values(), ids=FAMILY_CASES.keys())
def test_names_reach_only_languages_the_caller_can_call(make_repo, files, expected):
    doc = analyze(str(make_repo(files)))
    callers = {s["id"] for s in doc["symbols"] if s["file"] not in ("a.py", "b.py", "a_impl.py")}
    found = [e for e in edges(doc) if e[0] in callers and not e[1].startswith(("a.py", "a_impl.py"))]
    assert found == expected
    # Nothing reaches the Python files from another language.
    assert not [e for e in edges(doc) if e[0] in callers and e[1].startswith(("a.py", "b.py", "a_impl.py"))]


def test_a_flow_through_two_call_sites_of_one_callee_is_recorded_once(make_repo):
    repo = make_repo({"flow.py": ("def main():\n    step()\n    log()\n    step()\n\n"
                                  "def step():\n    leaf()\n\ndef leaf():\n    pass\n\ndef log():\n    pass\n")})
    doc = analyze(str(repo))
    # Both call sites are kept as edges.
    assert edges(doc, "flow.py:step") == [("flow.py:main", "flow.py:step", "same-file")] * 2
    flows = [tuple(p["steps"]) for p in doc["processes"]]
    assert sorted(flows) == [("flow.py:main", "flow.py:log"), ("flow.py:main", "flow.py:step", "flow.py:leaf")]
