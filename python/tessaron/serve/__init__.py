"""`tessaron serve`: one repository analysed once, kept current as its files change, and
answered over two protocols from the same graph in memory.

    live = LiveGraph("path/to/repo")                  # tessaron.serve.live
    live.refresh()                                    # analyses the tree
    Watcher(live.root, live.refresh_for).start()      # tessaron.serve.watch: refreshes after edits
    ServeTools(live).callers("Save")                  # tessaron.serve.tools: bounded answers

The model-context front end (`mcp_front`) offers the tools to coding agents over stdio or
streamable HTTP; the language-server front end (`lsp_front`) gives editors the call hierarchy,
definitions, references, hovers and symbols, from their unsaved buffers (`LiveGraph.set_buffer`). The front ends and the watcher need the optional dependencies: pip install 'tessaron[serve]'.
"""
