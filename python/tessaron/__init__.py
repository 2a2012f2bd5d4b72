"""Tessaron: a repository-analysis engine.

    import tessaron
    document = tessaron.analyze("path/to/repo")

`analyze(path, config=None, progress=None, *, threads=None, file_progress=None)` returns
the analysis as a dict (typed as `tessaron.Document`); `analyze_json` returns the same document
as compact JSON bytes; `PyAnalysisConfig` holds the settings; `version()` gives the engine
version; `EngineError` is raised for internal faults. The command line is `tessaron` (or
`python -m tessaron`), in `tessaron.cli`; `load_document` indexes a document for queries;
`Workspace(path, config=None, *, threads=None)` keeps a repository analysed across edits (`refresh()`);
`FactCache` holds the per-file facts that `analyze(..., cache=...)` reuses.
"""

from ._tessaron_native import EngineError, FactCache, PyAnalysisConfig, analyze, analyze_json, version
from .records import (CallEdge, CommunityRecord, Document, FileImport, FileRecord, FolderRecord, ImportsSection,
                      Metadata, PackageReference, PhaseTimings, ProcessRecord, ProjectReference, Stats, Structure,
                      SymbolRecord)
from .query import CodeMap, load_document
from .workspace import Refresh, Workspace

__all__ = ["PyAnalysisConfig", "analyze", "version", "analyze_json", "EngineError",
           "CallEdge", "CommunityRecord", "Document", "FileImport", "FileRecord", "FolderRecord", "ImportsSection",
           "Metadata", "PackageReference", "PhaseTimings", "ProcessRecord", "ProjectReference", "Stats", "Structure",
           "SymbolRecord", "CodeMap", "load_document", "Refresh", "Workspace", "FactCache"]

__version__ = version()
