/*
 * Keys the communities and processes phases by a hash of what they read, records the nodes and
 * links they added, and adds those records back. clustering_inputs hashes nodes and call edges in
 * fixed slices on worker threads, each worker with its own reused ChainHasher. It then chains the
 * settings, the graph's sizes and the slice hashes in task order, so the result does not depend on
 * the thread count. clustering_shortcut keys instead on a run's calls inputs plus the same
 * settings. capture_clustering rebuilds records from the added nodes and edges, and keeps them
 * only when replaying them would add exactly those nodes and edges again.
 */
#include "incremental/clustering_reuse.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "incremental/chain_hasher.h"
#include "parallel.h"

namespace tessaron {

namespace {

// The settings and tracing bounds the two phases read.
void hash_settings(ChainHasher& hash, const AnalysisConfig& config, const TraceBounds& bounds) {
    hash.real(config.resolution);
    // The values are hashed in this fixed order, so reordering them changes every key.
    for (std::uint64_t value : {config.max_community_size, config.max_processes, config.max_depth,
                                config.max_branching, config.min_steps, bounds.items_per_entry, bounds.items,
                                bounds.paths, bounds.steps, bounds.containment_checks})
        hash.number(value);
}

}  // namespace

std::uint64_t clustering_inputs(const AnalysisConfig& config, const CodeGraph& graph, const TraceBounds& bounds,
                                const StopSignal* stop, unsigned threads) {
    // The nodes, then the edges, in slices of fixed size, each hashed on its own (on up to
    // `threads` threads); the slices' hashes in order make the whole.
    constexpr std::size_t kNodeSlice = 4096, kEdgeSlice = 16384;
    // Ceiling divisions: 10000 nodes give 3 node slices and 20000 edges give 2 edge slices, so
    // tasks 0 to 2 hash nodes and tasks 3 and 4 hash edges.
    const std::size_t node_slices = (graph.node_count() + kNodeSlice - 1) / kNodeSlice;
    const std::size_t edge_slices = (graph.edge_count() + kEdgeSlice - 1) / kEdgeSlice;
    std::vector<std::uint64_t> slices(node_slices + edge_slices);
    // One hasher per worker, built on first use; at least one exists even when threads is 0.
    std::vector<std::optional<ChainHasher>> hashers(std::max(threads, 1u));
    run_tasks(slices.size(), threads, stop, [&](std::size_t task, unsigned worker) {
        auto& hash = hashers[worker];
        if (!hash) hash.emplace();
        // Restarting makes each slice's hash depend only on that slice, not on which worker or
        // earlier task used the hasher.
        hash->restart();
        if (task < node_slices) {
            const std::size_t end = std::min(graph.node_count(), (task + 1) * kNodeSlice);
            for (std::size_t i = task * kNodeSlice; i < end; ++i) {
                if (i % 4096 == 0) poll_stop(stop);
                const auto n = static_cast<NodeIndex>(i);
                const GraphNode& node = graph.node(n);
                // The variant's alternative index stands for the node's kind.
                hash->number(node.index());
                hash->text(graph.node_id(n));
                if (const auto* symbol = std::get_if<SymbolNode>(&node)) {
                    hash->text(symbol->name);
                    hash->text(symbol->type);
                    hash->text(symbol->file);
                    hash->optional_text(symbol->parent);
                    hash->optional_text(symbol->language);
                    hash->number(symbol->exported ? 1 : 0);
                }
            }
        } else {
            // Subtracting node_slices gives the edge slice's position.
            const std::size_t first = (task - node_slices) * kEdgeSlice;
            const std::size_t end = std::min(graph.edge_count(), first + kEdgeSlice);
            for (std::size_t e = first; e < end; ++e) {
                if (e % 4096 == 0) poll_stop(stop);
                const GraphEdge& edge = graph.edge(static_cast<EdgeIndex>(e));
                const auto* call = std::get_if<CallsEdge>(&edge.payload);
                if (!call) continue;
                // Both ends are packed into one number, with the source in the high 32 bits: an
                // edge from 3 to 5 gives 0x0000000300000005.
                hash->number((std::uint64_t{edge.from} << 32) | edge.to);
                hash->real(call->confidence);
            }
        }
        // Each task writes only its own slot.
        slices[task] = hash->finish();
    });

    ChainHasher hash;
    hash_settings(hash, config, bounds);
    hash.number(graph.node_count());
    hash.number(graph.edge_count());
    for (std::uint64_t slice : slices) hash.number(slice);
    return hash.finish();
}

std::uint64_t clustering_shortcut(const AnalysisConfig& config, const TraceBounds& bounds, std::uint64_t calls_inputs) {
    ChainHasher hash;
    // The leading tag keeps a shortcut key apart from a clustering_inputs key.
    hash.text("shortcut");
    hash.number(calls_inputs);
    hash_settings(hash, config, bounds);
    return hash.finish();
}

std::optional<StoredClustering> capture_clustering(const CodeGraph& graph, std::size_t first_node,
                                                   std::size_t first_edge, std::uint64_t inputs, bool tracing_capped) {
    StoredClustering stored;
    stored.inputs = inputs;
    stored.tracing_capped = tracing_capped;
    // Where each added community or process node's record is, by node from `first_node` on.
    constexpr std::size_t kNone = SIZE_MAX;
    // Gives 0 rather than wrapping when the graph has no nodes past first_node.
    const std::size_t added = graph.node_count() > first_node ? graph.node_count() - first_node : 0;
    // Each table maps an added node's offset to its record's position; kNone marks nodes that are
    // not of that kind.
    std::vector<std::size_t> community_at(added, kNone), process_at(added, kNone);
    for (std::size_t n = first_node; n < graph.node_count(); ++n) {
        const auto index = static_cast<NodeIndex>(n);
        if (const auto* c = std::get_if<CommunityNode>(&graph.node(index))) {
            community_at[n - first_node] = stored.communities.size();
            stored.communities.push_back(CommunityRecord{c->id, c->label, {}, c->cohesion, c->primary_language});
        } else if (const auto* p = std::get_if<ProcessNode>(&graph.node(index))) {
            process_at[n - first_node] = stored.processes.size();
            stored.processes.push_back(ProcessRecord{p->id, p->entry, p->terminal, {}, p->type, p->total_confidence});
        }
    }
    // Nodes before first_node, or past the added range, map to kNone.
    const auto at = [&](const std::vector<std::size_t>& where, NodeIndex node) {
        return node >= first_node && node - first_node < added ? where[node - first_node] : kNone;
    };
    // Members and steps were added in their records' order.
    for (std::size_t e = first_edge; e < graph.edge_count(); ++e) {
        const GraphEdge& edge = graph.edge(static_cast<EdgeIndex>(e));
        if (std::holds_alternative<MemberOfEdge>(edge.payload)) {
            // A member edge runs from the member to the community, and a step edge from the
            // process to the step.
            if (const std::size_t k = at(community_at, edge.to); k != kNone)
                stored.communities[k].members.push_back(graph.node_id(edge.from));
        } else if (std::holds_alternative<StepInProcessEdge>(edge.payload)) {
            if (const std::size_t k = at(process_at, edge.from); k != kNone)
                stored.processes[k].steps.push_back(graph.node_id(edge.to));
        }
    }
    // Replaying the records must add exactly these nodes and edges (a record whose id was
    // already a node's would not).
    std::size_t links = 0;
    for (const auto& record : stored.communities) links += record.members.size();
    for (const auto& record : stored.processes) links += record.steps.size();
    // Every added node must be a community or a process, and every added edge a member or step
    // link of one: with first_node 100, 3 communities and 2 processes, the graph must have exactly
    // 105 nodes.
    if (first_node + stored.communities.size() + stored.processes.size() != graph.node_count() ||
        first_edge + links != graph.edge_count())
        return std::nullopt;
    return stored;
}

void replay_clustering(const StoredClustering& stored, CodeGraph& graph) {
    // Adds every community before any process, each through the graph's own add_community and
    // add_process.
    for (const auto& record : stored.communities) graph.add_community(record);
    for (const auto& record : stored.processes) graph.add_process(record);
}

}  // namespace tessaron
