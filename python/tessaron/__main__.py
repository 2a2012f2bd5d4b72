"""Command line: python -m tessaron PATH [options] analyses a repository and
writes the JSON document to stdout or to a file."""

from __future__ import annotations

import argparse
import json
import os
import sys
import time

from . import PyAnalysisConfig, analyze, version


def _unsigned(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 0 or value >= 2**64:
        raise argparse.ArgumentTypeError(f"out of range: {text!r}")
    return value


def _float(text: str) -> float:
    try:
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> None:  # one clear line, no usage dump
        self.exit(2, f"tessaron: error: {message}\n")


def _parser() -> argparse.ArgumentParser:
    p = _Parser(prog="python -m tessaron", description="Analyse a source code repository into a JSON document.")
    p.add_argument("path", help="the repository directory")
    p.add_argument("-o", "--output", metavar="FILE", help="write the document to FILE instead of stdout")
    p.add_argument("--languages", metavar="A,B", help="only files of these languages (comma-separated, any case)")
    p.add_argument("--exclude", metavar="NAME", action="append", default=[],
                   help="skip files and directories with exactly this name (repeatable)")
    p.add_argument("--max-file-size", metavar="BYTES", type=_unsigned, default=1000000)
    p.add_argument("--resolution", type=_float, default=1.0, help="community resolution")
    p.add_argument("--max-community-size", type=_unsigned, default=50)
    p.add_argument("--max-processes", type=_unsigned, default=75)
    p.add_argument("--max-depth", type=_unsigned, default=10)
    p.add_argument("--max-branching", type=_unsigned, default=4)
    p.add_argument("--min-steps", type=_unsigned, default=2)
    p.add_argument("--indent", type=_unsigned, default=None, help="pretty-print with this indent")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress display")
    p.add_argument("-v", "--verbose", action="store_true")
    p.add_argument("--version", action="version", version=f"tessaron {version()}")
    return p


def main(argv: list[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    if not os.path.isdir(args.path):
        print(f"tessaron: error: not a directory: {args.path}", file=sys.stderr)
        return 2
    languages = None
    if args.languages is not None:
        languages = [name.strip() for name in args.languages.split(",") if name.strip()]
    config = PyAnalysisConfig(
        repo_path=args.path,
        output_path=args.output,
        languages=languages,
        resolution=args.resolution,
        max_processes=args.max_processes,
        max_depth=args.max_depth,
        max_branching=args.max_branching,
        min_steps=args.min_steps,
        exclude_patterns=args.exclude,
        verbose=args.verbose,
        quiet=args.quiet,
        max_file_size=args.max_file_size,
        max_community_size=args.max_community_size,
    )
    started = time.monotonic()

    def progress(phase: str, description: str) -> None:
        print(f"[{time.monotonic() - started:7.2f}s] {phase}: {description}", file=sys.stderr, flush=True)

    document = analyze(args.path, config, None if args.quiet else progress)
    if not args.quiet:
        print(f"[{time.monotonic() - started:7.2f}s] done", file=sys.stderr, flush=True)
    text = json.dumps(document, indent=args.indent, ensure_ascii=False)
    if args.output:
        try:
            with open(args.output, "w", encoding="utf-8") as out:
                out.write(text)
                out.write("\n")
        except OSError as error:
            print(f"tessaron: error: cannot write {args.output}: {error.strerror}", file=sys.stderr)
            return 1
    else:
        sys.stdout.write(text)
        sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
