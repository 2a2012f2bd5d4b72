"""Tessaron: a repository-analysis engine.

    import tessaron
    document = tessaron.analyze("path/to/repo")

`analyze(path, config=None, progress=None)` returns the analysis as a dict;
`PyAnalysisConfig` holds the settings; `version()` gives the engine version.
"""

from ._tessaron_native import PyAnalysisConfig, analyze, version
from .query import CodeMap, load_document

__all__ = ["PyAnalysisConfig", "analyze", "version"]
__version__ = version()
