"""`tessaron serve` against clients that misbehave and trees that change under it: a served
folder that goes away, searches with huge queries, HTTP clients that open connections and
sessions and never finish, malformed language-server and model-context messages, and tokens."""

import asyncio
import json
import os
import queue
import random
import shutil
import socket
import stat
import string
import subprocess
import sys
import tempfile
import threading
import tracemalloc
from pathlib import Path

import pytest

from serve_fixture import SERVE, TEST_TOKEN, HttpServe, files, post, post_answer, stop_lsp_client, wait_for

pytest.importorskip("mcp")
pytest.importorskip("pygls")
pytest.importorskip("watchfiles")

from tessaron.query import load_document  # noqa: E402
from tessaron.serve.lsp_front import MAX_MESSAGE_BYTES  # noqa: E402
from tessaron.serve.tools import MAX_TEXT  # noqa: E402

STORE = "app/store.py"
#: Answers come well inside this; it only turns a hang into a failure.
GUARD_SECONDS = 60


@pytest.fixture
def repo(make_repo):
    return make_repo(files())


def add_caller(repo, name):
    path = Path(repo) / STORE
    path.write_text(path.read_text() + f"\n\ndef {name}(order):\n    return save(order)\n")


def quiet_env():
    env = dict(os.environ)
    env.pop("TESSARON_SERVE_TOKEN", None)
    return env


class Lines:
    """A child's output read on a thread, so that a test waits for a line with a deadline."""

    def __init__(self, stream, read):
        self.queue = queue.Queue()

        def pump():
            while True:
                item = read(stream)
                self.queue.put(item)
                if item is None:
                    return

        threading.Thread(target=pump, daemon=True).start()

    def next(self, timeout=GUARD_SECONDS):
        try:
            item = self.queue.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no answer within {timeout} s") from None
        assert item is not None, "the server closed its output"
        return item


# -- 4: a served folder that goes away ---------------------------------------------------------

def _gone(repo, how):
    if how == "delete":
        shutil.rmtree(repo)
    else:
        os.rename(repo, f"{repo}-away")


def _back(repo, how, make_repo):
    if how == "delete":
        make_repo(files())
    else:
        os.rename(f"{repo}-away", repo)
    add_caller(repo, "audit")  # an edit after the return: seen only through a watch set up again


async def _mcp_while_gone(repo, how, make_repo):
    from mcp import Client, StdioServerParameters

    params = StdioServerParameters(command=sys.executable, args=["-m", "tessaron", "serve", str(repo), "-q"],
                                   env={k: os.environ[k] for k in ("PYTHONPATH", "TESSARON_THREADS", "XDG_CACHE_HOME")
                                        if k in os.environ})
    async with Client(params) as client:
        async def callers():
            result = await client.call_tool("callers", {"symbol": "save", "file": STORE})
            return result

        first = await callers()
        assert not first.is_error and first.structured_content["total"] == 1
        _gone(repo, how)
        for _ in range(400):
            result = await callers()
            if result.is_error:
                break
            # Until the server sees that the folder is gone, the answer is the graph it had: never an empty one.
            assert result.structured_content["total"] == 1
            await asyncio.sleep(0.05)
        assert result.is_error and "is gone" in result.content[0].text, result
        overview = await client.call_tool("overview", {})
        assert overview.is_error and "is gone" in overview.content[0].text

        _back(repo, how, make_repo)
        for _ in range(600):
            result = await callers()
            if not result.is_error and result.structured_content["total"] == 2:
                break
            await asyncio.sleep(0.05)
        assert sorted(c["symbol"]["name"] for c in result.structured_content["items"]) == ["audit", "handle"]


async def _lsp_while_gone(repo, how, make_repo):
    from lsprotocol import types as lsp
    from pygls.exceptions import JsonRpcException
    from pygls.lsp.client import LanguageClient

    client = LanguageClient("tessaron-test", "1")
    await client.start_io(*SERVE, str(repo), "--lsp", "-q")
    try:
        await client.initialize_async(lsp.InitializeParams(capabilities=lsp.ClientCapabilities(),
                                                           root_uri=Path(repo).as_uri()))
        client.initialized(lsp.InitializedParams())

        async def names(query):
            found = await client.workspace_symbol_async(lsp.WorkspaceSymbolParams(query=query))
            return sorted(s.name for s in found or [])

        assert await names("save") == ["save"]
        _gone(repo, how)
        failure = None
        for _ in range(400):
            try:
                assert await names("save") == ["save"]  # the graph it had, never an empty one
            except JsonRpcException as error:
                failure = error
                break
            await asyncio.sleep(0.05)
        assert failure is not None and failure.code == -32803 and "is gone" in failure.message, failure

        _back(repo, how, make_repo)
        for _ in range(600):
            try:
                if await names("audit") == ["audit"]:
                    break
            except JsonRpcException:
                pass
            await asyncio.sleep(0.05)
        assert await names("audit") == ["audit"]
        await client.shutdown_async(None)
        client.exit(None)
    finally:
        await stop_lsp_client(client)


@pytest.mark.parametrize("protocol, how", [("mcp", "delete"), ("lsp", "rename"), ("mcp", "rename")])
def test_a_served_folder_that_goes_away_is_an_error_until_it_comes_back(repo, make_repo, protocol, how):
    """Deleted or renamed away, the folder is not a tree without files: every question fails
    and says why; once a folder is back the watch is set up again and edits are seen."""
    session = _mcp_while_gone if protocol == "mcp" else _lsp_while_gone
    asyncio.run(asyncio.wait_for(session(repo, how, make_repo), 4 * GUARD_SECONDS))


# -- 7: searches with huge queries ------------------------------------------------------------

def _names_document(names):
    symbols = [{"id": f"a.py:{n}", "name": n, "type": "Function", "file": "a.py", "line": i + 1,
                "visibility": "public", "exported": True, "parent": None, "language": "Python"}
               for i, n in enumerate(names)]
    return {"version": "1.0", "metadata": {"repo_name": "r", "repo_path": "/r"}, "stats": {},
            "structure": {"files": [{"path": "a.py", "language": "Python", "size": 1, "lines": 1}], "folders": []},
            "symbols": symbols, "imports": {"file_imports": []}, "calls": [], "communities": [], "processes": []}


def _is_subsequence(needle, text):
    it = iter(text)
    return all(character in it for character in needle)


def test_long_queries_find_what_they_should_and_keep_no_memory():
    random.seed(40)
    long_names = ["".join(random.choice("abcdefgh_") for _ in range(random.randint(60, 400))) for _ in range(300)]
    names = long_names + [f"name_{i}" for i in range(2000)] + ["Ünïcode_名前"]
    code = load_document(_names_document(names))
    # Subsequences longer than a pattern is made for, and shorter, against every name by hand.
    for length in (5, 64, 65, 120, 250):
        for source in random.sample(long_names, 5):
            if len(source) < length:
                continue
            picks = sorted(random.sample(range(len(source)), length))
            query = "".join(source[i] for i in picks)
            found = {record["name"] for record in code.find(query, limit=None)}
            assert found == {n for n in names if _is_subsequence(query.lower(), n.lower())}, query
    assert [r["name"] for r in code.find("名前")] == ["Ünïcode_名前"]
    assert code.find("x" * 1_000_000) == [] and code.find("名" * 100_000) == []

    # Distinct long queries, and queries of characters no name holds, leave nothing behind.
    code.find("a" * 3000)
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(100):
            code.find("".join(random.choice(string.ascii_lowercase) for _ in range(3000)))
            code.find("".join(chr(random.randint(0x4E00, 0x9FFF)) for _ in range(30)))
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert grown < 1_000_000, f"{grown:,} bytes kept by 200 searches"


def test_a_million_character_query_is_answered_at_once_or_refused(tmp_path):
    """The search itself costs little per character (no pattern is made of a long query); the
    server refuses texts past its limit with a message."""
    script = (
        "import sys\n"
        "from tessaron.serve.live import LiveGraph\n"
        "from tessaron.serve.tools import ServeTools\n"
        "live = LiveGraph(sys.argv[1]); live.refresh()\n"
        "code = live.current()\n"
        "for query in ('s' * 1_000_000, 'sa' * 500_000, 'xyz' * 300_000):\n"
        "    code.search(query, limit=50)\n"
        "    try:\n"
        "        ServeTools(live).callers(query)\n"
        "    except Exception:\n"
        "        pass\n"
        "print('done')\n")
    for path, text in files().items():
        (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / path).write_text(text)
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path)], capture_output=True, text=True,
                          timeout=GUARD_SECONDS)
    assert done.stdout == "done\n", done.stderr


# -- 8, 9: HTTP connections, request time and sessions -----------------------------------------

AUTH = {"Authorization": f"Bearer {TEST_TOKEN}"}
INITIALIZE = {"jsonrpc": "2.0", "id": 1, "method": "initialize",
              "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                         "clientInfo": {"name": "test", "version": "1"}}}


def opens_session(url, headers):
    """Whether an agent gets a session (an initialize request is answered 200)."""
    return post_answer(url, headers, INITIALIZE)[0] == 200


def _partial_request(port):
    """A connection that starts a request and never finishes its headers."""
    connection = socket.create_connection(("127.0.0.1", port), timeout=GUARD_SECONDS)
    connection.sendall(b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: appl")
    return connection


def _answer(connection):
    """What the server sends before it closes the connection."""
    received = b""
    while True:
        piece = connection.recv(65536)
        if not piece:
            return received
        received += piece


def _closed(connection):
    """Whether the server closed the connection (with a 408, or before reading what was sent)."""
    try:
        answer = _answer(connection)
    except ConnectionResetError:
        return True
    return answer == b"" or answer.startswith(b"HTTP/1.1 408 ")


def _event_stream(port, session):
    """A session's stream of server messages: a connection being answered for as long as it is open."""
    connection = socket.create_connection(("127.0.0.1", port), timeout=GUARD_SECONDS)
    connection.sendall(f"GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {TEST_TOKEN}\r\n"
                       f"Accept: text/event-stream\r\nmcp-session-id: {session}\r\n\r\n".encode())
    assert connection.recv(65536).startswith(b"HTTP/1.1 200 ")
    return connection


def test_http_connections_are_bounded_and_slow_ones_make_room(repo):
    """At the limit, a new connection closes the one that has waited longest for a request it
    has not finished; only when every connection is being answered is it refused."""
    server = HttpServe(repo, "-q", "--max-connections", "3", "--no-watch")
    try:
        held = [_partial_request(server.port) for _ in range(3)]
        assert wait_for(lambda: opens_session(server.url, AUTH), timeout=GUARD_SECONDS)
        assert _closed(held[0])  # the slowest client made room
        for connection in held:
            connection.close()

        sessions = [post_answer(server.url, AUTH, INITIALIZE)[1]["mcp-session-id"] for _ in range(3)]
        streams = [_event_stream(server.port, session) for session in sessions]
        extra = socket.create_connection(("127.0.0.1", server.port), timeout=GUARD_SECONDS)
        assert _answer(extra).startswith(b"HTTP/1.1 503 "), "a fourth connection was served"
        extra.close()
        streams.pop().close()
        assert wait_for(lambda: opens_session(server.url, AUTH), timeout=GUARD_SECONDS)
        for connection in streams:
            connection.close()
    finally:
        server.close()
    assert server.stderr == [], server.stderr


def test_idle_http_sessions_expire_so_the_limit_is_never_held_for_good(repo):
    server = HttpServe(repo, "-q", "--max-sessions", "2", "--session-idle", "5", "--no-watch")
    try:
        opened = [post_answer(server.url, AUTH, INITIALIZE) for _ in range(2)]
        assert [status for status, _, _ in opened] == [200, 200]
        assert all(headers.get("mcp-session-id") for _, headers, _ in opened)
        status, _, body = post_answer(server.url, AUTH, INITIALIZE)  # both abandoned, still open
        assert status == 503 and b"Too many open sessions" in body
        # Idle for five seconds, the abandoned sessions are closed and new agents get in.
        assert wait_for(lambda: opens_session(server.url, AUTH), timeout=GUARD_SECONDS)
    finally:
        server.close()


def test_a_request_not_sent_in_time_is_cut_off_and_client_errors_print_nothing(repo):
    server = HttpServe(repo, "-q", "--request-timeout", "1", "--no-watch")
    try:
        slow = _partial_request(server.port)
        assert _answer(slow).startswith(b"HTTP/1.1 408 ")
        slow.close()
        # A request whose body never comes is cut off too.
        slow = socket.create_connection(("127.0.0.1", server.port), timeout=GUARD_SECONDS)
        slow.sendall(b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n"
                     b"Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{" % TEST_TOKEN.encode())
        assert _answer(slow).startswith(b"HTTP/1.1 408 ")
        slow.close()
        for garbage in (b"\x00\xff GARBAGE\r\n\r\n", b"GET / HTTP/9.9\r\nHost: x\r\n\r\n",
                        b"POST /mcp HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 2\r\n\r\n{}"):
            connection = socket.create_connection(("127.0.0.1", server.port), timeout=GUARD_SECONDS)
            connection.sendall(garbage)
            assert _answer(connection).startswith(b"HTTP/1.1 4")
            connection.close()
        assert opens_session(server.url, AUTH)  # answered after the others: they were all handled
    finally:
        server.close()
    assert server.stderr == [], server.stderr  # -q: nothing but the address, no traceback


# -- 10: tokens --------------------------------------------------------------------------------

@pytest.fixture
def public_repo():
    """A repository every user of the machine can read (the test folders are the owner's alone)."""
    base = Path(tempfile.mkdtemp(prefix="tessaron-public-", dir="/tmp"))
    try:
        base.chmod(0o755)
        for path, text in files().items():
            (base / path).parent.mkdir(parents=True, exist_ok=True)
            (base / path).write_text(text)
        for folder, folders, names in os.walk(base):
            for name in folders:
                os.chmod(os.path.join(folder, name), 0o755)
            for name in names:
                os.chmod(os.path.join(folder, name), 0o644)
        yield base
    finally:
        shutil.rmtree(base, ignore_errors=True)


def _private_file(public_repo):
    secret = public_repo / "app" / "secret.py"
    secret.write_text("def key():\n    return 'hunter2'\n")
    secret.chmod(0o600)
    return public_repo


def _closed_folder(public_repo):
    (public_repo / "app").chmod(0o700)
    return public_repo


@pytest.mark.parametrize("tree, extra, token, outcome", [
    (None, [], None, "served without a token"),
    (_private_file, [], None, "app/secret.py cannot be read by other users"),
    (_closed_folder, [], None, "app cannot be read by other users"),
    (_private_file, ["--no-token"], None, "served without a token"),
    (_private_file, [], "s3cret", "served with a token"),
    (None, [], "", "TESSARON_SERVE_TOKEN is set but empty"),
    (None, [], "two words", "TESSARON_SERVE_TOKEN must be printable ASCII"),
], ids=["public", "private-file", "closed-folder", "no-token", "token", "empty-token", "spaced-token"])
def test_a_token_is_required_when_others_could_read_what_they_cannot(public_repo, tree, extra, token, outcome):
    repo = tree(public_repo) if tree else public_repo
    if not outcome.startswith("served"):
        env = quiet_env()
        if token is not None:
            env["TESSARON_SERVE_TOKEN"] = token
        run = subprocess.run(SERVE + [str(repo), "--http", "0", "--no-watch", *extra], capture_output=True,
                             text=True, env=env, stdin=subprocess.DEVNULL, timeout=GUARD_SECONDS)
        assert run.returncode == 2 and outcome in run.stderr and run.stderr.count("\n") == 1, run.stderr
        assert "Traceback" not in run.stderr
        return
    server = HttpServe(repo, "-q", "--no-watch", *extra, token=token)
    try:
        assert opens_session(server.url, {}) == (token is None)
        if token:
            assert post(server.url, {}) == 401
            assert opens_session(server.url, {"Authorization": f"Bearer {token}"})
    finally:
        server.close()


# -- 11, 13: malformed language-server messages -------------------------------------------------

def _read_lsp_message(stream):
    length = None
    while True:
        line = stream.readline()
        if not line:
            return None
        if line in (b"\r\n", b"\n"):
            break
        name, _, value = line.decode().partition(":")
        if name.strip().lower() == "content-length":
            length = int(value)
    return json.loads(stream.read(length))


class RawLsp:
    """`tessaron serve --lsp` spoken to byte by byte, to send what no client library would."""

    def __init__(self, repo):
        self.process = subprocess.Popen(SERVE + [str(repo), "--lsp", "-q", "--no-watch"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=quiet_env())
        self.replies = Lines(self.process.stdout, _read_lsp_message)

    def send(self, message=None, *, body=None, length=None):
        body = json.dumps(message).encode() if body is None else body
        header = b"Content-Length: %d\r\n\r\n" % (len(body) if length is None else length)
        self.process.stdin.write(header + body)
        self.process.stdin.flush()

    def ask(self, message=None, **raw):
        self.send(message, **raw)
        return self.replies.next()


def _request(method, params, request_id=7):
    return {"jsonrpc": "2.0", "id": request_id, "method": method, "params": params}


def _at(uri, position):
    params = {"textDocument": {"uri": uri}}
    if position is not None:
        params["position"] = position
    return params


@pytest.mark.parametrize("stream, body, refused", [
    (b"Content-Length: 2\r\n\r\n{}", b"{}", None),
    (b"\r\n\r\ncontent-length: 2\r\nContent-Type: application/json\r\n\r\n{}", b"{}", None),
    (b"Content-Length: 2\n\n{}", b"{}", None),
    (b"Content-Length: 5\r\n\r\n{}", None, None),  # the input ends inside the body
    (b"Content-Length: -1\r\n\r\n", None, "Content-Length is not a whole number"),
    (b"Content-Length: 1e9\r\n\r\n", None, "Content-Length is not a whole number"),
    (b"Foo: bar\r\n\r\n", None, "no Content-Length header"),
    (b"no colon\r\nContent-Length: 2\r\n\r\n{}", None, "not 'Name: value'"),
    (b"X: " + b"x" * 100_000 + b"\r\nContent-Length: 2\r\n\r\n{}", None, "longer than 8,192 bytes"),
    (b"".join(b"H%d: v\r\n" % i for i in range(40)) + b"Content-Length: 2\r\n\r\n{}", None, "header lines"),
    (b"Content-Length: 99999999999\r\n\r\n", None, "99,999,999,999 bytes"),
])
def test_language_server_frames_are_read_within_bounds(stream, body, refused):
    import io

    from tessaron.serve.lsp_front import read_frame

    source = io.BufferedReader(io.BytesIO(stream))
    frame = read_frame(source)
    if body is None and refused is None:
        assert frame is None
        return
    assert frame.body == body
    assert (frame.refused is None) if refused is None else refused in frame.refused
    if refused and b"{}" in stream:  # the announced body goes with its header: the input is in step again
        assert frame.skip == 2


def test_every_malformed_language_server_message_gets_an_error_reply(repo):
    uri = (Path(repo) / STORE).as_uri()
    server = RawLsp(repo)
    try:
        # Before initialize: refused as the protocol says, the server waiting for it.
        reply = server.ask(_request("workspace/symbol", {"query": "save"}))
        assert reply["id"] == 7 and reply["error"]["code"] == -32002
        reply = server.ask(_request("initialize", {"capabilities": {}, "rootUri": Path(repo).as_uri()}, 1))
        assert "capabilities" in reply["result"]
        server.send({"jsonrpc": "2.0", "method": "initialized", "params": {}})

        prepare = "textDocument/prepareCallHierarchy"
        cases = [
            (_request(prepare, _at(uri, {"line": -1, "character": 0})), -32602),
            (_request(prepare, _at(uri, {"line": 2 ** 64, "character": 0})), -32602),
            (_request(prepare, _at(uri, None)), -32602),
            (_request(prepare, _at(uri, {"line": 0})), -32602),
            (_request("textDocument/documentSymbol", _at(uri.replace("store", "st\x00ore"), None)), -32602),
            (_request("textDocument/documentSymbol", _at(uri.replace("store", "st%00ore"), None)), -32602),
            (_request("workspace/symbol", {"query": "s" * (MAX_TEXT + 1)}), -32602),
            (_request("no/such/method", {}), -32601),
            ({"jsonrpc": "2.0", "id": [1], "method": "workspace/symbol"}, -32600),
            ([1, 2, 3], -32600),
            (b"{not json", -32700),
            (b"\xff\xfe\x00", -32700),
            (b"[" * 100_000, -32700),
        ]
        for message, code in cases:
            reply = server.ask(body=message) if isinstance(message, bytes) else server.ask(message)
            assert reply["error"]["code"] == code, (message if isinstance(message, dict) else message[:20], reply)
            assert "Traceback" not in json.dumps(reply) and "traceback" not in json.dumps(reply)
            if isinstance(message, dict) and isinstance(message.get("id"), int):
                assert reply["id"] == message["id"]

        # A frame larger than the limit is refused and passed over; the next one is answered.
        reply = server.ask(body=b" " * (MAX_MESSAGE_BYTES + 1))
        assert reply["error"]["code"] == -32600 and reply["id"] is None
        reply = server.ask(_request("workspace/symbol", {"query": "save"}, 8))
        assert reply["id"] == 8 and [s["name"] for s in reply["result"]] == ["save"]
        # One announced far past the memory there is: refused before any of it is read.
        reply = server.ask(body=b"", length=99_999_999_999)
        assert reply["error"]["code"] == -32600 and "99,999,999,999 bytes" in reply["error"]["message"]
        assert server.process.poll() is None
        server.process.stdin.close()
        assert server.process.wait(GUARD_SECONDS) == 0
        assert server.process.stderr.read() == b""
    finally:
        if server.process.poll() is None:
            server.process.kill()


# -- 13: malformed model-context messages on stdio ---------------------------------------------

def test_every_unreadable_line_on_stdio_gets_a_json_rpc_error(repo):
    process = subprocess.Popen(SERVE + [str(repo), "-q", "--no-watch"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=quiet_env())
    replies = Lines(process.stdout, lambda stream: json.loads(line) if (line := stream.readline()) else None)

    def ask(line):
        process.stdin.write(line + b"\n")
        process.stdin.flush()
        return replies.next()

    try:
        for line, code in [
            (b"not json", -32700),
            (b'{"jsonrpc": "2.0", "id": 1, "method": "ping", "params": {"x": "\\ud800"}}', -32700),  # a lone surrogate
            (b'{"jsonrpc": "2.0", "id": 1, "method": "ping", "params": {"x": "\xed\xa0\x80"}}', None),
            (b'{"a": 1}', -32600),
            (b"[1, 2]", -32600),
        ]:
            reply = ask(line)
            if code is None:  # bytes that are not UTF-8 are read as U+FFFD: a ping like any other
                assert reply["id"] == 1 and "result" in reply, reply
            else:
                assert reply["error"]["code"] == code and reply["id"] is None, (line, reply)
        reply = ask(json.dumps(INITIALIZE).encode())
        assert reply["id"] == 1 and "serverInfo" in reply["result"]
        process.stdin.write(b'{"jsonrpc": "2.0", "method": "notifications/initialized"}\n')
        call = {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                "params": {"name": "find_symbols", "arguments": {"query": "s" * (MAX_TEXT + 1)}}}
        reply = ask(json.dumps(call).encode())
        assert reply["result"]["isError"] and "too long" in reply["result"]["content"][0]["text"]
        call["id"], call["params"]["arguments"]["query"] = 3, "sav"
        reply = ask(json.dumps(call).encode())
        assert not reply["result"].get("isError") and reply["result"]["structuredContent"]["total"] >= 1
        process.stdin.close()
        assert process.wait(GUARD_SECONDS) == 0
        assert b"Traceback" not in process.stderr.read()
    finally:
        if process.poll() is None:
            process.kill()


# -- 14: the set-up gives a working serve --------------------------------------------------------

def test_the_set_up_installs_what_serve_needs(tmp_path):
    """scripts/env.sh, which scripts/analyze sources, installs the package with the optional
    dependencies of `serve` (checked with a stand-in interpreter that records what it is asked)."""
    root = Path(__file__).resolve().parents[2]
    log = tmp_path / "calls"
    venv = tmp_path / "venv"
    (venv / "bin").mkdir(parents=True)
    python = venv / "bin" / "python"
    python.write_text(f'#!/bin/sh\necho "$@" >> {log}\n'
                      f'case "$1" in -c) exec {sys.executable} "$@";; esac\nexit 0\n')
    python.chmod(python.stat().st_mode | stat.S_IXUSR)
    script = f'source {root}/scripts/env.sh; venv={venv}; ensure_installed'
    subprocess.run(["bash", "-c", script], check=True, timeout=GUARD_SECONDS, capture_output=True)
    installs = [line for line in log.read_text().splitlines() if " pip install " in f" {line}"]
    wanted = {"mcp", "pygls", "watchfiles", "uvicorn"}
    asked = " ".join(installs)
    assert all(name in asked for name in wanted) or f"{root}[serve]" in asked, installs
