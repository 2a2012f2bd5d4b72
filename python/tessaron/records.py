"""The records of an analysis document, as typed dictionaries: `analyze` returns a `Document`,
so an editor or a type checker knows that `document["calls"][0]["tier"]` is a `str`.

Keys are listed in the order the document writes them. Several records have a key "from",
a Python keyword, hence the functional form for those."""

from __future__ import annotations

from typing import TypedDict


class PhaseTimings(TypedDict):
    """Seconds spent in each phase."""

    calls: float
    communities: float
    imports: float
    parsing: float
    processes: float
    structure: float


class Metadata(TypedDict):
    repo_name: str
    repo_path: str
    #: UTC time of the end of the analysis, RFC 3339 with "+00:00".
    analysed_at: str
    tessaron_version: str
    #: First 12 characters of the HEAD commit, or None outside a git work tree.
    commit_hash: str | None
    analysis_duration_ms: float
    phase_timings: PhaseTimings


class LanguageCoverage(TypedDict):
    files: int
    symbols: int
    #: Call sites in the language's files, and how many reach a symbol of the repository.
    call_sites: int
    resolved_call_sites: int


class _CountedStats(TypedDict):
    files: int
    folders: int
    symbols: int
    calls: int
    imports: int
    communities: int
    processes: int
    #: Language name -> number of files of that language.
    languages: dict[str, int]


class Stats(_CountedStats, total=False):
    #: Typed call resolution only: language label (JavaScript files apart) -> coverage figures.
    language_coverage: dict[str, LanguageCoverage]


class FileRecord(TypedDict):
    path: str
    language: str | None
    size: int
    lines: int


class FolderRecord(TypedDict):
    path: str
    file_count: int


class Structure(TypedDict):
    files: list[FileRecord]
    folders: list[FolderRecord]


class SymbolRecord(TypedDict):
    id: str
    name: str
    #: Class, Function, Method, Interface, Struct, Enum, Namespace, Property, Constructor, Module,
    #: Record, Delegate, TypeAlias, Constant, Trait, Impl, Macro, Typedef, Annotation, Static.
    type: str
    file: str
    line: int
    #: public, private, internal, protected or unknown.
    visibility: str
    exported: bool
    parent: str | None
    language: str | None


FileImport = TypedDict("FileImport", {"from": str, "to": str, "statement": str})
ProjectReference = TypedDict("ProjectReference", {"from": str, "to": str, "type": str})


class PackageReference(TypedDict):
    project: str
    package: str
    version: str


class ImportsSection(TypedDict):
    file_imports: list[FileImport]
    project_references: list[ProjectReference]
    package_references: list[PackageReference]


#: A resolved call: caller and callee symbol ids, the confidence, the tier ("A", "B", "C"),
#: the rule that resolved it (import-resolved, impl-resolved, di-resolved, di-impl-resolved,
#: same-file, fuzzy-unique, fuzzy-ambiguous) and the line of the call.
CallEdge = TypedDict("CallEdge", {"from": str, "to": str, "confidence": float, "tier": str, "reason": str,
                                  "line": int})


class CommunityRecord(TypedDict):
    id: str
    label: str
    members: list[str]
    cohesion: float
    primary_language: str


class ProcessRecord(TypedDict):
    id: str
    entry: str
    terminal: str
    steps: list[str]
    #: "cross_community" or "intra_community".
    type: str
    total_confidence: float


class Document(TypedDict):
    """What `analyze` returns (and what `analyze_json` encodes)."""

    version: str
    metadata: Metadata
    stats: Stats
    structure: Structure
    symbols: list[SymbolRecord]
    imports: ImportsSection
    calls: list[CallEdge]
    communities: list[CommunityRecord]
    processes: list[ProcessRecord]


__all__ = ["CallEdge", "CommunityRecord", "Document", "FileImport", "FileRecord", "FolderRecord", "ImportsSection",
           "LanguageCoverage",
           "Metadata", "PackageReference", "PhaseTimings", "ProcessRecord", "ProjectReference", "Stats",
           "Structure", "SymbolRecord"]
