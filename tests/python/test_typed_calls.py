"""Typed call resolution: small repositories whose call graph is known exactly."""

import json
import subprocess
import sys

import pytest

from tessaron._tessaron_native import FactCache, PyAnalysisConfig, analyze, analyze_json

GO_REPO = {
    "go.mod": "module example.com/shop\n\ngo 1.21\n",
    "store/store.go": (
        "package store\n\n"
        "type Store struct{ items []*Item }\n"
        "type Item struct{ name string }\n"
        "type Items []*Item\n\n"
        "func NewStore() *Store { return &Store{} }\n"
        "func (s *Store) Add(i *Item) { s.items = append(s.items, i) }\n"
        "func (s *Store) First() *Item { return s.items[0] }\n"
        "func (s *Store) All() Items { return nil }\n"
        "func (i *Item) Name() string { return i.name }\n\n"
        "type Namer interface{ Name() string }\n"
    ),
    "main.go": (
        "package main\n\n"
        "import (\n\t\"strings\"\n\t\"sync\"\n\n\t\"example.com/shop/store\"\n)\n\n"
        "type Other struct{ mu sync.Mutex }\n\n"
        "func (o *Other) Name() string { o.mu.Lock(); return strings.ToUpper(\"o\") }\n"
        "func (o *Other) Add(x int)    {}\n\n"
        "func show(n store.Namer) string { return n.Name() }\n\n"
        "type Firster interface{ First() *store.Item }\n\n"
        "func first(f Firster) { f.First() }\n\n"
        "func run() {\n"
        "\ts := store.NewStore()\n"
        "\ts.Add(nil)\n"
        "\tfor _, it := range s.All() {\n\t\tit.Name()\n\t}\n"
        "\ts.First().Name()\n"
        "\tvar o Other\n"
        "\to.Add(1)\n"
        "\tshow(&o)\n"
        "\t_ = store.Items(nil)\n"
        "\tgo helper()\n"
        "\tapply(helper)\n"
        "\tlater()\n"
        "}\n\n"
        "func pick(x interface{}) {\n\tswitch v := x.(type) {\n\tcase *Other:\n\t\tv.Add(2)\n\t}\n}\n\n"
        "func helper()          {}\n"
        "func apply(f func())   { f() }\n"
    ),
    "later.go": "package main\n\nfunc later() {}\n",
}


RUST_REPO = {
    "Cargo.toml": (
        "[package]\n"
        'name = "shop"\n'
        'version = "0.1.0"\n'
    ),
    "src/lib.rs": (
        "mod store;\n"
        "mod shapes;\n"
        "pub mod util;\n"
        "\n"
        "use std::sync::Arc;\n"
        "use crate::store::{Store, Item};\n"
        "use shapes::{Named, Shape};\n"
        "\n"
        "macro_rules! trace { () => {} }\n"
        "\n"
        "pub fn run(items: &[Item]) {\n"
        "    let s = Store::new();\n"
        "    s.add(Item { name: String::new() });\n"
        "    let first: Option<Item> = s.first();\n"
        "    first.unwrap().describe();\n"
        "    let shared = Arc::new(Store::new());\n"
        "    show(&shared);\n"
        "    util::helper();\n"
        "    let mut names = Vec::new();\n"
        "    names.push(1);\n"
        "    trace!();\n"
        "    items.iter().for_each(|i| i.describe());\n"
        "}\n"
        "\n"
        "fn show(store: &Arc<Store>) -> usize {\n"
        "    store.count()\n"
        "}\n"
        "\n"
        "fn draw(shape: &dyn Shape, boxed: Box<dyn Named>) {\n"
        "    shape.area();\n"
        "    boxed.name();\n"
        "}\n"
    ),
    "src/store.rs": (
        "mod extra;\n"
        "\n"
        "pub struct Item {\n"
        "    pub name: String,\n"
        "}\n"
        "\n"
        "pub struct Logger;\n"
        "\n"
        "impl Logger {\n"
        "    pub fn write(&self) {}\n"
        "}\n"
        "\n"
        "pub struct Store {\n"
        "    items: Vec<Item>,\n"
        "    log: Logger,\n"
        "}\n"
        "\n"
        "impl Store {\n"
        "    pub fn new() -> Self {\n"
        "        Store { items: Vec::new(), log: Logger }\n"
        "    }\n"
        "    pub fn add(&self, item: Item) {\n"
        "        self.log.write();\n"
        "        self.check();\n"
        "        item.describe();\n"
        "    }\n"
        "    fn check(&self) {}\n"
        "    pub fn first(&self) -> Option<Item> {\n"
        "        None\n"
        "    }\n"
        "    pub fn count(&self) -> usize {\n"
        "        self.items.len()\n"
        "    }\n"
        "}\n"
    ),
    "src/store/extra.rs": (
        "use super::Item;\n"
        "\n"
        "impl Item {\n"
        "    pub fn describe(&self) -> String {\n"
        "        self.name.clone()\n"
        "    }\n"
        "}\n"
    ),
    "src/shapes/mod.rs": (
        "pub trait Shape {\n"
        "    fn area(&self) -> f64;\n"
        "}\n"
        "\n"
        "pub trait Named {\n"
        "    fn name(&self) -> String;\n"
        "}\n"
        "\n"
        "pub struct Square;\n"
        "pub struct Circle;\n"
        "\n"
        "impl Shape for Square {\n"
        "    fn area(&self) -> f64 { 1.0 }\n"
        "}\n"
        "\n"
        "impl Named for Square {\n"
        "    fn name(&self) -> String { String::new() }\n"
        "}\n"
        "\n"
        "impl Named for Circle {\n"
        "    fn name(&self) -> String { String::new() }\n"
        "}\n"
    ),
    "src/util.rs": (
        "pub fn helper() {\n"
        "    inner();\n"
        "    crate::store::Logger.write();\n"
        "}\n"
        "\n"
        "fn inner() {}\n"
    ),
}


C_REPO = {
    "src/util.h": ("int util_add(int a, int b);\nstatic inline int util_twice(int x) { return x * 2; }\n"
                   "void util_log(void);\n#define log_all util_log\n"),
    "src/util.c": ('#include "util.h"\n\nint util_add(int a, int b) { return a + b; }\n\n'
                   "static void log_it(void) {}\n\nvoid util_log(void) { log_it(); }\n"),
    # Found by its file name alone: neither beside the including file nor at the root.
    "include/common.h": "void common_init(void);\nvoid register_cb(void (*f)(void));\n",
    "lib/common.c": ('#include "common.h"\n\nvoid common_init(void) {}\n\n'
                     "void register_cb(void (*f)(void)) { f(); }\n"),
    "lib/other.c": "static void log_it(void) {}\n\nvoid other(void) { log_it(); }\n",
    "lib/dup1.c": "void dup_fn(void) {}\n",
    "lib/dup2.c": "void dup_fn(void) {}\n",
    "src/main.c": (
        '#include <stdio.h>\n#include "util.h"\n#include "common.h"\n\n'
        "struct handler { void (*fn)(int); };\n\n"
        "static void helper(void);\n"
        "static void on_event(int code) {}\n"
        "static void forward(void) {}\n\n"
        "int run(int argc, void (*cb)(int)) {\n"
        "    struct handler h = { .fn = on_event };\n"
        "    int total = util_add(argc, util_twice(2));\n"
        "    common_init();\n"
        "    register_cb(forward);\n"
        "    cb(total);\n"
        "    h.fn(1);\n"
        "    log_it();\n"
        "    not_declared(total);\n"
        '    printf("%d", total);\n'
        "    helper();\n"
        "    dup_fn();\n"
        "    log_all();\n"
        "    return total;\n"
        "}\n\n"
        "static void helper(void) {}\n"
    ),
}

CPP_REPO = {
    "app/util.hpp": ("namespace app {\nint run();\n\n"
                     "namespace util {\nint clamp(int v);\nint clamp(int v, int lo, int hi);\n}\n\n"
                     "class Engine {\n public:\n  void start();\n  static Engine make();\n};\n}\n"),
    "app/util.cpp": ('#include "util.hpp"\n\nnamespace app {\nnamespace util {\n'
                     "int clamp(int v) { return v; }\nint clamp(int v, int lo, int hi) { return v < lo ? lo : v; }\n}\n\n"
                     "void Engine::start() { util::clamp(1); }\n}\n"),
    "lib.cpp": "void helper() {}\n\nvoid hidden() {}\n\nnamespace other {\nint clamp(int v) { return v; }\n}\n",
    "legacy.h": "int legacy(int x);\n",
    "legacy.c": '#include "legacy.h"\n\nint legacy(int x) { return x; }\n',
    "app/main.cpp": (
        '#include <vector>\n#include "util.hpp"\n#include "legacy.h"\n\nvoid helper();\n\nnamespace app {\n'
        "static void tick(int n) {}\n\n"
        "void schedule(void (*f)(int)) { f(0); }\n\n"
        "int run() {\n"
        "  std::vector<int> xs;\n"
        "  xs.push_back(1);\n"
        "  int a = util::clamp(5, 0, 10);\n"
        "  Engine e = Engine::make();\n"
        "  Engine copy = Engine();\n"
        "  std::max(a, 1);\n"
        "  schedule(tick);\n"
        "  ::helper();\n"
        "  hidden();\n"
        "  return legacy(a);\n"
        "}\n}\n"
    ),
    "tools/cli.cpp": ('#include "../app/util.hpp"\n\nusing namespace app::util;\nusing app::run;\n\n'
                      "int main() {\n  clamp(3);\n  return run();\n}\n"),
}


# C++ as it is written: classes with in-class and out-of-line members, constructions,
# virtual calls, smart pointers, templates, extern "C", anonymous namespaces, #if 0, and a
# header read as C++ beside one only C includes.
CPP_CLASS_REPO = {
    "cc/shape.h": (
        "#pragma once\nnamespace geo {\n"
        "class Shape {\n public:\n  virtual ~Shape();\n  virtual double area() const = 0;\n  void describe();\n"
        "  static Shape* make(int kind);\n};\n\n"
        "class Circle : public Shape {\n public:\n  explicit Circle(double r);\n  Circle(double r, int tag);\n"
        "  double area() const override;\n  void grow() { r_ = area(); }\n private:\n  double r_;\n};\n\n"
        "class Square : public Shape {\n public:\n  double area() const override { return 1.0; }\n};\n\n"
        "class Reader {\n public:\n  virtual int read() = 0;\n};\n"
        "class FileReader : public Reader {\n public:\n  int read() override;\n};\n\n"
        "class Logger {\n public:\n  struct Sink {\n    void flush() {}\n  };\n  void log(const char* m);\n  Sink* sink() { return &sink_; }\n"
        " private:\n  Sink sink_;\n};\n}  // namespace geo\n"
    ),
    "cc/shape.cc": (
        '#include "shape.h"\n\nnamespace geo {\n'
        "Shape::~Shape() {}\n"
        "void Shape::describe() { area(); this->area(); }\n"
        "Circle::Circle(double r) : r_(r) {}\n"
        "Circle::Circle(double r, int tag) : r_(r + tag) {}\n"
        "double Circle::area() const { return r_ * r_; }\n"
        "Shape* Shape::make(int kind) { return new Circle(1.0); }\n"
        "int FileReader::read() { return 0; }\n"
        "void Logger::log(const char* m) { sink_.flush(); }\n"
        "}  // namespace geo\n"
    ),
    "cc/plain.h": "int plain_sum(int a, int b);\n",
    "cc/plain.c": '#include "plain.h"\n\nint plain_sum(int a, int b) { return a + b; }\n',
    "cc/main.cpp": (
        '#include <memory>\n#include "shape.h"\n#include "plain.h"\n\nusing namespace geo;\n\n'
        "namespace {\nvoid local_helper() {}\n}\n\n"
        'extern "C" {\nint c_api(int x) { local_helper(); return plain_sum(x, 1); }\n}\n\n'
        "template <typename T>\nstruct Box {\n  T value;\n  void put(T v) { check(); value = v; }\n  void check() {}\n};\n\n"
        "void live() {}\n"
        "#if 0\nvoid dead() { live(); }\n#else\nvoid alive() { live(); }\n#endif\n\n"
        "static void use(Shape& s, std::unique_ptr<Circle> owned, Logger* log, Reader* in) {\n"
        "  s.area();\n"
        "  owned->grow();\n"
        "  log->log(\"x\");\n"
        "  in->read();\n"
        "  Circle a(2.0);\n"
        "  Circle b{2.0, 1};\n"
        "  Circle* c = new Circle(3.0);\n"
        "  auto d = std::make_unique<Circle>(4.0, 2);\n"
        "  auto e = Circle(5.0);\n"
        "  c->describe();\n"
        "  d->grow();\n"
        "  e.grow();\n"
        "  Shape::make(1);\n"
        "  Box<int> box;\n"
        "  box.put(1);\n"
        "  c_api(1);\n"
        "  auto sink = log->sink();\n"
        "  sink->flush();\n"
        "  log->sink()->flush();\n"
        "}\n"
    ),
}


def edges(doc):
    return {(c["from"], c["to"], c["reason"], c["tier"]) for c in doc["calls"]}


def typed(path, **options):
    return analyze(str(path), PyAnalysisConfig(call_resolution="typed", **options))


def test_go_calls_follow_receiver_types_imports_and_interfaces(make_repo):
    repo = make_repo(GO_REPO)
    got = edges(typed(repo))
    expected = {
        ("main.go:run", "store/store.go:NewStore", "typed-import", "A"),
        ("main.go:run", "store/store.go:Add", "typed-receiver", "A"),
        ("main.go:run", "store/store.go:All", "typed-receiver", "A"),
        # The element of a named slice type, and the result of a method.
        ("main.go:run", "store/store.go:Name", "typed-receiver", "A"),
        ("main.go:run", "store/store.go:First", "typed-receiver", "A"),
        # A local of a type of the calling file: its own Add, not the store's namesake.
        ("main.go:run", "main.go:Add", "typed-receiver", "A"),
        ("main.go:run", "main.go:show", "typed-same-file", "B"),
        ("main.go:run", "main.go:helper", "typed-same-file", "B"),
        ("main.go:run", "main.go:apply", "typed-same-file", "B"),
        ("main.go:run", "later.go:later", "typed-scope", "A"),
        ("main.go:pick", "main.go:Add", "typed-receiver", "A"),
        # A function passed as a value, and the call of the parameter it is passed to.
        ("main.go:run", "main.go:helper", "typed-reference", "A"),
        ("main.go:apply", "main.go:helper", "typed-parameter", "A"),
        # The one repository type with a First method; Namer has two implementations
        # (Item and Other), so show's call gets no edge.
        ("main.go:first", "store/store.go:First", "typed-interface", "A"),
    }
    assert got == expected
    # Name mode, the default, links by name alone.
    name_edges = edges(analyze(str(repo)))
    assert ("main.go:run", "store/store.go:Add", "import-resolved", "A") in name_edges


def test_go_unknown_receivers_fall_back_to_methods_only(make_repo):
    repo = make_repo({
        "a.go": "package a\n\nfunc Close() {}\n\nfunc use(x interface{ Close() }) {}\n",
        "b.go": ("package a\n\ntype File struct{}\n\nfunc (f *File) Close() {}\n\n"
                 "func run(get func() *File) {\n\tv := get()\n\tv.Close()\n}\n"),
    })
    # v's type is not known (the result of a function value): the cascade may pick the
    # method, never the function Close.
    got = {(a, b) for a, b, _, _ in edges(typed(repo))}
    assert ("b.go:run", "b.go:Close") in got
    assert ("b.go:run", "a.go:Close") not in got


PY_REPO = {
    "shop/__init__.py": "",
    "shop/store.py": (
        "class Base:\n"
        "    def save(self):\n        pass\n\n"
        "class Store(Base):\n"
        "    def __init__(self, name):\n        self.items = []\n\n"
        "    def add(self, item):\n        self.save()\n\n"
        "    def get(self, key):\n        return self.items.get(key)\n\n"
        "def make_store() -> Store:\n    return Store('x')\n"
    ),
    "shop/headers.py": "class Headers:\n    def get(self, key):\n        pass\n",
    "app.py": (
        "from shop.store import Store, make_store\n"
        "import shop.store as st\n\n"
        "class Spider:\n"
        "    def __init__(self):\n        self.store = Store('a')\n\n"
        "    def open(self):\n        self.store.add(1)\n        self.later(self.close)\n\n"
        "    def close(self):\n        pass\n\n"
        "    def later(self, callback):\n        callback()\n\n"
        "class Holder:\n"
        "    def __init__(self, store):\n        self.store = store\n\n"
        "    def run(self):\n        self.store.add(3)\n\n"
        "def main(x: Store):\n"
        "    Holder(x)\n"
        "    x.add(2)\n"
        "    s = make_store()\n"
        "    s.get('k')\n"
        "    st.make_store()\n"
        "    meta = {}\n"
        "    meta.get('k')\n"
    ),
}


def test_python_calls_follow_self_constructors_annotations_and_callbacks(make_repo):
    repo = make_repo(PY_REPO)
    got = edges(typed(repo))
    expected = {
        ("shop/store.py:Store.add", "shop/store.py:Base.save", "typed-receiver", "A"),
        ("shop/store.py:make_store", "shop/store.py:Store.__init__", "typed-constructor", "A"),
        ("app.py:Spider.__init__", "shop/store.py:Store.__init__", "typed-constructor", "A"),
        ("app.py:Spider.open", "shop/store.py:Store.add", "typed-receiver", "A"),
        ("app.py:Spider.open", "app.py:Spider.later", "typed-receiver", "A"),
        # later calls its callback itself: that call is the edge, not open's reference.
        ("app.py:Spider.later", "app.py:Spider.close", "typed-parameter", "A"),
        ("app.py:main", "shop/store.py:Store.add", "typed-receiver", "A"),
        # An untyped parameter has the type of what its callers pass.
        ("app.py:main", "app.py:Holder.__init__", "typed-constructor", "A"),
        ("app.py:Holder.run", "shop/store.py:Store.add", "typed-receiver", "A"),
        ("app.py:main", "shop/store.py:make_store", "typed-import", "A"),
        ("app.py:main", "shop/store.py:Store.get", "typed-receiver", "A"),
    }
    # A list's and a dict's get lead outside the repository: no edge to Headers.get.
    assert got == expected


def test_python_names_a_package_reexports_are_followed(make_repo):
    repo = make_repo({
        "pkg/__init__.py": "from pkg.http import Request\nfrom pkg.loop import Request as Again\n",
        "pkg/http/__init__.py": "from pkg.http.request import Request\nfrom pkg import Again\n",
        "pkg/http/request/__init__.py": "class Request:\n    def __init__(self, url):\n        self.url = url\n\n"
                                        "    def copy(self):\n        pass\n",
        # Two modules importing from each other: the lookup ends.
        "pkg/loop.py": "from pkg import Again as Request\n",
        "use.py": ("from pkg.http import Request\nimport pkg\nfrom pkg.loop import Request as Lost\n\n"
                   "def fetch():\n    r = Request('x')\n    r.copy()\n    pkg.Request('y').copy()\n    Lost()\n"),
    })
    got = {(a, b, reason) for a, b, reason, _ in edges(typed(repo)) if a == "use.py:fetch"}
    assert got == {
        ("use.py:fetch", "pkg/http/request/__init__.py:Request.__init__", "typed-constructor"),
        ("use.py:fetch", "pkg/http/request/__init__.py:Request.copy", "typed-receiver"),
    }


# Local functions, decorators, flows through parameters, derived classes, loops.
PY_FLOW_REPO = {
    "flow/wrap.py": (
        "import threading\n\n"
        "def dec(f):\n    def inner():\n        return f()\n    return inner\n\n"
        "def plain(f):\n    f()\n    return f\n\n"
        "@dec\ndef task():\n    pass\n\n"
        "@plain\ndef job():\n    pass\n\n"
        "def outer():\n"
        "    def helper():\n        pass\n"
        "    def runner():\n        helper()\n"
        "    runner()\n\n"
        "def helper():\n    pass\n\n"
        "def call(g):\n    g()\n\n"
        "def call2(g):\n    g()\n\n"
        "def forward(h):\n    call(h)\n\n"
        "def make():\n    return second\n\n"
        "def first():\n    pass\n\n"
        "def second():\n    pass\n\n"
        "def third():\n    pass\n\n"
        "def fourth():\n    pass\n\n"
        "def main():\n"
        "    forward(first)\n"
        "    call2(make())\n"
        "    call(third)\n"
        "    threading.Timer(1, fourth)\n"
        "    task()\n"
        "    job()\n"
    ),
    "flow/shapes.py": (
        "class Base:\n    def run(self):\n        self.step()\n        self.missing()\n\n"
        "class A(Base):\n    def step(self):\n        pass\n\n"
        "class B(A):\n    def step(self):\n        pass\n\n"
        "class Plain:\n    def go(self):\n        self.step()\n\n"
        "class Bag:\n    def __iter__(self):\n        return self\n\n"
        "    def __next__(self):\n        raise StopIteration\n\n"
        "def walk(c):\n    for _ in c:\n        pass\n    for _ in [1, 2]:\n        pass\n\n"
        "def use(things):\n    walk(Bag())\n    for t in things:\n        pass\n"
    ),
    "flow/other.py": "def user():\n    helper()\n    runner()\n",
}


def test_python_local_functions_decorators_flows_derived_classes_and_loops(make_repo):
    repo = make_repo(PY_FLOW_REPO)
    doc = typed(repo)
    expected = {
        # The wrapper a decorator returns calls what it decorates; so does a decorator itself.
        ("flow/wrap.py:dec.inner", "flow/wrap.py:task", "typed-parameter", "A"),
        ("flow/wrap.py:plain", "flow/wrap.py:job", "typed-parameter", "A"),
        # A decorated function's callers reach the function, not a wrapper its decorator returns.
        ("flow/wrap.py:main", "flow/wrap.py:task", "typed-same-file", "B"),
        ("flow/wrap.py:main", "flow/wrap.py:job", "typed-same-file", "B"),
        # Local functions: the local helper wins over the module's, through the closure.
        ("flow/wrap.py:outer", "flow/wrap.py:outer.runner", "typed-same-file", "B"),
        ("flow/wrap.py:outer.runner", "flow/wrap.py:outer.helper", "typed-same-file", "B"),
        # A function handed on from parameter to parameter, and one a call returned.
        ("flow/wrap.py:main", "flow/wrap.py:forward", "typed-same-file", "B"),
        ("flow/wrap.py:forward", "flow/wrap.py:call", "typed-same-file", "B"),
        ("flow/wrap.py:call", "flow/wrap.py:first", "typed-parameter", "A"),
        ("flow/wrap.py:main", "flow/wrap.py:call2", "typed-same-file", "B"),
        ("flow/wrap.py:main", "flow/wrap.py:make", "typed-same-file", "B"),
        ("flow/wrap.py:call2", "flow/wrap.py:second", "typed-parameter", "A"),
        # call calls its parameter: no reference from main; forward only hands one on.
        ("flow/wrap.py:main", "flow/wrap.py:call", "typed-same-file", "B"),
        ("flow/wrap.py:call", "flow/wrap.py:third", "typed-parameter", "A"),
        # Passed outside the repository: the reference is the only edge.
        ("flow/wrap.py:main", "flow/wrap.py:fourth", "typed-reference", "A"),
        # A member of self its class lacks: the derived classes' (not Plain's step).
        ("flow/shapes.py:Base.run", "flow/shapes.py:A.step", "typed-derived", "A"),
        ("flow/shapes.py:Base.run", "flow/shapes.py:B.step", "typed-derived", "A"),
        # A loop over a repository class's instance; a list and an unknown value give nothing.
        ("flow/shapes.py:walk", "flow/shapes.py:Bag.__iter__", "typed-receiver", "A"),
        ("flow/shapes.py:walk", "flow/shapes.py:Bag.__next__", "typed-receiver", "A"),
        ("flow/shapes.py:use", "flow/shapes.py:walk", "typed-same-file", "B"),
        # From another file a bare name may reach the module's helper, never a local function.
        ("flow/other.py:user", "flow/wrap.py:helper", "fuzzy-unique", "C"),
    }
    assert edges(doc) == expected
    # Local functions are symbols of the typed mode only; the name mode's stay as they were.
    local = {"flow/wrap.py:dec.inner", "flow/wrap.py:outer.helper", "flow/wrap.py:outer.runner"}
    assert local <= {s["id"] for s in doc["symbols"]}
    name_doc = analyze(str(repo), PyAnalysisConfig())
    assert not local & {s["id"] for s in name_doc["symbols"]}


JAVA_REPO = {
    "store/Store.java": (
        "package com.acme.store;\n\n"
        "import java.util.ArrayList;\nimport java.util.List;\n\n"
        "public class Store extends Base {\n"
        "    private final List<Item> items = new ArrayList<>();\n"
        "    public Store() { this(\"main\"); }\n"
        "    public Store(String name) { super(); }\n"
        "    public void add(Item item) { items.add(item); flush(); }\n"
        "    public void add(Item item, int count) { add(item); }\n"
        "    public Item first() { return items.get(0); }\n"
        "    public Item[] all() { return null; }\n"
        "    public static Store open() { return new Store(); }\n"
        "    public static class Item {\n"
        "        public String name() { return \"x\"; }\n"
        "    }\n"
        "}\n"
    ),
    # Another folder, the same package: its classes are visible without an import.
    "shared/Base.java": (
        "package com.acme.store;\n\n"
        "public abstract class Base {\n"
        "    protected Base() {}\n"
        "    public void flush() {}\n"
        "}\n"
    ),
    "store/Plugins.java": (
        "package com.acme.store;\n\n"
        "public final class Plugins {\n"
        "    public static Base wrap(Base b) { return b; }\n"
        "    public static Store wrap(Store s) { return s; }\n"
        "    public static int wrap(String s) { return 0; }\n"
        "}\n"
    ),
    "store/Sink.java": (
        "package com.acme.store;\n\n"
        "public interface Sink { void put(String s); }\n"
        "class FileSink implements Sink { public void put(String s) {} }\n"
    ),
    "app/App.java": (
        "package com.acme.app;\n\n"
        "import com.acme.store.*;\n"
        "import com.acme.store.Store.Item;\n"
        "import static com.acme.store.Store.open;\n\n"
        "public class App {\n"
        "    private Store store;\n"
        "    private Sink sink;\n"
        "    private final Helper helper = new Helper();\n"
        "    Helper helper() { return helper; }\n"
        "    void run() {\n"
        "        store = open();\n"
        "        store.add(new Item());\n"
        "        store.add(null, 2);\n"
        "        for (Item it : store.all()) it.name();\n"
        "        var s = Store.open();\n"
        "        s.first().name();\n"
        "        Plugins.wrap(s);\n"
        "        Plugins.wrap(\"x\");\n"
        "        ((Base) s).flush();\n"
        "        helper.go(this::done);\n"
        "        new Thread(new Runnable() { public void run() { done(); } });\n"
        "        StringBuilder b = new StringBuilder();\n"
        "        b.append(\"x\");\n"
        "        sink.put(\"x\");\n"
        "        java.util.Objects.requireNonNull(b).toString();\n"
        "    }\n"
        "    void done() {}\n"
        "    static class Helper {\n"
        "        void go(Runnable r) { r.run(); }\n"
        "    }\n"
        "}\n"
    ),
}


TS_REPO = {
    "web/src/store.ts": (
        "export interface Named { name(): string; }\n"
        "export class Base { save(): void {} }\n"
        "export class Item {\n"
        "  title(): string { return ''; }\n  size(): number { return 0; }\n  weight(): number { return 0; }\n"
        "  code(): string { return ''; }\n  split(): void {}\n"
        "}\n"
        "export class Store extends Base implements Named {\n"
        "  constructor(private readonly label: string) { super(); }\n"
        "  add(item: Item): void { this.save(); }\n"
        "  name(): string { return this.label; }\n"
        "  first(): Item { return new Item(); }\n"
        "}\n"
        "export default function makeStore(): Store { return new Store('x'); }\n"
        "export const helper = (s: Store) => s.name();\n"
        "export function render(): void {}\n"
    ),
    "web/src/index.ts": "export * from './store';\n",
    "web/app.tsx": (
        "import makeStore, { Store as S, Named } from './src/store';\n"
        "import * as lib from './src';\n"
        "import { Item } from './src/index.js';\n"
        "import { render } from 'react-dom';\n\n"
        "class Other { add(x: number): void {} }\n\n"
        "class Maker {\n  constructor(private kind: typeof Item) {}\n  make() { new this.kind().split(); }\n}\n\n"
        "interface PanelProps { s: S; }\n"
        "function Panel(props: PanelProps) { return <div>{props.s.name()}</div>; }\n\n"
        "function each(f: (item: Item, index: number) => void): void {}\n\n"
        "export function run(named: Named, items: Item[]) {\n"
        "  const s = makeStore();\n"
        "  s.add(s.first());\n"
        "  for (const it of items) it.title();\n"
        "  named.name();\n"
        "  const o = new Other();\n"
        "  o.add(1);\n"
        "  lib.helper(s);\n"
        "  (s as S).first().code();\n"
        "  items.forEach((i) => i.size());\n"
        "  each((x) => x.weight());\n"
        "  render(<Panel s={s} />, null);\n"
        "  'x'.split(',');\n"
        "  [1].map(later);\n"
        "}\n"
        "function later() {}\n"
    ),
    "web/legacy.js": (
        "export function stack() {}\n"
        "class Box { stack() {} add() {} }\n"
        "export function use(v) { v.stack(1); v.add(1); }\n"
    ),
}


CS_REPO = {
    "Models/Item.cs": (
        "namespace Shop.Models\n{\n"
        "    public class Item\n    {\n"
        "        public Item(string name) { }\n"
        "        public Item Clone() { return new Item(\"c\"); }\n"
        "        public virtual void Describe() { System.Console.WriteLine(1); }\n"
        "    }\n"
        "    public class Discounted : Item\n    {\n"
        "        public Discounted(string name) : base(name) { }\n"
        "        public void Apply() { Describe(); base.Describe(); }\n"
        "        public override void Describe() { }\n"
        "    }\n}\n"
    ),
    "Models/Cart.cs": (
        "using System.Collections.Generic;\n\nnamespace Shop.Models;\n\n"
        "public partial class Cart\n{\n"
        "    private readonly List<Item> _items = new List<Item>();\n"
        "    public Item Last { get; private set; }\n"
        "    public void Add(Item item) { _items.Add(item); Log(); }\n"
        "}\n"
    ),
    "Models/Cart.Log.cs": (
        "namespace Shop.Models;\n\n"
        "public partial class Cart\n{\n"
        "    private void Log() { }\n"
        "    public void Show() { foreach (var i in _items) i.Clone(); _items.ForEach(x => x.Describe()); }\n"
        "}\n"
    ),
    "Services/Services.cs": (
        "using System;\nusing System.Threading.Tasks;\nusing Shop.Models;\nusing M = Shop.Models;\n\n"
        "namespace Shop.Services\n{\n"
        "    public interface IPricing { decimal Price(Item item); }\n"
        "    public interface INotifier { void Notify(string text); }\n"
        "    public class Pricing : IPricing { public decimal Price(Item item) => Helpers.Round(1m); }\n"
        "    public class Mail : INotifier { public void Notify(string text) { } }\n"
        "    public class Sms : INotifier { public void Notify(string text) { } }\n"
        "    public static class Helpers\n    {\n"
        "        public static decimal Round(decimal value) => value;\n"
        "        public static decimal Round(decimal value, int digits) => value;\n"
        "    }\n"
        "    public class Checkout\n    {\n"
        "        private readonly IPricing _pricing;\n"
        "        private readonly INotifier _notifier;\n"
        "        public event EventHandler Done;\n"
        "        public Checkout(IPricing pricing, INotifier notifier) { _pricing = pricing; _notifier = notifier; }\n"
        "        public void Run(Cart cart)\n        {\n"
        "            _pricing.Price(cart.Last);\n"
        "            _notifier.Notify(\"done\");\n"
        "            cart.Last.Clone();\n"
        "            (cart.Last as Discounted)?.Apply();\n"
        "            Helpers.Round(2m, 2);\n"
        "            cart.Add(new M.Item(\"x\"));\n"
        "            Task.Run(Finish);\n"
        "            Done += OnDone;\n"
        "            Console.WriteLine(1);\n"
        "        }\n"
        "        private void Finish() { }\n"
        "        private void OnDone(object sender, EventArgs e) { }\n"
        "    }\n}\n"
    ),
    # Namesakes in another namespace that no call of the shop reaches.
    "Reports/Ledger.cs": (
        "namespace Shop.Reports\n{\n"
        "    public class Ledger\n    {\n"
        "        private readonly System.Collections.Generic.List<string> _lines = new();\n"
        "        public void Add(string line) { _lines.Add(line); }\n"
        "        public void Clone() { }\n"
        "        public void Apply() { }\n"
        "    }\n}\n"
    ),
}


VB_REPO = {
    'Shop.vbproj': (
        '<Project Sdk="Microsoft.NET.Sdk"></Project>\n'
    ),
    'Models/Item.vb': (
        'Namespace Shop.Models\n'
        '    Public Class Item\n'
        '        Public Sub New(name As String)\n'
        '        End Sub\n'
        '\n'
        '        Public Function Clone() As Item\n'
        '            Return New Item("c")\n'
        '        End Function\n'
        '\n'
        '        Public Overridable Sub Describe()\n'
        '            Console.WriteLine(1)\n'
        '        End Sub\n'
        '    End Class\n'
        '\n'
        '    Public Class Discounted\n'
        '        Inherits Item\n'
        '\n'
        '        Public Sub New(name As String)\n'
        '            MyBase.New(name)\n'
        '        End Sub\n'
        '\n'
        '        Public Sub Apply()\n'
        '            Describe()\n'
        '            MyBase.Describe()\n'
        '        End Sub\n'
        '\n'
        '        Public Overrides Sub Describe()\n'
        '        End Sub\n'
        '    End Class\n'
        'End Namespace\n'
    ),
    'Services/Helpers.vb': (
        'Imports Shop.Models\n'
        '\n'
        'Namespace Shop.Services\n'
        '    Public Interface IPricing\n'
        '        Function Price(item As Item) As Decimal\n'
        '    End Interface\n'
        '\n'
        '    Public Interface INotifier\n'
        '        Sub Notify(text As String)\n'
        '    End Interface\n'
        '\n'
        '    Public Class Pricing\n'
        '        Implements IPricing\n'
        '\n'
        '        Public Function Price(item As Item) As Decimal Implements IPricing.Price\n'
        '            Return Round(1D)\n'
        '        End Function\n'
        '    End Class\n'
        '\n'
        '    Public Class Mail\n'
        '        Implements INotifier\n'
        '\n'
        '        Public Sub Notify(text As String) Implements INotifier.Notify\n'
        '        End Sub\n'
        '    End Class\n'
        '\n'
        '    Public Class Sms\n'
        '        Implements INotifier\n'
        '\n'
        '        Public Sub Notify(text As String) Implements INotifier.Notify\n'
        '        End Sub\n'
        '    End Class\n'
        '\n'
        '    Public Module Helpers\n'
        '        Public Function Round(value As Decimal) As Decimal\n'
        '            Return value\n'
        '        End Function\n'
        '\n'
        '        Public Function Round(value As Decimal, digits As Integer) As Decimal\n'
        '            Return value\n'
        '        End Function\n'
        '    End Module\n'
        'End Namespace\n'
    ),
    'Services/Checkout.vb': (
        'Imports System\n'
        'Imports System.Collections.Generic\n'
        'Imports Shop.Models\n'
        '\n'
        'Namespace Shop.Services\n'
        '    Public Class Checkout\n'
        '        Private ReadOnly _pricing As IPricing\n'
        '        Private ReadOnly _notifier As INotifier\n'
        '        Private _items As New List(Of Item)\n'
        '        Public Event Done As EventHandler\n'
        '\n'
        '        Public Sub New(pricing As IPricing, notifier As INotifier)\n'
        '            _pricing = pricing\n'
        '            _notifier = notifier\n'
        '        End Sub\n'
        '\n'
        '        Public Function Last() As Item\n'
        '            Return Nothing\n'
        '        End Function\n'
        '\n'
        '        Public Sub Run()\n'
        '            Dim cart As New Discounted("x")\n'
        '            _pricing.Price(cart)\n'
        '            _notifier.Notify("done")\n'
        '            Last().Clone()\n'
        '            DirectCast(Last(), Discounted).Apply()\n'
        '            Helpers.Round(2D, 2)\n'
        '            For Each i As Item In _items\n'
        '                i.Describe()\n'
        '            Next\n'
        '            Dim worker = New Threading.Thread(AddressOf Finish)\n'
        '            AddHandler Done, AddressOf OnDone\n'
        '            Console.WriteLine(1)\n'
        '            With cart\n'
        '                .Apply()\n'
        '            End With\n'
        '        End Sub\n'
        '\n'
        '        Private Sub Finish()\n'
        '        End Sub\n'
        '\n'
        '        Private Sub OnDone(sender As Object, e As EventArgs)\n'
        '        End Sub\n'
        '    End Class\n'
        'End Namespace\n'
    ),
    # Namesakes in another namespace that no call of the shop reaches.
    'Reports/Ledger.vb': (
        'Namespace Shop.Reports\n'
        '    Public Class Ledger\n'
        '        Private ReadOnly _lines As New List(Of String)\n'
        '\n'
        '        Public Sub Add(line As String)\n'
        '            _lines.Add(line)\n'
        '        End Sub\n'
        '\n'
        '        Public Sub Clone()\n'
        '        End Sub\n'
        '\n'
        '        Public Sub Apply()\n'
        '        End Sub\n'
        '    End Class\n'
        'End Namespace\n'
    ),
    'Program.vb': (
        'Imports Shop.Services\n'
        '\n'
        'Module Program\n'
        '    Sub Main()\n'
        '        Dim c As Checkout = New Checkout(New Pricing(), New Mail())\n'
        '        c.Run()\n'
        '        Round(3D)\n'
        '    End Sub\n'
        'End Module\n'
    ),
}


def test_java_calls_follow_packages_imports_overloads_and_constructors(make_repo):
    repo = make_repo(JAVA_REPO)
    got = edges(typed(repo))
    store, base, plugins, app = "store/Store.java", "shared/Base.java", "store/Plugins.java", "app/App.java"
    expected = {
        # this(...) and super(...): the constructor with as many parameters.
        (f"{store}:Store.Store", f"{store}:Store.Store_1", "typed-constructor", "A"),
        (f"{store}:Store.Store_1", f"{base}:Base.Base", "typed-constructor", "A"),
        # A method of the base class in the package's other folder; an overload by arity.
        (f"{store}:Store.add", f"{base}:Base.flush", "typed-receiver", "A"),
        (f"{store}:Store.add_1", f"{store}:Store.add", "typed-receiver", "A"),
        (f"{store}:Store.open", f"{store}:Store.Store", "typed-constructor", "A"),
        # A static import; a field's declared type; overloads by arity.
        (f"{app}:App.run", f"{store}:Store.open", "typed-import", "A"),
        (f"{app}:App.run", f"{store}:Store.add", "typed-receiver", "A"),
        (f"{app}:App.run", f"{store}:Store.add_1", "typed-receiver", "A"),
        # Array elements, `var` from its initializer, results of declared methods, a
        # nested class imported by its qualified name.
        (f"{app}:App.run", f"{store}:Store.all", "typed-receiver", "A"),
        (f"{app}:App.run", f"{store}:Item.name", "typed-receiver", "A"),
        (f"{app}:App.run", f"{store}:Store.first", "typed-receiver", "A"),
        # Overloads by the argument's type: the closest base, and a string for String.
        (f"{app}:App.run", f"{plugins}:Plugins.wrap_1", "typed-import", "A"),
        (f"{app}:App.run", f"{plugins}:Plugins.wrap_2", "typed-import", "A"),
        # A cast; a field read apart from the method of the same name.
        (f"{app}:App.run", f"{base}:Base.flush", "typed-receiver", "A"),
        (f"{app}:App.run", f"{app}:Helper.go", "typed-receiver", "A"),
        # An interface's method, and its one implementation in the repository.
        (f"{app}:App.run", "store/Sink.java:Sink.put", "typed-receiver", "A"),
        (f"{app}:App.run", "store/Sink.java:FileSink.put", "typed-interface", "A"),
        # A method reference, and a call in a method of an anonymous class, a caller of its own.
        (f"{app}:App.run", f"{app}:App.done", "typed-reference", "A"),
        (f"{app}:App.run$1.run", f"{app}:App.done", "typed-receiver", "A"),
        # Classes that declare no constructor: their implicit one, from a method and from a
        # field's initialiser (the class's "<init>").
        (f"{app}:App.run", f"{store}:Item.Item", "typed-constructor", "A"),
        (f"{app}:App.<init>", f"{app}:Helper.Helper", "typed-constructor", "A"),
    }
    # Runnable, StringBuilder and Objects are outside the repository: no edges, and no
    # guesses by name.
    assert got == expected


def test_csharp_calls_follow_namespaces_partial_types_interfaces_and_overloads(make_repo):
    repo = make_repo(CS_REPO)
    got = edges(typed(repo))
    item, services = "Models/Item.cs:", "Services/Services.cs:"
    expected = {
        (item + "Item.Clone", item + "Item.Item", "typed-constructor", "A"),
        (item + "Discounted.Discounted", item + "Item.Item", "typed-constructor", "A"),
        # An implicit this reaches the override, `base` the method it overrides.
        (item + "Discounted.Apply", item + "Discounted.Describe", "typed-same-file", "B"),
        (item + "Discounted.Apply", item + "Item.Describe", "typed-receiver", "A"),
        # The other part of a partial class, and its field's elements.
        ("Models/Cart.cs:Cart.Add", "Models/Cart.Log.cs:Cart.Log", "typed-receiver", "A"),
        ("Models/Cart.Log.cs:Cart.Show", item + "Item.Clone", "typed-receiver", "A"),
        ("Models/Cart.Log.cs:Cart.Show", item + "Item.Describe", "typed-receiver", "A"),
        (services + "Pricing.Price", services + "Helpers.Round", "typed-receiver", "A"),
        # The sole implementation of an interface; none for one with two.
        (services + "Checkout.Run", services + "Pricing.Price", "typed-interface", "A"),
        (services + "Checkout.Run", item + "Item.Clone", "typed-receiver", "A"),
        (services + "Checkout.Run", item + "Discounted.Apply", "typed-receiver", "A"),
        (services + "Checkout.Run", services + "Helpers.Round_1", "typed-receiver", "A"),
        (services + "Checkout.Run", "Models/Cart.cs:Cart.Add", "typed-receiver", "A"),
        (services + "Checkout.Run", item + "Item.Item", "typed-constructor", "A"),
        (services + "Checkout.Run", services + "Checkout.Finish", "typed-reference", "A"),
        (services + "Checkout.Run", services + "Checkout.OnDone", "typed-reference", "A"),
    }
    assert got == expected


def test_csharp_type_declared_by_several_projects_is_taken_from_the_callers_project(make_repo):
    client = "namespace Samples\n{\n    public class Client\n    {\n        public Client() { }\n        public void Run() { }\n    }\n}\n"
    main = "namespace Samples\n{\n    class Program\n    {\n        static void Main() { new Client().Run(); }\n    }\n}\n"
    repo = make_repo({
        f"{name}/{name}.csproj": "<Project Sdk=\"Microsoft.NET.Sdk\"></Project>\n" for name in ("One", "Two")
    } | {f"{name}/Client.cs": client for name in ("One", "Two")} | {f"{name}/Program.cs": main for name in ("One", "Two")})
    got = {(a, b) for a, b, _, _ in edges(typed(repo))}
    assert got == {
        (f"{name}/Program.cs:Program.Main", f"{name}/Client.cs:Client.{callee}")
        for name in ("One", "Two") for callee in ("Client", "Run")
    }


def test_vbnet_calls_follow_namespaces_modules_interfaces_and_address_of(make_repo):
    repo = make_repo(VB_REPO)
    got = edges(typed(repo))
    item, helpers, checkout = "Models/Item.vb:", "Services/Helpers.vb:", "Services/Checkout.vb:"
    expected = {
        # New T(...) and MyBase.New(...) reach the constructors.
        (item + "Item.Clone", item + "Item.New", "typed-constructor", "A"),
        (item + "Discounted.New", item + "Item.New", "typed-constructor", "A"),
        # An implicit Me reaches the override, MyBase the method it overrides.
        (item + "Discounted.Apply", item + "Discounted.Describe", "typed-same-file", "B"),
        (item + "Discounted.Apply", item + "Item.Describe", "typed-receiver", "A"),
        # A module's members without qualification: in its namespace and where it is imported.
        (helpers + "Pricing.Price", helpers + "Helpers.Round", "typed-same-file", "B"),
        ("Program.vb:Program.Main", helpers + "Helpers.Round", "typed-receiver", "A"),
        ("Program.vb:Program.Main", checkout + "Checkout.New", "typed-constructor", "A"),
        ("Program.vb:Program.Main", checkout + "Checkout.Run", "typed-receiver", "A"),
        # The sole implementation of an interface; none for one with two.
        (checkout + "Checkout.Run", helpers + "Pricing.Price", "typed-interface", "A"),
        # Dim ... As New, a function's result, DirectCast, For Each ... As, With.
        (checkout + "Checkout.Run", item + "Discounted.New", "typed-constructor", "A"),
        (checkout + "Checkout.Run", checkout + "Checkout.Last", "typed-same-file", "B"),
        (checkout + "Checkout.Run", item + "Item.Clone", "typed-receiver", "A"),
        (checkout + "Checkout.Run", item + "Discounted.Apply", "typed-receiver", "A"),
        (checkout + "Checkout.Run", item + "Item.Describe", "typed-receiver", "A"),
        # An overload by the number of arguments.
        (checkout + "Checkout.Run", helpers + "Helpers.Round_1", "typed-receiver", "A"),
        # AddressOf, passed to a constructor and subscribed with AddHandler.
        (checkout + "Checkout.Run", checkout + "Checkout.Finish", "typed-reference", "A"),
        (checkout + "Checkout.Run", checkout + "Checkout.OnDone", "typed-reference", "A"),
    }
    # Pricing and Mail declare no constructor; the namesakes of Reports are never reached.
    assert got == expected


def test_typescript_calls_follow_imports_classes_interfaces_and_callbacks(make_repo):
    repo = make_repo(TS_REPO)
    got = edges(typed(repo))
    store = "web/src/store.ts"
    run = "web/app.tsx:run"
    expected = {
        (f"{store}:Store.add", f"{store}:Base.save", "typed-receiver", "A"),
        # `new` of a class without a constructor reaches the class itself.
        (f"{store}:Store.first", f"{store}:Item", "typed-constructor", "A"),
        (f"{store}:makeStore", f"{store}:Store.constructor", "typed-constructor", "A"),
        (f"{store}:helper", f"{store}:Store.name", "typed-receiver", "A"),
        # A property of an interface, read as its declared type.
        ("web/app.tsx:Panel", f"{store}:Store.name", "typed-receiver", "A"),
        # A default import, an aliased one, and a namespace import through a re-exporting index.
        (run, f"{store}:makeStore", "typed-import", "A"),
        (run, f"{store}:helper", "typed-import", "A"),
        (run, f"{store}:Store.add", "typed-receiver", "A"),
        (run, f"{store}:Store.first", "typed-receiver", "A"),
        # for-of over a declared array, a cast and a chain, an array method's callback, and
        # a callback typed by the callee's declared function type.
        (run, f"{store}:Item.title", "typed-receiver", "A"),
        (run, f"{store}:Item.code", "typed-receiver", "A"),
        (run, f"{store}:Item.size", "typed-receiver", "A"),
        (run, f"{store}:Item.weight", "typed-receiver", "A"),
        (run, "web/app.tsx:each", "typed-same-file", "B"),
        # The interface's sole implementation.
        (run, f"{store}:Store.name", "typed-interface", "A"),
        (run, "web/app.tsx:Other", "typed-constructor", "A"),
        (run, "web/app.tsx:Other.add", "typed-receiver", "A"),
        # A component used as a JSX element, and a function passed as a value.
        (run, "web/app.tsx:Panel", "typed-same-file", "B"),
        (run, "web/app.tsx:later", "typed-reference", "A"),
        # A field declared `typeof Item` holds the class: what it makes is an Item.
        ("web/app.tsx:Maker.make", f"{store}:Item.split", "typed-receiver", "A"),
    }
    ts_edges = {e for e in got if e[0].startswith("web/") and not e[0].startswith("web/legacy")}
    # render() comes from a package and 'x'.split from the string type: no edge to the
    # repository's namesakes.
    assert ts_edges == expected
    # An untyped receiver falls back to the cascade, restricted to methods, unless the
    # method's name is one of the built-in types' (a Set's add).
    legacy = {(a, b) for a, b, _, _ in got if a.startswith("web/legacy")}
    assert ("web/legacy.js:use", "web/legacy.js:Box.stack") in legacy
    assert ("web/legacy.js:use", "web/legacy.js:stack") not in legacy
    assert ("web/legacy.js:use", "web/legacy.js:Box.add") not in legacy


def test_rust_calls_follow_impls_paths_fields_and_sole_trait_impls(make_repo):
    repo = make_repo(RUST_REPO)
    got = edges(typed(repo))
    lib, store = "src/lib.rs:", "src/store.rs:"
    describe = "src/store/extra.rs:Item.describe"
    assert got == {
        (lib + "run", lib + "show", "typed-same-file", "B"),
        # Type::new() gives Self; a declared Option<T> and .unwrap() give T.
        (lib + "run", store + "Store.new", "typed-receiver", "A"),
        (lib + "run", store + "Store.add", "typed-receiver", "A"),
        (lib + "run", store + "Store.first", "typed-receiver", "A"),
        # An impl block written in a submodule for its parent's type.
        (lib + "run", describe, "typed-receiver", "A"),
        (lib + "run", "src/util.rs:helper", "typed-import", "A"),
        # The closure's parameter has no declared type: the name cascade.
        (lib + "run", describe, "fuzzy-unique", "C"),
        (lib + "show", store + "Store.count", "typed-receiver", "A"),
        # The one type implementing Shape; Named has two, so boxed.name() gets no edge.
        (lib + "draw", "src/shapes/mod.rs:Shape.area", "typed-interface", "A"),
        (store + "Store.add", store + "Logger.write", "typed-receiver", "A"),
        (store + "Store.add", store + "Store.check", "typed-receiver", "A"),
        (store + "Store.add", describe, "typed-receiver", "A"),
        ("src/util.rs:helper", store + "Logger.write", "typed-receiver", "A"),
        ("src/util.rs:helper", "src/util.rs:inner", "typed-same-file", "B"),
    }


def test_c_calls_follow_files_includes_and_the_only_definition(make_repo):
    repo = make_repo(C_REPO)
    got = edges(typed(repo))
    run = "src/main.c:run"
    assert got == {
        # A header's prototype stands for its one definition; a header's own definition.
        (run, "src/util.c:util_add", "typed-import", "A"),
        (run, "src/util.h:util_twice", "typed-import", "A"),
        # A header found by its file name alone.
        (run, "lib/common.c:common_init", "typed-import", "A"),
        (run, "lib/common.c:register_cb", "typed-import", "A"),
        # The file's definition, not its prototype.
        (run, "src/main.c:helper_1", "typed-same-file", "B"),
        (run, "src/main.c:forward", "typed-reference", "A"),
        (run, "src/main.c:on_event", "typed-reference", "A"),
        # Through a macro standing for a function.
        (run, "src/util.c:util_log", "typed-import", "A"),
        # Two definitions and no header: the name cascade.
        (run, "lib/dup1.c:dup_fn", "fuzzy-ambiguous", "C"),
        # Each file's own static function; main.c sees neither (no edge for log_it), nor
        # what its parameter cb or the field h.fn hold.
        ("src/util.c:util_log", "src/util.c:log_it", "typed-same-file", "B"),
        ("lib/other.c:other", "lib/other.c:log_it", "typed-same-file", "B"),
    }
    # The name mode links the static function of another file.
    assert any(b.endswith(":log_it") and a == run for a, b, _, _ in edges(analyze(str(repo))))


def test_cpp_calls_follow_namespaces_usings_overloads_and_c_headers(make_repo):
    repo = make_repo(CPP_REPO)
    got = edges(typed(repo))
    run, util = "app/main.cpp:app.run", "app/util.cpp:util."
    assert got == {
        # The overload taking three arguments, in the namespace written from the caller's.
        (run, util + "clamp_1", "typed-import", "A"),
        (run, "app/main.cpp:app.schedule", "typed-same-file", "B"),
        (run, "app/main.cpp:app.tick", "typed-reference", "A"),
        # Declared in the calling file, defined in another; hidden() is declared nowhere the
        # file sees (no edge).
        (run, "lib.cpp:helper", "typed-scope", "A"),
        # A static member named through its class (declared only); Engine() has no constructor.
        (run, "app/util.hpp:app.Engine.make", "typed-receiver", "A"),
        # An out-of-line member, calling into its namespace.
        ("app/util.cpp:app.Engine.start", util + "clamp", "typed-same-file", "B"),
        # A C function declared in a C header.
        (run, "legacy.c:legacy", "typed-import", "A"),
        # `using namespace` and `using app::run`; not other::clamp.
        ("tools/cli.cpp:main", util + "clamp", "typed-import", "A"),
        ("tools/cli.cpp:main", run, "typed-import", "A"),
    }


def test_cpp_members_constructions_and_virtual_calls(make_repo):
    doc = typed(make_repo(CPP_CLASS_REPO))
    got = edges(doc)
    h, cc, main = "cc/shape.h:geo.", "cc/shape.cc:geo.", "cc/main.cpp:"
    use = main + "use"
    cases = [
        # A virtual call through a reference: the declared method, not one of its two overrides.
        (use, h + "Shape.area", "typed-receiver"),
        # One override of a method declared without a body: not a guess.
        (use, h + "Reader.read", "typed-receiver"),
        (use, cc + "FileReader.read", "typed-receiver"),
        # Through a smart pointer, a pointer, `auto` from make_unique and from a construction.
        (use, h + "Circle.grow", "typed-receiver"),
        (use, cc + "Logger.log", "typed-receiver"),
        (use, cc + "Shape.describe", "typed-receiver"),
        (use, cc + "Shape.make", "typed-receiver"),
        # Each construction form reaches the constructor taking its arguments.
        (use, cc + "Circle.Circle", "typed-constructor"),
        (use, cc + "Circle.Circle_1", "typed-constructor"),
        # A template's member; an extern "C" function; an anonymous namespace's function.
        (use, main + "Box.put", "typed-receiver"),
        (main + "Box.put", main + "Box.check", "typed-receiver"),
        (use, main + "c_api", "typed-same-file"),
        (main + "c_api", main + "local_helper", "typed-same-file"),
        (main + "c_api", "cc/plain.c:plain_sum", "typed-import"),
        # Out-of-line members calling members: implicit and through `this`, a field's type.
        (cc + "Shape.describe", h + "Shape.area", "typed-receiver"),
        (cc + "Shape.make", cc + "Circle.Circle", "typed-constructor"),
        (cc + "Logger.log", h + "Logger.Sink.flush", "typed-receiver"),
        (h + "Circle.grow", cc + "Circle.area", "typed-receiver"),
        # What a method returns, directly and through `auto`.
        (use, h + "Logger.sink", "typed-receiver"),
        (use, h + "Logger.Sink.flush", "typed-receiver"),
        (main + "alive", main + "live", "typed-same-file"),
    ]
    missing = [case for case in cases if not any(e[:3] == case for e in got)]
    assert not missing, sorted(got)
    callers = {(a, b) for a, b, _, _ in got}
    # Two overrides: neither is guessed.
    assert not any(b.endswith("Circle.area") or b.endswith("Square.area") for a, b in callers if a != h + "Circle.grow")
    # Code under `#if 0` calls nothing.
    assert not any(a == main + "dead" for a, _ in callers)
    # A header with C++ syntax reads as C++; one only C sees stays C.
    language = {s["id"]: s["language"] for s in doc["symbols"]}
    assert language[h + "Shape"] == "C++" and language["cc/plain.h:plain_sum"] == "C"
    assert "cc/shape.h:geo" in language and language["cc/shape.h:geo"] == "C++"


def test_cpp_name_mode_keeps_members_out(make_repo):
    # The name mode's symbols are those of its own walk: no members, no template or
    # extern "C" functions, and the C++ header read as C.
    doc = analyze(str(make_repo(CPP_CLASS_REPO)))
    ids = {s["id"] for s in doc["symbols"]}
    assert not any(".Circle.area" in i or i.endswith("Box.put") or i.endswith(":c_api") for i in ids)
    assert "C++" not in {s["language"] for s in doc["symbols"] if s["file"] == "cc/shape.h"}


def test_rust_unknown_receivers_fall_back_to_impl_methods_only(make_repo):
    repo = make_repo({
        "src/lib.rs": "pub mod file;\npub mod run;\npub mod close {}\n",
        "src/file.rs": "pub struct File;\n\nimpl File {\n    pub fn close(&self) {}\n}\n",
        "src/run.rs": ("pub fn close() {}\n\n"
                       "pub fn run(files: Vec<crate::file::File>) {\n"
                       "    files.iter().for_each(|v| v.close());\n"
                       "    close();\n"
                       "}\n"),
    })
    # v's type is not known (an untyped closure parameter): the cascade may pick the impl's
    # method, never the function of the same name beside the call, nor a module of that name.
    got = {(a, b) for a, b, _, _ in edges(typed(repo))}
    assert ("src/run.rs:run", "src/file.rs:File.close") in got
    assert ("src/run.rs:run", "src/run.rs:close") in got  # the bare call
    assert sum(1 for a, b in got if a == "src/run.rs:run") == 2


def test_deeply_nested_sources_do_not_crash_typed_mode(make_repo):
    depth = 20_000
    repo = make_repo({
        "deep.py": "def f(a):\n    x = " + "(" * depth + "a" + ")" * depth + ".b" * depth + "\n    x.c()\n",
        "calls.py": "def g():\n    " + "h(" * 10_000 + ")" * 10_000 + "\n",
        "deep.go": "package p\n\nfunc f() {\n\tx := " + "(" * depth + "y" + ")" * depth + "\n\tx.M()\n}\n",
        "Deep.java": ("class Deep { void f() { var x = " + "(" * depth + "y" + ")" * depth + ".b()" * 2000 + "; x.c(); "
                      + "g(" * 5000 + ")" * 5000 + "; } class " + "A { class " * 2000 + "}" * 2000 + " }\n"),
        "Deep.cs": "class C { void F() { var x = " + "(" * depth + "y" + ")" * depth + "?.A" * depth + "; x.M(); } }\n",
        # Bases that lead back to each other, searched for members none of them has.
        "Cycle.cs": "".join(f"interface I{i} : {', '.join(f'I{j}' for j in range(9) if j != i)} {{ }}\n" for i in range(9))
        + "class C { void F(I0 x) { " + " ".join(f"x.M{k}();" for k in range(200)) + " } }\n",
        "cycle.py": "".join(f"class K{i}({', '.join(f'K{j}' for j in range(9) if j != i)}):\n    pass\n" for i in range(9))
        + "def f(x: K0):\n" + "".join(f"    x.m{k}()\n" for k in range(200)),
        "ok.py": "def ok():\n    pass\n",
        "deep.c": "int f(int a) {\n  int (*p)(int) = " + "(" * depth + "a" + ")" * depth + ";\n  " + "g(" * 10_000 + ")" * 10_000 + ";\n}\n",
        "deep.cpp": "namespace n { " * 2_000 + "void f() { a::b::c(); }" + "}" * 2_000 + "\n",
        # Classes that derive from one another, searched for members and fields none of them has.
        "cycle.cpp": "".join(f"struct K{i} : {', '.join(f'K{j}' for j in range(9) if j != i)} {{ }};\n" for i in range(9))
        + "void f(K0* x) { " + " ".join(f"x->m{k}(); x->f{k}.g();" for k in range(200)) + " }\n",
        "deep.ts": ("function f(a: A) {\n  const x = " + "(" * depth + "a" + ")" * depth + ".b" * depth + ";\n  x.c();\n"
                    "  g(" + "(y) => g(" * 2_000 + "1" + ")" * 4_001 + ";\n}\n"),
        "types.ts": "type T = " + "Array<" * 5_000 + "X" + ">" * 5_000 + ";\nlet v: T;\n",
        # Barrels that all re-export one another, and a name none of them has.
        **{f"barrel{i}.ts": "".join(f"export * from './barrel{j}';\n" for j in range(8) if j != i) for i in range(8)},
        "use.ts": "import { missing } from './barrel0';\nexport function use() { missing(); }\n",
        "deep.rs": ("fn f(a: &A) {\n    let x = " + "(" * depth + "a" + ")" * depth + ".b" * depth + ";\n    x.c();\n"
                    "    let y: " + "Box<" * 5_000 + "X" + ">" * 5_000 + " = g();\n    y.d();\n}\n"),
        # Modules whose glob imports all bring in one another, and a name none of them has.
        "globs/lib.rs": "".join(f"mod m{i};\n" for i in range(8)),
        **{f"globs/m{i}.rs": "".join(f"pub use crate::m{j}::*;\n" for j in range(8) if j != i)
           + "pub fn f() { missing(); m0::missing(); }\n" for i in range(8)},
    })
    doc = typed(repo)
    assert "ok.py:ok" in {s["id"] for s in doc["symbols"]}


def test_typed_output_is_identical_for_any_thread_count(make_repo):
    repo = make_repo({**GO_REPO, **PY_REPO, **PY_FLOW_REPO, **JAVA_REPO, **CS_REPO, **TS_REPO, **RUST_REPO, **VB_REPO,
                      **C_REPO, **CPP_REPO, **CPP_CLASS_REPO})
    config = PyAnalysisConfig(call_resolution="typed")
    one, three = (json.loads(analyze_json(str(repo), config, threads=n)) for n in (1, 3))
    for doc in (one, three):
        del doc["metadata"]  # times and durations
    assert json.dumps(one) == json.dumps(three)


def test_kept_facts_serve_only_the_mode_that_made_them(make_repo):
    repo = make_repo({**GO_REPO, **PY_REPO, **PY_FLOW_REPO, **JAVA_REPO, **CS_REPO, **TS_REPO, **RUST_REPO, **VB_REPO,
                      **C_REPO, **CPP_REPO})
    fresh = {mode: edges(analyze(str(repo), PyAnalysisConfig(call_resolution=mode))) for mode in ("name", "typed")}
    cache = FactCache()
    # Alternating modes over one cache, and a cache read back from its bytes.
    for mode in ("typed", "name", "typed", "name"):
        assert edges(analyze(str(repo), PyAnalysisConfig(call_resolution=mode), cache=cache)) == fresh[mode], mode
    reloaded = FactCache()
    key = bytes(range(32))
    assert reloaded.load_bytes(cache.to_bytes(str(repo), key), str(repo), key) is None
    for mode in ("typed", "typed"):
        assert edges(analyze(str(repo), PyAnalysisConfig(call_resolution=mode), cache=reloaded)) == fresh[mode]


def test_mode_setting_and_command_line(make_repo):
    assert PyAnalysisConfig().call_resolution == "name"
    config = PyAnalysisConfig()
    config.call_resolution = "typed"
    assert config.call_resolution == "typed"
    with pytest.raises(ValueError):
        PyAnalysisConfig(call_resolution="types")
    repo = make_repo(GO_REPO)
    run = subprocess.run([sys.executable, "-m", "tessaron", "analyze", str(repo), "-q", "--calls", "typed"],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert '"typed-receiver"' in run.stdout
    bad = subprocess.run([sys.executable, "-m", "tessaron", "analyze", str(repo), "--calls", "types"],
                         capture_output=True, text=True)
    assert bad.returncode == 2
