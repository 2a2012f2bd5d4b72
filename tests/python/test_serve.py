"""`tessaron serve`: the tools on the warm graph, the watcher, and real client sessions over the
model-context protocol (stdio and HTTP) and the language-server protocol."""

import asyncio
import os
import re
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import tessaron
from serve_fixture import LANGUAGES, SERVE, HttpServe, files, post, stop_lsp_client, wait_for

pytest.importorskip("mcp")
pytest.importorskip("pygls")
pytest.importorskip("watchfiles")

from tessaron.serve.live import LiveGraph  # noqa: E402
from tessaron.serve.tools import QueryError, ServeTools  # noqa: E402
from tessaron.serve.watch import Watcher, ignored_path  # noqa: E402

STORE = "app/store.py"


@pytest.fixture
def repo(make_repo):
    return make_repo(files())


def add_caller(repo, name="audit"):
    """A new function in app/store.py that calls save()."""
    path = repo / STORE
    path.write_text(path.read_text() + f"\n\ndef {name}(order):\n    return save(order)\n")


# -- the tools, on a LiveGraph ------------------------------------------------------------

def test_tools_answer_bounded_and_refresh_shows_the_edit(repo):
    live = LiveGraph(repo)
    first = live.refresh()
    assert first.generation == 1 and STORE in first.added
    tools = ServeTools(live)

    callers = tools.callers("save", file=STORE)
    assert [c["symbol"]["name"] for c in callers["items"]] == ["handle"]
    assert callers["items"][0]["file"] == "app/service.py" and callers["items"][0]["line"] == 6
    assert tools.callees("handle")["total"] == 2
    # Bounded: total tells how many, items at most `limit`.
    found = tools.find_symbols("e", limit=2)
    assert len(found["items"]) == 2 and found["total"] > 2 and found["truncated"]
    impact = tools.impact("write", limit=1)
    assert (impact["total"], impact["truncated"], impact["items"][0]["symbol"]["name"]) == (2, True, "save")
    path = tools.shortest_path("handle", "write")
    assert [n["name"] for n in path["nodes"]] == ["handle", "save", "write"] and path["length"] == 2
    assert not tools.shortest_path("write", "handle")["found"]

    shown = tools.show_symbol("save", file=STORE)
    assert shown["source"]["lines"] == ["def save(order):", "    return write(order)"]
    assert (shown["callers"], shown["callees"]) == (1, 1)
    outline = tools.file_outline("service.py")  # a trailing part of the path is enough
    assert outline["path"] == "app/service.py" and [i["name"] for i in outline["items"]] == ["handle", "check"]
    assert outline["imports"]["items"] == [STORE]
    overview = tools.overview()
    assert overview["symbols"] > 0 and {l["language"] for l in overview["languages"]} >= {"Python", "VB.NET"}
    app = next(f for f in overview["folders"] if f["path"] == "app")
    assert app["files"] == 3 and app["calls_within"] >= 3
    # The share of its calls resolved through imports or types, and the folders resolved least.
    assert 0 <= app["calls_resolved"] <= 1
    assert all(0 <= f["calls_resolved"] <= 1 for f in overview["least_resolved"])

    add_caller(repo)
    (repo / "app/service.py").unlink()
    live.refresh()
    change = tools.changes()
    assert (change["generation"], change["modified"]["items"], change["removed"]["items"]) == (
        2, [STORE], ["app/service.py"])
    assert change["symbols_added"]["items"] == [r["id"] for r in live.current().named("audit")]
    assert len(change["symbols_removed"]["items"]) == 2
    assert [c["symbol"]["name"] for c in tools.callers("save", file=STORE)["items"]] == ["audit"]


def test_an_edit_is_answered_pending_before_the_document_and_a_failed_refresh_keeps_the_graph(repo, monkeypatch):
    live = LiveGraph(repo)
    live.refresh()
    tools = ServeTools(live)
    settled = live.current()
    assert tools.callers("save", file=STORE)["pending"] is False
    seen = {}
    refresh = live.workspace.refresh

    def watched(calls_ready):
        def early(delta):
            calls_ready(delta)  # the live graph swaps in the patched map here
            answer = tools.callers("save", file=STORE)
            seen.update(pending=answer["pending"], callers=sorted(c["symbol"]["name"] for c in answer["items"]),
                        overview=tools.overview()["pending"], communities=live.current().communities)
        return refresh(calls_ready=early)

    monkeypatch.setattr(live.workspace, "refresh", watched)
    add_caller(repo)
    live.refresh()
    # Before communities and flows: the new caller, flagged pending, on the previous communities.
    assert seen == {"pending": True, "callers": ["audit", "handle"], "overview": True,
                    "communities": settled.communities}
    answer = tools.callers("save", file=STORE)
    assert answer["pending"] is False and sorted(c["symbol"]["name"] for c in answer["items"]) == ["audit", "handle"]
    assert live.current() is live.settled

    def stopped(calls_ready):
        def early(delta):
            calls_ready(delta)
            raise KeyboardInterrupt
        return refresh(calls_ready=early)

    monkeypatch.setattr(live.workspace, "refresh", stopped)
    before = live.current()
    add_caller(repo, "audit2")
    with pytest.raises(KeyboardInterrupt):
        live.refresh()
    assert live.current() is before and not tools.callers("save", file=STORE)["pending"]


@pytest.fixture(scope="module")
def ambiguous_tools(tmp_path_factory):
    """The fixture repository with a second function named save."""
    root = tmp_path_factory.mktemp("ambiguous")
    for path, text in {**files(), "app/other.py": "def save():\n    pass\n"}.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text)
    live = LiveGraph(root)
    live.refresh()
    return ServeTools(live)


@pytest.mark.parametrize("call, message", [
    (lambda t: t.callers("nothing_like_this"), "no symbol 'nothing_like_this'"),
    (lambda t: t.callers("save"), "'save' matches 2 symbols"),
    (lambda t: t.callers("write", min_tier="Z"), "unknown tier"),
    (lambda t: t.find_symbols("save", limit=0), "limit must be"),
    (lambda t: t.file_outline("missing.py"), "no file"),
    (lambda t: t.impact("write", depth=0), "depth must be"),
])
def test_tools_refuse_with_one_clear_message(ambiguous_tools, call, message):
    with pytest.raises(QueryError, match=re.escape(message)):
        call(ambiguous_tools)


# -- the watcher --------------------------------------------------------------------------

@pytest.mark.parametrize("path, is_dir, ignored", [
    ("src/a.py", None, False),
    (".eslintrc", False, False),            # hidden files are read
    (".github/workflows/x.yml", None, True),  # hidden folders are not
    (".cache", True, True),
    ("src/node_modules/x/index.js", None, True),
    ("bin", True, True),
    ("docs/build/x.py", None, True),
    ("../outside.py", None, True),
    ("custom/x.py", None, True),             # an --exclude name
])
def test_ignored_paths(path, is_dir, ignored):
    excluded = set(tessaron.cli.EXCLUDED_NAMES) | {"custom"}
    assert ignored_path(path, excluded, is_dir=is_dir) is ignored


def test_large_blocks_setting_of_a_serving_process():
    from tessaron._tessaron_native import map_large_blocks_apart

    if sys.platform.startswith("linux") and os.confstr("CS_GNU_LIBC_VERSION"):
        assert map_large_blocks_apart(256 * 1024) is True
    for bad, error in ((0, ValueError), (-1, ValueError), ("1", TypeError)):
        with pytest.raises(error):
            map_large_blocks_apart(bad)


def test_a_serving_process_lets_go_of_each_map_a_refresh_replaced(repo, monkeypatch):
    """The server's own loop (signals, watcher, front ends) keeps no earlier map alive: after an
    edit is refreshed, the first analysis's map is gone."""
    import gc
    import weakref

    from tessaron.cli import build_parser
    from tessaron.serve import cli as serve_cli

    seen: dict[str, object] = {}

    def front_ends(args, live, token, stop, say, editor):
        def front():
            try:
                first = weakref.ref(live.current())
                add_caller(repo)
                seen["refreshed"] = wait_for(lambda: live.change is not None and live.change.generation >= 2)
                gc.collect()
                seen["first map alive"] = first() is not None
            finally:
                stop.set(0)

        return [front]

    def leave(code):
        raise SystemExit(code)

    monkeypatch.setattr(serve_cli, "_front_ends", front_ends)
    monkeypatch.setattr(serve_cli, "_leave", leave)
    args = build_parser().parse_args(["serve", str(repo), "-q"])
    with pytest.raises(SystemExit) as done:
        args.func(args)
    assert done.value.code == 0 and seen == {"refreshed": True, "first map alive": False}


def test_burst_of_events_is_coalesced_and_ignored_paths_never_count(tmp_path):
    batches = []
    done = threading.Event()

    def on_change(paths):
        batches.append(paths)
        time.sleep(0.2)  # a refresh takes time; events meanwhile gather into the next batch
        if len({path for batch in batches for path in batch}) >= 10_000:
            done.set()

    (tmp_path / "burst").mkdir()
    (tmp_path / "node_modules").mkdir()
    (tmp_path / ".git").mkdir()
    watcher = Watcher(str(tmp_path), on_change).start()
    try:
        for folder in ("node_modules", ".git"):
            (tmp_path / folder / "ignored.txt").write_text("x")
        for number in range(10_000):
            (tmp_path / "burst" / f"f{number}.py").write_text("x = 1\n")
        assert done.wait(30), f"{len({p for b in batches for p in b})} paths seen"
    finally:
        watcher.stop()
    # A file written just as a batch closes may show again in the next one; none is lost.
    seen = {path for batch in batches for path in batch}
    assert seen == {f"burst/f{number}.py" for number in range(10_000)}
    assert len(batches) <= 10, f"{len(batches)} refreshes for one burst"


# -- model-context protocol sessions -------------------------------------------------------

TOOL_CALLS = {
    "find_symbols": {"query": "sav"},
    "show_symbol": {"symbol": "save", "file": STORE},
    "callers": {"symbol": "save", "file": STORE},
    "callees": {"symbol": "handle", "min_tier": "B"},
    "impact": {"symbol": "write", "limit": 10},
    "shortest_path": {"source": "handle", "target": "write"},
    "community": {"symbol": "handle"},
    "processes": {"symbol": "handle"},
    "file_outline": {"path": STORE},
    "overview": {},
    "changes": {},
}


async def exercise_mcp(client, repo):
    """Lists the tools, calls each, edits a file and waits to see the new caller."""
    listed = await client.list_tools()
    assert {tool.name for tool in listed.tools} == set(TOOL_CALLS)
    for tool in listed.tools:
        assert tool.description and tool.output_schema, tool.name
    results = {}
    for name, arguments in TOOL_CALLS.items():
        result = await client.call_tool(name, arguments)
        assert not result.is_error, (name, result.content)
        results[name] = result.structured_content
    assert [c["symbol"]["name"] for c in results["callers"]["items"]] == ["handle"]
    assert results["show_symbol"]["source"]["lines"][0] == "def save(order):"
    assert results["changes"]["generation"] == 1

    failed = await client.call_tool("callers", {"symbol": "no_such_symbol"})
    assert failed.is_error and "no symbol" in failed.content[0].text

    add_caller(repo)
    for _ in range(200):
        result = await client.call_tool("callers", {"symbol": "save", "file": STORE})
        names = [c["symbol"]["name"] for c in result.structured_content["items"]]
        # The new caller shows first as pending (the refresh still works out communities and
        # flows); `changes` tells about the refresh once it is done.
        if "audit" in names and not result.structured_content["pending"]:
            break
        await asyncio.sleep(0.05)
    assert sorted(names) == ["audit", "handle"]
    change = (await client.call_tool("changes", {})).structured_content
    assert change["modified"]["items"] == [STORE] and change["generation"] >= 2


def test_mcp_over_stdio(repo):
    from mcp import Client, StdioServerParameters

    async def session():
        # The client passes on only a few environment variables of its own choice.
        env = {name: os.environ[name] for name in ("PYTHONPATH", "TESSARON_THREADS", "XDG_CACHE_HOME")
               if name in os.environ}
        params = StdioServerParameters(command=sys.executable, args=["-m", "tessaron", "serve", str(repo), "-q"],
                                       env=env)
        async with Client(params) as client:
            await exercise_mcp(client, repo)

    asyncio.run(session())


def test_mcp_over_http_with_origin_host_and_token_checks(repo):
    import httpx2
    from mcp import Client
    from mcp.client.streamable_http import streamable_http_client

    server = HttpServe(repo, "-q", token="s3cret")
    try:
        port = server.url.split(":")[2].split("/")[0]
        wait_for(lambda: post(server.url, {}) == 401)
        assert post(server.url, {"Authorization": "Bearer wrong"}) == 401
        good = {"Authorization": "Bearer s3cret"}
        assert post(server.url, {**good, "Origin": "http://evil.example"}) == 403
        assert post(server.url, {**good, "Host": f"evil.example:{port}"}) == 421
        assert post(server.url, {**good, "Origin": f"http://localhost:{port}"}) not in (401, 403, 421)

        async def session():
            async with httpx2.AsyncClient(headers=good, timeout=30) as http:
                async with Client(streamable_http_client(server.url, http_client=http)) as client:
                    await exercise_mcp(client, repo)

        asyncio.run(session())
    finally:
        server.close()


# -- language-server sessions --------------------------------------------------------------

def test_lsp_call_hierarchy_and_symbols_in_every_language(repo):
    from lsprotocol import types as lsp
    from pygls.lsp.client import LanguageClient

    def uri(path):
        return (Path(repo) / path).as_uri()

    async def session():
        client = LanguageClient("tessaron-test", "1")
        await client.start_io(*SERVE, str(repo), "--lsp", "-q")
        try:
            await client.initialize_async(lsp.InitializeParams(capabilities=lsp.ClientCapabilities(),
                                                               root_uri=Path(repo).as_uri()))
            client.initialized(lsp.InitializedParams())

            async def incoming(path, line, character=0):
                items = await client.text_document_prepare_call_hierarchy_async(lsp.CallHierarchyPrepareParams(
                    text_document=lsp.TextDocumentIdentifier(uri=uri(path)),
                    position=lsp.Position(line=line - 1, character=character)))
                assert items, (path, line)
                calls = await client.call_hierarchy_incoming_calls_async(
                    lsp.CallHierarchyIncomingCallsParams(item=items[0]))
                return items[0], calls or []

            problems = []
            for path, _, caller, callee, line in LANGUAGES:
                symbols = await client.text_document_document_symbol_async(
                    lsp.DocumentSymbolParams(text_document=lsp.TextDocumentIdentifier(uri=uri(path))))
                names, pending = set(), list(symbols or [])
                while pending:  # members come inside their types
                    symbol = pending.pop()
                    names.add(symbol.name)
                    pending.extend(symbol.children or [])
                item, calls = await incoming(path, line)
                if not {caller, callee} <= names or item.name != callee or \
                        [c.from_.name for c in calls] != [caller]:
                    problems.append((path, sorted(names), item.name, [c.from_.name for c in calls]))
            assert not problems

            # Python: save() is called from handle() at line 6 of service.py, through an import.
            item, calls = await incoming(STORE, 1)
            assert item.name == "save" and item.data["id"]
            [call] = calls
            assert call.from_.name == "handle" and call.from_.uri == uri("app/service.py")
            assert [r.start.line for r in call.from_ranges] == [5]
            assert call.from_.data["tier"] == "A" and 0 < call.from_.data["confidence"] <= 1
            outgoing = await client.call_hierarchy_outgoing_calls_async(
                lsp.CallHierarchyOutgoingCallsParams(item=call.from_))
            assert sorted(o.to.name for o in outgoing) == ["check", "save"]
            # The cursor on a call inside a body: the called symbol.
            item, _ = await incoming("app/service.py", 6, character=12)
            assert item.name == "save" and item.uri == uri(STORE)

            # Files outside the served folder are not answered for (nor read).
            outside = lsp.TextDocumentIdentifier(uri=(Path(repo).parent / "elsewhere.py").as_uri())
            assert not await client.text_document_document_symbol_async(lsp.DocumentSymbolParams(
                text_document=outside))
            assert not await client.text_document_prepare_call_hierarchy_async(lsp.CallHierarchyPrepareParams(
                text_document=outside, position=lsp.Position(line=0, character=0)))

            found = await client.workspace_symbol_async(lsp.WorkspaceSymbolParams(query="handl"))
            assert [s.name for s in found][:1] == ["handle"]

            add_caller(repo)
            for _ in range(200):
                _, calls = await incoming(STORE, 1)
                if len(calls) == 2:
                    break
                await asyncio.sleep(0.05)
            assert sorted(c.from_.name for c in calls) == ["audit", "handle"]
            await client.shutdown_async(None)
            client.exit(None)
        finally:
            await stop_lsp_client(client)

    asyncio.run(session())


# -- the command -----------------------------------------------------------------------------

@pytest.mark.parametrize("extra, separate", [(["--lsp"], False), (["--lsp", "--http", "0", "--no-token"], True),
                                             ([], False)])
def test_the_editor_has_a_graph_of_its_own_beside_the_agents_server(repo, monkeypatch, extra, separate):
    """The editor's buffers never reach the agents: with both front ends, the language server
    answers from a graph of its own (analysed and refreshed like the other)."""
    from tessaron.cli import build_parser
    from tessaron.serve import cli as serve_cli

    seen = {}

    def front_ends(args, live, token, stop, say, editor):
        def front():
            seen.update(separate=editor is not live, analysed=[g.generation for g in (live, editor)])
            stop.set(0)
        return [front]

    monkeypatch.setattr(serve_cli, "_front_ends", front_ends)
    monkeypatch.setattr(serve_cli, "_leave", lambda code: (_ for _ in ()).throw(SystemExit(code)))
    args = build_parser().parse_args(["serve", str(repo), "-q", "--no-watch", *extra])
    with pytest.raises(SystemExit):
        args.func(args)
    assert seen == {"separate": separate, "analysed": [1, 1]}


@pytest.mark.parametrize("signum, code", [(signal.SIGTERM, 0), (signal.SIGINT, 130)])
def test_signals_stop_the_server_promptly(repo, signum, code):
    server = HttpServe(repo)
    try:
        assert wait_for(lambda: _answers(server.url), timeout=30)  # analysed and serving
        started = time.monotonic()
        server.process.send_signal(signum)
        assert server.process.wait(5) == code
        assert time.monotonic() - started < 0.5
    finally:
        if server.process.poll() is None:
            server.process.kill()


@pytest.mark.parametrize("disposition, code", [(signal.SIG_DFL, 130), (signal.SIG_IGN, 0)])
def test_sigint_ignored_at_start_stays_ignored(repo, disposition, code):
    """Started with SIGINT ignored (nohup, a background job), the server keeps ignoring it: of a
    SIGINT followed by a SIGTERM only the latter counts. Started with it at its default, the
    SIGINT (handled first) ends it as interrupted."""
    from conftest import ctrl_c_disposition

    server = HttpServe(repo, preexec_fn=ctrl_c_disposition(disposition))
    try:
        assert wait_for(lambda: _answers(server.url), timeout=30)  # analysed and serving
        server.process.send_signal(signal.SIGINT)
        server.process.send_signal(signal.SIGTERM)
        assert server.process.wait(10) == code
    finally:
        if server.process.poll() is None:
            server.process.kill()
        server.close()


def _answers(url):
    try:
        return post(url, {}) < 500
    except OSError:
        return False


@pytest.mark.parametrize("arguments, message", [
    (["missing-folder"], "no such directory"),
    (["{repo}", "--host", "0.0.0.0"], "--host and --allow-host apply to --http"),
    (["{repo}", "--http", "70000"], "out of range"),
    (["{repo}", "--no-token"], "--no-token applies to --http"),
    (["{repo}", "--http", "0", "--request-timeout", "0"], "must be at least 1"),
    (["{repo}", "--http", "0", "--session-idle", "99999999999"], "out of range"),
])
def test_usage_errors(repo, arguments, message):
    run = subprocess.run(SERVE + [a.format(repo=repo) for a in arguments], capture_output=True, text=True,
                         stdin=subprocess.DEVNULL, timeout=60)
    assert run.returncode == 2 and message in run.stderr and run.stdout == ""


def test_overview_counts_the_calls_each_folder_resolved():
    """A folder whose calls are guessed by name (tier C) leads the least resolved; one making too
    few calls to judge is not listed."""
    from types import SimpleNamespace

    from tessaron.query import CodeMap
    from tessaron.serve.tools import _overview

    def fn(path, name):
        return {"id": f"{path}:{name}", "name": name, "type": "Function", "file": path, "line": 1}

    def call(a, b, tier):
        return {"from": a, "to": b, "tier": tier, "reason": "r", "confidence": 0.5, "line": 1}

    files = ("guess/g.py", "firm/f.py", "few/x.py")
    document = {"structure": {"files": [{"path": p, "language": "Python", "lines": 3} for p in files]},
                "symbols": [fn(p, n) for p in files for n in ("a", "b")],
                "calls": [call("guess/g.py:a", "firm/f.py:a", "C")] * 6 + [call("guess/g.py:b", "firm/f.py:a", "A")] * 2
                + [call("firm/f.py:a", "firm/f.py:b", "B")] * 4 + [call("few/x.py:a", "firm/f.py:a", "C")]}
    live = SimpleNamespace(root="/r", generation=1, call_mode="typed")
    folders = {f["path"]: f for f in _overview(CodeMap(document), 1, live)["folders"]}
    assert (folders["guess"]["calls_resolved"], folders["firm"]["calls_resolved"]) == (0.25, 1.0)
    assert folders["few"]["calls_resolved"] == 0.0
    least = _overview(CodeMap(document), 1, live)["least_resolved"]
    assert least == [{"folder": "guess", "calls_resolved": 0.25}]
