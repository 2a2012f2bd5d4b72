"""Questions across a fleet's dataset, answered by DuckDB over views of the Parquet files.

Views (for `fleet query DATASET sql`): repos (every version analysed, failed ones included, with
status and error), and over the complete versions only: files, symbols, calls, imports,
communities, processes, packages, outbound (calls that leave a repository through an import),
exports (each symbol under the name other repositories import it by) and xcalls (the calls from
one repository into another, joined through those names: tier "X", reason "cross-repository").
Every view but exports and xcalls has the columns repo and version first."""

from __future__ import annotations

import importlib
import os
from collections import defaultdict
from collections.abc import Iterable
from typing import Any

from . import TABLES
from .tables import PART_NAME, SCHEMAS

__all__ = ["Fleet", "DatasetError", "build_name_index", "CROSS_TIER", "CROSS_REASON", "CROSS_CONFIDENCE"]

#: The grade of a call from one repository into another.
CROSS_TIER, CROSS_REASON, CROSS_CONFIDENCE = "X", "cross-repository", 0.6


#: Every name a symbol is asked by (id, name, "Parent.name", cross-repository name), sorted, with
#: the complete versions it covers in its metadata: DuckDB reads only the row groups of a name.
INDEX_PATH = os.path.join("index", "names.parquet")
_INDEX_ROW_GROUP = 8192


def _versions_digest(versions: Iterable[tuple[str, str]]) -> str:
    import hashlib

    return hashlib.sha256("".join(f"{repo}/{version}\n" for repo, version in sorted(versions)).encode()).hexdigest()


class DatasetError(Exception):
    """A DATASET that is no fleet dataset (one line, exit 1)."""


def _quote(text: str) -> str:
    return "'" + text.replace("'", "''") + "'"


class Fleet:
    """A DuckDB connection with the dataset's views."""

    def __init__(self, dataset: str) -> None:
        import duckdb

        if not os.path.isdir(os.path.join(dataset, "repos")):
            raise DatasetError(f"not a fleet dataset (no repos table): {dataset}")
        self.dataset = os.path.abspath(dataset)
        self._names: dict[tuple[str, str], str] | None = None
        self._index: str | None = None
        self.db = duckdb.connect(":memory:")
        self.db.execute("SET enable_progress_bar = false")
        for table in TABLES:
            self._view(table)
        self.db.execute("""
            CREATE VIEW exports AS
            SELECT s.repo, s.version, s.sym, f.export_prefix || s.qname AS key
            FROM symbols s JOIN files f ON s.repo = f.repo AND s.version = f.version AND s.file = f.file
            WHERE f.export_prefix IS NOT NULL""")
        self.db.execute(f"""
            CREATE VIEW xcalls AS
            SELECT o.repo AS caller_repo, o.version AS caller_version, o.caller, o.file AS caller_file, o.line,
                   e.repo AS callee_repo, e.version AS callee_version, e.sym AS callee,
                   {_quote(CROSS_TIER)} AS tier, {_quote(CROSS_REASON)} AS reason,
                   {CROSS_CONFIDENCE} AS confidence, o.target
            FROM outbound o JOIN exports e ON e.key = o.target
            WHERE e.repo <> o.repo""")

    def _view(self, table: str) -> None:
        pattern = os.path.join(self.dataset, table, "repo=*", "version=*", PART_NAME)
        import glob

        if glob.glob(pattern):
            source = (f"read_parquet({_quote(pattern)}, hive_partitioning = true, hive_types_autocast = false)")
            columns = ", ".join(f'"{name}"' for name in SCHEMAS[table].names)
            select = f"SELECT repo, version, {columns} FROM {source}"
        else:
            pa: Any = importlib.import_module("pyarrow")
            empty = pa.schema([("repo", pa.string()), ("version", pa.string()), *SCHEMAS[table]]).empty_table()
            self.db.register(f"_empty_{table}", empty)
            select = f"SELECT * FROM _empty_{table}"
        if table == "repos":  # read once: the versions a connection sees stay those it opened on
            self.db.execute(f"CREATE TEMP TABLE repos AS {select}")
            self.db.execute("CREATE TEMP TABLE _complete AS SELECT repo, version FROM repos WHERE status = 'ok'")
        else:
            self.db.execute(f"CREATE VIEW {table} AS SELECT t.* FROM ({select}) t "
                            f"SEMI JOIN _complete ok ON t.repo = ok.repo AND t.version = ok.version")

    def _complete_versions(self) -> list[tuple[str, str]]:
        _, rows = self.sql("SELECT repo, version FROM _complete ORDER BY 1, 2")
        return [(repo, version) for repo, version in rows]

    def _fresh_index(self) -> str | None:
        """The name index's path when it covers exactly the complete versions, else None."""
        if self._index is None:
            pq: Any = importlib.import_module("pyarrow.parquet")
            path = os.path.join(self.dataset, INDEX_PATH)
            self._index = ""
            try:
                metadata = pq.read_schema(path).metadata or {}
            except (OSError, ValueError):
                metadata = {}
            if metadata.get(b"versions") == _versions_digest(self._complete_versions()).encode():
                self._index = path
        return self._index or None

    def sql(self, text: str, parameters: Iterable[Any] | None = None) -> tuple[list[str], list[tuple[Any, ...]]]:
        cursor = self.db.execute(text, list(parameters) if parameters is not None else None)
        names = [d[0] for d in cursor.description] if cursor.description else []
        return names, cursor.fetchall()

    # -- questions -------------------------------------------------------------------
    #
    # The questions read the files of the versions they concern directly (one path each, so that
    # DuckDB opens only those), and the outbound calls of the whole fleet by their sorted target.

    def _part(self, table: str, repo: str, version: str) -> str:
        return _quote(os.path.join(self.dataset, table, f"repo={repo}", f"version={version}", PART_NAME))

    def _repo_names(self) -> dict[tuple[str, str], str]:
        if self._names is None:
            _, rows = self.sql("SELECT repo, version, name FROM repos WHERE status = 'ok'")
            self._names = {(repo, version): name for repo, version, name in rows}
        return self._names

    def symbols_named(self, name: str) -> list[tuple[str, str, int]]:
        """(repo, version, sym) of every symbol `name` means: an id, a name, a "Parent.name", or
        the name other repositories import it by ("module.path.Name", "package#name")."""
        # Literals, not parameters: DuckDB pushes a literal's filter into the Parquet scans.
        text = _quote(name)
        index = self._fresh_index()
        if index is not None:
            _, rows = self.sql(f"SELECT DISTINCT repo, version, sym FROM read_parquet({_quote(index)}) "
                               f"WHERE key = {text} ORDER BY 1, 2, 3")
            return [(repo, version, sym) for repo, version, sym in rows]
        _, rows = self.sql(f"SELECT repo, version, sym FROM symbols WHERE id = {text} OR name = {text} OR qname = {text}")
        found = set(rows)
        _, places = self.sql(f"""SELECT repo, version, file, substr({text}, length(export_prefix) + 1) FROM files
                                 WHERE export_prefix IS NOT NULL AND starts_with({text}, export_prefix)""")
        if places:
            self.db.execute("CREATE OR REPLACE TEMP TABLE _places (repo VARCHAR, version VARCHAR, file INTEGER, "
                            "qname VARCHAR)")
            self.db.executemany("INSERT INTO _places VALUES (?, ?, ?, ?)", places)
            _, syms = self.sql(f"""SELECT s.repo, s.version, s.sym
                                   FROM {self._read('symbols', [(p[0], p[1]) for p in places])} s
                                   SEMI JOIN _places w ON s.repo = w.repo AND s.version = w.version
                                   AND s.file = w.file AND s.qname = w.qname""")
            found.update(syms)
        names = self._repo_names()
        return sorted(node for node in found if node[:2] in names)

    def _read(self, table: str, versions: Iterable[tuple[str, str]]) -> str:
        """A read of `table`'s files of these versions only (with their repo and version columns)."""
        paths = ", ".join(self._part(table, repo, version) for repo, version in sorted(set(versions)))
        return f"read_parquet([{paths}], hive_partitioning = true, hive_types_autocast = false)"

    def _nodes_table(self, name: str, nodes: Iterable[tuple[str, str, int]]) -> list[tuple[str, str]]:
        """Fills the temporary table `name` (repo, version, n) with `nodes`; returns their versions."""
        rows = sorted(set(nodes))
        self.db.execute(f"CREATE OR REPLACE TEMP TABLE {name} (repo VARCHAR, version VARCHAR, n INTEGER)")
        if rows:
            self.db.executemany(f"INSERT INTO {name} VALUES (?, ?, ?)", rows)
        return sorted({(repo, version) for repo, version, _ in rows})

    def _incoming(self, targets: Iterable[tuple[str, str, int]]) -> list[tuple[Any, ...]]:
        """Every call into `targets`: (callee node, caller node, caller's file, line, tier, reason,
        confidence), the caller node's symbol -1 for a cross-repository call made outside any
        symbol, its file None for a call within the repository (the caller's own file)."""
        versions = self._nodes_table("_targets", targets)
        if not versions:
            return []
        _, rows = self.sql(f"""
            SELECT c.repo, c.version, c.callee, c.caller, c.line, c.tier, c.reason, c.confidence
            FROM {self._read('calls', versions)} c
            SEMI JOIN _targets t ON c.repo = t.repo AND c.version = t.version AND c.callee = t.n""")
        edges: list[tuple[Any, ...]] = [((repo, version, callee), (repo, version, caller), None, line, tier, reason,
                                         confidence) for repo, version, callee, caller, line, tier, reason, confidence in rows]
        _, named = self.sql(f"""
            SELECT s.repo, s.version, s.sym, f.export_prefix || s.qname
            FROM {self._read('symbols', versions)} s SEMI JOIN _targets t
                 ON s.repo = t.repo AND s.version = t.version AND s.sym = t.n
            JOIN {self._read('files', versions)} f ON s.repo = f.repo AND s.version = f.version AND s.file = f.file
            WHERE f.export_prefix IS NOT NULL""")
        keys: dict[str, list[tuple[str, str, int]]] = defaultdict(list)
        for repo, version, sym, key in named:
            keys[key].append((repo, version, sym))
        if keys:
            # A list of literals: each file's target statistics then rule it out without reading it.
            listed = ", ".join(_quote(key) for key in sorted(keys))
            _, rows = self.sql(f"SELECT repo, version, caller, file, line, target FROM outbound WHERE target IN ({listed})")
            for repo, version, caller, file, line, target in rows:
                for callee in keys[target]:
                    if callee[0] != repo:
                        edges.append((callee, (repo, version, caller), file, line, CROSS_TIER, CROSS_REASON,
                                      CROSS_CONFIDENCE))
        return edges

    def _describe(self, nodes: Iterable[tuple[str, str, int]], files: Iterable[tuple[str, str, int]] = ()
                  ) -> tuple[dict[tuple[str, str, int], tuple[str, int]], dict[tuple[str, str, int], str]]:
        """The (id, file) of each symbol node, and the path of each (repo, version, file)."""
        symbols: dict[tuple[str, str, int], tuple[str, int]] = {}
        versions = self._nodes_table("_wanted_symbols", [node for node in nodes if node[2] >= 0])
        if versions:
            _, rows = self.sql(f"""SELECT s.repo, s.version, s.sym, s.id, s.file FROM {self._read('symbols', versions)} s
                                   SEMI JOIN _wanted_symbols w ON s.repo = w.repo AND s.version = w.version
                                   AND s.sym = w.n""")
            symbols = {(repo, version, sym): (symbol_id, file) for repo, version, sym, symbol_id, file in rows}
        wanted_files = {*files, *((repo, version, file) for (repo, version, _), (_, file) in symbols.items())}
        paths: dict[tuple[str, str, int], str] = {}
        versions = self._nodes_table("_wanted_files", wanted_files)
        if versions:
            _, rows = self.sql(f"""SELECT f.repo, f.version, f.file, f.path FROM {self._read('files', versions)} f
                                   SEMI JOIN _wanted_files w ON f.repo = w.repo AND f.version = w.version
                                   AND f.file = w.n""")
            paths = {(repo, version, file): path for repo, version, file, path in rows}
        return symbols, paths

    def callers(self, name: str) -> list[dict[str, Any]]:
        """The calls into every symbol `name` means, across the fleet: within its repository (the
        repository's own call graph) and from other repositories (tier X). Grouped by the called
        symbol; within one, the most confident first, then by caller repository, caller id, line."""
        edges = self._incoming(self.symbols_named(name))
        symbols, paths = self._describe([node for edge in edges for node in edge[:2]],
                                        [(edge[1][0], edge[1][1], edge[2]) for edge in edges if edge[2] is not None])
        names = self._repo_names()
        rows = []
        for callee, caller, file, line, tier, reason, confidence in edges:
            caller_id, caller_file = symbols.get(caller, (None, file))
            if file is None:
                file = caller_file
            rows.append(((callee[0], callee[1], symbols[callee][0], -confidence, caller[0], caller[1],
                          caller_id or "", line, tier, reason),
                         {"repo": names[caller[:2]], "version": caller[1], "caller": caller_id,
                          "file": paths.get((caller[0], caller[1], file)) if file is not None else None,
                          "line": line, "tier": tier, "reason": reason, "confidence": confidence,
                          "callee_repo": names[callee[:2]], "callee": symbols[callee][0]}))
        rows.sort(key=lambda row: row[0])
        return [row for _, row in rows]

    def dependents(self, package: str) -> list[dict[str, Any]]:
        """The repositories that depend on `package`: stated in a manifest, or calling into it
        through imports (of it, of a module below it, or of another name the repository providing
        it provides or exports its code under)."""
        text = _quote(package)
        _, providers = self.sql(f"SELECT DISTINCT repo, version FROM packages WHERE role = 'provides' AND name = {text}")
        provided: set[str] = set()
        names = {package}
        if providers:
            _, rows = self.sql(f"SELECT DISTINCT name FROM {self._read('packages', providers)} WHERE role = 'provides'")
            provided = {name for (name,) in rows}
            _, rows = self.sql(f"SELECT DISTINCT rtrim(rtrim(export_prefix, '.'), '#') FROM "
                               f"{self._read('files', providers)} WHERE export_prefix IS NOT NULL")
            names |= provided | {name for (name,) in rows if name}
        # Exact names (the packages and the modules under them), and the names whose sub-modules count.
        matches = " OR ".join([f"package IN ({', '.join(_quote(name) for name in sorted(names))})"] +
                              [f"starts_with(package, {_quote(name + '/')}) OR starts_with(package, {_quote(name + '.')})"
                               for name in sorted({package} | provided)])
        provider_repos = {repo for repo, _ in providers}
        _, rows = self.sql(f"""
            WITH stated AS (
                SELECT repo, version, string_agg(DISTINCT ecosystem || ' ' || requirement, '; '
                                                 ORDER BY ecosystem || ' ' || requirement) AS requirement
                FROM packages WHERE role = 'requires' AND name = {text} GROUP BY repo, version),
            used AS (
                SELECT repo, version, count(DISTINCT (file, line, target)) AS call_sites
                FROM outbound WHERE {matches} GROUP BY repo, version)
            SELECT r.repo, r.name, r.version, r.path, s.requirement, coalesce(u.call_sites, 0) AS call_sites
            FROM repos r
            LEFT JOIN stated s ON s.repo = r.repo AND s.version = r.version
            LEFT JOIN used u ON u.repo = r.repo AND u.version = r.version
            WHERE r.status = 'ok' AND (s.repo IS NOT NULL OR u.repo IS NOT NULL)
            ORDER BY r.name, r.path, r.version""")
        return [{"repo": name, "version": version, "path": path, "stated": requirement, "call_sites": sites}
                for repo, name, version, path, requirement, sites in rows if repo not in provider_repos]

    def impact(self, name: str, depth: int | None = None) -> list[dict[str, Any]]:
        """Everything that can reach a symbol `name` means by calls, across repository boundaries,
        nearest first: per start symbol, the breadth-first walk against the calls (and the
        cross-repository calls), each symbol listed once at the depth it is first reached, with
        the symbol it was reached from."""
        results = []
        for start in self.symbols_named(name):
            results.extend(self._walk(start, depth))
        return results

    def _walk(self, start: tuple[str, str, int], depth: int | None) -> list[dict[str, Any]]:
        id_of = {node: described[0] for node, described in self._describe([start])[0].items()}

        def order(node: tuple[str, str, int]) -> tuple[str, str, str]:
            return node[0], node[1], id_of[node]

        seen = {start}
        found: list[tuple[tuple[str, str, int], int, tuple[str, str, int]]] = []
        frontier = [start]
        level = 0
        while frontier and (depth is None or level < depth):
            level += 1
            callers: dict[tuple[str, str, int], set[tuple[str, str, int]]] = defaultdict(set)
            for callee, caller, *_rest in self._incoming(frontier):
                if caller[2] >= 0:
                    callers[callee].add(caller)
            fresh = {node for group in callers.values() for node in group if node not in id_of}
            id_of.update({node: described[0] for node, described in self._describe(fresh)[0].items()})
            following = []
            for node in frontier:
                for neighbour in sorted(callers.get(node, ()), key=order):
                    if neighbour not in seen:
                        seen.add(neighbour)
                        found.append((neighbour, level, node))
                        following.append(neighbour)
            following.sort(key=order)
            frontier = following
        found.sort(key=lambda entry: (entry[1], order(entry[0])))
        names = self._repo_names()
        return [{"start": id_of[start], "start_repo": names[start[:2]], "repo": names[node[:2]], "version": node[1],
                 "id": id_of[node], "depth": level, "via": id_of[via], "via_repo": names[via[:2]]}
                for node, level, via in found]

    def repos(self) -> list[dict[str, Any]]:
        names, rows = self.sql("""SELECT name, version, path, "commit", status, error, languages, files, symbols,
                                         calls, outbound, bytes, lines FROM repos ORDER BY name, path, version""")
        return [dict(zip(names, row)) for row in rows]

    def close(self) -> None:
        self.db.close()


def build_name_index(dataset: str) -> int:
    """Writes the name index of the dataset's complete versions (a temporary file renamed over
    the old one); returns its rows. The bytes depend only on the versions it covers."""
    from .tables import TEMP_MARK

    pa: Any = importlib.import_module("pyarrow")
    pq: Any = importlib.import_module("pyarrow.parquet")

    fleet = Fleet(dataset)
    try:
        if fleet._fresh_index() is not None:  # nothing changed since it was written
            return int(pq.ParquetFile(os.path.join(dataset, INDEX_PATH)).metadata.num_rows)
        fleet.db.execute("SET threads = 1")
        table = fleet.db.sql("""
            SELECT DISTINCT key, repo, version, sym FROM (
                SELECT id AS key, repo, version, sym FROM symbols
                UNION ALL SELECT name, repo, version, sym FROM symbols
                UNION ALL SELECT qname, repo, version, sym FROM symbols
                UNION ALL SELECT key, repo, version, sym FROM exports)
            ORDER BY key, repo, version, sym""").to_arrow_table()
        digest = _versions_digest(fleet._complete_versions())
    finally:
        fleet.close()
    schema = pa.schema([("key", pa.string()), ("repo", pa.string()), ("version", pa.string()), ("sym", pa.int32())],
                       metadata={"versions": digest})
    table = table.cast(schema).replace_schema_metadata(schema.metadata)
    folder = os.path.join(dataset, "index")
    os.makedirs(folder, exist_ok=True)
    final = os.path.join(dataset, INDEX_PATH)
    temporary = os.path.join(folder, f"{TEMP_MARK}names.tmp")
    try:
        # The schema is stored (store_schema): it carries the versions' digest in its metadata.
        pq.write_table(table, temporary, compression="zstd", row_group_size=_INDEX_ROW_GROUP)
        os.replace(temporary, final)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    return int(table.num_rows)
