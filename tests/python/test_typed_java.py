"""Typed call resolution of Java: overloads chosen by argument types, a caller symbol for
every call, recursion and overload chains."""

import pytest

from tessaron._tessaron_native import PyAnalysisConfig, analyze

# Overloads that differ only by their parameters' types, and what the compiler picks for each
# argument: exact types, subtypes of repository classes, primitives widened, boxing and
# unboxing after both, variable arguments last, the most specific of those left.
SINK = (
    "package p;\n\n"
    "public class Sink {\n"
    "    void put(String s) {}\n"        # put
    "    void put(Object o) {}\n"        # put_1
    "    void put(int i) {}\n"           # put_2
    "    void put(long l) {}\n"          # put_3
    "    void put(boolean b) {}\n"       # put_4
    "    void put(Base b) {}\n"          # put_5
    "    void put(Item it) {}\n"         # put_6
    "    void put(Runnable r, int n) {}\n"  # put_7
    "    void put(String s, int n) {}\n"    # put_8
    "    void box(long l) {}\n"          # box
    "    void box(Integer i) {}\n"       # box_1
    "    void wrap(Integer i) {}\n"      # wrap
    "    void wrap(String s) {}\n"       # wrap_1
    "    void num(int n) {}\n"           # num
    "    void num(String s) {}\n"        # num_1
    "    void va(String s) {}\n"         # va
    "    void va(String s, Object... rest) {}\n"  # va_1
    "    void pair(String s, boolean b) {}\n"     # pair
    "    void pair(String s, Object o) {}\n"      # pair_1
    "    void pair(int a, int b) {}\n"            # pair_2
    "    void nul(Object o) {}\n"                 # nul
    "    void nul(Base b) {}\n"                   # nul_1
    "    void nul(Item i) {}\n"                   # nul_2
    "}\n"
    "class Base {}\n"
    "class Item extends Base {}\n"
    "class Other extends Base {}\n"
)

OVERLOAD_CASES = [
    # (argument list, the overloads reached)
    ('"x"', {"put"}),
    ("n", {"put_2"}),
    ("c", {"put_2"}),              # char widened to int
    ("3L", {"put_3"}),
    ("n + 1L", {"put_3"}),         # arithmetic's promoted type
    ("true", {"put_4"}),
    ("s.isEmpty() || n > 1", {"put_4"}),
    ('"a" + n', {"put"}),          # a concatenation is a String
    ("item", {"put_6"}),           # the repository type itself
    ("other", {"put_5"}),          # its base class
    ("x", {"put_1"}),
    ("boxed", {"put_1"}),          # Integer is an Object before it is unboxed
    ("null", {"nul_2"}),           # the most specific of the reference types: Item
    ("self().item()", {"put_6"}),  # a method's declared result
    ("() -> {}, 1", {"put_7"}),    # a lambda for a functional interface
    ("s, n", {"put_8"}),
    ("n", {"box"}),                # widening before boxing
    ("n", {"wrap"}),               # boxing, where nothing else fits
    ("boxed", {"num"}),            # unboxing
    ('"a"', {"va"}),               # fixed arity before variable arguments
    ('"a", 1, x', {"va_1"}),
    ('"a", flag', {"pair"}),
    ('"a", item', {"pair_1"}),
    ("n, 2", {"pair_2"}),
]


def overload_repo(make_repo, cases):
    calls = "".join(
        f"    void c{i}(Sink o, Item item, Other other, String s, int n, Integer boxed, char c, Object x,"
        f" boolean flag) {{ o.{sorted(want)[0].split('_')[0]}({args}); }}\n"
        for i, (args, want) in enumerate(cases))
    user = (
        "package p;\n\n"
        "public class User {\n"
        "    User self() { return this; }\n"
        "    Item item() { return null; }\n"
        f"{calls}"
        "}\n"
    )
    return make_repo({"p/Sink.java": SINK, "p/User.java": user})


def typed(path):
    return analyze(str(path), PyAnalysisConfig(call_resolution="typed"))


def callees(doc, caller):
    return {(c["to"].split(":", 1)[1], c["reason"]) for c in doc["calls"] if c["from"] == caller}


def test_java_overloads_are_chosen_by_argument_types(make_repo):
    doc = typed(overload_repo(make_repo, OVERLOAD_CASES))
    for i, (args, want) in enumerate(OVERLOAD_CASES):
        got = {to.split(".", 1)[1] for to, _ in callees(doc, f"p/User.java:User.c{i}") if to.startswith("Sink.")}
        assert got == want, f"o.…({args})"


def test_java_overloads_left_open_are_all_reached_graded_lower(make_repo):
    # The second argument's type is unknown (a method of a class from outside): neither
    # overload is more specific than the other, and neither is taken for the first declared.
    repo = make_repo({
        "p/Sink.java": SINK,
        "p/User.java": (
            "package p;\n\nimport java.lang.reflect.Method;\n\n"
            "public class User {\n"
            "    void run(Sink o, Method m) { o.pair(\"a\", m.invoke(null)); }\n"
            "}\n"
        ),
    })
    assert callees(typed(repo), "p/User.java:User.run") == {
        ("Sink.pair", "typed-overload"),
        ("Sink.pair_1", "typed-overload"),
    }


CALLER_REPO = {
    "p/Registry.java": (
        "package p;\n\n"
        "import java.util.Map;\n\n"
        "public class Registry {\n"
        "    private static final Map<String, Helper> CACHE = build();\n"
        "    private final Helper helper = new Helper();\n"
        "    private int plain = 1;\n"
        "    static { warm(); }\n"
        "    { helper.touch(); }\n"
        "    static Map<String, Helper> build() { return null; }\n"
        "    static void warm() {}\n"
        "    void run() {\n"
        "        new Thread(new Runnable() {\n"
        "            @Override\n"
        "            public void run() { done(); }\n"
        "        });\n"
        "        Runnable r = new Runnable() { public void run() { warm(); } };\n"
        "        class Local { void go() { build(); } }\n"
        "    }\n"
        "    void done() {}\n"
        "}\n"
    ),
    "p/Helper.java": "package p;\n\nclass Helper {\n    void touch() {}\n}\n",
    "p/Op.java": (
        "package p;\n\n"
        "public enum Op {\n"
        "    PLUS(Op.weight()) {\n"
        "        int apply(int a) { return twice(a); }\n"
        "    },\n"
        "    MINUS(0) {\n"
        "        int apply(int a) { return -a; }\n"
        "    };\n"
        "    Op(int w) {}\n"
        "    abstract int apply(int a);\n"
        "    static int weight() { return 1; }\n"
        "    static int twice(int a) { return weight() * a; }\n"
        "}\n"
    ),
}


def test_java_every_call_has_a_caller_symbol(make_repo):
    doc = typed(make_repo(CALLER_REPO))
    got = {(c["from"], c["to"]) for c in doc["calls"]}
    reg, op, helper = "p/Registry.java", "p/Op.java", "p/Helper.java"
    expected = {
        # Static initialisers (fields and blocks) belong to the class's "<clinit>", instance
        # ones to its "<init>"; `new Helper()` reaches the constructor Helper does not declare.
        (f"{reg}:Registry.<clinit>", f"{reg}:Registry.build"),
        (f"{reg}:Registry.<clinit>", f"{reg}:Registry.warm"),
        (f"{reg}:Registry.<init>", f"{helper}:Helper.Helper"),
        (f"{reg}:Registry.<init>", f"{helper}:Helper.touch"),
        # Anonymous classes' methods, named after the method around them and their place;
        # a local class's calls count for that method.
        (f"{reg}:Registry.run$1.run", f"{reg}:Registry.done"),
        (f"{reg}:Registry.run$2.run", f"{reg}:Registry.warm"),
        (f"{reg}:Registry.run", f"{reg}:Registry.build"),
        # An enum: its constants' arguments, their bodies' methods, the methods of its body.
        (f"{op}:Op.<clinit>", f"{op}:Op.weight"),
        (f"{op}:Op.PLUS.apply", f"{op}:Op.twice"),
        (f"{op}:Op.twice", f"{op}:Op.weight"),
    }
    assert expected <= got
    # The anonymous Runnable and Thread are outside the repository.
    assert not {(a, b) for a, b in got if b.endswith(":Registry.run")}
    kinds = {s["id"]: s["type"] for s in doc["symbols"]}
    assert kinds[f"{helper}:Helper.Helper"] == "Constructor"
    assert kinds[f"{reg}:Registry.run$1.run"] == "Method"


def test_java_caller_symbols_are_the_typed_modes_own(make_repo):
    repo = make_repo(CALLER_REPO)
    ids = {s["id"] for s in analyze(str(repo), PyAnalysisConfig(call_resolution="name"))["symbols"]}
    assert not {i for i in ids if "<clinit>" in i or "<init>" in i or "$" in i or i.endswith("Helper.Helper")}
    assert "p/Op.java:Op.twice" not in ids


def test_recursion_and_overload_chains_are_calls(make_repo):
    repo = make_repo({
        "p/Tree.java": (
            "package p;\n\n"
            "public class Tree {\n"
            "    int depth(Tree t) { return t == null ? 0 : 1 + depth(t.left()); }\n"
            "    Tree left() { return null; }\n"
            "    void log(String s) { log(s, 0); }\n"
            "    void log(String s, int level) { log(level); }\n"
            "    void log(int level) {}\n"
            "}\n"
        ),
        "walk.py": "def walk(node):\n    for child in node:\n        walk(child)\n",
    })
    got = {(c["from"], c["to"]) for c in typed(repo)["calls"]}
    tree = "p/Tree.java:Tree"
    assert {
        (f"{tree}.depth", f"{tree}.depth"),
        (f"{tree}.log", f"{tree}.log_1"),
        (f"{tree}.log_1", f"{tree}.log_2"),
        ("walk.py:walk", "walk.py:walk"),
    } <= got


def test_processes_pass_over_recursion(make_repo):
    # A recursive function nobody else calls is still where a flow starts, and the flows
    # are those of the same calls without the recursion, even where a trace looks at one
    # callee only (the call of itself comes last, so it would be looked at first).
    body = (
        "def walk(node):\n    visit(node)\n    walk(node)\n\n"
        "def visit(node):\n    check(node)\n\n"
        "def check(node):\n    emit(node)\n\n"
        "def emit(node):\n    pass\n"
    )
    recursive = make_repo({"walk.py": body})
    flat = make_repo({"walk.py": body.replace("    walk(node)\n", "    pass\n")}, root="flat")
    config = dict(call_resolution="typed", max_branching=1)
    docs = [analyze(str(r), PyAnalysisConfig(**config)) for r in (recursive, flat)]
    assert ("walk.py:walk", "walk.py:walk") in {(c["from"], c["to"]) for c in docs[0]["calls"]}
    assert docs[0]["processes"] == docs[1]["processes"]
    assert [p["steps"] for p in docs[0]["processes"]] == [["walk.py:walk", "walk.py:visit", "walk.py:check", "walk.py:emit"]]
