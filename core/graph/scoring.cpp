#include "graph/scoring.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "graph/case_mapping.h"
#include "graph/pattern.h"
#include "slot_index.h"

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
    // An ASCII text is lower-cased byte by byte, once, to rule patterns out.
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string lowered;
    if (ascii) {
        lowered.assign(text);
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    std::optional<MatchText> prepared;  // only for the patterns that may match
    for (const auto& p : patterns) {
        if (ascii && p.rules_out_ascii(text, lowered)) continue;
        if (!prepared) prepared.emplace(text);
        if (p.search(*prepared)) return true;
    }
    return false;
}

bool is_callable_kind(std::string_view type) {
    return type == "Method" || type == "Function" || type == "Constructor";
}

// Remembers a yes/no answer per distinct text (names, parents and paths repeat a lot),
// without a copy of the text or a node per answer.
class Answers {
public:
    template <class F>
    bool get(std::string_view key, F&& compute) {
        if (index_.empty()) index_.grow(0, [](std::size_t) { return 0; });
        const std::size_t hash = std::hash<std::string_view>{}(key);
        const std::size_t slot =
            index_.find(hash, [&](std::uint32_t n) { return hashes_[n] == hash && texts_[n] == key; });
        if (index_.holds(slot)) return answers_[index_.number(slot)] != 0;
        const bool value = compute(key);
        index_.put(slot, static_cast<std::uint32_t>(texts_.size()));
        texts_.push_back(key);
        hashes_.push_back(hash);
        answers_.push_back(value ? 1 : 0);
        if (index_.crowded(texts_.size())) index_.grow(texts_.size(), [&](std::size_t n) { return hashes_[n]; });
        return value;
    }

private:
    std::vector<std::string_view> texts_;
    std::vector<std::size_t> hashes_;
    std::vector<char> answers_;
    SlotIndex index_;
};

// How many levels (at most three) a breadth-first walk over calls from a symbol
// finds new symbols in. A level exists exactly when some symbol lies at that call
// distance, so the walk only has to decide whether the first, second and third
// levels are empty. Symbols with many distinct callees ("hubs") are never expanded
// per walk: membership in their callee sets is a binary search, and the symbols
// two calls below a hub are gathered once per hub. A symbol called by many others
// that itself calls many others thus costs no more than a small one.
class CallDepth {
public:
    CallDepth(std::size_t node_count, const std::vector<std::uint32_t>& out_start, const std::vector<NodeIndex>& callees)
        : start_(node_count + 1, 0), mark_(node_count, 0), second_(node_count, 0), hub_of_(node_count, kNotHub) {
        // Distinct callees of every node.
        std::vector<std::uint32_t> seen(node_count, UINT32_MAX);
        for (std::size_t u = 0; u < node_count; ++u) {
            for (std::uint32_t k = out_start[u]; k < out_start[u + 1]; ++k) {
                const NodeIndex v = callees[k];
                if (seen[v] == u) continue;
                seen[v] = std::uint32_t(u);
                callees_.push_back(v);
            }
            start_[u + 1] = std::uint32_t(callees_.size());
        }
        threshold_ = std::max<std::size_t>(32, std::size_t(std::sqrt(double(callees_.size()))));
        for (std::size_t u = 0; u < node_count; ++u) {
            if (degree(NodeIndex(u)) <= threshold_) continue;
            hub_of_[u] = std::uint32_t(hubs_.size());
            Hub hub;
            hub.callees.assign(callees_.begin() + start_[u], callees_.begin() + start_[u + 1]);
            std::sort(hub.callees.begin(), hub.callees.end());
            hubs_.push_back(std::move(hub));
        }
    }

    int levels(NodeIndex s) {
        next_epoch();
        // Level one: the callees other than s itself.
        mark_[s] = epoch_;
        std::size_t b1 = 1;
        bool level1 = false;
        for (NodeIndex v : callees_of(s)) {
            if (mark_[v] != epoch_) {
                mark_[v] = epoch_;
                ++b1;
            }
            level1 |= v != s;
        }
        if (!level1) return 0;

        // Level two: callees of level-one symbols outside level one; hubs stay implicit.
        hubs_here_.clear();
        second_list_.clear();
        for (NodeIndex c : callees_of(s)) {
            if (c == s) continue;
            if (hub_of_[c] != kNotHub) {
                hubs_here_.push_back(c);
                continue;
            }
            for (NodeIndex x : callees_of(c)) {
                if (mark_[x] == epoch_ || second_[x] == epoch_) continue;
                second_[x] = epoch_;
                second_list_.push_back(x);
            }
        }
        std::size_t hub_total = 0;
        for (NodeIndex h : hubs_here_) hub_total += degree(h);
        bool level2 = !second_list_.empty();
        for (std::size_t i = 0; !level2 && i < hubs_here_.size(); ++i) {
            if (degree(hubs_here_[i]) > b1) {
                level2 = true;  // more distinct callees than level one and s can hold
                break;
            }
            for (NodeIndex x : callees_of(hubs_here_[i]))
                if (mark_[x] != epoch_) {
                    level2 = true;
                    break;
                }
        }
        if (!level2) return 1;

        // Level three: some callee of a level-two symbol outside everything seen so far.
        auto seen = [&](NodeIndex x) {
            if (mark_[x] == epoch_ || second_[x] == epoch_) return true;
            for (NodeIndex h : hubs_here_) {
                const auto& set = hubs_[hub_of_[h]].callees;
                if (std::binary_search(set.begin(), set.end(), x)) return true;
            }
            return false;
        };
        const std::size_t seen_bound = b1 + second_list_.size() + hub_total;  // at least the number seen
        for (NodeIndex b : second_list_) {
            if (degree(b) > seen_bound) return 3;
            for (NodeIndex x : callees_of(b))
                if (!seen(x)) return 3;
        }
        for (NodeIndex h : hubs_here_) {
            // Callees of the hub's callees, less the hub and its callees (seen already).
            const auto& below = below_hub(h);
            if (below.size() > seen_bound - degree(h)) return 3;
            for (NodeIndex x : below)
                if (!seen(x)) return 3;
        }
        return 2;
    }

private:
    static constexpr std::uint32_t kNotHub = UINT32_MAX;
    struct Hub {
        std::vector<NodeIndex> callees;  // sorted
        std::vector<NodeIndex> below;    // distinct callees of the callees, outside the hub and its callees
        bool below_ready = false;
    };

    std::size_t degree(NodeIndex u) const { return start_[u + 1] - start_[u]; }
    std::span<const NodeIndex> callees_of(NodeIndex u) const {
        return {callees_.data() + start_[u], callees_.data() + start_[u + 1]};
    }

    void next_epoch() {
        if (++epoch_ == 0) {
            std::fill(mark_.begin(), mark_.end(), 0);
            std::fill(second_.begin(), second_.end(), 0);
            epoch_ = 1;
        }
    }

    const std::vector<NodeIndex>& below_hub(NodeIndex h) {
        Hub& hub = hubs_[hub_of_[h]];
        if (!hub.below_ready) {
            hub.below_ready = true;
            if (taken_.empty()) taken_.assign(mark_.size(), UINT32_MAX);
            const std::uint32_t tag = hub_of_[h];
            taken_[h] = tag;
            for (NodeIndex b : hub.callees) taken_[b] = tag;
            for (NodeIndex b : hub.callees)
                for (NodeIndex x : callees_of(b))
                    if (taken_[x] != tag) {
                        taken_[x] = tag;
                        hub.below.push_back(x);
                    }
        }
        return hub.below;
    }

    std::vector<std::uint32_t> start_;
    std::vector<NodeIndex> callees_;
    std::vector<std::uint32_t> mark_;    // s and level one, this walk
    std::vector<std::uint32_t> second_;  // level two reached through non-hubs, this walk
    std::vector<std::uint32_t> hub_of_;
    std::vector<std::uint32_t> taken_;   // per node, the last hub whose lower set took it
    std::vector<Hub> hubs_;
    std::vector<NodeIndex> hubs_here_, second_list_;
    std::size_t threshold_ = 0;
    std::uint32_t epoch_ = 0;
};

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

std::vector<EntryCandidate> score_entry_points(const CodeGraph& graph, const StopSignal* stop) {
    std::vector<EntryCandidate> out;
    for (const auto& [node, score] : score_entry_nodes(graph, stop))
        out.push_back(EntryCandidate{graph.node_id(node), score});
    return out;
}

std::vector<EntryNode> score_entry_nodes(const CodeGraph& graph, const StopSignal* stop, bool skip_self_calls) {
    const std::size_t n = graph.node_count();

    // The Calls edges as compact adjacency: callees of each node newest first,
    // and the number of calls arriving at each node.
    std::vector<std::uint32_t> out_start(n + 1, 0);
    std::vector<std::uint32_t> in_count(n, 0);
    const auto& edges = graph.edges();
    std::size_t seen = 0;
    for (const auto& e : edges) {
        if (++seen % 4096 == 0) poll_stop(stop);
        if (!std::holds_alternative<CallsEdge>(e.payload) || (skip_self_calls && e.from == e.to)) continue;
        ++out_start[e.from + 1];
        ++in_count[e.to];
    }
    for (std::size_t i = 0; i < n; ++i) out_start[i + 1] += out_start[i];
    std::vector<NodeIndex> callees(out_start[n]);
    {
        std::vector<std::uint32_t> cursor(out_start.begin(), out_start.end() - 1);
        for (std::size_t i = edges.size(); i-- > 0;)
            if (std::holds_alternative<CallsEdge>(edges[i].payload) && !(skip_self_calls && edges[i].from == edges[i].to))
                callees[cursor[edges[i].from]++] = edges[i].to;
    }

    Answers test_paths, entry_names, utility_paths;
    CallDepth depth(n, out_start, callees);
    // A file's symbols mostly follow each other: its answers are kept at hand.
    std::string_view file;
    bool test_file = false, utility_file = false;

    std::vector<EntryNode> out;
    for (NodeIndex i = 0; i < n; ++i) {
        if (i % 1024 == 0) poll_stop(stop);
        const auto* sym = std::get_if<SymbolNode>(&graph.node(i));
        if (!sym || !is_callable_kind(sym->type) || is_excluded_entry_name(sym->name)) continue;
        const std::uint32_t outgoing = out_start[i + 1] - out_start[i];
        if (outgoing == 0) continue;
        if (file.data() == nullptr || sym->file != file) {
            file = sym->file;
            test_file = test_paths.get(file, is_test_path);
            utility_file = !test_file && utility_paths.get(file, is_utility_path);
        }
        if (test_file) continue;

        const double fan_ratio = double(outgoing) / (double(in_count[i]) + 1.0);
        const double export_factor = sym->exported ? 2.0 : 1.0;
        double name_factor = entry_names.get(sym->name, matches_entry_name) ? 1.5 : 1.0;
        if (sym->parent && entry_names.get(*sym->parent, matches_entry_name))
            name_factor = std::max(name_factor, 1.3);
        const double path_factor = utility_file ? 0.3 : 1.0;
        const double depth_factor = 1.0 + double(depth.levels(i)) / 2.0;
        const double score = fan_ratio * export_factor * name_factor * path_factor * depth_factor;
        out.push_back(EntryNode{i, score});
    }
    std::stable_sort(out.begin(), out.end(), [](const EntryNode& a, const EntryNode& b) { return a.score > b.score; });
    return out;
}

}  // namespace tessaron
