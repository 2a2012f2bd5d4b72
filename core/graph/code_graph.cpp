/*
 * Builds the code graph by appending nodes and edges, and reads it back as flat records. Each node
 * sits at the same position in five parallel vectors: its payload, its id, the low 32 bits of its
 * id's hash, and the heads of its outgoing and incoming edge lists. index_ maps an id's hash to
 * that position and checks each candidate against id_hashes_ and ids_. Each edge is pushed onto
 * edges_ and linked in front of both its source's outgoing list and its target's incoming list,
 * which is why lists run newest first. The typed add operations build ids with the prefixes
 * "folder:", "file:", "project:" and "package:", while symbols, communities and processes keep
 * their own ids; the read-back operations strip the prefixes again.
 */
#include "graph/code_graph.h"

#include <algorithm>
#include <stdexcept>

namespace tessaron {

namespace {

// How many edges hold a payload of type T: the read-back lists are laid out once, at their size
// (they are among the largest allocations of a run, made while the graph is whole).
template <class T>
std::size_t count_edges(const std::vector<GraphEdge>& edges) {
    // Counts in one pass over every edge, so the readers then push into lists that never
    // reallocate.
    return static_cast<std::size_t>(
        std::count_if(edges.begin(), edges.end(), [](const GraphEdge& e) { return std::holds_alternative<T>(e.payload); }));
}

}  // namespace

namespace {

// Returns the id without the prefix, or the whole id unchanged when it does not start with it:
// "file:src/a.c" with "file:" gives "src/a.c", while "project:x" with "file:" stays "project:x".
std::string strip_prefix(const std::string& id, std::string_view prefix) {
    if (id.size() >= prefix.size() && std::string_view(id).substr(0, prefix.size()) == prefix)
        return id.substr(prefix.size());
    return id;
}

// Builds prefix + rest in a buffer sized once, e.g. "file:" and "src/a.c" give "file:src/a.c".
std::string prefixed(std::string_view prefix, std::string_view rest) {
    std::string id;
    id.reserve(prefix.size() + rest.size());
    id.append(prefix).append(rest);
    return id;
}

}  // namespace

// Asks the index for the slot of `id`. A candidate node counts only if its stored 32 hash bits
// equal those of `hash`, and only then is its full id compared, so most mismatches skip the string
// comparison. Whether the returned slot holds a node tells a hit apart from the place a new node
// would go.
std::size_t CodeGraph::slot_of(std::string_view id, std::size_t hash) const {
    const auto short_hash = static_cast<std::uint32_t>(hash);
    return index_.find(hash, [&](std::uint32_t n) { return id_hashes_[n] == short_hash && ids_[n] == id; });
}

// Grows the index to cover every node so far and gives it each node's stored hash bits, so no id
// is hashed again.
void CodeGraph::grow_index() {
    index_.grow(ids_.size(), [&](std::size_t n) { return id_hashes_[n]; });
}

// Reserves every parallel vector and then grows the index until it is no longer crowded at
// `nodes`, so that inserting up to that many nodes does not grow the index again.
void CodeGraph::reserve(std::size_t nodes, std::size_t edges) {
    nodes_.reserve(nodes);
    ids_.reserve(nodes);
    id_hashes_.reserve(nodes);
    out_head_.reserve(nodes);
    in_head_.reserve(nodes);
    edges_.reserve(edges);
    while (index_.crowded(nodes)) grow_index();
}

// For each vector, gives the address just past its last element and the bytes of capacity beyond
// its size: id_hashes_ with room for 100 and holding 60 gives 40 × 4 = 160 bytes. The index and
// the label store are not included.
std::vector<std::pair<const void*, std::size_t>> CodeGraph::unused_storage() const {
    std::vector<std::pair<const void*, std::size_t>> out;
    const auto add = [&](const auto& items) {
        using Item = typename std::decay_t<decltype(items)>::value_type;
        out.emplace_back(items.data() + items.size(), (items.capacity() - items.size()) * sizeof(Item));
    };
    add(nodes_);
    add(ids_);
    add(id_hashes_);
    add(out_head_);
    add(in_head_);
    add(edges_);
    return out;
}

// When the id is present, returns the existing node and drops `payload`, so the first payload
// given for an id stays. The index is grown before the first lookup because an empty index has no
// slot to probe.
NodeIndex CodeGraph::ensure_node(std::string_view id, GraphNode payload) {
    if (index_.empty()) grow_index();
    const std::size_t hash = hash_id(id);
    const std::size_t slot = slot_of(id, hash);
    if (index_.holds(slot)) return index_.number(slot);
    return insert_node(std::string(id), hash, slot, std::move(payload));
}

// Throws before anything is appended, so a failed insert leaves every vector unchanged. All five
// vectors are pushed before the index is touched, because grow_index reads id_hashes_ for every
// node up to ids_.size(). When the new count makes the index crowded, growing places every node
// again and the slot found earlier no longer applies, so put is used only when no growth happened.
NodeIndex CodeGraph::insert_node(std::string id, std::size_t hash, std::size_t slot, GraphNode payload) {
    if (nodes_.size() >= std::numeric_limits<NodeIndex>::max() - 1)
        throw std::length_error("code graph node limit exceeded");
    const auto index = static_cast<NodeIndex>(nodes_.size());
    nodes_.push_back(std::move(payload));
    ids_.push_back(std::move(id));
    id_hashes_.push_back(static_cast<std::uint32_t>(hash));
    out_head_.push_back(kNoEdge);
    in_head_.push_back(kNoEdge);
    if (index_.crowded(nodes_.size())) {
        grow_index();  // places the new node too
        return index;
    }
    index_.put(slot, index);
    return index;
}

// Both ends must already exist. The limit keeps every edge index below kNoEdge, which ends the
// linked lists. The new edge takes the current heads as its next links and then becomes both
// heads: edges 3 and then 7 leaving node 2 give out_head_[2] == 7 and edges_[7].next_out == 3.
EdgeIndex CodeGraph::add_edge(NodeIndex from, NodeIndex to, EdgePayload payload) {
    if (from >= nodes_.size() || to >= nodes_.size())
        throw std::out_of_range("code graph edge endpoint out of range");
    if (edges_.size() >= std::numeric_limits<EdgeIndex>::max())
        throw std::length_error("code graph edge limit exceeded");
    const auto index = static_cast<EdgeIndex>(edges_.size());
    edges_.push_back(GraphEdge{from, to, std::move(payload), out_head_[from], in_head_[to]});
    out_head_[from] = index;
    in_head_[to] = index;
    return index;
}

std::optional<NodeIndex> CodeGraph::find_node(std::string_view id) const { return find_node(id, hash_id(id)); }

std::optional<NodeIndex> CodeGraph::find_node(std::string_view id, std::size_t hash) const {
    if (index_.empty()) return std::nullopt;
    const std::size_t slot = slot_of(id, hash);
    if (!index_.holds(slot)) return std::nullopt;
    return index_.number(slot);
}

NodeIndex CodeGraph::add_folder(const FolderNode& folder) {
    return ensure_node(prefixed("folder:", folder.path), folder);
}

NodeIndex CodeGraph::add_file(const FileNode& file) {
    return ensure_node(prefixed("file:", file.path), file);
}

NodeIndex CodeGraph::add_symbol(SymbolNode symbol) {
    // The payload is moved into the graph, so what the file node needs is taken first;
    // the symbol's node still comes before a file node made for it.
    std::string file_id = prefixed("file:", symbol.file);
    // Looked up before the move. A file node is made only when no node has this file's id, and its
    // size and line count start at 0.
    std::optional<FileNode> new_file;
    if (!find_node(file_id)) new_file = FileNode{symbol.file, symbol.language, 0, 0};
    const std::size_t hash = hash_id(symbol.id);
    const NodeIndex s = symbol_node(std::move(symbol), hash);
    const NodeIndex f = new_file ? ensure_node(file_id, std::move(*new_file)) : *find_node(file_id);
    add_edge(f, s, DefinesEdge{});
    return s;
}

// Checks only that `file` is a node index, not that the node holds a FileNode.
NodeIndex CodeGraph::add_symbol(SymbolNode symbol, NodeIndex file, std::size_t hash) {
    if (file >= nodes_.size()) throw std::out_of_range("code graph file node out of range");
    const NodeIndex s = symbol_node(std::move(symbol), hash);
    add_edge(file, s, DefinesEdge{});
    return s;
}

// Copies the id before the symbol is moved into the node, because ids_ keeps its own string.
NodeIndex CodeGraph::symbol_node(SymbolNode&& symbol, std::size_t hash) {
    if (index_.empty()) grow_index();
    const std::size_t slot = slot_of(symbol.id, hash);
    if (index_.holds(slot)) return index_.number(slot);
    std::string id = symbol.id;
    return insert_node(std::move(id), hash, slot, std::move(symbol));
}

// Does nothing when the node's payload is not a FileNode.
void CodeGraph::set_file_lines(NodeIndex file, std::uint64_t lines) {
    if (auto* f = std::get_if<FileNode>(&nodes_[file])) f->lines = lines;
}

void CodeGraph::add_file_import(const FileImport& import) {
    const NodeIndex a = file_node(import.from);
    add_file_import(a, import.to, import.statement);
}

// Looks the id up first so that no FileNode is built for a file already present. A file made here
// has no language and zero size and lines.
NodeIndex CodeGraph::file_node(std::string_view path) {
    const std::string id = prefixed("file:", path);
    if (const auto found = find_node(id)) return *found;
    return ensure_node(id, FileNode{std::string(path), std::nullopt, 0, 0});
}

// `from` is used as given. The target file node is made when missing, so an import of an unknown
// path adds a file node for it.
void CodeGraph::add_file_import(NodeIndex from, std::string_view to, std::string statement) {
    add_edge(from, file_node(to), ImportsEdge{std::move(statement)});
}

// Both project nodes are made when missing. A reference from a project to itself becomes a loop
// edge on one node.
void CodeGraph::add_project_reference(const ProjectReference& reference) {
    const NodeIndex a = ensure_node(prefixed("project:", reference.from), ProjectNode{reference.from});
    const NodeIndex b = ensure_node(prefixed("project:", reference.to), ProjectNode{reference.to});
    add_edge(a, b, ReferencesProjectEdge{reference.type});
}

void CodeGraph::add_package_reference(const PackageReference& reference) {
    const NodeIndex a = ensure_node(prefixed("project:", reference.project), ProjectNode{reference.project});
    const NodeIndex b = ensure_node(prefixed("package:", reference.package), PackageNode{reference.package});
    add_edge(a, b, ReferencesPackageEdge{reference.version});
}

// A call whose caller or callee id has no node is dropped without notice. Tier and reason are
// interned in labels_, and the edge keeps views of the stored strings. Elements of an
// unordered_set keep their address when it rehashes, so the views stay valid as more labels
// arrive.
void CodeGraph::add_call_edge(const CallEdge& call) {
    const auto a = find_node(call.from);
    const auto b = find_node(call.to);
    if (!a || !b) return;
    const std::string_view tier = *labels_.insert(call.tier).first;
    const std::string_view reason = *labels_.insert(call.reason).first;
    add_edge(*a, *b, CallsEdge{tier, reason, call.confidence, call.line});
}

// The record's id is the node id as given, with no prefix. Members with no node are skipped; each
// member that is found gets an edge from itself to the community.
void CodeGraph::add_community(const CommunityRecord& record) {
    const NodeIndex c = ensure_node(
        record.id, CommunityNode{record.id, record.label, record.primary_language, record.cohesion});
    for (const auto& member : record.members)
        if (auto m = find_node(member)) add_edge(*m, c, MemberOfEdge{});
}

// Member nodes are not looked up here; add_edge only checks that they are in range.
void CodeGraph::add_community(CommunityNode community, const std::vector<NodeIndex>& members) {
    const std::string id = community.id;
    const NodeIndex c = ensure_node(id, std::move(community));
    for (NodeIndex m : members) add_edge(m, c, MemberOfEdge{});
}

// Each step edge's position is the step's index in the record, counted before missing steps are
// skipped: steps [a, x, c] with no node for x give positions 0 and 2.
void CodeGraph::add_process(const ProcessRecord& record) {
    const NodeIndex p = ensure_node(
        record.id, ProcessNode{record.id, record.entry, record.terminal, record.type, record.total_confidence});
    for (std::size_t i = 0; i < record.steps.size(); ++i)
        if (auto s = find_node(record.steps[i])) add_edge(p, *s, StepInProcessEdge{i});
}

// Copies the payloads in node (creation) order.
std::vector<FileNode> CodeGraph::file_records() const {
    std::vector<FileNode> out;
    for (const auto& n : nodes_)
        if (auto f = std::get_if<FileNode>(&n)) out.push_back(*f);
    return out;
}

std::vector<FolderNode> CodeGraph::folder_records() const {
    std::vector<FolderNode> out;
    for (const auto& n : nodes_)
        if (auto f = std::get_if<FolderNode>(&n)) out.push_back(*f);
    return out;
}

// The copies lose their parameter lists, while the nodes keep theirs.
std::vector<SymbolNode> CodeGraph::symbol_records() const {
    std::vector<SymbolNode> out;
    for (const auto& n : nodes_)
        if (auto s = std::get_if<SymbolNode>(&n)) {
            out.push_back(*s);
            out.back().parameters.reset();
        }
    return out;
}

// Follows the file node's outgoing Defines edges, so symbols come newest first. An unknown path
// gives an empty list.
std::vector<SymbolNode> CodeGraph::symbols_of_file(std::string_view path) const {
    std::vector<SymbolNode> out;
    const auto f = find_node(prefixed("file:", path));
    if (!f) return out;
    for_each_out(*f, [&](EdgeIndex, const GraphEdge& e) {
        if (!std::holds_alternative<DefinesEdge>(e.payload)) return;
        if (auto s = std::get_if<SymbolNode>(&nodes_[e.to])) out.push_back(*s);
    });
    return out;
}

// Records come in edge (creation) order. Without `ends`, ids are always filled, so no record comes
// back naming neither end. With `ends`, the pairs are appended after any it already holds.
std::vector<CallEdge> CodeGraph::call_edges(std::vector<std::pair<NodeIndex, NodeIndex>>* ends, bool with_ids) const {
    std::vector<CallEdge> out;
    out.reserve(count_edges<CallsEdge>(edges_));
    if (ends) ends->reserve(ends->size() + out.capacity());
    with_ids = with_ids || !ends;
    for (const auto& e : edges_)
        if (auto c = std::get_if<CallsEdge>(&e.payload)) {
            out.push_back(CallEdge{with_ids ? ids_[e.from] : std::string(), with_ids ? ids_[e.to] : std::string(),
                                   c->confidence, std::string(c->tier), std::string(c->reason), c->line});
            if (ends) ends->emplace_back(e.from, e.to);
        }
    return out;
}

// Lists the newest call first; an unknown id gives an empty list.
std::vector<CallLink> CodeGraph::outgoing_calls(std::string_view id) const {
    std::vector<CallLink> out;
    const auto n = find_node(id);
    if (!n) return out;
    for_each_out(*n, [&](EdgeIndex, const GraphEdge& e) {
        if (auto c = std::get_if<CallsEdge>(&e.payload))
            out.push_back(CallLink{ids_[e.to], std::string(c->tier), std::string(c->reason), c->confidence, c->line});
    });
    return out;
}

// Works as outgoing_calls does, over the edges that arrive at the node, and reports each caller's
// id.
std::vector<CallLink> CodeGraph::incoming_calls(std::string_view id) const {
    std::vector<CallLink> out;
    const auto n = find_node(id);
    if (!n) return out;
    for_each_in(*n, [&](EdgeIndex, const GraphEdge& e) {
        if (auto c = std::get_if<CallsEdge>(&e.payload))
            out.push_back(CallLink{ids_[e.from], std::string(c->tier), std::string(c->reason), c->confidence,
                                   c->line});
    });
    return out;
}

// Both ends lose their "file:" prefix, which gives back the paths the imports were added with.
std::vector<FileImport> CodeGraph::file_imports() const {
    std::vector<FileImport> out;
    out.reserve(count_edges<ImportsEdge>(edges_));
    for (const auto& e : edges_)
        if (auto i = std::get_if<ImportsEdge>(&e.payload))
            out.push_back(FileImport{strip_prefix(ids_[e.from], "file:"), strip_prefix(ids_[e.to], "file:"),
                                     i->statement});
    return out;
}

std::vector<ProjectReference> CodeGraph::project_references() const {
    std::vector<ProjectReference> out;
    for (const auto& e : edges_)
        if (auto r = std::get_if<ReferencesProjectEdge>(&e.payload))
            out.push_back(ProjectReference{strip_prefix(ids_[e.from], "project:"),
                                           strip_prefix(ids_[e.to], "project:"), r->type});
    return out;
}

// The package name comes from the target's PackageNode. When that node holds another payload, the
// name falls back to the id without "package:".
std::vector<PackageReference> CodeGraph::package_references() const {
    std::vector<PackageReference> out;
    for (const auto& e : edges_)
        if (auto r = std::get_if<ReferencesPackageEdge>(&e.payload)) {
            const auto* pkg = std::get_if<PackageNode>(&nodes_[e.to]);
            out.push_back(PackageReference{strip_prefix(ids_[e.from], "project:"),
                                           pkg ? pkg->name : strip_prefix(ids_[e.to], "package:"), r->version});
        }
    return out;
}

// Members come from the community's incoming MemberOf edges, newest first, so members added as a,
// b, c read back as c, b, a. Without `nodes`, ids are always filled.
std::vector<CommunityRecord> CodeGraph::community_records(std::vector<std::vector<NodeIndex>>* nodes,
                                                          bool with_ids) const {
    std::vector<CommunityRecord> out;
    with_ids = with_ids || !nodes;
    for (NodeIndex n = 0; n < nodes_.size(); ++n) {
        const auto* c = std::get_if<CommunityNode>(&nodes_[n]);
        if (!c) continue;
        CommunityRecord r{c->id, c->label, {}, c->cohesion, c->primary_language};
        std::vector<NodeIndex> members;
        for_each_in(n, [&](EdgeIndex, const GraphEdge& e) {
            if (!std::holds_alternative<MemberOfEdge>(e.payload)) return;
            if (with_ids) r.members.push_back(ids_[e.from]);
            if (nodes) members.push_back(e.from);
        });
        out.push_back(std::move(r));
        if (nodes) nodes->push_back(std::move(members));
    }
    return out;
}

std::vector<ProcessRecord> CodeGraph::process_records(std::vector<std::vector<NodeIndex>>* nodes,
                                                      bool with_ids) const {
    std::vector<ProcessRecord> out;
    for (NodeIndex n = 0; n < nodes_.size(); ++n) {
        const auto* p = std::get_if<ProcessNode>(&nodes_[n]);
        if (!p) continue;
        ProcessRecord r{p->id, p->entry, p->terminal, {}, p->type, p->total_confidence};
        std::vector<std::pair<std::uint64_t, NodeIndex>> steps;
        for_each_out(n, [&](EdgeIndex, const GraphEdge& e) {
            if (auto s = std::get_if<StepInProcessEdge>(&e.payload)) steps.emplace_back(s->position, e.to);
        });
        // Newest first, so a stable sort keeps equal positions newest first.
        std::stable_sort(steps.begin(), steps.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // Ids are filled when the caller asks for them or when no node lists are requested. Steps
        // follow their stored positions, not the order their edges were added.
        if (with_ids || !nodes)
            for (const auto& [pos, to] : steps) r.steps.push_back(ids_[to]);
        out.push_back(std::move(r));
        if (nodes) {
            nodes->emplace_back();
            for (const auto& [pos, to] : steps) nodes->back().push_back(to);
        }
    }
    return out;
}

// Numbers symbol nodes consecutively in node order: nodes [file, symbol, folder, symbol] give
// [kNoSymbol, 0, kNoSymbol, 1].
std::vector<std::uint32_t> CodeGraph::symbol_positions() const {
    std::vector<std::uint32_t> out(nodes_.size(), kNoSymbol);
    std::uint32_t next = 0;
    for (NodeIndex n = 0; n < nodes_.size(); ++n)
        if (std::holds_alternative<SymbolNode>(nodes_[n])) out[n] = next++;
    return out;
}

// Swapping with an empty vector also releases the capacity, which clear would keep. Afterwards
// node_count() is 0 while ids and edges remain.
void CodeGraph::drop_nodes() { std::vector<GraphNode>().swap(nodes_); }

namespace {

// Counts the matching nodes first so the output is allocated once, then moves each payload out.
// Each node keeps its alternative, now in moved-from state.
template <class T>
std::vector<T> take_payloads(std::vector<GraphNode>& nodes) {
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(
        std::count_if(nodes.begin(), nodes.end(), [](const GraphNode& n) { return std::holds_alternative<T>(n); })));
    for (auto& n : nodes)
        if (auto p = std::get_if<T>(&n)) out.push_back(std::move(*p));
    return out;
}

}  // namespace

std::vector<FileNode> CodeGraph::take_file_records() { return take_payloads<FileNode>(nodes_); }

std::vector<FolderNode> CodeGraph::take_folder_records() { return take_payloads<FolderNode>(nodes_); }

// Drops the parameter lists from the moved-out symbols, as symbol_records does for its copies.
std::vector<SymbolNode> CodeGraph::take_symbol_records() {
    std::vector<SymbolNode> out = take_payloads<SymbolNode>(nodes_);
    for (auto& s : out) s.parameters.reset();
    return out;
}

}  // namespace tessaron
