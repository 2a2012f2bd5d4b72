"""The `fleet` subcommand: tessaron fleet analyze SOURCES... --out DATASET analyses many
repositories (and commits of them) on a Dask cluster into a Parquet dataset; tessaron fleet
query DATASET asks it questions with DuckDB; tessaron fleet report DATASET -o page.html draws
an overview."""

from __future__ import annotations

import argparse
import json
import sys
from typing import Any

from ..cli import REPLACED_HELP, UsageError, add_analysis_options, count_argument, positive_argument
from ..safe_text import visible

__all__ = ["register"]

ANALYZE_EPILOG = """\
SOURCES:
  a folder holding repositories  each folder in it is one repository
  a repository folder            a folder with a .git entry, or with files of its own
  a list file                    one SOURCE a line (# starts a comment), paths relative to the file
  PATH@COMMIT                    a commit of a git repository, analysed from git's archive of it
                                 (the work tree is not touched); also allowed in a list file

A folder is analysed as it is on disk; its version is its HEAD commit when it is a clean git
work tree, else a hash of its files' names, sizes and times. A version already in the dataset
with the same settings and engine version is skipped, so a run that was stopped (Ctrl-C, a lost
machine) is resumed by running it again. Each repository that fails (the engine crashed,
--timeout passed, unreadable) is recorded in the repos table with its error; the others go on.

By default the run starts a local cluster of worker processes (--workers, default one per
core), each analysing with --threads engine threads (default cores / workers). --scheduler
tcp://HOST:PORT runs on an existing Dask cluster instead: every worker must reach the
repositories and DATASET at the same paths (a shared file system).

Exit status: 0 every version analysed or present, 1 some failed (recorded) or the run could
not start, 2 bad usage, 130 Ctrl-C."""

QUERY_EPILOG = """\
questions:
  callers NAME     the calls into NAME across the fleet: within its repository and from others
                   (tier X, reason cross-repository), with repository, file, line and tier
  dependents PKG   the repositories that state PKG in a manifest or call into it through imports
  impact NAME      everything that can reach NAME by calls, across repository boundaries
  repos            every repository version, with its status and sizes
  sql "SELECT ..." any query over the views repos, files, symbols, calls, imports, communities,
                   processes, packages, outbound, exports and xcalls

NAME is a symbol id, a name, a "Parent.name", or the name other repositories import it by
("example.com/lib.Func", "pkg.module.func", "@scope/pkg#func", "com.acme.Type.method").
Exit status: 0 answered, 1 nothing found or not a dataset, 2 bad usage."""


class FleetError(Exception):
    """Ends a fleet command with one error line and exit status 1."""


def _needs_packages() -> None:
    from . import missing_modules

    missing = missing_modules()
    if missing:
        raise FleetError(f"the fleet commands need the packages {', '.join(missing)}: "
                         "pip install 'tessaron[fleet]'")


def _timeout(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not value > 0 or value != value or value == float("inf"):
        raise argparse.ArgumentTypeError(f"must be a number of seconds above 0: {text!r}")
    return value


def register(subparsers: Any) -> None:
    fleet = subparsers.add_parser(
        "fleet", help="analyse many repositories on a Dask cluster into a Parquet dataset, and ask across them",
        description="Fleets of repositories: 'fleet analyze' analyses many repositories (and commits of them) on "
                    "Dask into a Parquet dataset, 'fleet query' asks it questions with DuckDB, 'fleet report' "
                    "draws an overview page. Needs the optional packages: pip install 'tessaron[fleet]'.")
    commands = fleet.add_subparsers(dest="fleet_command", metavar="COMMAND",
                                    help="analyze, query or report (each has its own --help)")
    fleet.set_defaults(func=lambda args: _usage(fleet))

    analyze = commands.add_parser(
        "analyze", help="analyse repositories into a dataset", formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Analyse every repository version the SOURCES name into DATASET: one task per (repository, "
                    "version) on a Dask cluster; each worker writes that version's tables as Parquet files itself.",
        epilog=ANALYZE_EPILOG)
    analyze.add_argument("sources", metavar="SOURCES", nargs="+",
                         help="folders holding repositories, repository folders, list files, PATH@COMMIT")
    analyze.add_argument("--out", metavar="DATASET", required=True,
                         help="the dataset folder (made when missing; versions already in it are kept)")
    analyze.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                         help="run on this Dask scheduler's workers (default: a local cluster)")
    analyze.add_argument("--workers", metavar="N", type=positive_argument, default=None,
                         help="worker processes of the local cluster (default: one per core)")
    analyze.add_argument("--timeout", metavar="SECONDS", type=_timeout, default=None,
                         help="record a repository that takes longer as failed (default: no limit)")
    analyze.add_argument("--retries", metavar="N", type=count_argument, default=2,
                         help="run a task again N times when it fails outright (default: 2); tasks of a "
                              "lost worker are run again by the scheduler's allowed-failures")
    analyze.add_argument("--connect-timeout", metavar="SECONDS", type=_timeout, default=30.0,
                         help="how long to wait for --scheduler to answer (default: 30)")
    analyze.add_argument("-q", "--quiet", action="store_true", help="no progress and no summary on stderr")
    add_analysis_options(analyze)
    analyze.set_defaults(func=_guarded(_run_analyze))

    query = commands.add_parser(
        "query", help="ask a dataset across repositories (DuckDB)", formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Ask a fleet dataset a question; the answer is a table, or JSON with --json.",
        epilog=QUERY_EPILOG)
    questions = query.add_subparsers(dest="question", metavar="QUESTION",
                                     help="callers, dependents, impact, repos or sql (each has its own --help)")
    query.set_defaults(func=lambda args: _usage(query))
    for name, text, argument in (("callers", "the calls into a symbol, across the fleet", "NAME"),
                                 ("dependents", "the repositories that depend on a package", "PACKAGE"),
                                 ("impact", "everything that can reach a symbol, across repositories", "NAME"),
                                 ("repos", "every repository version of the dataset", None),
                                 ("sql", "a SQL query over the dataset's views", "QUERY")):
        p = questions.add_parser(name, help=text, description=f"{text[0].upper()}{text[1:]}.")
        p.add_argument("dataset", metavar="DATASET", help="a dataset written by 'tessaron fleet analyze'")
        if argument:
            p.add_argument("argument", metavar=argument)
        if name == "impact":
            p.add_argument("--depth", type=count_argument, default=None, metavar="N",
                           help="at most N calls away (default: no limit)")
        p.add_argument("--json", action="store_true", help="print JSON instead of a table")
        p.set_defaults(func=_guarded(_run_query), question=name)

    report = commands.add_parser(
        "report", help="an HTML overview of a dataset",
        description="Write one self-contained HTML page about a fleet dataset: totals, languages, every "
                    "repository version with its size and status, and the cross-repository dependency graph.")
    report.add_argument("dataset", metavar="DATASET", help="a dataset written by 'tessaron fleet analyze'")
    report.add_argument("-o", "--output", metavar="FILE", required=True,
                        help="the HTML file to write (- for standard output); " + REPLACED_HELP)
    report.add_argument("--title", metavar="TEXT", default=None, help="the page's title")
    report.add_argument("--show-path", action="store_true",
                        help="show where each repository was analysed (by default only its name)")
    report.set_defaults(func=_guarded(_run_report))


def _usage(parser: argparse.ArgumentParser) -> int:
    parser.print_usage(sys.stderr)
    return 2


def _guarded(run: Any) -> Any:
    def handler(args: argparse.Namespace) -> int:
        try:
            _needs_packages()
            return int(run(args))
        except FleetError as error:
            print(f"tessaron: error: {visible(str(error))}", file=sys.stderr)
            return 1

    return handler


def _run_analyze(args: argparse.Namespace) -> int:
    from .run import run_fleet_analyze
    from .sources import SourceError, expand_sources

    try:
        jobs = expand_sources(args.sources)
    except SourceError as error:
        raise UsageError(str(error)) from None
    return run_fleet_analyze(args, jobs)


def _open(dataset: str) -> Any:
    from .query import DatasetError, Fleet

    try:
        return Fleet(dataset)
    except DatasetError as error:
        raise FleetError(str(error)) from None


def _table(headers: list[str], rows: list[list[Any]]) -> str:
    cells = [headers] + [["" if v is None else visible(str(v)) for v in row] for row in rows]
    widths = [min(max(len(row[i]) for row in cells), 80) for i in range(len(headers))]
    return "".join("  ".join(c.ljust(widths[i]) for i, c in enumerate(row)).rstrip() + "\n" for row in cells)


def _run_query(args: argparse.Namespace) -> int:
    import duckdb

    fleet = _open(args.dataset)
    try:
        question = args.question
        if question == "sql":
            try:
                names, rows = fleet.sql(args.argument)
            except duckdb.Error as error:
                raise FleetError(f"the query failed: {str(error).splitlines()[0]}") from None
            data: Any = [dict(zip(names, row)) for row in rows]
            headers, table_rows = [n.upper() for n in names], [list(row) for row in rows]
        elif question == "repos":
            data = fleet.repos()
            headers = ["REPO", "VERSION", "STATUS", "LANGUAGES", "FILES", "SYMBOLS", "CALLS", "ERROR"]
            table_rows = [[r["name"], r["version"][:12], r["status"], ",".join(r["languages"] or []), r["files"],
                           r["symbols"], r["calls"], r["error"]] for r in data]
        elif question == "callers":
            if not fleet.symbols_named(args.argument):
                raise FleetError(f"no symbol named {args.argument!r} in the dataset")
            data = fleet.callers(args.argument)
            headers = ["CALLEE", "REPO", "CALLER", "FILE", "LINE", "TIER", "CONF"]
            table_rows = [[f"{r['callee_repo']}:{r['callee']}", r["repo"], r["caller"], r["file"], r["line"],
                           r["tier"], f"{r['confidence']:.2f}"] for r in data]
        elif question == "dependents":
            data = fleet.dependents(args.argument)
            headers = ["REPO", "VERSION", "STATED", "CALL SITES"]
            table_rows = [[r["repo"], r["version"][:12], r["stated"], r["call_sites"]] for r in data]
        else:  # impact
            if not fleet.symbols_named(args.argument):
                raise FleetError(f"no symbol named {args.argument!r} in the dataset")
            data = fleet.impact(args.argument, args.depth)
            headers = ["DEPTH", "REPO", "SYMBOL", "VIA"]
            table_rows = [[r["depth"], r["repo"], r["id"], f"{r['via_repo']}:{r['via']}"] for r in data]
    finally:
        fleet.close()
    if args.json:
        sys.stdout.write(json.dumps(data, indent=2, ensure_ascii=False, default=str) + "\n")
    else:
        sys.stdout.write(_table(headers, table_rows))
    if not data and question in ("callers", "dependents", "impact"):
        print(f"tessaron: nothing found for {visible(args.argument)}", file=sys.stderr)
        return 1
    return 0


def _run_report(args: argparse.Namespace) -> int:
    from ..cli import write_atomically
    from .report import build_fleet_report

    fleet = _open(args.dataset)
    try:
        page = build_fleet_report(fleet, title=args.title, show_path=args.show_path)
    finally:
        fleet.close()
    write_atomically(args.output, page.encode("utf-8"))
    return 0
