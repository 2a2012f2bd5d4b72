#pragma once
// The code graph: a directed multigraph of folders, files, symbols, projects,
// packages, communities and processes. Nodes and edges are only ever appended;
// the first payload given for an id wins; a node's edges are visited newest first.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "slot_index.h"

namespace tessaron {

using NodeIndex = std::uint32_t;
using EdgeIndex = std::uint32_t;
inline constexpr std::uint32_t kNoEdge = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint32_t kNoSymbol = std::numeric_limits<std::uint32_t>::max();

struct FileNode {
    std::string path;
    std::optional<std::string> language;
    std::uint64_t size = 0;
    std::uint64_t lines = 0;
};

struct FolderNode {
    std::string path;
    std::uint64_t file_count = 0;
};

struct SymbolNode {
    std::string id;
    std::string name;
    std::string type;        // SymbolKind display word
    std::string file;
    std::string visibility;  // Visibility display word
    std::optional<std::string> parent;
    std::optional<std::string> language;
    std::optional<std::vector<std::pair<std::string, std::string>>> parameters;
    std::uint64_t line = 0;
    bool exported = false;
};

struct CommunityNode {
    std::string id;
    std::string label;
    std::string primary_language;
    double cohesion = 0.0;
};

struct ProcessNode {
    std::string id;
    std::string entry;
    std::string terminal;
    std::string type;
    double total_confidence = 0.0;
};

struct PackageNode {
    std::string name;
};

struct ProjectNode {
    std::string path;
};

using GraphNode =
    std::variant<FileNode, FolderNode, SymbolNode, CommunityNode, ProcessNode, PackageNode, ProjectNode>;

struct DefinesEdge {};
struct ImportsEdge {
    std::string statement;
};
// Tier and reason are views of static texts (the calls phase's grades) or of the
// graph's own store of labels: a few distinct values over very many edges.
struct CallsEdge {
    std::string_view tier;
    std::string_view reason;
    double confidence = 0.0;
    std::uint64_t line = 0;
};
struct ReferencesProjectEdge {
    std::string type;
};
struct ReferencesPackageEdge {
    std::string version;
};
struct MemberOfEdge {};
struct StepInProcessEdge {
    std::uint64_t position = 0;
};

using EdgePayload = std::variant<DefinesEdge, ImportsEdge, CallsEdge, ReferencesProjectEdge,
                                 ReferencesPackageEdge, MemberOfEdge, StepInProcessEdge>;

struct GraphEdge {
    NodeIndex from = 0;
    NodeIndex to = 0;
    EdgePayload payload;
    EdgeIndex next_out = kNoEdge;  // next (older) edge leaving `from`
    EdgeIndex next_in = kNoEdge;   // next (older) edge arriving at `to`
};

// Records exchanged with the graph and written to the document.
struct CallEdge {
    std::string from;
    std::string to;
    double confidence = 0.0;
    std::string tier;
    std::string reason;
    std::uint64_t line = 0;
};

struct FileImport {
    std::string from;
    std::string to;
    std::string statement;
};

struct ProjectReference {
    std::string from;
    std::string to;
    std::string type;
};

struct PackageReference {
    std::string project;
    std::string package;
    std::string version;
};

struct CommunityRecord {
    std::string id;
    std::string label;
    std::vector<std::string> members;
    double cohesion = 0.0;
    std::string primary_language;
};

struct ProcessRecord {
    std::string id;
    std::string entry;
    std::string terminal;
    std::vector<std::string> steps;
    std::string type;
    double total_confidence = 0.0;
};

// One Calls edge seen from one of its ends: the other end's id and the grade.
struct CallLink {
    std::string other;
    std::string tier;
    std::string reason;
    double confidence = 0.0;
    std::uint64_t line = 0;
};

class CodeGraph {
public:
    CodeGraph() = default;
    // Edges may view the graph's label store: a graph moves, but is never copied.
    CodeGraph(CodeGraph&&) = default;
    CodeGraph& operator=(CodeGraph&&) = default;
    CodeGraph(const CodeGraph&) = delete;
    CodeGraph& operator=(const CodeGraph&) = delete;

    // --- primitives ---
    NodeIndex ensure_node(std::string_view id, GraphNode payload);
    EdgeIndex add_edge(NodeIndex from, NodeIndex to, EdgePayload payload);
    std::optional<NodeIndex> find_node(std::string_view id) const;
    // The hash nodes are found by. A caller that looks an id up and then adds it may hash it
    // once and give the hash to the overloads below, which take it as that of `id`.
    static std::size_t id_hash(std::string_view id) noexcept { return std::hash<std::string_view>{}(id); }
    std::optional<NodeIndex> find_node(std::string_view id, std::size_t hash) const;
    // Prepares a lookup of the id with this hash soon after (see SlotIndex::prefetch).
    void prefetch_id(std::size_t hash) const noexcept { index_.prefetch(hash); }
    const std::string& node_id(NodeIndex index) const { return ids_[index]; }
    const GraphNode& node(NodeIndex index) const { return nodes_[index]; }
    const GraphEdge& edge(EdgeIndex index) const { return edges_[index]; }
    std::size_t node_count() const { return nodes_.size(); }
    std::size_t edge_count() const { return edges_.size(); }
    // Makes room for this many nodes and edges in all, so that a graph of a size known
    // beforehand (an earlier run's) is built without moving what it holds.
    void reserve(std::size_t nodes, std::size_t edges);
    // The storage reserved beyond what the nodes and edges use so far, as (start, bytes).
    std::vector<std::pair<const void*, std::size_t>> unused_storage() const;
    const std::vector<GraphNode>& nodes() const { return nodes_; }
    const std::vector<GraphEdge>& edges() const { return edges_; }
    EdgeIndex first_out(NodeIndex n) const { return out_head_[n]; }
    EdgeIndex first_in(NodeIndex n) const { return in_head_[n]; }

    // Visits the outgoing (incoming) edges of a node, newest first.
    template <class F>
    void for_each_out(NodeIndex n, F&& f) const {
        for (EdgeIndex e = out_head_[n]; e != kNoEdge; e = edges_[e].next_out) f(e, edges_[e]);
    }
    template <class F>
    void for_each_in(NodeIndex n, F&& f) const {
        for (EdgeIndex e = in_head_[n]; e != kNoEdge; e = edges_[e].next_in) f(e, edges_[e]);
    }

    // --- typed add operations ---
    NodeIndex add_folder(const FolderNode& folder);
    NodeIndex add_file(const FileNode& file);
    NodeIndex add_symbol(SymbolNode symbol);
    // The same for a symbol whose file node is `file` (the node of "file:" + symbol.file),
    // with the hash of its id.
    NodeIndex add_symbol(SymbolNode symbol, NodeIndex file, std::size_t hash);
    void add_file_import(const FileImport& import);
    // The node of the file at `path` ("file:" + path), made when missing: what add_file_import
    // does for each end of an import.
    NodeIndex file_node(std::string_view path);
    // An import from the file whose node is `from` (file_node) to the file at `to`.
    void add_file_import(NodeIndex from, std::string_view to, std::string statement);
    void add_project_reference(const ProjectReference& reference);
    void add_package_reference(const PackageReference& reference);
    void add_call_edge(const CallEdge& call);
    void add_community(const CommunityRecord& record);
    // The same for members given as nodes, in record order.
    void add_community(CommunityNode community, const std::vector<NodeIndex>& members);
    void add_process(const ProcessRecord& record);
    // Sets the line count of a file node (counted when the file is read for parsing).
    void set_file_lines(NodeIndex file, std::uint64_t lines);

    // --- read-back operations ---
    std::vector<FileNode> file_records() const;
    std::vector<FolderNode> folder_records() const;
    std::vector<SymbolNode> symbol_records() const;  // without parameters
    std::vector<SymbolNode> symbols_of_file(std::string_view path) const;
    // With `ends`, also each call's caller and callee node, in the same order; then `with_ids` false
    // leaves the records' ids empty.
    std::vector<CallEdge> call_edges(std::vector<std::pair<NodeIndex, NodeIndex>>* ends = nullptr,
                                     bool with_ids = true) const;
    std::vector<CallLink> outgoing_calls(std::string_view id) const;
    std::vector<CallLink> incoming_calls(std::string_view id) const;
    std::vector<FileImport> file_imports() const;
    std::vector<ProjectReference> project_references() const;
    std::vector<PackageReference> package_references() const;
    // Communities and processes are visited in node (creation) order.
    // With `nodes`, also the nodes of each record's members (steps), in the same order; then
    // `with_ids` false leaves the records' lists of ids empty.
    std::vector<CommunityRecord> community_records(std::vector<std::vector<NodeIndex>>* nodes = nullptr,
                                                   bool with_ids = true) const;
    std::vector<ProcessRecord> process_records(std::vector<std::vector<NodeIndex>>* nodes = nullptr,
                                               bool with_ids = true) const;
    // For each node, its position among the symbol nodes (in node order), or kNoSymbol.
    std::vector<std::uint32_t> symbol_positions() const;

    // --- consuming read-back, for a graph that is read for the last time ---
    // Frees the node payloads; ids and edges stay (only what reads ids and edges works after it).
    void drop_nodes();
    // Move the payloads out of their nodes, which are left empty.
    std::vector<FileNode> take_file_records();
    std::vector<FolderNode> take_folder_records();
    std::vector<SymbolNode> take_symbol_records();  // without parameters

private:
    // Finds a node by id: the index holds node indexes, the ids themselves live only in ids_.
    std::size_t hash_id(std::string_view id) const noexcept { return id_hash(id); }
    std::size_t slot_of(std::string_view id, std::size_t hash) const;
    void grow_index();
    // Appends a node whose id is not in the graph yet; `slot` is where slot_of placed it.
    NodeIndex insert_node(std::string id, std::size_t hash, std::size_t slot, GraphNode payload);
    // The node of the symbol's id (`hash` its hash), made from the symbol when there is none.
    NodeIndex symbol_node(SymbolNode&& symbol, std::size_t hash);
    std::vector<GraphNode> nodes_;
    std::vector<std::string> ids_;  // node ids in node order
    std::vector<std::uint32_t> id_hashes_;  // low bits of each id's hash, in node order
    std::vector<EdgeIndex> out_head_;
    std::vector<EdgeIndex> in_head_;
    std::vector<GraphEdge> edges_;
    SlotIndex index_;
    std::unordered_set<std::string> labels_;  // call tiers and reasons given as text
};

}  // namespace tessaron
