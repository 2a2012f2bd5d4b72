#pragma once
// The result document, its compact JSON encoding, and the run's metadata and stats.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config.h"
#include "memory.h"
#include "context.h"
#include "stop.h"
#include "graph/code_graph.h"

namespace tessaron {

// A JSON value for the free-form "metadata" and "stats" members. Objects keep
// their members in insertion order.
struct JsonValue;
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;
using JsonArray = std::vector<JsonValue>;
struct JsonValue {
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray, JsonObject> value;
    // Declared here and defined below, once the type is complete: clang with libstdc++
    // otherwise meets the recursive member types while JsonValue is still incomplete.
    ~JsonValue();
};
inline JsonValue::~JsonValue() = default;

// Where the sections of a document name a symbol, the symbol's position in its `symbols`
// (kNoSymbol where what is named is not a symbol), for readers that keep the symbols by position.
struct SymbolPositions {
    bool given = false;                                      // whether the lists below are filled
    std::vector<std::uint32_t> call_from, call_to;          // by call
    std::vector<std::vector<std::uint32_t>> members, steps;  // by community, by process
};

struct ResultDocument {
    std::string version = "1.0";
    JsonObject metadata;
    JsonObject stats;
    std::vector<FileNode> files;
    std::vector<FolderNode> folders;
    std::vector<SymbolNode> symbols;
    std::vector<FileImport> file_imports;
    std::vector<ProjectReference> project_references;
    std::vector<PackageReference> package_references;
    std::vector<CallEdge> calls;
    std::vector<CommunityRecord> communities;
    std::vector<ProcessRecord> processes;
    // Filled by build_document; empty for a document put together otherwise.
    SymbolPositions positions;
};

// Phase name to elapsed seconds; written with keys in ascending byte order.
using PhaseTimings = std::map<std::string, double>;

// Reads the graph for the last time, moving what it can out of it (it is left
// consumed). Polls `stop` (when given) between the sections it reads back. What is
// left of the graph is freed by `reclaimer` when given, else before returning. With
// `positions_only`, the calls, members and steps that `positions` names as symbols are left
// without their ids (empty texts, empty lists), for a reader that takes the symbols by
// position: a community or process with anything else listed keeps all its ids.
ResultDocument build_document(JsonObject metadata, JsonObject stats, CodeGraph&& graph,
                              const StopSignal* stop = nullptr, Reclaimer* reclaimer = nullptr,
                              bool positions_only = false);
// Consumes the context's graph.
ResultDocument build_result(const AnalysisConfig& config, AnalysisContext& context, const PhaseTimings& timings,
                            double duration_ms, Reclaimer* reclaimer = nullptr, bool positions_only = false);

// Appends the document as compact JSON text. Never fails for a document built here.
void encode_json(const ResultDocument& document, std::string& buffer);
// The same, freeing each section of the document once it is written (the document is
// left empty), so that the records and the whole text do not coexist; the large sections
// on `reclaimer`'s threads when given, while the text is written.
void encode_json(ResultDocument&& document, std::string& buffer, Reclaimer* reclaimer = nullptr);

// Building blocks of the writer, exposed for tests.
void write_json_string(std::string_view text, std::string& out);
void write_json_number(double value, std::string& out);
void write_json_value(const JsonValue& value, std::string& out);

// Formats a UTC time as RFC 3339 with the fraction rule and "+00:00".
std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds);
// How long the commit lookup may take before git is killed and the commit is unknown.
inline constexpr int kGitDeadlineMs = 5000;

// The first 12 bytes of `git rev-parse HEAD` run in `repo_path`; absent when git fails,
// cannot be started, or does not finish within `deadline_ms` (it is then killed, with
// anything it started). A stop requested through `stop` kills it too and throws
// AnalysisStopped.
std::optional<std::string> read_commit_hash(const std::string& repo_path, const StopSignal* stop = nullptr,
                                            int deadline_ms = kGitDeadlineMs);
// Rounds half away from zero to `decimals` places.
double round_to(double value, int decimals);

}  // namespace tessaron
