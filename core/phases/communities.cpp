#include "phases/communities.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "graph/case_mapping.h"
#include "parallel.h"

namespace tessaron {

namespace {

using Adjacency = CommunityAdjacency;

}  // namespace

CommunityGraph build_community_graph(const CodeGraph& graph, const StopSignal* stop) {
    CommunityGraph cg;
    // Both ends of every call, in edge order (caller end first), as half-edges.
    struct HalfEdge {
        std::uint32_t from;
        std::uint32_t to;
        double weight;
    };
    std::vector<HalfEdge> halves;
    std::vector<std::uint32_t> index(graph.node_count(), UINT32_MAX);
    auto node_for = [&](NodeIndex n) {
        if (index[n] == UINT32_MAX) {
            index[n] = std::uint32_t(cg.nodes.size());
            cg.nodes.push_back(n);
        }
        return index[n];
    };
    std::size_t seen = 0;
    for (const auto& e : graph.edges()) {
        if (++seen % 4096 == 0) poll_stop(stop);
        const auto* call = std::get_if<CallsEdge>(&e.payload);
        if (!call) continue;
        const std::uint32_t s = node_for(e.from);
        const std::uint32_t t = node_for(e.to);
        halves.push_back({s, t, call->confidence});
        halves.push_back({t, s, call->confidence});  // a self-call lands on the same entry twice
    }
    // Each node's half-edges in their original order, then one entry per neighbour
    // in order of first appearance, with the weights summed in that order.
    const std::size_t n = cg.nodes.size();
    std::vector<std::uint32_t> start(n + 1, 0);
    for (const auto& h : halves) ++start[h.from + 1];
    for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
    std::vector<std::uint32_t> order(halves.size());
    {
        std::vector<std::uint32_t> cursor(start.begin(), start.end() - 1);
        for (std::uint32_t k = 0; k < halves.size(); ++k) order[cursor[halves[k].from]++] = k;
    }
    cg.adjacency.resize(n);
    std::vector<std::uint32_t> position(n, UINT32_MAX);
    for (std::size_t a = 0; a < n; ++a) {
        if (a % 4096 == 0) poll_stop(stop);
        auto& list = cg.adjacency[a];
        for (std::uint32_t k = start[a]; k < start[a + 1]; ++k) {
            const HalfEdge& h = halves[order[k]];
            if (position[h.to] == UINT32_MAX) {
                position[h.to] = std::uint32_t(list.size());
                list.emplace_back(h.to, h.weight);
            } else {
                list[position[h.to]].second += h.weight;
            }
        }
        for (const auto& [b, w] : list) position[b] = UINT32_MAX;
    }
    return cg;
}

namespace {

// An adjacency as flat arrays: node i's entries are start[i] .. start[i+1] of nbrs and weights.
struct FlatAdjacency {
    std::vector<std::uint32_t> start{0};
    std::vector<std::uint32_t> nbrs;
    std::vector<double> weights;

    std::size_t size() const { return start.size() - 1; }
};

FlatAdjacency flatten(const Adjacency& adjacency) {
    FlatAdjacency flat;
    flat.start.resize(adjacency.size() + 1, 0);
    for (std::size_t i = 0; i < adjacency.size(); ++i)
        flat.start[i + 1] = flat.start[i] + std::uint32_t(adjacency[i].size());
    flat.nbrs.reserve(flat.start.back());
    flat.weights.reserve(flat.start.back());
    for (const auto& list : adjacency)
        for (const auto& [nbr, w] : list) {
            flat.nbrs.push_back(nbr);
            flat.weights.push_back(w);
        }
    return flat;
}

// The sum of all entries' weights, in entry order.
double total_weight(const FlatAdjacency& adjacency) {
    double sum = 0.0;
    for (double w : adjacency.weights) sum += w;
    return sum;
}

constexpr int kMaxPasses = 100;

// Modularity clustering by local moving and aggregation. The coarse graph of each
// level drops the edges inside a community, and the total weight stays that of the
// input graph. Its working memory is kept from one run to the next.
class Louvain {
public:
    // Clusters `input`; false when the run saw `abandoned` set and gave up.
    bool run(const FlatAdjacency& input, double resolution, const StopSignal* stop,
             const std::atomic<bool>* abandoned = nullptr);

    // The communities found: per community, the input nodes it holds.
    std::size_t count() const { return n_; }
    std::size_t largest() const {
        std::size_t size = 0;
        for (std::size_t i = 0; i < n_; ++i)
            size = std::max<std::size_t>(size, member_start_[i + 1] - member_start_[i]);
        return size;
    }
    std::vector<std::vector<std::uint32_t>> communities() const {
        std::vector<std::vector<std::uint32_t>> out(n_);
        for (std::size_t i = 0; i < n_; ++i)
            out[i].assign(member_items_.begin() + member_start_[i], member_items_.begin() + member_start_[i + 1]);
        return out;
    }

private:
    // The current level as flat arrays: node i's entries are start_[i] .. start_[i+1],
    // and the input nodes it stands for are member_start_[i] .. member_start_[i+1].
    std::size_t n_ = 0;
    std::vector<std::uint32_t> start_, nbrs_, member_start_, member_items_;
    std::vector<double> weights_;
    std::vector<double> degree_, total_, links_;
    std::vector<std::uint32_t> community_, touched_;
    std::vector<char> linked_;
    std::vector<std::uint32_t> next_start_, next_nbrs_, next_member_start_, next_member_items_, group_start_,
        group_items_, position_, cursor_;
    std::vector<double> next_weights_;
};

bool Louvain::run(const FlatAdjacency& input, double resolution, const StopSignal* stop,
                  const std::atomic<bool>* abandoned) {
    std::size_t n = input.size();
    n_ = n;
    member_start_.resize(n + 1);
    member_items_.resize(n);
    for (std::uint32_t i = 0; i <= n; ++i) member_start_[i] = i;
    for (std::uint32_t i = 0; i < n; ++i) member_items_[i] = i;
    if (n == 0) return true;
    const double two_m = total_weight(input);
    if (two_m == 0.0 || n == 1) return true;  // every node on its own

    auto& start = start_;
    auto& nbrs = nbrs_;
    auto& weights = weights_;
    auto& member_start = member_start_;
    auto& member_items = member_items_;
    auto& degree = degree_;
    auto& total = total_;
    auto& links = links_;
    auto& community = community_;
    auto& touched = touched_;
    auto& linked = linked_;
    start.assign(input.start.begin(), input.start.end());
    nbrs.assign(input.nbrs.begin(), input.nbrs.end());
    weights.assign(input.weights.begin(), input.weights.end());
    for (;;) {
        n_ = n;
        degree.assign(n, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::uint32_t e = start[i]; e < start[i + 1]; ++e) degree[i] += weights[e];
        community.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) community[i] = i;
        total = degree;
        links.assign(n, 0.0);
        linked.assign(n, 0);

        // Local moving: each node goes to the neighbouring community of the highest
        // positive gain (the lowest number among equal gains). Plain pointers: the stores
        // through them cannot then be taken for stores into the arrays' owners.
        const std::uint32_t* const first_entry = start.data();
        const std::uint32_t* const entry_nbr = nbrs.data();
        const double* const entry_weight = weights.data();
        const double* const node_degree = degree.data();
        std::uint32_t* const node_community = community.data();
        double* const community_total = total.data();
        double* const community_links = links.data();
        char* const community_linked = linked.data();
        touched.resize(n);
        std::uint32_t* const touched_list = touched.data();
        bool changed_in_level = false;
        for (int pass = 0; pass < kMaxPasses; ++pass) {
            bool moved = false;
            for (std::uint32_t h = 0; h < n; ++h) {
                if ((h & 255) == 0) {
                    poll_stop(stop);
                    if (abandoned && abandoned->load(std::memory_order_relaxed)) return false;
                }
                const double k = node_degree[h];
                const std::uint32_t own = node_community[h];
                std::size_t touched_count = 0;
                for (std::uint32_t e = first_entry[h]; e < first_entry[h + 1]; ++e) {
                    const std::uint32_t nbr = entry_nbr[e];
                    if (nbr == h) continue;
                    const std::uint32_t c = node_community[nbr];
                    if (!community_linked[c]) {
                        community_linked[c] = 1;
                        touched_list[touched_count++] = c;
                    }
                    community_links[c] += entry_weight[e];
                }
                const double k_own = community_linked[own] ? community_links[own] : 0.0;
                community_total[own] = community_total[own] - k;
                const double removal = k_own - resolution * k * community_total[own] / two_m;
                std::uint32_t best = own;
                double best_gain = 0.0;
                for (std::size_t t = 0; t < touched_count; ++t) {
                    const std::uint32_t c = touched_list[t];
                    const double gain = community_links[c] - resolution * k * community_total[c] / two_m - removal;
                    if (gain > best_gain || (gain == best_gain && c < best)) {
                        best = c;
                        best_gain = gain;
                    }
                    community_links[c] = 0.0;
                    community_linked[c] = 0;
                }
                const std::uint32_t target = best_gain > 0.0 ? best : own;
                community_total[target] = community_total[target] + k;
                if (target != own) {
                    node_community[h] = target;
                    moved = true;
                    changed_in_level = true;
                }
            }
            if (!moved) break;
        }
        if (!changed_in_level) break;

        // Renumber the communities by first occurrence.
        auto& position = position_;
        position.assign(n, UINT32_MAX);
        std::uint32_t j = 0;
        for (std::size_t i = 0; i < n; ++i) {
            auto& num = position[community[i]];
            if (num == UINT32_MAX) num = j++;
            community[i] = num;
        }
        if (j == n) break;

        // Group the nodes of each community, in increasing order.
        auto& group_start = group_start_;
        auto& group_items = group_items_;
        group_start.assign(j + 1, 0);
        for (std::size_t i = 0; i < n; ++i) ++group_start[community[i] + 1];
        for (std::uint32_t c = 0; c < j; ++c) group_start[c + 1] += group_start[c];
        group_items.resize(n);
        cursor_.assign(group_start.begin(), group_start.end() - 1);
        for (std::uint32_t i = 0; i < n; ++i) group_items[cursor_[community[i]]++] = i;

        // Aggregate: one node per community, edges inside a community dropped.
        auto& next_nbrs = next_nbrs_;
        auto& next_weights = next_weights_;
        auto& next_member_items = next_member_items_;
        next_start_.assign(1, 0);
        next_nbrs.clear();
        next_weights.clear();
        next_member_start_.assign(1, 0);
        next_member_items.clear();
        position.assign(j, UINT32_MAX);
        for (std::uint32_t c = 0; c < j; ++c) {
            if (c % 1024 == 0) poll_stop(stop);
            const std::size_t first = next_nbrs.size();
            for (std::uint32_t g = group_start[c]; g < group_start[c + 1]; ++g) {
                const std::uint32_t i = group_items[g];
                next_member_items.insert(next_member_items.end(), member_items.begin() + member_start[i],
                                         member_items.begin() + member_start[i + 1]);
                for (std::uint32_t e = start[i]; e < start[i + 1]; ++e) {
                    const std::uint32_t cn = community[nbrs[e]];
                    if (cn == c) continue;
                    if (position[cn] == UINT32_MAX) {
                        position[cn] = std::uint32_t(next_nbrs.size());
                        next_nbrs.push_back(cn);
                        next_weights.push_back(weights[e]);
                    } else {
                        next_weights[position[cn]] += weights[e];
                    }
                }
            }
            for (std::size_t e = first; e < next_nbrs.size(); ++e) position[next_nbrs[e]] = UINT32_MAX;
            next_start_.push_back(std::uint32_t(next_nbrs.size()));
            next_member_start_.push_back(std::uint32_t(next_member_items.size()));
        }
        std::swap(start, next_start_);
        std::swap(nbrs, next_nbrs);
        std::swap(weights, next_weights);
        std::swap(member_start, next_member_start_);
        std::swap(member_items, next_member_items);
        n = j;
        n_ = n;
        if (n <= 1) break;
    }
    return true;
}

}  // namespace

std::vector<std::vector<std::uint32_t>> louvain_partition(const Adjacency& input, double resolution, const StopSignal* stop) {
    Louvain louvain;
    louvain.run(flatten(input), resolution, stop);
    return louvain.communities();
}

namespace {

// Per member of a community, its calls to the members whose ids sort after its own, in
// adjacency order: each member pair once. The communities are disjoint, and those of a
// divided community's parts are among its own, so the ids are compared once, here.
struct ForwardCalls {
    std::vector<std::uint32_t> community;  // per node: its community, if any
    std::vector<std::uint32_t> begin, end;  // per node: its entries in its community's list
    std::vector<std::vector<std::pair<std::uint32_t, double>>> entries;  // per community

    ForwardCalls(const std::vector<std::vector<std::uint32_t>>& communities, const CodeGraph& graph,
                 const CommunityGraph& cg, unsigned threads, const StopSignal* stop)
        : community(cg.nodes.size(), UINT32_MAX), begin(cg.nodes.size(), 0), end(cg.nodes.size(), 0),
          entries(communities.size()) {
        for (std::uint32_t c = 0; c < communities.size(); ++c)
            for (std::uint32_t m : communities[c]) community[m] = c;
        run_tasks(communities.size(), threads, stop, [&](std::size_t c, unsigned) {
            auto& list = entries[c];
            for (std::uint32_t m : communities[c]) {
                begin[m] = std::uint32_t(list.size());
                const std::string& id = graph.node_id(cg.nodes[m]);
                for (const auto& [nbr, w] : cg.adjacency[m])
                    if (community[nbr] == c && graph.node_id(cg.nodes[nbr]) > id) list.emplace_back(nbr, w);
                end[m] = std::uint32_t(list.size());
            }
        });
    }
};

// The sub-graph of one community: each member pair once, with its combined weight; no
// self-edges. `local_of` maps every node of `cg` to none on entry and on return.
FlatAdjacency sub_graph(const std::vector<std::uint32_t>& members, const ForwardCalls& calls,
                        std::vector<std::uint32_t>& local_of) {
    const auto& entries = calls.entries[calls.community[members.front()]];
    for (std::uint32_t i = 0; i < members.size(); ++i) local_of[members[i]] = i;
    FlatAdjacency sub;
    sub.start.assign(members.size() + 1, 0);
    // Counted first, then filled in the same order, so each list keeps the order of the pairs.
    auto pairs = [&](auto&& visit) {
        for (std::uint32_t i = 0; i < members.size(); ++i) {
            const std::uint32_t m = members[i];
            for (std::uint32_t e = calls.begin[m]; e < calls.end[m]; ++e) {
                const auto& [nbr, w] = entries[e];
                if (const std::uint32_t j = local_of[nbr]; j != UINT32_MAX) visit(i, j, w);
            }
        }
    };
    pairs([&](std::uint32_t i, std::uint32_t j, double) {
        ++sub.start[i + 1];
        ++sub.start[j + 1];
    });
    for (std::size_t i = 0; i < members.size(); ++i) sub.start[i + 1] += sub.start[i];
    sub.nbrs.resize(sub.start.back());
    sub.weights.resize(sub.start.back());
    std::vector<std::uint32_t> cursor(sub.start.begin(), sub.start.end() - 1);
    pairs([&](std::uint32_t i, std::uint32_t j, double w) {
        sub.nbrs[cursor[i]] = j;
        sub.weights[cursor[i]++] = w;
        sub.nbrs[cursor[j]] = i;
        sub.weights[cursor[j]++] = w;
    });
    for (std::uint32_t m : members) local_of[m] = UINT32_MAX;
    return sub;
}

// A community is divided on its own sub-graph at the first of these resolutions that
// gives two parts or more; it stays whole when none does.
constexpr double kFirstSplitResolution = 2.0;
constexpr std::size_t kSplitResolutions = 8;  // 2 .. 256

// Splits the communities larger than `max_size` on their own sub-graphs, recursively,
// on up to `threads` threads. Returns, per community, its pieces in order.
std::vector<std::vector<std::vector<std::uint32_t>>> split_all(std::vector<std::vector<std::uint32_t>> communities,
                                                               const CodeGraph& graph, const CommunityGraph& cg,
                                                               std::uint64_t max_size, std::vector<Louvain>& louvains,
                                                               const StopSignal* stop) {
    const auto threads = static_cast<unsigned>(louvains.size());
    std::vector<std::vector<std::uint32_t>> oversized;
    for (const auto& c : communities)
        if (c.size() > max_size) oversized.push_back(c);
    if (oversized.empty()) {
        std::vector<std::vector<std::vector<std::uint32_t>>> out;
        out.reserve(communities.size());
        for (auto& c : communities) out.push_back({std::move(c)});
        return out;
    }
    const ForwardCalls calls(oversized, graph, cg, threads, stop);
    oversized = {};
    std::vector<std::vector<std::uint32_t>> local_of(threads);
    return divide_in_order(
        std::move(communities), threads, stop, kSplitResolutions,
        [&](const std::vector<std::uint32_t>& members) { return members.size() > max_size; },
        [](const std::vector<std::uint32_t>& members) { return members.size(); },
        [&](const std::vector<std::uint32_t>& members, unsigned worker) -> std::optional<FlatAdjacency> {
            auto& scratch = local_of[worker];
            if (scratch.empty()) scratch.assign(cg.nodes.size(), UINT32_MAX);
            FlatAdjacency sub = sub_graph(members, calls, scratch);
            if (total_weight(sub) == 0.0) return std::nullopt;
            return sub;
        },
        [&](const std::vector<std::uint32_t>& members, const FlatAdjacency& sub, std::size_t k,
            const std::atomic<bool>& abandoned, unsigned worker) {
            Louvain& louvain = louvains[worker];
            if (!louvain.run(sub, std::ldexp(kFirstSplitResolution, int(k)), stop, &abandoned) || louvain.count() < 2)
                return std::vector<std::vector<std::uint32_t>>{};
            auto parts = louvain.communities();
            for (auto& part : parts)
                for (auto& local : part) local = members[local];
            return parts;
        });
}

}  // namespace

std::vector<std::vector<std::uint32_t>> split_oversized(const std::vector<std::uint32_t>& members,
                                                        const CodeGraph& graph, const CommunityGraph& cg,
                                                        std::uint64_t max_size) {
    std::vector<Louvain> louvains(1);
    return std::move(split_all({members}, graph, cg, max_size, louvains, nullptr).front());
}

std::vector<std::vector<std::uint32_t>> detect_communities(const AnalysisConfig& config, const CodeGraph& graph,
                                                           const CommunityGraph& cg, const StopSignal* stop,
                                                           unsigned threads) {
    // The resolution doubles while the largest community is too big, as long as it is
    // below 10 (and only from a positive start: any other value runs once). With more
    // threads, the runs at the next resolutions are made beside the current one, and
    // kept only when they are needed.
    const FlatAdjacency whole = flatten(cg.adjacency);
    std::vector<Louvain> louvains(std::max(threads, 1u));  // one per thread
    const auto may_double = [](double r) { return r > 0.0 && r < 10.0; };
    std::vector<double> resolutions{config.resolution};
    while (may_double(resolutions.back())) resolutions.push_back(resolutions.back() + resolutions.back());
    std::vector<std::vector<std::vector<std::uint32_t>>> runs(resolutions.size());
    std::vector<std::atomic<bool>> abandoned(resolutions.size());
    std::atomic<std::size_t> chosen{resolutions.size() - 1};  // the first run whose communities fit
    std::mutex choosing;
    run_tasks(resolutions.size(), threads, stop, [&](std::size_t k, unsigned worker) {
        if (k > chosen.load()) return;
        Louvain& louvain = louvains[worker];
        if (!louvain.run(whole, resolutions[k], stop, &abandoned[k])) return;
        // Only a run whose communities fit, or the last, may be the one kept.
        const bool fits = louvain.largest() <= config.max_community_size;
        if (!fits && k + 1 < resolutions.size()) return;
        std::lock_guard lock(choosing);
        runs[k] = louvain.communities();
        if (!fits) return;
        if (k < chosen.load()) {
            chosen.store(k);
            for (std::size_t later = k + 1; later < abandoned.size(); ++later) abandoned[later].store(true);
        }
    });
    std::vector<std::vector<std::uint32_t>> parts = std::move(runs[chosen.load()]);
    runs = {};

    // Oversized communities are split on their own sub-graphs; their pieces take their place.
    std::vector<std::vector<std::uint32_t>> result;
    for (auto& pieces : split_all(std::move(parts), graph, cg, config.max_community_size, louvains, stop))
        for (auto& piece : pieces) result.push_back(std::move(piece));
    std::erase_if(result, [](const auto& p) { return p.size() < 2; });
    return result;
}

namespace {

// ---- labels ----

bool is_generic_folder(std::string_view component) {
    static constexpr std::string_view kGeneric[] = {"src", "lib", "app", "source", "sourcecode"};
    if (std::all_of(component.begin(), component.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // An ASCII name lower-cases byte by byte.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return std::any_of(std::begin(kGeneric), std::end(kGeneric), [&](std::string_view word) {
            return std::equal(component.begin(), component.end(), word.begin(), word.end(),
                              [&](char a, char b) { return lower(a) == b; });
        });
    }
    const std::string lowered = to_lower_unicode(component);
    return std::find(std::begin(kGeneric), std::end(kGeneric), lowered) != std::end(kGeneric);
}

std::string_view after_last_dot(std::string_view text) {
    const auto dot = text.rfind('.');
    return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

std::vector<std::string_view> split_slash(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto slash = text.find('/', start);
        parts.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Distinct values with their counts, in order of first appearance. A few values are
// looked up in place; an index is built once there are more.
struct Tally {
    static constexpr std::size_t kScanned = 8;
    std::vector<std::pair<std::string_view, std::size_t>> entries;
    std::unordered_map<std::string_view, std::size_t> at;
    std::size_t last = 0;  // the entry found last: values often repeat in a row

    void add(std::string_view value) {
        if (last < entries.size() && entries[last].first == value) {
            ++entries[last].second;
            return;
        }
        if (entries.size() <= kScanned) {
            for (last = 0; last < entries.size(); ++last)
                if (entries[last].first == value) {
                    ++entries[last].second;
                    return;
                }
            entries.emplace_back(value, 1);
            if (entries.size() > kScanned)
                for (std::size_t i = 0; i < entries.size(); ++i) at.emplace(entries[i].first, i);
            return;
        }
        auto [it, fresh] = at.try_emplace(value, entries.size());
        if (fresh) entries.emplace_back(value, 0);
        last = it->second;
        ++entries[last].second;
    }
    // The most frequent value; among equals the one met first.
    const std::pair<std::string_view, std::size_t>* top() const {
        const std::pair<std::string_view, std::size_t>* best = nullptr;
        for (const auto& e : entries)
            if (!best || e.second > best->second) best = &e;
        return best;
    }
};

struct LabelledCommunity {
    std::string base;
    std::span<const std::uint32_t> members;
    std::vector<const SymbolNode*> symbols;  // member symbols in node order
    double cohesion = 0.0;
    std::string primary_language;
};

std::optional<std::string_view> most_frequent_folder(const std::vector<const SymbolNode*>& symbols) {
    Tally folders;
    for (const auto* s : symbols) {
        const std::string_view file = s->file;
        const auto slash = file.rfind('/');
        if (slash != std::string_view::npos) folders.add(file.substr(0, slash));
    }
    if (const auto* top = folders.top()) return top->first;
    return std::nullopt;
}

std::string base_label(const LabelledCommunity& c) {
    const std::size_t count = c.members.size();
    Tally parents;
    for (const auto* s : c.symbols)
        if (s->parent) parents.add(*s->parent);
    if (const auto* top = parents.top(); top && top->second >= 3 * count / 10)
        return std::string(after_last_dot(top->first));

    if (auto folder = most_frequent_folder(c.symbols)) {
        std::string_view last;
        bool found = false;
        for (auto component : split_slash(*folder))
            if (!is_generic_folder(component)) {
                last = component;
                found = true;
            }
        if (found) return std::string(last);
    }

    if (!c.symbols.empty()) {
        std::string_view prefix = c.symbols.front()->name;
        for (const auto* s : c.symbols) {
            const std::string_view name = s->name;
            std::size_t k = 0;
            while (k < prefix.size() && k < name.size() && prefix[k] == name[k]) ++k;
            prefix = prefix.substr(0, k);
        }
        // Whole characters only: never end inside a multi-byte sequence.
        const std::string_view first = c.symbols.front()->name;
        std::size_t len = prefix.size();
        while (len > 0 && len < first.size() && (static_cast<unsigned char>(first[len]) & 0xC0) == 0x80) --len;
        if (len >= 3) {
            std::string_view label = prefix.substr(0, len);
            while (!label.empty() && label.back() == '_') label.remove_suffix(1);
            return std::string(label);
        }
    }
    return "Community (" + std::to_string(count) + " members)";
}

double round_to(double value, double scale) { return std::round(value * scale) / scale; }

void label_communities(const std::vector<std::vector<std::uint32_t>>& lists, const CommunityGraph& cg,
                       CodeGraph& graph, unsigned threads, const StopSignal* stop) {
    // Each community on its own, in blocks spread over the threads.
    std::vector<LabelledCommunity> communities(lists.size());
    std::vector<std::vector<char>> is_member(std::max(threads, 1u));
    constexpr std::size_t kBlock = 256;
    run_tasks((lists.size() + kBlock - 1) / kBlock, threads, stop, [&](std::size_t block, unsigned worker) {
        auto& member = is_member[worker];
        if (member.empty()) member.assign(cg.nodes.size(), 0);
        std::vector<NodeIndex> in_node_order;
        for (std::size_t i = block * kBlock; i < std::min(lists.size(), (block + 1) * kBlock); ++i) {
            const auto& list = lists[i];
            LabelledCommunity& c = communities[i];
            c.members = list;
            in_node_order.clear();
            for (std::uint32_t m : list) in_node_order.push_back(cg.nodes[m]);
            std::sort(in_node_order.begin(), in_node_order.end());
            for (NodeIndex n : in_node_order)
                if (const auto* s = std::get_if<SymbolNode>(&graph.node(n))) c.symbols.push_back(s);

            c.base = base_label(c);

            // Cohesion: the share of member pairs linked by a call, weights aside.
            for (std::uint32_t m : list) member[m] = 1;
            std::uint64_t entries = 0;
            for (std::uint32_t m : list)
                for (const auto& [nbr, w] : cg.adjacency[m])
                    if (member[nbr]) ++entries;
            for (std::uint32_t m : list) member[m] = 0;
            const double n = double(list.size());
            c.cohesion = double(entries / 2) / (n * (n - 1.0) / 2.0);

            Tally languages;
            for (const auto* s : c.symbols)
                if (s->language) languages.add(*s->language);
            if (const auto* top = languages.top()) c.primary_language = std::string(top->first);
        }
    });
    std::unordered_map<std::string, std::size_t> label_count;
    for (const auto& c : communities) ++label_count[c.base];

    // Unique labels: a base label shared by several communities, or already given
    // out, is qualified by the first free candidate.
    std::unordered_set<std::string> given;
    std::unordered_map<std::string, std::uint64_t> next_counter;
    std::vector<std::pair<CommunityNode, std::vector<NodeIndex>>> records;
    records.reserve(communities.size());
    for (std::size_t i = 0; i < communities.size(); ++i) {
        auto& c = communities[i];
        const std::string& base = c.base;
        std::string label;
        if (label_count[base] == 1 && !given.count(base)) {
            label = base;
        } else {
            bool found = false;
            auto offer = [&](std::string candidate) {
                if (found || given.count(candidate)) return;
                label = std::move(candidate);
                found = true;
            };
            // The second most common enclosing type.
            Tally parents;
            for (const auto* s : c.symbols)
                if (s->parent) parents.add(*s->parent);
            if (parents.entries.size() >= 2) {
                auto ranked = parents.entries;
                std::stable_sort(ranked.begin(), ranked.end(),
                                 [](const auto& a, const auto& b) { return a.second > b.second; });
                offer(base + "/" + std::string(after_last_dot(ranked[1].first)));
            }
            // A folder component.
            if (!found) {
                if (auto folder = most_frequent_folder(c.symbols)) {
                    std::string_view last;
                    bool any = false;
                    for (auto component : split_slash(*folder))
                        if (!is_generic_folder(component) && component != base) {
                            last = component;
                            any = true;
                        }
                    if (any) offer(base + "/" + std::string(last));
                }
            }
            // A member name, longest first.
            if (!found) {
                std::vector<std::string_view> names;
                names.reserve(c.symbols.size());
                for (const auto* s : c.symbols) names.push_back(s->name);
                std::stable_sort(names.begin(), names.end(),
                                 [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
                for (auto name : names) {
                    if (found) break;
                    if (name != base) offer(base + ":" + std::string(name));
                }
            }
            // A counter; given labels are never taken back, so the search resumes
            // where it last stopped for this base label.
            if (!found) {
                auto& k = next_counter[base];
                if (k == 0) k = 1;
                for (;; ++k) {
                    std::string candidate = base + " #" + std::to_string(k);
                    if (!given.count(candidate)) {
                        label = std::move(candidate);
                        break;
                    }
                }
            }
        }
        given.insert(label);

        auto& [community, members] = records.emplace_back();
        community.id = "community_" + std::to_string(i);
        community.label = std::move(label);
        community.cohesion = round_to(c.cohesion, 1000.0);
        community.primary_language = std::move(c.primary_language);
        members.reserve(c.members.size());
        for (std::uint32_t m : c.members) members.push_back(cg.nodes[m]);
    }
    // Only now: adding nodes may move the symbol payloads referenced above.
    for (auto& [community, members] : records) graph.add_community(std::move(community), members);
}

}  // namespace

PhaseResult run_communities_phase(const AnalysisConfig& config, CodeGraph& graph, const StopSignal* stop,
                                  unsigned threads) {
    poll_stop(stop);
    const CommunityGraph cg = build_community_graph(graph, stop);
    poll_stop(stop);
    if (cg.nodes.size() < 2) return std::nullopt;
    const auto lists = detect_communities(config, graph, cg, stop, threads);
    poll_stop(stop);
    label_communities(lists, cg, graph, threads, stop);
    return std::nullopt;
}

}  // namespace tessaron
