"""Tessaron: a repository-analysis engine.

    import tessaron
    document = tessaron.analyze("path/to/repo")

`analyze(path, config=None, progress=None, *, threads=None, file_progress=None)` returns
the analysis as a dict; `analyze_json` returns the same document as compact JSON bytes;
`PyAnalysisConfig` holds the settings; `version()` gives the engine version;
`EngineError` is raised for internal faults.
"""

from ._tessaron_native import EngineError, PyAnalysisConfig, analyze, analyze_json, version

__all__ = ["EngineError", "PyAnalysisConfig", "analyze", "analyze_json", "version"]
__version__ = version()
