"""Fleets of repositories: `tessaron fleet analyze` analyses many repositories (and commits of
them) on a Dask cluster into one Parquet dataset, `tessaron fleet query` asks it questions with
DuckDB, and `tessaron fleet report` draws an overview page.

The dataset is a folder with one sub-folder per table, each laid out as
TABLE/repo=REPO/version=VERSION/part.parquet: one file per table, repository and version (a
commit id, or "tree-" and a hash of the files for a folder that is no clean git work tree).
Each file is written by the worker that analysed the repository, under a temporary name that
is renamed when complete. The `repos` file of a version is written last and says whether the
rest is complete (status "ok"); the query views read only complete versions.

The optional packages this needs (Dask distributed, pyarrow, DuckDB, tqdm) are the "fleet"
extra: pip install 'tessaron[fleet]'.
"""

from __future__ import annotations

TABLES = ("repos", "files", "symbols", "calls", "imports", "communities", "processes", "packages", "outbound")
#: The packages the fleet commands need, by import name (what a missing one is called in errors).
REQUIRED_MODULES = ("distributed", "pyarrow", "duckdb", "tqdm")


def missing_modules() -> list[str]:
    """The required packages that cannot be imported."""
    import importlib.util

    return [name for name in REQUIRED_MODULES if importlib.util.find_spec(name) is None]


__all__ = ["TABLES", "REQUIRED_MODULES", "missing_modules"]
