"""The language-server front end: the call hierarchy (prepare, incoming and outgoing calls),
workspace symbol search and each file's symbols, for every language the engine reads.

Positions: the document knows the line a symbol is declared on and the line of each call, not
columns, so ranges cover whole lines. A symbol's range runs from its declaration to the line
before the next declaration of the file that is not one of its members. A call hierarchy item
carries {"id", "tier", "confidence"} in `data` (the best call when several link two symbols)."""

from __future__ import annotations

import os
import re
from typing import Any

from lsprotocol import types as lsp
from pygls.lsp.server import LanguageServer
from pygls.uris import from_fs_path, to_fs_path

from .. import version
from ..query import CodeMap
from .live import LiveGraph
from .tools import source_lines, symbol_span_end

__all__ = ["build_language_server", "serve_lsp_stdio"]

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

    # -- paths --------------------------------------------------------------------------

    def uri(self, path: str) -> str:
        return from_fs_path(os.path.join(self.root, *path.split("/"))) or ""

    def path(self, uri: str) -> str | None:
        """The repository path of a file URI below the served folder (as given, or with links
        resolved); None for anything else. Nothing is read here."""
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

    def prepare(self, ls: LanguageServer, params: lsp.CallHierarchyPrepareParams) -> list[lsp.CallHierarchyItem] | None:
        code = self.live.current()
        path = self.path(params.text_document.uri)
        if path is None:
            return None
        line = params.position.line + 1
        word = self._word(ls, params.text_document.uri, path, line, params.position.character)
        records = [r for r in code.symbols_in_file(path) if r.get("line")]
        declared = [r for r in records if r["line"] == line]
        if declared:
            named = [r for r in declared if r.get("name") == word]
            return [self.item(code, (named or declared)[-1])]
        enclosing = [r for r in records if r["line"] < line]
        if word:
            if enclosing:  # the word is a call on this line: its resolved callees
                callees = [c for c in code.callees(enclosing[-1]["id"]) if c.line == line]
                targets = {c.callee for c in callees if (code.symbol(c.callee) or {}).get("name") == word}
                if targets:
                    return [self.item(code, code.symbol(t) or {"id": t}) for t in sorted(targets)]
            same_name = code.named(word)
            if same_name:
                same_name.sort(key=lambda r: (r.get("file") != path, r.get("file") or "", r.get("line") or 0))
                return [self.item(code, r) for r in same_name[:10]]
        if enclosing:
            return [self.item(code, enclosing[-1])]
        return None

    def _word(self, ls: LanguageServer, uri: str, path: str, line: int, character: int) -> str | None:
        text: str | None = None
        document = ls.workspace.text_documents.get(uri)
        if document is not None:
            lines = document.lines
            text = lines[line - 1] if 0 < line <= len(lines) else None
        else:
            found = source_lines(self.live, path, line, line)
            text = found[0] if found else None
        if text is None:
            return None
        for match in _WORD.finditer(text):
            if match.start() <= character <= match.end():
                return match.group(0)
        return None

    def incoming(self, params: lsp.CallHierarchyIncomingCallsParams) -> list[lsp.CallHierarchyIncomingCall] | None:
        code = self.live.current()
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
        code = self.live.current()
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
        code = self.live.current()
        return [lsp.WorkspaceSymbol(name=r.get("name") or r["id"], kind=KINDS.get(r.get("type") or "",
                                                                                  lsp.SymbolKind.Function),
                                    location=self.location(r), container_name=r.get("parent"))
                for r in code.find(params.query, limit=WORKSPACE_SYMBOL_LIMIT) if r.get("file")]

    def document_symbols(self, params: lsp.DocumentSymbolParams) -> list[lsp.SymbolInformation] | None:
        code = self.live.current()
        path = self.path(params.text_document.uri)
        if path is None:
            return None
        return [lsp.SymbolInformation(name=r.get("name") or r["id"],
                                      kind=KINDS.get(r.get("type") or "", lsp.SymbolKind.Function),
                                      location=self.location(r), container_name=r.get("parent"))
                for r in code.symbols_in_file(path)]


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


def build_language_server(live: LiveGraph) -> LanguageServer:
    server = LanguageServer("tessaron", version())
    handler = _Server(live)

    @server.feature(lsp.TEXT_DOCUMENT_PREPARE_CALL_HIERARCHY)
    def prepare(ls: LanguageServer, params: lsp.CallHierarchyPrepareParams) -> list[lsp.CallHierarchyItem] | None:
        return handler.prepare(ls, params)

    @server.feature(lsp.CALL_HIERARCHY_INCOMING_CALLS)
    def incoming(ls: LanguageServer, params: lsp.CallHierarchyIncomingCallsParams) -> list[lsp.CallHierarchyIncomingCall] | None:
        return handler.incoming(params)

    @server.feature(lsp.CALL_HIERARCHY_OUTGOING_CALLS)
    def outgoing(ls: LanguageServer, params: lsp.CallHierarchyOutgoingCallsParams) -> list[lsp.CallHierarchyOutgoingCall] | None:
        return handler.outgoing(params)

    @server.feature(lsp.WORKSPACE_SYMBOL)
    def workspace_symbol(ls: LanguageServer, params: lsp.WorkspaceSymbolParams) -> list[lsp.WorkspaceSymbol]:
        return handler.workspace_symbols(params)

    @server.feature(lsp.TEXT_DOCUMENT_DOCUMENT_SYMBOL)
    def document_symbol(ls: LanguageServer, params: lsp.DocumentSymbolParams) -> list[lsp.SymbolInformation] | None:
        return handler.document_symbols(params)

    return server


def serve_lsp_stdio(live: LiveGraph) -> None:
    """Serves on stdin/stdout until the client exits."""
    build_language_server(live).start_io()
