"""The `report` subcommand: tessaron report DOC.json -o report.html writes the
document as one self-contained HTML page (see tessaron.report)."""

from __future__ import annotations

import argparse
import sys

from .cli import REPLACED_HELP


def register(subparsers: "argparse._SubParsersAction") -> None:
    parser = subparsers.add_parser(
        "report", help="write an HTML map of an analysis document",
        description="Write one self-contained HTML page (no network needed to view it) with an overview map "
                    "of the communities, community, execution-flow and symbol views, and a search box.")
    parser.add_argument("document", metavar="DOC.json", help="a document written by `tessaron analyze -o`")
    parser.add_argument("-o", "--output", metavar="FILE", required=True,
                        help="the HTML file to write (- for standard output); " + REPLACED_HELP)
    parser.set_defaults(func=run)


def _error(message: str) -> int:
    from .safe_text import visible

    print(f"tessaron: error: {visible(message)}", file=sys.stderr)
    return 1


def _write(path: str, data: bytes) -> None:
    from .cli import write_atomically  # the command line's own writer: temporary file, then rename

    write_atomically(path, data)


def run(args: argparse.Namespace) -> int:
    from .document_check import DocumentError, check_document
    from .query import read_document
    from .report import ReportError, build_report

    try:
        # Read and checked here, so that a file that is no analysis document (`{}`, a
        # device, a wrong-typed field) is refused with the same line as by the queries.
        document = read_document(args.document)
        check_document(document)
        html = build_report(document)
    except (DocumentError, ReportError) as error:
        return _error(str(error))
    try:
        _write(args.output, html.encode("utf-8"))
    except OSError as error:
        return _error(f"cannot write {args.output}: {error.strerror or error}")
    return 0
