#!/usr/bin/env python3
"""Measures how well the VB.NET grammar copes with real code.

Parses every .vb file under a directory with the tree-sitter CLI (run inside
grammars/vbnet, so the CLI builds and uses this grammar) and reports:

- the share of files whose tree holds an ERROR or MISSING node;
- the share of declarations lost to errors. The reference count of a file is
  the number of declaration headers a line pattern finds in the text (Sub,
  Function, Property, Operator, Class, Module, Structure, Interface, Enum
  headers; End lines, Exit lines and Declare/Delegate lines excluded). The kept
  count is the number of declaration nodes of the tree that do not lie inside an
  ERROR node, which is what the analyzer can see. A file loses
  max(0, reference - kept) declarations.

Usage: vbnet_error_share.py DIR [--tree-sitter PATH] [--list]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GRAMMAR_DIR = os.path.join(os.path.dirname(HERE), "grammars", "vbnet")

DECL_NODES = {
    "method_declaration", "constructor_declaration", "property_declaration",
    "class_block", "module_block", "structure_block", "interface_block", "enum_block",
}

MODIFIERS = (
    "Public|Private|Protected|Friend|Shared|Shadows|Overloads|Overrides|Overridable|"
    "NotOverridable|MustOverride|MustInherit|NotInheritable|Partial|ReadOnly|WriteOnly|"
    "Default|Async|Iterator|Widening|Narrowing"
)
HEADER = re.compile(
    r"^\s*(?:<[^>]*>\s*)*(?:(?:%s)\s+)*(Sub|Function|Property|Operator|Class|Module|Structure|Interface|Enum)\s+[\w\[]"
    % MODIFIERS,
    re.IGNORECASE,
)
NODE = re.compile(r"^(\s*)(?:[a-z_]+: )?\((ERROR|MISSING|[a-z_]+) \[")


def reference_count(text):
    count = 0
    for line in text.lstrip("\ufeff").splitlines():
        stripped = line.strip()
        if stripped.startswith("'") or re.match(r"(?i)(end|exit)\b", stripped):
            continue
        if HEADER.match(line):
            count += 1
    return count


def rebuild_grammar(tree_sitter, path):
    """Has the CLI compile the grammar afresh (it caches compiled grammars by name,
    so one of the same name generated elsewhere could otherwise be used). The
    rebuild flag applies to every file parsed, so it is given for one file only."""
    subprocess.run([tree_sitter, "parse", "--rebuild", "--quiet", path],
                   cwd=GRAMMAR_DIR, capture_output=True)


def parse_trees(tree_sitter, files):
    """Yields (kept declarations, has error) per file, in order."""
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as listing:
        listing.write("\n".join(files) + "\n")
        listing_path = listing.name
    try:
        out = subprocess.run(
            [tree_sitter, "parse", "--paths", listing_path],
            cwd=GRAMMAR_DIR, capture_output=True, text=True, errors="replace",
        ).stdout
    finally:
        os.unlink(listing_path)
    results = []
    kept = 0
    error = False
    error_depth = None  # indentation of the innermost open ERROR node
    started = False
    for line in out.splitlines():
        m = NODE.match(line)
        if not m:
            continue
        indent, kind = len(m.group(1)), m.group(2)
        if indent == 0 and kind in ("source_file", "ERROR"):
            if started:
                results.append((kept, error))
            started, kept, error, error_depth = True, 0, False, None
        if error_depth is not None and indent <= error_depth:
            error_depth = None
        if kind in ("ERROR", "MISSING"):
            error = True
            if kind == "ERROR" and error_depth is None:
                error_depth = indent
        elif kind in DECL_NODES and error_depth is None:
            kept += 1
    if started:
        results.append((kept, error))
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dir")
    ap.add_argument("--tree-sitter", default="tree-sitter", help="the tree-sitter CLI")
    ap.add_argument("--list", action="store_true", help="list the files with errors")
    args = ap.parse_args()

    files = []
    for root, _, names in os.walk(args.dir):
        for name in names:
            if name.endswith(".vb"):
                files.append(os.path.abspath(os.path.join(root, name)))
    files.sort()
    if not files:
        print("no .vb files", file=sys.stderr)
        return 1

    rebuild_grammar(args.tree_sitter, files[0])
    trees = []
    for i in range(0, len(files), 100):
        batch = files[i:i + 100]
        got = parse_trees(args.tree_sitter, batch)
        if len(got) != len(batch):
            print("tree-sitter parse printed %d trees for %d files" % (len(got), len(batch)), file=sys.stderr)
            return 1
        trees.extend(got)

    error_files = 0
    reference = 0
    lost = 0
    for path, (kept, error) in zip(files, trees):
        with open(path, encoding="utf-8", errors="replace") as f:
            ref = reference_count(f.read())
        reference += ref
        lost += max(0, ref - kept)
        if error:
            error_files += 1
            if args.list:
                print("error: %s" % os.path.relpath(path, args.dir))
    print("files: %d, with errors: %d (%.1f%%)" % (len(files), error_files, 100.0 * error_files / len(files)))
    print("declarations: %d, lost to errors: %d (%.2f%%)"
          % (reference, lost, 100.0 * lost / reference if reference else 0.0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
