#include "phases/parsing.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "files.h"
#include "incremental/fact_codec.h"
#include "incremental/fact_store.h"
#include "memory.h"
#include "languages/walk.h"
#include "text.h"

namespace tessaron {

namespace {

// Parsing workers run a little below the caller's priority, so the threads of a
// program that embeds the engine (a server, a GUI, a notebook) keep most of their
// share of the cores while the pass uses whatever is left. Best effort: where the
// priority cannot be changed the worker runs as it is.
void yield_to_interactive_threads() noexcept {
    constexpr int kWorkerNiceness = 5;
    const auto thread_id = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread_id);
    if (current == -1 && errno != 0) return;
    setpriority(PRIO_PROCESS, thread_id, std::min(current + kWorkerNiceness, 19));
}

// A parse may take this much processor time, plus kParseMicrosPerByte for each
// byte of the file, before the file is given up as unparsable (a few seconds per
// megabyte). Processor time, not elapsed time, so that a busy machine does not
// change the result; the elapsed-time limit is only a far bound behind it.
constexpr std::uint64_t kParseBudgetFloorMicros = 2'000'000;
constexpr std::uint64_t kParseMicrosPerByte = 4;
constexpr std::uint64_t kElapsedLimitFactor = 20;

std::uint64_t parse_budget_micros(std::size_t bytes) {
    return kParseBudgetFloorMicros + kParseMicrosPerByte * static_cast<std::uint64_t>(bytes);
}

// How often the calling thread wakes while the workers run, to look for a stop.
constexpr auto kWakeInterval = std::chrono::milliseconds(20);
// File progress is reported at most this often (and once at the end).
constexpr auto kFileProgressInterval = std::chrono::milliseconds(100);

// The processor-time budget of the parse a worker is running. The worker arms it
// for each parse; the calling thread watches it and raises the parser's
// cancellation flag when the budget is spent or a stop was requested.
class ParseBudget {
public:
    explicit ParseBudget(const StopSignal* stop) : stop_(stop) {}

    // Called on the worker thread before its first parse.
    void bind_to_this_thread() {
        std::lock_guard lock(mutex_);
        has_clock_ = pthread_getcpuclockid(pthread_self(), &clock_) == 0;
    }
    const std::size_t* flag() const noexcept {
        return reinterpret_cast<const std::size_t*>(&cancel_);
    }
    void arm(std::uint64_t budget_micros) {
        std::lock_guard lock(mutex_);
        deadline_ = cpu_now() + std::int64_t(budget_micros) * 1000;
        armed_ = true;
    }
    void disarm() {
        std::lock_guard lock(mutex_);
        armed_ = false;
        cancel_.store(0, std::memory_order_relaxed);
    }
    // From the watching thread.
    void watch() {
        std::lock_guard lock(mutex_);
        if (!armed_) return;
        if ((stop_ && stop_->requested()) || (has_clock_ && cpu_now() >= deadline_))
            cancel_.store(1, std::memory_order_relaxed);
    }

private:
    std::int64_t cpu_now() const {
        timespec t{};
        if (!has_clock_ || clock_gettime(clock_, &t) != 0) return 0;
        return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }

    const StopSignal* stop_;
    std::mutex mutex_;
    clockid_t clock_{};
    bool has_clock_ = false;
    bool armed_ = false;
    std::int64_t deadline_ = 0;
    std::atomic<std::size_t> cancel_{0};
};

// One parser per language, made when the language is first met. Parsers stop
// early on a stop request and give up on a file after its time budget.
class Parsers {
public:
    // With a budget, its flag cancels the parse (it also follows stop requests);
    // without one, the stop signal's flag does.
    Parsers(const StopSignal* stop, ParseBudget* budget) : stop_(stop), budget_(budget) {}
    ~Parsers() {
        for (auto& [language, parser] : parsers_) ts_parser_delete(parser);
    }
    Parsers(const Parsers&) = delete;
    Parsers& operator=(const Parsers&) = delete;

    TSTree* parse(const TSLanguage* language, std::string_view source) {
        if (!language || source.size() > UINT32_MAX) return nullptr;
        auto it = parsers_.find(language);
        if (it == parsers_.end()) {
            TSParser* parser = ts_parser_new();
            if (!ts_parser_set_language(parser, language)) {
                ts_parser_delete(parser);
                return nullptr;
            }
            if (budget_) ts_parser_set_cancellation_flag(parser, budget_->flag());
            else if (stop_) ts_parser_set_cancellation_flag(parser, stop_->cancellation_flag());
            it = parsers_.emplace(language, parser).first;
        }
        TSParser* parser = it->second;
        const std::uint64_t budget = parse_budget_micros(source.size());
        ts_parser_set_timeout_micros(parser, budget_ ? budget * kElapsedLimitFactor : budget);
        if (budget_) budget_->arm(budget);
        TSTree* tree =
            ts_parser_parse_string(parser, nullptr, source.data(), static_cast<std::uint32_t>(source.size()));
        if (budget_) budget_->disarm();
        // A parse that ran out of time or was cancelled would otherwise resume on the next call.
        if (!tree) ts_parser_reset(parser);
        return tree;
    }

private:
    const StopSignal* stop_;
    ParseBudget* budget_;
    std::unordered_map<const TSLanguage*, TSParser*> parsers_;
};

struct TreeGuard {
    TSTree* tree;
    ~TreeGuard() {
        if (tree) ts_tree_delete(tree);
    }
};

// A file to parse, taken from the graph before any worker starts (the graph is
// not touched by the workers).
struct Job {
    NodeIndex node = 0;
    std::string path;
    std::string_view extension;  // into `path`
    const LanguageAnalyzer* analyzer = nullptr;
    const SourceFile* source = nullptr;
    const StoredFile* stored = nullptr;  // what an earlier run kept of this file, if anything
};

// What one worker extracted from one file, and what the fact store keeps of it.
struct Extraction {
    FileExtraction facts;
    bool parsed_now = false;  // read and parsed by this run, not taken from the fact store
    ContentHash hash = 0;
    std::shared_ptr<const std::string> kept;  // the facts encoded, set when facts are being kept
    // Each symbol's id before it is made unique (see Merger::unique_id), its hash in the graph
    // and its name's in the symbol table: made by the worker, so that the merge in file order
    // only looks them up.
    std::vector<std::size_t> id_hashes;
    std::vector<std::size_t> name_hashes;
};

// "{path}:{name}" or "{path}:{parent}.{name}": a symbol's id unless an earlier symbol has it.
std::string base_id(std::string_view path, const Symbol& symbol) {
    std::string base;
    base.reserve(path.size() + 1 + (symbol.parent ? symbol.parent->size() + 1 : 0) + symbol.name.size());
    base.append(path).push_back(':');
    if (symbol.parent) base.append(*symbol.parent).push_back('.');
    base.append(symbol.name);
    return base;
}

// Gives each symbol its base id and keeps the ids' hashes, once the facts are encoded (the
// ids the analyzers give are what the fact store keeps).
void prepare_ids(const std::string& path, Extraction& out) {
    out.id_hashes.clear();
    out.id_hashes.reserve(out.facts.symbols.size());
    out.name_hashes.clear();
    out.name_hashes.reserve(out.facts.symbols.size());
    for (Symbol& symbol : out.facts.symbols) {
        symbol.id = base_id(path, symbol);
        out.id_hashes.push_back(CodeGraph::id_hash(symbol.id));
        out.name_hashes.push_back(SymbolTable::name_hash(symbol.name));
    }
}

// Reads, parses and extracts one file. Thread-safe: analyzers are stateless.
class Extractor {
public:
    // `keep`: the extraction is also kept for the fact store, and what an earlier run
    // kept is taken instead of parsing again when the file did not change.
    Extractor(const AnalysisConfig& config, const RepoRoot& root, const StopSignal* stop, bool keep,
              ParseBudget* budget = nullptr)
        : config_(config), root_(root), parsers_(stop, budget), keep_(keep) {}

    Extraction run(const Job& job) {
        Extraction out = extract_file(job);
        prepare_ids(job.path, out);
        return out;
    }

    // Whether the file's facts are to be taken from the store without reading it (its stamp
    // did not change), which take_stored then tries.
    static bool stored_unchanged(const Job& job) {
        return job.stored && job.stored->facts && FactStore::unchanged(*job.stored, job.source->stamp);
    }
    // Takes the stored facts of a file that did not change; false (and `out` left empty)
    // when the file must be read.
    bool take_stored(const Job& job, Extraction& out) const {
        if (!stored_unchanged(job) || !reuse(job, *job.stored, out)) return false;
        prepare_ids(job.path, out);
        return true;
    }

private:
    Extraction extract_file(const Job& job) {
        Extraction out;
        if (stored_unchanged(job) && reuse(job, *job.stored, out)) return out;
        const StoredFile* stored = job.stored && job.stored->facts ? job.stored : nullptr;
        // A file that vanished, turned unreadable or grew past the size limit since the walk is skipped.
        if (!root_.read(job.source->disk_path, config_.max_file_size, bytes_)) return out;
        if (keep_) {
            const ContentHash hash = hash_content(bytes_);
            if (stored && stored->hash == hash && reuse(job, *stored, out)) return out;
            out.hash = hash;
        }
        FileExtraction& facts = out.facts;
        facts.read = true;
        if (is_valid_utf8(bytes_)) facts.lines = count_lines(bytes_);
        extract(job, facts);
        out.parsed_now = true;
        if (keep_) out.kept = std::make_shared<const std::string>(encode_facts(facts));
        return out;
    }

    // Takes the stored facts; false (and `out` left empty) when they do not decode as
    // those of this file.
    bool reuse(const Job& job, const StoredFile& stored, Extraction& out) const {
        const auto foreign = [&](const Symbol& symbol) { return symbol.file != job.path; };
        if (!decode_facts(*stored.facts, out.facts) || !out.facts.read || out.facts.typed != typed(job) ||
            std::any_of(out.facts.symbols.begin(), out.facts.symbols.end(), foreign)) {
            out = Extraction{};
            return false;
        }
        out.hash = stored.hash;
        out.kept = stored.facts;
        return true;
    }

    void extract(const Job& job, FileExtraction& out) {
        const TSLanguage* grammar = typed(job) ? job.analyzer->typed_grammar(job.extension, bytes_)
                                               : job.analyzer->grammar_for_extension(job.extension);
        TreeGuard tree{parsers_.parse(grammar, bytes_)};
        if (!tree.tree) return;
        const TSNode root = ts_tree_root_node(tree.tree);
        out.parsed = true;
        out.symbols = job.analyzer->extract_symbols(root, bytes_, job.path);
        // Imports and call sites are extracted from the same tree and kept for the later phases;
        // their own `file` members are left empty (FileFacts::path holds it), so no path is given.
        out.imports = job.analyzer->extract_imports(root, bytes_, {});
        // In the typed mode an analyzer that describes types gives its call sites with them.
        out.typed = typed(job);
        if (out.typed) {
            job.analyzer->extract_local_symbols(root, bytes_, job.path, out.symbols);
            job.analyzer->extract_type_facts(root, bytes_, out.symbols, out.types);
        } else
            out.calls = job.analyzer->extract_calls(root, bytes_, {});
        out.imports.shrink_to_fit();
        out.calls.shrink_to_fit();
    }

    // Whether the file's facts are those of the typed mode.
    bool typed(const Job& job) const {
        return config_.call_resolution == CallResolution::Typed && job.analyzer->has_type_facts();
    }

    const AnalysisConfig& config_;
    const RepoRoot& root_;
    Parsers parsers_;
    bool keep_;
    std::string bytes_;  // one read buffer per worker, reused from file to file
};

// Stores the extraction of each file into the graph, the symbol table and the
// namespace index; called in file order, which fixes the symbol ids.
class Merger {
public:
    Merger(AnalysisContext& context, bool typed) : context_(context), typed_(typed) {}

    // Returns the file's symbols, emptied, for the caller to free where it suits it: the
    // worker that made them frees them faster than this thread.
    std::vector<Symbol> merge(Job& job, Extraction&& result) {
        FileExtraction& extraction = result.facts;
        if (result.parsed_now) ++parsed_now_;
        if (!extraction.read) return {};
        if (context_.facts && result.kept) {
            StoredFile& stored = context_.facts->put(job.source->disk_path,
                                                     StoredFile{job.path, job.source->stamp, context_.walk_started_ns,
                                                                result.hash, std::move(result.kept)});
            // The same facts as the previous run's: so is the hash of what the resolution reads.
            if (job.stored && job.stored->facts == stored.facts) stored.resolution_hash = job.stored->resolution_hash;
            context_.stored_files[static_cast<std::size_t>(job.source - context_.files.data())] = &stored;
        }
        CodeGraph& graph = context_.graph;
        if (extraction.lines) graph.set_file_lines(job.node, *extraction.lines);
        if (!extraction.parsed) return {};
        if (result.id_hashes.size() != extraction.symbols.size()) prepare_ids(job.path, result);
        std::vector<NodeIndex> symbol_nodes;
        if (typed_) symbol_nodes.reserve(extraction.symbols.size());
        // The file's node is the job's (found once here rather than once per symbol), unless
        // another node took the file's id.
        const bool own_node = !extraction.symbols.empty() && graph.find_node("file:" + job.path) == job.node;
        for (std::size_t i = 0; i < extraction.symbols.size(); ++i) {
            Symbol& symbol = extraction.symbols[i];
            std::size_t hash = result.id_hashes[i];
            if (i + 1 < extraction.symbols.size()) {
                graph.prefetch_id(result.id_hashes[i + 1]);
                context_.symbols.prefetch_name(result.name_hashes[i + 1]);
            }
            unique_id(symbol.id, hash);
            context_.symbols.register_symbol(symbol, result.name_hashes[i]);
            if (symbol.kind == SymbolKind::Namespace) context_.namespaces.record_declaration(symbol.name, symbol.file);
            SymbolNode node_payload{std::move(symbol.id), std::move(symbol.name), std::string(display(symbol.kind)),
                                    std::move(symbol.file), std::string(display(symbol.visibility)),
                                    std::move(symbol.parent), std::move(symbol.language), std::move(symbol.parameters),
                                    symbol.line, symbol.exported};
            const NodeIndex node = own_node ? graph.add_symbol(std::move(node_payload), job.node, hash)
                                            : graph.add_symbol(std::move(node_payload));
            if (typed_) symbol_nodes.push_back(node);
        }
        std::string extension(job.extension);  // a view into job.path, which moves next
        context_.parsed_files.push_back(FileFacts{std::move(job.path), std::move(extension), job.analyzer,
                                                  std::move(extraction.imports), std::move(extraction.calls),
                                                  std::move(extraction.types), std::move(symbol_nodes)});
        return std::move(extraction.symbols);
    }

    // Files this run read and parsed (not taken from the fact store).
    std::size_t parsed_now() const { return parsed_now_; }

private:
    // Makes a base id (see base_id), whose hash is `hash`, unique with "_{n}": the
    // first n from 1 whose id is free; `hash` follows. Ids are never given back, so the
    // search for a base can resume where its last search ended, which keeps it linear.
    // Each id given out is added to the graph before the next one is made.
    void unique_id(std::string& id, std::size_t& hash) {
        if (claim(id, hash)) return;
        auto next = next_suffix_.try_emplace(id, 1).first;
        std::string candidate;
        for (std::uint64_t& n = next->second;; ++n) {
            candidate.assign(id).push_back('_');
            candidate.append(std::to_string(n));
            hash = CodeGraph::id_hash(candidate);
            if (claim(candidate, hash)) {
                ++n;
                id = std::move(candidate);
                return;
            }
        }
    }

    // Takes `id`, whose hash is `hash`, for a symbol unless an earlier symbol has it. The
    // ids given out are those of the graph's symbol nodes, and of the few file or folder
    // nodes whose id a symbol's happened to equal (that symbol never became a node: an
    // id's first node stays).
    bool claim(std::string_view id, std::size_t hash) {
        const auto node = context_.graph.find_node(id, hash);
        if (!node) return true;
        if (std::holds_alternative<SymbolNode>(context_.graph.node(*node))) return false;
        return claimed_other_nodes_.insert(*node).second;
    }

    AnalysisContext& context_;
    bool typed_;  // symbol nodes are kept for the typed call resolution
    std::size_t parsed_now_ = 0;
    std::unordered_set<NodeIndex> claimed_other_nodes_;
    std::unordered_map<std::string, std::uint64_t> next_suffix_;
};

// Reports files done, at most every kFileProgressInterval and always for the last file.
class FileProgressReport {
public:
    FileProgressReport(const FileProgress& report, std::size_t total) : report_(report), total_(total) {}
    void done(std::size_t count) {
        if (!report_) return;
        const auto now = std::chrono::steady_clock::now();
        if (count != total_ && now - last_ < kFileProgressInterval) return;
        if (count == total_ && reported_end_) return;
        last_ = now;
        reported_end_ = count == total_;
        report_(count, total_);
    }

private:
    const FileProgress& report_;
    std::size_t total_;
    std::chrono::steady_clock::time_point last_{};
    bool reported_end_ = false;
};

void parse_on_this_thread(const AnalysisConfig& config, AnalysisContext& context, std::vector<Job>& jobs,
                          Merger& merger, FileProgressReport& progress) {
    Extractor extractor(config, context.root, context.stop, context.facts != nullptr);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        poll_stop(context.stop);
        Extraction extraction = extractor.run(jobs[i]);
        poll_stop(context.stop);  // a cancelled parse looks like an unparsable file
        merger.merge(jobs[i], std::move(extraction));
        progress.done(i + 1);
    }
}

// Workers take files in order and extract them; the calling thread merges the
// results strictly in file order, so the outcome does not depend on the thread
// count. Workers stay at most kWindow files ahead of the merge to bound memory.
class WorkerPool {
public:
    WorkerPool(const AnalysisConfig& config, AnalysisContext& context, std::vector<Job>& jobs)
        : config_(config), context_(context), jobs_(jobs), slots_(jobs.size()),
          helper_(config, context.root, context.stop, context.facts != nullptr) {}

    void run(unsigned thread_count, Merger& merger, FileProgressReport& progress) {
        window_ = std::max<std::size_t>(64, std::size_t{8} * thread_count);
        for (unsigned t = 0; t < thread_count; ++t) budgets_.push_back(std::make_unique<ParseBudget>(context_.stop));
        std::vector<std::thread> threads;
        threads.reserve(thread_count);
        try {
            for (unsigned t = 0; t < thread_count; ++t)
                threads.emplace_back([this, budget = budgets_[t].get()] { work(*budget); });
            merge_all(merger, progress);
        } catch (...) {
            abort_workers();
            for (auto& thread : threads) thread.join();
            throw;
        }
        for (auto& thread : threads) thread.join();
    }

private:
    struct Slot {
        bool ready = false;
        Extraction extraction;
    };

    void work(ParseBudget& budget) {
        try {
            budget.bind_to_this_thread();
            yield_to_interactive_threads();
            Extractor extractor(config_, context_.root, context_.stop, context_.facts != nullptr, &budget);
            std::vector<std::vector<Symbol>> graves;
            for (;;) {
                graves.clear();  // outside the lock
                std::size_t index;
                {
                    std::unique_lock lock(mutex_);
                    graves.swap(graves_);
                    // Past the last file, a worker still waits for those the merging thread may give back.
                    room_.wait(lock, [&] {
                        return aborted_ || !given_back_.empty() || (next_ >= jobs_.size() && helping_ == 0) ||
                               (next_ < jobs_.size() && next_ < merged_ + window_);
                    });
                    if (aborted_) return;
                    if (!given_back_.empty()) {
                        index = given_back_.back();
                        given_back_.pop_back();
                    } else if (next_ >= jobs_.size()) {
                        return;
                    } else {
                        index = next_++;
                    }
                }
                if (context_.stop && context_.stop->requested()) return abort_workers();
                Extraction extraction = extractor.run(jobs_[index]);
                {
                    std::lock_guard lock(mutex_);
                    slots_[index].extraction = std::move(extraction);
                    slots_[index].ready = true;
                }
                ready_.notify_one();
            }
        } catch (...) {
            {
                std::lock_guard lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
            abort_workers();
        }
    }

    // While the file to merge next is not ready: takes the next file off the workers when its
    // facts come from the store unread (decoding them is all there is to do), so that the
    // merge does not wait for workers the system gives little time. A file that must be read
    // after all is given back to them. Called and returns with `lock` held; false when there
    // was no such file.
    bool help(std::unique_lock<std::mutex>& lock) {
        if (aborted_ || next_ >= jobs_.size() || next_ >= merged_ + window_ ||
            !Extractor::stored_unchanged(jobs_[next_]))
            return false;
        const std::size_t index = next_++;
        ++helping_;
        lock.unlock();
        Extraction extraction;
        bool taken = false;
        try {
            taken = helper_.take_stored(jobs_[index], extraction);
        } catch (...) {
            lock.lock();
            --helping_;
            given_back_.push_back(index);
            room_.notify_all();
            throw;
        }
        lock.lock();
        --helping_;
        if (taken) {
            slots_[index].extraction = std::move(extraction);
            slots_[index].ready = true;
        } else {
            given_back_.push_back(index);
        }
        room_.notify_all();
        return true;
    }

    // At most every kWakeInterval: cancels the parses that spent their budget.
    void watch_budgets() {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_watch_ < kWakeInterval) return;
        last_watch_ = now;
        for (auto& budget : budgets_) budget->watch();
    }

    void abort_workers() {
        {
            std::lock_guard lock(mutex_);
            aborted_ = true;
        }
        room_.notify_all();
        ready_.notify_all();
    }

    void merge_all(Merger& merger, FileProgressReport& progress) {
        std::vector<Symbol> emptied;  // the last file's symbols, for a worker to free
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            Extraction extraction;
            {
                std::unique_lock lock(mutex_);
                if (emptied.capacity() > 0) graves_.push_back(std::move(emptied));
                while (!slots_[i].ready && !aborted_) {
                    if (help(lock)) continue;
                    ready_.wait_for(lock, kWakeInterval);
                    if (slots_[i].ready || aborted_) break;
                    lock.unlock();
                    watch_budgets();
                    if (context_.stop) context_.stop->poll_waiting();
                    lock.lock();
                }
                if (failure_) std::rethrow_exception(failure_);
                if (!slots_[i].ready) break;  // stopped: the poll below throws
                extraction = std::move(slots_[i].extraction);
                slots_[i] = Slot{};
                slots_[i].ready = true;
                ++merged_;
            }
            room_.notify_one();
            watch_budgets();
            poll_stop(context_.stop);
            emptied = merger.merge(jobs_[i], std::move(extraction));
            progress.done(i + 1);
        }
        poll_stop(context_.stop);
    }

    const AnalysisConfig& config_;
    AnalysisContext& context_;
    std::vector<Job>& jobs_;
    std::vector<Slot> slots_;
    std::size_t window_ = 64;
    std::vector<std::unique_ptr<ParseBudget>> budgets_;  // one per worker
    Extractor helper_;  // the merging thread's, for the facts it takes from the store
    std::chrono::steady_clock::time_point last_watch_{};

    std::mutex mutex_;
    std::condition_variable room_;   // a worker may take another file
    std::condition_variable ready_;  // a file was extracted
    std::size_t next_ = 0;
    std::size_t merged_ = 0;
    std::size_t helping_ = 0;              // files the merging thread took and is extracting
    std::vector<std::size_t> given_back_;  // files it took and left to the workers after all
    std::vector<std::vector<Symbol>> graves_;  // merged files' symbols, freed by the next worker to take a file
    bool aborted_ = false;
    std::exception_ptr failure_;
};

// Stamps and hashes the files no analyzer reads, so that their changes are reported too;
// a file is read again only when its stamp changed.
void keep_other_files(const AnalysisConfig& config, AnalysisContext& context,
                      const std::vector<const SourceFile*>& files) {
    std::string bytes;
    for (const SourceFile* source : files) {
        poll_stop(context.stop);
        const FileNode& file = std::get<FileNode>(context.graph.node(source->node));
        const StoredFile* stored = context.previous_facts ? context.previous_facts->find(source->disk_path) : nullptr;
        ContentHash hash = 0;
        if (stored && FactStore::unchanged(*stored, source->stamp)) hash = stored->hash;
        else if (context.root.read(source->disk_path, config.max_file_size, bytes)) hash = hash_content(bytes);
        else continue;
        context.stored_files[static_cast<std::size_t>(source - context.files.data())] =
            &context.facts->put(source->disk_path, StoredFile{file.path, source->stamp, context.walk_started_ns, hash, {}});
    }
}

}  // namespace

PhaseResult run_parsing_phase(const AnalysisConfig& config, AnalysisContext& context) {
    std::vector<Job> jobs;
    jobs.reserve(context.files.size());
    std::vector<const SourceFile*> unparsed;  // files no analyzer reads, stamped when facts are kept
    for (const SourceFile& source : context.files) {
        const FileNode& file = std::get<FileNode>(context.graph.node(source.node));
        const LanguageAnalyzer* analyzer = context.registry.analyzer_for_extension(file_extension(file.path));
        if (!analyzer) {
            if (context.facts) unparsed.push_back(&source);
            continue;
        }
        const StoredFile* stored = context.previous_facts ? context.previous_facts->find(source.disk_path) : nullptr;
        Job& job = jobs.emplace_back(Job{source.node, file.path, {}, analyzer, &source, stored});
        job.extension = file_extension(job.path);
    }

    // Every walked file is stored, and every parsed one listed for the later phases.
    if (context.facts) {
        context.facts->reserve(context.files.size());
        context.stored_files.assign(context.files.size(), nullptr);
    }
    context.parsed_files.reserve(jobs.size());
    Merger merger(context, config.call_resolution == CallResolution::Typed);
    FileProgressReport progress(context.file_progress, jobs.size());
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(context.threads, jobs.size()));
    // With a stop signal the calling thread stays free to watch it (and to run its
    // check) while even a single worker parses; without one it parses itself.
    if (threads == 0 || (threads == 1 && !context.stop)) {
        parse_on_this_thread(config, context, jobs, merger, progress);
    } else {
        WorkerPool pool(config, context, jobs);
        pool.run(threads, merger, progress);
    }
    if (jobs.empty()) progress.done(0);
    if (context.facts) {
        keep_other_files(config, context, unparsed);
        context.facts->set_parsed_files(merger.parsed_now());
    }
    // The workers' pools hold what their parse trees and buffers used; the later
    // phases allocate on this thread and could not reuse it (worth it after many files parsed).
    if (merger.parsed_now() >= kParsedFilesWorthReclaiming) return_free_memory();
    return std::nullopt;
}

}  // namespace tessaron
