import argparse
import contextlib
import io
import json
import sys
from array import array

import pytest

import tessaron
from tessaron._tessaron_native import group_by_key
from tessaron import query_cli
from tessaron.query import AmbiguousSymbol, DocumentError, SymbolNotFound, load_document
from tessaron.testpaths import without_tests


def _int64s(data: bytes) -> list[int]:
    values = array("q")
    values.frombytes(data)
    return values.tolist()


@pytest.mark.parametrize("keys, count, order, starts", [
    ([2, 0, 2, 1, 0, 2], 3, [1, 4, 3, 0, 2, 5], [0, 2, 3, 6]),  # stable: positions ascend within a key
    ([1, 1], 4, [0, 1], [0, 0, 2, 2, 2]),                       # keys without positions have empty runs
    ([], 0, [], [0]),
])
def test_group_by_key(keys, count, order, starts):
    for given in (array("q", keys), array("q", keys).tobytes()):
        got = group_by_key(given, count)
        assert (_int64s(got[0]), _int64s(got[1])) == (order, starts)


@pytest.mark.parametrize("keys, count, error", [
    (array("q", [0, 3]), 3, ValueError), (array("q", [-1]), 3, ValueError), (array("q", [0]), -1, ValueError),
    (array("i", [0]), 3, TypeError), (b"\0" * 7, 3, TypeError), ([0], 3, TypeError),
])
def test_group_by_key_refuses(keys, count, error):
    with pytest.raises(error):
        group_by_key(keys, count)


def symbol(file, name, parent=None, kind="Function", line=1):
    sid = f"{file}:{parent}.{name}" if parent else f"{file}:{name}"
    return {"id": sid, "name": name, "type": kind, "file": file, "line": line, "visibility": "public",
            "exported": True, "parent": parent, "language": "Python"}


def call(a, b, tier, confidence, line=1, reason="r"):
    return {"from": a, "to": b, "confidence": confidence, "tier": tier, "reason": reason, "line": line}


MAIN, HELPER, RUN, SSAVE, CSAVE = "a.py:main", "a.py:helper", "b.py:Service.run", "b.py:Service.save", "c.py:save"
LOOP1, LOOP2 = "c.py:loop1", "c.py:loop2"


def small_document():
    """main -> helper (B), main -> Service.run (A); helper -> Service.save (C);
    Service.run -> Service.save (B), Service.run -> c.py:save (C); c.py:save -> loop1 (B);
    Service.save -> loop1 (A, two call sites); loop1 <-> loop2 (B)."""
    symbols = [symbol("a.py", "main"), symbol("a.py", "helper", line=5), symbol("b.py", "run", "Service"),
               symbol("b.py", "save", "Service", kind="Method", line=9), symbol("c.py", "save"),
               symbol("c.py", "loop1", line=3), symbol("c.py", "loop2", line=7), symbol("d.py", "isolated"),
               symbol("e.py", "Save", kind="Class"), symbol("e.py", "saveAll"), symbol("e.py", "autosave"),
               symbol("e.py", "SpaceVehicle", kind="Class")]
    calls = [call(MAIN, HELPER, "B", 0.85), call(MAIN, RUN, "A", 0.9), call(HELPER, SSAVE, "C", 0.5),
             call(RUN, SSAVE, "B", 0.85), call(RUN, CSAVE, "C", 0.3), call(CSAVE, LOOP1, "B", 0.85),
             call(SSAVE, LOOP1, "A", 0.9, line=31), call(SSAVE, LOOP1, "A", 0.9, line=30),
             call(LOOP1, LOOP2, "B", 0.85), call(LOOP2, LOOP1, "B", 0.85)]
    imports = [{"from": a, "to": b, "statement": f"import {b}"} for a, b in
               [("a.py", "b.py"), ("b.py", "c.py"), ("c.py", "b.py"), ("d.py", "d.py"),
                ("e.py", "f.py"), ("f.py", "g.py"), ("g.py", "e.py"), ("a.py", "b.py")]]
    return {
        "version": "1.0", "metadata": {"repo_name": "small"}, "stats": {},
        "structure": {"files": [{"path": p, "language": "Python", "size": 1, "lines": 1}
                                for p in ("a.py", "b.py", "c.py", "d.py", "e.py", "f.py", "g.py")],
                      "folders": []},
        "symbols": symbols,
        "imports": {"file_imports": imports, "project_references": [], "package_references": []},
        "calls": calls,
        "communities": [
            {"id": "community_0", "label": "a", "members": [RUN, HELPER, MAIN], "cohesion": 0.5,
             "primary_language": "Python"},
            {"id": "community_1", "label": "c", "members": [LOOP2, LOOP1, CSAVE, SSAVE], "cohesion": 0.7,
             "primary_language": "Python"}],
        "processes": [
            {"id": "process_0", "entry": MAIN, "terminal": LOOP1, "steps": [MAIN, RUN, SSAVE, LOOP1],
             "type": "cross_community", "total_confidence": 0.8},
            {"id": "process_1", "entry": MAIN, "terminal": HELPER, "steps": [MAIN, HELPER],
             "type": "intra_community", "total_confidence": 0.85}],
    }


@pytest.fixture
def code():
    return load_document(small_document())


# -- loading -----------------------------------------------------------------------------

def test_loads_path_bytes_and_dict_alike(tmp_path):
    document = small_document()
    path = tmp_path / "doc.json"
    path.write_text(json.dumps(document))
    for source in (document, str(path), path, json.dumps(document).encode()):
        code = load_document(source)
        assert code.symbol_count == 12 and code.call_count == 10
        assert [c.caller for c in code.callers(LOOP1)] == [SSAVE, SSAVE, LOOP2, CSAVE]
    # A caller's dict is not changed by indexing it.
    assert document == small_document()


@pytest.mark.parametrize("content, message", [
    (None, "cannot read"),
    (b"{not json", "not valid JSON"),
    (b"[1, 2]", "not a JSON object"),
    (b'{"version": "1.0"}', "no 'symbols'"),
    (b'{"symbols": [{"name": "x"}]}', r"symbols\[0\]: field 'id' is missing"),
    (b'{"symbols": [], "calls": [{"to": "x"}]}', r"calls\[0\]: field 'from' is missing"),
    (b'{"symbols": [], "communities": [["not", "a", "record"]]}', "not an analysis document"),
])
def test_unreadable_documents_raise_document_error(tmp_path, content, message):
    path = tmp_path / "doc.json"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(DocumentError, match=message):
        load_document(path)


# -- symbols -----------------------------------------------------------------------------

def test_fuzzy_search_ranks_exact_case_prefix_substring_subsequence(code):
    found = [s["id"] for s in code.find("save")]
    assert found == [SSAVE, CSAVE, "e.py:Save", "e.py:saveAll", "e.py:autosave", "e.py:SpaceVehicle"]
    assert [s["id"] for s in code.find("save", limit=3)] == [SSAVE, CSAVE, "e.py:Save"]
    assert [s["id"] for s in code.find("save", kind="class")] == ["e.py:Save", "e.py:SpaceVehicle"]
    assert [s["id"] for s in code.find("save", file="c.py")] == [CSAVE]
    # An exact id comes first; nothing matches an absent name.
    assert code.find(MAIN)[0]["id"] == MAIN
    assert code.find("zzz") == [] and code.find("") == []


@pytest.mark.parametrize("line_break", [False, True])
def test_search_takes_pattern_characters_literally_with_or_without_a_name_holding_a_line_break(line_break):
    names = ["op[er]ator", "a.b*c", "abc", "sub-sequence"] + (["split\nname"] if line_break else [])
    code = load_document({"symbols": [symbol("m.py", name, line=n + 1) for n, name in enumerate(names)]})

    def found(query):
        return [s["name"] for s in code.find(query, limit=None)]

    assert found("o[]r") == ["op[er]ator"]               # a subsequence of brackets ("or" is in "operator")
    assert found("[]") == ["op[er]ator"]
    assert found("b*c") == ["a.b*c"]                      # a substring, not a pattern
    assert found("a.c") == ["a.b*c"]                      # "." is a dot: abc does not match
    assert found("s-q") == ["sub-sequence"]
    assert set(found("sn")) == {"sub-sequence"} | ({"split\nname"} if line_break else set())
    assert found("xyz") == []


def test_subsequence_search_finds_exactly_the_names_spelling_the_query_in_order():
    """Names holding rare letters and names holding common ones: whether few names hold every
    letter of the query or most do, the matches are the names that spell it in order."""
    import random

    rng = random.Random(7)
    names = sorted({"".join(rng.choice("aeiourstln") for _ in range(rng.randint(3, 9))) for _ in range(120)})
    names += ["zqxAlpha", "xqz", "quiz_box", "Zebra_Quux", "q", "zx", "Ünïcode_zq", "日本zq", "𝔘q"]
    code = load_document({"symbols": [symbol("m.py", name, line=n + 1) for n, name in enumerate(names)]})

    def spells(query, name):
        position = 0
        for character in query:
            position = name.lower().find(character, position) + 1
            if not position:
                return False
        return True

    for query in ("zqx", "qz", "xz", "zq", "qu", "ul", "ts", "aoi", "rln", "ea", "q", "zebraq", "üz", "日q",
                  "𝔘", "ïcq"):
        assert sorted(s["name"] for s in code.find(query, limit=None)) == \
            sorted(name for name in names if spells(query, name)), query


def test_lines_holding_flags_each_line_holding_each_character():
    from tessaron._tessaron_native import lines_holding

    assert lines_holding("ab\nb\n\nä𝔘", "abäa𝔘z") == [
        b"\x01\x00\x00\x00", b"\x01\x01\x00\x00", b"\x00\x00\x00\x01", b"\x01\x00\x00\x00",
        b"\x00\x00\x00\x01", b"\x00\x00\x00\x00"]
    assert lines_holding("", "a") == [b"\x00"] and lines_holding("abc", "") == []
    with pytest.raises(TypeError):
        lines_holding(b"ab", "a")


ENGINE, OPEN, OPEN_ASYNC = "core/engine.py:ExecutionEngine", "core/engine.py:ExecutionEngine.open_spider", \
    "core/engine.py:ExecutionEngine.open_spider_async"
FIXTURE, STARTED = "tests/test_engine.py:engine", "ext/mem.py:Memory.engine_started"
MW_OPEN = "mw/gzip.py:Gzip.open_spider"


def engine_document():
    """An engine class and its methods, an extension whose method names the engine, a middleware
    method named like the engine's, and a test fixture called exactly `engine`."""
    symbols = [symbol("core/engine.py", "ExecutionEngine", kind="Class", line=10),
               symbol("core/engine.py", "open_spider", "ExecutionEngine", "Method", 20),
               symbol("core/engine.py", "open_spider_async", "ExecutionEngine", "Method", 30),
               symbol("ext/mem.py", "engine_started", "Memory", "Method", 5),
               symbol("mw/gzip.py", "open_spider", "Gzip", "Method", 7),
               symbol("tests/test_engine.py", "engine", line=3),
               symbol("tests/test_engine.py", "test_open", line=9)]
    calls = [call("tests/test_engine.py:test_open", OPEN_ASYNC, "A", 0.9), call(OPEN, OPEN_ASYNC, "B", 0.85),
             call(FIXTURE, ENGINE, "A", 0.9), call("tests/test_engine.py:test_open", MW_OPEN, "C", 0.5)]
    return {"metadata": {"repo_name": "engine"}, "symbols": symbols, "calls": calls,
            "imports": {"file_imports": [{"from": "tests/test_engine.py", "to": "core/engine.py",
                                          "statement": "import core.engine"}]},
            "communities": [{"id": "community_0", "label": "engine", "members": [ENGINE, OPEN, OPEN_ASYNC, FIXTURE]},
                            {"id": "community_1", "label": "tests", "members": ["tests/test_engine.py:test_open"]}],
            "processes": [{"id": "process_0", "entry": "tests/test_engine.py:test_open", "steps": [
                "tests/test_engine.py:test_open", OPEN_ASYNC], "type": "intra_community", "total_confidence": 0.9},
                          {"id": "process_1", "entry": OPEN, "steps": [OPEN, OPEN_ASYNC],
                           "type": "intra_community", "total_confidence": 0.85}]}


@pytest.mark.parametrize("query, expected", [
    # Test code comes after everything else, even an exact name; a class named with the word first.
    ("engine", [ENGINE, STARTED, FIXTURE]),
    ("ExecutionEngine.open_spider_async", [OPEN_ASYNC]),                  # Parent.name
    ("Engine.open", [OPEN_ASYNC, OPEN]),                                  # words of a qualified name
    ("engine.py:open_spider", [OPEN, OPEN_ASYNC]),                        # file:name
    ("core/engine.py:ExecutionEngine.open", [OPEN_ASYNC, OPEN]),          # file:Parent.name, most called first
    ("gzip.py:", [MW_OPEN]),                                              # file: alone lists the file
    ("openSpider", [MW_OPEN, OPEN, OPEN_ASYNC]),                          # separators and case ignored
    (OPEN, [OPEN, OPEN_ASYNC]),                                           # an id, then what it spells
])
def test_search_accepts_qualified_names_files_and_ids(query, expected):
    code = load_document(engine_document())
    assert [s["id"] for s in code.find(query, limit=len(expected))] == expected


def test_a_limited_search_gives_the_best_of_the_whole_ranking():
    """With a limit the search may stop after the matches of whole names or words; what it gives
    is still the start of the full ranking, for any limit, filter and spelling."""
    names = ["save", "Save", "SAVE", "save_all", "saveAll", "autosave", "save_as", "SaveAs", "open_save",
             "sav", "vase", "s_a_v_e", "HTTPServer", "http_server", "server_http", "ServerHttp", "serve",
             "getHttpServer", "run", "runner", "rerun", "Run"]
    symbols = []
    for n, name in enumerate(names):
        for file in ("lib/a.py", "tests/test_a.py") if n % 3 == 0 else ("lib/b.py",):
            symbols.append(symbol(file, name, parent="Box" if n % 4 == 0 else None,
                                  kind="Class" if n % 5 == 0 else "Function", line=n + 1))
    code = load_document({"symbols": symbols, "calls": [call(symbols[0]["id"], symbols[4]["id"], "A", 0.9)]})
    for query in ("save", "Save", "saveAll", "save_all", "SaveAs", "http server", "HttpServer", "server",
                  "run", "RUN", "sv", "Box.save", "a.py:save", "s"):
        for kind in (None, "class"):
            whole = [s["id"] for s in code.find(query, limit=None, kind=kind)]
            for limit in (1, 2, 3, 5, 8):
                found, total = code.search(query, limit=limit, kind=kind)
                assert [s["id"] for s in found] == whole[:limit], (query, kind, limit)
                assert min(limit, len(whole)) <= total <= len(whole)


@pytest.mark.parametrize("name, file, expected", [
    (CSAVE, None, CSAVE),            # an id
    ("main", None, MAIN),            # a unique name
    ("Service.save", None, SSAVE),   # Parent.name
    ("save", "c.py", CSAVE),         # a name narrowed to a file
    ("save", "./b.py", SSAVE),
])
def test_resolve_finds_one_symbol(code, name, file, expected):
    assert code.resolve(name, file=file)["id"] == expected


def test_resolve_reports_ambiguity_and_absence(code):
    with pytest.raises(AmbiguousSymbol) as ambiguous:
        code.resolve("save")
    assert [c["id"] for c in ambiguous.value.candidates] == [SSAVE, CSAVE]
    with pytest.raises(SymbolNotFound) as missing:
        code.resolve("sav")
    assert missing.value.suggestions[0]["id"] in (SSAVE, CSAVE)
    with pytest.raises(SymbolNotFound):
        code.resolve("main", file="b.py")


def test_symbols_by_file_and_name(code):
    assert [s["id"] for s in code.symbols_in_file("c.py")] == [CSAVE, LOOP1, LOOP2]
    assert [s["id"] for s in code.named("save")] == [SSAVE, CSAVE]
    assert code.symbols_in_file("nowhere.py") == [] and code.symbol("x") is None


# -- calls -------------------------------------------------------------------------------

@pytest.mark.parametrize("min_tier, min_confidence, of_main, of_run", [
    (None, None, [RUN, HELPER], [SSAVE, CSAVE]),
    ("B", None, [RUN, HELPER], [SSAVE]),
    ("a", None, [RUN], []),
    (None, 0.85, [RUN, HELPER], [SSAVE]),  # the bound is inclusive
    ("C", 0.86, [RUN], []),
])
def test_callees_filtered_by_tier_and_confidence(code, min_tier, min_confidence, of_main, of_run):
    filters = {"min_tier": min_tier, "min_confidence": min_confidence}
    assert [c.callee for c in code.callees(MAIN, **filters)] == of_main
    assert [c.callee for c in code.callees(RUN, **filters)] == of_run


def test_callers_list_every_call_site_most_confident_first(code):
    calls = code.callers(LOOP1)
    assert [(c.caller, c.line) for c in calls] == [(SSAVE, 30), (SSAVE, 31), (LOOP2, 1), (CSAVE, 1)]
    assert calls[0].as_dict() == {"from": SSAVE, "to": LOOP1, "confidence": 0.9, "tier": "A",
                                  "reason": "r", "line": 30}
    assert code.callers(MAIN) == []
    with pytest.raises(ValueError, match="unknown tier"):
        code.callers(LOOP1, min_tier="D")
    with pytest.raises(SymbolNotFound):
        code.callers("no such id")


@pytest.mark.parametrize("walk, start, depth, expected", [
    ("reach", MAIN, 0, []),
    ("reach", MAIN, 1, [(HELPER, 1, MAIN), (RUN, 1, MAIN)]),
    ("reach", MAIN, 2, [(HELPER, 1, MAIN), (RUN, 1, MAIN), (SSAVE, 2, HELPER), (CSAVE, 2, RUN)]),
    ("reach", MAIN, None, [(HELPER, 1, MAIN), (RUN, 1, MAIN), (SSAVE, 2, HELPER), (CSAVE, 2, RUN),
                           (LOOP1, 3, SSAVE), (LOOP2, 4, LOOP1)]),
    ("reach", LOOP1, None, [(LOOP2, 1, LOOP1)]),
    ("impact", LOOP2, 2, [(LOOP1, 1, LOOP2), (SSAVE, 2, LOOP1), (CSAVE, 2, LOOP1)]),
    ("impact", LOOP2, None, [(LOOP1, 1, LOOP2), (SSAVE, 2, LOOP1), (CSAVE, 2, LOOP1), (HELPER, 3, SSAVE),
                             (RUN, 3, SSAVE), (MAIN, 4, HELPER)]),
    ("neighbourhood", RUN, 1, [(MAIN, 1, RUN), (SSAVE, 1, RUN), (CSAVE, 1, RUN)]),
])
def test_transitive_walks_respect_depth(code, walk, start, depth, expected):
    reached = getattr(code, walk)(start, depth=depth)
    got = [(r.id, r.depth, r.via) for r in reached]
    assert sorted(got, key=lambda e: (e[1], e[0])) == got
    assert got == sorted(expected, key=lambda e: (e[1], e[0]))


def test_walk_with_tier_filter_and_subgraph(code):
    assert [r.id for r in code.reach(MAIN, min_tier="B")] == [HELPER, RUN, SSAVE, LOOP1, LOOP2]
    part = code.impact_graph(LOOP1, depth=1)
    assert part.nodes == sorted([LOOP1, LOOP2, SSAVE, CSAVE])
    assert [(c.caller, c.callee, c.line) for c in part.calls] == [
        (SSAVE, LOOP1, 30), (SSAVE, LOOP1, 31), (LOOP1, LOOP2, 1), (LOOP2, LOOP1, 1), (CSAVE, LOOP1, 1)]
    with pytest.raises(ValueError):
        code.reach(MAIN, depth=-1)


@pytest.mark.parametrize("source, target, filters, expected", [
    (MAIN, LOOP1, {}, [MAIN, HELPER, SSAVE, LOOP1]),  # ties go to the smaller ids
    (MAIN, LOOP1, {"min_tier": "B"}, [MAIN, RUN, SSAVE, LOOP1]),
    (MAIN, LOOP2, {"min_confidence": 0.9}, None),
    (LOOP2, LOOP2, {}, [LOOP2]),
    (LOOP1, MAIN, {}, None),
])
def test_shortest_path(code, source, target, filters, expected):
    path = code.shortest_path(source, target, **filters)
    if expected is None:
        assert path is None
        return
    assert path.nodes == expected
    assert [(c.caller, c.callee) for c in path.calls] == list(zip(expected, expected[1:]))
    if expected[-2:] == [SSAVE, LOOP1]:
        assert path.calls[-1].line == 30  # of two equal calls, the lower line


# -- communities, processes, imports ----------------------------------------------------

def test_communities_and_processes_of_a_symbol(code):
    assert code.community_of(HELPER)["id"] == "community_0"
    assert code.community_of("d.py:isolated") is None
    assert code.neighbour_communities("community_0") == [
        {"id": "community_1", "label": "c", "calls_out": 3, "calls_in": 0}]
    assert code.neighbour_communities("community_1") == [
        {"id": "community_0", "label": "a", "calls_out": 0, "calls_in": 3}]
    assert [p["id"] for p in code.processes_of(MAIN)] == ["process_0", "process_1"]
    assert [p["id"] for p in code.processes_of(LOOP1)] == ["process_0"]
    assert code.processes_of(LOOP2) == []


def test_a_lean_map_answers_like_a_full_one_without_the_call_and_import_records():
    from tessaron.query import CodeMap

    document = small_document()
    full, lean = CodeMap(document), CodeMap(document, lean=True)
    assert "calls" not in lean.document and "file_imports" not in lean.document["imports"]
    assert document["calls"] and document["imports"]["file_imports"]  # the given document is left whole
    for symbol_id in (MAIN, RUN, SSAVE, LOOP1):
        assert lean.callers(symbol_id, min_tier="B") == full.callers(symbol_id, min_tier="B")
        assert lean.callees(symbol_id, min_confidence=0.5) == full.callees(symbol_id, min_confidence=0.5)
        assert lean.impact(symbol_id, depth=2) == full.impact(symbol_id, depth=2)
    assert lean.whole_graph() == full.whole_graph()
    assert lean.calls_by_tier() == {"A": 3, "B": 5, "C": 2}
    assert list(lean.call_ends()) == [(c["from"], c["to"]) for c in document["calls"]]
    file = {s["id"]: s["file"] for s in lean.symbols()}
    assert list(lean.call_files()) == [(file[c["from"]], file[c["to"]]) for c in document["calls"]]
    assert lean.importers_of("b.py") == full.importers_of("b.py") and lean.import_cycles() == full.import_cycles()


def test_a_map_that_released_its_search_indexes_answers_as_before(code):
    def answers():
        return ([s["id"] for s in code.find("save", limit=None)], [s["id"] for s in code.find("Service.sa")],
                code.resolve("Service.save")["id"], [s["id"] for s in code.find("sv", kind="class")])

    before = answers()
    code.release_search_indexes()
    assert answers() == before
    code.release_search_indexes()
    assert answers() == before


def test_import_graph_and_cycles(code):
    assert code.import_cycles() == [["e.py", "f.py", "g.py"], ["b.py", "c.py"], ["d.py"]]
    assert code.imports_of("a.py") == [{"path": "b.py", "statements": ["import b.py", "import b.py"]}]
    assert [i["path"] for i in code.importers_of("b.py")] == ["a.py", "c.py"]
    assert code.import_graph()["f.py"] == ["g.py"]


def test_import_cycles_on_a_long_chain_do_not_recurse():
    n = 5000
    imports = [{"from": f"m{i}.py", "to": f"m{(i + 1) % n}.py", "statement": ""} for i in range(n)]
    code = load_document({"symbols": [], "imports": {"file_imports": imports}})
    cycles = code.import_cycles()
    assert len(cycles) == 1 and len(cycles[0]) == n


def test_networkx_conversion(code, monkeypatch):
    networkx = pytest.importorskip("networkx")
    graph = code.to_networkx()
    assert isinstance(graph, networkx.MultiDiGraph)
    assert graph.number_of_nodes() == 12 and graph.number_of_edges() == 10
    assert graph.nodes[HELPER]["community"] == "community_0"
    assert graph.number_of_edges(SSAVE, LOOP1) == 2
    part = code.to_networkx(code.reach_graph(LOOP1))
    assert sorted(part.nodes) == [LOOP1, LOOP2]
    monkeypatch.setitem(sys.modules, "networkx", None)
    with pytest.raises(ImportError, match="pip install networkx"):
        code.to_networkx()


# -- command line ----------------------------------------------------------------------

def run_cli(*argv):
    """Runs one subcommand through a parser of its own; returns (status, stdout, stderr)."""
    parser = argparse.ArgumentParser(prog="tessaron")
    register = parser.add_subparsers(dest="command", required=True)
    query_cli.register(register)
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            args = parser.parse_args([str(a) for a in argv])
            status = args.func(args)
        except SystemExit as stop:
            status = stop.code
    return status, out.getvalue(), err.getvalue()


@pytest.fixture
def doc_path(tmp_path):
    path = tmp_path / "doc.json"
    path.write_text(json.dumps(small_document()))
    return path


def test_cli_json_answers(doc_path):
    status, out, _ = run_cli("callers", doc_path, "loop1", "--json", "--min-tier", "b")
    assert status == 0
    assert [c["from"] for c in json.loads(out)["callers"]] == [SSAVE, SSAVE, LOOP2, CSAVE]
    status, out, _ = run_cli("impact", doc_path, "loop2", "--depth", "2", "--json", "--graph")
    data = json.loads(out)
    assert [r["id"] for r in data["reached"]] == [LOOP1, SSAVE, CSAVE]
    assert {(c["from"], c["to"]) for c in data["calls"]} == {(SSAVE, LOOP1), (CSAVE, LOOP1), (LOOP1, LOOP2),
                                                             (LOOP2, LOOP1)}
    status, out, _ = run_cli("path", doc_path, "main", "loop1", "--min-tier", "B", "--json")
    assert json.loads(out)["nodes"] == [MAIN, RUN, SSAVE, LOOP1]
    status, out, _ = run_cli("show", doc_path, "Service.save", "--json")
    data = json.loads(out)
    assert (data["community"], data["callers"], data["callees"], data["processes"]) == \
        ("community_1", 2, 2, ["process_0"])
    status, out, _ = run_cli("deps", doc_path, "--json")
    assert json.loads(out)["cycles"][0] == ["e.py", "f.py", "g.py"]
    status, out, _ = run_cli("deps", doc_path, "c.py", "--json")
    assert json.loads(out)["cycle"] == ["b.py", "c.py"]


def test_cli_tables(doc_path):
    status, out, _ = run_cli("callees", doc_path, "Service.run")
    assert status == 0
    lines = out.splitlines()
    assert lines[0].split() == ["CALLEE", "TIER", "CONF", "REASON", "LINE"]
    assert lines[1].split() == [SSAVE, "B", "0.85", "r", "1"]
    status, out, _ = run_cli("find", doc_path, "loop")
    assert [line.split()[0] for line in out.splitlines()] == ["NAME", "loop1", "loop2"]
    status, out, _ = run_cli("community", doc_path, "helper")
    assert out.startswith("community_0: a\n") and "community_1" in out
    status, out, _ = run_cli("processes", doc_path, "process_0")
    assert [line.split()[1] for line in out.splitlines()[2:]] == [MAIN, RUN, SSAVE, LOOP1]
    status, out, _ = run_cli("path", doc_path, "main", "loop2")
    assert status == 0 and out.splitlines()[0].startswith(f"0  {MAIN}")


def test_cli_limit_cuts_long_answers(doc_path):
    status, out, _ = run_cli("callers", doc_path, "loop1", "--limit", "2")
    lines = out.splitlines()
    assert status == 0 and len(lines) == 4 and lines[-1].startswith("... and 2 more (4 in all")
    status, out, _ = run_cli("callers", doc_path, "loop1", "--limit", "2", "--json")
    data = json.loads(out)
    assert [c["from"] for c in data["callers"]] == [SSAVE, SSAVE] and data["total"] == 4
    status, out, _ = run_cli("impact", doc_path, "loop2", "--depth", "2", "--limit", "1", "--json", "--graph")
    data = json.loads(out)
    assert [r["id"] for r in data["reached"]] == [LOOP1] and data["total"] == 3
    assert {(c["from"], c["to"]) for c in data["calls"]} == {(LOOP1, LOOP2), (LOOP2, LOOP1)}
    status, out, _ = run_cli("callees", doc_path, "Service.run", "--limit", "5")
    assert "more" not in out


@pytest.mark.parametrize("argv, status, message", [
    (["callers", "{doc}", "save"], 1, "'save' matches 2 symbols"),
    (["callers", "{doc}", "nothing"], 1, "no symbol named 'nothing'"),
    (["callers", "{missing}", "main"], 1, "cannot read"),
    (["path", "{doc}", "loop1", "main"], 1, "no call path"),
    (["find", "{doc}", "qqq"], 1, ""),
    (["callers", "{doc}", "loop1", "--min-tier", "Z"], 2, "unknown tier"),
    (["impact", "{doc}", "loop1", "--depth", "-1"], 2, "0 or more"),
    (["callers", "{doc}", "loop1", "--min-confidence", "2"], 2, "between 0 and 1"),
    (["reach", "{doc}", "loop1", "--limit", "0"], 2, "--limit"),
    (["deps", "{doc}", "nowhere.py"], 1, "no file"),
    (["export", "{doc}", "--format", "csv"], 2, "two files"),
    (["export", "{doc}", "--format", "dot", "--community", "community_9"], 1, "no community"),
])
def test_cli_errors(doc_path, tmp_path, argv, status, message):
    argv = [a.format(doc=doc_path, missing=tmp_path / "missing.json") for a in argv]
    got, out, err = run_cli(*argv)
    assert got == status
    assert message in err
    if status == 1 and message:
        assert err.startswith("tessaron: error: ")
    if "matches 2 symbols" in message:
        assert SSAVE in err and CSAVE in err  # the candidates are listed


@pytest.mark.parametrize("argv, answer, with_tests, without_tests", [
    (["find", "engine"], lambda d: [s["id"] for s in d], [ENGINE, STARTED, FIXTURE], [ENGINE, STARTED]),
    (["callers", OPEN_ASYNC], lambda d: [c["from"] for c in d["callers"]], ["tests/test_engine.py:test_open", OPEN],
     [OPEN]),
    (["impact", ENGINE], lambda d: [r["id"] for r in d["reached"]], [FIXTURE], []),
    (["community"], lambda d: [(c["id"], len(c["members"])) for c in d], [("community_0", 4), ("community_1", 1)],
     [("community_0", 3)]),
    (["processes"], lambda d: [p["id"] for p in d], ["process_0", "process_1"], ["process_1"]),
    (["deps"], lambda d: (d["files"], d["imports"]), (4, 1), (3, 0)),
])
def test_no_tests_leaves_test_code_out_of_every_answer(tmp_path, argv, answer, with_tests, without_tests):
    path = tmp_path / "doc.json"
    path.write_text(json.dumps(engine_document()))
    for flags, expected in (([], with_tests), (["--no-tests"], without_tests)):
        status, out, err = run_cli(argv[0], path, *argv[1:], "--json", *flags)
        assert status == 0, err
        assert answer(json.loads(out)) == expected
    assert json.loads(path.read_text()) == engine_document()  # the document itself is untouched


def test_view_without_tests_counts_what_it_leaves_out():
    document = engine_document()
    document["structure"] = {"files": [{"path": p} for p in ("core/engine.py", "tests/test_engine.py",
                                                             "tests/data/page.html", "src/FooTest.java")],
                             "folders": [{"path": p} for p in ("core", "tests", "tests/data", "src")]}
    original = json.loads(json.dumps(document))
    view = without_tests(document)
    assert document == original  # nothing of the given document changes
    assert [f["path"] for f in view["structure"]["files"]] == ["core/engine.py"]
    assert [f["path"] for f in view["structure"]["folders"]] == ["core", "src"]
    assert view["tests_left_out"] == {"files": 3, "symbols": 2, "calls": 3, "imports": 1, "communities": 1,
                                      "processes": 1}
    assert load_document(view).community("community_0")["members"] == [ENGINE, OPEN, OPEN_ASYNC]


def test_no_tests_hides_test_symbols_from_names_and_exports(tmp_path):
    path = tmp_path / "doc.json"
    path.write_text(json.dumps(engine_document()))
    status, _, err = run_cli("show", path, FIXTURE, "--no-tests")
    assert status == 1 and "no symbol named" in err
    status, _, err = run_cli("path", path, "test_open", OPEN_ASYNC, "--no-tests")
    assert status == 1 and "no symbol named 'test_open'" in err
    status, out, _ = run_cli("export", path, "-f", "dot", "--no-tests")
    assert status == 0 and "tests/" not in out and OPEN_ASYNC in out


def test_show_lists_a_class_members_with_lines_and_overload_numbers(make_repo):
    repo = make_repo({"src/Shop.java": (
        "package shop;\n\npublic class Shop {\n    public void add(int a) { total(); }\n\n"
        "    public void add(String s) { }\n\n    public int total() { return 0; }\n}\n")})
    path = repo / "doc.json"
    path.write_text(json.dumps(tessaron.analyze(str(repo))))
    status, out, _ = run_cli("show", path, "Shop")
    assert status == 0
    members = out[out.index("members (3):"):].splitlines()
    assert [line.split() for line in members[1:]] == [
        ["LINE", "TYPE", "MEMBER", "CALLERS"], ["4", "Method", "add", "0"], ["6", "Method", "add_1", "0"],
        ["8", "Method", "total", "1"]]
    status, out, _ = run_cli("show", path, "Shop", "--json")
    assert [(m["name"], m["line"]) for m in json.loads(out)["members"]] == [("add", 4), ("add_1", 6), ("total", 8)]
    status, out, _ = run_cli("show", path, "total", "--json")
    assert json.loads(out)["members"] == []  # a method has none


@pytest.mark.parametrize("argv, rows", [
    (["impact", "loop2", "--depth", "0"], [["0", LOOP2]]),
    (["reach", "loop2", "--depth", "1"], [["0", LOOP2], ["1", LOOP1, LOOP2]]),
    (["impact", "main"], [["0", MAIN], [f"{MAIN}", "is", "reached", "by", "nothing", "else"]]),
])
def test_walks_list_the_symbol_itself_at_depth_0(doc_path, argv, rows):
    status, out, _ = run_cli(argv[0], doc_path, *argv[1:])
    assert status == 0
    assert [line.split() for line in out.splitlines()[1:]] == rows


# -- a real analysed repository ---------------------------------------------------------

MIXED_REPO = {
    "app/main.py": "from app.service import process_order\n\n\ndef main():\n    process_order(1)\n",
    "app/service.py": ("from app.store import save_order\n\n\ndef process_order(n):\n    validate(n)\n"
                       "    save_order(n)\n\n\ndef validate(n):\n    return n > 0\n"),
    "app/store.py": "def save_order(n):\n    write_row(n)\n\n\ndef write_row(n):\n    pass\n",
    "app/__init__.py": "",
    "tools/run.go": ("package main\n\nfunc main() {\n\tstart()\n}\n\nfunc start() {\n\tstep()\n}\n\n"
                     "func step() {}\n"),
}


@pytest.fixture
def analysed(make_repo):
    repo = make_repo(MIXED_REPO)
    return load_document(tessaron.analyze(str(repo)))


def test_queries_on_an_analysed_repository(analysed):
    process = analysed.resolve("process_order")
    assert process["file"] == "app/service.py"
    assert {c.caller for c in analysed.callers(process)} == {analysed.resolve("main", file="app/main.py")["id"]}
    assert {analysed.symbol(c.callee)["name"] for c in analysed.callees(process)} == {"validate", "save_order"}
    path = analysed.shortest_path(analysed.resolve("main", file="main.py"), analysed.resolve("write_row"))
    assert [analysed.symbol(n)["name"] for n in path.nodes] == ["main", "process_order", "save_order", "write_row"]
    assert [r.depth for r in analysed.impact(analysed.resolve("write_row"))] == [1, 2, 3]
    go_main = analysed.resolve("main", file="tools/run.go")
    assert [analysed.symbol(r.id)["name"] for r in analysed.reach(go_main, depth=1)] == ["start"]
    with pytest.raises(AmbiguousSymbol):
        analysed.resolve("main")
    assert {i["path"] for i in analysed.imports_of("app/service.py")} >= {"app/store.py"}


def test_show_counts_a_class_constructions_as_its_callers(make_repo):
    """With calls typed, `Shop()` reaches `Shop.__init__`: the class has those callers, labelled
    constructions; its own members' constructions are not counted. By name, `Shop()` reaches
    the class itself, and nothing is counted twice."""
    repo = make_repo({"shop.py": ("class Shop:\n    def __init__(self):\n        self.items = []\n\n"
                                  "    def copy(self):\n        return Shop()\n\n\n"
                                  "def open_shop():\n    return Shop()\n\n\ndef reopen():\n    return Shop()\n")})
    for mode, callers, constructions in (("typed", 2, 2), ("name", 3, 0)):
        path = repo / f"{mode}.json"
        path.write_text(json.dumps(tessaron.analyze(str(repo), tessaron.PyAnalysisConfig(call_resolution=mode))))
        status, out, _ = run_cli("show", path, "Shop", "--json")
        assert (json.loads(out)["callers"], json.loads(out)["constructions"]) == (callers, constructions), mode
        status, out, _ = run_cli("show", path, "Shop")
        line = next(line for line in out.splitlines() if line.startswith("callers:"))
        assert line.split()[1:] == ([str(callers)] + (["(2", "constructing", "it:", "calls", "of", "__init__)"]
                                                      if constructions else [])), mode
        status, out, _ = run_cli("show", path, "open_shop", "--json")
        assert json.loads(out)["constructions"] == 0


def test_community_found_by_its_label(doc_path):
    code = tessaron.query.load_document(str(doc_path))
    record = code.communities[0]
    status, out, _ = run_cli("community", doc_path, record["label"], "--json")
    assert status == 0 and json.loads(out)["id"] == record["id"]
    status, _, err = run_cli("community", doc_path, "no such label or symbol")
    assert status == 1 and err.startswith("tessaron: error: ")
