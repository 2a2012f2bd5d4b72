"""The `report` and `map` subcommands.

tessaron report DOC.json -o report.html writes the document as one self-contained
HTML page (see tessaron.report); tessaron map DOC.json prints the folder view of
the repository (see tessaron.architecture) as text or DOT.
"""

from __future__ import annotations

import argparse
import sys

from .cli import REPLACED_HELP


def _depth(text: str) -> int:
    from .cli import count_argument

    value = count_argument(text)
    if value > 64:
        raise argparse.ArgumentTypeError(f"at most 64: {text!r}")
    return value


def _tier(text: str) -> str:
    tier = text.upper()
    if tier not in ("A", "B", "C"):
        raise argparse.ArgumentTypeError(f"unknown tier {text!r} (one of A, B, C)")
    return tier


def register(subparsers: "argparse._SubParsersAction") -> None:
    parser = subparsers.add_parser(
        "report", help="write an HTML map of an analysis document",
        description="Write one self-contained HTML page (no network needed to view it). It opens on the "
                    "architecture view (the repository's folders and how they depend on each other), followed "
                    "by a map of the communities, with folder, community, execution-flow, symbol and file "
                    "pages and a search box. Test code is left out of the views, lists and counts until "
                    "'Hide tests' is unticked on the page. The page names the repository, not where it was "
                    "analysed, and holds no source code unless --source is given.")
    parser.add_argument("document", metavar="DOC.json", help="a document written by `tessaron analyze -o`")
    parser.add_argument("-o", "--output", metavar="FILE", required=True,
                        help="the HTML file to write (- for standard output); " + REPLACED_HELP)
    parser.add_argument("--source", metavar="REPO",
                        help="the analysed repository: embed each call site's line with two lines of context")
    parser.add_argument("--show-path", action="store_true",
                        help="show the folder the repository was analysed in (by default only its name)")
    parser.add_argument("--tests", action="store_true",
                        help="open the page with test code shown (it is hidden by default)")
    parser.add_argument("--diff", metavar="OLD.json",
                        help="an older document of the same repository: mark on the page what changed since "
                             "(folders and communities with changes, a Changes page with the symbols added, "
                             "removed and moved and the symbols whose callers grew)")
    parser.set_defaults(func=run)

    parser = subparsers.add_parser(
        "map", help="the repository's folders and how they depend on each other",
        description="Print the architecture view of an analysis document: the repository's folders at the "
                    "depth where each holds a meaningful amount of code (or at --depth), sized by symbols, "
                    "with the imports and calls between them and the cycles they form. Test code is left out "
                    "unless --tests is given.")
    parser.add_argument("document", metavar="DOC.json", help="a document written by `tessaron analyze -o`")
    parser.add_argument("--depth", type=_depth, metavar="N",
                        help="boxes N folders below the folder all files share (default: chosen automatically)")
    parser.add_argument("--edges", choices=("imports", "calls", "both"), default="both",
                        help="which dependencies count: file imports, calls, or both (default)")
    parser.add_argument("--min-tier", type=_tier, default="B", metavar="TIER",
                        help="count calls of this tier or better, A (most certain) to C (least); default B")
    parser.add_argument("--tests", action="store_true", help="include test code")
    parser.add_argument("--format", choices=("text", "dot"), default="text",
                        help="a table with the cycles (default), or a Graphviz DOT digraph")
    parser.add_argument("-o", "--output", metavar="FILE",
                        help="write to FILE instead of standard output; " + REPLACED_HELP)
    parser.set_defaults(func=run_map)


def _error(message: str) -> int:
    from .safe_text import visible

    print(f"tessaron: error: {visible(message)}", file=sys.stderr)
    return 1


def _warning(message: str) -> None:
    from .safe_text import visible

    print(f"tessaron: warning: {visible(message)}", file=sys.stderr)


def _write(path: str | None, data: bytes) -> None:
    from .cli import write_atomically  # the command line's own writer: temporary file, then rename

    write_atomically(path, data)


def _checked_document(path: str) -> dict:
    """The document at `path`, read and checked as the queries do, so that a file that is
    no analysis document (`{}`, a device, a wrong-typed field) is refused with the same line."""
    from .document_check import check_document
    from .query import read_document

    document = read_document(path)
    check_document(document)
    return document


def run(args: argparse.Namespace) -> int:
    from .document_check import DocumentError
    from .report import ReportError, build_report

    try:
        html = build_report(_checked_document(args.document), source=args.source, show_path=args.show_path,
                            tests_hidden=not args.tests, diff=args.diff, warn=_warning)
    except (DocumentError, ReportError) as error:
        return _error(str(error))
    try:
        _write(args.output, html.encode("utf-8"))
    except OSError as error:
        return _error(f"cannot write {args.output}: {error.strerror or error}")
    return 0


def run_map(args: argparse.Namespace) -> int:
    from .architecture import architecture, render_dot, render_text
    from .document_check import DocumentError

    try:
        document = _checked_document(args.document)
    except DocumentError as error:
        return _error(str(error))
    view = architecture(document, depth=args.depth, include_tests=args.tests)
    render = render_dot if args.format == "dot" else render_text
    text = render(view, kinds=args.edges, min_tier=args.min_tier)
    try:
        _write(args.output, text.encode("utf-8"))
    except OSError as error:
        return _error(f"cannot write {args.output}: {error.strerror or error}")
    return 0
