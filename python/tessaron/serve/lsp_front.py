"""The language-server front end: the call hierarchy (prepare, incoming and outgoing calls),
definitions, references, hovers, workspace symbol search and each file's symbols (members inside
their types), for every language the engine reads.

The editor's open files are analysed from its buffers: didOpen, didChange (whole texts or
ranges), didSave and didClose keep the graph's buffers (see LiveGraph.set_buffer), and a request
waits for the refresh that read them as they are when it comes (at most BUFFER_WAIT_SECONDS;
then the graph at hand answers), so an unsaved edit shows in the next answer. Closing a file
gives it back to its copy on disk.

Positions: the document knows the line a symbol is declared on and the line of each call, not
columns, so ranges cover whole lines. A symbol's range runs from its declaration to the line
before the next declaration of the file that is not one of its members. A call hierarchy item
carries {"id", "tier", "confidence"} in `data` (the best call when several link two symbols);
so does each reference (a call site), beside its `uri` and `range`.

The messages are read here rather than by the library, so that every one gets an answer as the
protocol says, and none can exhaust the server: a frame announcing more than MAX_MESSAGE_BYTES
is refused (its bytes are passed over, never held), text that is not JSON gets a parse error,
a request before "initialize" gets -32002, one whose parameters do not fit the method (a
position that is negative, too large or missing, a URI holding a NUL) gets -32602, and a
failure gets an error reply without a traceback. While the served folder is gone, requests
fail with -32803 and say so."""

from __future__ import annotations

import asyncio
import functools
import json
import os
import re
import sys
import threading
from typing import Any, BinaryIO, Callable, TypeVar

from lsprotocol import types as lsp
from pygls.exceptions import JsonRpcException, JsonRpcInvalidParams
from pygls.io_ import StdoutWriter
from pygls.lsp.server import LanguageServer
from pygls.uris import from_fs_path, to_fs_path

from .. import version
from ..query import CodeMap
from ..source import read_sources
from .live import LiveGraph, RootUnavailable
from .tools import QueryError, check_text, source_lines, symbol_span_end

__all__ = ["MAX_MESSAGE_BYTES", "build_language_server", "serve_lsp_stdio"]

#: The largest message read (an editor sends whole files when it opens them; none is this large).
MAX_MESSAGE_BYTES = 64 * 1024 * 1024
#: The longest header line, and the most header lines of one message.
MAX_HEADER_LINE = 8192
MAX_HEADER_LINES = 32
#: What is read of a message's body at once (so a body announced but never sent holds no more).
READ_CHUNK = 1024 * 1024

# JSON-RPC's and the language-server protocol's error codes.
PARSE_ERROR = -32700
INVALID_REQUEST = -32600
INVALID_PARAMS = -32602
SERVER_NOT_INITIALIZED = -32002
REQUEST_FAILED = -32803

#: Symbol types of the document -> LSP symbol kinds.
KINDS: dict[str, lsp.SymbolKind] = {
    "Class": lsp.SymbolKind.Class, "Function": lsp.SymbolKind.Function, "Method": lsp.SymbolKind.Method,
    "Interface": lsp.SymbolKind.Interface, "Struct": lsp.SymbolKind.Struct, "Enum": lsp.SymbolKind.Enum,
    "Namespace": lsp.SymbolKind.Namespace, "Property": lsp.SymbolKind.Property,
    "Constructor": lsp.SymbolKind.Constructor, "Module": lsp.SymbolKind.Module, "Record": lsp.SymbolKind.Class,
    "Delegate": lsp.SymbolKind.Function, "TypeAlias": lsp.SymbolKind.TypeParameter,
    "Constant": lsp.SymbolKind.Constant, "Trait": lsp.SymbolKind.Interface, "Impl": lsp.SymbolKind.Class,
    "Macro": lsp.SymbolKind.Function, "Typedef": lsp.SymbolKind.TypeParameter,
    "Annotation": lsp.SymbolKind.Interface, "Static": lsp.SymbolKind.Variable,
}
WORKSPACE_SYMBOL_LIMIT = 200
#: The longest a request waits for the analysis of the buffers as they are when it comes.
BUFFER_WAIT_SECONDS = 30.0
#: At most this many symbols of the same name answer for a word that names no call.
SAME_NAME_LIMIT = 10
_WORD = re.compile(r"[A-Za-z_$][\w$]*")
_TIER_RANK = {"A": 0, "B": 1, "C": 2}


def _line_range(first: int, last: int | None = None) -> lsp.Range:
    """Whole lines `first`..`last` (1-based, both included)."""
    start = max(first, 1) - 1
    end = max(last if last is not None else first, first)
    return lsp.Range(start=lsp.Position(line=start, character=0), end=lsp.Position(line=end, character=0))


class _Server:
    def __init__(self, live: LiveGraph) -> None:
        self.live = live
        self.root = live.root
        self.real_root = os.path.realpath(live.root)
        #: The line count of each file of one map (the last one asked about).
        self._line_counts: tuple[CodeMap, dict[str, Any]] | None = None

    # -- paths --------------------------------------------------------------------------

    def uri(self, path: str) -> str:
        return from_fs_path(os.path.join(self.root, *path.split("/"))) or ""

    def path(self, uri: str) -> str | None:
        """The repository path of a file URI below the served folder (as given, or with links
        resolved); None for anything else. Nothing is read here."""
        if "\x00" in uri or "%00" in uri:
            raise JsonRpcInvalidParams("Invalid params: the document URI holds a NUL character")
        fs_path = to_fs_path(uri) if uri.startswith("file:") else None
        if not fs_path:
            return None
        for root, candidate in ((self.root, os.path.abspath(fs_path)),
                                (self.real_root, os.path.realpath(fs_path))):
            relative = os.path.relpath(candidate, root)
            if relative != ".." and not relative.startswith(".." + os.sep) and relative != ".":
                return relative.replace(os.sep, "/")
        return None

    # -- items --------------------------------------------------------------------------

    def item(self, code: CodeMap, record: dict[str, Any], data: dict[str, Any] | None = None) -> lsp.CallHierarchyItem:
        line = record.get("line") or 1
        end = symbol_span_end(code, record)
        return lsp.CallHierarchyItem(
            name=record.get("name") or record["id"], kind=KINDS.get(record.get("type") or "", lsp.SymbolKind.Function),
            uri=self.uri(record.get("file") or ""), range=_line_range(line, max(end or line, line)),
            selection_range=_line_range(line), detail=_detail(record), data=data or {"id": record["id"]})

    def location(self, record: dict[str, Any]) -> lsp.Location:
        return lsp.Location(uri=self.uri(record.get("file") or ""), range=_line_range(record.get("line") or 1))

    # -- requests -----------------------------------------------------------------------

    def current(self) -> CodeMap:
        """The graph to answer from, once it has read the buffers as they are now."""
        self.live.wait_for_buffers(BUFFER_WAIT_SECONDS)
        return self.live.current()

    def targets(self, ls: LanguageServer, code: CodeMap, uri: str, position: lsp.Position, *,
                enclosing: bool) -> tuple[str | None, list[dict[str, Any]]]:
        """(the file's path, the symbols meant at a position): the one declared on its line (the
        one named by the word under the cursor when several are), else the callees of the call
        on that line the word names, else the symbols of that name (up to SAME_NAME_LIMIT, this
        file's first), else with `enclosing` the symbol whose declaration encloses the line."""
        path = self.path(uri)
        if path is None:
            return None, []
        line = position.line + 1
        word = self._word(ls, uri, path, line, position.character)
        records = [r for r in code.symbols_in_file(path) if r.get("line")]
        declared = [r for r in records if r["line"] == line]
        if declared:
            named = [r for r in declared if r.get("name") == word]
            return path, [(named or declared)[-1]]
        before = [r for r in records if r["line"] < line]
        if word:
            if before:  # the word is a call on this line: its resolved callees
                callees = [c for c in code.callees(before[-1]["id"]) if c.line == line]
                targets = {c.callee for c in callees if (code.symbol(c.callee) or {}).get("name") == word}
                if targets:
                    return path, [code.symbol(t) or {"id": t} for t in sorted(targets)]
            same_name = code.named(word)
            if same_name:
                same_name.sort(key=lambda r: (r.get("file") != path, r.get("file") or "", r.get("line") or 0))
                return path, same_name[:SAME_NAME_LIMIT]
        if enclosing and before:
            return path, [before[-1]]
        return path, []

    def prepare(self, ls: LanguageServer, params: lsp.CallHierarchyPrepareParams) -> list[lsp.CallHierarchyItem] | None:
        code = self.current()
        _, records = self.targets(ls, code, params.text_document.uri, params.position, enclosing=True)
        return [self.item(code, r) for r in records] or None

    def definition(self, ls: LanguageServer, params: lsp.DefinitionParams) -> list[lsp.Location] | None:
        code = self.current()
        _, records = self.targets(ls, code, params.text_document.uri, params.position, enclosing=False)
        return [self.location(r) for r in records if r.get("file")] or None

    def references(self, ls: LanguageServer, params: lsp.ReferenceParams) -> list[dict[str, Any]] | None:
        """The call sites of the symbols meant (each with its tier, confidence and caller in
        `data`), most confident first; with includeDeclaration, their declarations first."""
        code = self.current()
        _, records = self.targets(ls, code, params.text_document.uri, params.position, enclosing=False)
        if not records:
            return None
        result: list[dict[str, Any]] = []
        seen: set[tuple[str, int, str]] = set()
        if params.context.include_declaration:
            for record in records:
                if record.get("file"):
                    result.append(_location_json(self.location(record), {"id": record["id"]}))
        for record in records:
            for call in code.callers(record["id"]):
                caller = code.symbol(call.caller) or {}
                file = caller.get("file")
                if not file or not call.line or (call.caller, call.line, record["id"]) in seen:
                    continue
                seen.add((call.caller, call.line, record["id"]))
                result.append(_location_json(
                    lsp.Location(uri=self.uri(file), range=_line_range(call.line)),
                    {"id": record["id"], "caller": call.caller, "tier": call.tier,
                     "confidence": call.confidence, "reason": call.reason}))
        return result

    def hover(self, ls: LanguageServer, params: lsp.HoverParams) -> lsp.Hover | None:
        """The symbol meant: its kind and container, its declaration's line, how many call it and
        it calls, and its community."""
        code = self.current()
        path, records = self.targets(ls, code, params.text_document.uri, params.position, enclosing=False)
        if not records:
            return None
        parts = []
        for record in records[:3]:
            parts.append(self._hover_text(ls, code, record))
        if len(records) > 3:
            parts.append(f"... and {len(records) - 3} more of this name")
        return lsp.Hover(contents=lsp.MarkupContent(kind=lsp.MarkupKind.Markdown, value="\n\n---\n\n".join(parts)),
                         range=_line_range(params.position.line + 1) if path else None)

    def _hover_text(self, ls: LanguageServer, code: CodeMap, record: dict[str, Any]) -> str:
        name = record.get("name") or record["id"]
        head = f"**{record.get('type') or 'Symbol'}** `{name}`"
        if record.get("parent"):
            head += f" in `{record['parent']}`"
        lines = [head]
        file, line = record.get("file"), record.get("line") or 0
        if file and line:
            signature = self._line_text(ls, self.uri(file), file, line)
            if signature is not None and signature.strip():
                fence = "```"
                lines.append(f"{fence}{(record.get('language') or '').lower()}\n{signature.strip()}\n{fence}")
            lines.append(f"{file}:{line}")
        callers, callees = code.callers(record["id"]), code.callees(record["id"])
        lines.append(f"{len(callers):,} callers ({len({c.caller for c in callers}):,} symbols), "
                     f"{len(callees):,} callees ({len({c.callee for c in callees}):,} symbols)")
        community = code.community_of(record["id"])
        if community:
            lines.append(f"community {community.get('label') or community.get('id')} "
                         f"({len(community.get('members') or []):,} symbols)")
        if code.pending:
            lines.append("(refresh in progress: communities are those of the previous analysis)")
        return "\n\n".join(lines)

    def _line_text(self, ls: LanguageServer, uri: str, path: str, line: int) -> str | None:
        """Line `line` (1-based) of a file: its buffer's when the editor has it open, else the disk's."""
        document = ls.workspace.text_documents.get(uri)
        if document is not None:
            lines = document.lines
            return lines[line - 1].rstrip("\r\n") if 0 < line <= len(lines) else None
        found = source_lines(self.live, path, line, line)
        return found[0] if found else None

    def _word(self, ls: LanguageServer, uri: str, path: str, line: int, character: int) -> str | None:
        text = self._line_text(ls, uri, path, line)
        if text is None:
            return None
        for match in _WORD.finditer(text):
            if match.start() <= character <= match.end():
                return match.group(0)
        return None

    def incoming(self, params: lsp.CallHierarchyIncomingCallsParams) -> list[lsp.CallHierarchyIncomingCall] | None:
        code = self.current()
        symbol = _item_id(params.item)
        if symbol is None or code.symbol(symbol) is None:
            return None
        grouped: dict[str, list[Any]] = {}
        for call in code.callers(symbol):
            grouped.setdefault(call.caller, []).append(call)
        result = []
        for caller in sorted(grouped):
            calls = grouped[caller]
            record = code.symbol(caller) or {"id": caller}
            result.append(lsp.CallHierarchyIncomingCall(
                from_=self.item(code, record, _call_data(caller, calls)),
                from_ranges=[_line_range(line) for line in sorted({c.line for c in calls if c.line})]))
        return result

    def outgoing(self, params: lsp.CallHierarchyOutgoingCallsParams) -> list[lsp.CallHierarchyOutgoingCall] | None:
        code = self.current()
        symbol = _item_id(params.item)
        if symbol is None or code.symbol(symbol) is None:
            return None
        grouped: dict[str, list[Any]] = {}
        for call in code.callees(symbol):
            grouped.setdefault(call.callee, []).append(call)
        result = []
        for callee in sorted(grouped):
            calls = grouped[callee]
            record = code.symbol(callee) or {"id": callee}
            result.append(lsp.CallHierarchyOutgoingCall(
                to=self.item(code, record, _call_data(callee, calls)),
                from_ranges=[_line_range(line) for line in sorted({c.line for c in calls if c.line})]))
        return result

    def workspace_symbols(self, params: lsp.WorkspaceSymbolParams) -> list[lsp.WorkspaceSymbol]:
        try:
            check_text("the query", params.query)
        except QueryError as error:
            raise JsonRpcInvalidParams(f"Invalid params: {error}") from None
        code = self.current()
        return [lsp.WorkspaceSymbol(name=r.get("name") or r["id"], kind=KINDS.get(r.get("type") or "",
                                                                                  lsp.SymbolKind.Function),
                                    location=self.location(r), container_name=r.get("parent"))
                for r in code.find(params.query, limit=WORKSPACE_SYMBOL_LIMIT) if r.get("file")]

    def document_symbols(self, params: lsp.DocumentSymbolParams) -> list[lsp.DocumentSymbol] | None:
        """The file's symbols as a tree: each member inside the type that declares it."""
        code = self.current()
        path = self.path(params.text_document.uri)
        if path is None:
            return None
        return outline(code.symbols_in_file(path), self.line_count(code, path))

    def line_count(self, code: CodeMap, path: str) -> int | None:
        """The lines of a file as the document counted them (of the text analysed: the buffer's
        for an open file)."""
        cached = self._line_counts
        if cached is None or cached[0] is not code:
            cached = self._line_counts = (code, {f.get("path", ""): f.get("lines") for f in code.files})
        count = cached[1].get(path)
        return count if isinstance(count, int) and count > 0 else None

    # -- buffers ------------------------------------------------------------------------

    def buffer_changed(self, ls: LanguageServer, uri: str, opened: bool = False) -> None:
        """The editor's text of `uri` is the file's contents from now on. A file opened as it is
        on disk needs no buffer (nor a refresh) until it is changed."""
        path = self.path(uri)
        document = ls.workspace.text_documents.get(uri)
        if path is None or document is None:
            return
        text = document.source
        if opened and read_sources(self.live.root, [path], self.live.config).get(path) == text.encode("utf-8"):
            self.live.set_buffer(path, None)
            return
        self.live.set_buffer(path, text)

    def buffer_closed(self, uri: str) -> None:
        path = self.path(uri)
        if path is not None:
            self.live.set_buffer(path, None)


def outline(records: list[dict[str, Any]], last_line: int | None = None) -> list[lsp.DocumentSymbol]:
    """Document symbols of one file's records (by line), nested: a record naming a parent goes
    inside the latest record of that name declared at or before its line. A symbol's range runs
    to the line before the next declaration that is not its member (to `last_line` for the last
    ones, when the file's length is known), and covers its members."""
    records = [r for r in records if r.get("line")]
    # The constructor a class gets without declaring one sits on the class's own line: not in the text.
    declared = {(r.get("name"), r["line"]) for r in records if r.get("type") != "Constructor"}
    records = [r for r in records if r.get("type") != "Constructor" or (r.get("parent"), r["line"]) not in declared]
    ends: list[int | None] = [None] * len(records)
    open_spans: list[int] = []  # records whose span is still open, outermost first
    for number, record in enumerate(records):
        parent = record.get("parent")
        # A declaration that is not a member of the innermost open span closes it (and so on outwards).
        while open_spans and records[open_spans[-1]].get("name") != parent:
            closed = open_spans.pop()
            ends[closed] = record["line"] - 1
        open_spans.append(number)
    for number in open_spans:  # open to the end of the file
        ends[number] = last_line
    nodes: list[lsp.DocumentSymbol] = []
    roots: list[lsp.DocumentSymbol] = []
    latest: dict[str, int] = {}  # name -> the number of the latest record of that name
    parents: list[int | None] = []
    for number, record in enumerate(records):
        line = record["line"]
        end = max(ends[number] or line, line)
        nodes.append(lsp.DocumentSymbol(
            name=record.get("name") or record["id"], detail=_detail(record),
            kind=KINDS.get(record.get("type") or "", lsp.SymbolKind.Function),
            range=_line_range(line, end), selection_range=_line_range(line), children=[]))
        container = latest.get(record.get("parent") or "") if record.get("parent") else None
        parents.append(container)
        # A constructor is named after its class: the class stays its namesakes' container.
        if record.get("name") != record.get("parent"):
            latest[record.get("name") or ""] = number
    for number in reversed(range(len(records))):  # members first: a range grows to cover its members'
        container = parents[number]
        if container is None:
            continue
        node, outer = nodes[number], nodes[container]
        if node.range.end.line > outer.range.end.line:
            outer.range = lsp.Range(start=outer.range.start, end=node.range.end)
    for number, node in enumerate(nodes):
        container = parents[number]
        (nodes[container].children if container is not None else roots).append(node)  # type: ignore[union-attr]
    return roots


def _location_json(location: lsp.Location, data: dict[str, Any]) -> dict[str, Any]:
    """A Location as sent, with `data` beside its uri and range (clients pass over what they do not know)."""
    start, end = location.range.start, location.range.end
    return {"uri": location.uri, "range": {"start": {"line": start.line, "character": start.character},
                                           "end": {"line": end.line, "character": end.character}},
            "data": data}


def _detail(record: dict[str, Any]) -> str:
    parent = record.get("parent")
    kind = record.get("type") or ""
    return f"{kind} in {parent}" if parent else kind


def _item_id(item: lsp.CallHierarchyItem) -> str | None:
    data = item.data
    if isinstance(data, dict):
        symbol = data.get("id")
        if isinstance(symbol, str):
            return symbol
    return None


def _call_data(symbol_id: str, calls: list[Any]) -> dict[str, Any]:
    best = min(calls, key=lambda c: (-c.confidence, _TIER_RANK.get(c.tier, 3), c.line))
    return {"id": symbol_id, "tier": best.tier, "confidence": best.confidence, "reason": best.reason,
            "lines": sorted({c.line for c in calls})}


Handler = TypeVar("Handler", bound=Callable[..., Any])


def _answering(function: Handler) -> Handler:
    """A request handler whose failures are error replies that say what failed, in one line: the
    folder gone (-32803), else the error's type and message (-32603), never a traceback."""

    @functools.wraps(function)
    def handler(*args: Any, **kwargs: Any) -> Any:
        try:
            return function(*args, **kwargs)
        except JsonRpcException:
            raise
        except RootUnavailable as error:
            raise JsonRpcException(str(error), code=REQUEST_FAILED) from None
        except Exception as error:
            raise JsonRpcException(f"{type(error).__name__}: {error}") from None

    return handler  # type: ignore[return-value]


def build_language_server(live: LiveGraph) -> LanguageServer:
    server = LanguageServer("tessaron", version())
    handler = _Server(live)

    @server.feature(lsp.TEXT_DOCUMENT_PREPARE_CALL_HIERARCHY)
    @_answering
    def prepare(ls: LanguageServer, params: lsp.CallHierarchyPrepareParams) -> list[lsp.CallHierarchyItem] | None:
        return handler.prepare(ls, params)

    @server.feature(lsp.CALL_HIERARCHY_INCOMING_CALLS)
    @_answering
    def incoming(ls: LanguageServer, params: lsp.CallHierarchyIncomingCallsParams) -> list[lsp.CallHierarchyIncomingCall] | None:
        return handler.incoming(params)

    @server.feature(lsp.CALL_HIERARCHY_OUTGOING_CALLS)
    @_answering
    def outgoing(ls: LanguageServer, params: lsp.CallHierarchyOutgoingCallsParams) -> list[lsp.CallHierarchyOutgoingCall] | None:
        return handler.outgoing(params)

    @server.feature(lsp.WORKSPACE_SYMBOL)
    @_answering
    def workspace_symbol(ls: LanguageServer, params: lsp.WorkspaceSymbolParams) -> list[lsp.WorkspaceSymbol]:
        return handler.workspace_symbols(params)

    @server.feature(lsp.TEXT_DOCUMENT_DOCUMENT_SYMBOL)
    @_answering
    def document_symbol(ls: LanguageServer, params: lsp.DocumentSymbolParams) -> list[lsp.DocumentSymbol] | None:
        return handler.document_symbols(params)

    @server.feature(lsp.TEXT_DOCUMENT_DEFINITION)
    @_answering
    def definition(ls: LanguageServer, params: lsp.DefinitionParams) -> list[lsp.Location] | None:
        return handler.definition(ls, params)

    @server.feature(lsp.TEXT_DOCUMENT_REFERENCES)
    @_answering
    def references(ls: LanguageServer, params: lsp.ReferenceParams) -> list[dict[str, Any]] | None:
        return handler.references(ls, params)

    @server.feature(lsp.TEXT_DOCUMENT_HOVER)
    @_answering
    def hover(ls: LanguageServer, params: lsp.HoverParams) -> lsp.Hover | None:
        return handler.hover(ls, params)

    # The library keeps the texts (whole or by ranges); these hand them to the graph.
    @server.feature(lsp.TEXT_DOCUMENT_DID_OPEN)
    @_answering
    def did_open(ls: LanguageServer, params: lsp.DidOpenTextDocumentParams) -> None:
        handler.buffer_changed(ls, params.text_document.uri, opened=True)

    @server.feature(lsp.TEXT_DOCUMENT_DID_CHANGE)
    @_answering
    def did_change(ls: LanguageServer, params: lsp.DidChangeTextDocumentParams) -> None:
        handler.buffer_changed(ls, params.text_document.uri)

    @server.feature(lsp.TEXT_DOCUMENT_DID_SAVE)
    @_answering
    def did_save(ls: LanguageServer, params: lsp.DidSaveTextDocumentParams) -> None:
        handler.buffer_changed(ls, params.text_document.uri)

    @server.feature(lsp.TEXT_DOCUMENT_DID_CLOSE)
    @_answering
    def did_close(ls: LanguageServer, params: lsp.DidCloseTextDocumentParams) -> None:
        handler.buffer_closed(params.text_document.uri)

    return server


def serve_lsp_stdio(live: LiveGraph, stdin: BinaryIO | None = None, stdout: BinaryIO | None = None) -> None:
    """Serves on stdin/stdout until the client exits (or closes stdin)."""
    server = build_language_server(live)
    stop = server._stop_event = threading.Event()  # what the library's shutdown sets
    writer = StdoutWriter(stdout or sys.stdout.buffer)
    server.protocol.set_writer(writer)
    try:
        asyncio.run(_serve_messages(server, stdin or sys.stdin.buffer, writer, stop))
    except (BrokenPipeError, KeyboardInterrupt, SystemExit):  # the client went, or said "exit"
        pass
    finally:
        server.shutdown()  # type: ignore[no-untyped-call]


class _Frame:
    """What one read of the input gave: a message's body, a message refused (its size, or what
    was wrong with its header), or the end of the input."""

    def __init__(self, body: bytes | None = None, refused: str | None = None, skip: int = 0) -> None:
        self.body = body
        self.refused = refused
        self.skip = skip


def read_frame(stream: BinaryIO) -> _Frame | None:
    """Reads one message of the base protocol (header lines, a blank line, a body of
    Content-Length bytes); None at the end of the input. Nothing larger than MAX_MESSAGE_BYTES
    or MAX_HEADER_LINE is ever held: a larger body is refused with the number of bytes to pass
    over, a longer header line is passed over up to its end."""
    length: int | None = None
    problem: str | None = None
    headers = 0
    while True:
        line = stream.readline(MAX_HEADER_LINE + 1)
        if not line:
            return None
        if len(line) > MAX_HEADER_LINE and not line.endswith(b"\n"):
            while line and not line.endswith(b"\n"):  # the rest of the line, a piece at a time
                line = stream.readline(MAX_HEADER_LINE + 1)
            problem = problem or f"a header line is longer than {MAX_HEADER_LINE:,} bytes"
            continue
        text = line.strip()
        if not text:
            if headers == 0 and problem is None:
                continue  # blank lines between messages
            break
        headers += 1
        if headers > MAX_HEADER_LINES:  # read on to the blank line that ends them, one line at a time
            problem = problem or f"more than {MAX_HEADER_LINES} header lines"
        name, colon, value = text.partition(b":")
        if not colon:
            problem = problem or "a header line is not 'Name: value'"
        elif name.strip().lower() == b"content-length":
            value = value.strip()
            if not value.isdigit() or len(value) > 20:
                problem = problem or "Content-Length is not a whole number"
            else:
                length = int(value)
    if problem is None and length is None:
        problem = "no Content-Length header"
    if problem is not None:  # the body announced, if any, is passed over with the header
        return _Frame(refused=f"Parse error: {problem}", skip=length or 0)
    assert length is not None
    if length > MAX_MESSAGE_BYTES:
        return _Frame(refused=f"Invalid request: a message of {length:,} bytes is larger than the "
                              f"{MAX_MESSAGE_BYTES:,} bytes read", skip=length)
    pieces, left = [], length
    while left:
        piece = stream.read(min(left, READ_CHUNK))
        if not piece:
            return None
        pieces.append(piece)
        left -= len(piece)
    return _Frame(body=b"".join(pieces))


def pass_over(stream: BinaryIO, count: int) -> None:
    """Reads and drops `count` bytes (or up to the end of the input), a piece at a time."""
    while count > 0:
        piece = stream.read(min(count, READ_CHUNK))
        if not piece:
            return
        count -= len(piece)


async def _serve_messages(server: LanguageServer, stdin: BinaryIO, writer: StdoutWriter,
                          stop: threading.Event) -> None:
    """Reads messages on a worker thread and hands each to the protocol on the event loop's own."""
    loop = asyncio.get_running_loop()
    executor = server.thread_pool
    gate = _Gate(server, writer)
    while not stop.is_set():
        frame = await loop.run_in_executor(executor, read_frame, stdin)
        if frame is None:
            return
        if frame.body is None:
            gate.reply(None, PARSE_ERROR if frame.refused and frame.refused.startswith("Parse") else INVALID_REQUEST,
                       frame.refused or "")
            if frame.skip:
                await loop.run_in_executor(executor, pass_over, stdin, frame.skip)
            continue
        gate.handle(frame.body)


class _Gate:
    """Hands the protocol only messages it can take: a reply for each request it cannot."""

    def __init__(self, server: LanguageServer, writer: StdoutWriter) -> None:
        self.protocol = server.protocol
        self.writer = writer
        self.initialized = False

    def reply(self, request_id: Any, code: int, message: str) -> None:
        body = json.dumps({"jsonrpc": "2.0", "id": request_id, "error": {"code": code, "message": message}})
        data = body.encode("utf-8")
        self.writer.write(b"Content-Length: %d\r\n\r\n%s" % (len(data), data))

    def handle(self, body: bytes) -> None:
        try:
            data = json.loads(body)
        except (ValueError, RecursionError):  # not JSON, not UTF-8, nested past the parser's depth
            self.reply(None, PARSE_ERROR, "Parse error: the message is not JSON text")
            return
        if not isinstance(data, dict) or data.get("jsonrpc") != "2.0":
            self.reply(_request_id(data), INVALID_REQUEST, "Invalid request: not a JSON-RPC 2.0 message")
            return
        method = data.get("method")
        request = "id" in data and method is not None
        request_id = _request_id(data)
        if "id" in data and request_id is None and method is not None:
            self.reply(None, INVALID_REQUEST, "Invalid request: the id must be a number or a string")
            return
        if method is not None and not isinstance(method, str):
            if request:
                self.reply(request_id, INVALID_REQUEST, "Invalid request: the method must be a string")
            return
        if not self.initialized and method not in ("initialize", "exit"):
            if request:
                self.reply(request_id, SERVER_NOT_INITIALIZED,
                           "the server is not initialized: send initialize first")
            return  # a notification before initialize is dropped
        if request and getattr(self.protocol, "_shutdown", False):
            self.reply(request_id, INVALID_REQUEST, "Invalid request: the server is shutting down")
            return
        try:
            message = json.loads(body, object_hook=self.protocol.structure_message)
        except (JsonRpcException, Exception) as error:
            if request:
                self.reply(request_id, INVALID_PARAMS, f"Invalid params for {method}: {_params_problem(error)}")
            return  # a notification that does not fit is passed over
        if method == "initialize":
            self.initialized = True
        self.protocol.handle_message(message)


def _request_id(data: object) -> int | str | None:
    if isinstance(data, dict):
        value = data.get("id")
        if isinstance(value, str) or (isinstance(value, int) and not isinstance(value, bool)):
            return value
    return None


def _params_problem(error: BaseException) -> str:
    """What did not fit in a message's parameters, in a line (the validation's own words)."""
    cause = error.__cause__ or error
    try:
        from cattrs import transform_error

        problems = transform_error(cause)
    except Exception:
        problems = []
    if problems:
        shown = "; ".join(str(problem) for problem in problems[:3])
        return shown + (f" (and {len(problems) - 3} more)" if len(problems) > 3 else "")
    return f"{type(cause).__name__}: {cause}".splitlines()[0]
