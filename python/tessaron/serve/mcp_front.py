"""The model-context front end: the tools of ServeTools offered to coding agents, over stdio or
streamable HTTP. Over HTTP the Host and Origin headers are checked against the names this
server answers to (a page elsewhere that rebinds its name to this address is refused), and an
optional bearer token is required of every request.

What a client can hold is bounded over HTTP: connections (one more closes the connection that
has waited longest for a request it has not finished, or is answered 503 and closed when every
one is being answered), the time to send a request (a connection that has not sent a whole request in time is
closed), and sessions (at most so many, each closed once idle for so long). Over stdio, a line
that is not a JSON-RPC message is answered with a JSON-RPC error, as over HTTP."""

from __future__ import annotations

import functools
import hmac
import socket
import typing
from typing import Any, Callable, Iterable

import anyio
from mcp.server.mcpserver import MCPServer
from mcp.server.mcpserver.exceptions import ToolError
from mcp.server.stdio import stdio_server
from mcp.server.transport_security import TransportSecuritySettings
from mcp.shared.message import SessionMessage
from mcp.types import ErrorData, JSONRPCError, ToolAnnotations

from .. import version
from .limits import HttpLimits
from .live import LiveGraph, RootUnavailable
from .tools import TOOL_DESCRIPTIONS, QueryError, ServeTools, check_text, tool_methods

__all__ = ["HttpServer", "allowed_names", "build_server", "serve_mcp_stdio"]

#: JSON-RPC's code for a message that is not JSON (or not text).
PARSE_ERROR = -32700
#: JSON-RPC's code for JSON that is not a valid request.
INVALID_REQUEST = -32600

INSTRUCTIONS = (
    "Answers questions about one repository's code from a call graph kept current as files change: "
    "find symbols, read one, follow callers and callees (tier A: resolved through imports, B: same file, "
    "C: by name only), impact of a change, paths between symbols, communities, execution flows, file "
    "outlines, an overview, and what the last refresh changed. Lists are bounded: check `total` and "
    "`truncated`, and raise `limit` when needed. Name symbols by the `id` a result gave when a name is ambiguous.")


def build_server(live: LiveGraph) -> MCPServer:
    server: MCPServer = MCPServer("tessaron", version=version(), instructions=INSTRUCTIONS, log_level="WARNING")
    tools = ServeTools(live)
    read_only = ToolAnnotations(read_only_hint=True, idempotent_hint=True, open_world_hint=False)
    for name, method in tool_methods(tools):
        server.add_tool(_tool(method), name=name, description=TOOL_DESCRIPTIONS[name], annotations=read_only,
                        structured_output=True)
    return server


def _tool(method: Callable[..., Any]) -> Callable[..., Any]:
    """The method as the SDK's tool: a question that cannot be answered (or asked in texts too
    long to search, or while the served folder is gone) becomes the tool's error message (for the
    agent to act on) rather than a crash; the signature and resolved type hints are kept, since
    they make the tool's input and output schemas."""

    @functools.wraps(method)
    def tool(*args: Any, **kwargs: Any) -> Any:
        try:
            for name, value in kwargs.items():
                check_text(name, value)
            for value in args:
                check_text("an argument", value)
            return method(*args, **kwargs)
        except (QueryError, RootUnavailable) as error:
            raise ToolError(str(error)) from None

    tool.__annotations__ = typing.get_type_hints(method)
    return tool


def serve_mcp_stdio(live: LiveGraph) -> None:
    """Serves on stdin/stdout until the client closes them."""
    anyio.run(_run_stdio, build_server(live))


async def _run_stdio(server: MCPServer) -> None:
    """The SDK's stdio transport, with a JSON-RPC error for each line it could not read as a
    message (not JSON, not a message, a lone surrogate...): the transport hands such a line on
    as an exception, which the session would pass over without a word to the client."""
    lowlevel = server._lowlevel_server
    async with stdio_server() as (read_stream, write_stream):
        send_messages, messages = anyio.create_memory_object_stream[SessionMessage | Exception](0)

        async def forward() -> None:
            async with send_messages:
                async for item in read_stream:
                    if isinstance(item, Exception):
                        try:
                            await write_stream.send(SessionMessage(unreadable_line_reply(item)))
                        except (anyio.ClosedResourceError, anyio.BrokenResourceError):
                            return
                        continue
                    await send_messages.send(item)

        async with anyio.create_task_group() as group:
            group.start_soon(forward)
            await lowlevel.run(messages, write_stream, lowlevel.create_initialization_options())
            group.cancel_scope.cancel()


def unreadable_line_reply(error: Exception) -> JSONRPCError:
    """The reply to a line that is not a JSON-RPC message: a parse error when it is not JSON
    text (a lone surrogate is not), else an invalid request; without an id, as the line could
    not be read for one."""
    kinds: set[object] = set()
    errors = getattr(error, "errors", None)
    if callable(errors):
        try:
            kinds = {entry.get("type") for entry in errors()}
        except Exception:  # not a validation error: the line could not be read at all
            kinds = set()
    if not kinds or "json_invalid" in kinds:
        return JSONRPCError(jsonrpc="2.0", id=None,
                            error=ErrorData(code=PARSE_ERROR, message="Parse error: the line is not JSON text"))
    return JSONRPCError(jsonrpc="2.0", id=None,
                        error=ErrorData(code=INVALID_REQUEST,
                                        message="Invalid request: the line is not a JSON-RPC message"))


def allowed_names(host: str, port: int, extra: Iterable[str] = ()) -> TransportSecuritySettings:
    """The Host and Origin values accepted: the loopback names, the listening address and the
    names given, each with this port (or none, for a Host header without one)."""
    names = ["127.0.0.1", "localhost", "[::1]"]
    for name in [host, *extra]:
        shown = f"[{name}]" if ":" in name and not name.startswith("[") else name
        if shown not in names and name not in ("0.0.0.0", "::"):
            names.append(shown)
    hosts = [f"{name}:{port}" for name in names] + names
    origins = [f"{scheme}://{host}" for scheme in ("http", "https") for host in hosts]
    return TransportSecuritySettings(enable_dns_rebinding_protection=True, allowed_hosts=hosts,
                                     allowed_origins=origins)


class _BearerToken:
    """Refuses HTTP requests without `Authorization: Bearer <token>` (compared in constant time)."""

    def __init__(self, app: Any, token: str) -> None:
        self.app = app
        self.expected = f"Bearer {token}".encode()

    async def __call__(self, scope: dict[str, Any], receive: Any, send: Any) -> None:
        if scope.get("type") == "http":
            given = b""
            for key, value in scope.get("headers") or []:
                if key.lower() == b"authorization":
                    given = value
                    break
            if not hmac.compare_digest(given, self.expected):
                await send({"type": "http.response.start", "status": 401,
                            "headers": [(b"content-type", b"text/plain; charset=utf-8"),
                                        (b"www-authenticate", b'Bearer realm="tessaron"')]})
                await send({"type": "http.response.body", "body": b"missing or wrong bearer token\n"})
                return
        await self.app(scope, receive, send)


_BUSY = (b"HTTP/1.1 503 Service Unavailable\r\ncontent-type: text/plain; charset=utf-8\r\n"
         b"content-length: 21\r\nconnection: close\r\n\r\ntoo many connections\n")
_LATE = (b"HTTP/1.1 408 Request Timeout\r\ncontent-type: text/plain; charset=utf-8\r\n"
         b"content-length: 26\r\nconnection: close\r\n\r\nrequest not sent in time\r\n")


def guarded_protocol(limits: HttpLimits) -> type:
    """The HTTP/1.1 protocol of the server with the limits on connections and request time."""
    import h11
    from uvicorn.protocols.http.h11_impl import H11Protocol

    waiting = (h11.IDLE, h11.SEND_BODY)  # the client's states before a whole request is in

    class GuardedProtocol(H11Protocol):
        _timer: Any = None
        _since = 0.0

        def connection_made(self, transport: Any) -> None:
            super().connection_made(transport)
            others: list[GuardedProtocol] = [c for c in self.connections if isinstance(c, GuardedProtocol)
                                             and c is not self and not c.transport.is_closing()]
            if len(others) >= limits.connections:
                # Full: the connection that has waited longest for a request it has not finished
                # (a slow or idle client) makes room; when every one is being answered, this one goes.
                waiting_longest = min((c for c in others if c._timer is not None), key=lambda c: c._since,
                                      default=None)
                if waiting_longest is None:
                    transport.write(_BUSY)
                    transport.close()
                    return
                waiting_longest._late()
            self._arm()

        def _arm(self) -> None:
            self._disarm()
            self._since = self.loop.time()
            self._timer = self.loop.call_later(limits.request_seconds, self._late)

        def _disarm(self) -> None:
            if self._timer is not None:
                self._timer.cancel()
                self._timer = None

        def _late(self) -> None:
            self._disarm()
            if self.transport.is_closing() or self.conn.their_state not in waiting:
                return
            request_in = self.conn.their_state is h11.SEND_BODY  # its headers read, its body still coming
            if not request_in or (self.cycle is not None and not self.cycle.response_started):
                self.transport.write(_LATE)  # nothing answered yet: say why it ends
            self.transport.close()

        def handle_events(self) -> None:
            super().handle_events()
            if self._timer is not None and self.conn.their_state not in waiting:
                self._disarm()  # the whole request is in: answering takes what it takes

        def on_response_complete(self) -> None:
            if not self.transport.is_closing():
                self._arm()  # the next request has as long as the first (set before a pipelined one is read)
            super().on_response_complete()

        def connection_lost(self, exc: Exception | None) -> None:
            self._disarm()
            super().connection_lost(exc)

    return GuardedProtocol


class HttpServer:
    """Streamable HTTP at http://HOST:PORT/mcp. The socket is bound at construction (so a busy
    port fails at once and port 0 gets its number); `serve()` runs until the process ends."""

    PATH = "/mcp"

    def __init__(self, live: LiveGraph, host: str, port: int, *, allowed: Iterable[str] = (),
                 token: str | None = None, limits: HttpLimits = HttpLimits()) -> None:
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.socket = socket.socket(family, socket.SOCK_STREAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind((host, port))
        self.socket.listen(128)
        self.port = self.socket.getsockname()[1]
        self.host = host
        self.limits = limits
        security = allowed_names(host, self.port, allowed)
        app: Any = build_server(live).streamable_http_app(
            streamable_http_path=self.PATH, transport_security=security, host=host,
            session_idle_timeout=limits.session_idle_seconds, max_sessions=limits.sessions)
        self.app = _BearerToken(app, token) if token else app

    @property
    def url(self) -> str:
        shown = f"[{self.host}]" if ":" in self.host else self.host
        return f"http://{shown}:{self.port}{self.PATH}"

    def serve(self) -> None:
        import uvicorn

        # The messages go through the logging the command set up (one line each, no traceback).
        config = uvicorn.Config(self.app, log_config=None, log_level=None, lifespan="on", access_log=False,
                                http=guarded_protocol(self.limits))
        server = uvicorn.Server(config)
        anyio.run(lambda: server.serve(sockets=[self.socket]))
