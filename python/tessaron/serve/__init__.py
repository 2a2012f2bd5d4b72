"""`tessaron serve`: one repository analysed once, kept current as its files change, and
answered over two protocols from the same graph in memory.

    live = LiveGraph("path/to/repo")       # analyses the tree
    Watcher(live.root, live.refresh_for)   # refreshes it after edits (events coalesced)
    ServeTools(live).callers("Save")       # bounded, JSON-ready answers

The model-context front end (`mcp_front`) offers the tools to coding agents over stdio or
streamable HTTP; the language-server front end (`lsp_front`) gives editors the call hierarchy
and symbol search. Both need the optional dependencies: pip install 'tessaron[serve]'.
"""

from .live import Change, LiveGraph
from .tools import QueryError, ServeTools
from .watch import Watcher, ignored_path

__all__ = ["Change", "LiveGraph", "QueryError", "ServeTools", "Watcher", "ignored_path"]
