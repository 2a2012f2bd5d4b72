"""Call-graph exports: GraphML, DOT, Mermaid and CSV node/edge lists.

    from tessaron.query import load_document
    from tessaron import export
    code = load_document("doc.json")
    part = export.select(code, symbol="OrderService.Save", depth=2, min_confidence=0.5)
    text = export.to_graphml(code, part)

Every export lists symbols by id and calls by (caller, callee, line), so the same
document and selection always give the same bytes.
"""

from __future__ import annotations

import csv
import io
import re
from typing import Iterable

from .query import Call, CodeMap, Subgraph

__all__ = ["FORMATS", "MERMAID_MAX_NODES", "cut", "select", "render", "to_csv", "to_dot", "to_graphml",
           "to_mermaid"]

FORMATS = ("graphml", "dot", "mermaid", "csv")
# A Mermaid diagram stays readable up to about this many symbols.
MERMAID_MAX_NODES = 30

NODE_FIELDS = ("name", "type", "file", "line", "visibility", "exported", "parent", "language",
               "community", "community_label")
EDGE_FIELDS = ("tier", "reason", "confidence", "line")


class SelectionError(LookupError):
    """A community or process named in a selection does not exist."""


def select(code: CodeMap, *, symbol: str | dict | None = None, depth: int | None = 1,
           community: str | None = None, process: str | None = None, min_tier: str | None = None,
           min_confidence: float | None = None) -> Subgraph:
    """The part of the call graph to export. Each given restriction keeps a set of symbols
    (a symbol's neighbourhood up to `depth` calls in either direction; a community's members;
    a process's steps); with several, only symbols in all of them remain. Without any, every
    symbol is kept. Calls are those between kept symbols that pass the tier and confidence filters."""
    keep: set[str] | None = None

    def narrow(ids: Iterable[str]) -> None:
        nonlocal keep
        found = set(ids)
        keep = found if keep is None else keep & found

    if symbol is not None:
        root = code.resolve(symbol) if isinstance(symbol, str) else symbol
        reached = code.neighbourhood(root, depth=depth, min_tier=min_tier, min_confidence=min_confidence)
        narrow([root["id"]] + [entry.id for entry in reached])
    if community is not None:
        record = code.community(community)
        if record is None:
            raise SelectionError(f"no community {community!r}")
        narrow(member for member in record.get("members") or [] if code.symbol(member) is not None)
    if process is not None:
        record = code.process(process)
        if record is None:
            raise SelectionError(f"no process {process!r}")
        narrow(step for step in record.get("steps") or [] if code.symbol(step) is not None)
    if keep is None:
        return code.whole_graph(min_tier=min_tier, min_confidence=min_confidence)
    return code.subgraph(keep, min_tier=min_tier, min_confidence=min_confidence)


def render(code: CodeMap, part: Subgraph, fmt: str, *, max_nodes: int | None = None,
           priority: list[str] | None = None, group: bool = True, raw_csv: bool = False) -> str | tuple[str, str]:
    """One export as text; CSV gives (nodes, edges). `max_nodes` keeps at most that many symbols
    (see `cut`; Mermaid keeps MERMAID_MAX_NODES when it is None). `group` draws the symbols of one
    community in one box (DOT and Mermaid); a process's steps are better drawn without. `raw_csv`:
    see `to_csv`."""
    if fmt not in FORMATS:
        raise ValueError(f"unknown export format {fmt!r} (expected one of {', '.join(FORMATS)})")
    if fmt == "mermaid":
        return to_mermaid(code, part, max_nodes=MERMAID_MAX_NODES if max_nodes is None else max_nodes,
                          priority=priority, group=group)
    if max_nodes is not None:
        part = cut(part, max_nodes, priority)
    if fmt == "graphml":
        return to_graphml(code, part)
    if fmt == "dot":
        return to_dot(code, part, group=group)
    return to_csv(code, part, raw=raw_csv)


def cut(part: Subgraph, max_nodes: int, priority: list[str] | None = None) -> Subgraph:
    """At most `max_nodes` symbols of a part, with the calls among them: the first of `priority`
    (for example a neighbourhood, nearest first), otherwise those with the most calls in the part
    (then by id)."""
    if max_nodes < 1:
        raise ValueError("max_nodes must be at least 1")
    if len(part.nodes) <= max_nodes:
        return part
    present = set(part.nodes)
    if priority is not None:
        order = [n for n in dict.fromkeys(priority) if n in present]
        listed = set(order)
        order += [n for n in part.nodes if n not in listed]
    else:
        degree = {n: 0 for n in part.nodes}
        for call in part.calls:
            degree[call.caller] += 1
            degree[call.callee] += 1
        order = sorted(part.nodes, key=lambda n: (-degree[n], n))
    kept = set(order[:max_nodes])
    return Subgraph([n for n in part.nodes if n in kept],
                    [c for c in part.calls if c.caller in kept and c.callee in kept])


def _text(value) -> str:
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


# -- CSV ------------------------------------------------------------------------------

# Rows end in CR LF, as the CSV format says; the writer then quotes every cell holding a CR
# or a LF, so that a name with either stays one cell.
_CSV_LINE_END = "\r\n"
# A cell a spreadsheet would take for a formula begins with one of these.
_FORMULA_FIRST = frozenset("=+-@\t\r")
_SURROGATE = re.compile("[\ud800-\udfff]")


def _csv_cell(value, raw: bool):
    """A cell: unless `raw`, a text beginning like a formula gets a leading ', as the usual
    guidance against CSV injection says; numbers and the rest are written as they are."""
    if value is None:
        return ""
    if not raw and isinstance(value, str) and value[:1] in _FORMULA_FIRST:
        return "'" + value
    return _text(value)


def _utf8_safe(text: str) -> str:
    """The text with each lone surrogate (which UTF-8 cannot carry) as a \\u escape."""
    return _SURROGATE.sub(lambda m: f"\\u{ord(m.group(0)):04x}", text)


def to_csv(code: CodeMap, part: Subgraph, *, raw: bool = False) -> tuple[str, str]:
    """Node list (id and the symbol fields) and edge list (from, to and the call fields).
    Texts beginning with =, +, -, @, TAB or CR get a leading ' unless `raw`; numbers are
    written as they are."""
    nodes = io.StringIO()
    writer = csv.writer(nodes, lineterminator=_CSV_LINE_END)
    writer.writerow(("id",) + NODE_FIELDS)
    for symbol_id in part.nodes:
        attributes = code.node_attributes(symbol_id)
        writer.writerow([_csv_cell(symbol_id, raw)] + [_csv_cell(attributes[field], raw) for field in NODE_FIELDS])
    edges = io.StringIO()
    writer = csv.writer(edges, lineterminator=_CSV_LINE_END)
    writer.writerow(("from", "to") + EDGE_FIELDS)
    for call in part.calls:
        writer.writerow((_csv_cell(call.caller, raw), _csv_cell(call.callee, raw), _csv_cell(call.tier, raw),
                         _csv_cell(call.reason, raw), repr(call.confidence), call.line))
    return _utf8_safe(nodes.getvalue()), _utf8_safe(edges.getvalue())


# -- GraphML --------------------------------------------------------------------------

# What XML 1.0 cannot hold even as a character reference (controls, U+FFFE, U+FFFF, lone
# surrogates), and what an attribute or a text would not keep as it is (TAB, LF and CR
# become spaces or are joined), and the escape character itself.
_XML_SPECIAL = re.compile("[\\\\\x00-\x1f\ud800-\udfff\ufffe\uffff&<>\"]")
_XML_REFERENCES = {"\t": "&#9;", "\n": "&#10;", "\r": "&#13;", "&": "&amp;", "<": "&lt;", ">": "&gt;",
                   '"': "&quot;", "\\": "\\\\"}


def _xml_escape(match: re.Match) -> str:
    character = match.group(0)
    known = _XML_REFERENCES.get(character)
    if known is not None:
        return known
    code = ord(character)
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"


def _xml(value: str) -> str:
    """Text for an XML attribute or element. Characters XML cannot hold are written as \\xHH
    or \\uHHHH, and a backslash as two, so that distinct names stay distinct."""
    return _XML_SPECIAL.sub(_xml_escape, value)


_GRAPHML_NODE_KEYS = (("label", "string"), ("name", "string"), ("type", "string"), ("file", "string"),
                      ("line", "long"), ("visibility", "string"), ("exported", "boolean"),
                      ("parent", "string"), ("language", "string"), ("community", "string"),
                      ("community_label", "string"))
_GRAPHML_EDGE_KEYS = (("tier", "string"), ("reason", "string"), ("confidence", "double"), ("line", "long"))


def to_graphml(code: CodeMap, part: Subgraph) -> str:
    """GraphML with typed attributes; node ids are symbol ids, `label` is the symbol name."""
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<graphml xmlns="http://graphml.graphdrawing.org/xmlns" '
           'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
           'xsi:schemaLocation="http://graphml.graphdrawing.org/xmlns '
           'http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd">']
    for name, kind in _GRAPHML_NODE_KEYS:
        out.append(f'  <key id="n_{name}" for="node" attr.name="{name}" attr.type="{kind}"/>')
    for name, kind in _GRAPHML_EDGE_KEYS:
        out.append(f'  <key id="e_{name}" for="edge" attr.name="{name}" attr.type="{kind}"/>')
    out.append('  <graph id="calls" edgedefault="directed">')
    for symbol_id in part.nodes:
        attributes = code.node_attributes(symbol_id)
        attributes["label"] = attributes["name"]
        out.append(f'    <node id="{_xml(symbol_id)}">')
        for name, _ in _GRAPHML_NODE_KEYS:
            value = attributes.get(name)
            if value is not None:
                out.append(f'      <data key="n_{name}">{_xml(_text(value))}</data>')
        out.append("    </node>")
    for number, call in enumerate(part.calls):
        out.append(f'    <edge id="e{number}" source="{_xml(call.caller)}" target="{_xml(call.callee)}">')
        out.append(f'      <data key="e_tier">{_xml(call.tier)}</data>')
        out.append(f'      <data key="e_reason">{_xml(call.reason)}</data>')
        out.append(f'      <data key="e_confidence">{_xml(repr(call.confidence))}</data>')
        out.append(f'      <data key="e_line">{_xml(str(call.line))}</data>')
        out.append("    </edge>")
    out.append("  </graph>")
    out.append("</graphml>")
    return "\n".join(out) + "\n"


# -- DOT ------------------------------------------------------------------------------

# In a quoted DOT string only \" is an escape; every other backslash is kept as it is, and
# one just before the closing quote would escape it. So an id writes a backslash, a control
# character and a lone surrogate as \xHH or \uHHHH (distinct ids stay distinct, and no
# string ends in a backslash). A label is shown by the renderer, which reads \\ as one
# backslash and \n, \l, \N and the like as line breaks and substitutions: there a backslash
# is doubled and a control character shown as the text \xHH.
_DOT_ID_SPECIAL = re.compile('[\\\\"\x00-\x1f\x7f\ud800-\udfff]')
_DOT_LABEL_SPECIAL = _DOT_ID_SPECIAL
# Label lines longer than this are cut (ids never are): a huge name would make the drawing
# useless. A tooltip, shown only on demand, keeps more.
DOT_MAX_LABEL = 200
DOT_MAX_TOOLTIP = 4000


def _code_escape(character: str) -> str:
    code = ord(character)
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"


def _dot_id_escape(match: re.Match) -> str:
    character = match.group(0)
    return '\\"' if character == '"' else _code_escape(character)


def _dot_label_escape(match: re.Match) -> str:
    character = match.group(0)
    if character in '\\"':
        return "\\" + character
    return "\\" + _code_escape(character)


# The renderer reads no quoted string longer than 16 KiB; a longer id is written in parts
# joined by "+", DOT's concatenation (a part escapes to at most six times its length).
_DOT_PART = 2000


def _dot(value: str) -> str:
    """A double-quoted DOT string for an id (see above)."""
    if len(value) <= _DOT_PART:
        return f'"{_DOT_ID_SPECIAL.sub(_dot_id_escape, value)}"'
    return " + ".join(f'"{_DOT_ID_SPECIAL.sub(_dot_id_escape, value[start:start + _DOT_PART])}"'
                      for start in range(0, len(value), _DOT_PART))


def _dot_label(*lines: str, limit: int = DOT_MAX_LABEL) -> str:
    """A double-quoted DOT label of one or more lines, each cut to `limit` characters."""
    if len(lines) == 1 and len(lines[0]) <= limit:
        text = _DOT_LABEL_SPECIAL.sub(_dot_label_escape, lines[0])
    else:
        text = "\\n".join(_DOT_LABEL_SPECIAL.sub(_dot_label_escape, line if len(line) <= limit
                                                 else line[:limit - 1] + "\u2026") for line in lines)
    if text.endswith("\\"):  # "\\" before the closing quote would escape the quote
        text += " "
    return f'"{text}"'


def _communities(code: CodeMap, nodes: list[str]) -> tuple[dict[str, list[str]], list[str]]:
    """Nodes grouped by community id (groups sorted by id), and the nodes outside any."""
    groups: dict[str, list[str]] = {}
    loose: list[str] = []
    for symbol_id in nodes:
        community = code.community_of(symbol_id)
        if community is None:
            loose.append(symbol_id)
        else:
            groups.setdefault(community.get("id", ""), []).append(symbol_id)
    return dict(sorted(groups.items())), loose


def _node_label(code: CodeMap, symbol_id: str) -> tuple[str, str]:
    record = code.symbol(symbol_id) or {}
    name = record.get("name") or symbol_id
    parent = record.get("parent")
    where = f"{record.get('file')}:{record.get('line')}" if record.get("file") else ""
    return (f"{parent}.{name}" if parent else name), where


def to_dot(code: CodeMap, part: Subgraph, *, group: bool = True) -> str:
    """A Graphviz digraph; with `group`, symbols of one community are drawn in one cluster."""
    out = ['digraph "calls" {', "  graph [rankdir=LR];", '  node [shape=box, fontname="Helvetica"];',
           '  edge [fontname="Helvetica", fontsize=10];']

    def node_line(symbol_id: str, indent: str) -> str:
        title, where = _node_label(code, symbol_id)
        label = _dot_label(title, where) if where else _dot_label(title)
        return f"{indent}{_dot(symbol_id)} [label={label}, tooltip={_dot_label(symbol_id, limit=DOT_MAX_TOOLTIP)}];"

    groups, loose = _communities(code, part.nodes) if group else ({}, list(part.nodes))
    for community_id, members in groups.items():
        record = code.community(community_id) or {}
        out.append(f"  subgraph {_dot('cluster_' + community_id)} {{")
        out.append(f"    label={_dot_label(record.get('label') or community_id)};")
        out.extend(node_line(member, "    ") for member in members)
        out.append("  }")
    out.extend(node_line(symbol_id, "  ") for symbol_id in loose)
    for call in part.calls:
        style = ", style=dashed" if call.tier not in ("A", "B") else ""
        out.append(f"  {_dot(call.caller)} -> {_dot(call.callee)} "
                   f"[label={_dot_label(f'{call.tier} {call.confidence!r}')}, tooltip={_dot_label(call.reason)}, "
                   f"line={_dot(str(call.line))}{style}];")
    out.append("}")
    return "\n".join(out) + "\n"


# -- Mermaid --------------------------------------------------------------------------

_MERMAID_SPECIAL = re.compile('[#"<>&\x00-\x1f\x7f\ud800-\udfff]')
_MERMAID_ENTITIES = {"#": "#35;", '"': "#quot;", "<": "#lt;", ">": "#gt;", "&": "#38;"}


def _mermaid_escape(match: re.Match) -> str:
    character = match.group(0)
    return _MERMAID_ENTITIES.get(character) or _code_escape(character)


def _mermaid(value: str) -> str:
    """Text for a quoted Mermaid label: its special characters as entity codes, control
    characters shown as \\xHH."""
    return _MERMAID_SPECIAL.sub(_mermaid_escape, value)


def to_mermaid(code: CodeMap, part: Subgraph, *, max_nodes: int = MERMAID_MAX_NODES,
               priority: list[str] | None = None, group: bool = True) -> str:
    """A Mermaid flowchart, left to right. Diagrams of more than `max_nodes` symbols do not
    render usefully, so a larger part is cut to `max_nodes` symbols (see `cut`) and a comment
    says so. With `group`, the symbols of one community are drawn in one box. Parallel calls
    are drawn as one arrow."""
    kept = cut(part, max_nodes, priority)
    nodes, calls = kept.nodes, kept.calls
    note = None
    if len(nodes) < len(part.nodes):
        note = (f"%% truncated: {max_nodes} of {len(part.nodes)} symbols shown; "
                f"narrow the selection or raise the node limit")
    short = {symbol_id: f"n{number}" for number, symbol_id in enumerate(nodes)}
    out = ["flowchart LR"]
    if note:
        out.append(note)

    def node_line(symbol_id: str, indent: str) -> str:
        title, where = _node_label(code, symbol_id)
        label = f"{_mermaid(title)}<br/><small>{_mermaid(where)}</small>" if where else _mermaid(title)
        return f'{indent}{short[symbol_id]}["{label}"]'

    groups, loose = _communities(code, nodes) if group else ({}, list(nodes))
    for number, (community_id, members) in enumerate(groups.items()):
        record = code.community(community_id) or {}
        out.append(f'  subgraph c{number}["{_mermaid(record.get("label") or community_id)}"]')
        out.extend(node_line(member, "    ") for member in members)
        out.append("  end")
    out.extend(node_line(symbol_id, "  ") for symbol_id in loose)
    pairs: dict[tuple[str, str], list[Call]] = {}
    for call in calls:
        pairs.setdefault((call.caller, call.callee), []).append(call)
    for (caller, callee), group in pairs.items():
        best = max(group, key=lambda c: c.confidence)
        label = f"{best.tier} {best.confidence!r}" + (f" x{len(group)}" if len(group) > 1 else "")
        arrow = "-.->" if best.tier not in ("A", "B") else "-->"
        out.append(f'  {short[caller]} {arrow}|"{_mermaid(label)}"| {short[callee]}')
    return "\n".join(out) + "\n"
