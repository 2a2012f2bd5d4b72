"""The `tessaron` command: `tessaron analyze PATH [options]` (or just `tessaron PATH`) analyses a
repository and writes the JSON document; other subcommands (queries, reports) register
themselves through `register(subparsers)` in their own modules.

Exit status: 0 success, 1 failure, 2 bad usage, 130 interrupted, 141 output pipe closed.
"""

from __future__ import annotations

import argparse
import contextlib
import importlib
import json
import math
import os
import signal
import stat
import sys
import threading
import warnings
import time
from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
from concurrent.futures import ThreadPoolExecutor
from typing import IO, Any, NoReturn

from . import PyAnalysisConfig, analyze, analyze_json, atomic_write, cachefile, version
from .repo_name import display_name
from .safe_text import visible

PROG = "tessaron"

#: The language names the engine gives files, in the engine's own order.
LANGUAGES: tuple[str, ...] = ("C#", "TypeScript", "Python", "Java", "Go", "Rust", "C", "C++", "VB.NET")

#: Names that are never walked, whatever the options.
EXCLUDED_NAMES: tuple[str, ...] = (
    ".git", "node_modules", "__pycache__", ".vs", ".vscode", ".idea", "bin", "obj", "dist", "build", "target",
    ".tessaron.json", "packages", "TestResults", ".mypy_cache", ".pytest_cache", ".tox", ".eggs", ".venv", "venv",
    ".env",
)

#: Modules that add subcommands when they are installed.
SUBCOMMAND_MODULES: tuple[str, ...] = ("tessaron.query_cli", "tessaron.diff_cli", "tessaron.report_cli",
                                       "tessaron.serve.cli", "tessaron.fleet.cli")

U64_MAX = 2**64 - 1

EXIT_OK, EXIT_FAILURE, EXIT_USAGE, EXIT_INTERRUPTED, EXIT_PIPE = 0, 1, 2, 130, 141

#: What the help of every option that writes a file says about an existing file.
REPLACED_HELP = ("an existing file is replaced whole by a new one with its mode and, where permitted, its "
                 "owner (hard links to it keep the old contents)")


class UsageError(Exception):
    """A bad command line; reported in one line with exit status 2."""


# ---------------------------------------------------------------------------------------------
# Output


def write_atomically(path: str | os.PathLike[str] | None, data: bytes | str) -> None:
    """Writes `data` to `path` so that readers see the old file or the whole new one, never a
    part: a temporary file beside the target is written, flushed to disk and renamed over it
    (keeping the old file's mode and, where permitted, its owner), and removed again when
    anything fails (Ctrl-C included). `None`, "-", /dev/stdout and /dev/fd/N write to that
    descriptor; a device or a pipe is written in place; a symbolic link is followed. Text is
    written as UTF-8."""
    atomic_write.write_atomically(path, data)


def write_files_atomically(outputs: Sequence[tuple[str, Sequence[bytes | str]]]) -> None:
    """Writes several files as `write_atomically` does, replaced together: all or none."""
    atomic_write.write_files_atomically(outputs)


_write_chunks = atomic_write.write_chunks


def check_output_path(path: str) -> None:
    """Refuses an output file that cannot be written, before any long work starts."""
    if atomic_write.standard_stream_fd(path) is not None:
        return
    if os.path.isdir(path):
        raise UsageError(f"output is a directory: {path}")
    target = os.path.realpath(path)
    if os.path.exists(target) and not os.path.isfile(target):
        if not os.access(target, os.W_OK):
            raise UsageError(f"output is not writable: {path}")
        return
    folder = os.path.dirname(target)
    if not os.path.isdir(folder):
        raise UsageError(f"output folder does not exist: {folder}")
    if not os.access(folder, os.W_OK | os.X_OK):
        raise UsageError(f"output folder is not writable: {folder}")


# ---------------------------------------------------------------------------------------------
# Option values


def count_argument(text: str) -> int:
    """An argument type: a whole number from 0 to 2**64 - 1."""
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"out of range (must be 0 or more): {text!r}")
    if value > U64_MAX:
        raise argparse.ArgumentTypeError(f"out of range (0 to {U64_MAX}): {text!r}")
    return value


def positive_argument(text: str) -> int:
    """An argument type: a whole number of at least 1."""
    value = count_argument(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: {text!r}")
    return value


def _indent(text: str) -> int:
    value = count_argument(text)
    if value > 16:
        raise argparse.ArgumentTypeError(f"at most 16: {text!r}")
    return value


_SIZE_UNITS = {"": 1, "b": 1, "k": 10**3, "kb": 10**3, "m": 10**6, "mb": 10**6, "g": 10**9, "gb": 10**9,
               "kib": 2**10, "mib": 2**20, "gib": 2**30}


def _size(text: str) -> int:
    """A size in bytes: 1000000, 500k, 2MB, 1MiB (k, M, G are powers of 1000; KiB, MiB, GiB of 1024)."""
    stripped = text.strip()
    digits = len(stripped) - len(stripped.lstrip("0123456789"))
    number, unit = stripped[:digits], stripped[digits:].strip().lower()
    if not number or unit not in _SIZE_UNITS:
        raise argparse.ArgumentTypeError(f"not a size in bytes (e.g. 1000000, 500k, 2M, 1MiB): {text!r}")
    value = int(number) * _SIZE_UNITS[unit]
    if value > U64_MAX:
        raise argparse.ArgumentTypeError(f"too large: {text!r}")
    return value


def _resolution(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not math.isfinite(value) or value <= 0:
        raise argparse.ArgumentTypeError(f"must be a finite number above 0: {text!r}")
    return value


def parse_languages(text: str) -> list[str]:
    """Comma-separated language names, any case, to the engine's names; unknown names refused."""
    by_folded = {name.casefold(): name for name in LANGUAGES}
    names: list[str] = []
    for piece in text.split(","):
        name = piece.strip()
        if not name:
            continue
        known = by_folded.get(name.casefold())
        if known is None:
            hint = " (.js and .jsx files count as TypeScript)" if name.casefold() == "javascript" else ""
            raise UsageError(f"unknown language {name!r}{hint}; accepted: {', '.join(LANGUAGES)}")
        if known not in names:
            names.append(known)
    if not names:
        raise UsageError(f"--languages names no language; accepted: {', '.join(LANGUAGES)}")
    return names


def _exclude_name(text: str) -> str:
    if not text or "/" in text or text in (".", ".."):
        raise argparse.ArgumentTypeError(f"takes a file or folder name, not a path: {text!r}")
    return text


# ---------------------------------------------------------------------------------------------
# Parser


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:  # one line, no usage dump
        self.exit(EXIT_USAGE, f"{PROG}: error: {message}\n")


class _HelpFormatter(argparse.RawDescriptionHelpFormatter):
    def __init__(self, prog: str) -> None:
        super().__init__(prog, max_help_position=30, width=min(100, _terminal_width()))


def _terminal_width() -> int:
    try:
        return os.get_terminal_size(sys.stdout.fileno()).columns
    except (OSError, ValueError):
        return 100


def _wrap_names(names: Iterable[str], width: int = 88, indent: str = "  ") -> str:
    lines, line = [], indent
    for name in names:
        piece = f"{name}, "
        if len(line) + len(piece) > width:
            lines.append(line.rstrip())
            line = indent
        line += piece
    lines.append(line.rstrip().rstrip(","))
    return "\n".join(lines)


ANALYZE_EPILOG = f"""\
files and folders that are never walked (at any depth below PATH; PATH itself may have any name):
{_wrap_names(EXCLUDED_NAMES)}
  and every hidden folder (a name starting with "."); hidden files are walked.

--exclude NAME matches whole names: a file or folder whose name equals NAME exactly (case
  matters) is skipped at any depth below PATH, with everything inside it. There are no wildcards:
  "--exclude docs" skips every folder or file called docs, "--exclude '*.py'" only one named *.py.

language names (for --languages, any case):
{_wrap_names(LANGUAGES)}
  .js and .jsx files are TypeScript files (their symbols carry the language JavaScript), so
  "--languages typescript" keeps them; .h files are C.

Progress and a summary go to stderr; the document goes to stdout or FILE. Exit status: 0 done,
1 failure, 2 bad usage, 130 interrupted (Ctrl-C; no output file is left behind).
"""


def _add_analyze_options(p: argparse.ArgumentParser) -> None:
    p.add_argument("path", metavar="PATH", help="the repository folder to analyse")
    p.add_argument("-o", "--output", metavar="FILE", default="-",
                   help="write the document to FILE ('-' is stdout) (default: stdout); " + REPLACED_HELP)
    add_analysis_options(p)
    p.add_argument("--cache", metavar="DIR", default=None,
                   help="keep what was extracted from each file in a cache file in DIR (made when missing), so "
                        "that the next run with the same DIR reads and parses only the files changed since; a "
                        "damaged, foreign or outdated cache file, or one not written by this user, is ignored with "
                        "a warning (default: no cache)")
    p.add_argument("--indent", metavar="N", type=_indent, default=None,
                   help="pretty-print the document with N spaces (default: compact, one line)")
    p.add_argument("-q", "--quiet", action="store_true",
                   help="no progress and no summary on stderr (default: both shown)")
    p.add_argument("-v", "--verbose", action="store_true",
                   help="also print each phase with its start time (default: off)")


def add_analysis_options(p: argparse.ArgumentParser) -> None:
    """The options that shape an analysis (languages, exclusions, limits, threads), shared by the
    commands that run one; `analysis_config` turns them into a PyAnalysisConfig."""
    p.add_argument("--languages", metavar="A,B", type=str, default=None,
                   help="analyse only files of these languages, comma-separated, any case (default: all)")
    p.add_argument("--exclude", metavar="NAME", action="append", default=[], type=_exclude_name,
                   help="also skip every file or folder with exactly this name; repeatable (default: none)")
    p.add_argument("--max-file-size", metavar="SIZE", type=_size, default=1_000_000,
                   help="skip files larger than SIZE bytes; k, M, G (x1000) and KiB, MiB, GiB (x1024) "
                        "suffixes accepted (default: 1000000)")
    p.add_argument("--resolution", metavar="X", type=_resolution, default=1.0,
                   help="community resolution, a number above 0: higher gives more, smaller communities "
                        "(default: 1.0)")
    p.add_argument("--max-community-size", metavar="N", type=count_argument, default=50,
                   help="split communities larger than N symbols (default: 50)")
    p.add_argument("--max-processes", metavar="N", type=count_argument, default=75,
                   help="keep at most N execution flows (default: 75)")
    p.add_argument("--max-depth", metavar="N", type=count_argument, default=10,
                   help="at most N steps in an execution flow (default: 10)")
    p.add_argument("--max-branching", metavar="N", type=count_argument, default=4,
                   help="follow at most N callees of each step when tracing flows (default: 4)")
    p.add_argument("--min-steps", metavar="N", type=count_argument, default=2,
                   help="drop execution flows shorter than N steps (default: 2)")
    p.add_argument("--calls", choices=("name", "typed"), default="typed",
                   help="how call sites are resolved: 'typed' through the types the code declares, falling "
                        "back to names where a type stays unknown; 'name' by name alone (the graded cascade) "
                        "(default: typed)")
    p.add_argument("--threads", metavar="N", type=positive_argument, default=None,
                   help="worker threads (default: $TESSARON_THREADS, else the cores this process may use)")


def check_repository(path: str) -> None:
    """Refuses a repository path that is missing or not a folder (a usage error); a document
    given in its place gets a hint."""
    if not os.path.exists(path):
        raise UsageError(f"no such directory: {path}")
    if not os.path.isdir(path):
        if _looks_like_document(path):
            raise UsageError(f"{path} is an analysis document, not a folder to analyse; look at it with "
                             f"'{PROG} report {path} -o report.html' or '{PROG} show {path} NAME' "
                             f"(or find, callers, impact, diff...)")
        raise UsageError(f"not a directory: {path}")


def analysis_config(args: argparse.Namespace, *, output_path: str | None = None) -> PyAnalysisConfig:
    """The engine's settings from the options `add_analysis_options` added (and -q/-v when present)."""
    languages = parse_languages(args.languages) if args.languages is not None else None
    return PyAnalysisConfig(
        repo_path=args.path,
        output_path=output_path,
        languages=languages,
        resolution=args.resolution,
        max_processes=args.max_processes,
        max_depth=args.max_depth,
        max_branching=args.max_branching,
        min_steps=args.min_steps,
        exclude_patterns=args.exclude,
        verbose=getattr(args, "verbose", False),
        quiet=getattr(args, "quiet", False),
        max_file_size=args.max_file_size,
        max_community_size=args.max_community_size,
        call_resolution=args.calls,
    )


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=PROG, formatter_class=_HelpFormatter,
                     description="Analyse source code repositories into a JSON document of files, symbols, "
                                 "imports, calls, communities and execution flows.",
                     epilog=f"'{PROG} PATH [options]' is short for '{PROG} analyze PATH [options]' (spell out "
                            f"'analyze' when PATH is also the name of a command).")
    parser.add_argument("--version", action="version", version=f"{PROG} {version()}")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    analyze_parser = sub.add_parser(
        "analyze", help="analyse a repository into a JSON document", formatter_class=_HelpFormatter,
        description="Analyse the repository at PATH and write its JSON document.", epilog=ANALYZE_EPILOG)
    _add_analyze_options(analyze_parser)
    analyze_parser.set_defaults(func=run_analyze)
    for name in SUBCOMMAND_MODULES:
        try:
            module = importlib.import_module(name)
        except ImportError as error:
            if error.name != name:  # the module exists but is broken: say so
                raise
            continue
        module.register(sub)
    return parser


def _subcommand_names(parser: argparse.ArgumentParser) -> set[str]:
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            return set(action.choices)
    return set()


# ---------------------------------------------------------------------------------------------
# Progress


class Progress:
    """Phase lines and, on a terminal, one live line (phase, files parsed of total, elapsed time).
    `interrupted` is set when Ctrl-C arrives during the run."""

    REDRAW_SECONDS = 0.1
    TICK_SECONDS = 0.5

    def __init__(self, stream: IO[str], *, live: bool, lines: bool) -> None:
        self.stream = stream
        self.live = live
        self.lines = lines
        self.started = time.monotonic()
        self.phase = ""
        self.description = ""
        self.files: tuple[int, int] | None = None
        self.interrupted = False
        self._lock = threading.Lock()
        self._drawn = 0.0
        self._shown = False
        self._stop = threading.Event()
        self._ticker: threading.Thread | None = None
        if live:
            self._ticker = threading.Thread(target=self._tick, name="tessaron-progress", daemon=True)
            self._ticker.start()

    def elapsed(self) -> float:
        return time.monotonic() - self.started

    def phase_started(self, phase: str, description: str) -> None:
        with self._lock:
            self.phase, self.description, self.files = phase, description, None
            if self.lines:
                self._clear()
                self.stream.write(f"[{self.elapsed():7.2f}s] {phase}: {description}\n")
                self.stream.flush()
            self._draw(force=True)

    def files_done(self, done: int, total: int) -> None:
        with self._lock:
            self.files = (done, total)
            self._draw(force=done >= total)

    def _tick(self) -> None:
        while not self._stop.wait(self.TICK_SECONDS):
            with self._lock:
                self._draw(force=True)

    def _draw(self, *, force: bool) -> None:  # called with the lock held
        if not self.live or not self.phase:
            return
        now = time.monotonic()
        if not force and now - self._drawn < self.REDRAW_SECONDS:
            return
        self._drawn = now
        text = f"{self.phase}: {self.description}"
        if self.files is not None and self.phase == "parsing":
            done, total = self.files
            text += f"  {done:,}/{total:,} files"
        text += f"  {now - self.started:.1f}s"
        width = _stderr_width()
        if 20 <= width <= len(text):  # a terminal may report no width at all
            text = text[: width - 1]
        self.stream.write(f"\r\x1b[K{text}")
        self.stream.flush()
        self._shown = True

    def close(self) -> None:
        """Stops the ticker and clears the live line."""
        self._stop.set()
        if self._ticker is not None:
            self._ticker.join()
        with self._lock:
            self._clear()
            self.phase = ""

    def _clear(self) -> None:  # called with the lock held
        if self._shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self._shown = False


def _stderr_width() -> int:
    try:
        return os.get_terminal_size(sys.stderr.fileno()).columns
    except (OSError, ValueError):
        return 80


# ---------------------------------------------------------------------------------------------
# Running the engine


def run_analyze(args: argparse.Namespace) -> int:
    path = args.path
    check_repository(path)
    config = analysis_config(args, output_path=None if args.output == "-" else args.output)
    check_output_path(args.output)
    if args.cache is not None and os.path.exists(args.cache) and not os.path.isdir(args.cache):
        raise UsageError(f"--cache: not a directory: {args.cache}")
    live = not args.quiet and _isatty(sys.stderr)
    progress = Progress(sys.stderr, live=live, lines=not args.quiet and (args.verbose or not live))
    keywords: dict[str, Any] = {"threads": args.threads, "file_progress": progress.files_done if live else None}
    cache = None
    if args.cache is not None:
        cache, problem = cachefile.load(args.cache, path)
        if problem is not None:
            sys.stderr.write(f"tessaron: warning: {visible(problem)}\n")
        if cache is not None:
            keywords["cache"] = cache
    want_text = args.indent is None
    data = b""
    document: Mapping[str, Any] = {}
    try:
        with _interrupts_noted(progress), warnings.catch_warnings(record=True) as engine_warnings:
            warnings.simplefilter("always", RuntimeWarning)
            if want_text:
                data = analyze_json(path, config, progress.phase_started, **keywords)
            else:
                document = analyze(path, config, progress.phase_started, **keywords)
    finally:
        progress.close()
    for warning in engine_warnings:  # e.g. the process tracing reached its work bounds
        sys.stderr.write(f"tessaron: warning: {warning.message}\n")
    poor = poor_coverage(document_stats(data) if want_text else document.get("stats", {}))
    if poor:
        sys.stderr.write(f"tessaron: warning: {poor}\n")
    seconds = progress.elapsed()

    # The cache file and the summary are made while the document is written (the writing waits
    # on the kernel without the interpreter's lock). Leaving the block waits for them, so the
    # cache is written whole even when Ctrl-C stops the rest.
    with ThreadPoolExecutor(max_workers=2, thread_name_prefix="tessaron-background") as background:
        saving = None if cache is None else background.submit(cachefile.save, cache, args.cache, path)
        facts_of_text = None if args.quiet or not want_text else background.submit(summary_facts, data)
        if want_text:
            chunks: list[bytes | str] = [data, b"\n"]
        else:
            text = json.dumps(document, indent=args.indent, ensure_ascii=False,
                              separators=None if args.indent is not None else (",", ":"))
            chunks = [text, "\n"]
        _write_chunks(args.output, chunks)
        if saving is not None:
            try:
                saving.result()
            except OSError as error:
                sys.stderr.write(f"tessaron: warning: the cache was not written: {visible(error)}\n")

        if not args.quiet:
            facts = facts_of_text.result() if facts_of_text is not None else summary_facts_of(document)
            size = sum(len(c) if isinstance(c, bytes) else len(c.encode("utf-8")) for c in chunks)
            where = "stdout" if args.output == "-" else args.output
            sys.stderr.write(format_summary(facts, seconds, f"{where} ({_bytes(size)})"))
            sys.stderr.flush()
    return EXIT_OK


def _looks_like_document(path: str) -> bool:
    """A regular file named .json or starting like one (a JSON object). Only a regular file is
    read: opening a FIFO would wait for a writer, and opening a device may already do something."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return False
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):  # replaced since it was looked at
            return False
        return path.lower().endswith(".json") or os.read(fd, 64).lstrip()[:1] == b"{"
    except OSError:
        return False
    finally:
        os.close(fd)


@contextlib.contextmanager
def _interrupts_noted(progress: Progress) -> Iterator[None]:
    """Ctrl-C during the run always ends it as interrupted: the signal is noted before the
    KeyboardInterrupt is raised, so an engine that discards exceptions raised in its callbacks
    cannot lose it."""
    previous = None
    if (threading.current_thread() is threading.main_thread()
            and signal.getsignal(signal.SIGINT) is signal.default_int_handler):
        def note(signum: int, frame: Any) -> None:
            progress.interrupted = True
            raise KeyboardInterrupt

        previous = signal.signal(signal.SIGINT, note)
    try:
        yield
    finally:
        if previous is not None:
            signal.signal(signal.SIGINT, previous)
    if progress.interrupted:
        raise KeyboardInterrupt


def _isatty(stream: IO[str]) -> bool:
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


# ---------------------------------------------------------------------------------------------
# Summary


def summary_facts_of(document: Mapping[str, Any]) -> dict[str, Any]:
    tiers: dict[str, int] = {}
    for call in document.get("calls", []):
        tiers[call["tier"]] = tiers.get(call["tier"], 0) + 1
    return {"metadata": document.get("metadata", {}), "stats": document.get("stats", {}), "tiers": tiers,
            "communities": document.get("communities", []), "processes": document.get("processes", [])}


def document_stats(data: bytes) -> dict[str, Any]:
    """The "stats" of the engine's compact JSON text, decoding only its head."""
    structure = data.find(b',"structure":{')
    head = json.loads(data if data[:1] != b"{" or structure < 0 else data[:structure] + b"}")
    stats: dict[str, Any] = head.get("stats", {})
    return stats


# A language's files yield almost nothing when there are at least this many of them and they
# average fewer symbols per file, or fewer of their call sites reach a repository symbol.
POOR_COVERAGE_FILES = 20
POOR_SYMBOLS_PER_FILE = 1.5
POOR_RESOLVED_SHARE = 0.20


def _coverage(label: str, figures: Mapping[str, Any]) -> str:
    files = figures.get("files", 0)
    sites = figures.get("call_sites", 0)
    text = f"{visible(label)}: {files:,} files, {figures.get('symbols', 0) / max(files, 1):.1f} symbols per file"
    if sites:
        return text + f", {100 * figures.get('resolved_call_sites', 0) / sites:.0f}% of call sites resolved"
    return text + ", no call sites"


def coverage_lines(stats: Mapping[str, Any]) -> list[str]:
    """Per language label, its files, symbols per file and share of call sites resolved (typed mode)."""
    coverage = stats.get("language_coverage")
    if not isinstance(coverage, dict):
        return []
    return [_coverage(label, figures) for label, figures in sorted(coverage.items())
            if isinstance(figures, dict)]


def poor_coverage(stats: Mapping[str, Any]) -> str:
    """One line naming the languages whose files yield almost nothing, or "" when none does."""
    coverage = stats.get("language_coverage")
    if not isinstance(coverage, dict):
        return ""
    poor = []
    for label, figures in sorted(coverage.items()):
        if not isinstance(figures, dict):
            continue
        files, sites = figures.get("files", 0), figures.get("call_sites", 0)
        if files < POOR_COVERAGE_FILES:
            continue
        if (figures.get("symbols", 0) < POOR_SYMBOLS_PER_FILE * files
                or (sites and figures.get("resolved_call_sites", 0) < POOR_RESOLVED_SHARE * sites)):
            poor.append(_coverage(label, figures))
    return "; ".join(poor)


def summary_facts(data: bytes) -> dict[str, Any]:
    """The summary's facts read from the engine's compact JSON text without decoding all of it:
    the head (metadata, stats) and the tail (communities, processes) are decoded, the calls are
    only counted by tier. In compact JSON a key followed by ':' can never occur inside a string
    (its quotes would be escaped there), so the searches below find only real keys."""
    structure = data.find(b',"structure":{')
    calls = data.find(b',"calls":[')
    communities = data.rfind(b',"communities":[')
    if data[:1] != b"{" or min(structure, calls, communities) < 0 or not structure < calls < communities:
        return summary_facts_of(json.loads(data))
    head = json.loads(data[:structure] + b"}")
    tail = json.loads(b"{" + data[communities + 1:])
    tiers = {}
    for tier in ("A", "B", "C"):
        count = data.count(b'"tier":"' + tier.encode() + b'"', calls, communities)
        if count:
            tiers[tier] = count
    return {"metadata": head.get("metadata", {}), "stats": head.get("stats", {}), "tiers": tiers,
            "communities": tail.get("communities", []), "processes": tail.get("processes", [])}


_TIER_MEANING = {"A": "through imports", "B": "same file", "C": "by name only"}


def _short(symbol_id: str) -> str:
    return symbol_id.rpartition(":")[2] or symbol_id


def _chain(steps: Sequence[str], width: int = 90) -> str:
    names = [_short(step) for step in steps]
    text = " > ".join(names)
    if len(text) > width and len(names) > 3:
        text = " > ".join([names[0], names[1], "...", names[-1]])
    return text


def _bytes(size: int) -> str:
    if size < 1000:
        return f"{size} bytes"
    value = float(size)
    for unit in ("kB", "MB", "GB"):
        value /= 1000
        if value < 1000 or unit == "GB":
            break
    return f"{value:.1f} {unit}"


def format_summary(facts: dict[str, Any], seconds: float, destination: str, limit: int = 5) -> str:
    stats = facts["stats"]
    name = display_name(facts["metadata"]) or facts["metadata"].get("repo_path", "")
    lines = [f"{PROG}: done: {visible(name)} in {seconds:.1f} s, written to {visible(destination)}",
             f"  {stats.get('files', 0):,} files, {stats.get('symbols', 0):,} symbols, "
             f"{stats.get('imports', 0):,} imports, {stats.get('calls', 0):,} calls, "
             f"{stats.get('communities', 0):,} communities, {stats.get('processes', 0):,} processes"]
    languages = sorted(stats.get("languages", {}).items(), key=lambda kv: (-kv[1], kv[0]))
    if languages:
        lines.append("  files by language: " + ", ".join(f"{visible(lang)} {count:,}" for lang, count in languages))
    coverage = coverage_lines(stats)
    if coverage:
        lines.append("  coverage by language: " + "; ".join(coverage))
    tiers = facts["tiers"]
    if tiers:
        lines.append("  calls by tier: " + ", ".join(
            f"{visible(tier)} {tiers[tier]:,} ({_TIER_MEANING.get(tier, '?')})" for tier in sorted(tiers)))
    communities = sorted(facts["communities"], key=lambda c: (-len(c["members"]), c["id"]))[:limit]
    if communities:
        lines.append("  largest communities: " + ", ".join(
            f"{visible(c['label'])} ({len(c['members'])})" for c in communities))
    processes: list[dict[str, Any]] = []
    seen: set[tuple[str, ...]] = set()
    for process in facts["processes"]:  # the engine may keep the same flow more than once
        if tuple(process["steps"]) not in seen and len(processes) < limit:
            seen.add(tuple(process["steps"]))
            processes.append(process)
    if processes:
        lines.append("  top processes:")
        for p in processes:
            lines.append(f"    {visible(_chain(p['steps']))}  ({len(p['steps'])} steps, confidence "
                         f"{p['total_confidence']:g}, {visible(p['type'].replace('_', ' '))})")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------------------------
# Entry point


def _with_default_command(argv: list[str], commands: set[str]) -> list[str]:
    """`tessaron PATH ...` means `tessaron analyze PATH ...`."""
    if not argv or argv[0] in commands or argv[0] in ("-h", "--help", "--version"):
        return argv
    return ["analyze", *argv]


def _one_line(error: BaseException) -> str:
    text = " ".join(str(error).split())
    return text or type(error).__name__


def _quiet_stdout_after_broken_pipe() -> None:
    # Later flushes of stdout (at exit) would fail again and print a message: point it at nothing.
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (OSError, ValueError):
        pass


def main(argv: Sequence[str] | None = None) -> int:
    """The command line, on `argv` (default: the program's arguments); returns the exit status."""
    # Run as the program, Ctrl-C is ignored once the outcome is settled: during the interpreter's
    # own shutdown it would only print a traceback or hide the exit status.
    as_program = argv is None
    try:
        status = _main(argv)
        if as_program:
            _ignore_interrupts()
    except KeyboardInterrupt:  # Ctrl-C just as the command ends, or while it reports another error
        if as_program:
            _ignore_interrupts()
        status = EXIT_INTERRUPTED
        _error("interrupted", label="")
    return status


def _ignore_interrupts() -> None:
    try:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    except ValueError:  # not on the main thread
        pass


def _main(argv: Sequence[str] | None) -> int:
    arguments = list(sys.argv[1:] if argv is None else argv)
    try:
        parser = build_parser()
        arguments = _with_default_command(arguments, _subcommand_names(parser))
        if not arguments:
            parser.print_usage(sys.stderr)
            return EXIT_USAGE
        try:
            args = parser.parse_args(arguments)
        except SystemExit as done:  # --help, --version, or a usage error already reported
            return done.code if isinstance(done.code, int) else EXIT_USAGE
        func: Callable[[argparse.Namespace], int] | None = getattr(args, "func", None)
        if func is None:
            parser.print_usage(sys.stderr)
            return EXIT_USAGE
        return func(args)
    except UsageError as error:
        _error(_one_line(error))
        return EXIT_USAGE
    except KeyboardInterrupt:
        _error("interrupted", label="")
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        _quiet_stdout_after_broken_pipe()
        return EXIT_PIPE
    except MemoryError:
        _error("out of memory")
        return EXIT_FAILURE
    except OSError as error:
        where = f": {error.filename}" if error.filename else ""
        _error(f"{error.strerror or _one_line(error)}{where}")
        return EXIT_FAILURE
    except Exception as error:  # engine faults and anything unforeseen: one line, no traceback
        _error(f"{type(error).__name__}: {_one_line(error)}"
               if not isinstance(error, RuntimeError) else _one_line(error))
        return EXIT_FAILURE


def _error(message: str, label: str = "error: ") -> None:
    try:
        sys.stderr.write(f"{PROG}: {label}{visible(message)}\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        pass


if __name__ == "__main__":
    sys.exit(main())
