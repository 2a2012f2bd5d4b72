#pragma once
// Finds the symbol that makes each call of a file: the innermost declaration with the
// caller's name whose bytes hold the call, else the file's symbol of that name.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "context.h"

namespace tessaron {

class EnclosingCallers {
public:
    // Indexes the declarations of every file by their bytes: linear in the symbols
    // after one sort per file.
    explicit EnclosingCallers(const SymbolTable& symbols);

    // out[i]: the caller of calls[i] (null when the file has no symbol of the caller's
    // name). Linear in the file's calls and symbols, plus a sort of the calls when the
    // analyzer did not give them in byte order.
    void find(SymbolFileId file, std::span<const CallSite> calls, std::vector<const SymbolTableEntry*>& out);

private:
    const SymbolTable& symbols_;
    // The declarations with a byte range, grouped by file (the file's slice is
    // [first_[f], first_[f + 1])), each slice ordered by start, outer before inner.
    std::vector<std::uint32_t> first_;
    std::vector<const SymbolTableEntry*> declarations_;
    // Scratch, kept between files: the open declarations, innermost last; per name the
    // innermost open one (an index into open_, kNone when none); the calls in byte order.
    struct Open {
        const SymbolTableEntry* entry;
        std::uint32_t outer_namesake;  // index into open_ of the next open one of that name
    };
    std::vector<Open> open_;
    std::vector<std::uint32_t> innermost_;
    std::vector<std::uint32_t> order_;
    std::vector<std::optional<SymbolNameId>> names_;  // the caller's name of each call
};

}  // namespace tessaron
