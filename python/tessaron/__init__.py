"""Tessaron: a repository-analysis engine.

    import tessaron
    document = tessaron.analyze("path/to/repo")

`analyze(path, config=None, progress=None)` returns the analysis as a dict (typed as
`tessaron.Document`); `analyze_json` returns the same document as JSON bytes;
`PyAnalysisConfig` holds the settings; `version()` gives the engine version. The command line
is `tessaron` (or `python -m tessaron`), in `tessaron.cli`.
"""

from . import _tessaron_native
from ._tessaron_native import PyAnalysisConfig, analyze, version
from .records import (CallEdge, CommunityRecord, Document, FileImport, FileRecord, FolderRecord, ImportsSection,
                      Metadata, PackageReference, PhaseTimings, ProcessRecord, ProjectReference, Stats, Structure,
                      SymbolRecord)
from .query import CodeMap, load_document

__all__ = ["PyAnalysisConfig", "analyze", "version",
           "CallEdge", "CommunityRecord", "Document", "FileImport", "FileRecord", "FolderRecord", "ImportsSection",
           "Metadata", "PackageReference", "PhaseTimings", "ProcessRecord", "ProjectReference", "Stats", "Structure",
           "SymbolRecord", "CodeMap", "load_document"]

# Members that older engine builds lack.
for _name in ("analyze_json", "EngineError"):
    if hasattr(_tessaron_native, _name):
        globals()[_name] = getattr(_tessaron_native, _name)
        __all__.append(_name)
del _name

__version__ = version()
