#include "pipeline.h"

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "incremental/calls_reuse.h"
#include "incremental/clustering_reuse.h"
#include "memory.h"
#include "phases/calls.h"
#include "phases/communities.h"
#include "phases/imports.h"
#include "phases/parsing.h"
#include "phases/processes.h"
#include "phases/structure.h"

namespace tessaron {

namespace {

// When facts are kept across runs: hashes what the communities and processes phases read,
// and takes the records an earlier run with the same inputs kept. The graph itself is hashed
// only when the run's calls inputs do not tell that it is the graph the records were made from.
void prepare_clustering_reuse(const AnalysisConfig& config, AnalysisContext& context) {
    if (!context.facts && !context.previous_facts) return;
    context.clustering_first_node = context.graph.node_count();
    context.clustering_first_edge = context.graph.edge_count();
    const StoredClustering* stored = nullptr;
    if (context.previous_facts && context.previous_facts->clustering()) stored = &*context.previous_facts->clustering();
    if (context.calls_inputs) {
        context.clustering_shortcut = clustering_shortcut(config, TraceBounds{}, *context.calls_inputs);
        if (stored && stored->shortcut == *context.clustering_shortcut) {
            context.clustering_inputs = stored->inputs;
            context.reused_clustering = stored;
            return;
        }
    }
    context.clustering_inputs =
        clustering_inputs(config, context.graph, TraceBounds{}, context.stop, context.threads);
    if (stored && stored->inputs == *context.clustering_inputs) context.reused_clustering = stored;
}

// Keeps the records for the next run, under this run's shortcut.
void keep_clustering(AnalysisContext& context, StoredClustering stored) {
    stored.shortcut = context.clustering_shortcut.value_or(0);
    context.facts->set_clustering(std::move(stored));
}

// The calls phase, or, when facts are kept across runs and an earlier run with the same inputs
// kept its call edges, those edges added again.
PhaseResult resolve_or_reuse_calls(const AnalysisConfig& config, AnalysisContext& context) {
    if (config.call_resolution == CallResolution::Typed) count_call_sites(config, context);
    if (!context.facts) return run_calls_phase(config, context);
    const std::uint64_t inputs = calls_inputs(config, context);
    context.calls_inputs = inputs;
    const FactStore* previous = context.previous_facts;
    if (previous && previous->calls() && previous->calls()->inputs == inputs &&
        replay_calls(*previous->calls(), context.graph)) {
        context.facts->set_calls(*previous->calls());
        return std::nullopt;
    }
    const std::size_t nodes = context.graph.node_count(), first_edge = context.graph.edge_count();
    PhaseResult result = run_calls_phase(config, context);
    if (!result) context.resolved_calls_from.emplace(nodes, first_edge);
    return result;
}

// Keeps the edges the calls phase resolved for the next run: after they are reported, which
// does not wait for it.
void keep_resolved_calls(AnalysisContext& context) {
    if (!context.facts || !context.resolved_calls_from || !context.calls_inputs) return;
    const auto [nodes, first_edge] = *context.resolved_calls_from;
    if (auto stored = capture_calls(context.graph, nodes, first_edge, *context.calls_inputs))
        context.facts->set_calls(std::move(*stored));
}

struct Phase {
    std::string_view name;
    std::string_view description;
    PhaseResult (*run)(const AnalysisConfig&, AnalysisContext&);
    // The last phase that reads the symbol table, the namespace index and the parsed files.
    bool last_resolution_phase = false;
};

constexpr std::array<Phase, 6> kPhases = {{
    {"structure", "Mapping file tree", &run_structure_phase},
    {"parsing", "Parsing source files", &run_parsing_phase},
    {"imports", "Resolving imports", &run_imports_phase},
    {"calls", "Building call graph", &resolve_or_reuse_calls, true},
    {"communities", "Detecting communities",
     [](const AnalysisConfig& c, AnalysisContext& ctx) {
         prepare_clustering_reuse(c, ctx);
         if (ctx.reused_clustering) return PhaseResult{};  // added with the processes
         return run_communities_phase(c, ctx.graph, ctx.stop, ctx.threads);
     }},
    {"processes", "Tracing execution flows",
     [](const AnalysisConfig& c, AnalysisContext& ctx) {
         if (ctx.reused_clustering) {
             replay_clustering(*ctx.reused_clustering, ctx.graph);
             ctx.tracing_capped = ctx.reused_clustering->tracing_capped;
             if (ctx.facts) keep_clustering(ctx, *ctx.reused_clustering);
             return PhaseResult{};
         }
         ProcessTracing tracing;
         PhaseResult result = run_processes_phase(c, ctx.graph, ctx.stop, &tracing);
         ctx.tracing_capped = tracing.capped;
         if (!result && ctx.facts && ctx.clustering_inputs)
             if (auto stored = capture_clustering(ctx.graph, ctx.clustering_first_node, ctx.clustering_first_edge,
                                                  *ctx.clustering_inputs, tracing.capped))
                 keep_clustering(ctx, std::move(*stored));
         return result;
     }},
}};

// What only the imports and calls phases read: freed once they are done, so
// that it does not add to the peak while the document is built.
struct ResolutionData {
    SymbolTable symbols;
    NamespaceIndex namespaces;
    std::vector<FileFacts> parsed_files;
    std::vector<std::shared_ptr<void>> leftovers;
};

void release_resolution_data(AnalysisContext& context, Reclaimer* reclaimer) {
    auto data = std::make_unique<ResolutionData>(ResolutionData{
        std::exchange(context.symbols, {}), std::exchange(context.namespaces, {}),
        std::exchange(context.parsed_files, {}), std::exchange(context.resolution_leftovers, {})});
    if (reclaimer) reclaimer->take(std::move(data));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed.count() < 0) return 0.0;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    return static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
}

// The first half of the digest of the symbols and calls (see report_calls): begun before the
// calls phase on a thread of its own, since that phase adds edges only and runs on one thread.
class NodeDigestTask {
public:
    NodeDigestTask(const AnalysisContext& context, const PipelineOptions& options) {
        if (!options.calls_ready || !options.facts || context.threads < 2) return;
        try {
            task_ = std::async(std::launch::async, [&graph = context.graph, stop = options.stop] {
                return digest_nodes(graph, 1, stop);
            });
        } catch (const std::system_error&) {
            // Made after the calls phase instead.
        }
    }
    // Waits for the digest (or makes it now) and rethrows what stopped it.
    NodeDigest take(const AnalysisContext& context, const StopSignal* stop) {
        if (task_.valid()) return task_.get();
        return digest_nodes(context.graph, context.threads, stop);
    }

private:
    std::future<NodeDigest> task_;  // its destructor waits for the thread
};

// Keeps the digest of the symbols and calls and tells what changed since the previous run.
void report_calls(AnalysisContext& context, const PipelineOptions& options, NodeDigestTask& nodes) {
    GraphDigest digest = digest_calls(context.graph, nodes.take(context, options.stop), context.threads, options.stop);
    poll_stop(options.stop);
    const FactStore* previous = options.previous_facts;
    if (previous && previous->digest()) {
        options.calls_ready(graph_delta(*previous->digest(), digest, context.graph));
        poll_stop(options.stop);
    }
    options.facts->set_digest(std::move(digest));
}

}  // namespace

std::variant<ResultDocument, PhaseError> run_pipeline(const AnalysisConfig& config, const ProgressReporter& progress,
                                                      const PipelineOptions& options) {
    // Freed by the reclaimer when there is one, whether the run completes or not.
    struct Handoff {
        std::unique_ptr<AnalysisContext> context;
        Reclaimer* reclaimer;
        ~Handoff() {
            if (reclaimer) reclaimer->take(std::move(context));
        }
    } handoff{std::make_unique<AnalysisContext>(), options.reclaimer};
    AnalysisContext& context = *handoff.context;
    context.stop = options.stop;
    context.threads = options.threads == 0 ? 1 : options.threads;
    context.file_progress = options.file_progress;
    context.previous_facts = options.previous_facts;
    context.facts = options.facts;
    context.overlay = options.overlay;
    if (const FactStore* previous = options.previous_facts) {
        const ModelSizes& sizes = previous->model_sizes();
        // With room to grow: a graph that outgrows its storage moves all it holds, and it
        // would do so at its very end, in the last phases, after an edit that adds a symbol.
        const auto roomy = [](std::size_t size) { return size + size / 64 + 256; };
        context.graph.reserve(roomy(sizes.nodes), roomy(sizes.edges));
        context.symbols.reserve(sizes.symbols, sizes.symbol_files);
    }
    // The graph's storage, reserved from an earlier run's sizes, is backed with memory in the
    // background while the tree is walked, rather than page by page as the parsing pass fills it.
    struct Prefault {
        std::thread thread;
        ~Prefault() {
            if (thread.joinable()) thread.join();
        }
    } prefault;
    if (options.previous_facts && context.threads > 1) {
        try {
            prefault.thread = std::thread([ranges = context.graph.unused_storage()] {
                for (const auto& [data, bytes] : ranges) populate_for_writing(data, bytes);
            });
        } catch (...) {
            // Without the thread, the pages are faulted in as they are written.
        }
    }
    std::optional<NodeDigestTask> node_digest;
    PhaseTimings timings;
    const auto start = std::chrono::steady_clock::now();
    for (const Phase& phase : kPhases) {
        if (progress) progress(phase.name, phase.description);
        poll_stop(options.stop);  // the progress callable may have asked for a stop
        if (phase.last_resolution_phase) node_digest.emplace(context, options);
        const auto t0 = std::chrono::steady_clock::now();
        if (PhaseResult error = phase.run(config, context)) return std::move(*error);
        timings.emplace(std::string(phase.name), seconds_since(t0));
        if (phase.last_resolution_phase) {
            // Before the freeing starts: it would hold up the allocations of the digest.
            if (options.calls_ready && options.facts) report_calls(context, options, *node_digest);
            keep_resolved_calls(context);
            if (options.facts) {
                options.facts->model_sizes().symbols = context.symbols.symbol_count();
                options.facts->model_sizes().symbol_files = context.symbols.file_count();
            }
            release_resolution_data(context, options.reclaimer);
        }
    }
    const double duration_ms = seconds_since(start) * 1000.0;
    poll_stop(options.stop);
    if (options.facts) {
        options.facts->model_sizes().nodes = context.graph.node_count();
        options.facts->model_sizes().edges = context.graph.edge_count();
    }
    if (options.tracing_capped) *options.tracing_capped = context.tracing_capped;
    return build_result(config, context, timings, duration_ms, options.reclaimer, options.positions_only);
}

}  // namespace tessaron
