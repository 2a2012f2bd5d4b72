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

std::uint64_t call_hash(RecordBytes& bytes, std::uint64_t from, std::uint64_t to, const CallsEdge& call) {
    bytes.number(from);
    bytes.number(to);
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

// Hashes `count` items in slices, each slice by one task into its own list, and joins the lists
// in order; `hash_slice(first, end, out, bytes)` appends the hashes of items [first, end).
template <class HashSlice>
std::vector<std::uint64_t> hash_in_slices(std::size_t count, unsigned threads, const StopSignal* stop,
                                          HashSlice&& hash_slice) {
    constexpr std::size_t kSlice = 16384;
    std::vector<std::vector<std::uint64_t>> parts((count + kSlice - 1) / kSlice);
    std::vector<RecordBytes> scratch(std::max(threads, 1u));
    run_tasks(parts.size(), threads, stop, [&](std::size_t task, unsigned worker) {
        hash_slice(task * kSlice, std::min(count, (task + 1) * kSlice), parts[task], scratch[worker]);
    });
    std::size_t total = 0;
    for (const auto& part : parts) total += part.size();
    std::vector<std::uint64_t> joined;
    joined.reserve(total);
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

}  // namespace

NodeDigest digest_nodes(const CodeGraph& graph, unsigned threads, const StopSignal* stop) {
    NodeDigest digest;
    digest.ids.resize(graph.node_count());
    digest.symbols = hash_in_slices(graph.node_count(), threads, stop,
                                    [&](std::size_t first, std::size_t end, auto& out, RecordBytes& bytes) {
                                        for (std::size_t n = first; n < end; ++n) {
                                            const auto node = static_cast<NodeIndex>(n);
                                            digest.ids[n] = hash_content(graph.node_id(node));
                                            if (const auto* symbol = std::get_if<SymbolNode>(&graph.node(node)))
                                                out.push_back(symbol_hash(bytes, *symbol));
                                        }
                                    });
    return digest;
}

GraphDigest digest_calls(const CodeGraph& graph, NodeDigest nodes, unsigned threads, const StopSignal* stop) {
    GraphDigest digest;
    digest.symbols = std::move(nodes.symbols);
    const std::vector<std::uint64_t>& ids = nodes.ids;
    digest.calls = hash_in_slices(graph.edge_count(), threads, stop,
                                  [&](std::size_t first, std::size_t end, auto& out, RecordBytes& bytes) {
                                      for (std::size_t e = first; e < end; ++e) {
                                          const GraphEdge& edge = graph.edge(static_cast<EdgeIndex>(e));
                                          if (const auto* call = std::get_if<CallsEdge>(&edge.payload))
                                              out.push_back(call_hash(bytes, ids[edge.from], ids[edge.to], *call));
                                      }
                                  });
    return digest;
}

GraphDigest digest_graph(const CodeGraph& graph, unsigned threads, const StopSignal* stop) {
    return digest_calls(graph, digest_nodes(graph, threads, stop), threads, stop);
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
