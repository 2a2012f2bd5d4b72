#include "incremental/graph_delta.h"

#include <algorithm>
#include <bit>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "incremental/fact_store.h"
#include "parallel.h"

namespace tessaron {

namespace {

// Fields written with their lengths, so that no two different records give the same bytes.
class RecordBytes {
public:
    void number(std::uint64_t value) {
        for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    void text(std::string_view value) {
        number(value.size());
        bytes_.append(value);
    }
    void optional_text(const std::optional<std::string>& value) {
        number(value ? 1 : 0);
        if (value) text(*value);
    }
    std::uint64_t finish() {
        const std::uint64_t hash = hash_content(bytes_);
        bytes_.clear();
        return hash;
    }

private:
    std::string bytes_;
};

std::uint64_t symbol_hash(RecordBytes& bytes, const SymbolNode& symbol) {
    bytes.text(symbol.id);
    bytes.text(symbol.name);
    bytes.text(symbol.type);
    bytes.text(symbol.file);
    bytes.text(symbol.visibility);
    bytes.optional_text(symbol.parent);
    bytes.optional_text(symbol.language);
    bytes.number(symbol.line);
    bytes.number(symbol.exported ? 1 : 0);
    return bytes.finish();
}

std::uint64_t call_hash(RecordBytes& bytes, std::string_view from, std::string_view to, const CallsEdge& call) {
    bytes.text(from);
    bytes.text(to);
    bytes.number(std::bit_cast<std::uint64_t>(call.confidence));
    bytes.text(call.tier);
    bytes.text(call.reason);
    bytes.number(call.line);
    return bytes.finish();
}

// Positions of `now` whose hash has no partner in `before` (multiset difference), ascending.
// The common prefix and the common suffix (all but the edited files' records after a small
// edit) pair up at once; in the middle, the k-th occurrence of a hash in `now` has a partner
// when the middle of `before` holds it at least k times, matched by sorting without a node
// per record. Which of several equal records counts as new may differ from a match over the
// whole lists; their contents are the same.
std::vector<std::size_t> unmatched(const std::vector<std::uint64_t>& now, const std::vector<std::uint64_t>& before) {
    std::size_t prefix = 0;
    while (prefix < now.size() && prefix < before.size() && now[prefix] == before[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < now.size() - prefix && suffix < before.size() - prefix &&
           now[now.size() - 1 - suffix] == before[before.size() - 1 - suffix])
        ++suffix;
    std::vector<std::pair<std::uint64_t, std::size_t>> rest;
    rest.reserve(now.size() - prefix - suffix);
    for (std::size_t i = prefix; i < now.size() - suffix; ++i) rest.emplace_back(now[i], i);
    std::sort(rest.begin(), rest.end());
    std::vector<std::uint64_t> others(before.begin() + static_cast<std::ptrdiff_t>(prefix),
                                      before.end() - static_cast<std::ptrdiff_t>(suffix));
    std::sort(others.begin(), others.end());
    std::vector<std::size_t> out;
    auto other = others.begin();
    for (std::size_t i = 0; i < rest.size();) {
        const std::uint64_t hash = rest[i].first;
        std::size_t run_end = i;
        while (run_end < rest.size() && rest[run_end].first == hash) ++run_end;
        other = std::lower_bound(other, others.end(), hash);
        std::size_t partners = 0;
        while (other != others.end() && *other == hash) ++partners, ++other;
        // The first `partners` occurrences (in position order) are matched.
        for (std::size_t j = i + std::min(partners, run_end - i); j < run_end; ++j) out.push_back(rest[j].second);
        i = run_end;
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

GraphDigest digest_graph(const CodeGraph& graph, unsigned threads, const StopSignal* stop) {
    // Nodes and edges in slices, each hashed by one task into its own list; the lists are joined in order.
    constexpr std::size_t kSlice = 16384;
    const std::size_t node_slices = (graph.node_count() + kSlice - 1) / kSlice;
    const std::size_t edge_slices = (graph.edge_count() + kSlice - 1) / kSlice;
    std::vector<std::vector<std::uint64_t>> parts(node_slices + edge_slices);
    std::vector<RecordBytes> scratch(std::max(threads, 1u));
    run_tasks(parts.size(), threads, stop, [&](std::size_t task, unsigned worker) {
        RecordBytes& bytes = scratch[worker];
        std::vector<std::uint64_t>& out = parts[task];
        if (task < node_slices) {
            const std::size_t end = std::min(graph.node_count(), (task + 1) * kSlice);
            for (std::size_t n = task * kSlice; n < end; ++n)
                if (const auto* symbol = std::get_if<SymbolNode>(&graph.node(static_cast<NodeIndex>(n))))
                    out.push_back(symbol_hash(bytes, *symbol));
            return;
        }
        const std::size_t first = (task - node_slices) * kSlice;
        const std::size_t end = std::min(graph.edge_count(), first + kSlice);
        for (std::size_t e = first; e < end; ++e) {
            const GraphEdge& edge = graph.edge(static_cast<EdgeIndex>(e));
            if (const auto* call = std::get_if<CallsEdge>(&edge.payload))
                out.push_back(call_hash(bytes, graph.node_id(edge.from), graph.node_id(edge.to), *call));
        }
    });
    GraphDigest digest;
    const auto join = [&](std::size_t begin, std::size_t end, std::vector<std::uint64_t>& into) {
        std::size_t total = 0;
        for (std::size_t i = begin; i < end; ++i) total += parts[i].size();
        into.reserve(total);
        for (std::size_t i = begin; i < end; ++i) into.insert(into.end(), parts[i].begin(), parts[i].end());
    };
    join(0, node_slices, digest.symbols);
    join(node_slices, parts.size(), digest.calls);
    return digest;
}

GraphDelta graph_delta(const GraphDigest& previous, const GraphDigest& current, const CodeGraph& graph) {
    GraphDelta delta;
    delta.symbols_removed = unmatched(previous.symbols, current.symbols);
    delta.calls_removed = unmatched(previous.calls, current.calls);
    const std::vector<std::size_t> new_symbols = unmatched(current.symbols, previous.symbols);
    const std::vector<std::size_t> new_calls = unmatched(current.calls, previous.calls);

    std::size_t position = 0, next = 0;
    for (NodeIndex n = 0; n < graph.node_count() && next < new_symbols.size(); ++n) {
        const auto* symbol = std::get_if<SymbolNode>(&graph.node(n));
        if (!symbol) continue;
        if (position++ != new_symbols[next]) continue;
        ++next;
        delta.symbols_added.push_back(*symbol);
        delta.symbols_added.back().parameters.reset();
    }
    position = next = 0;
    for (const GraphEdge& edge : graph.edges()) {
        if (next == new_calls.size()) break;
        const auto* call = std::get_if<CallsEdge>(&edge.payload);
        if (!call) continue;
        if (position++ != new_calls[next]) continue;
        ++next;
        delta.calls_added.push_back(CallEdge{graph.node_id(edge.from), graph.node_id(edge.to), call->confidence,
                                             std::string(call->tier), std::string(call->reason), call->line});
    }
    return delta;
}

}  // namespace tessaron
