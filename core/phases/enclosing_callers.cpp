#include "phases/enclosing_callers.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace tessaron {

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

bool holds(const SymbolTableEntry& e, std::uint32_t byte) { return e.start_byte <= byte && byte < e.end_byte; }

}  // namespace

EnclosingCallers::EnclosingCallers(const SymbolTable& symbols)
    : symbols_(symbols), first_(symbols.file_count() + 1, 0), innermost_(symbols.name_count(), kNone) {
    const auto ranged = [](const SymbolTableEntry& e) { return e.start_byte < e.end_byte; };
    for (std::uint32_t n = 0; n < symbols.name_count(); ++n)
        for (const auto& e : symbols.named(n))
            if (ranged(e)) ++first_[e.file_id + 1];
    std::partial_sum(first_.begin(), first_.end(), first_.begin());
    declarations_.resize(first_.back());
    std::vector<std::uint32_t> cursor(first_.begin(), first_.end() - 1);
    for (std::uint32_t n = 0; n < symbols.name_count(); ++n)
        for (const auto& e : symbols.named(n))
            if (ranged(e)) declarations_[cursor[e.file_id]++] = &e;
    // Declarations of one range keep registration order: the later one is the inner.
    const auto outer_first = [](const SymbolTableEntry* a, const SymbolTableEntry* b) {
        if (a->start_byte != b->start_byte) return a->start_byte < b->start_byte;
        if (a->end_byte != b->end_byte) return a->end_byte > b->end_byte;
        return a->serial < b->serial;
    };
    for (std::size_t f = 0; f + 1 < first_.size(); ++f)
        std::sort(declarations_.begin() + first_[f], declarations_.begin() + first_[f + 1], outer_first);
}

void EnclosingCallers::find(SymbolFileId file, std::span<const CallSite> calls,
                            std::vector<const SymbolTableEntry*>& out) {
    out.assign(calls.size(), nullptr);
    // Caller names are hashed once per call; a name no symbol has finds nothing.
    names_.resize(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) names_[i] = symbols_.name_id(calls[i].caller);

    order_.resize(calls.size());
    std::iota(order_.begin(), order_.end(), 0u);
    const auto by_byte = [&](std::uint32_t a, std::uint32_t b) { return calls[a].start_byte < calls[b].start_byte; };
    if (!std::is_sorted(order_.begin(), order_.end(), by_byte)) std::stable_sort(order_.begin(), order_.end(), by_byte);

    // One sweep over the calls and declarations in byte order. Declarations come from
    // syntax nodes, so two of them are nested or apart and the open ones form a chain.
    const std::uint32_t end = file + 1 < first_.size() ? first_[file + 1] : 0;
    std::uint32_t next = file + 1 < first_.size() ? first_[file] : 0;
    const auto close = [&] {
        innermost_[open_.back().entry->name_id] = open_.back().outer_namesake;
        open_.pop_back();
    };
    for (const std::uint32_t i : order_) {
        const std::uint32_t byte = calls[i].start_byte;
        while (!open_.empty() && !holds(*open_.back().entry, byte)) close();
        for (; next < end && declarations_[next]->start_byte <= byte; ++next) {
            const SymbolTableEntry* d = declarations_[next];
            if (!holds(*d, byte)) continue;  // ended before this call, so before every later one
            std::uint32_t& inner = innermost_[d->name_id];
            open_.push_back(Open{d, inner});
            inner = static_cast<std::uint32_t>(open_.size() - 1);
        }
        if (!names_[i]) continue;
        // The holding test only fails for ranges that are not nested, which no syntax tree gives.
        if (const std::uint32_t k = innermost_[*names_[i]]; k != kNone && holds(*open_[k].entry, byte))
            out[i] = open_[k].entry;
        else
            out[i] = symbols_.in_file(file, *names_[i]);
    }
    while (!open_.empty()) close();
}

}  // namespace tessaron
