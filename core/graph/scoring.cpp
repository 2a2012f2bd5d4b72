#include "graph/scoring.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <unordered_map>
#include <variant>

#include "graph/case_mapping.h"
#include "graph/pattern.h"

namespace tessaron {

namespace {

std::vector<Pattern> compile_all(std::initializer_list<std::string_view> texts) {
    std::vector<Pattern> out;
    out.reserve(texts.size());
    for (auto text : texts)
        if (auto p = Pattern::compile(text)) out.push_back(std::move(*p));
    return out;
}

// Paths of test code: such symbols are never entry points.
const std::vector<Pattern>& test_path_patterns() {
    static const std::vector<Pattern> patterns = compile_all({
        R"((?i)(?:^|[/\\])tests?[/\\])",
        R"((?i)(?:^|[/\\])specs?[/\\])",
        R"((?i)(?:^|[/\\])__tests__[/\\])",
        R"((?i)(?:^|[/\\])TestHarness[/\\])",
        R"((?i)(?:Tests?|Specs?|_test|_spec)\.)",
        R"((?i)\.Tests?[/\\])",
    });
    return patterns;
}

// Naming conventions of entry points, matched against a symbol's name and its parent.
const std::vector<Pattern>& entry_name_patterns() {
    static const std::vector<Pattern> patterns = compile_all({
        R"((?i).*Controller$)",
        R"((?i).*Handler$)",
        R"((?i).*Endpoint$)",
        R"((?i).*Middleware$)",
        R"((?i)^Main$)",
        R"((?i)^Startup$)",
        R"((?i)^Configure.*$)",
        R"((?i)^Map.*Endpoints$)",
        R"((?i).*Route$)",
        R"((?i).*Listener$)",
        R"((?i)^handle.*$)",
        R"(^on[A-Z].*$)",
        R"((?i)^process.*$)",
    });
    return patterns;
}

constexpr std::array<std::string_view, 8> kExcludedNames = {
    "Task", "ValueTask", "ILogger", "IConfiguration", "IServiceCollection", "IServiceProvider",
    "CancellationToken", "HttpClient",
};

constexpr std::array<std::string_view, 6> kUtilityWords = {
    "utils", "helpers", "extensions", "common", "shared", "utilities",
};

bool any_match(const std::vector<Pattern>& patterns, std::string_view text) {
    const MatchText prepared(text);
    for (const auto& p : patterns)
        if (p.search(prepared)) return true;
    return false;
}

bool is_callable_kind(std::string_view type) {
    return type == "Method" || type == "Function" || type == "Constructor";
}

// Remembers a yes/no answer per distinct text (names, parents and paths repeat a lot).
template <class F>
bool cached(std::unordered_map<std::string_view, bool>& cache, std::string_view key, F&& compute) {
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    const bool value = compute(key);
    cache.emplace(key, value);
    return value;
}

}  // namespace

bool is_test_path(std::string_view path) { return any_match(test_path_patterns(), path); }

bool matches_entry_name(std::string_view name) { return any_match(entry_name_patterns(), name); }

bool is_excluded_entry_name(std::string_view name) {
    return std::find(kExcludedNames.begin(), kExcludedNames.end(), name) != kExcludedNames.end();
}

bool is_utility_path(std::string_view path) {
    const std::string lowered = to_lower_unicode(path);
    for (auto word : kUtilityWords)
        if (lowered.find(word) != std::string::npos) return true;
    return false;
}

std::vector<EntryCandidate> score_entry_points(const CodeGraph& graph) {
    const std::size_t n = graph.node_count();

    // The Calls edges as compact adjacency: callees of each node newest first,
    // and the number of calls arriving at each node.
    std::vector<std::uint32_t> out_start(n + 1, 0);
    std::vector<std::uint32_t> in_count(n, 0);
    const auto& edges = graph.edges();
    for (const auto& e : edges) {
        if (!std::holds_alternative<CallsEdge>(e.payload)) continue;
        ++out_start[e.from + 1];
        ++in_count[e.to];
    }
    for (std::size_t i = 0; i < n; ++i) out_start[i + 1] += out_start[i];
    std::vector<NodeIndex> callees(out_start[n]);
    {
        std::vector<std::uint32_t> cursor(out_start.begin(), out_start.end() - 1);
        for (std::size_t i = edges.size(); i-- > 0;)
            if (std::holds_alternative<CallsEdge>(edges[i].payload)) callees[cursor[edges[i].from]++] = edges[i].to;
    }

    std::unordered_map<std::string_view, bool> test_paths, entry_names, utility_paths;
    std::vector<std::uint32_t> seen(n, 0);
    std::uint32_t epoch = 0;
    std::vector<NodeIndex> frontier, next;

    // Levels (at most 3) of a breadth-first walk over calls that find a new symbol.
    auto depth_levels = [&](NodeIndex start) {
        if (++epoch == 0) {
            std::fill(seen.begin(), seen.end(), 0);
            epoch = 1;
        }
        seen[start] = epoch;
        frontier.assign(1, start);
        int levels = 0;
        for (int level = 1; level <= 3; ++level) {
            next.clear();
            for (NodeIndex u : frontier) {
                for (std::uint32_t k = out_start[u]; k < out_start[u + 1]; ++k) {
                    const NodeIndex v = callees[k];
                    if (seen[v] == epoch) continue;
                    seen[v] = epoch;
                    next.push_back(v);
                    if (level == 3) return 3;  // the last level only has to find one
                }
            }
            if (next.empty()) break;
            ++levels;
            std::swap(frontier, next);
        }
        return levels;
    };

    std::vector<EntryCandidate> out;
    for (NodeIndex i = 0; i < n; ++i) {
        const auto* sym = std::get_if<SymbolNode>(&graph.node(i));
        if (!sym || !is_callable_kind(sym->type) || is_excluded_entry_name(sym->name)) continue;
        const std::uint32_t outgoing = out_start[i + 1] - out_start[i];
        if (outgoing == 0) continue;
        if (cached(test_paths, sym->file, is_test_path)) continue;

        const double fan_ratio = double(outgoing) / (double(in_count[i]) + 1.0);
        const double export_factor = sym->exported ? 2.0 : 1.0;
        double name_factor = cached(entry_names, sym->name, matches_entry_name) ? 1.5 : 1.0;
        if (sym->parent && cached(entry_names, *sym->parent, matches_entry_name))
            name_factor = std::max(name_factor, 1.3);
        const double path_factor = cached(utility_paths, sym->file, is_utility_path) ? 0.3 : 1.0;
        const double depth_factor = 1.0 + double(depth_levels(i)) / 2.0;
        const double score = fan_ratio * export_factor * name_factor * path_factor * depth_factor;
        out.push_back(EntryCandidate{graph.node_id(i), score});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const EntryCandidate& a, const EntryCandidate& b) { return a.score > b.score; });
    return out;
}

}  // namespace tessaron
