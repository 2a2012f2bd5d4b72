#pragma once
// The symbols of a name that code of a given language can call directly (see call_family),
// for the searches by name across the repository.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "context.h"

namespace tessaron {

class CallableNamesakes {
public:
    explicit CallableNamesakes(const SymbolTable& symbols);

    CallFamily family(const SymbolTableEntry& e);
    // Whether code of the caller's family can call `e` by name. A symbol or caller whose
    // language has no family is not restricted.
    bool callable(CallFamily caller, const SymbolTableEntry& e) {
        const CallFamily f = family(e);
        return caller == kAnyFamily || f == kAnyFamily || f == caller;
    }

    struct Pick {
        const SymbolTableEntry* first = nullptr;  // null when there is none
        bool several = false;                     // whether another one follows it
    };
    // The first registered symbol of `name` outside `file` that the caller can call, and
    // whether there is a second. Constant time after a first look at the name (linear in
    // its symbols, done once per name and family).
    Pick first_outside(SymbolNameId name, SymbolFileId file, CallFamily caller);

    // The first registered symbol of `name` the caller can call for which `accept` holds.
    template <class Accept>
    const SymbolTableEntry* first_callable(SymbolNameId name, CallFamily caller, Accept&& accept) {
        const auto& named = symbols_.named(name);
        const View view = callable_view(name, caller);
        if (view.subset) {
            for (const std::uint32_t i : view.subset->index)
                if (accept(named[i])) return &named[i];
        } else if (view.all) {
            for (const auto& e : named)
                if (accept(e)) return &e;
        }
        return nullptr;
    }

private:
    // The callable symbols of a name as indices into named(name), and for each the first
    // position after it whose file differs (index.size() when none).
    struct Subset {
        std::vector<std::uint32_t> index;
        std::vector<std::uint32_t> next_other;
    };
    // All of the name's symbols are callable, none, or the subset.
    struct View {
        bool all = false;
        const Subset* subset = nullptr;
    };
    View callable_view(SymbolNameId name, CallFamily caller);
    std::uint32_t families_of(SymbolNameId name);

    const SymbolTable& symbols_;
    std::vector<CallFamily> family_;       // per serial; kUnknown until first needed
    std::vector<std::uint32_t> families_;  // per name: a bit per family present, 0 until first needed
    std::unordered_map<std::uint64_t, Subset> subsets_;
};

}  // namespace tessaron
