"""End-to-end behaviour of the language phases on small fixture repositories."""

import os

import pytest

from conftest import by_path
from tessaron._tessaron_native import PyAnalysisConfig, analyze


def symbol_ids(doc, file=None):
    return [s["id"] for s in doc["symbols"] if file is None or s["file"] == file]


def calls(doc):
    return [(c["from"], c["to"], c["reason"], c["tier"], c["confidence"]) for c in doc["calls"]]


def test_symbol_ids_are_made_unique(make_repo):
    repo = make_repo({
        "src/a.py": "def main():\n    pass\n\ndef main():\n    pass\n\ndef main():\n    pass\n\ndef main_1():\n    pass\n",
        "src/s.py": "class Server:\n    def start(self):\n        pass\n",
        "src/b.py": "def main():\n    pass\n",
    })
    doc = analyze(str(repo))
    assert symbol_ids(doc, "src/a.py") == ["src/a.py:main", "src/a.py:main_1", "src/a.py:main_2",
                                           "src/a.py:main_1_1"]
    assert symbol_ids(doc, "src/s.py") == ["src/s.py:Server", "src/s.py:Server.start"]
    assert symbol_ids(doc, "src/b.py") == ["src/b.py:main"]
    assert len(set(symbol_ids(doc))) == len(doc["symbols"])
    first = doc["symbols"][0]
    assert list(first) == ["id", "name", "type", "file", "line", "visibility", "exported", "parent", "language"]
    assert first["line"] == 1 and first["language"] == "Python"


@pytest.mark.parametrize("name, language", [
    ("util.h", "C"), ("util.hpp", "C++"), ("Program.cs", "C#"), ("index.mjs", None), ("Main.CS", None),
    ("app.PY", None), (".eslintrc", None), ("Makefile", None), ("App.tsx", "TypeScript"), ("m.vb", "VB.NET"),
    ("lib.rs", "Rust"), ("x.cc", "C++"), ("main.go", "Go"), ("A.java", "Java"),
])
def test_extension_map(make_repo, name, language):
    repo = make_repo({name: ""})
    assert by_path(analyze(str(repo))["structure"]["files"])[name]["language"] == language


def test_tsx_and_javascript_grammars(make_repo):
    repo = make_repo({
        "App.tsx": "export function App() { return <div>{render()}</div>; }\nfunction render() { return 1; }\n",
        "app.js": "export function run() { helper(); }\nfunction helper() {}\n",
    })
    doc = analyze(str(repo))
    langs = {s["id"]: s["language"] for s in doc["symbols"]}
    assert langs == {"App.tsx:App": "TypeScript", "App.tsx:render": "TypeScript",
                     "app.js:run": "JavaScript", "app.js:helper": "JavaScript"}
    assert ("App.tsx:App", "App.tsx:render", "same-file", "B", 0.85) in calls(doc)
    assert ("app.js:run", "app.js:helper", "same-file", "B", 0.85) in calls(doc)


def test_python_imports_builtins_and_module_callers(make_repo):
    repo = make_repo({
        "pkg/__init__.py": "",
        "pkg/util.py": "def helper():\n    pass\n\ndef save():\n    pass\n",
        "pkg/other.py": "def save():\n    pass\n",
        "main.py": ("import logging\nfrom pkg.util import helper\nfrom .pkg import other\n\n"
                    "def run():\n    print(1)\n    logging.info('x')\n    helper()\n    save()\n\nrun()\n"),
    })
    doc = analyze(str(repo))
    imports = {(i["from"], i["to"]) for i in doc["imports"]["file_imports"]}
    assert ("main.py", "pkg/util.py") in imports
    edges = calls(doc)
    assert ("main.py:run", "pkg/util.py:helper", "import-resolved", "A", 0.9) in edges
    # save is declared in two other files and the importing file reaches pkg/util.py first.
    assert ("main.py:run", "pkg/util.py:save", "import-resolved", "A", 0.9) in edges
    # print and logging.info are built-ins; the top-level run() has no caller.
    assert all(e[0] != "main.py:<module>" for e in edges)
    assert len([e for e in edges if e[0] == "main.py:run"]) == 2


def test_typescript_relative_import_rule(make_repo):
    repo = make_repo({
        "src/orders/service.ts": "export function createOrder() { return validate(); }\nfunction validate() { return 1; }\n",
        "src/other.ts": "export function createOrder() { return 2; }\n",
        "src/app.ts": "import { createOrder } from './orders/service';\nexport function main() { createOrder(); console.log(1); }\n",
    })
    doc = analyze(str(repo))
    assert {(i["from"], i["to"], i["statement"]) for i in doc["imports"]["file_imports"]} == {
        ("src/app.ts", "src/orders/service.ts", "import { createOrder } from './orders/service'")}
    assert ("src/app.ts:main", "src/orders/service.ts:createOrder", "import-resolved", "A", 0.9) in calls(doc)


CSHARP_REPO = {
    "src/Orders/Orders.csproj": ('<Project Sdk="Microsoft.NET.Sdk">\n  <PropertyGroup>\n'
                                 '    <RootNamespace>Shop.Orders</RootNamespace>\n  </PropertyGroup>\n'
                                 '  <ItemGroup>\n    <ProjectReference Include="..\\Data\\Data.csproj" />\n'
                                 '    <PackageReference Include="Serilog" Version="3.1.1" />\n  </ItemGroup>\n'
                                 '</Project>\n'),
    "src/Data/Data.csproj": '<Project Sdk="Microsoft.NET.Sdk">\n</Project>\n',
    "src/Data/IOrderRepository.cs": ("namespace Shop.Data\n{\n    public interface IOrderRepository\n    {\n"
                                     "        void Save(int id);\n        int Find(int id);\n    }\n}\n"),
    "src/Data/OrderRepository.cs": ("namespace Shop.Data\n{\n    public class OrderRepository : IOrderRepository\n"
                                    "    {\n        public void Save(int id) { }\n        public int Find(int id) { return id; }\n"
                                    "    }\n}\n"),
    "src/Orders/OrderController.cs": ("using Shop.Data;\n\nnamespace Shop.Orders\n{\n"
                                      "    public class OrderController\n    {\n"
                                      "        private readonly IOrderRepository _repo;\n"
                                      "        public OrderController(IOrderRepository repo) { _repo = repo; }\n"
                                      "        public void Create(int id)\n        {\n            _repo.Save(id);\n"
                                      "            var n = _repo.Find(id).ToString();\n            Audit();\n        }\n"
                                      "        private void Audit() { }\n    }\n}\n"),
    "src/Orders/Decorator.cs": ("using Shop.Data;\n\nnamespace Shop.Orders\n{\n"
                                "    public class LoggingRepository : IOrderRepository\n    {\n"
                                "        private readonly IOrderRepository _inner;\n"
                                "        public LoggingRepository(IOrderRepository inner) { _inner = inner; }\n"
                                "        public void Save(int id) { _inner.Save(id); }\n"
                                "        public int Find(int id) { return _inner.Find(id); }\n    }\n}\n"),
}


def test_csharp_projects_namespaces_and_interfaces(make_repo):
    repo = make_repo(CSHARP_REPO)
    doc = analyze(str(repo))
    refs = doc["imports"]
    assert refs["project_references"] == [
        {"from": "src/Orders/Orders.csproj", "to": "src/Data/Data.csproj", "type": "ProjectReference"}]
    assert refs["package_references"] == [
        {"project": "src/Orders/Orders.csproj", "package": "Serilog", "version": "3.1.1"}]
    imports = {(i["from"], i["to"]) for i in refs["file_imports"]}
    assert ("src/Orders/OrderController.cs", "src/Data/IOrderRepository.cs") in imports
    assert ("src/Orders/OrderController.cs", "src/Data/OrderRepository.cs") in imports
    ctor = next(s for s in doc["symbols"] if s["type"] == "Constructor" and s["parent"] == "OrderController")
    assert ctor["name"] == "OrderController"
    edges = calls(doc)
    controller = "src/Orders/OrderController.cs:OrderController.Create"
    targets = {(e[1], e[2]) for e in edges if e[0] == controller}
    # The interface member resolves to its implementation.
    assert ("src/Data/OrderRepository.cs:OrderRepository.Save", "impl-resolved") in targets
    assert ("src/Orders/OrderController.cs:OrderController.Audit", "same-file") in targets
    # A wrapper forwarding Save to the interface is never linked to the interface member.
    wrapper = [e for e in edges if e[0] == "src/Orders/Decorator.cs:LoggingRepository.Save"]
    assert all(e[1] != "src/Data/IOrderRepository.cs:IOrderRepository.Save" for e in wrapper)


def test_languages_filter_applies_to_calls_ignoring_ascii_case(make_repo):
    repo = make_repo({"a.py": "def f():\n    g()\n\ndef g():\n    pass\n",
                      "b.go": "package b\n\nfunc h() {\n\tk()\n}\n\nfunc k() {}\n"})
    python_calls = [("a.py:f", "a.py:g", "same-file", "B", 0.85)]
    go_calls = [("b.go:h", "b.go:k", "same-file", "B", 0.85)]
    for languages, expected in [(["Python"], python_calls), (["python"], python_calls), (["PYTHON"], python_calls),
                                (["pYtHoN", "go"], python_calls + go_calls), (["Go"], go_calls),
                                (["Rust"], [])]:
        doc = analyze(str(repo), PyAnalysisConfig(languages=languages))
        assert sorted(calls(doc)) == sorted(expected), languages


def test_deep_nesting_does_not_crash(make_repo):
    depth = 100_000
    repo = make_repo({"deep.py": "x = " + "(" * depth + ")" * depth + "\n",
                      "brackets.py": "y = " + "[" * depth + "\n",
                      "calls.py": "def f():\n    " + "g(" * 20_000 + ")" * 20_000 + "\n",
                      "ok.py": "def ok():\n    pass\n"})
    doc = analyze(str(repo))
    assert "ok.py:ok" in symbol_ids(doc)
    assert by_path(doc["structure"]["files"])["deep.py"]["lines"] == 1


def test_file_vanishing_between_phases_is_skipped(make_repo):
    repo = make_repo({"a.py": "def a():\n    pass\n", "b.py": "def b():\n    pass\n"})

    def progress(phase, _):
        if phase == "parsing":
            os.remove(repo / "b.py")

    doc = analyze(str(repo), progress=progress)
    assert [f["path"] for f in doc["structure"]["files"]] == ["a.py", "b.py"]
    assert symbol_ids(doc) == ["a.py:a"]


def test_same_repository_gives_the_same_document(make_repo):
    repo = make_repo(CSHARP_REPO)
    first, second = analyze(str(repo)), analyze(str(repo))
    for doc in (first, second):
        doc["metadata"].pop("analysed_at")
        doc["metadata"].pop("analysis_duration_ms")
        doc["metadata"].pop("phase_timings")
    assert first == second


def test_tracing_with_unbounded_depth_and_branching_completes(make_repo):
    # Nine functions each calling every other one: every simple path is a flow candidate.
    names = [f"f{i}" for i in range(9)]
    source = "".join(f"def {n}():\n" + "".join(f"    {m}()\n" for m in names if m != n) + "\n" for n in names)
    repo = make_repo({"complete.py": source})
    doc = analyze(str(repo), PyAnalysisConfig(max_depth=10**9, max_branching=10**9))
    assert len(doc["calls"]) == 9 * 8
    assert len(doc["processes"]) == 37  # long flows take half the places; there are no short ones
    assert all(len(p["steps"]) == 9 for p in doc["processes"])
