"""The language server with an editor's session (pygls's client over stdio): unsaved buffers
(opened, changed whole or by ranges, saved, closed), definitions, references, hovers and the
nested outline of a file."""

import asyncio
from pathlib import Path

import pytest

from serve_fixture import LANGUAGES, SERVE, files, stop_lsp_client

pytest.importorskip("pygls")
pytest.importorskip("watchfiles")

from lsprotocol import types as lsp  # noqa: E402
from pygls.lsp.client import LanguageClient  # noqa: E402

from tessaron.serve.live import LiveGraph  # noqa: E402

STORE = "app/store.py"
SERVICE = "app/service.py"

#: Classes with members, for the outline: path -> source.
NESTED = {
    "py/shapes.py": ("class Shape:\n    def area(self):\n        return 0\n\n    def scale(self, k):\n"
                     "        return self.area() * k\n\n\ndef build():\n    return Shape()\n"),
    "ts/queue.ts": ("export class Queue {\n  push(x: number) {\n    this.size();\n  }\n\n  size() {\n"
                    "    return 0;\n  }\n}\n\nexport function make() {\n  return new Queue();\n}\n"),
}

#: The line (1-based) of the call from caller to callee in each file of LANGUAGES.
CALL_LINES = {"web/main.ts": 2, "cs/Orders.cs": 4, "java/Cart.java": 3, "go/util.go": 4, "rs/lib.rs": 2,
              "c/io.c": 4, "cpp/shape.cpp": 6, "vb/Billing.vb": 3, "py/tool.py": 2}


@pytest.fixture
def repo(make_repo):
    return make_repo({**files(), **NESTED})


class Editor:
    """A language client on `tessaron serve --lsp`, with the requests the tests make."""

    def __init__(self, client: LanguageClient, repo: Path) -> None:
        self.client = client
        self.repo = repo
        self.versions: dict[str, int] = {}

    def uri(self, path: str) -> str:
        return (self.repo / path).as_uri()

    def document(self, path: str) -> lsp.TextDocumentIdentifier:
        return lsp.TextDocumentIdentifier(uri=self.uri(path))

    def position(self, path: str, line: int, character: int = 0) -> dict:
        return {"text_document": self.document(path), "position": lsp.Position(line=line - 1, character=character)}

    def open(self, path: str, text: str) -> None:
        self.versions[path] = 1
        self.client.text_document_did_open(lsp.DidOpenTextDocumentParams(text_document=lsp.TextDocumentItem(
            uri=self.uri(path), language_id="text", version=1, text=text)))

    def change(self, path: str, *changes) -> None:
        self.versions[path] += 1
        self.client.text_document_did_change(lsp.DidChangeTextDocumentParams(
            text_document=lsp.VersionedTextDocumentIdentifier(uri=self.uri(path), version=self.versions[path]),
            content_changes=list(changes)))

    def close(self, path: str) -> None:
        self.client.text_document_did_close(lsp.DidCloseTextDocumentParams(text_document=self.document(path)))

    async def incoming(self, path: str, line: int, character: int = 0) -> list[str]:
        """The names of the callers of the symbol at a position."""
        items = await self.client.text_document_prepare_call_hierarchy_async(
            lsp.CallHierarchyPrepareParams(**self.position(path, line, character)))
        assert items, (path, line)
        calls = await self.client.call_hierarchy_incoming_calls_async(lsp.CallHierarchyIncomingCallsParams(
            item=items[0]))
        return sorted(c.from_.name for c in calls or [])

    async def references(self, path: str, line: int, character: int = 0, declaration: bool = False):
        found = await self.client.text_document_references_async(lsp.ReferenceParams(
            **self.position(path, line, character), context=lsp.ReferenceContext(include_declaration=declaration)))
        return [(Path(l.uri[len("file://"):]).relative_to(self.repo).as_posix(), l.range.start.line + 1)
                for l in found or []]

    async def definition(self, path: str, line: int, character: int = 0):
        found = await self.client.text_document_definition_async(lsp.DefinitionParams(
            **self.position(path, line, character)))
        if isinstance(found, lsp.Location):
            found = [found]
        return [(Path(l.uri[len("file://"):]).relative_to(self.repo).as_posix(), l.range.start.line + 1)
                for l in found or []]

    async def hover(self, path: str, line: int, character: int = 0) -> str | None:
        found = await self.client.text_document_hover_async(lsp.HoverParams(**self.position(path, line, character)))
        return found.contents.value if found else None

    async def outline(self, path: str) -> list:
        symbols = await self.client.text_document_document_symbol_async(lsp.DocumentSymbolParams(
            text_document=self.document(path)))

        def tree(symbol):
            return (symbol.name, symbol.range.start.line + 1, symbol.range.end.line,
                    [tree(child) for child in symbol.children or []])

        return [tree(s) for s in symbols or []]


def run_session(repo, body, *extra):
    """Runs `body(editor)` in a session with `tessaron serve REPO --lsp`."""

    async def session():
        client = LanguageClient("tessaron-test", "1")
        await client.start_io(*SERVE, str(repo), "--lsp", "-q", *extra)
        try:
            await client.initialize_async(lsp.InitializeParams(capabilities=lsp.ClientCapabilities(),
                                                               root_uri=Path(repo).as_uri()))
            client.initialized(lsp.InitializedParams())
            await body(Editor(client, Path(repo)))
            await client.shutdown_async(None)
            client.exit(None)
        finally:
            await stop_lsp_client(client)

    asyncio.run(session())


def test_unsaved_edits_show_in_calls_and_references_and_closing_brings_back_the_disk(repo):
    disk = {path: (repo / path).read_bytes() for path in (STORE, SERVICE)}
    store = (repo / STORE).read_text()

    async def body(editor: Editor):
        assert await editor.incoming(STORE, 1) == ["handle"]
        # Opened with a caller the disk does not have: it shows at once.
        editor.open(STORE, store + "\n\ndef audit(order):\n    return save(order)\n")
        assert await editor.incoming(STORE, 1) == ["audit", "handle"]
        assert await editor.references(STORE, 1) == [(SERVICE, 6), (STORE, 10)]
        # A change by range: audit() now calls write(), not save().
        editor.change(STORE, lsp.TextDocumentContentChangePartial(
            range=lsp.Range(start=lsp.Position(line=9, character=11), end=lsp.Position(line=9, character=15)),
            text="write"))
        assert await editor.incoming(STORE, 1) == ["handle"]
        assert await editor.incoming(STORE, 5) == ["audit", "save"]
        # A whole text, then saved unchanged on disk: the buffer still counts.
        editor.change(STORE, lsp.TextDocumentContentChangeWholeDocument(
            text="def save(order):\n    return order\n\n\ndef write(order):\n    return save(order)\n"))
        assert await editor.incoming(STORE, 1) == ["handle", "write"]
        editor.client.text_document_did_save(lsp.DidSaveTextDocumentParams(text_document=editor.document(STORE)))
        assert await editor.incoming(STORE, 5) == []
        # A second file's buffer: handle() stops calling save().
        service = (repo / SERVICE).read_text()
        editor.open(SERVICE, service.replace("return save(order)", "return order"))
        assert await editor.references(STORE, 1) == [(STORE, 6)]
        editor.close(STORE)
        assert await editor.incoming(STORE, 1) == []
        editor.close(SERVICE)
        assert await editor.incoming(STORE, 1) == ["handle"]
        assert await editor.incoming(STORE, 5) == ["save"]

    run_session(repo, body)
    assert {path: (repo / path).read_bytes() for path in disk} == disk  # nothing written


def test_buffers_in_every_language(repo):
    """A buffer that renames the call away leaves the callee without callers; closing it brings the
    caller back."""

    async def body(editor: Editor):
        problems = []
        for path, source, caller, callee, line in LANGUAGES:
            call_line = CALL_LINES[path]
            text = source.splitlines(keepends=True)[call_line - 1]
            start, end = text.index(callee), text.rindex(callee) + len(callee)  # every call on the line
            editor.open(path, source)
            editor.change(path, lsp.TextDocumentContentChangePartial(
                range=lsp.Range(start=lsp.Position(line=call_line - 1, character=start),
                                end=lsp.Position(line=call_line - 1, character=end)),
                text="elsewhere"))
            edited = await editor.incoming(path, line)
            editor.close(path)
            restored = await editor.incoming(path, line)
            if (edited, restored) != ([], [caller]):
                problems.append((path, edited, restored))
        assert not problems

    run_session(repo, body)


def test_definition_references_hover_and_nested_outline(repo):
    async def body(editor: Editor):
        # From a call to its callee (across an import), from a declaration to itself; a word in
        # a body that names nothing has no definition.
        assert await editor.definition(SERVICE, 6, character=12) == [(STORE, 1)]
        assert await editor.definition(SERVICE, 5, character=5) == [(SERVICE, 9)]
        assert await editor.definition(STORE, 1, character=5) == [(STORE, 1)]
        assert await editor.definition(SERVICE, 6, character=18) == []
        for path, _, caller, callee, line in LANGUAGES:
            call_line = CALL_LINES[path]
            character = next(l for n, l in enumerate((editor.repo / path).read_text().splitlines(), 1)
                             if n == call_line).index(callee) + 1
            assert await editor.definition(path, call_line, character) == [(path, line)], path
            assert await editor.references(path, line) == [(path, call_line)], path

        # References: the call sites, with the tier in the data; the declaration when asked.
        assert await editor.references(STORE, 1, declaration=True) == [(STORE, 1), (SERVICE, 6)]
        assert await editor.references(STORE, 5) == [(STORE, 2)]

        # Hover: kind, declaration line, counts and community.
        text = await editor.hover(STORE, 1, character=5)
        assert "**Function** `save`" in text and "def save(order):" in text
        assert "1 callers (1 symbols), 1 callees (1 symbols)" in text and "community" in text
        assert await editor.hover(SERVICE, 2, character=0) is None  # a blank line

        # Members inside their classes, ranges covering them.
        assert await editor.outline("py/shapes.py") == [
            ("Shape", 1, 8, [("area", 2, 4, []), ("scale", 5, 8, [])]), ("build", 9, 10, [])]
        assert await editor.outline("ts/queue.ts") == [
            ("Queue", 1, 10, [("push", 2, 5, []), ("size", 6, 10, [])]), ("make", 11, 13, [])]
        assert await editor.outline("cs/Orders.cs") == [
            ("Shop", 1, 10, [("Orders", 2, 10, [("Place", 3, 6, []), ("Check", 7, 10, [])])])]
        java = await editor.outline("java/Cart.java")
        assert [(name, [c[0] for c in children]) for name, _, _, children in java] == [("Cart", ["add", "total"])]

    run_session(repo, body)


def test_buffers_are_read_in_place_of_the_files_and_never_written(repo):
    """On the graph itself: a buffer counts for a file of the tree only, and each reference
    carries its call's tier and confidence."""
    from types import SimpleNamespace

    from tessaron.serve.lsp_front import _Server

    live = LiveGraph(repo)
    live.refresh()
    editor = SimpleNamespace(workspace=SimpleNamespace(text_documents={}))
    server = _Server(live)
    [reference] = server.references(editor, lsp.ReferenceParams(
        text_document=lsp.TextDocumentIdentifier(uri=server.uri(STORE)), position=lsp.Position(line=0, character=4),
        context=lsp.ReferenceContext(include_declaration=False)))
    assert reference["uri"] == server.uri(SERVICE) and reference["range"]["start"]["line"] == 5
    assert reference["data"]["tier"] == "A" and 0 < reference["data"]["confidence"] <= 1
    assert live.current().symbol(reference["data"]["caller"])["name"] == "handle"

    assert [c.caller for c in live.current().callers(live.current().named("save")[0]["id"])]
    source = (repo / STORE).read_text()
    live.set_buffer(STORE, source + "\n\ndef audit(order):\n    return save(order)\n")
    live.set_buffer("missing.py", "def ghost():\n    pass\n")  # no such file: not analysed
    assert live.wait_for_buffers(60)
    code = live.current()
    assert sorted(code.symbol(c.caller)["name"] for c in code.callers(code.named("save")[0]["id"])) == [
        "audit", "handle"]
    assert not code.named("ghost") and sorted(live.buffers) == [STORE, "missing.py"]
    assert (repo / STORE).read_text() == source
    live.set_buffer(STORE, None)
    live.set_buffer("missing.py", None)
    assert live.wait_for_buffers(60)
    code = live.current()
    assert not code.named("audit") and live.buffers == {}
    assert [code.symbol(c.caller)["name"] for c in code.callers(code.named("save")[0]["id"])] == ["handle"]


def test_outline_keeps_members_in_their_class_beside_constructors():
    """A declared constructor is named after its class and must not swallow the members after
    it; the constructor a class gets without declaring one (on the class's line) is not shown."""
    from tessaron.serve.lsp_front import outline

    records = [
        {"id": "A.java:A", "name": "A", "type": "Class", "line": 1, "parent": None},
        {"id": "A.java:A.A", "name": "A", "type": "Constructor", "line": 2, "parent": "A"},
        {"id": "A.java:A.run", "name": "run", "type": "Method", "line": 4, "parent": "A"},
        {"id": "A.java:B", "name": "B", "type": "Class", "line": 7, "parent": None},
        {"id": "A.java:B.go", "name": "go", "type": "Method", "line": 8, "parent": "B"},
        {"id": "A.java:B.B", "name": "B", "type": "Constructor", "line": 7, "parent": "B"},
    ]
    shape = [(node.name, [child.name for child in node.children]) for node in outline(records, last_line=10)]
    assert shape == [("A", ["A", "run"]), ("B", ["go"])]
