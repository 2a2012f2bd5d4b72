"""Typed call resolution: Go build constraints and block scopes, embedded fields, values
from outside the repository; .NET project references and VB.NET's case; Rust generic impls."""

import pytest

from tessaron._tessaron_native import FactCache, PyAnalysisConfig, analyze

GO_MOD = "module example.com/app\n\ngo 1.22\n"


def pairs(path, mode="typed"):
    doc = analyze(str(path), PyAnalysisConfig(call_resolution=mode))
    return {(c["from"], c["to"]) for c in doc["calls"]}


# Each case: the namesakes' files (the first is the one the platform builds), all
# declaring `func Error() {}` in package notify, as linux/amd64 builds it.
BUILD_CASES = {
    "os suffix": {"notify_linux.go": "", "notify_windows.go": ""},
    "arch suffix": {"cpu_amd64.go": "", "cpu_arm64.go": ""},
    "os and arch suffix": {"sys_linux_amd64.go": "", "sys_linux_arm64.go": "", "sys_darwin_amd64.go": ""},
    "go:build expression": {
        "a.go": "//go:build (linux || darwin) && !(arm64 || 386)\n\n",
        "b.go": "//go:build !linux\n\n",
        "c.go": "//go:build linux && customtag\n\n",
    },
    "unix and release tags": {"a.go": "//go:build unix && go1.18\n\n", "z.go": "//go:build windows\n\n"},
    "legacy +build lines": {"a.go": "", "b.go": "// +build windows darwin,!cgo\n\n"},
    "test and ignored files": {"a.go": "", "a_test.go": "", "_b.go": ""},
}


@pytest.mark.parametrize("case", sorted(BUILD_CASES))
def test_go_namesake_of_a_file_outside_the_build_is_never_chosen(make_repo, case):
    files = {"go.mod": GO_MOD,
             "main.go": ('package main\n\nimport "example.com/app/notify"\n\n'
                         "func main() { notify.Error() }\n")}
    for name, header in BUILD_CASES[case].items():
        files[f"notify/{name}"] = header + "package notify\n\nfunc Error() {}\n"
    repo = make_repo(files)
    builds = next(iter(BUILD_CASES[case]))
    targets = {b for a, b in pairs(repo) if a == "main.go:main"}
    assert targets == {f"notify/{builds}:Error"}


def test_go_only_declaration_is_chosen_whatever_its_constraints(make_repo):
    repo = make_repo({
        "go.mod": GO_MOD,
        "main.go": 'package main\n\nimport "example.com/app/notify"\n\nfunc main() { notify.Error() }\n',
        "notify/notify_windows.go": "package notify\n\nfunc Error() {}\n",
    })
    assert ("main.go:main", "notify/notify_windows.go:Error") in pairs(repo)


@pytest.mark.parametrize("uses", ['import "example.com/app"\n', 'import (\n\t"fmt"\n\n\t"example.com/app"\n)\n'])
def test_go_root_package_is_reached_with_or_without_a_standard_library_import(make_repo, uses):
    body = "func main() { app.Register(); fmt.Println() }\n" if "fmt" in uses else "func main() { app.Register() }\n"
    repo = make_repo({
        "go.mod": GO_MOD,
        "app.go": "package app\n\nfunc Register() {}\n",
        "cmd/run/main.go": f"package main\n\n{uses}\n{body}",
        # A namesake elsewhere that name matching alone could pick.
        "fmt/fmt.go": "package fmt\n\nfunc Register() {}\nfunc Println() {}\n",
    })
    got = {b for a, b in pairs(repo) if a == "cmd/run/main.go:main"}
    assert got == {"app.go:Register"}


GO_SCOPES = {
    "go.mod": GO_MOD,
    "types.go": (
        "package app\n\n"
        "type Hdr struct{}\n\nfunc (h *Hdr) Set()   {}\nfunc (h *Hdr) Other() {}\n\n"
        "type Resp struct{}\n\nfunc (r *Resp) Header() *Hdr { return nil }\n\n"
        "type Leaf struct{}\n\nfunc (l *Leaf) Val()        {}\nfunc (l *Leaf) Next() *Leaf { return l }\n\n"
        "type Node struct{}\n\nfunc (n *Node) Val()        {}\nfunc (n *Node) Next() *Leaf { return nil }\n\n"
        "type A struct{}\n\nfunc (a *A) Run() {}\n\ntype B struct{}\n\nfunc (b *B) Run() {}\n"
    ),
    "handler.go": (
        "package app\n\n"
        "type Handler struct{}\n\n"
        "func (h *Handler) Other() {}\n\n"
        "// The closure's h shadows the receiver only inside the closure.\n"
        "func (h *Handler) Serve(rw *Resp) {\n"
        "\tfunc() {\n\t\th := rw.Header()\n\t\th.Set()\n\t}()\n"
        "\th.Other()\n"
        "}\n\n"
        "// The right-hand side sees the outer n; the block's n ends with the block.\n"
        "func Walk(n *Node) {\n\t{\n\t\tn := n.Next()\n\t\tn.Val()\n\t}\n}\n\n"
        "func Loop(bs []*B) {\n"
        "\tit := &A{}\n"
        "\tfor _, it := range bs {\n\t\tit.Run()\n\t}\n"
        "\tit.Run()\n"
        "}\n\n"
        "func Cond(n *Node) {\n\tif n := n.Next(); n != nil {\n\t\tn.Val()\n\t}\n\tn.Val()\n}\n"
    ),
}


def test_go_block_scopes_end_with_their_blocks(make_repo):
    doc = analyze(str(make_repo(GO_SCOPES)), PyAnalysisConfig(call_resolution="typed"))
    got = {(c["from"], c["line"], c["to"]) for c in doc["calls"]}
    # Namesakes of one file: Leaf's methods come first, Node's are "_1".
    assert got == {
        ("handler.go:Serve", 10, "types.go:Header"), ("handler.go:Serve", 11, "types.go:Set"),
        ("handler.go:Serve", 13, "handler.go:Other"),
        ("handler.go:Walk", 19, "types.go:Next_1"), ("handler.go:Walk", 20, "types.go:Val"),
        ("handler.go:Loop", 27, "types.go:Run_1"), ("handler.go:Loop", 29, "types.go:Run"),
        ("handler.go:Cond", 33, "types.go:Next_1"), ("handler.go:Cond", 34, "types.go:Val"),
        ("handler.go:Cond", 36, "types.go:Val_1"),
    }


def test_go_embedded_fields_by_type_name_and_promoted_methods(make_repo):
    repo = make_repo({
        "go.mod": GO_MOD,
        "host.go": "package app\n\ntype Host struct{}\n\nfunc (h *Host) Fails() int { return 0 }\n",
        "up.go": (
            "package app\n\n"
            "type Upstream struct {\n\t*Host\n\tname string\n}\n\n"
            "type Pool struct{ Upstream }\n\n"
            "type L1 struct{ Pool }\ntype L2 struct{ *L1 }\ntype L3 struct{ L2 }\n\n"
            "func Explicit(u *Upstream) { u.Host.Fails() }\n"
            "func Promoted(p Pool)       { p.Fails() }\n"
            "func Deep(l *L3)            { l.Fails(); l.L2.L1.Pool.Upstream.Host.Fails() }\n"
        ),
    })
    got = pairs(repo)
    assert {p for p in got if p[0].startswith("up.go:")} == {
        ("up.go:Explicit", "host.go:Fails"), ("up.go:Promoted", "host.go:Fails"), ("up.go:Deep", "host.go:Fails"),
    }


def test_go_values_from_outside_the_repository_reach_no_namesake(make_repo):
    repo = make_repo({
        "go.mod": GO_MOD,
        "errs.go": ("package app\n\ntype MyErr struct{}\n\nfunc (e *MyErr) Error() string { return \"\" }\n"
                    "func (e *MyErr) Close()        {}\n\n"
                    "func load() (*MyErr, error) { return nil, nil }\n"),
        "other/other.go": "package other\n\nfunc do() {}\n",
        "use.go": (
            "package app\n\nimport \"os\"\n\n"
            "func Use() {\n"
            "\tm, err := load()\n\terr.Error()\n\tm.Close()\n"
            "\tf, ferr := os.Open(\"x\")\n\tferr.Error()\n\tf.Close()\n"
            "\tdo := func() {}\n\tdo()\n"
            "\tv, ok := map[string]*MyErr{}[\"k\"]\n\t_ = ok\n\tv.Close()\n"
            "}\n"
        ),
    })
    got = {b for a, b in pairs(repo) if a == "use.go:Use"}
    assert got == {"errs.go:load", "errs.go:Close"}


CS_CLIENT = ("namespace Samples\n{\n    public class Client\n    {\n        public Client() { }\n"
             "        public void Run() { }\n    }\n}\n")
CS_PROGRAM = ("namespace Samples\n{\n    class Program\n    {\n"
              "        static void Main() { new Client().Run(); }\n    }\n}\n")


def csproj(*references):
    items = "".join(f'    <ProjectReference Include="{r}" />\n' for r in references)
    return f'<Project Sdk="Microsoft.NET.Sdk">\n  <ItemGroup>\n{items}  </ItemGroup>\n</Project>\n'


# Each case: the projects (name -> its references) of a repository where Alpha and Beta
# both declare Samples.Client and App calls it; App sees Beta's.
PROJECT_CASES = {
    "direct reference": {"App": [r"..\Beta\Beta.csproj"]},
    "transitive reference": {"App": ["../Mid/Mid.csproj"], "Mid": [r"..\Beta\Beta.csproj"]},
    "nearest of two": {"App": ["../Mid/Mid.csproj", "../Beta/Beta.csproj"], "Mid": ["../Alpha/Alpha.csproj"]},
}


@pytest.mark.parametrize("case", sorted(PROJECT_CASES))
def test_dotnet_type_is_taken_from_the_projects_the_callers_project_references(make_repo, case):
    projects = {"Alpha": [], "Beta": []} | PROJECT_CASES[case]
    files = {f"{name}/{name}.csproj": csproj(*refs) for name, refs in projects.items()}
    files |= {f"{name}/Client.cs": CS_CLIENT for name in ("Alpha", "Beta")}
    files["App/Program.cs"] = CS_PROGRAM
    got = {(a, b) for a, b in pairs(make_repo(files)) if a.startswith("App/")}
    assert got == {("App/Program.cs:Program.Main", f"Beta/Client.cs:Client.{m}") for m in ("Client", "Run")}


def test_vbnet_names_compare_without_case(make_repo):
    repo = make_repo({
        "Shop.vbproj": '<Project Sdk="Microsoft.NET.Sdk"></Project>\n',
        "Greeter.vb": (
            "Namespace Shop.Greeting\n"
            "    Public Class Greeter\n"
            "        Public Function Build() As Greeter\n            Return Me\n        End Function\n"
            "        Public Sub SayHello()\n        End Sub\n"
            "    End Class\n"
            "    Public Module Tools\n        Public Sub Tidy()\n        End Sub\n    End Module\n"
            "End Namespace\n"
        ),
        "Program.vb": (
            "Imports shop.greeting\n\n"
            "Module Program\n"
            "    Sub Main()\n"
            "        Dim g As New greeter()\n"
            "        g.BUILD().sayhello()\n"
            "        TIDY()\n"
            "        Tools.tidy()\n"
            "    End Sub\n"
            "End Module\n"
        ),
    })
    got = {b for a, b in pairs(repo) if a == "Program.vb:Program.Main"}
    assert got == {"Greeter.vb:Greeter.Build", "Greeter.vb:Greeter.SayHello", "Greeter.vb:Tools.Tidy"}


RUST_GENERIC = {
    "Cargo.toml": '[package]\nname = "stack"\nversion = "0.1.0"\n',
    "src/lib.rs": (
        "pub trait Shape {\n    fn area(&self) -> f64;\n}\n\n"
        "pub struct Square;\n\n"
        "impl Shape for Square {\n    fn area(&self) -> f64 { 1.0 }\n}\n\n"
        "pub struct Stack<T> {\n    items: Vec<T>,\n}\n\n"
        "impl<T> Stack<T> {\n"
        "    pub fn new() -> Self { Stack { items: Vec::new() } }\n"
        "    pub fn push(&mut self, item: T) { self.items.push(item); self.grow(); }\n"
        "    fn grow(&mut self) {}\n"
        "}\n\n"
        "impl<T: Clone + Shape> Stack<T> {\n"
        "    pub fn total(&self, first: T) -> f64 { first.area() }\n"
        "}\n\n"
        "pub fn measure<S>(s: &S) -> f64\nwhere\n    S: Shape,\n{\n    s.area()\n}\n\n"
        "pub fn run() {\n"
        "    let mut s = Stack::new();\n"
        "    s.push(Square);\n"
        "    measure(&Square);\n"
        "}\n"
    ),
}


def test_rust_generic_impls_give_methods_and_bounds_reach_the_implementation(make_repo):
    repo = make_repo(RUST_GENERIC)
    doc = analyze(str(repo), PyAnalysisConfig(call_resolution="typed"))
    methods = {(s["name"], s.get("parent")) for s in doc["symbols"] if s["type"] == "Function"}
    assert {("new", "Stack"), ("push", "Stack"), ("grow", "Stack"), ("total", "Stack")} <= methods
    got = {(c["from"], c["to"]) for c in doc["calls"]}
    assert {
        ("src/lib.rs:run", "src/lib.rs:Stack.new"),
        ("src/lib.rs:run", "src/lib.rs:Stack.push"),
        ("src/lib.rs:Stack.push", "src/lib.rs:Stack.grow"),
        # `impl Shape for Square` is named after its trait, as in the name mode.
        ("src/lib.rs:Stack.total", "src/lib.rs:Shape.area"),
        ("src/lib.rs:measure", "src/lib.rs:Shape.area"),
    } <= got
    # The name mode's symbols are those it always had.
    name_doc = analyze(str(repo))
    assert not any(s.get("parent") == "Stack" for s in name_doc["symbols"])


def test_go_constraints_and_later_results_are_kept_with_the_facts(make_repo):
    files = {"go.mod": GO_MOD,
             "main.go": ('package main\n\nimport "example.com/app/notify"\n\n'
                         "func main() {\n\tv, err := notify.Load()\n\terr.Close()\n\tv.Close()\n}\n"),
             "notify/a.go": ("//go:build linux\n\npackage notify\n\ntype Thing struct{}\n\n"
                             "func (t *Thing) Close() {}\n\nfunc Load() (*Thing, *Thing) { return nil, nil }\n"),
             "notify/b.go": ("//go:build !linux\n\npackage notify\n\ntype Thing struct{}\n\n"
                             "func (t *Thing) Close() {}\n\nfunc Load() (*Thing, *Thing) { return nil, nil }\n")}
    repo = make_repo(files)
    config = PyAnalysisConfig(call_resolution="typed")
    fresh = {(c["from"], c["to"], c["line"]) for c in analyze(str(repo), config)["calls"]}
    assert fresh == {("main.go:main", "notify/a.go:Load", 6), ("main.go:main", "notify/a.go:Close", 7),
                     ("main.go:main", "notify/a.go:Close", 8)}
    cache = FactCache()
    analyze(str(repo), config, cache=cache)
    reloaded = FactCache()
    key = bytes(range(32))
    assert reloaded.load_bytes(cache.to_bytes(str(repo), key), str(repo), key) is None
    assert {(c["from"], c["to"], c["line"]) for c in analyze(str(repo), config, cache=reloaded)["calls"]} == fresh
