#pragma once
// Test support: parse a source text with a grammar and keep tree and text alive.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <tree_sitter/api.h>

#include "languages/mod.h"

namespace tessaron::testing {

class Parsed {
public:
    Parsed(const TSLanguage* language, std::string source) : source_(std::move(source)) {
        parser_ = ts_parser_new();
        if (language && ts_parser_set_language(parser_, language))
            tree_ = ts_parser_parse_string(parser_, nullptr, source_.data(), static_cast<uint32_t>(source_.size()));
    }
    ~Parsed() {
        if (tree_) ts_tree_delete(tree_);
        ts_parser_delete(parser_);
    }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
    bool ok() const { return tree_ != nullptr; }
    TSNode root() const { return ts_tree_root_node(tree_); }
    std::string_view source() const { return source_; }
    // The tree as an S-expression, handy in failure messages.
    std::string sexp() const {
        char* s = ts_node_string(root());
        std::string out(s);
        free(s);
        return out;
    }

private:
    std::string source_;
    TSParser* parser_ = nullptr;
    TSTree* tree_ = nullptr;
};

// (name, kind, parent) of each symbol, in order.
using Outline = std::vector<std::tuple<std::string, std::string, std::optional<std::string>>>;
inline Outline outline(const std::vector<Symbol>& symbols) {
    Outline out;
    for (const auto& s : symbols) out.emplace_back(s.name, std::string(display(s.kind)), s.parent);
    return out;
}

// (caller, callee, receiver) of each call site, in order.
using CallList = std::vector<std::tuple<std::string, std::string, std::optional<std::string>>>;
inline CallList call_list(const std::vector<CallSite>& calls) {
    CallList out;
    for (const auto& c : calls) out.emplace_back(c.caller, c.callee, c.receiver);
    return out;
}

}  // namespace tessaron::testing
