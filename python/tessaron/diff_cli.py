"""The `diff` subcommand: tessaron diff OLD.json NEW.json lists what changed between two
analyses, and with --fail-on makes a CI job fail when a change crosses a line."""

from __future__ import annotations

import argparse
import sys
from typing import Any

from .cli import positive_argument
from .diff import (GATES, IMPACT_TIERS, DiffError, check_gates, diff_documents, parse_gates, parse_tiers,
                   repository_warning)
from .query_cli import CommandError, _emit, _limited, _run, _table
from .safe_text import visible

__all__ = ["register"]

DESCRIPTION = """\
Compare two analysis documents of one repository (OLD before a change, NEW after it): symbols,
calls, imports and files added and removed, symbols moved or renamed, import cycles added, the
communities whose members changed most and the symbols whose impact (transitive callers) grew most.

Files are moved when a removed and an added file hold mostly the same content (symbols, import
statements and calls: at least half of the larger file's). Symbols are paired by id, then by
name and line in the same file, then by name, parent and type in the same or moved file, between
other files only when the name is borne by no other symbol (moved code), then by type and parent
in the same or moved file with mostly the same callers and callees (renamed symbols).
Calls and imports are compared as caller/callee and importer/imported pairs.
"""

EPILOG = """\
checks for --fail-on (repeat the option or separate them with commas):
  added-cycles       NEW has an import cycle that OLD did not have (a grown cycle counts),
                     among the imports loaded at run time
  added-type-cycles  NEW has a new import cycle that only imports of types alone close
                     (`import type`, `export type ... from`, `import { type A }`)
  removed-public     a public (exported) symbol of OLD is gone from NEW
  impact-growth=N    a symbol's number of transitive callers grew by more than N
                     (through calls of the --tiers tiers, A and B by default)

The checks are exact: when the graph is too large to count every symbol the change reaches,
impact-growth=N fails (saying so) unless no symbol can have gained more than N callers.
A warning is printed when the documents look like analyses of different repositories (their
names differ and they share at most half of their files); they are compared all the same, since
two checkouts of one repository are often analysed in folders of different names.

Exit status: 0 compared (and every check passed), 1 a check failed or a document cannot be
read, 2 bad usage.
"""


def _gates(text: str) -> list[tuple[str, int | None]]:
    try:
        return parse_gates(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _tiers(text: str) -> str:
    try:
        return parse_tiers(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _section(title: str, rows: list[list[Any]], headers: list[str], limit: int | None) -> str:
    if not rows:
        return ""
    shown, more = _limited(rows, limit)
    return f"\n{title} ({len(rows)}):\n" + "".join(
        "  " + line + "\n" for line in _table(headers, shown).splitlines()) + (f"  {more}" if more else "")


def _where(record: dict[str, Any]) -> str:
    return f"{record.get('file')}:{record.get('line')}" if record.get("file") else ""


def _text(changes: dict[str, Any], limit: int | None, no_tests: bool = False) -> str:
    old, new = changes["old"], changes["new"]
    symbols, calls, imports = changes["symbols"], changes["calls"], changes["imports"]
    files, cycles = changes["files"], changes["cycles"]
    name = new.get("name") or old.get("name") or new.get("repo_name") or old.get("repo_name") or "?"
    lines = [f"{name}: {old['symbols']} -> {new['symbols']} symbols, {old['calls']} -> {new['calls']} calls"
             + (" (test code left out)" if no_tests else ""),
             f"  symbols: +{len(symbols['added'])} -{len(symbols['removed'])}, "
             f"{len(symbols['moved'])} moved or renamed",
             f"  calls:   +{len(calls['added'])} -{len(calls['removed'])}",
             f"  imports: +{len(imports['added'])} -{len(imports['removed'])}",
             f"  files:   +{len(files['added'])} -{len(files['removed'])}, {len(files['moved'])} moved",
             f"  import cycles: +{len(cycles['added'])} -{len(cycles['removed'])}"
             + (f" (and of types alone: +{len(cycles['types']['added'])} -{len(cycles['types']['removed'])})"
                if cycles.get("types", {}).get("added") or cycles.get("types", {}).get("removed") else "")]
    out = "\n".join(lines) + "\n"
    out += _section("added symbols", [[s.get("type"), s["id"], _where(s)] for s in symbols["added"]],
                    ["TYPE", "SYMBOL", "AT"], limit)
    out += _section("removed symbols", [[s.get("type"), s["id"], "yes" if s.get("exported") else "no"]
                                        for s in symbols["removed"]], ["TYPE", "SYMBOL", "PUBLIC"], limit)
    out += _section("moved or renamed symbols", [[m["how"], m["from"], m["to"]] for m in symbols["moved"]],
                    ["HOW", "FROM", "TO"], limit)
    if not changes.get("renames_complete", True):
        out += "  (renamed symbols looked for only in part: too many candidates to compare them all)\n"
    out += _section("moved files", [[m["from"], m["to"]] for m in files["moved"]], ["FROM", "TO"], limit)
    for verb in ("added", "removed"):
        out += _section(f"{verb} calls", [[c["from"], c["to"], c["tier"], c["line"]] for c in calls[verb]],
                        ["CALLER", "CALLEE", "TIER", "LINE"], limit)
    for verb in ("added", "removed"):
        out += _section(f"{verb} imports", [[i["from"], i["to"]] for i in imports[verb]],
                        ["FILE", "IMPORTS"], limit)
    for verb in ("added", "removed"):
        out += _section(f"{verb} import cycles", [[len(c), " ".join(c)] for c in cycles[verb]],
                        ["FILES", "CYCLE"], limit)
    for verb in ("added", "removed"):
        out += _section(f"{verb} import cycles of types alone",
                        [[len(c), " ".join(c)] for c in cycles.get("types", {}).get(verb, [])], ["FILES", "CYCLE"], limit)
    out += _section("communities whose members changed most",
                    [[c["id"] or "(gone)", c["old_id"] or "(new)", f"+{c['joined']} -{c['left']}",
                      f"{c['old_members']} -> {c['members']}", c["label"] or c["old_label"]]
                     for c in changes["communities"]],
                    ["COMMUNITY", "WAS", "MEMBERS", "SIZE", "LABEL"], limit)
    out += _section(f"symbols whose impact grew most (calls of tiers {', '.join(changes.get('impact_tiers', 'ABC'))})",
                    [[r["id"], "?" if r["old"] is None else r["old"], "?" if r["new"] is None else r["new"],
                      f"+{r['growth']}"] for r in changes["impact"]],
                    ["SYMBOL", "CALLERS BEFORE", "AFTER", "GROWTH"], limit)
    if not changes["impact_complete"] and changes["impact_bound"]:
        out += ("  (impact counted only for the symbols nearest to the changes: the graph is too large; "
                f"no other symbol gained more than {changes['impact_bound']} callers)\n")
    elif not changes["impact_complete"]:
        out += ("  (callers before and after counted only for the largest growths, ? for the rest: "
                "the graph is too large)\n")
    return out


def _diff(args: argparse.Namespace) -> int:
    try:
        changes = diff_documents(args.old, args.new, no_tests=args.no_tests, tiers=args.tiers)
    except DiffError as error:
        raise CommandError(str(error)) from None
    warning = repository_warning(changes)
    if warning:
        print(f"tessaron: warning: {visible(warning)}", file=sys.stderr)
    _emit(args, changes, lambda: _text(changes, args.limit, args.no_tests))
    failures = check_gates(changes, [gate for group in args.fail_on for gate in group])
    for failure in failures:
        print(f"tessaron: check failed: {visible(failure)}", file=sys.stderr)
    return 1 if failures else 0


def register(subparsers: Any) -> None:
    p = subparsers.add_parser("diff", help="what changed between two analyses of a repository",
                              description=DESCRIPTION, epilog=EPILOG,
                              formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("old", metavar="OLD", help="the document of the earlier version (tessaron analyze -o)")
    p.add_argument("new", metavar="NEW", help="the document of the later version")
    p.add_argument("--json", action="store_true", help="print every change as JSON instead of text")
    p.add_argument("--no-tests", action="store_true", help="leave test code out of both documents")
    p.add_argument("--limit", type=positive_argument, default=20, metavar="N",
                   help="text: at most N lines per list (default 20; --json lists everything)")
    p.add_argument("--tiers", type=_tiers, default=IMPACT_TIERS, metavar="TIERS",
                   help="count impact (transitive callers) through calls of these tiers: letters among A, B, "
                        f"C (default {IMPACT_TIERS}; ABC adds the guesses by name)")
    p.add_argument("--fail-on", type=_gates, action="append", default=[], metavar="CHECK",
                   help=f"exit 1 when a check fails: {', '.join(GATES)} (see below)")
    p.set_defaults(func=_run(_diff))
