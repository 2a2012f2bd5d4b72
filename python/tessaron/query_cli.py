"""Command-line questions about an analysis document and its exports:
find, show, callers, callees, reach, impact, path, community, processes, deps, export.

Each prints a plain-text table, or JSON with --json. A NAME is a symbol id, a name or a
qualified "Parent.name"; --file narrows a name to one file. Exit status: 0 answered,
1 no such symbol / unreadable document / nothing found, 2 bad usage.
"""

from __future__ import annotations

import argparse
import json
import os
import stat
import sys
from typing import Any, Callable

from . import atomic_write
from . import export as exporting
from .cli import REPLACED_HELP, count_argument, positive_argument, write_atomically, write_files_atomically
from .query import TIERS, AmbiguousSymbol, CodeMap, DocumentError, SymbolNotFound, load_document, read_document
from .safe_text import visible, visible_lines
from .testpaths import without_tests

__all__ = ["register"]


class CommandError(Exception):
    """Ends a subcommand with one error line (and optional detail lines) on stderr."""

    def __init__(self, message: str, status: int = 1, detail: list[str] | None = None):
        super().__init__(message)
        self.status = status
        self.detail = detail or []


# -- argument types -----------------------------------------------------------------

def _confidence(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError(f"must be between 0 and 1: {text!r}")
    return value


def _tier(text: str) -> str:
    tier = text.upper()
    if tier not in TIERS:
        raise argparse.ArgumentTypeError(f"unknown tier {text!r} (one of {', '.join(TIERS)})")
    return tier


# -- output -------------------------------------------------------------------------

# Columns are padded to at most this width: a longer cell is printed whole and shifts the
# rest of its row, so one huge name cannot pad every row of a table to its length.
_MAX_COLUMN_WIDTH = 80


def _table(headers: list[str], rows: list[list[Any]]) -> str:
    cells = [[str(h) for h in headers]] + [["" if v is None else visible(v) for v in row] for row in rows]
    widths = [min(max(len(row[i]) for row in cells), _MAX_COLUMN_WIDTH) for i in range(len(headers))]
    lines = ["  ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)).rstrip() for row in cells]
    return "\n".join(lines) + "\n"


def _json_text(data: Any) -> str:
    """Exact JSON: NaN and Infinity are refused (not JSON), and text that UTF-8 cannot carry
    (a lone surrogate from a hand-made document) is written as \\u escapes."""
    try:
        text = json.dumps(data, indent=2, ensure_ascii=False, allow_nan=False)
    except ValueError as error:
        raise CommandError(f"cannot write the answer as JSON: {error}") from None
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        text = json.dumps(data, indent=2, ensure_ascii=True, allow_nan=False)
    return text + "\n"


def _emit(args: argparse.Namespace, data: Any, text: Callable[[], str]) -> None:
    if getattr(args, "json", False):
        sys.stdout.write(_json_text(data))
    else:
        # Names were made visible where they were laid out; this is the net for the rest.
        sys.stdout.write(visible_lines(text()))


def _limited(items: list, limit: int | None) -> tuple[list, str]:
    """The first `limit` items (all without a limit) and the line that says how many more there are."""
    if limit is None or len(items) <= limit:
        return items, ""
    return items[:limit], f"... and {len(items) - limit} more ({len(items)} in all; --limit changes how many are shown)\n"


def _where(record: dict) -> str:
    if not record.get("file"):
        return ""
    return f"{visible(record['file'])}:{record.get('line', 0)}"


def _confidence_text(value: float) -> str:
    return f"{value:.2f}"


# -- shared steps -------------------------------------------------------------------

_CANDIDATES_SHOWN = 20


def _load(args: argparse.Namespace) -> CodeMap:
    try:
        if getattr(args, "no_tests", False):
            return load_document(without_tests(read_document(args.document)))
        return load_document(args.document)
    except DocumentError as error:
        raise CommandError(str(error)) from None


def _resolve(code: CodeMap, name: str, file: str | None) -> dict:
    try:
        return code.resolve(name, file=file)
    except AmbiguousSymbol as error:
        shown = error.candidates[:_CANDIDATES_SHOWN]
        rows = [[c["id"], c.get("type", ""), c.get("parent") or "", c.get("line", "")] for c in shown]
        detail = _table(["ID", "TYPE", "PARENT", "LINE"], rows).splitlines()
        if len(error.candidates) > len(shown):
            detail.append(f"... and {len(error.candidates) - len(shown)} more (tessaron find lists them)")
        raise CommandError(f"{name!r} matches {len(error.candidates)} symbols; give an id or narrow it with --file",
                           detail=detail) from None
    except SymbolNotFound as error:
        hint = ""
        if error.suggestions:
            hint = "; similar: " + ", ".join(visible(s["id"]) for s in error.suggestions)
        where = f" in {file}" if file else ""
        raise CommandError(f"no symbol named {name!r}{where}{hint}") from None


def _filters(args: argparse.Namespace) -> dict:
    return {"min_tier": args.min_tier, "min_confidence": args.min_confidence}


def _run(handler: Callable[[argparse.Namespace], int]) -> Callable[[argparse.Namespace], int]:
    def run(args: argparse.Namespace) -> int:
        try:
            return handler(args)
        except CommandError as error:
            sys.stdout.flush()
            print(f"tessaron: error: {visible(error)}", file=sys.stderr)
            for line in error.detail:
                print(f"  {visible(line)}", file=sys.stderr)
            return error.status
        except OSError as error:
            if isinstance(error, BrokenPipeError):
                # The reader went away (for example `| head`); nothing more to say.
                try:
                    sys.stdout = open(os.devnull, "w")
                except OSError:
                    pass
                return 0
            target = f" {visible(error.filename)}" if error.filename else ""
            print(f"tessaron: error: cannot write{target}: {error.strerror or error}", file=sys.stderr)
            return 1

    run.__name__ = handler.__name__
    return run


# -- subcommands ----------------------------------------------------------------------

def _find(args: argparse.Namespace) -> int:
    code = _load(args)
    found = code.find(args.query, limit=args.limit, kind=args.type, file=args.file)
    _emit(args, found, lambda: _table(["NAME", "TYPE", "AT", "ID"],
                                      [[s.get("name"), s.get("type"), _where(s), s["id"]] for s in found])
          if found else "no matching symbols\n")
    return 0 if found else 1


def _show(args: argparse.Namespace) -> int:
    code = _load(args)
    symbol = _resolve(code, args.name, args.file)
    community = code.community_of(symbol)
    processes = code.processes_of(symbol)
    callers = code.callers(symbol)
    callees = code.callees(symbol)
    members = code.members(symbol)
    # A class is called through its constructors (`Shop()` reaches `__init__`): their calls from
    # outside the class count as the class's, as constructions.
    constructors = [m for m in members if m.get("type") == "Constructor"]
    inside = {symbol["id"]} | {m["id"] for m in members}
    constructions = [c for m in constructors for c in code.callers(m) if c.caller not in inside]
    data = {"symbol": symbol, "community": community.get("id") if community else None,
            "community_label": community.get("label") if community else None,
            "callers": len(callers) + len(constructions), "constructions": len(constructions),
            "callees": len(callees),
            "processes": [p.get("id") for p in processes],
            "members": [{"id": m["id"], "name": _member_name(m), "type": m.get("type"), "file": m.get("file"),
                         "line": m.get("line"), "callers": len(code.callers(m))} for m in members]}

    def text() -> str:
        rows = [["id", symbol["id"]], ["name", symbol.get("name")], ["type", symbol.get("type")],
                ["at", _where(symbol)], ["visibility", symbol.get("visibility")],
                ["exported", "yes" if symbol.get("exported") else "no"],
                ["parent", symbol.get("parent") or "-"], ["language", symbol.get("language") or "-"],
                ["community", f"{community.get('id')} ({community.get('label')})" if community else "-"],
                ["callers", f"{data['callers']} ({len(constructions)} constructing it: calls of "
                            f"{', '.join(sorted({_member_name(m) for m in constructors}))})"
                 if constructions else data["callers"]], ["callees", len(callees)],
                ["processes", ", ".join(data["processes"]) or "-"]]
        text = "".join(f"{key + ':':<12}{visible(value)}\n" for key, value in rows)
        if data["members"]:
            other_file = any(m["file"] != symbol.get("file") for m in data["members"])
            table = _table(["LINE", "TYPE", "MEMBER", "CALLERS"] + (["FILE"] if other_file else []),
                           [[m["line"], m["type"], m["name"], m["callers"]]
                            + ([m["file"]] if other_file else []) for m in data["members"]])
            text += f"\nmembers ({len(members)}):\n" + "".join(f"  {line}\n" for line in table.splitlines())
        return text

    _emit(args, data, text)
    return 0


def _member_name(record: dict) -> str:
    """A member's name as its id spells it, overload number included ("open_1")."""
    symbol_id, file, parent = record["id"], record.get("file") or "", record.get("parent") or ""
    tail = symbol_id[len(file) + 1:] if symbol_id.startswith(file + ":") else symbol_id
    return tail[len(parent) + 1:] if parent and tail.startswith(parent + ".") else tail


def _calls(direction: str) -> Callable[[argparse.Namespace], int]:
    def handler(args: argparse.Namespace) -> int:
        code = _load(args)
        symbol = _resolve(code, args.name, args.file)
        if direction == "callers":
            calls, other, heading = code.callers(symbol, **_filters(args)), "caller", "CALLER"
        else:
            calls, other, heading = code.callees(symbol, **_filters(args)), "callee", "CALLEE"
        shown, more = _limited(calls, args.limit)
        data = {"symbol": symbol["id"], direction: [c.as_dict() for c in shown], "total": len(calls)}

        def text() -> str:
            if not calls:
                return f"no {direction} of {visible(symbol['id'])}\n"
            rows = [[getattr(c, other), c.tier, _confidence_text(c.confidence), c.reason, c.line] for c in shown]
            return _table([heading, "TIER", "CONF", "REASON", "LINE"], rows) + more

        _emit(args, data, text)
        return 0

    handler.__name__ = f"_{direction}"
    return handler


def _closure(direction: str) -> Callable[[argparse.Namespace], int]:
    def handler(args: argparse.Namespace) -> int:
        code = _load(args)
        symbol = _resolve(code, args.name, args.file)
        walk = code.reach if direction == "reach" else code.impact
        reached = walk(symbol, depth=args.depth, **_filters(args))
        shown, more = _limited(reached, args.limit)
        data: dict[str, Any] = {"symbol": symbol["id"], "depth": args.depth,
                                "reached": [entry._asdict() for entry in shown], "total": len(reached)}
        if args.graph:
            part = code.subgraph([symbol["id"]] + [entry.id for entry in shown], **_filters(args))
            data["calls"] = [c.as_dict() for c in part.calls]

        def text() -> str:
            # The symbol itself heads the list at depth 0.
            rows = [[0, symbol["id"], ""]] + [[entry.depth, entry.id, entry.via] for entry in shown]
            table = _table(["DEPTH", "SYMBOL", "VIA"], rows) + more
            if not reached and args.depth != 0:
                verb = "reaches" if direction == "reach" else "is reached by"
                within = "" if args.depth is None else f" within {args.depth} call{'s' if args.depth != 1 else ''}"
                table += f"{visible(symbol['id'])} {verb} nothing else{within}\n"
            return table

        _emit(args, data, text)
        return 0

    handler.__name__ = f"_{direction}"
    return handler


def _path(args: argparse.Namespace) -> int:
    code = _load(args)
    source = _resolve(code, args.source, args.from_file)
    target = _resolve(code, args.target, args.to_file)
    path = code.shortest_path(source, target, **_filters(args))
    if path is None:
        raise CommandError(f"no call path from {source['id']} to {target['id']}")
    data = {"from": source["id"], "to": target["id"], "nodes": path.nodes,
            "calls": [c.as_dict() for c in path.calls]}

    def text() -> str:
        lines = []
        for step, node in enumerate(path.nodes):
            record = code.symbol(node) or {}
            lines.append(f"{step}  {visible(node)}  ({_where(record)})" if _where(record)
                         else f"{step}  {visible(node)}")
            if step < len(path.calls):
                call = path.calls[step]
                lines.append(f"     calls at line {call.line}  [{visible(call.tier)} "
                             f"{_confidence_text(call.confidence)} {visible(call.reason)}]")
        return "\n".join(lines) + "\n"

    _emit(args, data, text)
    return 0


def _community_table(code: CodeMap) -> str:
    rows = [[c.get("id"), len(c.get("members") or []), f"{c.get('cohesion', 0.0):.3f}",
             c.get("primary_language"), c.get("label")] for c in code.communities]
    return _table(["ID", "SIZE", "COHESION", "LANGUAGE", "LABEL"], rows)


def _community(args: argparse.Namespace) -> int:
    code = _load(args)
    if args.name is None:
        _emit(args, code.communities,
              lambda: _community_table(code) if code.communities else "no communities\n")
        return 0
    record = code.community(args.name)
    if record is None and args.file is None:
        record = next((c for c in code.communities if c.get("label") == args.name), None)  # labels are unique
    if record is None:
        symbol = _resolve(code, args.name, args.file)
        record = code.community_of(symbol)
        if record is None:
            raise CommandError(f"{symbol['id']} belongs to no community")
    neighbours = code.neighbour_communities(record["id"])
    data = dict(record, neighbours=neighbours)

    def text() -> str:
        members = sorted(record.get("members") or [])
        head = (f"{visible(record['id'])}: {visible(record.get('label'))}\n"
                f"members: {len(members)}  cohesion: {record.get('cohesion', 0.0):.3f}  "
                f"language: {visible(record.get('primary_language'))}\n\n")
        table = _table(["NEIGHBOUR", "CALLS OUT", "CALLS IN", "LABEL"],
                       [[n["id"], n["calls_out"], n["calls_in"], n["label"]] for n in neighbours]) \
            if neighbours else "no calls to other communities\n"
        rows = [[m, _where(code.symbol(m) or {})] for m in members]
        return head + table + "\n" + _table(["MEMBER", "AT"], rows)

    _emit(args, data, text)
    return 0


def _process_table(records: list[dict]) -> str:
    rows = [[p.get("id"), p.get("type"), len(p.get("steps") or []), f"{p.get('total_confidence', 0.0):.4f}",
             p.get("entry"), p.get("terminal")] for p in records]
    return _table(["ID", "TYPE", "STEPS", "CONF", "ENTRY", "TERMINAL"], rows)


def _processes(args: argparse.Namespace) -> int:
    code = _load(args)
    if args.name is None:
        _emit(args, code.processes, lambda: _process_table(code.processes) if code.processes else "no processes\n")
        return 0
    record = code.process(args.name)
    if record is not None:
        def steps() -> str:
            rows = [[i, s, _where(code.symbol(s) or {})] for i, s in enumerate(record.get("steps") or [])]
            return (f"{visible(record['id'])}: {visible(record.get('type'))}, "
                    f"confidence {record.get('total_confidence', 0.0):.4f}\n"
                    + _table(["STEP", "SYMBOL", "AT"], rows))

        _emit(args, record, steps)
        return 0
    symbol = _resolve(code, args.name, args.file)
    records = code.processes_of(symbol)
    _emit(args, records,
          lambda: _process_table(records) if records else f"{visible(symbol['id'])} takes part in no process\n")
    return 0


def _resolve_file(code: CodeMap, wanted: str) -> str:
    paths = code.file_paths()
    if wanted in paths:
        return wanted
    matches = [p for p in paths if p.endswith("/" + wanted.lstrip("./"))]
    if len(matches) == 1:
        return matches[0]
    if not matches:
        raise CommandError(f"no file {wanted!r} in the document")
    raise CommandError(f"{wanted!r} matches {len(matches)} files; give more of the path",
                       detail=matches[:20] + (["..."] if len(matches) > 20 else []))


def _deps(args: argparse.Namespace) -> int:
    code = _load(args)
    if args.file is None:
        cycles = code.import_cycles()
        graph = code.import_graph()
        data = {"files": len(code.file_paths()), "importing_files": len(graph),
                "imports": sum(len(t) for t in graph.values()), "cycles": cycles}

        def summary() -> str:
            head = (f"{data['files']} files, {data['importing_files']} import others, "
                    f"{data['imports']} file-to-file imports, {len(cycles)} import cycles\n")
            body = "".join(f"\ncycle {i} ({len(c)} files):\n" + "".join(f"  {visible(p)}\n" for p in c)
                           for i, c in enumerate(cycles))
            return head + body

        _emit(args, data, summary)
        return 0
    path = _resolve_file(code, args.file)
    imports, importers = code.imports_of(path), code.importers_of(path)
    cycle = next((c for c in code.import_cycles() if path in c), None)
    data = {"file": path, "imports": imports, "imported_by": importers, "cycle": cycle}

    def text() -> str:
        parts = [f"{visible(path)}\n", f"\nimports ({len(imports)}):\n"]
        parts += [f"  {visible(i['path'])}\n" for i in imports]
        parts += [f"\nimported by ({len(importers)}):\n"]
        parts += [f"  {visible(i['path'])}\n" for i in importers]
        if cycle:
            parts += [f"\nin an import cycle of {len(cycle)} files:\n"] + [f"  {visible(p)}\n" for p in cycle]
        return "".join(parts)

    _emit(args, data, text)
    return 0


def _csv_targets(output: str) -> tuple[str, str]:
    if os.path.isdir(output) or output.endswith(("/", os.sep)):
        return os.path.join(output, "nodes.csv"), os.path.join(output, "edges.csv")
    stem = output[:-4] if output.lower().endswith(".csv") else output
    return f"{stem}-nodes.csv", f"{stem}-edges.csv"


def _names_one_stream(output: str | None) -> bool:
    """Whether an output path is a stream or a device rather than a file name a CSV export can
    derive its two file names from: -, /dev/stdout, /dev/fd/N, /dev/null, a FIFO."""
    if output is None or atomic_write.standard_stream_fd(output) is not None:
        return True
    try:
        mode = os.stat(output).st_mode
    except OSError:
        return False
    return not (stat.S_ISREG(mode) or stat.S_ISDIR(mode))


def _export(args: argparse.Namespace) -> int:
    if args.format == "csv" and _names_one_stream(args.output):
        raise CommandError("a CSV export writes two files: give -o FILE (FILE-nodes.csv, FILE-edges.csv) "
                           "or -o FOLDER/", status=2)
    code = _load(args)
    symbol = _resolve(code, args.symbol, args.file) if args.symbol is not None else None
    try:
        part = exporting.select(code, symbol=symbol, depth=args.depth, community=args.community,
                                process=args.process, **_filters(args))
    except exporting.SelectionError as error:
        raise CommandError(str(error)) from None
    priority = None
    if args.process is not None and code.process(args.process) is not None:
        priority = list(code.process(args.process).get("steps") or [])  # the first steps are kept
    if symbol is not None:
        priority = [symbol["id"]] + [entry.id for entry in
                                     code.neighbourhood(symbol, depth=args.depth, **_filters(args))]
    result = exporting.render(code, part, args.format, max_nodes=args.limit, priority=priority,
                              group=args.process is None, raw_csv=args.csv_raw)
    limit = args.limit or (exporting.MERMAID_MAX_NODES if args.format == "mermaid" else None)
    if limit is not None and len(part.nodes) > limit:
        print(f"tessaron: note: the export holds {limit} of {len(part.nodes)} symbols; "
              f"narrow it with --symbol/--community/--process or raise --limit", file=sys.stderr)
    if isinstance(result, tuple):
        nodes_path, edges_path = _csv_targets(args.output)
        if os.path.dirname(nodes_path) and not os.path.isdir(os.path.dirname(nodes_path)):
            os.makedirs(os.path.dirname(nodes_path), exist_ok=True)
        write_files_atomically([(nodes_path, [result[0]]), (edges_path, [result[1]])])
    else:
        write_atomically(args.output or "-", result)
    return 0


# -- registration ---------------------------------------------------------------------

def _no_tests(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--no-tests", action="store_true",
                        help="leave test code out (files under test folders or named like tests; "
                             "the document is not changed)")


def _common(parser: argparse.ArgumentParser, *, name: bool = True, json_output: bool = True) -> None:
    parser.add_argument("document", metavar="DOC", help="a JSON document written by `tessaron analyze`")
    if name:
        parser.add_argument("name", metavar="NAME", help=_NAME_HELP)
    parser.add_argument("--file", metavar="PATH", help="only symbols of this file (path or its trailing part)")
    if json_output:
        parser.add_argument("--json", action="store_true", help="print JSON instead of a table")
    _no_tests(parser)


_NAME_HELP = "a symbol id, name or Parent.name"


def _call_filters(parser: argparse.ArgumentParser, *, limit: bool = True) -> None:
    parser.add_argument("--min-tier", type=_tier, metavar="T",
                        help="only calls of this tier or better (A best, then B, then C)")
    parser.add_argument("--min-confidence", type=_confidence, metavar="C",
                        help="only calls of at least this confidence (0 to 1)")
    if limit:
        parser.add_argument("--limit", type=positive_argument, default=None, metavar="N",
                            help="list at most N (default: all); \"total\" in --json counts them all")


def register(subparsers: Any) -> None:
    """Adds the query and export subcommands to an argparse subparsers object."""
    p = subparsers.add_parser("find", help="search symbols by name, Parent.name, file:name or id",
                              description="Symbols matching QUERY, best first: an exact id, then symbols "
                                          "outside test code before those in it; within each, exact names, "
                                          "then ignoring case, whole words (\"engine\" finds "
                                          "ExecutionEngine), prefixes, substrings and subsequences; types "
                                          "before members, then the most called.")
    p.add_argument("document", metavar="DOC", help="a JSON document written by `tessaron analyze`")
    p.add_argument("query", metavar="QUERY",
                   help="a name or part of one (open_spider, openSpider, engine), a qualified "
                        "Parent.name (ExecutionEngine.open_spider), file:name (engine.py:open_spider; "
                        "the file as a path or its trailing part) or a symbol id")
    p.add_argument("--type", metavar="KIND", help="only symbols of this type (Class, Method, ...)")
    p.add_argument("--file", metavar="PATH", help="only symbols of this file (path or its trailing part)")
    p.add_argument("--limit", type=positive_argument, default=20, metavar="N",
                   help="at most this many results (default 20)")
    p.add_argument("--json", action="store_true", help="print JSON instead of a table")
    _no_tests(p)
    p.set_defaults(func=_run(_find))

    p = subparsers.add_parser("show", help="a symbol's record, community, processes and members",
                              description="A symbol's record, its community and processes, how many calls "
                                          "go in and out, and for a class (or other type) its members with "
                                          "their lines; overloads show their number (add, add_1).")
    _common(p)
    p.set_defaults(func=_run(_show))

    for direction, text in (("callers", "calls into a symbol"), ("callees", "calls out of a symbol")):
        p = subparsers.add_parser(direction, help=text)
        _common(p)
        _call_filters(p)
        p.set_defaults(func=_run(_calls(direction)))

    for direction, text in (("reach", "everything a symbol can reach by calls"),
                            ("impact", "everything that can reach a symbol by calls")):
        p = subparsers.add_parser(direction, help=text,
                                  description=f"{text[0].upper()}{text[1:]}, nearest first; the symbol itself "
                                              "is listed at depth 0.")
        _common(p)
        p.add_argument("--depth", type=count_argument, default=None, metavar="N",
                       help="at most N calls away (default: no limit; 0 lists the symbol alone)")
        _call_filters(p)
        p.add_argument("--graph", action="store_true", help="with --json, also list the calls among them")
        p.set_defaults(func=_run(_closure(direction)))

    p = subparsers.add_parser("path", help="a shortest chain of calls from one symbol to another")
    p.add_argument("document", metavar="DOC", help="a JSON document written by `tessaron analyze`")
    p.add_argument("source", metavar="FROM", help=f"where the chain starts: {_NAME_HELP}")
    p.add_argument("target", metavar="TO", help=f"where the chain ends: {_NAME_HELP}")
    p.add_argument("--from-file", metavar="PATH", help="narrow FROM to this file")
    p.add_argument("--to-file", metavar="PATH", help="narrow TO to this file")
    _call_filters(p)
    p.add_argument("--json", action="store_true", help="print JSON instead of text")
    _no_tests(p)
    p.set_defaults(func=_run(_path))

    for command, text, name_help, handler in (
            ("community", "list communities, or show one (by id, label or a member)",
             "a community id, a community label or a symbol",
             _community),
            ("processes", "list processes, show one, or those a symbol takes part in", "a process id or a symbol",
             _processes)):
        p = subparsers.add_parser(command, help=text)
        p.add_argument("document", metavar="DOC", help="a JSON document written by `tessaron analyze`")
        p.add_argument("name", metavar="NAME", nargs="?", help=name_help)
        p.add_argument("--file", metavar="PATH", help="narrow a symbol name to this file")
        p.add_argument("--json", action="store_true", help="print JSON instead of a table")
        _no_tests(p)
        p.set_defaults(func=_run(handler))

    p = subparsers.add_parser("deps", help="file imports: a summary with import cycles, or one file's")
    p.add_argument("document", metavar="DOC", help="a JSON document written by `tessaron analyze`")
    p.add_argument("file", metavar="FILE", nargs="?", help="a file path (or its trailing part)")
    p.add_argument("--json", action="store_true", help="print JSON instead of text")
    _no_tests(p)
    p.set_defaults(func=_run(_deps))

    p = subparsers.add_parser("export", help="write the call graph as GraphML, DOT, Mermaid or CSV",
                              description="Write the call graph, or part of it, for other tools. "
                                          "Restrictions combine: only symbols in all of them are kept. "
                                          "A process is drawn step by step, without community boxes.")
    p.add_argument("document", metavar="DOC", help="a JSON document written by `tessaron analyze`")
    p.add_argument("--format", "-f", required=True, choices=exporting.FORMATS,
                   help="graphml, dot (Graphviz), mermaid or csv (a nodes and an edges file)")
    p.add_argument("-o", "--output", metavar="FILE",
                   help="output file (default stdout; CSV: FILE-nodes.csv and FILE-edges.csv, or FOLDER/, "
                        "both replaced or neither); " + REPLACED_HELP)
    p.add_argument("--symbol", metavar="NAME", help="only this symbol's neighbourhood")
    p.add_argument("--file", metavar="PATH", help="narrow --symbol to this file")
    p.add_argument("--depth", type=count_argument, default=1, metavar="N",
                   help="neighbourhood radius in calls, either direction (default 1)")
    p.add_argument("--community", metavar="ID", help="only this community's members")
    p.add_argument("--process", metavar="ID", help="only this process's steps")
    _call_filters(p, limit=False)
    p.add_argument("--csv-raw", action="store_true",
                   help="CSV: write texts as they are; by default a text beginning with =, +, -, @, TAB or CR "
                        "gets a leading ' so that a spreadsheet does not run it as a formula")
    p.add_argument("--limit", "--max-nodes", dest="limit", type=positive_argument, default=None, metavar="N",
                   help="at most N symbols: those nearest to --symbol, else the most connected "
                        f"(default: all; Mermaid {exporting.MERMAID_MAX_NODES})")
    _no_tests(p)
    p.set_defaults(func=_run(_export))
