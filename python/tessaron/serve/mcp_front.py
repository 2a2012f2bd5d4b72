"""The model-context front end: the tools of ServeTools offered to coding agents, over stdio or
streamable HTTP. Over HTTP the Host and Origin headers are checked against the names this
server answers to (a page elsewhere that rebinds its name to this address is refused), and an
optional bearer token is required of every request."""

from __future__ import annotations

import functools
import hmac
import socket
import typing
from typing import Any, Callable, Iterable

import anyio
from mcp.server.mcpserver import MCPServer
from mcp.server.mcpserver.exceptions import ToolError
from mcp.server.transport_security import TransportSecuritySettings
from mcp.types import ToolAnnotations

from .. import version
from .live import LiveGraph
from .tools import TOOL_DESCRIPTIONS, QueryError, ServeTools, tool_methods

__all__ = ["HttpServer", "allowed_names", "build_server", "serve_mcp_stdio"]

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
    """The method as the SDK's tool: a question that cannot be answered becomes the tool's error
    message (for the agent to act on) rather than a crash; the signature and resolved type hints
    are kept, since they make the tool's input and output schemas."""

    @functools.wraps(method)
    def tool(*args: Any, **kwargs: Any) -> Any:
        try:
            return method(*args, **kwargs)
        except QueryError as error:
            raise ToolError(str(error)) from None

    tool.__annotations__ = typing.get_type_hints(method)
    return tool


def serve_mcp_stdio(live: LiveGraph) -> None:
    """Serves on stdin/stdout until the client closes them."""
    anyio.run(build_server(live).run_stdio_async)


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


class HttpServer:
    """Streamable HTTP at http://HOST:PORT/mcp. The socket is bound at construction (so a busy
    port fails at once and port 0 gets its number); `serve()` runs until the process ends."""

    PATH = "/mcp"

    def __init__(self, live: LiveGraph, host: str, port: int, *, allowed: Iterable[str] = (),
                 token: str | None = None) -> None:
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.socket = socket.socket(family, socket.SOCK_STREAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind((host, port))
        self.socket.listen(128)
        self.port = self.socket.getsockname()[1]
        self.host = host
        security = allowed_names(host, self.port, allowed)
        app: Any = build_server(live).streamable_http_app(streamable_http_path=self.PATH,
                                                           transport_security=security, host=host)
        self.app = _BearerToken(app, token) if token else app

    @property
    def url(self) -> str:
        shown = f"[{self.host}]" if ":" in self.host else self.host
        return f"http://{shown}:{self.port}{self.PATH}"

    def serve(self) -> None:
        import uvicorn

        config = uvicorn.Config(self.app, log_level="warning", lifespan="on", access_log=False)
        server = uvicorn.Server(config)
        anyio.run(lambda: server.serve(sockets=[self.socket]))
