import csv
import io
import json
import shutil
import subprocess

import pytest

from tessaron import export
from tessaron.query import load_document

from test_query import CSAVE, HELPER, LOOP1, LOOP2, MAIN, RUN, SSAVE, run_cli, small_document, symbol


@pytest.fixture
def code():
    document = small_document()
    # Text that each format must escape: quotes, markup, a backslash, a control byte, non-ASCII.
    document["symbols"][7]["name"] = 'odd "<name>" \\ #1 \x01 é'
    document["communities"][1]["label"] = 'loops & "saves"'
    return load_document(document)


ODD = "d.py:isolated"


@pytest.mark.parametrize("restriction, nodes", [
    ({}, None),  # every symbol
    ({"symbol": "Service.run", "depth": 1}, [MAIN, RUN, SSAVE, CSAVE]),
    ({"symbol": "Service.run", "depth": 0}, [RUN]),
    ({"community": "community_1"}, [SSAVE, CSAVE, LOOP1, LOOP2]),
    ({"process": "process_0"}, [MAIN, RUN, SSAVE, LOOP1]),
    ({"community": "community_1", "process": "process_0"}, [SSAVE, LOOP1]),
])
def test_selection(code, restriction, nodes):
    part = export.select(code, **restriction)
    expected = sorted(nodes) if nodes is not None else sorted(s["id"] for s in code.symbols())
    assert part.nodes == expected
    assert all(c.caller in expected and c.callee in expected for c in part.calls)
    assert len(part.calls) == len(code.subgraph(expected).calls)


def test_selection_confidence_filter_drops_calls(code):
    part = export.select(code, community="community_1", min_confidence=0.9)
    assert [(c.caller, c.callee, c.line) for c in part.calls] == [(SSAVE, LOOP1, 30), (SSAVE, LOOP1, 31)]
    with pytest.raises(export.SelectionError):
        export.select(code, process="process_9")


def test_graphml_reads_back_with_typed_attributes(code):
    networkx = pytest.importorskip("networkx")
    part = export.select(code)
    text = export.to_graphml(code, part)
    graph = networkx.read_graphml(io.BytesIO(text.encode("utf-8")))
    assert sorted(graph.nodes) == part.nodes
    assert graph.number_of_edges() == len(part.calls) == 10
    assert graph.is_directed() and graph.is_multigraph()  # two calls from Service.save to loop1
    node = graph.nodes[SSAVE]
    assert (node["name"], node["line"], node["exported"], node["community"]) == ("save", 9, True, "community_1")
    assert "parent" not in graph.nodes[MAIN]  # absent values are left out, not written as "None"
    # What XML cannot hold is written as an escape, and the backslash is doubled to keep it apart.
    assert graph.nodes[ODD]["name"] == 'odd "<name>" \\\\ #1 \\x01 é'
    edges = sorted(graph.edges(data=True), key=lambda e: (e[0], e[1], e[2]["line"]))
    first = edges[0][2]
    assert isinstance(first["confidence"], float) and isinstance(first["line"], int)
    assert (edges[0][0], edges[0][1], first["tier"], first["confidence"]) == (HELPER, SSAVE, "C", 0.5)


def test_csv_lists_read_back(code, tmp_path):
    nodes_text, edges_text = export.to_csv(code, export.select(code, community="community_1"))
    nodes = list(csv.DictReader(io.StringIO(nodes_text)))
    edges = list(csv.DictReader(io.StringIO(edges_text)))
    assert [n["id"] for n in nodes] == sorted([SSAVE, CSAVE, LOOP1, LOOP2])
    assert nodes[0]["community_label"] == 'loops & "saves"' and nodes[0]["parent"] == "Service"
    assert list(edges[0]) == ["from", "to", "tier", "reason", "confidence", "line"]
    assert [(e["from"], e["to"], e["line"]) for e in edges][:2] == [(SSAVE, LOOP1, "30"), (SSAVE, LOOP1, "31")]
    assert {float(e["confidence"]) for e in edges} == {0.9, 0.85}


def test_dot_quotes_ids_and_clusters_communities(code):
    text = export.to_dot(code, export.select(code))
    assert f'"{SSAVE}" -> "{LOOP1}"' in text
    assert 'subgraph "cluster_community_1"' in text
    assert 'label="loops & \\"saves\\""' in text
    dot = shutil.which("dot")
    if dot is None:
        pytest.skip("Graphviz is not installed")
    result = subprocess.run([dot, "-Tsvg"], input=text.encode("utf-8"), capture_output=True)
    assert result.returncode == 0, result.stderr.decode()
    assert b"<svg" in result.stdout and result.stderr == b""


def test_mermaid_is_bounded(code):
    part = export.select(code)
    full = export.to_mermaid(code, part, max_nodes=100)
    assert full.startswith("flowchart LR\n") and "truncated" not in full
    assert full.count('"]') == 12 + 2  # twelve symbols, two community boxes
    assert "x2" in full  # the two calls from Service.save to loop1 share an arrow
    assert "#quot;#lt;name#gt;#quot;" in full and "#35;1" in full
    cut = export.to_mermaid(code, part, max_nodes=3)
    assert "%% truncated: 3 of 12 symbols shown" in cut
    # The best-connected symbols are kept; a priority list (a neighbourhood, nearest first) wins.
    assert cut.count("<br/>") == 3 and "loop1<br/>" in cut
    near = export.to_mermaid(code, part, max_nodes=2, priority=[MAIN, HELPER])
    assert ">main<" in near.replace('["', ">") and ">helper<" in near.replace('["', ">")


@pytest.mark.parametrize("fmt", export.FORMATS)
def test_exports_do_not_depend_on_document_order(fmt):
    document = small_document()
    reordered = dict(document, symbols=document["symbols"][::-1], calls=document["calls"][::-1],
                     communities=document["communities"][::-1])
    outputs = [export.render(c, export.select(c, symbol=MAIN, depth=2), fmt)
               for c in (load_document(document), load_document(reordered))]
    assert outputs[0] == outputs[1]


def test_export_command_writes_files(tmp_path):
    path = tmp_path / "doc.json"
    path.write_text(json.dumps(small_document()))
    status, _, err = run_cli("export", path, "--format", "csv", "-o", tmp_path / "graph.csv",
                             "--symbol", "loop1", "--depth", "1")
    assert status == 0, err
    nodes = list(csv.DictReader((tmp_path / "graph-nodes.csv").open()))
    assert sorted(n["id"] for n in nodes) == sorted([LOOP1, LOOP2, SSAVE, CSAVE])
    (tmp_path / "out").mkdir()
    status, _, _ = run_cli("export", path, "-f", "csv", "-o", tmp_path / "out")
    assert status == 0 and (tmp_path / "out" / "edges.csv").exists()
    status, out, err = run_cli("export", path, "-f", "mermaid", "--max-nodes", "2")
    assert status == 0 and "truncated" in out and "2 of 12" in err
    status, _, _ = run_cli("export", path, "-f", "graphml", "-o", tmp_path / "g.graphml", "--process", "process_1")
    assert status == 0 and (tmp_path / "g.graphml").read_text().count("<node ") == 2


@pytest.mark.parametrize("fmt, count", [
    ("dot", lambda text: text.count("[label=") - text.count("->")),
    ("graphml", lambda text: text.count("<node ")),
    ("mermaid", lambda text: text.count("<br/>")),
])
def test_export_limit_keeps_the_most_connected_symbols_in_every_format(tmp_path, fmt, count):
    path = tmp_path / "doc.json"
    path.write_text(json.dumps(small_document()))
    status, out, err = run_cli("export", path, "-f", fmt, "--limit", "3")
    assert status == 0 and count(out) == 3 and "loop1" in out
    assert "holds 3 of 12 symbols" in err
    status, out, err = run_cli("export", path, "-f", fmt, "--symbol", "helper", "--depth", "2", "--limit", "2")
    assert status == 0 and count(out) == 2 and "helper" in out and "main" in out  # nearest first
    status, _, _ = run_cli("export", path, "-f", "csv", "-o", tmp_path / "g.csv", "--limit", "4")
    assert status == 0 and len((tmp_path / "g-nodes.csv").read_text().splitlines()) == 1 + 4


def test_process_export_draws_steps_without_community_boxes(tmp_path):
    document = small_document()
    document["symbols"] += [symbol("z.py", f"filler{i}") for i in range(40)]
    path = tmp_path / "doc.json"
    path.write_text(json.dumps(document))
    for fmt, box in (("mermaid", "subgraph"), ("dot", "cluster_")):
        status, out, _ = run_cli("export", path, "-f", fmt, "--process", "process_0")
        assert status == 0 and box not in out and "loop1" in out
        status, out, _ = run_cli("export", path, "-f", fmt, "--community", "community_1")
        assert box in out  # other selections keep them
    # The default Mermaid diagram is readable: at most 30 symbols, left to right.
    status, out, err = run_cli("export", path, "-f", "mermaid")
    assert out.startswith("flowchart LR\n") and out.count("<br/>") == 30 and "holds 30 of 52" in err
