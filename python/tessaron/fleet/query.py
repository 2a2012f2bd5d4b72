"""Questions across a fleet's dataset, answered by DuckDB over views of the Parquet files.

Views (for `fleet query DATASET sql`): repos (every version analysed, failed ones included, with
status and error), and over the complete versions only: files, symbols, calls, imports,
communities, processes, packages, outbound (calls that leave a repository through an import),
exports (each symbol under the name other repositories import it by) and xcalls (the calls from
one repository into another, joined through those names: tier "X", reason "cross-repository").
Every view but exports and xcalls has the columns repo and version first."""

from __future__ import annotations

import os
from collections.abc import Iterable
from typing import Any

from . import TABLES
from .tables import PART_NAME, SCHEMAS

__all__ = ["Fleet", "DatasetError", "CROSS_TIER", "CROSS_REASON", "CROSS_CONFIDENCE"]

#: The grade of a call from one repository into another.
CROSS_TIER, CROSS_REASON, CROSS_CONFIDENCE = "X", "cross-repository", 0.6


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
            import pyarrow as pa

            empty = pa.schema([("repo", pa.string()), ("version", pa.string()), *SCHEMAS[table]]).empty_table()
            self.db.register(f"_empty_{table}", empty)
            select = f"SELECT * FROM _empty_{table}"
        if table == "repos":
            self.db.execute(f"CREATE VIEW repos AS {select}")
        else:
            self.db.execute(f"CREATE VIEW {table} AS SELECT t.* FROM ({select}) t "
                            f"SEMI JOIN (SELECT repo, version FROM repos WHERE status = 'ok') ok "
                            f"ON t.repo = ok.repo AND t.version = ok.version")

    def sql(self, text: str, parameters: Iterable[Any] | None = None) -> tuple[list[str], list[tuple]]:
        cursor = self.db.execute(text, list(parameters) if parameters is not None else None)
        names = [d[0] for d in cursor.description] if cursor.description else []
        return names, cursor.fetchall()

    # -- questions -------------------------------------------------------------------

    def symbols_named(self, name: str) -> list[tuple[str, str, int]]:
        """(repo, version, sym) of every symbol `name` means: an id, a name, a "Parent.name", or
        the name other repositories import it by ("module.path.Name", "package#name")."""
        _, rows = self.sql("""
            SELECT repo, version, sym FROM symbols WHERE id = $1 OR name = $1 OR qname = $1
            UNION SELECT repo, version, sym FROM exports WHERE key = $1
            ORDER BY repo, version, sym""", [name])
        return rows

    def callers(self, name: str) -> list[dict[str, Any]]:
        """The calls into every symbol `name` means, across the fleet: within its repository (the
        repository's own call graph) and from other repositories (tier X). Grouped by the called
        symbol; within one, the most confident first, then by caller repository, caller id, line."""
        self.db.execute("CREATE OR REPLACE TEMP TABLE _targets (repo VARCHAR, version VARCHAR, sym INTEGER)")
        self.db.executemany("INSERT INTO _targets VALUES (?, ?, ?)", self.symbols_named(name))
        names, rows = self.sql("""
            WITH found AS (
                SELECT c.repo AS callee_repo, c.version AS callee_version, c.callee, c.repo AS caller_repo,
                       c.version AS caller_version, c.caller, c.line, c.tier, c.reason, c.confidence
                FROM calls c SEMI JOIN _targets t ON c.repo = t.repo AND c.version = t.version AND c.callee = t.sym
                UNION ALL
                SELECT x.callee_repo, x.callee_version, x.callee, x.caller_repo, x.caller_version, x.caller,
                       x.line, x.tier, x.reason, x.confidence
                FROM xcalls x SEMI JOIN _targets t
                     ON x.callee_repo = t.repo AND x.callee_version = t.version AND x.callee = t.sym
            )
            SELECT rc.name AS repo, f.caller_version AS version, cs.id AS caller, cf.path AS file, f.line, f.tier,
                   f.reason, f.confidence, rt.name AS callee_repo, ts.id AS callee, f.caller_repo, f.callee_repo
                   AS callee_key
            FROM found f
            JOIN repos rc ON rc.repo = f.caller_repo AND rc.version = f.caller_version
            JOIN repos rt ON rt.repo = f.callee_repo AND rt.version = f.callee_version
            JOIN symbols ts ON ts.repo = f.callee_repo AND ts.version = f.callee_version AND ts.sym = f.callee
            LEFT JOIN symbols cs ON cs.repo = f.caller_repo AND cs.version = f.caller_version AND cs.sym = f.caller
            LEFT JOIN files cf ON cf.repo = f.caller_repo AND cf.version = f.caller_version AND cf.file = cs.file
            ORDER BY callee_key, f.callee_version, ts.id, f.confidence DESC, f.caller_repo, f.caller_version,
                     cs.id, f.line, f.tier, f.reason""")
        keep = [n for n in names if n not in ("caller_repo", "callee_key")]
        return [{n: row[names.index(n)] for n in keep} for row in rows]

    def dependents(self, package: str) -> list[dict[str, Any]]:
        """The repositories that depend on `package`: stated in a manifest, or calling into it
        through imports (of it, of a module below it, of another name the repository providing it
        provides, or into that repository's exports)."""
        _, rows = self.sql("""
            WITH stated AS (
                SELECT repo, version, string_agg(DISTINCT ecosystem || ' ' || spec, '; ' ORDER BY ecosystem || ' ' || spec) AS spec
                FROM packages WHERE role = 'requires' AND name = $1 GROUP BY repo, version),
            providers AS (
                SELECT DISTINCT repo, version FROM packages WHERE role = 'provides' AND name = $1),
            names AS (
                SELECT $1 AS name UNION
                SELECT p.name FROM packages p SEMI JOIN providers v ON p.repo = v.repo AND p.version = v.version
                WHERE p.role = 'provides'),
            sites AS (
                SELECT o.repo, o.version, o.file, o.line, o.target FROM outbound o JOIN names n
                    ON o.package = n.name OR starts_with(o.package, n.name || '/') OR starts_with(o.package, n.name || '.')
                UNION
                SELECT x.caller_repo, x.caller_version, x.caller_file, x.line, x.target FROM xcalls x
                SEMI JOIN providers v ON x.callee_repo = v.repo AND x.callee_version = v.version),
            used AS (SELECT repo, version, count(*) AS call_sites FROM sites GROUP BY repo, version)
            SELECT r.name, r.version, r.path, s.spec, coalesce(u.call_sites, 0) AS call_sites
            FROM repos r
            LEFT JOIN stated s ON s.repo = r.repo AND s.version = r.version
            LEFT JOIN used u ON u.repo = r.repo AND u.version = r.version
            WHERE r.status = 'ok' AND (s.repo IS NOT NULL OR u.repo IS NOT NULL)
            ORDER BY r.name, r.path, r.version""", [package])
        return [{"repo": name, "version": version, "path": path, "stated": spec, "call_sites": sites}
                for name, version, path, spec, sites in rows]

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
        id_of: dict[tuple[str, str, int], str] = {}

        def order(node: tuple[str, str, int]) -> tuple[str, str, str]:
            return node[0], node[1], id_of[node]

        _, rows = self.sql("SELECT id FROM symbols WHERE repo = $1 AND version = $2 AND sym = $3", list(start))
        id_of[start] = rows[0][0]
        seen = {start}
        found: list[tuple[tuple[str, str, int], int, tuple[str, str, int]]] = []
        frontier = [start]
        level = 0
        while frontier and (depth is None or level < depth):
            level += 1
            callers = self._callers_of(frontier, id_of)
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

    def _repo_names(self) -> dict[tuple[str, str], str]:
        _, rows = self.sql("SELECT repo, version, name FROM repos")
        return {(repo, version): name for repo, version, name in rows}

    def _callers_of(self, nodes: list[tuple[str, str, int]],
                    id_of: dict[tuple[str, str, int], str]) -> dict[tuple[str, str, int], set]:
        self.db.execute("CREATE OR REPLACE TEMP TABLE _frontier (repo VARCHAR, version VARCHAR, sym INTEGER)")
        self.db.executemany("INSERT INTO _frontier VALUES (?, ?, ?)", nodes)
        _, rows = self.sql("""
            WITH edges AS (
                SELECT c.repo, c.version, c.callee, c.repo AS caller_repo, c.version AS caller_version, c.caller
                FROM calls c SEMI JOIN _frontier t ON c.repo = t.repo AND c.version = t.version AND c.callee = t.sym
                UNION
                SELECT x.callee_repo, x.callee_version, x.callee, x.caller_repo, x.caller_version, x.caller
                FROM xcalls x SEMI JOIN _frontier t
                     ON x.callee_repo = t.repo AND x.callee_version = t.version AND x.callee = t.sym
                WHERE x.caller >= 0)
            SELECT e.repo, e.version, e.callee, e.caller_repo, e.caller_version, e.caller, s.id
            FROM edges e JOIN symbols s ON s.repo = e.caller_repo AND s.version = e.caller_version AND s.sym = e.caller""")
        callers: dict[tuple[str, str, int], set] = {}
        for repo, version, callee, caller_repo, caller_version, caller, caller_id in rows:
            node = (caller_repo, caller_version, caller)
            id_of[node] = caller_id
            callers.setdefault((repo, version, callee), set()).add(node)
        return callers

    def repos(self) -> list[dict[str, Any]]:
        names, rows = self.sql("""SELECT name, version, path, "commit", status, error, languages, files, symbols,
                                         calls, outbound, bytes, lines FROM repos ORDER BY name, path, version""")
        return [dict(zip(names, row)) for row in rows]

    def close(self) -> None:
        self.db.close()
