"""The `serve` subcommand: tessaron serve PATH analyses the repository once, watches it, and
answers agents (model-context protocol, stdio or HTTP) and editors (language server, stdio)."""

from __future__ import annotations

import argparse
import logging
import os
import signal
import stat
import sys
import threading
from typing import Any, Callable, Iterable, Sequence

from .._tessaron_native import map_large_blocks_apart
from ..safe_text import visible
from .limits import HttpLimits

EPILOG = """\
front ends:
  (default)        model-context protocol over stdin/stdout, for coding agents
  --http PORT      model-context protocol over streamable HTTP at http://HOST:PORT/mcp
                   (HOST is 127.0.0.1 unless --host says otherwise); PORT 0 picks a free port
  --lsp            language server over stdin/stdout, for editors (call hierarchy, definitions,
                   references, hover, symbols), answering from the editor's unsaved buffers
  --lsp --http P   both: the language server on stdin/stdout, the agents' server over HTTP
                   (which answers from the files on disk: each has a graph of its own)

The HTTP server refuses requests whose Host or Origin header names another site (DNS
rebinding); add names with --allow-host. When the environment variable TESSARON_SERVE_TOKEN is
set, every HTTP request must carry "Authorization: Bearer <its value>" (an empty value is
refused). It must be set when the tree holds files that other users of this machine cannot read
(a file without read access for others, or below a folder they cannot enter): without it, any
of them could read those files through the server. --no-token serves them without one.

What HTTP clients can hold is bounded: connections at once (--max-connections; one more makes
room by closing the one that has waited longest for its request), the time to send each request
(--request-timeout; then the connection is closed), and agents' sessions (--max-sessions, each
closed after --session-idle seconds without a request).

What was extracted from each file and the graph of the first analysis are kept in a cache
folder (--cache; by default the user's own, under $XDG_CACHE_HOME or ~/.cache): a restart on a
tree where nothing changed answers from the stored graph without analysing, and one after edits
reads only the files changed since. A damaged, foreign or outdated cache file is ignored with a
warning. --no-cache keeps nothing.

The tree is watched after the first analysis: saved edits (files added, changed, renamed,
removed) refresh the graph, bursts of events are gathered into few refreshes, and changes under
excluded names and hidden folders are ignored. Nothing is ever written to the repository.

Messages go to stderr (never to stdout, which carries the protocol). Exit status: 0 stopped
(SIGTERM, or the client closed the connection), 1 failure, 2 bad usage, 130 Ctrl-C.
"""

TOKEN_VARIABLE = "TESSARON_SERVE_TOKEN"
LOOPBACK = ("127.0.0.1", "localhost", "::1")
#: Blocks of this size and more are mapped on their own in a serving process (see map_large_blocks_apart).
LARGE_BLOCK_BYTES = 1024 * 1024
YEAR_SECONDS = 365 * 24 * 3600
#: How long a stopping server waits for the cache files being written.
SAVE_SECONDS = 120


def register(subparsers: Any) -> None:
    from ..cli import _HelpFormatter, add_analysis_options, positive_argument

    parser = subparsers.add_parser(
        "serve", help="keep a repository analysed and answer agents and editors",
        formatter_class=_HelpFormatter, epilog=EPILOG,
        description="Analyse the repository at PATH, keep the analysis current as files change, and answer "
                    "questions about it over the model-context protocol (agents) or as a language server "
                    "(editors).")
    parser.add_argument("path", metavar="PATH", help="the repository folder to serve")
    parser.add_argument("--http", metavar="PORT", type=_port, default=None,
                        help="serve agents over streamable HTTP on PORT instead of stdio (default: stdio)")
    parser.add_argument("--host", metavar="HOST", default="127.0.0.1",
                        help="the address the HTTP server listens on (default: 127.0.0.1, this machine only)")
    parser.add_argument("--allow-host", metavar="NAME", action="append", default=[],
                        help="also accept this name in Host and Origin headers; repeatable (default: the "
                             "loopback names and HOST)")
    parser.add_argument("--no-token", action="store_true",
                        help="serve over HTTP without a bearer token even when the tree holds files other users "
                             "cannot read (default: refused then, unless TESSARON_SERVE_TOKEN is set)")
    parser.add_argument("--max-connections", metavar="N", type=positive_argument, default=HttpLimits.connections,
                        help=f"at most N HTTP connections at once: one more closes the connection that has "
                             f"waited longest for its request, or is answered 503 when all are being answered "
                             f"(default: {HttpLimits.connections})")
    parser.add_argument("--request-timeout", metavar="SECONDS", type=_seconds, default=int(HttpLimits.request_seconds),
                        help=f"a connection that has not sent a whole request within SECONDS (of its opening, or of "
                             f"the previous answer) is closed (default: {int(HttpLimits.request_seconds)})")
    parser.add_argument("--max-sessions", metavar="N", type=positive_argument, default=HttpLimits.sessions,
                        help=f"at most N agents' sessions open at once over HTTP; a new one beyond is answered 503 "
                             f"(default: {HttpLimits.sessions})")
    parser.add_argument("--session-idle", metavar="SECONDS", type=_seconds,
                        default=int(HttpLimits.session_idle_seconds),
                        help=f"an HTTP session without a request for SECONDS is closed (default: "
                             f"{int(HttpLimits.session_idle_seconds)})")
    parser.add_argument("--lsp", action="store_true",
                        help="run the language server on stdin/stdout (default: the agents' server there)")
    parser.add_argument("--no-watch", action="store_true",
                        help="analyse once and never refresh (default: watch the tree)")
    add_analysis_options(parser)
    caching = parser.add_mutually_exclusive_group()
    caching.add_argument("--cache", metavar="DIR", default=None,
                         help="keep the facts of each file and the graph of the first analysis in DIR (made when "
                              "missing; never inside the served tree), and start from them on the next run "
                              "(default: the user's cache folder, $XDG_CACHE_HOME/tessaron/serve)")
    caching.add_argument("--no-cache", action="store_true",
                         help="keep nothing between runs: every start analyses the whole tree (default: kept)")
    parser.add_argument("-q", "--quiet", action="store_true", help="no messages on stderr but errors and the HTTP server's address")
    parser.set_defaults(func=run)


def _seconds(text: str) -> int:
    """An argument type: a whole number of seconds, from 1 to a year."""
    from ..cli import positive_argument

    value = positive_argument(text)
    if value > YEAR_SECONDS:
        raise argparse.ArgumentTypeError(f"out of range (1 to {YEAR_SECONDS}): {text!r}")
    return value


def _port(text: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a port number: {text!r}") from None
    if not 0 <= value <= 65535:
        raise argparse.ArgumentTypeError(f"out of range (0 to 65535): {text!r}")
    return value


class _Stop:
    """How the server ends: set once, by a signal or by a front end that finished."""

    def __init__(self) -> None:
        self.event = threading.Event()
        self.code = 0
        self.signalled = False

    def set(self, code: int) -> None:
        if not self.stopped:
            self.code = code
            self.event.set()

    def note_signal(self, code: int) -> None:
        """From a signal handler: takes no lock (the main thread may hold the event's own lock
        inside `wait` when the handler runs), so the main thread polls `stopped`."""
        if not self.stopped:
            self.code = code
            self.signalled = True

    @property
    def stopped(self) -> bool:
        return self.signalled or self.event.is_set()


def run(args: argparse.Namespace) -> int:
    from ..cli import UsageError, analysis_config, check_repository

    check_repository(args.path)
    config = analysis_config(args)
    if args.http is None and (args.host != "127.0.0.1" or args.allow_host):
        raise UsageError("--host and --allow-host apply to --http")
    if args.http is None and args.no_token:
        raise UsageError("--no-token applies to --http")
    token = _token(args) if args.http is not None else None
    cache_folder = _cache_folder(args)
    try:  # the optional dependencies of the front ends asked for, and the watcher's
        if args.lsp:
            from . import lsp_front  # noqa: F401
        if args.http is not None or not args.lsp:
            from . import mcp_front  # noqa: F401
        if not args.no_watch:
            import watchfiles  # noqa: F401
    except ImportError as error:
        raise UsageError(f"serve needs the optional dependencies ({error.name} is missing): "
                         f"pip install 'tessaron[serve]'") from None
    from .live import LiveGraph
    from .stored import GraphStore
    from .watch import Watcher

    quiet = args.quiet

    def say(message: str) -> None:
        if not quiet:
            sys.stderr.write(f"tessaron: {visible(message)}\n")
            sys.stderr.flush()

    one_line_logs(say)
    if args.http is not None and args.host not in LOOPBACK and token is None:
        say(f"warning: serving on {args.host} without a token: anyone who can reach it can read the code "
            f"(set {TOKEN_VARIABLE})")

    # The server outlives many analyses: large blocks go back to the system when they are freed
    # rather than piling up in the allocator's heaps from one refresh to the next.
    map_large_blocks_apart(LARGE_BLOCK_BYTES)
    store = None if cache_folder is None else \
        (lambda settings, mode: GraphStore(cache_folder, args.path, settings, mode))
    live = LiveGraph(args.path, config, threads=args.threads, log=say, store=store)
    # The editor's graph reads its open buffers; the agents' reads the disk: with both front ends,
    # each has its own (which starts from the store too, but leaves the writing to the other).
    editor = LiveGraph(args.path, config, threads=args.threads, log=say, store=store, keeps=False) \
        if args.lsp and args.http is not None else live
    graphs = [live] if editor is live else [live, editor]
    stop = _Stop()
    fronts = _front_ends(args, live, token, stop, say, editor)  # a busy port fails before the analysis
    with _signals_stop(stop) as signals:
        try:
            for graph in graphs:
                graph.start()
        except KeyboardInterrupt:  # Ctrl-C or SIGTERM during the first analysis
            _leave(stop.code if stop.stopped else 130)
        signals.serving = True
        say(_analysed_message(live))
        watcher = None
        if not args.no_watch:
            def refresh_for(paths: Sequence[str]) -> None:
                for graph in graphs:
                    graph.refresh_for(paths)

            watcher = Watcher(live.root, refresh_for, excluded=args.exclude, on_error=lambda error: say(
                f"warning: cannot watch the tree, serving without refreshes: {error}")).start()
        for front in fronts:
            threading.Thread(target=front, name="tessaron-serve", daemon=True).start()
        saving = threading.Thread(target=_after_start, args=(graphs, not args.no_watch), name="tessaron-store",
                                  daemon=True)
        saving.start()
        while not stop.stopped:
            stop.event.wait(0.05)
        if watcher is not None:
            watcher.stop(0.1)
        # The files of the cache are written whole or not at all; a stop while they are being
        # written waits for them, so that the next run finds them.
        saving.join(SAVE_SECONDS)
    _leave(stop.code)
    return stop.code  # not reached


def _cache_folder(args: argparse.Namespace) -> str | None:
    """The folder of the facts and graphs kept between runs; None with --no-cache. One inside the
    served tree is refused: nothing is ever written to the repository."""
    from ..cli import UsageError
    from .stored import default_folder

    if args.no_cache:
        return None
    folder = args.cache if args.cache is not None else default_folder()
    if os.path.exists(folder) and not os.path.isdir(folder):
        raise UsageError(f"--cache: not a directory: {folder}")
    real, root = os.path.realpath(folder), os.path.realpath(args.path)
    if os.path.commonpath([real, root]) == root:
        raise UsageError(f"--cache: {folder} is inside the served tree (serve never writes to it); "
                         f"choose another folder, or pass --no-cache")
    return folder


def _after_start(graphs: Sequence[Any], watching: bool) -> None:
    """Once the front ends answer: the first analysis is kept for the next run, and a graph that
    came from the store is analysed once on a thread of its own (from the cached facts, reading
    only what changed), so that later edits refresh it from warm facts and anything changed
    meanwhile shows."""
    for graph in graphs:
        graph.save()
    if watching:
        def warm_up() -> None:
            for graph in graphs:
                if graph.from_store:
                    graph.refresh_for(())

        threading.Thread(target=warm_up, name="tessaron-warm-up", daemon=True).start()


def _token(args: argparse.Namespace) -> str | None:
    """The HTTP server's bearer token: TESSARON_SERVE_TOKEN when set (never empty, and only
    characters a header carries as they are). Without one, the tree must hold no file that
    other users of this machine cannot read, unless --no-token says to serve them anyway."""
    from ..cli import UsageError

    token = os.environ.get(TOKEN_VARIABLE)
    if token is not None:
        if not token:
            raise UsageError(f"{TOKEN_VARIABLE} is set but empty: set it to a secret, or unset it")
        if not all("!" <= character <= "~" for character in token):
            raise UsageError(f"{TOKEN_VARIABLE} must be printable ASCII without spaces")
        return token
    if not args.no_token:
        private = private_file(args.path, args.exclude)
        if private is not None:
            raise UsageError(f"{private} cannot be read by other users of this machine, and over HTTP without a "
                             f"token any of them could read it: set {TOKEN_VARIABLE} to a secret (each request "
                             f"must then carry it), or pass --no-token")
    return None


def private_file(root: str, excluded: Iterable[str] = ()) -> str | None:
    """A path, below `root` or on the way to it, that other users of this machine cannot read:
    a folder they cannot enter, or a file they cannot read (its place shown as given). None when
    they can read everything the analysis reads. Links and special files are passed over, as by
    the analysis; so are excluded names and hidden folders, which it never reads."""
    from ..cli import EXCLUDED_NAMES
    from .watch import walk_tree

    here = os.path.realpath(root)
    ancestors = []
    while True:
        ancestors.append(here)
        parent = os.path.dirname(here)
        if parent == here:
            break
        here = parent
    for folder in reversed(ancestors):
        try:
            mode = os.stat(folder).st_mode
        except OSError:
            continue
        if not mode & stat.S_IXOTH:
            return folder
    names = frozenset(EXCLUDED_NAMES) | frozenset(excluded)
    for path, status in walk_tree(root, names):
        if stat.S_ISDIR(status.st_mode):
            if not status.st_mode & stat.S_IXOTH or not status.st_mode & stat.S_IROTH:
                return os.path.join(root, path)
        elif not status.st_mode & stat.S_IROTH:
            return os.path.join(root, path)
    return None


def one_line_logs(say: Callable[[str], None]) -> None:
    """The libraries' log messages as one line each on stderr (through `say`, so -q silences them),
    never with a traceback. What clients do wrong (malformed requests, wrong Host headers,
    refused sessions) is answered to them and not logged."""
    handler = _OneLine(say)
    root = logging.getLogger()
    root.handlers[:] = [handler]
    root.setLevel(logging.WARNING)
    for name in ("uvicorn", "uvicorn.error", "uvicorn.access", "mcp.server.transport_security",
                 "mcp.server.streamable_http_manager"):
        logging.getLogger(name).setLevel(logging.ERROR)
    logging.getLogger("pygls").setLevel(logging.CRITICAL)  # its errors are each answered to the editor


class _OneLine(logging.Handler):
    def __init__(self, say: Callable[[str], None]) -> None:
        super().__init__(logging.WARNING)
        self.say = say

    def emit(self, record: logging.LogRecord) -> None:
        try:
            text = record.getMessage()
        except Exception:  # a message its arguments do not fit
            text = str(record.msg)
        lines = text.strip().splitlines()
        message = lines[0] if lines else record.name
        if record.exc_info and record.exc_info[1] is not None:
            error = record.exc_info[1]
            message += f": {type(error).__name__}: {error}"
        level = "error" if record.levelno >= logging.ERROR else "warning"
        try:
            self.say(f"{level}: {message}")
        except Exception:  # stderr gone: nothing more to do
            pass


def _analysed_message(live: Any) -> str:
    """What the first analysis found. A helper of its own, so that no frame of the serving loop
    holds the first map: it would stay alive beside every later one."""
    code = live.current()
    if live.from_store:
        return (f"answering from the stored graph of {live.root} (nothing changed since it was analysed): "
                f"{code.stats.get('files', 0):,} files, {code.symbol_count:,} symbols, {code.call_count:,} calls "
                f"({live.call_mode} call resolution), loaded in {live.change.seconds if live.change else 0:.1f} s")
    return (f"analysed {live.root}: {code.stats.get('files', 0):,} files, {code.symbol_count:,} symbols, "
            f"{code.call_count:,} calls ({live.call_mode} call resolution) in "
            f"{live.change.seconds if live.change else 0:.1f} s")


def _front_ends(args: argparse.Namespace, live: Any, token: str | None, stop: _Stop,
                say: Callable[[str], None], editor: Any) -> list[Callable[[], None]]:
    """The front ends asked for: the agents' on `live`, the editor's on `editor`."""
    fronts: list[Callable[[], None]] = []

    def guarded(body: Callable[[], None], what: str) -> Callable[[], None]:
        def front() -> None:
            try:
                body()
            except SystemExit as done:  # the language server's "exit" notification
                stop.set(done.code if isinstance(done.code, int) else 0)
                return
            except BaseException as error:  # one line, then the whole server ends
                sys.stderr.write(f"tessaron: error: {what}: {type(error).__name__}: {visible(error)}\n")
                stop.set(1)
                return
            stop.set(0)  # the client closed the connection

        return front

    if args.lsp:
        from .lsp_front import serve_lsp_stdio

        fronts.append(guarded(lambda: serve_lsp_stdio(editor), "language server"))
    if args.http is not None:
        from .mcp_front import HttpServer

        limits = HttpLimits(connections=args.max_connections, request_seconds=args.request_timeout,
                            sessions=args.max_sessions, session_idle_seconds=args.session_idle)
        server = HttpServer(live, args.host, args.http, allowed=args.allow_host, token=token, limits=limits)
        # Said even with -q: with port 0 it is the only way to learn the port.
        sys.stderr.write(f"tessaron: agents' server listening on {server.url}"
                         + (" (bearer token required)\n" if token else "\n"))
        sys.stderr.flush()
        fronts.append(guarded(server.serve, "HTTP server"))
    if not args.lsp and args.http is None:
        from .mcp_front import serve_mcp_stdio

        fronts.append(guarded(lambda: serve_mcp_stdio(live), "agents' server"))
    return fronts


class _signals_stop:
    """SIGINT and SIGTERM end the server, unless the process started with them ignored. During the
    first analysis both interrupt it at once (KeyboardInterrupt); once `serving`, they only note the
    stop, which the main thread acts on."""

    def __init__(self, stop: _Stop) -> None:
        self.stop = stop
        self.serving = False
        self.previous: dict[int, Any] = {}

    def __enter__(self) -> "_signals_stop":
        if threading.current_thread() is threading.main_thread():
            for signum in (signal.SIGTERM, signal.SIGINT):
                # One ignored when the process started stays ignored (a job started with nohup or
                # in the background of a shell that has no job control).
                if signal.getsignal(signum) is not signal.SIG_IGN:
                    self.previous[signum] = signal.signal(signum, self._handle)
        return self

    def _handle(self, signum: int, frame: Any) -> None:
        self.stop.note_signal(130 if signum == signal.SIGINT else 0)
        if not self.serving:
            raise KeyboardInterrupt

    def __exit__(self, *exc: Any) -> None:
        for signum, handler in self.previous.items():
            signal.signal(signum, handler)


def _leave(code: int) -> None:
    """Ends the process at once: the front ends' threads may be blocked reading stdin, which no
    interpreter shutdown can interrupt, so nothing waits for them. Output is flushed first."""
    if code == 130:
        sys.stderr.write("tessaron: interrupted\n")
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (OSError, ValueError):
            pass
    os._exit(code)
