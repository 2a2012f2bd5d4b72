// The parsing pass on its own and through the pipeline: symbol ids, identical
// results for any thread count, and stopping.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "output.h"
#include "pipeline.h"
#include "temp_repo.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// A repository in a fresh temporary folder, removed at the end of the test.
struct TempRepo : testing::TempRepo {
    TempRepo() : testing::TempRepo("tessaron-parsing") {}
};

// The document's JSON text without its run-dependent metadata.
std::string document_text(ResultDocument document) {
    // Taking the document by value lets its metadata be cleared without touching the caller's
    // copy. The thread-count test compares the remaining text exactly.
    document.metadata.clear();
    std::string text;
    encode_json(document, text);
    return text;
}

ResultDocument run(const std::string& repo, const PipelineOptions& options) {
    AnalysisConfig config;
    config.repo_path = repo;
    auto outcome = run_pipeline(config, {}, options);
    return std::get<ResultDocument>(std::move(outcome));
}

std::vector<std::string> symbol_ids(const ResultDocument& document) {
    std::vector<std::string> ids;
    for (const auto& s : document.symbols) ids.push_back(s.id);
    return ids;
}

// An id is the path, a colon, then the name, with the enclosing class in front for methods. A
// repeated name takes the smallest _N suffix not yet used. A later literal name that equals a
// taken id gets its own suffix on top: in the third case, f_2 is claimed first by the literal f_2,
// the next f skips to f_3, and the second literal f_2 becomes f_2_1.
TEST(ParsingPhase, RepeatedNamesGetTheFirstFreeSuffix) {
    struct Case {
        std::string source;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"def f(): 0\ndef f(): 0\ndef f(): 0\n", {"a.py:f", "a.py:f_1", "a.py:f_2"}},
        // A literal name that looks like a suffixed id takes its id first; the search skips it.
        {"def f(): 0\ndef f_1(): 0\ndef f(): 0\ndef f(): 0\n", {"a.py:f", "a.py:f_1", "a.py:f_2", "a.py:f_3"}},
        {"def f(): 0\ndef f(): 0\ndef f_2(): 0\ndef f(): 0\ndef f_2(): 0\n",
         {"a.py:f", "a.py:f_1", "a.py:f_2", "a.py:f_3", "a.py:f_2_1"}},
        {"def f(): 0\ndef f_1(): 0\ndef f(): 0\ndef f_1(): 0\n", {"a.py:f", "a.py:f_1", "a.py:f_2", "a.py:f_1_1"}},
        {"class C:\n def m(self): 0\n def m(self): 0\ndef m(): 0\n", {"a.py:C", "a.py:C.m", "a.py:C.m_1", "a.py:m"}},
    };
    // A fresh repository per case keeps one case's ids from affecting another's.
    for (const Case& c : cases) {
        TempRepo repo;
        repo.write("a.py", c.source);
        EXPECT_EQ(symbol_ids(run(repo.path(), {})), c.ids) << c.source;
    }
}

TEST(ParsingPhase, SymbolIdEqualToAFileNodeIdIsTakenOnce) {
    // "file:a.py" defining f makes the id "file:a.py:f", the file node id of "a.py:f".
    // The first f gets that id but is no node of its own (the file keeps it); the second
    // sees it taken.
    TempRepo repo;
    repo.write("file:a.py", "def f(): 0\ndef f(): 0\ndef g(): 0\n");
    // Creates the file whose node id the first f's id collides with; its contents play no part.
    repo.write("a.py:f", "text\n");
    EXPECT_EQ(symbol_ids(run(repo.path(), {})), (std::vector<std::string>{"file:a.py:f_1", "file:a.py:g"}));
}

// Forty files in each of four languages, with imports and mutual calls, plus a file that fails to
// parse and one with a byte that is not UTF-8. Together they must encode to the same document with
// 1, 2, 3 and 8 threads.
TEST(ParsingPhase, SameDocumentForAnyThreadCount) {
    TempRepo repo;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        repo.write("py/m" + n + ".py", "import os\nfrom py import m0\ndef run():\n    helper()\n\ndef helper():\n    run()\n");
        repo.write("go/p" + n + "/p.go", "package p\nfunc Run() { Helper() }\nfunc Helper() {}\n");
        repo.write("ts/t" + n + ".ts", "export function run() { helper(); }\nfunction helper() { run(); }\n");
        repo.write("c/c" + n + ".c", "#include \"c0.h\"\nint run(void) { return helper(); }\nint helper(void) { return 0; }\n");
    }
    repo.write("broken.py", "def (:\n");
    repo.write("not-utf8.py", "x = '\xff'\ndef f(): g()\n");
    // The options are thread count, stop signal and file progress callback, in that order, as
    // their use in the tests below shows.
    const std::string single = document_text(run(repo.path(), PipelineOptions{1, nullptr, {}}));
    // Guards against a vacuous pass: if no symbols were found, every thread count would agree
    // trivially.
    EXPECT_NE(single.find("\"symbols\":[{"), std::string::npos);
    for (unsigned threads : {2u, 3u, 8u})
        EXPECT_EQ(document_text(run(repo.path(), PipelineOptions{threads, nullptr, {}})), single) << threads;
}

// The callback gets done and total. With one thread and with four, the last report must be 30 of
// 30, since only the Python files count toward the total.
TEST(ParsingPhase, FileProgressEndsWithEveryFileDone) {
    TempRepo repo;
    for (int i = 0; i < 30; ++i) repo.write("m" + std::to_string(i) + ".py", "def f(): 0\n");
    repo.write("notes.md", "text\n");  // no analyzer: not counted
    for (unsigned threads : {1u, 4u}) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
        run(repo.path(), PipelineOptions{threads, nullptr, [&](std::uint64_t done, std::uint64_t total) {
                                             seen.emplace_back(done, total);
                                         }});
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t{30}, std::uint64_t{30}));
        // Strict increase means no count is reported twice or out of order, even while four
        // workers finish files at the same time.
        for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1].first, seen[i].first);
    }
}

// Every progress report requests a stop, so the run must throw AnalysisStopped before all 200
// files are reported, with one thread and with four. The exception reaching the test means
// run_pipeline returned.
TEST(ParsingPhase, StopDuringParsingThrowsAndJoinsWorkers) {
    TempRepo repo;
    for (int i = 0; i < 200; ++i) repo.write("m" + std::to_string(i) + ".py", "def f(): g()\ndef g(): f()\n");
    for (unsigned threads : {1u, 4u}) {
        StopSignal stop;
        std::uint64_t last = 0;
        PipelineOptions options{threads, &stop, [&](std::uint64_t done, std::uint64_t) {
                                    last = done;
                                    // The stop is requested from inside the file progress report,
                                    // so parsing itself has to notice it between files.
                                    stop.request();
                                }};
        AnalysisConfig config;
        config.repo_path = repo.path();
        EXPECT_THROW(run_pipeline(config, {}, options), AnalysisStopped) << threads;
        EXPECT_LT(last, 200u);
    }
}

// For each of the six phase names, a stop requested while that phase is being reported must throw
// before the run goes further. The last name reported is therefore that phase.
TEST(ParsingPhase, StopAskedByTheProgressReportEndsTheRunBeforeThePhase) {
    TempRepo repo;
    repo.write("a.py", "def f(): g()\ndef g(): f()\n");
    for (const std::string phase : {"structure", "parsing", "imports", "calls", "communities", "processes"}) {
        StopSignal stop;
        std::vector<std::string> reported;
        auto report = [&](std::string_view name, std::string_view) {
            reported.emplace_back(name);
            if (name == phase) stop.request();
        };
        AnalysisConfig config;
        config.repo_path = repo.path();
        EXPECT_THROW(run_pipeline(config, report, PipelineOptions{1, &stop, {}}), AnalysisStopped) << phase;
        EXPECT_EQ(reported.back(), phase);
    }
}

}  // namespace
}  // namespace tessaron
