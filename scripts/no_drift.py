"""Random edits through a Workspace, checked against cold analyses: the document after any sequence
of edits must equal a cold `tessaron.analyze` of the tree (metadata aside), and the early call graph
of every refresh (`calls_ready`) patched onto the previous map must hold the symbols and calls of
that refresh's document.

    .venv/bin/python scripts/no_drift.py REPO [--edits 1000] [--every 100] [--seed 1] [--threads N]

REPO is copied to a temporary folder first (the copy is edited and removed at the end). An edit adds
a file (a copy of another of its kind), gives a file the contents of another of its kind, puts a
comment line on top of one, renames or deletes one, or changes a go.mod (module path or a
requirement). One to three edits go before each refresh; the document is compared with a cold
analysis every --every edits and after the last. Exits 1 at the first difference, naming the edits
that led to it."""

from __future__ import annotations

import argparse
import json
import os
import random
import shutil
import sys
import tempfile
import time
from array import array

import tessaron
from tessaron.query import CodeMap

COMMENT = {".py": "# note\n", ".go": "// note\n", ".rs": "// note\n", ".c": "/* note */\n", ".h": "/* note */\n",
           ".cc": "// note\n", ".cpp": "// note\n", ".java": "// note\n", ".cs": "// note\n", ".ts": "// note\n",
           ".js": "// note\n", ".vb": "' note\n", ".mod": "// note\n"}


def without_metadata(document: dict) -> str:
    return json.dumps({k: v for k, v in document.items() if k != "metadata"}, sort_keys=False)


def records(items) -> list[str]:
    return sorted(json.dumps(item, sort_keys=True) for item in items)


class Editor:
    def __init__(self, repo: str, rng: random.Random) -> None:
        self.repo, self.rng, self.counter = repo, rng, 0

    def files(self) -> list[str]:
        found = []
        for folder, dirs, names in os.walk(self.repo):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(names):
                path = os.path.join(folder, name)
                if os.path.splitext(name)[1] in COMMENT and os.path.isfile(path) and not os.path.islink(path):
                    found.append(os.path.relpath(path, self.repo))
        return found

    def edit(self) -> str:
        files = self.files()
        mods = [f for f in files if os.path.basename(f) == "go.mod"]
        kinds = ["add", "change", "change", "comment", "rename", "delete"] + (["go.mod"] if mods else [])
        kind = self.rng.choice(kinds) if files else "none"
        self.counter += 1
        if kind == "none":
            return "nothing to edit"
        rel = self.rng.choice(files)
        path = os.path.join(self.repo, rel)
        ext = os.path.splitext(rel)[1]
        same_kind = [f for f in files if f.endswith(ext) and os.path.basename(f) != "go.mod"] or [rel]
        other = os.path.join(self.repo, self.rng.choice(same_kind))
        if kind == "add":
            target = os.path.join(os.path.dirname(path), f"drift{self.counter}{ext}")
            shutil.copyfile(other, target)
            return f"add {os.path.relpath(target, self.repo)} (copy of {os.path.relpath(other, self.repo)})"
        if kind == "change":
            with open(other, "rb") as source:
                data = source.read()
            with open(path, "wb") as handle:
                handle.write(data)
            return f"change {rel} (contents of {os.path.relpath(other, self.repo)})"
        if kind == "comment":
            with open(path, "rb") as handle:
                data = handle.read()
            with open(path, "wb") as handle:
                handle.write(COMMENT[ext].encode() + data)
            return f"comment {rel}"
        if kind == "rename":
            target = os.path.join(os.path.dirname(path), f"r{self.counter}_{os.path.basename(path)}")
            os.replace(path, target)
            return f"rename {rel} -> {os.path.relpath(target, self.repo)}"
        if kind == "delete":
            os.remove(path)
            return f"delete {rel}"
        rel = self.rng.choice(mods)
        path = os.path.join(self.repo, rel)
        with open(path, encoding="utf-8", errors="surrogateescape") as handle:
            lines = handle.read().splitlines(keepends=True)
        if lines and lines[0].startswith("module ") and self.rng.random() < 0.5:
            lines[0] = f"module example.com/drift{self.counter}\n" if self.rng.random() < 0.5 else lines[0]
        lines.append(f"\nrequire example.com/dep{self.counter} v0.0.{self.counter}\n")
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as handle:
            handle.writelines(lines)
        return f"go.mod {rel}"


def with_call_records(document: dict) -> dict:
    """The document with its calls as records again (as `tessaron.analyze` gives them by default)."""
    columns = document.pop("call_columns")
    ids = [record["id"] for record in document["symbols"]]
    ends = {key: array("q") for key in ("from", "to", "line")}
    for key, column in ends.items():
        column.frombytes(columns[key])
    confidences = array("d")
    confidences.frombytes(columns["confidence"])
    document["calls"] = [{"from": ids[a], "to": ids[b], "confidence": c, "tier": t, "reason": r, "line": n}
                         for a, b, c, t, r, n in zip(ends["from"], ends["to"], confidences, columns["tier"],
                                                     columns["reason"], ends["line"])]
    return document


def with_import_records(document: dict) -> dict:
    """The document with its file imports as records again (as `tessaron.analyze` gives them by default)."""
    imports = document["imports"]
    columns = imports.pop("file_import_columns")
    imports["file_imports"] = [{"from": a, "to": b, "statement": s}
                               for a, b, s in zip(columns["from"], columns["to"], columns["statement"])]
    return document


def run(repo: str, edits: int, every: int, seed: int, threads: int | None) -> int:
    rng = random.Random(seed)
    editor = Editor(repo, rng)
    # As the server runs it: calls and file imports given by field, maps indexed lean from the engine's documents.
    workspace = tessaron.Workspace(repo, threads=threads, keep_document=False, call_columns=True,
                                   import_columns=True)
    state: dict = {}

    def calls_ready(delta: dict) -> None:
        state["patched"] = state["map"].patched(delta)

    state["map"] = CodeMap(workspace.refresh(calls_ready=calls_ready).document, lean=True, checked=True)
    log: list[str] = []
    done, refreshes, checks, started = 0, 0, 0, time.monotonic()
    next_check = every
    while done < edits:
        for _ in range(min(rng.randrange(1, 4), edits - done)):
            log.append(editor.edit())
            done += 1
        state.pop("patched", None)
        result = workspace.refresh(calls_ready=calls_ready)
        refreshes += 1
        document = with_import_records(with_call_records(result.document))
        patched = state.get("patched")
        if patched is None:
            print(f"no early call graph after edit {done}", file=sys.stderr)
            return 1
        settled = CodeMap(document)
        if (records(patched.symbols()) != records(document["symbols"])
                or records(patched.whole_graph().calls) != records(settled.whole_graph().calls)):
            print(f"the early call graph differs from the document after edit {done}; last edits:", file=sys.stderr)
            print("\n".join(log[-5:]), file=sys.stderr)
            return 1
        state["map"] = settled
        if done >= next_check or done == edits:
            next_check += every
            checks += 1
            cold = tessaron.analyze(repo, threads=threads)
            if without_metadata(document) != without_metadata(cold):
                print(f"drift after edit {done}; last edits:", file=sys.stderr)
                print("\n".join(log[-10:]), file=sys.stderr)
                return 1
            print(f"{done} edits, {refreshes} refreshes: equal to a cold analysis "
                  f"({len(document['symbols']):,} symbols, {len(document['calls']):,} calls; "
                  f"{time.monotonic() - started:.0f} s)", flush=True)
    print(f"no drift: {edits} edits, {refreshes} refreshes, {checks} comparisons with a cold analysis")
    return 0


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("repo")
    parser.add_argument("--edits", type=int, default=1000)
    parser.add_argument("--every", type=int, default=100, help="edits between comparisons (default: 100)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--threads", type=int, default=None)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tessaron-no-drift-") as folder:
        copy = os.path.join(folder, os.path.basename(os.path.abspath(args.repo)))
        shutil.copytree(args.repo, copy, symlinks=True)
        sys.exit(run(copy, args.edits, args.every, args.seed, args.threads))


if __name__ == "__main__":
    main()
