/*
 * Checks the JSON writer and the metadata and text helpers it uses. The number and string helpers
 * run the writers on single values, and each case compares the result with an exact text. The
 * document tests fill a CodeGraph, turn it into a ResultDocument with build_document, encode it
 * with encode_json, and look for exact record fragments in the text. The position tests compare
 * the symbol index tables that build_document makes, in both the full and the positions-only form.
 * The last tests fix RFC 3339 fractions, half-away rounding, commit lookup outside a work tree,
 * and lossy UTF-8 decoding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "output.h"
#include "text.h"

using namespace tessaron;

namespace {

// Starting from an empty buffer means the result holds only the text that write_json_number wrote
// for v.
std::string number(double v) {
    std::string out;
    write_json_number(v, out);
    return out;
}

// The expected texts below include the surrounding quotes, so write_json_string writes those as
// well as the escaped body.
std::string string(std::string_view v) {
    std::string out;
    write_json_string(v, out);
    return out;
}

}  // namespace

// Integral values keep a trailing .0 while in plain notation, so 1e15 is written in full but 1e16
// switches to an exponent. Small values such as 0.00001 and 1.25e-5 stay plain, while 1e-7 and
// 1.5e-7 use an exponent with no plus sign or zero padding. The sign of -0.0 is kept, and NaN and
// both infinities become null, since JSON has no such numbers.
TEST(JsonWriter, Numbers) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {1e-7, "1e-7"},
        {1e16, "1e16"},
        {1e15, "1000000000000000.0"},
        {1234567.0, "1234567.0"},
        {0.001234, "0.001234"},
        {12.34, "12.34"},
        {0.5, "0.5"},
        {1.5e-7, "1.5e-7"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {1.25e-5, "0.0000125"},
        {123456789012345680.0, "1.2345678901234568e17"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    // Streaming the value after the assertion puts the failing input into the failure message.
    for (const auto& [value, text] : cases) EXPECT_EQ(number(value), text) << value;
}

TEST(JsonWriter, Strings) {
    // Giving string_view an explicit size keeps the NUL case's byte; a view built from that
    // literal alone would stop at the NUL and be empty.
    const std::pair<std::string_view, const char*> cases[] = {
        {"a\tb", "\"a\\tb\""},
        {std::string_view("\x01", 1), "\"\\u0001\""},
        {"\x1b", "\"\\u001b\""},
        {"\xc3\xa9", "\"\xc3\xa9\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\b\f\n\r\x7f", "\"\\b\\f\\n\\r\x7f\""},
        {std::string_view("\0", 1), "\"\\u0000\""},
        // Bytes that are not UTF-8 never reach the text: each maximal invalid part becomes U+FFFD.
        {"a\xff" "b\xe2\x82", "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\""},
        // Escapes and replacements between runs of plain text and whole multi-byte characters.
        {"\xf0\x9f\x98\x80x\xc3\"\xc3\xa9\n", "\"\xf0\x9f\x98\x80x\xef\xbf\xbd\\\"\xc3\xa9\\n\""},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(string(value), text);
}

// Metadata keys keep their insertion order (b before a), and there is no whitespace anywhere.
// Every top-level section is written even when the graph is empty. The unsigned 1 is written
// without the .0 that a double 1.0 gets.
TEST(JsonWriter, EmptyDocumentIsCompactAndOrdered) {
    CodeGraph graph;
    std::string out;
    JsonObject meta;
    meta.emplace_back("b", JsonValue{std::uint64_t{1}});
    meta.emplace_back("a", JsonValue{nullptr});
    encode_json(build_document(std::move(meta), {}, std::move(graph)), out);
    EXPECT_EQ(out,
              "{\"version\":\"1.0\",\"metadata\":{\"b\":1,\"a\":null},\"stats\":{},\"structure\":{\"files\":[],"
              "\"folders\":[]},\"symbols\":[],\"imports\":{\"file_imports\":[],\"project_references\":[],"
              "\"package_references\":[]},\"calls\":[],\"communities\":[],\"processes\":[]}");
}

// Empty optionals are written as explicit nulls rather than left out. Each record's keys come in
// the order the fragments show, which is not the order in which the SymbolNode initializer lists
// its values.
TEST(JsonWriter, RecordsKeepKeyOrderAndNulls) {
    CodeGraph graph;
    graph.add_file(FileNode{"x.md", std::nullopt, 3, 0});
    graph.add_symbol(SymbolNode{"a.py:f", "f", "Function", "a.py", "public", std::nullopt, std::nullopt,
                                std::vector<std::pair<std::string, std::string>>{{"p", "int"}}, 1, true});
    graph.add_call_edge(CallEdge{"a.py:f", "a.py:f", 1.0, "same-file", "same-file", 2});
    std::string out;
    encode_json(build_document({}, {}, std::move(graph)), out);
    EXPECT_NE(out.find("{\"path\":\"x.md\",\"language\":null,\"size\":3,\"lines\":0}"), std::string::npos);
    EXPECT_NE(out.find("{\"id\":\"a.py:f\",\"name\":\"f\",\"type\":\"Function\",\"file\":\"a.py\",\"line\":1,"
                       "\"visibility\":\"public\",\"exported\":true,\"parent\":null,\"language\":null}"),
              std::string::npos);
    // The parameter list given to the symbol appears nowhere in the encoded document.
    EXPECT_EQ(out.find("parameters"), std::string::npos);
    EXPECT_NE(out.find("{\"from\":\"a.py:f\",\"to\":\"a.py:f\",\"confidence\":1.0,\"tier\":\"same-file\","
                       "\"reason\":\"same-file\",\"line\":2}"),
              std::string::npos);
}

// The rvalue overload of encode_json must produce byte-identical text to the const one. The
// invalid byte in one symbol field and the double metadata value run both routes through the
// lossy-string and number paths.
TEST(JsonWriter, ConsumingEncoderWritesTheSameText) {
    CodeGraph graph;
    graph.add_folder(FolderNode{"", 1});
    graph.add_file(FileNode{"a.py", "Python", 3, 1});
    graph.add_symbol(SymbolNode{"a.py:f", "f", "Function", "a.py", "public", "C\xff", "Python", std::nullopt, 1, true});
    graph.add_symbol(SymbolNode{"a.py:g", "g", "Function", "a.py", "internal", std::nullopt, "Python", std::nullopt, 2,
                                false});
    graph.add_call_edge(CallEdge{"a.py:f", "a.py:g", 0.5, "C", "fuzzy-unique", 2});
    graph.add_file_import(FileImport{"a.py", "a.py", "import \"a\""});
    graph.add_community(CommunityRecord{"community_0", "A", {"a.py:f", "a.py:g"}, 0.5, "Python"});
    graph.add_process(ProcessRecord{"process_0", "a.py:f", "a.py:g", {"a.py:f", "a.py:g"}, "intra_community", 0.5});
    JsonObject meta;
    meta.emplace_back("n", JsonValue{1.5});
    ResultDocument document = build_document(std::move(meta), {}, std::move(graph));
    std::string whole, consumed;
    encode_json(document, whole);
    encode_json(std::move(document), consumed);
    EXPECT_EQ(consumed, whole);
    // Reading the document after the move is intended: the consuming encoder is expected to have
    // taken these vectors, and their emptiness is what is checked.
    EXPECT_TRUE(document.symbols.empty() && document.calls.empty() && document.communities.empty());
}

// build_document records symbol indexes for call ends, community members and process steps, and
// uses kNoSymbol for an id that is no symbol, such as the file node id file:a.py. In
// positions-only form, the string ids those indexes cover are cleared.
TEST(JsonWriter, RecordsNameSymbolsByPosition) {
    // Two symbols after a file node; a call, a community and a process that also name the file.
    const auto graph_of = [] {
        CodeGraph graph;
        graph.add_file(FileNode{"a.py", "Python", 3, 1});
        graph.add_symbol(SymbolNode{"a.py:f", "f", "Function", "a.py", "public", std::nullopt, "Python",
                                    std::nullopt, 1, true});
        graph.add_symbol(SymbolNode{"a.py:g", "g", "Function", "a.py", "public", std::nullopt, "Python",
                                    std::nullopt, 2, true});
        graph.add_call_edge(CallEdge{"a.py:g", "a.py:f", 1.0, "A", "same-file", 2});
        graph.add_call_edge(CallEdge{"a.py:f", "file:a.py", 1.0, "A", "same-file", 1});
        graph.add_community(CommunityRecord{"community_0", "A", {"a.py:f", "a.py:g"}, 0.5, "Python"});
        graph.add_community(CommunityRecord{"community_1", "B", {"a.py:g", "file:a.py"}, 0.5, "Python"});
        graph.add_process(ProcessRecord{"process_0", "a.py:g", "a.py:f", {"a.py:g", "a.py:f"}, "intra_community", 1});
        return graph;
    };
    const ResultDocument whole = build_document({}, {}, graph_of());
    // positions_only asks for the lean form; the loop below expects it to report the same
    // positions as the full document.
    const ResultDocument lean = build_document({}, {}, graph_of(), nullptr, nullptr, /*positions_only=*/true);
    for (const ResultDocument* doc : {&whole, &lean}) {
        EXPECT_TRUE(doc->positions.given);
        // Indexes follow insertion order, so a.py:f is 0 and a.py:g is 1. The call g to f
        // therefore gives from 1 and to 0.
        EXPECT_EQ(doc->positions.call_from, (std::vector<std::uint32_t>{1, 0}));
        EXPECT_EQ(doc->positions.call_to, (std::vector<std::uint32_t>{0, kNoSymbol}));
        // community_0 was given f then g and comes back as 1, 0; community_1's file id has no
        // symbol and becomes kNoSymbol.
        EXPECT_EQ(doc->positions.members,
                  (std::vector<std::vector<std::uint32_t>>{{1, 0}, {kNoSymbol, 1}}));  // newest member first
        EXPECT_EQ(doc->positions.steps, (std::vector<std::vector<std::uint32_t>>{{1, 0}}));
    }
    EXPECT_EQ(whole.calls[1].to, "file:a.py");
    // The full document's member ids are reversed the same way as their positions.
    EXPECT_EQ(whole.communities[0].members, (std::vector<std::string>{"a.py:g", "a.py:f"}));
    // Only what is not a symbol keeps its id: every id of a record that lists one.
    EXPECT_TRUE(lean.calls[0].from.empty() && lean.calls[0].to.empty() && lean.calls[1].from.empty());
    EXPECT_EQ(lean.calls[1].to, "file:a.py");
    EXPECT_TRUE(lean.communities[0].members.empty() && lean.processes[0].steps.empty());
    EXPECT_EQ(lean.communities[1].members, (std::vector<std::string>{"file:a.py", "a.py:g"}));
    // entry has no position entry, so it keeps its id even in the lean form, while steps are
    // cleared.
    EXPECT_EQ(lean.processes[0].entry, "a.py:g");
}

// The fraction uses the fewest of 0, 3, 6 or 9 digits that hold the nanoseconds exactly: 481000000
// gives .481, 481516000 gives .481516, and 481516001 needs all nine. Zero drops the fraction.
TEST(Metadata, TimeFractionRule) {
    // 2026-03-05T09:07:02
    const std::int64_t t = 1772701622;
    EXPECT_EQ(format_rfc3339(t, 0), "2026-03-05T09:07:02+00:00");
    EXPECT_EQ(format_rfc3339(t, 481000000), "2026-03-05T09:07:02.481+00:00");
    EXPECT_EQ(format_rfc3339(t, 481516000), "2026-03-05T09:07:02.481516+00:00");
    EXPECT_EQ(format_rfc3339(t, 481516001), "2026-03-05T09:07:02.481516001+00:00");
}

// Exact halves round away from zero on both sides, so 0.25 and -0.25 become 0.3 and -0.3 rather
// than the even digit. EXPECT_DOUBLE_EQ allows for the fact that 0.3 and 1234.6 have no exact
// binary form.
TEST(Metadata, RoundingHalfAwayFromZero) {
    EXPECT_DOUBLE_EQ(round_to(1234.56, 1), 1234.6);
    EXPECT_DOUBLE_EQ(round_to(0.25, 1), 0.3);
    EXPECT_DOUBLE_EQ(round_to(-0.25, 1), -0.3);
    EXPECT_DOUBLE_EQ(round_to(0.12345, 3), 0.123);
}

// A path that does not exist yields an empty optional rather than an exception or an empty hash
// string.
TEST(Metadata, CommitHashOutsideAWorkTreeIsAbsent) {
    EXPECT_FALSE(read_commit_hash("/nonexistent/dir/for/sure").has_value());
}

// An encoded surrogate is replaced byte by byte, three replacements for three bytes, while a
// truncated four-byte sequence becomes a single replacement. Trimming removes multi-byte
// whitespace as well as ASCII whitespace from both ends. The case-insensitive compare is false
// when the lengths differ.
TEST(Text, LossyDecodingAndTrimming) {
    EXPECT_EQ(to_text_lossy("ok"), "ok");
    EXPECT_EQ(to_text_lossy("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // surrogates
    EXPECT_EQ(to_text_lossy("\xf0\x9f\x98"), "\xef\xbf\xbd");                       // truncated
    EXPECT_EQ(trim_unicode_whitespace("\xe3\x80\x80 abc\n\xc2\xa0"), "abc");
    EXPECT_TRUE(equals_ignore_ascii_case("Python", "pYTHON"));
    EXPECT_FALSE(equals_ignore_ascii_case("C#", "c"));
}
