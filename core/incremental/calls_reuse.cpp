/*
 * Keys the calls phase's output by a hash of its inputs, records the call edges it added, and adds
 * them back on a later run whose key matches. calls_inputs first gives every file with facts a
 * resolution hash: it copies the previous store's hash when the facts are the same, and works it
 * out otherwise. It then chains the settings, the graph's size and each file's entry into one
 * ChainHasher. capture_calls turns each added edge into its two node ends, a one-byte index into
 * kCallGrades and its line, and replay_calls rebuilds the tier, reason and confidence from that
 * index.
 */
#include "incremental/calls_reuse.h"

#include <algorithm>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "incremental/chain_hasher.h"
#include "incremental/fact_codec.h"
#include "parallel.h"
#include "phases/call_grades.h"

namespace tessaron {

namespace {

constexpr std::size_t kGradeCount = std::size(kCallGrades);
static_assert(kGradeCount <= 255, "a stored call names its grade in one byte");

// The place of an edge's grade in kCallGrades; kGradeCount when it is none of them.
std::size_t grade_of(const CallsEdge& call) {
    // A linear scan where all three of reason, tier and confidence must match; confidence is
    // compared as an exact double.
    for (std::size_t g = 0; g < kGradeCount; ++g) {
        const CallGrade& grade = *kCallGrades[g];
        if (call.reason == grade.reason && call.tier == grade.tier && call.confidence == grade.confidence) return g;
    }
    return kGradeCount;
}

// What each kind of stored entry of a file adds to the inputs' hash.
enum class Entry : std::uint64_t { None, Facts, Contents };

}  // namespace

// The line count is left out, so two encodings that differ only in their line count hash the same.
ContentHash resolution_facts_hash(std::string_view encoded) {
    // The extraction starts with whether the file was read and parsed, then its line count.
    bool read = false, parsed = false;
    std::optional<std::uint64_t> lines;
    std::string_view rest;
    try {
        FactReader reader(encoded);
        // Reads the first three members in the order FileExtraction's fields list them.
        reader(read, parsed, lines);
        rest = reader.rest();
    } catch (const MalformedFacts&) {
        return hash_content(encoded) ^ 0x6d616c666f726d64ULL;  // never taken by a run: hashed whole
    }
    // The two flags are folded into separate halves of the 64 bits, so setting one never undoes
    // the other.
    return hash_content(rest) ^ (read ? 0x5bd1e995ULL : 0) ^ (parsed ? 0x1b873593ULL << 32 : 0);
}

std::uint64_t calls_inputs(const AnalysisConfig& config, AnalysisContext& context) {
    FactStore& facts = *context.facts;
    // The resolution hashes the store lacks: taken from the previous store where it kept the
    // same facts (shared with it, or equal), else worked out.
    // Each file's entry, as the parsing phase stored it (looked up when it did not say).
    const bool listed = context.stored_files.size() == context.files.size();
    const auto entry = [&](std::size_t i) {
        return listed ? context.stored_files[i] : facts.find(context.files[i].disk_path);
    };
    std::vector<StoredFile*> unhashed;
    for (std::size_t i = 0; i < context.files.size(); ++i) {
        const SourceFile& source = context.files[i];
        StoredFile* file = entry(i);
        // A resolution hash of 0 means none has been worked out yet; files with no entry, or
        // stored by contents only, need none.
        if (!file || !file->facts || file->resolution_hash != 0) continue;
        const StoredFile* before = context.previous_facts ? context.previous_facts->find(source.disk_path) : nullptr;
        // The same facts object is reused without a compare; otherwise the decoded facts are
        // compared by value.
        if (before && before->resolution_hash != 0 && before->facts &&
            (before->facts == file->facts || *before->facts == *file->facts))
            file->resolution_hash = before->resolution_hash;
        else
            unhashed.push_back(file);
    }
    constexpr std::size_t kSlice = 256;
    // Ceiling division into slices of 256: 1000 unhashed files give 4 tasks, and the last covers
    // 768 to 999; each task writes only its own files.
    run_tasks((unhashed.size() + kSlice - 1) / kSlice, context.threads, context.stop, [&](std::size_t task, unsigned) {
        const std::size_t end = std::min(unhashed.size(), (task + 1) * kSlice);
        for (std::size_t i = task * kSlice; i < end; ++i)
            unhashed[i]->resolution_hash = resolution_facts_hash(*unhashed[i]->facts);
    });

    ChainHasher hash;
    hash.text(kEngineVersion);
    hash.number(kFactFormatVersion);
    hash.number(static_cast<std::uint64_t>(config.call_resolution));
    hash.number(config.max_file_size);
    // An absent language list hashes as 0 and an empty one as 1, so the two stay distinct.
    hash.number(config.languages ? config.languages->size() + 1 : 0);
    if (config.languages)
        for (const std::string& language : *config.languages) hash.text(language);
    hash.number(config.exclude_patterns.size());
    for (const std::string& pattern : config.exclude_patterns) hash.text(pattern);
    hash.number(context.graph.node_count());
    hash.number(context.graph.edge_count());
    hash.number(context.files.size());
    for (std::size_t i = 0; i < context.files.size(); ++i) {
        if (i % 4096 == 0) poll_stop(context.stop);
        const SourceFile& source = context.files[i];
        hash.number(source.node);
        // std::get throws if the file's node is not a FileNode.
        hash.text(std::get<FileNode>(context.graph.node(source.node)).path);
        hash.text(source.disk_path);
        const StoredFile* file = entry(i);
        // A tag for the kind of entry comes before the entry's hash, so a facts hash never stands
        // in for a contents hash.
        if (!file) {
            hash.number(static_cast<std::uint64_t>(Entry::None));
        } else if (file->facts) {
            hash.number(static_cast<std::uint64_t>(Entry::Facts));
            hash.number(file->resolution_hash);
        } else {
            hash.number(static_cast<std::uint64_t>(Entry::Contents));
            hash.number(file->hash);
        }
    }
    return hash.finish();
}

std::optional<StoredCalls> capture_calls(const CodeGraph& graph, std::size_t node_count, std::size_t first_edge,
                                         std::uint64_t inputs) {
    // The phase must have added no nodes, or else the stored ends would not match a replayed
    // graph.
    if (graph.node_count() != node_count || graph.edge_count() < first_edge) return std::nullopt;
    StoredCalls stored;
    stored.inputs = inputs;
    stored.edges.reserve(graph.edge_count() - first_edge);
    for (std::size_t e = first_edge; e < graph.edge_count(); ++e) {
        const GraphEdge& edge = graph.edge(static_cast<EdgeIndex>(e));
        const auto* call = std::get_if<CallsEdge>(&edge.payload);
        // Any edge in the range that is not a call, or that has an unknown grade, refuses the
        // whole capture.
        if (!call) return std::nullopt;
        const std::size_t grade = grade_of(*call);
        if (grade == kGradeCount) return std::nullopt;
        stored.edges.push_back(StoredCall{edge.from, edge.to, static_cast<std::uint8_t>(grade), call->line});
    }
    return stored;
}

bool replay_calls(const StoredCalls& stored, CodeGraph& graph) {
    const std::size_t nodes = graph.node_count();
    // Keeps the new edge indexes within EdgeIndex.
    if (stored.edges.size() >= std::numeric_limits<EdgeIndex>::max() - graph.edge_count()) return false;
    // Every edge is checked before any is added, so a failure leaves the graph unchanged.
    const bool fits = std::all_of(stored.edges.begin(), stored.edges.end(), [&](const StoredCall& call) {
        return call.from < nodes && call.to < nodes && call.grade < kGradeCount;
    });
    if (!fits) return false;
    for (const StoredCall& call : stored.edges) {
        const CallGrade& grade = *kCallGrades[call.grade];
        graph.add_edge(call.from, call.to, CallsEdge{grade.tier, grade.reason, grade.confidence, call.line});
    }
    return true;
}

}  // namespace tessaron
