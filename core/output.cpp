/*
 * Turns an analysed code graph into a result document and encodes that document as JSON text.
 * build_result counts the graph's nodes and edges, gathers metadata (canonical path, time, a
 * commit id read from git under a deadline) and stats, then hands the graph to build_document,
 * which takes it apart into record sections and positions while freeing it. encode_json writes the
 * document through ObjectWriter and write_array; its rvalue overload frees each section as soon as
 * it is written, on a Reclaimer's threads when one is given, so the graph, the records and the
 * text are not all held whole at once.
 */
#include "output.h"

#include "memory.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "languages/typescript/modules.h"
#include "text.h"

// The process environment, handed to git as it is by posix_spawnp.
extern char** environ;

namespace tessaron {

// ---------------------------------------------------------------- JSON writer

namespace {

// Bytes that stand for themselves inside a JSON string: printable ASCII other than the quote
// and the backslash.
constexpr bool plain_json_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// 24 bytes hold the 20 digits of the largest uint64_t, so to_chars has room and res.ptr marks the
// end of the digits.
void append_integer(std::uint64_t value, std::string& out) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

// An int64_t needs at most 19 digits and a sign, well within the buffer.
void append_integer(std::int64_t value, std::string& out) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

}  // namespace

// Copies valid UTF-8 and printable ASCII in runs, escapes the quote, the backslash and control
// bytes, and replaces each invalid UTF-8 sequence with one U+FFFD.
void write_json_string(std::string_view text, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    out.push_back('"');
    std::size_t i = 0;
    while (i < n) {
        // Runs of bytes that need no escaping, valid multi-byte UTF-8 included, go in one copy.
        std::size_t run = i;
        while (run < n) {
            if (plain_json_byte(bytes[run])) {
                ++run;
                continue;
            }
            // An ASCII byte that is not plain (a control byte, quote or backslash) ends the run
            // and is handled by the switch below.
            if (bytes[run] < 0x80) break;
            std::size_t bad = 0;
            const std::size_t len = utf8_sequence_length(text, run, bad);
            // A zero length ends the run; the byte at `run` is then treated as not UTF-8 below.
            if (!len) break;
            run += len;
        }
        if (run > i) {
            out.append(text.data() + i, run - i);
            i = run;
            // Leaving here when the whole text was one run keeps bytes[n] from being read.
            if (i == n) break;
        }
        const unsigned char c = bytes[i];
        if (c >= 0x80) {
            // Bytes that are not UTF-8 become U+FFFD, so that the text always decodes.
            std::size_t bad = 0;
            // Only `bad` is used: the bytes it reports are skipped together behind a single
            // replacement character.
            utf8_sequence_length(text, i, bad);
            out.append("\xEF\xBF\xBD");
            i += bad;
            continue;
        }
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case 0x08: out.append("\\b"); break;
            case 0x09: out.append("\\t"); break;
            case 0x0A: out.append("\\n"); break;
            case 0x0C: out.append("\\f"); break;
            case 0x0D: out.append("\\r"); break;
            default: {
                const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out.append(escaped, sizeof escaped);
            }
        }
        ++i;
    }
    out.push_back('"');
}

// Writes a finite double with its shortest round-trip digits, positionally when the exponent is
// between -4 and 15 and in scientific form otherwise, always with a fraction or exponent so it
// reads back as a float.
void write_json_number(double value, std::string& out) {
    // NaN and the infinities have no JSON form, so they become null.
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // Zero keeps its sign and a fractional part so it still reads as a float.
    if (value == 0.0) {
        out.append(std::signbit(value) ? "-0.0" : "0.0");
        return;
    }
    if (value < 0) {
        out.push_back('-');
        value = -value;
    }
    // Shortest round-trip digits in scientific form: d[.ddd]e[-]x.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e = sci.find('e');
    char digit_buf[32];
    std::size_t count = 0;
    for (char c : sci.substr(0, e))
        if (c != '.') digit_buf[count++] = c;
    const std::string_view digits(digit_buf, count);
    int exponent = 0;
    // The exponent after 'e' may carry a '+', which from_chars does not accept for integers, so it
    // is stepped over.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    const int n = static_cast<int>(digits.size());
    // With 1234.5 the scientific text is 1.2345e+03, so digits is 12345, exponent 3 and k 4; five
    // digits exceed k, so the first branch writes 1234 then .5.
    const int k = exponent + 1;  // value = 0.d1...dn * 10^k
    if (k > 0 && k <= 16) {
        // Integral values: 1e15 gives digits 1 and k 16, so fifteen zeros are padded and .0
        // appended.
        if (n <= k) {
            out.append(digits).append(static_cast<std::size_t>(k - n), '0').append(".0");
        } else {
            out.append(digits.substr(0, static_cast<std::size_t>(k))).push_back('.');
            out.append(digits.substr(static_cast<std::size_t>(k)));
        }
    } else if (k > -5 && k <= 0) {
        out.append("0.").append(static_cast<std::size_t>(-k), '0').append(digits);
    } else {
        out.push_back(digits[0]);
        if (n > 1) out.append(".").append(digits.substr(1));
        out.push_back('e');
        append_integer(static_cast<std::int64_t>(k - 1), out);
    }
}

// Writes any JsonValue recursively by its alternative; the last branch handles the object
// alternative, held as key/value pairs and written in stored order with keys escaped like any
// text.
void write_json_value(const JsonValue& value, std::string& out) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) out.append("null");
            else if constexpr (std::is_same_v<T, bool>) out.append(v ? "true" : "false");
            else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>)
                append_integer(v, out);
            else if constexpr (std::is_same_v<T, double>) write_json_number(v, out);
            else if constexpr (std::is_same_v<T, std::string>) write_json_string(v, out);
            else if constexpr (std::is_same_v<T, JsonArray>) {
                out.push_back('[');
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i) out.push_back(',');
                    write_json_value(v[i], out);
                }
                out.push_back(']');
            } else {
                out.push_back('{');
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i) out.push_back(',');
                    write_json_string(v[i].first, out);
                    out.push_back(':');
                    write_json_value(v[i].second, out);
                }
                out.push_back('}');
            }
        },
        value.value);
}

namespace {

// Writes the members of one fixed record: key(out) then the value.
class ObjectWriter {
public:
    // The braces are written at construction and destruction, so a nested writer must be destroyed
    // before its enclosing writer writes its next key; encode_document scopes them with blocks for
    // that.
    explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
    ~ObjectWriter() { out_.push_back('}'); }
    // `k` is one of the document's own keys: plain ASCII, written as it is.
    std::string& key(std::string_view k) {
        // first_ puts the comma only between members.
        if (!first_) out_.push_back(',');
        first_ = false;
        out_.push_back('"');
        out_.append(k);
        // key returns the buffer so that the value is appended straight after the colon.
        out_.append("\":", 2);
        return out_;
    }
    void text(std::string_view k, std::string_view v) { write_json_string(v, key(k)); }
    // An absent optional is written as null, so the key is always present.
    void optional_text(std::string_view k, const std::optional<std::string>& v) {
        if (v) write_json_string(*v, key(k));
        else key(k).append("null");
    }
    void integer(std::string_view k, std::uint64_t v) { append_integer(v, key(k)); }
    void number(std::string_view k, double v) { write_json_number(v, key(k)); }
    void boolean(std::string_view k, bool v) { key(k).append(v ? "true" : "false"); }
    void strings(std::string_view k, const std::vector<std::string>& v) {
        auto& o = key(k);
        o.push_back('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) o.push_back(',');
            write_json_string(v[i], o);
        }
        o.push_back(']');
    }

private:
    std::string& out_;
    bool first_ = true;
};

// A section of a document that is being consumed is freed once written, for the
// text that keeps growing; a const document is left as it is.
template <class T>
void release(const std::vector<T>&, Reclaimer*) {}
// Overload resolution picks this one only for a non-const vector, that is, when encode_json
// consumes a document passed by rvalue; a const document's sections bind to the overload above.
template <class T>
void release(std::vector<T>& items, Reclaimer* reclaimer) {
    free_section(items, reclaimer);
}

// release runs only after the closing bracket, so every item is written before its section may be
// freed.
template <class Items, class F>
void write_array(std::string& out, Items& items, Reclaimer* reclaimer, F&& write_item) {
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        write_item(items[i]);
    }
    out.push_back(']');
    release(items, reclaimer);
}

// About how long the text of a document will be (a little more, as a rule), so
// that it is laid out once instead of being copied as it grows.
std::size_t estimated_text_size(const ResultDocument& doc) {
    // Each string costs its bytes plus two quotes and a separator; an absent one costs the four
    // bytes of null.
    const auto text = [](const std::string& s) { return s.size() + 3; };
    const auto optional_text = [](const std::optional<std::string>& s) { return s ? s->size() + 3 : 4; };
    // The metadata and stats are not measured below, only this fixed base.
    std::size_t size = 4096;
    for (const auto& f : doc.files) size += 48 + text(f.path) + optional_text(f.language) + 24;
    for (const auto& f : doc.folders) size += 28 + text(f.path) + 12;
    for (const auto& s : doc.symbols)
        size += 96 + text(s.id) + text(s.name) + text(s.type) + text(s.file) + text(s.visibility) +
                optional_text(s.parent) + optional_text(s.language) + 12;
    for (const auto& i : doc.file_imports) size += 32 + text(i.from) + text(i.to) + text(i.statement);
    for (const auto& c : doc.calls) size += 64 + text(c.from) + text(c.to) + text(c.tier) + text(c.reason) + 32;
    for (const auto& c : doc.communities) {
        size += 80 + text(c.id) + text(c.label) + text(c.primary_language) + 24;
        for (const auto& m : c.members) size += text(m) + 1;
    }
    for (const auto& p : doc.processes) {
        size += 96 + text(p.id) + text(p.entry) + text(p.terminal) + text(p.type) + 24;
        for (const auto& step : p.steps) size += text(step) + 1;
    }
    // A margin of a 32nd is added: an estimate of 100000 bytes becomes 103125.
    return size + size / 32;
}

// Writes a document whole; a document that is not const is consumed section by section.
template <class Document>
void encode_document(Document& doc, std::string& out, Reclaimer* reclaimer) {
    // The keys are written in the order they appear here; `top` closes the outer object when the
    // function returns.
    ObjectWriter top(out);
    top.text("version", doc.version);
    write_json_value(JsonValue{doc.metadata}, top.key("metadata"));
    write_json_value(JsonValue{doc.stats}, top.key("stats"));
    {
        ObjectWriter structure(top.key("structure"));
        // The item lambdas write to `out` directly: every key() returns that same string, so all
        // writers append to one buffer.
        write_array(structure.key("files"), doc.files, reclaimer, [&](const FileNode& f) {
            ObjectWriter w(out);
            w.text("path", f.path);
            w.optional_text("language", f.language);
            w.integer("size", f.size);
            w.integer("lines", f.lines);
        });
        write_array(structure.key("folders"), doc.folders, reclaimer, [&](const FolderNode& f) {
            ObjectWriter w(out);
            w.text("path", f.path);
            w.integer("file_count", f.file_count);
        });
    }
    write_array(top.key("symbols"), doc.symbols, reclaimer, [&](const SymbolNode& s) {
        ObjectWriter w(out);
        w.text("id", s.id);
        w.text("name", s.name);
        w.text("type", s.type);
        w.text("file", s.file);
        w.integer("line", s.line);
        w.text("visibility", s.visibility);
        w.boolean("exported", s.exported);
        w.optional_text("parent", s.parent);
        w.optional_text("language", s.language);
    });
    {
        ObjectWriter imports(top.key("imports"));
        write_array(imports.key("file_imports"), doc.file_imports, reclaimer, [&](const FileImport& i) {
            ObjectWriter w(out);
            w.text("from", i.from);
            w.text("to", i.to);
            w.text("statement", i.statement);
        });
        write_array(imports.key("project_references"), doc.project_references, reclaimer,
                    [&](const ProjectReference& r) {
            ObjectWriter w(out);
            w.text("from", r.from);
            w.text("to", r.to);
            w.text("type", r.type);
        });
        write_array(imports.key("package_references"), doc.package_references, reclaimer,
                    [&](const PackageReference& r) {
            ObjectWriter w(out);
            w.text("project", r.project);
            w.text("package", r.package);
            w.text("version", r.version);
        });
    }
    write_array(top.key("calls"), doc.calls, reclaimer, [&](const CallEdge& c) {
        ObjectWriter w(out);
        w.text("from", c.from);
        w.text("to", c.to);
        w.number("confidence", c.confidence);
        w.text("tier", c.tier);
        w.text("reason", c.reason);
        w.integer("line", c.line);
    });
    write_array(top.key("communities"), doc.communities, reclaimer, [&](const CommunityRecord& c) {
        ObjectWriter w(out);
        w.text("id", c.id);
        w.text("label", c.label);
        w.strings("members", c.members);
        w.number("cohesion", c.cohesion);
        w.text("primary_language", c.primary_language);
    });
    write_array(top.key("processes"), doc.processes, reclaimer, [&](const ProcessRecord& p) {
        ObjectWriter w(out);
        w.text("id", p.id);
        w.text("entry", p.entry);
        w.text("terminal", p.terminal);
        w.strings("steps", p.steps);
        w.text("type", p.type);
        w.number("total_confidence", p.total_confidence);
    });
}

}  // namespace

// Encodes a const document as it is: nothing is freed and no space reserved.
void encode_json(const ResultDocument& document, std::string& out) { encode_document(document, out, nullptr); }

// Space for the whole text is reserved first so it is not copied as it grows; each section is
// freed once written, and the final reset drops what remains (version, metadata, stats,
// positions).
void encode_json(ResultDocument&& document, std::string& out, Reclaimer* reclaimer) {
    out.reserve(out.size() + estimated_text_size(document));
    encode_document(document, out, reclaimer);
    document = ResultDocument{};
}

ResultDocument build_document(JsonObject metadata, JsonObject stats, CodeGraph&& graph, const StopSignal* stop,
                              Reclaimer* reclaimer, bool positions_only) {
    ResultDocument doc;
    doc.metadata = std::move(metadata);
    doc.stats = std::move(stats);
    // The graph is taken apart as it is read, so that it and the records never
    // coexist whole: first what needs the node payloads and the edges, then the
    // payloads are moved out and the nodes freed, then the calls (which need only
    // the edges and the ids), then the rest.
    doc.file_imports = graph.file_imports();
    doc.project_references = graph.project_references();
    doc.package_references = graph.package_references();
    // Maps a node index to a symbol position, kNoSymbol for nodes that have none; the record node
    // lists and call ends below are translated through it.
    const std::vector<std::uint32_t> position = graph.symbol_positions();
    doc.positions.given = true;
    // Turns a record's nodes into positions; the ids it was built without are filled in when
    // anything it lists is not a symbol.
    const auto to_positions = [&](std::vector<std::uint32_t>& nodes, std::vector<std::string>& ids) {
        bool all_symbols = true;
        for (auto& n : nodes) {
            if (position[n] == kNoSymbol) all_symbols = false;
        }
        // Ids are added only in positions-only mode, where the records were built without them; a
        // community whose members include a non-symbol then carries every member's id beside the
        // positions.
        if (positions_only && !all_symbols)
            for (const auto n : nodes) ids.push_back(graph.node_id(n));
        // Nodes become positions only after their ids were read above; a non-symbol becomes
        // kNoSymbol.
        for (auto& n : nodes) n = position[n];
    };
    // Records get their ids only when positions_only is false; their node lists go into
    // doc.positions, one list per record at the same index.
    doc.communities = graph.community_records(&doc.positions.members, !positions_only);
    doc.processes = graph.process_records(&doc.positions.steps, !positions_only);
    for (std::size_t c = 0; c < doc.communities.size(); ++c)
        to_positions(doc.positions.members[c], doc.communities[c].members);
    for (std::size_t p = 0; p < doc.processes.size(); ++p)
        to_positions(doc.positions.steps[p], doc.processes[p].steps);
    // Stop requests are polled between the stages that take the graph apart.
    poll_stop(stop);
    // The payloads are moved out of the nodes before drop_nodes frees the nodes themselves.
    doc.files = graph.take_file_records();
    doc.folders = graph.take_folder_records();
    doc.symbols = graph.take_symbol_records();
    graph.drop_nodes();
    poll_stop(stop);
    {
        std::vector<std::pair<NodeIndex, NodeIndex>> ends;
        // ends receives each call edge's endpoints at the index of its record in doc.calls, so
        // index i pairs the two.
        doc.calls = graph.call_edges(&ends, !positions_only);
        doc.positions.call_from.reserve(ends.size());
        doc.positions.call_to.reserve(ends.size());
        for (std::size_t i = 0; i < ends.size(); ++i) {
            const auto [from, to] = ends[i];
            doc.positions.call_from.push_back(position[from]);
            doc.positions.call_to.push_back(position[to]);
            // In positions-only mode a call end that is not a symbol gets its id, since its
            // position is only kNoSymbol.
            if (positions_only && position[from] == kNoSymbol) doc.calls[i].from = graph.node_id(from);
            if (positions_only && position[to] == kNoSymbol) doc.calls[i].to = graph.node_id(to);
        }
    }
    // The emptied graph is freed on the reclaimer's thread and the memory handed back there, so
    // the caller can go on meanwhile.
    if (reclaimer) {
        try {
            reclaimer->take(std::make_unique<CodeGraph>(std::move(graph)), /*trim=*/true);
            return doc;
        } catch (const std::bad_alloc&) {
            // Freed here instead: the graph is still whole.
        }
    }
    // Without a reclaimer, or when the hand-over cannot be allocated, the graph is emptied here
    // and the memory trimmed before the caller allocates its text.
    graph = CodeGraph{};
    return_free_memory();
    return doc;
}

// ------------------------------------------------------------ metadata, stats

double round_to(double value, int decimals) {
    // round_to(2.25, 1) scales to 22.5, rounds to 23 and gives 2.3.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;  // std::round rounds half away from zero
}

// Formats UTC seconds with +00:00 and a fraction of 3, 6 or 9 digits, the fewest that hold it
// exactly, none for whole seconds: 500000000 ns gives .500, 1500000 ns .001500 and 1500 ns
// .000001500.
std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out(buf);
    if (nanoseconds != 0) {
        if (nanoseconds % 1000000 == 0) std::snprintf(buf, sizeof buf, ".%03u", nanoseconds / 1000000);
        else if (nanoseconds % 1000 == 0) std::snprintf(buf, sizeof buf, ".%06u", nanoseconds / 1000);
        else std::snprintf(buf, sizeof buf, ".%09u", nanoseconds);
        out.append(buf);
    }
    out.append("+00:00");
    return out;
}

namespace {

// Kills git and everything it started (its own process group), then reaps it.
void kill_and_reap(pid_t pid) {
    // Both the process group the child leads and the child itself are signalled.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    // waitpid is retried on EINTR so that the child is reaped and leaves no zombie.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

// Runs git rev-parse HEAD in repo_path without a shell and returns at most the first 12 bytes of
// its trimmed output; nullopt when git cannot start, exits abnormally or non-zero, or the deadline
// passes.
std::optional<std::string> read_commit_hash(const std::string& repo_path, const StopSignal* stop, int deadline_ms) {
    if (repo_path.find('\0') != std::string::npos) return std::nullopt;  // names no directory
    int out_pipe[2];
    // O_CLOEXEC keeps both ends out of the child; the write end reaches git only through the dup2
    // action, which installs it as standard output.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
    const FileDescriptor read_end(out_pipe[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // An empty path means the current directory; the directory changes in the child only.
    posix_spawn_file_actions_addchdir_np(&actions, repo_path.empty() ? "." : repo_path.c_str());
    // Its own process group, so that it and whatever it starts can be killed together;
    // no signal blocked, whatever this thread blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    char arg0[] = "git", arg1[] = "rev-parse", arg2[] = "HEAD";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    pid_t pid = 0;
    // The program is looked up on the search path and run directly, never through a shell.
    const int spawned = posix_spawnp(&pid, "git", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed at once, so the read end reaches end of file when git exits
    // and its copy closes.
    close(out_pipe[1]);
    if (spawned != 0) return std::nullopt;

    // Output is collected until git closes it, then git is reaped; both within the
    // deadline, watching for a stop request in between.
    constexpr std::size_t kMaxOutput = 4096;  // a commit id is far shorter
    constexpr int kPollMs = 20;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    std::string output;
    bool open = true;
    int status = 0;
    for (;;) {
        if (stop && stop->requested()) {
            kill_and_reap(pid);
            stop->poll();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill_and_reap(pid);
            return std::nullopt;
        }
        // Each wait lasts at most 20 ms, less when the deadline is nearer, so stop requests and
        // the deadline are rechecked at that pace.
        const int wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), kPollMs));
        if (open) {
            pollfd ready{read_end.get(), POLLIN, 0};
            const int polled = poll(&ready, 1, wait_ms);
            if (polled < 0 && errno != EINTR) {
                kill_and_reap(pid);
                return std::nullopt;
            }
            // A timeout or an interrupted poll goes back round the loop without reading.
            if (polled <= 0) continue;
            char buf[4096];
            const ssize_t got = read(read_end.get(), buf, sizeof buf);
            if (got > 0) {
                // Output past the cap is read and dropped so the pipe keeps draining; as the check
                // comes before the append, up to 8191 bytes may be kept.
                if (output.size() < kMaxOutput) output.append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // End of file, or a read error other than EINTR or EAGAIN, stops reading; git is
                // then waited for.
                open = false;
            }
            continue;
        }
        // After the pipe closes, git is checked with WNOHANG and short sleeps so that the deadline
        // and stop requests still apply while it exits.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (done == 0) {
            timespec pause{0, static_cast<long>(wait_ms) * 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::string text = to_text_lossy(output);
    std::string_view trimmed = trim_unicode_whitespace(text);
    // The cut moves back over UTF-8 continuation bytes so that no character is split; for the
    // hexadecimal id git prints, it is the first 12 digits.
    std::size_t cut = std::min<std::size_t>(12, trimmed.size());
    while (cut > 0 && cut < trimmed.size() && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) --cut;
    return std::string(trimmed.substr(0, cut));
}

namespace {

std::string canonical_repo_path(const std::string& repo_path) {
    // realpath only resolves a path that exists; one that does not, or that holds a NUL byte, is
    // used as given, and either result is made valid text by to_text_lossy.
    char* resolved = repo_path.find('\0') == std::string::npos ? realpath(repo_path.c_str(), nullptr) : nullptr;
    if (resolved) {
        std::string out(resolved);
        std::free(resolved);
        return to_text_lossy(out);
    }
    return to_text_lossy(repo_path);
}

// The final component of a path; empty for "/", "." or a path ending in "..".
std::string final_component(std::string_view path) {
    // For /repo/src/./ the loop strips the trailing slash, then /., then the slash again, leaving
    // /repo/src, so the name is src; for / the name after the slash is empty.
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") path.remove_suffix(2);
        else break;
    }
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == ".." || name == "/") return {};
    return std::string(name);
}

// The label a file's language is counted under in the coverage figures: the file's
// language, except that JavaScript files are told apart from TypeScript ones, as their
// symbols are.
std::string coverage_label(const FileNode& file) {
    // Called only for files with a language; the caller checks it first.
    if (*file.language == "TypeScript") return std::string(script_language_label(file.path));
    return *file.language;
}

// Typed mode: per language label, the files, their symbols, their call sites and the call
// sites resolved to a repository symbol, as told by the call edges (those that only take a
// function's value left out). Sums over unordered maps only, so the figures do not depend on
// their order.
JsonObject language_coverage(const CodeGraph& graph, const std::unordered_map<std::string, std::uint64_t>& call_sites,
                             const StopSignal* stop) {
    struct Figures {
        std::uint64_t files = 0, symbols = 0, call_sites = 0, resolved = 0;
    };
    // A std::map keeps the labels sorted, so the coverage lists languages in label order.
    std::map<std::string, Figures> by_label;
    // The pointers stay valid as later labels are inserted, since std::map nodes do not move; the
    // keys view paths held by the graph's own nodes.
    std::unordered_map<std::string_view, Figures*> of_file;
    for (const auto& node : graph.nodes())
        if (const auto* f = std::get_if<FileNode>(&node); f && f->language) {
            Figures& figures = by_label[coverage_label(*f)];
            ++figures.files;
            // A file without an entry in call_sites adds no call sites.
            if (const auto sites = call_sites.find(f->path); sites != call_sites.end()) figures.call_sites += sites->second;
            of_file.emplace(f->path, &figures);
        }
    // Finds a caller's figures through its file: a symbol by the file it is in, a file node by its
    // own path; other nodes, and files without a language, give null.
    const auto figures_of = [&](NodeIndex index) -> Figures* {
        std::string_view path;
        if (const auto* s = std::get_if<SymbolNode>(&graph.node(index))) path = s->file;
        else if (const auto* f = std::get_if<FileNode>(&graph.node(index))) path = f->path;
        else return nullptr;
        const auto it = of_file.find(path);
        return it == of_file.end() ? nullptr : it->second;
    };
    for (const auto& node : graph.nodes())
        if (const auto* s = std::get_if<SymbolNode>(&node))
            if (const auto it = of_file.find(s->file); it != of_file.end()) ++it->second->symbols;
    poll_stop(stop);
    // Edges by (caller, line, callee): a site called twice on a line gives two edges to the
    // same symbol; a site dispatched to several implementations, one edge to each.
    struct Site {
        NodeIndex from;
        std::uint64_t line;
        NodeIndex to;
        bool operator==(const Site&) const = default;
    };
    struct SiteHash {
        std::size_t operator()(const Site& site) const {
            std::size_t h = std::hash<std::uint64_t>{}((std::uint64_t{site.from} << 32) ^ site.to);
            return h ^ (std::hash<std::uint64_t>{}(site.line) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
        }
    };
    std::unordered_map<Site, std::uint64_t, SiteHash> edges_at;
    for (const auto& edge : graph.edges()) {
        const auto* call = std::get_if<CallsEdge>(&edge.payload);
        if (!call || call->reason == "typed-reference") continue;
        // Only edges to symbol nodes count, once per exact caller, line and callee.
        if (std::holds_alternative<SymbolNode>(graph.node(edge.to))) ++edges_at[Site{edge.from, call->line, edge.to}];
    }
    // The call sites of a caller's line toward one name: the most edges any one symbol of
    // that name receives from there.
    struct Named {
        NodeIndex from;
        std::uint64_t line;
        std::string_view callee;
        bool operator==(const Named&) const = default;
    };
    struct NamedHash {
        std::size_t operator()(const Named& site) const {
            std::size_t h = std::hash<std::string_view>{}(site.callee);
            return h ^ (std::hash<std::uint64_t>{}((std::uint64_t{site.from} << 24) ^ site.line) + 0x9e3779b97f4a7c15ULL +
                        (h << 6) + (h >> 2));
        }
    };
    std::unordered_map<Named, std::uint64_t, NamedHash> sites_at;
    // Two edges from one line to symbol A named f and one to symbol B also named f give 2 sites
    // for f: repeated calls on a line add up, dispatch to several implementations does not.
    for (const auto& [site, count] : edges_at) {
        const auto& callee = std::get<SymbolNode>(graph.node(site.to));
        std::uint64_t& most = sites_at[Named{site.from, site.line, callee.name}];
        most = std::max(most, count);
    }
    for (const auto& [site, count] : sites_at)
        if (Figures* figures = figures_of(site.from)) figures->resolved += count;
    JsonObject out;
    for (auto& [label, figures] : by_label) {
        JsonObject entry;
        entry.emplace_back("files", JsonValue{figures.files});
        entry.emplace_back("symbols", JsonValue{figures.symbols});
        entry.emplace_back("call_sites", JsonValue{figures.call_sites});
        // Resolved sites are capped at the call sites, so the figure never exceeds them.
        entry.emplace_back("resolved_call_sites", JsonValue{std::min(figures.resolved, figures.call_sites)});
        out.emplace_back(label, JsonValue{std::move(entry)});
    }
    return out;
}

}  // namespace

// Counts nodes and edges by kind, builds metadata and stats, then moves context.graph into
// build_document, which consumes it; the graph is not to be used after this returns.
ResultDocument build_result(const AnalysisConfig& config, AnalysisContext& context, const PhaseTimings& timings,
                            double duration_ms, Reclaimer* reclaimer, bool positions_only) {
    CodeGraph& graph = context.graph;
    // The canonical path names the repository in the metadata, while git runs in the path as
    // configured.
    const std::string repo_path = canonical_repo_path(config.repo_path);

    std::uint64_t files = 0, folders = 0, symbols = 0, communities = 0, processes = 0;
    // A std::map so that the language counts come out sorted by name.
    std::map<std::string, std::uint64_t> languages;
    for (const auto& node : graph.nodes()) {
        if (const auto* f = std::get_if<FileNode>(&node)) {
            ++files;
            if (f->language) ++languages[*f->language];
        } else if (std::holds_alternative<FolderNode>(node)) ++folders;
        else if (std::holds_alternative<SymbolNode>(node)) ++symbols;
        else if (std::holds_alternative<CommunityNode>(node)) ++communities;
        else if (std::holds_alternative<ProcessNode>(node)) ++processes;
    }
    poll_stop(context.stop);
    std::uint64_t calls = 0, imports = 0;
    for (const auto& edge : graph.edges()) {
        if (std::holds_alternative<CallsEdge>(edge.payload)) ++calls;
        else if (std::holds_alternative<ImportsEdge>(edge.payload)) ++imports;
    }

    timespec now{};
    // Wall-clock time for analysed_at; the duration comes from the caller.
    clock_gettime(CLOCK_REALTIME, &now);

    JsonObject metadata;
    metadata.emplace_back("repo_name", JsonValue{final_component(repo_path)});
    metadata.emplace_back("repo_path", JsonValue{repo_path});
    metadata.emplace_back("analysed_at",
                          JsonValue{format_rfc3339(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec))});
    metadata.emplace_back("tessaron_version", JsonValue{std::string(kEngineVersion)});
    // When no commit id can be read the key is still written, as null.
    if (auto hash = read_commit_hash(config.repo_path, context.stop)) metadata.emplace_back("commit_hash", JsonValue{*hash});
    else metadata.emplace_back("commit_hash", JsonValue{nullptr});
    // The duration is kept to one decimal.
    metadata.emplace_back("analysis_duration_ms", JsonValue{round_to(duration_ms, 1)});
    JsonObject phase_timings;
    for (const auto& [name, seconds] : timings) phase_timings.emplace_back(name, JsonValue{seconds});
    metadata.emplace_back("phase_timings", JsonValue{std::move(phase_timings)});

    JsonObject stats;
    stats.emplace_back("files", JsonValue{files});
    stats.emplace_back("folders", JsonValue{folders});
    stats.emplace_back("symbols", JsonValue{symbols});
    stats.emplace_back("calls", JsonValue{calls});
    stats.emplace_back("imports", JsonValue{imports});
    stats.emplace_back("communities", JsonValue{communities});
    stats.emplace_back("processes", JsonValue{processes});
    JsonObject language_counts;
    for (const auto& [name, count] : languages) language_counts.emplace_back(name, JsonValue{count});
    stats.emplace_back("languages", JsonValue{std::move(language_counts)});
    // Coverage is computed only for typed call resolution, and before the graph is consumed below,
    // as it reads the nodes and edges.
    if (config.call_resolution == CallResolution::Typed)
        stats.emplace_back("language_coverage", JsonValue{language_coverage(graph, context.call_sites, context.stop)});

    return build_document(std::move(metadata), std::move(stats), std::move(graph), context.stop, reclaimer,
                          positions_only);
}

}  // namespace tessaron
