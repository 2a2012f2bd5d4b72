"""tessaron.Workspace: refreshes after edits report the changed files and give the same document as a
cold analysis of the tree."""

import json
import os
import random

import pytest

import tessaron
from tessaron import PyAnalysisConfig, Workspace, analyze


def without_metadata(document):
    return json.dumps({k: v for k, v in document.items() if k != "metadata"})


def assert_matches_cold(document, repo, config=None):
    assert without_metadata(document) == without_metadata(analyze(str(repo), config, threads=1))


# A small repository of several languages whose files call, import and build on each other.
FIXTURE = {
    "py/app.py": "from py.util import helper\n\ndef main():\n    helper()\n    run()\n\ndef run():\n    pass\n",
    "py/util.py": "def helper():\n    return inner()\n\ndef inner():\n    return 1\n",
    "go.mod": "module example.com/svc\n\ngo 1.21\n",
    "cmd/main.go": ('package main\n\nimport "example.com/svc/lib"\n\nfunc main() {\n\tlib.Serve()\n}\n'),
    "lib/serve.go": "package lib\n\nfunc Serve() {\n\thandle()\n}\n\nfunc handle() {}\n",
    "App/App.csproj": ('<Project Sdk="Microsoft.NET.Sdk">\n  <ItemGroup>\n'
                       '    <ProjectReference Include="../Core/Core.csproj" />\n  </ItemGroup>\n</Project>\n'),
    "App/Program.cs": ("using Core;\nnamespace App {\n  class Program {\n"
                       "    static void Main() { new Engine().Start(); }\n  }\n}\n"),
    "Core/Core.csproj": '<Project Sdk="Microsoft.NET.Sdk">\n</Project>\n',
    "Core/Engine.cs": "namespace Core {\n  public class Engine {\n    public void Start() { Stop(); }\n"
                      "    public void Stop() {}\n  }\n}\n",
    "web/index.ts": "import { greet } from './greet';\nexport function start() { greet(); }\n",
    "web/greet.ts": "export function greet() { return 1; }\n",
    "README.md": "# svc\n",
}

# Bodies an edit may give a file, by extension; each refers to names other files define.
BODIES = {
    ".py": ["from py.util import helper\n\ndef main():\n    helper()\n",
            "def helper():\n    return main()\n\ndef main():\n    pass\n",
            "import py.app\n\nclass Box:\n    def open(self):\n        py.app.run()\n", ""],
    ".go": ["package lib\n\nfunc Serve() {}\n",
            'package main\n\nimport "example.com/svc/lib"\n\nfunc main() {\n\tlib.Serve()\n\tother()\n}\n'
            "\nfunc other() {}\n",
            "package lib\n\nfunc handle() {\n\tServe()\n}\n"],
    ".cs": ["namespace Core {\n  public class Engine {\n    public void Start() {}\n  }\n}\n",
            "using Core;\nnamespace App {\n  class Tool {\n    void Run() { new Engine().Stop(); }\n  }\n}\n"],
    ".ts": ["export function greet() { return start(); }\nfunction start() {}\n",
            "import { start } from './index';\nexport function again() { start(); }\n"],
    ".mod": ["module example.com/svc\n\ngo 1.21\n", "module example.com/other\n\ngo 1.21\n"],
    ".csproj": ['<Project Sdk="Microsoft.NET.Sdk">\n</Project>\n',
                '<Project Sdk="Microsoft.NET.Sdk">\n  <ItemGroup>\n'
                '    <ProjectReference Include="../Core/Core.csproj" />\n  </ItemGroup>\n</Project>\n'],
    ".md": ["# svc\n", "more\n"],
}


def write(repo, rel, text):
    path = repo / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def random_edit(rng, repo):
    """Applies one random edit (add, change, rename or delete a file) and returns the paths it touched."""
    files = sorted(str(p.relative_to(repo)) for p in repo.rglob("*") if p.is_file())
    kind = rng.choice(["add", "change", "change", "rename", "delete"]) if files else "add"
    if kind == "add":
        ext = rng.choice(sorted(BODIES))
        folder = rng.choice(["py", "lib", "cmd", "App", "Core", "web", "new"])
        name = "go.mod" if ext == ".mod" else f"f{rng.randrange(1000)}{ext}"
        rel = f"{folder}/{name}"
        write(repo, rel, rng.choice(BODIES[ext]))
        return [rel]
    rel = rng.choice(files)
    if kind == "change":
        ext = os.path.splitext(rel)[1] or ".md"
        write(repo, rel, rng.choice(BODIES.get(ext, BODIES[".md"])) + "\n" * rng.randrange(3))
        return [rel]
    if kind == "rename":
        target = os.path.join(os.path.dirname(rel), "r" + os.path.basename(rel))
        os.replace(repo / rel, repo / target)
        return [rel, target]
    os.remove(repo / rel)
    return [rel]


def test_refresh_reports_added_modified_and_removed_files(make_repo):
    repo = make_repo(FIXTURE)
    ws = Workspace(repo, threads=1)
    assert ws.document is None
    first = ws.refresh()
    assert first.changed == first.added == sorted(FIXTURE) and first.modified == first.removed == []
    assert ws.document is first.document
    assert_matches_cold(first.document, repo)

    assert ws.refresh().changed == []
    os.utime(repo / "py/util.py", ns=(1, 1))  # a new time with the same contents changes nothing
    write(repo, "py/app.py", "def main():\n    pass\n")
    write(repo, "py/extra.py", "def extra():\n    pass\n")
    os.replace(repo / "web/greet.ts", repo / "web/hello.ts")
    os.remove(repo / "go.mod")
    second = ws.refresh()
    assert second.added == ["py/extra.py", "web/hello.ts"]
    assert second.modified == ["py/app.py"]
    assert second.removed == ["go.mod", "web/greet.ts"]
    assert second.changed == ["go.mod", "py/app.py", "py/extra.py", "web/greet.ts", "web/hello.ts"]
    assert_matches_cold(second.document, repo)
    assert ws.document is second.document


@pytest.mark.parametrize("seed, threads", [(1, 1), (2, 2), (3, 1)])
def test_random_edit_sequences_match_a_cold_analysis(make_repo, seed, threads):
    rng = random.Random(seed)
    repo = make_repo(FIXTURE)
    ws = Workspace(repo, threads=threads)
    ws.refresh()
    for _ in range(12):
        touched = set()
        for _ in range(rng.randrange(1, 4)):
            touched.update(random_edit(rng, repo))
        result = ws.refresh()
        assert set(result.changed) <= touched
        assert_matches_cold(result.document, repo)


def test_workspace_keeps_its_configuration(make_repo):
    repo = make_repo({"a.py": "def a():\n    pass\n", "b.go": "package b\n\nfunc B() {}\n", "skip/c.py": "x = 1\n"})
    config = PyAnalysisConfig(languages=["python"], exclude_patterns=["skip"])
    ws = Workspace(str(repo), config)
    document = ws.refresh().document
    assert [f["path"] for f in document["structure"]["files"]] == ["a.py"]
    write(repo, "skip/d.py", "y = 2\n")
    assert ws.refresh().changed == []
    assert tessaron.Workspace is Workspace
