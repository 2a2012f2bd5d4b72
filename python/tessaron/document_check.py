"""Checking that a document's records have the types its schema gives them.

A document may be hand-made: a `line` that is text, a `confidence` of NaN or a list where
an object belongs must be refused when the document is loaded, with one line naming the
record and the field, not end as a TypeError deep in a query or reach an export unescaped.
Fields may be absent (the readers have defaults); a field that is present must have its type.
The check runs at C speed per field, so it costs little beside parsing the JSON.
"""

from __future__ import annotations

import math
from itertools import chain, repeat
from collections.abc import Iterator
from typing import Any

from .safe_text import visible

__all__ = ["DocumentError", "check_document"]


class DocumentError(ValueError):
    """The document cannot be read or is not an analysis document."""


class _Absent:
    """Stands for a field a record does not have."""


_ABSENT = _Absent()
_NONE = type(None)
# The kinds of field values, as the sets of Python types json.loads makes for them.
_TEXT = frozenset({str, _Absent})
_OPTIONAL_TEXT = frozenset({str, _NONE, _Absent})
_INTEGER = frozenset({int, _Absent})
_NUMBER = frozenset({int, float, _Absent})
_BOOLEAN = frozenset({bool, _Absent})
_TEXT_LIST = frozenset({list, _Absent})
_KIND_NAMES = {_TEXT: "text", _OPTIONAL_TEXT: "text or null", _INTEGER: "a whole number",
               _NUMBER: "a finite number", _BOOLEAN: "true or false", _TEXT_LIST: "a list of texts"}

# section -> (fields that must be present, {field: kind})
_RECORDS: dict[str, tuple[tuple[str, ...], dict[str, frozenset[type]]]] = {
    "symbols": (("id",), {"id": _TEXT, "name": _TEXT, "type": _TEXT, "file": _OPTIONAL_TEXT, "line": _INTEGER,
                          "visibility": _TEXT, "exported": _BOOLEAN, "parent": _OPTIONAL_TEXT,
                          "language": _OPTIONAL_TEXT}),
    "calls": (("from", "to"), {"from": _TEXT, "to": _TEXT, "confidence": _NUMBER, "tier": _TEXT, "reason": _TEXT,
                               "line": _INTEGER}),
    "communities": ((), {"id": _TEXT, "label": _TEXT, "members": _TEXT_LIST, "cohesion": _NUMBER,
                         "primary_language": _OPTIONAL_TEXT}),
    "processes": ((), {"id": _TEXT, "entry": _TEXT, "terminal": _TEXT, "steps": _TEXT_LIST, "type": _TEXT,
                       "total_confidence": _NUMBER}),
    "structure.files": ((), {"path": _TEXT, "language": _OPTIONAL_TEXT, "size": _INTEGER, "lines": _INTEGER}),
    "structure.folders": ((), {"path": _TEXT, "file_count": _INTEGER}),
    "imports.file_imports": ((), {"from": _TEXT, "to": _TEXT, "statement": _TEXT}),
    "imports.project_references": ((), {"from": _TEXT, "to": _TEXT, "type": _TEXT}),
    "imports.package_references": ((), {"project": _TEXT, "package": _TEXT, "version": _TEXT}),
}
_METADATA = {"repo_name": _TEXT, "repo_path": _TEXT, "analysed_at": _TEXT, "tessaron_version": _TEXT,
             "commit_hash": _OPTIONAL_TEXT, "analysis_duration_ms": _NUMBER}


def _type_name(value: Any) -> str:
    if value is None:
        return "null"
    return {bool: "a boolean", int: "a whole number", float: "a number", str: "text", list: "a list",
            dict: "an object"}.get(type(value), type(value).__name__)


def _label(section: str, index: int, record: Any) -> str:
    """How a message names a record: its place and, when it has one, its id or path."""
    place = f"{section}[{index}]"
    if not isinstance(record, dict):
        return place
    names = [record.get(key) for key in ("id", "path")] + [
        f"{record['from']} -> {record['to']}" if isinstance(record.get("from"), str)
        and isinstance(record.get("to"), str) else None]
    name = next((n for n in names if isinstance(n, str)), None)
    if name is None:
        return place
    shown = visible(name)
    return f"{place} ({shown[:120] + '...' if len(shown) > 120 else shown})"


def _fits(value: Any, kind: frozenset[type]) -> bool:
    if type(value) not in kind:
        return False
    if kind is _NUMBER and type(value) is float:
        return math.isfinite(value)
    if kind is _TEXT_LIST:
        return all(type(item) is str for item in value)
    return True


def _refuse(label: str, record: dict[str, Any], field: str, kind: frozenset[type]) -> DocumentError:
    value = record.get(field, _ABSENT)
    if value is _ABSENT:
        problem = "is missing"
    elif kind is _TEXT_LIST and isinstance(value, list):
        problem = "holds an item that is not text"
    elif isinstance(value, float):
        problem = f"is {value!r}"
    else:
        problem = f"is {_type_name(value)}"
    return DocumentError(f"not an analysis document: {label}: "
                         f"field {visible(field)!r} {problem}, expected {_KIND_NAMES[kind]}")


def _is_float(value: Any) -> bool:
    return type(value) is float


def _is_list(value: Any) -> bool:
    return type(value) is list


def _check_records(section: str, records: Any, required: tuple[str, ...],
                   fields: dict[str, frozenset[type]]) -> None:
    if not isinstance(records, list):
        raise DocumentError(f"not an analysis document: {section!r} is {_type_name(records)}, expected a list")
    if any(type(record) is not dict for record in records):
        index = next(i for i, record in enumerate(records) if type(record) is not dict)
        raise DocumentError(f"not an analysis document: {section}[{index}] is {_type_name(records[index])}, "
                            f"expected an object")
    count = len(records)

    def values(field: str) -> Iterator[Any]:
        return map(dict.get, records, repeat(field, count), repeat(_ABSENT, count))

    for field, kind in fields.items():
        types = set(map(type, values(field)))
        problem = not types <= kind or (field in required and _Absent in types)
        # The second passes run at C speed when every record has the field (as written by the engine).
        if not problem and float in types:
            numbers: Iterator[Any] = values(field) if _Absent not in types else filter(_is_float, values(field))
            problem = not all(map(math.isfinite, numbers))
        if not problem and list in types:
            lists: Iterator[Any] = values(field) if _Absent not in types else filter(_is_list, values(field))
            problem = not set(map(type, chain.from_iterable(lists))) <= {str}
        if problem:
            for index, value in enumerate(values(field)):
                if not _fits(value, kind) or (value is _ABSENT and field in required):
                    raise _refuse(_label(section, index, records[index]), records[index], field, kind)


def _section(document: dict[str, Any], path: str) -> Any:
    """The value at a dotted path, or None when a part is absent (a part that is not an object is refused)."""
    value: Any = document
    parts = path.split(".")
    for depth, part in enumerate(parts):
        if not isinstance(value, dict):
            raise DocumentError(f"not an analysis document: {'.'.join(parts[:depth])!r} is {_type_name(value)}, "
                                f"expected an object")
        value = value.get(part)
        if value is None:
            return None
    return value


def check_document(document: Any, *, require_symbols: bool = True) -> None:
    """Raises DocumentError when `document` (a decoded JSON document) is not an analysis
    document: not an object, no `symbols` list, or a record field of the wrong type."""
    if not isinstance(document, dict):
        raise DocumentError(f"not an analysis document: the document is {_type_name(document)}, expected an object")
    if require_symbols and "symbols" not in document:
        raise DocumentError("not an analysis document: no 'symbols' list")
    for section, (required, fields) in _RECORDS.items():
        records = _section(document, section)
        if records is not None:
            _check_records(section, records, required, fields)
    for key in ("metadata", "stats"):
        value = document.get(key)
        if value is not None and not isinstance(value, dict):
            raise DocumentError(f"not an analysis document: {key!r} is {_type_name(value)}, expected an object")
    metadata = document.get("metadata") or {}
    for field, kind in _METADATA.items():
        if not _fits(metadata.get(field, _ABSENT), kind):
            raise _refuse("metadata", metadata, field, kind)
    stats = document.get("stats") or {}
    for field, value in stats.items():
        if field == "languages":
            if not isinstance(value, dict) or not all(type(v) is int for v in value.values()):
                raise DocumentError("not an analysis document: stats: field 'languages' is not an object of "
                                    "whole numbers")
        elif field == "language_coverage":
            if not isinstance(value, dict) or not all(
                    isinstance(figures, dict) and all(type(v) is int for v in figures.values())
                    for figures in value.values()):
                raise DocumentError("not an analysis document: stats: field 'language_coverage' is not an object "
                                    "of objects of whole numbers")
        elif type(value) is not int:
            raise DocumentError(f"not an analysis document: stats: field {visible(field)!r} is {_type_name(value)}, "
                                f"expected a whole number")
