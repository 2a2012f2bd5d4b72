#include "phases/processes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "graph/scoring.h"

namespace tessaron {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// NaN ranks below every number, so orderings stay total.
double rank_key(double x) { return std::isnan(x) ? -std::numeric_limits<double>::infinity() : x; }

// The Calls edges leaving each node, newest first, and the callees looked at
// when a trace is extended: the first `max_branching` by confidence. A function's calls
// of itself (recursion) lead nowhere new and are left out.
class CallIndex {
public:
    CallIndex(const CodeGraph& graph, std::uint64_t max_branching)
        : start_(graph.node_count() + 1, 0), max_branching_(max_branching), looked_(graph.node_count()),
          ready_(graph.node_count(), 0) {
        const auto& edges = graph.edges();
        for (const auto& e : edges)
            if (std::holds_alternative<CallsEdge>(e.payload) && e.from != e.to) ++start_[e.from + 1];
        for (std::size_t i = 0; i + 1 < start_.size(); ++i) start_[i + 1] += start_[i];
        calls_.resize(start_.back());
        std::vector<std::uint32_t> cursor(start_.begin(), start_.end() - 1);
        for (std::size_t i = edges.size(); i-- > 0;)
            if (const auto* c = std::get_if<CallsEdge>(&edges[i].payload); c && edges[i].from != edges[i].to)
                calls_[cursor[edges[i].from]++] = {edges[i].to, c->confidence};
    }

    bool has_calls(NodeIndex n) const { return start_[n + 1] > start_[n]; }

    const std::vector<NodeIndex>& looked_at(NodeIndex n) {
        if (!ready_[n]) {
            ready_[n] = 1;
            std::vector<std::pair<NodeIndex, double>> sorted(calls_.begin() + start_[n], calls_.begin() + start_[n + 1]);
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const auto& a, const auto& b) { return rank_key(a.second) > rank_key(b.second); });
            const std::size_t take = std::size_t(std::min<std::uint64_t>(max_branching_, sorted.size()));
            auto& out = looked_[n];
            out.reserve(take);
            for (std::size_t i = 0; i < take; ++i) out.push_back(sorted[i].first);
        }
        return looked_[n];
    }

private:
    std::vector<std::uint32_t> start_;
    std::vector<std::pair<NodeIndex, double>> calls_;
    std::uint64_t max_branching_;
    std::vector<std::vector<NodeIndex>> looked_;
    std::vector<char> ready_;
};

// Breadth-first tracing from one entry point. Queue items share their path
// prefixes through parent links; a 64-bit filter of the path's nodes makes most
// cycle checks constant time.
class Tracer {
public:
    Tracer(const AnalysisConfig& config, CallIndex& calls, const TraceBounds& bounds, const StopSignal* stop)
        : calls_(calls), bounds_(bounds), stop_(stop), max_depth_(config.max_depth), min_steps_(config.min_steps),
          cap_(saturating_mul(3, config.max_branching)) {}

    // Whether a work bound cut some tracing short.
    bool capped() const { return capped_; }
    // Whether no more entry points can be traced.
    bool exhausted() const {
        return total_items_ >= bounds_.items || paths_ >= bounds_.paths || steps_ >= bounds_.steps;
    }

    void trace(NodeIndex entry, std::vector<std::vector<NodeIndex>>& traces) {
        items_.clear();
        if (exhausted()) {
            capped_ = true;
            return;
        }
        const std::uint64_t item_budget = std::min(bounds_.items_per_entry, bounds_.items - total_items_);
        std::uint64_t recorded = 0;
        std::uint64_t certain = 0;  // queued items that will be recorded when taken
        push(entry, kNone, 1, 0, certain);
        for (std::size_t head = 0; head < items_.size(); ++head) {
            if (recorded >= cap_) break;
            if ((head & 0xffff) == 0xffff) poll_stop(stop_);
            const Item item = items_[head];
            if (item.certain) --certain;
            const auto index = std::uint32_t(head);
            auto record = [&] {
                if (item.length < min_steps_) return;
                if (paths_ >= bounds_.paths || steps_ + item.length > bounds_.steps) {
                    capped_ = true;
                    return;
                }
                traces.push_back(path_of(index));
                ++recorded;
                ++paths_;
                steps_ += item.length;
            };
            if (!calls_.has_calls(item.node)) {
                record();
                continue;
            }
            if (item.length >= max_depth_) {
                record();
                continue;
            }
            bool extended = false;
            for (NodeIndex callee : calls_.looked_at(item.node)) {
                if (on_path(index, callee)) continue;
                extended = true;
                // Once the recordings already queued fill the cap, later items are never taken.
                if (recorded + certain >= cap_) continue;
                if (items_.size() >= item_budget) {
                    capped_ = true;
                    continue;
                }
                push(callee, index, item.length + 1, item.filter, certain);
            }
            if (!extended) record();
        }
        total_items_ += items_.size();
    }

private:
    struct Item {
        std::uint64_t filter;  // bits of the path's nodes
        NodeIndex node;
        std::uint32_t parent;
        std::uint32_t length;  // a path never repeats a node, so this cannot overflow
        bool certain;
    };

    static std::uint64_t bit(NodeIndex n) { return std::uint64_t{1} << ((std::uint64_t(n) * 0x9E3779B97F4A7C15ull) >> 58); }

    void push(NodeIndex node, std::uint32_t parent, std::uint32_t length, std::uint64_t filter, std::uint64_t& certain) {
        const bool sure = length >= min_steps_ && (!calls_.has_calls(node) || length >= max_depth_);
        if (sure) ++certain;
        items_.push_back(Item{filter | bit(node), node, parent, length, sure});
    }

    bool on_path(std::uint32_t index, NodeIndex node) const {
        if (!(items_[index].filter & bit(node))) return false;
        for (std::uint32_t i = index; i != kNone; i = items_[i].parent)
            if (items_[i].node == node) return true;
        return false;
    }

    std::vector<NodeIndex> path_of(std::uint32_t index) const {
        std::vector<NodeIndex> path;
        for (std::uint32_t i = index; i != kNone; i = items_[i].parent) path.push_back(items_[i].node);
        std::reverse(path.begin(), path.end());
        return path;
    }

    CallIndex& calls_;
    TraceBounds bounds_;
    const StopSignal* stop_;
    std::uint64_t max_depth_;
    std::uint64_t min_steps_;
    std::uint64_t cap_;
    std::vector<Item> items_;
    std::uint64_t total_items_ = 0;
    std::uint64_t paths_ = 0;
    std::uint64_t steps_ = 0;
    bool capped_ = false;
};

// The steps of a trace in their order, hashed.
std::uint64_t sequence_hash(const std::vector<NodeIndex>& steps) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (NodeIndex n : steps) h = (h ^ n) * 0x100000001b3ull;
    return h;
}

// Drops every trace whose steps are a proper subset of a longer kept trace's, and
// every trace with the same steps in the same order as a kept one.
// Kept traces are indexed by step, and a trace is only compared with the kept
// traces that hold its rarest step.
// Only longer traces can contain a trace, and they are kept first, so each holding list
// is only read up to the first kept trace of the same size or shorter. The step look-ups
// are bounded: past `max_checks` the remaining traces are kept as they are.
std::vector<std::vector<NodeIndex>> remove_contained(std::vector<std::vector<NodeIndex>> traces,
                                                     std::uint64_t max_checks, const StopSignal* stop,
                                                     bool& capped) {
    std::stable_sort(traces.begin(), traces.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::vector<std::vector<NodeIndex>> kept;
    std::vector<std::vector<NodeIndex>> kept_sorted;
    std::unordered_map<NodeIndex, std::vector<std::uint32_t>> holding;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> kept_by_sequence;
    std::uint64_t checks = 0;
    std::size_t longer = 0;  // kept traces longer than the current one: kept[0, longer)
    for (auto& trace : traces) {
        while (longer < kept.size() && kept[longer].size() > trace.size()) ++longer;
        if ((kept.size() & 0xfff) == 0xfff) poll_stop(stop);
        // The same flow reached through two call sites of one callee.
        const std::uint64_t hash = sequence_hash(trace);
        if (const auto same = kept_by_sequence.find(hash);
            same != kept_by_sequence.end() &&
            std::any_of(same->second.begin(), same->second.end(), [&](std::uint32_t k) { return kept[k] == trace; }))
            continue;
        const std::vector<std::uint32_t>* rarest = nullptr;
        bool possible = !trace.empty();
        for (NodeIndex step : trace) {
            auto it = holding.find(step);
            if (it == holding.end()) {
                possible = false;
                break;
            }
            if (!rarest || it->second.size() < rarest->size()) rarest = &it->second;
        }
        bool contained = false;
        if (possible) {
            for (std::uint32_t k : *rarest) {
                // Steps are distinct: a trace of equal size is equal or not a superset.
                if (k >= longer) break;
                if (checks >= max_checks) {
                    capped = true;
                    break;
                }
                checks += trace.size();
                const auto& steps = kept_sorted[k];
                contained = std::all_of(trace.begin(), trace.end(), [&](NodeIndex s) {
                    return std::binary_search(steps.begin(), steps.end(), s);
                });
                if (contained) break;
            }
        }
        if (contained) continue;
        const auto k = std::uint32_t(kept.size());
        kept_by_sequence[hash].push_back(k);
        for (NodeIndex step : trace) holding[step].push_back(k);
        auto sorted = trace;
        std::sort(sorted.begin(), sorted.end());
        kept_sorted.push_back(std::move(sorted));
        kept.push_back(std::move(trace));
    }
    return kept;
}

struct Candidate {
    std::vector<NodeIndex> steps;
    double total = 1.0;
    double mean = 1.0;      // geometric mean of the step confidences
    std::uint64_t size = 0; // steps counted in the key: 0 below two steps
};

void rank(std::vector<Candidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        const double ga = rank_key(a.mean), gb = rank_key(b.mean);
        if (ga != gb) return ga > gb;
        return a.size > b.size;
    });
}

double round_to(double value, double scale) { return std::round(value * scale) / scale; }

}  // namespace

PhaseResult run_processes_phase(const AnalysisConfig& config, CodeGraph& graph, const StopSignal* stop,
                                ProcessTracing* tracing) {
    poll_stop(stop);
    if (config.max_processes == 0) return std::nullopt;
    // Recursion leads nowhere new: flows are those of the calls between functions.
    const auto entries = score_entry_nodes(graph, stop, /*skip_self_calls=*/true);
    poll_stop(stop);
    const auto limit = std::size_t(std::min<std::uint64_t>(entries.size(), saturating_mul(2, config.max_processes)));

    const TraceBounds bounds = tracing ? tracing->bounds : TraceBounds{};
    CallIndex calls(graph, config.max_branching);
    Tracer tracer(config, calls, bounds, stop);
    std::vector<std::vector<NodeIndex>> traces;
    for (std::size_t i = 0; i < limit; ++i, poll_stop(stop))
        tracer.trace(entries[i].node, traces);
    bool capped = tracer.capped();
    if (tracing) tracing->capped = capped;
    if (traces.empty()) return std::nullopt;

    auto kept = remove_contained(std::move(traces), bounds.containment_checks, stop, capped);
    if (tracing) tracing->capped = capped;
    poll_stop(stop);

    // The confidence of the newest call between consecutive steps.
    std::unordered_map<std::uint64_t, double> confidence;
    auto pair_key = [](NodeIndex a, NodeIndex b) { return (std::uint64_t(a) << 32) | b; };
    for (const auto& t : kept)
        for (std::size_t i = 0; i + 1 < t.size(); ++i) confidence.try_emplace(pair_key(t[i], t[i + 1]), 0.5);
    if (!confidence.empty()) {
        for (const auto& e : graph.edges()) {
            const auto* c = std::get_if<CallsEdge>(&e.payload);
            if (!c) continue;
            auto it = confidence.find(pair_key(e.from, e.to));
            if (it != confidence.end()) it->second = c->confidence;  // later edges are newer
        }
    }

    std::vector<Candidate> candidates;
    candidates.reserve(kept.size());
    for (auto& t : kept) {
        Candidate c;
        for (std::size_t i = 0; i + 1 < t.size(); ++i) c.total *= confidence[pair_key(t[i], t[i + 1])];
        if (t.size() >= 2) {
            c.mean = std::pow(c.total, 1.0 / double(t.size() - 1));
            c.size = t.size();
        }
        c.steps = std::move(t);
        candidates.push_back(std::move(c));
    }
    rank(candidates);

    // A mix of long and short flows: long ones fill at most half the places.
    std::vector<Candidate> selected;
    const std::uint64_t long_places = config.max_processes / 2;
    std::uint64_t taken_long = 0;
    for (auto& c : candidates)
        if (c.steps.size() > 2 && taken_long < long_places) {
            selected.push_back(c);
            ++taken_long;
        }
    const std::uint64_t short_places = config.max_processes - taken_long;
    std::uint64_t taken_short = 0;
    for (auto& c : candidates)
        if (c.steps.size() <= 2 && taken_short < short_places) {
            selected.push_back(c);
            ++taken_short;
        }
    rank(selected);

    // Per node, the first community (in node order) that holds it.
    std::vector<std::uint32_t> community_of(graph.node_count(), kNone);
    {
        std::uint32_t i = 0;
        for (NodeIndex n = 0; n < graph.node_count(); ++n) {
            if (!std::holds_alternative<CommunityNode>(graph.node(n))) continue;
            graph.for_each_in(n, [&](EdgeIndex, const GraphEdge& e) {
                if (std::holds_alternative<MemberOfEdge>(e.payload) && community_of[e.from] == kNone)
                    community_of[e.from] = i;
            });
            ++i;
        }
    }

    std::vector<ProcessRecord> records;
    records.reserve(selected.size());
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const auto& c = selected[i];
        std::uint32_t first_community = kNone;
        bool crosses = false;
        for (NodeIndex step : c.steps) {
            const std::uint32_t community = community_of[step];
            if (community == kNone) continue;
            if (first_community == kNone) first_community = community;
            else if (community != first_community) crosses = true;
        }
        ProcessRecord record;
        record.id = "process_" + std::to_string(i);
        record.entry = graph.node_id(c.steps.front());
        record.terminal = graph.node_id(c.steps.back());
        for (NodeIndex step : c.steps) record.steps.push_back(graph.node_id(step));
        record.type = crosses ? "cross_community" : "intra_community";
        record.total_confidence = round_to(c.total, 10000.0);
        records.push_back(std::move(record));
    }
    for (const auto& record : records) graph.add_process(record);
    return std::nullopt;
}

}  // namespace tessaron
