"""One repository's analysis as the dataset's tables (pyarrow), and their writing as Parquet.

Within a repository, files are numbered in path order and symbols in id order (integer ids the
other tables use instead of the texts), and every table is sorted so that the fleet's questions
read little: calls by callee, then caller and line; outbound calls by target."""

from __future__ import annotations

import os
import re
import secrets
from collections.abc import Mapping, Sequence
from typing import Any

import pyarrow as pa  # type: ignore[import-untyped]
import pyarrow.parquet as pq  # type: ignore[import-untyped]

__all__ = ["build_tables", "write_table", "partition_folder", "SCHEMAS", "TEMP_MARK", "PART_NAME",
           "export_prefixes", "outbound_rows"]

PART_NAME = "part.parquet"
#: Files being written carry this in their name until renamed: never read, swept after a run.
TEMP_MARK = ".writing-"

_I32, _I64, _F64, _STR, _BOOL = pa.int32(), pa.int64(), pa.float64(), pa.string(), pa.bool_()

SCHEMAS: dict[str, Any] = {
    "repos": pa.schema([("name", _STR), ("path", _STR), ("commit", _STR), ("languages", pa.list_(_STR)),
                        ("files", _I64), ("symbols", _I64), ("calls", _I64), ("imports", _I64),
                        ("communities", _I64), ("processes", _I64), ("outbound", _I64), ("bytes", _I64),
                        ("lines", _I64), ("settings", _STR), ("engine_version", _STR), ("status", _STR),
                        ("error", _STR)]),
    "files": pa.schema([("file", _I32), ("path", _STR), ("language", _STR), ("size", _I64), ("lines", _I64),
                        ("export_prefix", _STR)]),
    "symbols": pa.schema([("sym", _I32), ("id", _STR), ("name", _STR), ("qname", _STR), ("kind", _STR),
                          ("file", _I32), ("line", _I64), ("visibility", _STR), ("exported", _BOOL),
                          ("parent", _STR), ("language", _STR), ("community", _I32)]),
    "calls": pa.schema([("callee", _I32), ("caller", _I32), ("line", _I64), ("tier", _STR), ("reason", _STR),
                        ("confidence", _F64)]),
    "imports": pa.schema([("from_file", _I32), ("to_file", _I32), ("statement", _STR)]),
    "communities": pa.schema([("community", _I32), ("cid", _STR), ("label", _STR), ("cohesion", _F64),
                              ("primary_language", _STR), ("size", _I64)]),
    "processes": pa.schema([("process", _I32), ("pid", _STR), ("entry", _I32), ("terminal", _I32),
                            ("type", _STR), ("total_confidence", _F64), ("steps", pa.list_(_I32))]),
    "packages": pa.schema([("role", _STR), ("ecosystem", _STR), ("name", _STR), ("requirement", _STR),
                           ("manifest", _STR)]),
    "outbound": pa.schema([("target", _STR), ("package", _STR), ("ecosystem", _STR), ("caller", _I32),
                           ("file", _I32), ("line", _I64)]),
}

_JAVA_PACKAGE = re.compile(rb"^\s*package\s+([A-Za-z_][\w.]*)\s*;", re.M)
_SCRIPT_LANGUAGES = {"TypeScript", "JavaScript"}


# -- where a file's symbols are importable from -----------------------------------------

def _nearest(folder_of: Mapping[str, str], path: str) -> tuple[str, str] | None:
    """The (manifest folder, name) of the nearest manifest above `path` among `folder_of`
    (folder -> name), if any."""
    folder = os.path.dirname(path)
    while True:
        if folder in folder_of:
            return folder, folder_of[folder]
        if not folder:
            return None
        folder = os.path.dirname(folder)


def _python_module(path: str, roots: set[str]) -> str | None:
    stem = path[:-3] if path.endswith(".py") else None
    if stem is None:
        return None
    for root in sorted(roots, key=len, reverse=True):
        if root and stem.startswith(root + "/"):
            stem = stem[len(root) + 1:]
            break
    parts = stem.split("/")
    if parts[-1] == "__init__":
        parts.pop()
    if not parts or not all(part.isidentifier() for part in parts):
        return None
    return ".".join(parts)


def export_prefixes(files: Sequence[Mapping[str, Any]], manifests: Sequence[tuple[str, ...]], root: str) -> list[str | None]:
    """For each file, the text that, followed by a symbol's qualified name, names the symbol to
    the code of other repositories: "MODULE/DIR." in Go, "pkg.mod." in Python, "PACKAGE#" in
    TypeScript and JavaScript, "java.package." in Java; None for other files."""
    go_modules = {os.path.dirname(m[4]): m[2] for m in manifests if m[0] == "provides" and m[1] == "go"}
    npm_names = {os.path.dirname(m[4]): m[2] for m in manifests
                 if m[0] == "provides" and m[1] == "npm" and m[4].endswith("package.json")}
    python_roots = {""} | {os.path.dirname(m[4]) for m in manifests if m[1] == "python-module"}
    prefixes: list[str | None] = []
    for record in files:
        path, language = record["path"], record["language"]
        prefix = None
        if language == "Go":
            found = _nearest(go_modules, path)
            if found:
                folder, module = found
                inner = os.path.dirname(path)[len(folder):].strip("/") if folder else os.path.dirname(path)
                prefix = f"{module}/{inner}." if inner else f"{module}."
        elif language == "Python":
            dotted = _python_module(path, python_roots)
            prefix = f"{dotted}." if dotted else None
        elif language in _SCRIPT_LANGUAGES:
            found = _nearest(npm_names, path)
            prefix = f"{found[1]}#" if found else None
        elif language == "Java":
            try:
                with open(os.path.join(root, path), "rb") as handle:
                    head = handle.read(16384)
            except OSError:
                head = b""
            match = _JAVA_PACKAGE.search(head)
            if match:
                prefix = match.group(1).decode("ascii", "replace") + "."
        prefixes.append(prefix)
    return prefixes


# -- calls that leave the repository --------------------------------------------------

def _chain(steps: list[str]) -> list[str] | None:
    """The member names a target's steps name ("()" calls are passed over); None when a step
    leaves what names can follow (an element, a callback's parameter)."""
    names = []
    for step in steps:
        if step.startswith("."):
            names.append(step[1:])
        elif step != "()":
            return None
    return names


def _npm_package(module: str) -> str | None:
    if not module or module.startswith((".", "/")) or ":" in module:
        return None
    parts = module.split("/")
    return "/".join(parts[:2]) if module.startswith("@") and len(parts) > 1 else parts[0]


def _go_default_name(path: str) -> str:
    parts = [p for p in path.split("/") if p]
    if len(parts) > 1 and re.fullmatch(r"v[0-9]+", parts[-1]):
        parts.pop()
    name = parts[-1] if parts else path
    return name.removeprefix("go-").removesuffix("-go").removesuffix(".go")


def _targets(language: str | None, qualifiers: list[tuple[str, str]], target: str) -> list[tuple[str, str]]:
    """(key, package) of what a call's target names through the file's imports."""
    pieces = target.split("|")
    base, steps = pieces[0], pieces[1:]
    if not base.startswith(("n:", "t:")):
        return []
    dotted = base[2:].split(".")
    names = _chain(steps)
    if names is None:
        return []
    head, rest = dotted[0], dotted[1:] + names
    found: list[tuple[str, str]] = []
    if language == "Go":
        for local, path in qualifiers:
            if (local == head or (not local and _go_default_name(path) == head)) and rest:
                found.append((f"{path}.{'.'.join(rest)}", path))
    elif language == "Python":
        for local, path in qualifiers:
            if local == head and not path.startswith("."):
                found.append((".".join([path, *rest]), path.split(".")[0]))
    elif language in _SCRIPT_LANGUAGES:
        for local, target in qualifiers:
            if local != head:
                continue
            module, _, name = target.partition("#")
            package = _npm_package(module)
            if package is None or name == "default":
                continue
            members = ([name] if name else []) + rest
            if members:
                found.append((f"{package}#{'.'.join(members)}", package))
    elif language == "Java":
        for local, path in qualifiers:
            if local == head:
                found.append((".".join([path, *rest]), path.rsplit(".", 1)[0]))
            elif local == f"static:{head}":
                found.append((".".join([path, *rest]), path.rsplit(".", 2)[0]))
            elif local == "*" and head[:1].isupper():
                found.append((".".join([path, head, *rest]), path))
    return found


def outbound_rows(outbound: list[Any], symbol_number: Mapping[tuple[str, str, str, int], int],
                  file_number: Mapping[str, int], language_of: Mapping[str, str | None]) -> list[tuple[Any, ...]]:
    """Rows of the `outbound` table from `outbound_calls(cache)`: (target, package, ecosystem,
    caller, file, line), sorted, the caller -1 for a call outside any symbol."""
    rows = set()
    for path, _package, qualifiers, calls in outbound:
        number = file_number.get(path)
        if number is None:
            continue
        language = language_of.get(path)
        for line, caller_name, caller_parent, caller_line, target in calls:
            caller = symbol_number.get((path, caller_name, caller_parent, caller_line), -1) if caller_line else -1
            for key, package in _targets(language, qualifiers, target):
                rows.add((key, package, language or "", caller, number, line))
    return sorted(rows)


# -- the tables ------------------------------------------------------------------------

def build_tables(document: Mapping[str, Any], outbound: list[Any], manifests: Sequence[tuple[str, ...]],
                 root: str) -> dict[str, Any]:
    """The data tables of one analysed repository (all but `repos`)."""
    files = sorted(document["structure"]["files"], key=lambda f: f["path"])
    file_number = {f["path"]: i for i, f in enumerate(files)}
    prefixes = export_prefixes(files, manifests, root)

    def file_of(path: str) -> int:
        return file_number.get(path, -1)

    # Every node a call names gets a number: the symbols, and any other node a call ends at (kept
    # as a row with the id alone), so that the calls table holds every call of the document.
    known = {s["id"] for s in document["symbols"]}
    extra = {end for c in document["calls"] for end in (c["from"], c["to"]) if end not in known}
    symbols = sorted([*document["symbols"], *({"id": e, "name": e, "type": None, "file": None, "line": 0,
                                                "visibility": None, "exported": False, "parent": None,
                                                "language": None} for e in extra)], key=lambda s: s["id"])
    symbol_number = {s["id"]: i for i, s in enumerate(symbols)}
    communities = sorted(document["communities"], key=lambda c: c["id"])
    community_of: dict[str, int] = {}
    for index, community in enumerate(communities):
        for member in community["members"]:
            community_of.setdefault(member, index)

    tables: dict[str, pa.Table] = {}
    tables["files"] = pa.Table.from_pydict({
        "file": list(range(len(files))), "path": [f["path"] for f in files],
        "language": [f["language"] for f in files], "size": [f["size"] for f in files],
        "lines": [f["lines"] for f in files], "export_prefix": prefixes}, schema=SCHEMAS["files"])
    tables["symbols"] = pa.Table.from_pydict({
        "sym": list(range(len(symbols))), "id": [s["id"] for s in symbols], "name": [s["name"] for s in symbols],
        "qname": [f"{s['parent']}.{s['name']}" if s["parent"] else s["name"] for s in symbols],
        "kind": [s["type"] for s in symbols], "file": [file_of(s["file"]) if s["file"] else -1 for s in symbols],
        "line": [s["line"] for s in symbols], "visibility": [s["visibility"] for s in symbols],
        "exported": [s["exported"] for s in symbols], "parent": [s["parent"] for s in symbols],
        "language": [s["language"] for s in symbols],
        "community": [community_of.get(s["id"], -1) for s in symbols]}, schema=SCHEMAS["symbols"])

    calls = sorted((symbol_number[c["to"]], symbol_number[c["from"]], c["line"], c["tier"], c["reason"],
                    c["confidence"]) for c in document["calls"])
    tables["calls"] = _rows_table("calls", calls)
    imports = sorted((file_of(i["from"]), file_of(i["to"]), i["statement"])
                     for i in document["imports"]["file_imports"])
    tables["imports"] = _rows_table("imports", imports)
    tables["communities"] = _rows_table("communities", [
        (i, c["id"], c["label"], c["cohesion"], c["primary_language"], len(c["members"]))
        for i, c in enumerate(communities)])
    processes = sorted(document["processes"], key=lambda p: p["id"])
    tables["processes"] = _rows_table("processes", [
        (i, p["id"], symbol_number.get(p["entry"], -1), symbol_number.get(p["terminal"], -1), p["type"],
         p["total_confidence"], [symbol_number.get(step, -1) for step in p["steps"]])
        for i, p in enumerate(processes)])
    package_rows = set(manifests)
    for reference in document["imports"]["package_references"]:
        package_rows.add(("requires", "nuget", reference["package"], reference["version"], reference["project"]))
    tables["packages"] = _rows_table("packages", sorted(package_rows))

    by_place = {(s["file"], s["name"], s["parent"] or "", s["line"]): symbol_number[s["id"]]
                for s in symbols if s["file"]}
    language_of = {f["path"]: f["language"] for f in files}
    # A call through an import of the repository's own code stays inside it: not outbound.
    own = {f"{prefix}{s['parent']}.{s['name']}" if s["parent"] else f"{prefix}{s['name']}"
           for s in symbols if s["file"] in file_number
           for prefix in (prefixes[file_number[s["file"]]],) if prefix is not None}
    tables["outbound"] = _rows_table("outbound", [row for row in outbound_rows(outbound, by_place, file_number,
                                                                               language_of) if row[0] not in own])
    return tables


def _rows_table(name: str, rows: Sequence[tuple[Any, ...]]) -> Any:
    schema = SCHEMAS[name]
    columns: list[Any] = list(zip(*rows)) if rows else [[] for _ in schema.names]
    return pa.Table.from_arrays([pa.array(list(column), type=field.type) for column, field in zip(columns, schema)],
                                schema=schema)


def repos_table(row: Mapping[str, Any]) -> Any:
    schema = SCHEMAS["repos"]
    return pa.Table.from_pylist([{name: row.get(name) for name in schema.names}], schema=schema)


# -- writing ---------------------------------------------------------------------------

def partition_folder(dataset: str, table: str, repo: str, version: str) -> str:
    return os.path.join(dataset, table, f"repo={repo}", f"version={version}")


def write_table(dataset: str, table_name: str, repo: str, version: str, table: Any) -> str:
    """Writes one partition file: to a temporary name beside it, then renamed over the old one
    (a reader or a worker killed midway leaves the old file or none, never a part). The bytes depend only on the table (no time, no host in them)."""
    folder = partition_folder(dataset, table_name, repo, version)
    os.makedirs(folder, exist_ok=True)
    final = os.path.join(folder, PART_NAME)
    temporary = os.path.join(folder, f"{TEMP_MARK}{secrets.token_hex(6)}.tmp")
    try:
        pq.write_table(table, temporary, compression="zstd", row_group_size=128 * 1024, write_statistics=True,
                       use_dictionary=True, store_schema=False)
        os.replace(temporary, final)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    return final
