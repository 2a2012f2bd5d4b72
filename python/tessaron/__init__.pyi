from ._tessaron_native import EngineError as EngineError
from ._tessaron_native import FactCache as FactCache
from ._tessaron_native import PyAnalysisConfig as PyAnalysisConfig
from ._tessaron_native import analyze as analyze
from ._tessaron_native import analyze_json as analyze_json
from ._tessaron_native import version as version
from .query import CodeMap as CodeMap
from .query import load_document as load_document
from .records import CallEdge as CallEdge
from .records import CommunityRecord as CommunityRecord
from .records import Document as Document
from .records import FileImport as FileImport
from .records import FileRecord as FileRecord
from .records import FolderRecord as FolderRecord
from .records import ImportsSection as ImportsSection
from .records import Metadata as Metadata
from .records import PackageReference as PackageReference
from .records import PhaseTimings as PhaseTimings
from .records import ProcessRecord as ProcessRecord
from .records import ProjectReference as ProjectReference
from .records import Stats as Stats
from .records import Structure as Structure
from .records import SymbolRecord as SymbolRecord
from .workspace import Refresh as Refresh
from .workspace import Workspace as Workspace

__all__ = [
    "PyAnalysisConfig", "analyze", "version", "analyze_json", "EngineError",
    "CallEdge", "CommunityRecord", "Document", "FileImport", "FileRecord", "FolderRecord", "ImportsSection",
    "Metadata", "PackageReference", "PhaseTimings", "ProcessRecord", "ProjectReference", "Stats", "Structure",
    "SymbolRecord", "CodeMap", "load_document", "Refresh", "Workspace", "FactCache",
]
__version__: str
