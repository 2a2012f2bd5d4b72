"""The symbols of a `tessaron.query.CodeMap`, kept by field.

A map reads the fields it searches and sorts by (name, type, file, line, parent) from one
sequence per field, by symbol number. The records themselves are either the document's own
dicts (a document read from JSON, or made with the symbols as records), or, for the symbols the
engine hands over by field (`symbol_columns` of `tessaron.analyze`), made when asked for: one
small list entry per field and symbol instead of a dict per symbol."""

from __future__ import annotations

from array import array
from typing import Any, Iterable, MutableSequence

from .document_check import DocumentError

__all__ = ["SYMBOL_FIELDS", "SymbolTable"]

#: The fields of a symbol record, in the order the document writes them.
SYMBOL_FIELDS = ("id", "name", "type", "file", "line", "visibility", "exported", "parent", "language")
_TEXT_FIELDS = ("id", "name", "type", "file", "visibility", "parent", "language")
_BOOLEANS = (False, True)


class SymbolTable:
    """Symbols by number: `ids`, `names`, `types`, `files`, `lines` and `parents` hold each
    symbol's field as its record has it ("" for a name it lacks, None for the other fields it
    lacks); `record(n)` gives the whole record. Read the sequences only; change the table
    through `append` and `replace`, on a `copy` when it is shared."""

    __slots__ = ("ids", "names", "types", "files", "lines", "parents", "_visibilities", "_exported", "_languages",
                 "_records")

    def __init__(self) -> None:
        self.ids: list[str] = []
        self.names: list[Any] = []
        self.types: list[Any] = []
        self.files: list[Any] = []
        self.lines: MutableSequence[Any] = []
        self.parents: list[Any] = []
        # Records kept as given (None when the table makes them from its fields).
        self._records: list[dict[str, Any]] | None = []
        self._visibilities: list[Any] = []
        self._exported: bytearray | bytes = b""
        self._languages: list[Any] = []

    @classmethod
    def from_records(cls, records: Iterable[dict[str, Any]]) -> "SymbolTable":
        """A table of the given records (kept as they are; each has an "id")."""
        table = cls()
        table._records = list(records)
        table._index_records(table._records)
        return table

    @classmethod
    def from_columns(cls, columns: Any, *, copy: bool = True) -> "SymbolTable":
        """A table of the symbols the engine gives by field. Raises DocumentError when the
        columns do not make a table. Without `copy` the table keeps the columns' lists themselves:
        for a caller that lets go of them and never changes the table (`copy` it first)."""
        table = cls()
        table._records = None
        try:
            texts = [columns[key] for key in _TEXT_FIELDS]
            lines, exported = array("q"), columns["exported"]
            lines.frombytes(columns["line"])
        except (KeyError, TypeError, ValueError):
            raise DocumentError("not an analysis document: 'symbol_columns' is not a table of symbols") from None
        count = len(texts[0]) if isinstance(texts[0], list) else -1
        if (not all(isinstance(column, list) and len(column) == count for column in texts)
                or not isinstance(exported, (bytes, bytearray)) or len(exported) != count or len(lines) != count):
            raise DocumentError("not an analysis document: 'symbol_columns' is not a table of symbols")
        # Copies of the lists unless asked: the table grows and changes on its own, not the document's columns.
        (table.ids, table.names, table.types, table.files, table._visibilities, table.parents,
         table._languages) = (list(column) if copy else column for column in texts)
        table.lines, table._exported = lines, exported
        return table

    def _index_records(self, records: list[dict[str, Any]]) -> None:
        self.ids = [record["id"] for record in records]
        self.names = [record.get("name", "") for record in records]
        self.types = [record.get("type") for record in records]
        self.files = [record.get("file") for record in records]
        self.lines = [record.get("line") for record in records]
        self.parents = [record.get("parent") for record in records]

    def __len__(self) -> int:
        return len(self.ids)

    def record(self, number: int) -> dict[str, Any]:
        """The record of a symbol: the one given, or one made of its fields."""
        if self._records is not None:
            return self._records[number]
        return {"id": self.ids[number], "name": self.names[number], "type": self.types[number],
                "file": self.files[number], "line": self.lines[number], "visibility": self._visibilities[number],
                "exported": _BOOLEANS[self._exported[number]], "parent": self.parents[number],
                "language": self._languages[number]}

    def first_of_each_id(self) -> "SymbolTable":
        """The table without the later symbols of an id that repeats."""
        seen: set[str] = set()
        kept = []
        for n, symbol_id in enumerate(self.ids):
            if symbol_id not in seen:
                seen.add(symbol_id)
                kept.append(n)
        table = SymbolTable()
        if self._records is not None:
            table._records = [self._records[n] for n in kept]
            table._index_records(table._records)
            return table
        table._records = None
        for name in ("ids", "names", "types", "files", "parents", "_visibilities", "_languages"):
            column = getattr(self, name)
            setattr(table, name, [column[n] for n in kept])
        table.lines = array("q", (self.lines[n] for n in kept))
        table._exported = bytearray(self._exported[n] for n in kept)
        return table

    def copy(self) -> "SymbolTable":
        table = SymbolTable()
        table.ids, table.names, table.types = list(self.ids), list(self.names), list(self.types)
        table.files, table.parents = list(self.files), list(self.parents)
        table.lines = array("q", self.lines) if isinstance(self.lines, array) else list(self.lines)
        if self._records is not None:
            table._records = list(self._records)
        else:
            table._records = None
            table._visibilities, table._languages = list(self._visibilities), list(self._languages)
            table._exported = bytearray(self._exported)
        return table

    def append(self, record: dict[str, Any]) -> None:
        """Adds a symbol (a record with all the fields, for a table that makes its records)."""
        self.ids.append(record["id"])
        self.names.append(None)
        self.types.append(None)
        self.files.append(None)
        self.lines.append(0)
        self.parents.append(None)
        if self._records is not None:
            self._records.append(record)
        else:
            self._visibilities.append(None)
            self._languages.append(None)
            if not isinstance(self._exported, bytearray):
                self._exported = bytearray(self._exported)
            self._exported.append(0)
        self.replace(len(self.ids) - 1, record)

    def replace(self, number: int, record: dict[str, Any]) -> None:
        """Puts a record (with the same id) in the place of a symbol's."""
        self.names[number] = record.get("name", "")
        self.types[number] = record.get("type")
        self.files[number] = record.get("file")
        self.lines[number] = record.get("line")
        self.parents[number] = record.get("parent")
        if self._records is not None:
            self._records[number] = record
            return
        if not isinstance(self._exported, bytearray):
            self._exported = bytearray(self._exported)
        self._visibilities[number] = record.get("visibility")
        self._languages[number] = record.get("language")
        self._exported[number] = 1 if record.get("exported") else 0
