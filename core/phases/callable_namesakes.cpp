/*
 * Answers, for a symbol name and a caller's call family, which same-named symbols the caller may
 * call, and picks the first of them outside a given file. Each symbol's family and each name's
 * mask of families are computed on first use and cached. When the mask settles the question
 * outright, no list is built; otherwise a filtered subset is built once per name and family and
 * kept.
 */
#include "phases/callable_namesakes.h"

namespace tessaron {

namespace {

// A family_ entry still holding this value has not been computed yet.
constexpr CallFamily kUnknown = UINT8_MAX;

std::uint32_t bit(CallFamily f) { return std::uint32_t{1} << f; }

}  // namespace

CallableNamesakes::CallableNamesakes(const SymbolTable& symbols)
    : symbols_(symbols), family_(symbols.symbol_count(), kUnknown), families_(symbols.name_count(), 0) {}

CallFamily CallableNamesakes::family(const SymbolTableEntry& e) {
    CallFamily& f = family_[e.serial];
    // Symbols without a language get kAnyFamily, which callable_view lets every caller reach.
    if (f == kUnknown) f = e.language ? call_family(*e.language) : kAnyFamily;
    return f;
}

std::uint32_t CallableNamesakes::families_of(SymbolNameId name) {
    std::uint32_t& mask = families_[name];
    // Zero means not yet computed, since a name with any symbols sets at least one bit.
    if (mask == 0)
        for (const auto& e : symbols_.named(name)) mask |= bit(family(e));
    return mask;
}

CallableNamesakes::View CallableNamesakes::callable_view(SymbolNameId name, CallFamily caller) {
    if (caller == kAnyFamily) return View{true, nullptr};
    const std::uint32_t mask = families_of(name);
    const std::uint32_t wanted = bit(caller) | bit(kAnyFamily);
    if ((mask & ~wanted) == 0) return View{true, nullptr};
    if ((mask & wanted) == 0) return View{false, nullptr};
    // The key packs the name above the low 8 bits, which hold the caller's family.
    const auto [it, made] = subsets_.try_emplace((std::uint64_t{name} << 8) | caller);
    Subset& subset = it->second;
    if (made) {
        const auto& named = symbols_.named(name);
        for (std::uint32_t i = 0; i < named.size(); ++i)
            if (callable(caller, named[i])) subset.index.push_back(i);
        const auto n = static_cast<std::uint32_t>(subset.index.size());
        subset.next_other.resize(n);
        // Walking backwards, next_other[k] is the subset position just past k's run of one file:
        // for files A, A, B it is 2, 2, 3.
        for (std::uint32_t k = n; k-- > 0;) {
            const bool last_of_run =
                k + 1 == n || named[subset.index[k + 1]].file_id != named[subset.index[k]].file_id;
            subset.next_other[k] = last_of_run ? k + 1 : subset.next_other[k + 1];
        }
    }
    return View{false, &subset};
}

CallableNamesakes::Pick CallableNamesakes::first_outside(SymbolNameId name, SymbolFileId file, CallFamily caller) {
    const auto& named = symbols_.named(name);
    const View view = callable_view(name, caller);
    if (view.all) {
        const std::size_t first = symbols_.skip_file(name, 0, file);
        if (first == named.size()) return {};
        // The flag tells whether a second candidate outside the file exists.
        return Pick{&named[first], symbols_.skip_file(name, first + 1, file) < named.size()};
    }
    if (!view.subset) return {};
    const auto& index = view.subset->index;
    const auto& next_other = view.subset->next_other;
    // The file's runs are skipped whole; the parsing pass registers a file's symbols
    // together, so there is one run at most.
    const auto skip = [&](std::uint32_t k) {
        while (k < index.size() && named[index[k]].file_id == file) k = next_other[k];
        return k;
    };
    const std::uint32_t first = skip(0);
    if (first == index.size()) return {};
    return Pick{&named[index[first]], skip(first + 1) < index.size()};
}

}  // namespace tessaron
