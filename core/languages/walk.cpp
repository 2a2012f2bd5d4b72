/*
 * Implements the shared tree-walking helpers: grammar-resolved kind bitmaps, source slices that
 * stay inside the text, UTF-8 checks, child search by kind, the qualified-callee rule, and
 * builders for symbols and call sites. The readable_* variants pass text through is_valid_utf8, so
 * empty or malformed names yield nothing instead of a bad name. SymbolSink::add numbers ids from
 * its running count, so ids follow the order of the add calls.
 */
#include "languages/walk.h"

#include "text.h"

namespace tessaron {

// 1024 words of 64 bits give 65536 bits, one for every 16-bit TSSymbol, so contains never indexes
// past the end; symbol 130 lives in word 2, bit 2.
KindSet::KindSet(const TSLanguage* language, std::initializer_list<std::string_view> kinds)
    : language_(language), bits_(std::size_t{1} << 10, 0) {
    // With no language every bit stays clear and contains is false for every node.
    if (!language) return;
    auto mark = [&](TSSymbol symbol) {
        const char* name = ts_language_symbol_name(language, symbol);
        if (!name) return;
        // Each symbol whose name equals a listed kind gets its bit, so several symbols sharing one
        // name are all marked.
        for (const std::string_view kind : kinds)
            if (kind == name) bits_[symbol >> 6] |= std::uint64_t{1} << (symbol & 63);
    };
    const std::uint32_t count = ts_language_symbol_count(language);
    // The loop stops below 0xfffe so the two error symbols are marked once, explicitly, below.
    for (std::uint32_t symbol = 0; symbol < count && symbol < 0xfffe; ++symbol) mark(static_cast<TSSymbol>(symbol));
    // The built-in error symbols lie outside the grammar's own range.
    mark(static_cast<TSSymbol>(0xfffe));
    mark(static_cast<TSSymbol>(0xffff));
}

GrammarKinds::GrammarKinds(std::initializer_list<const TSLanguage*> languages,
                           std::initializer_list<std::string_view> kinds) {
    for (const TSLanguage* language : languages)
        if (language) sets_.emplace_back(language, kinds);
}

const KindSet* GrammarKinds::of(TSNode root) const {
    // The grammar is matched by pointer identity; the first set built for it wins.
    if (ts_node_is_null(root)) return nullptr;
    const TSLanguage* language = ts_node_language(root);
    for (const KindSet& set : sets_)
        if (set.language() == language) return &set;
    return nullptr;
}

bool is_any_kind(TSNode node, std::initializer_list<std::string_view> kinds) {
    const std::string_view k = kind_of(node);
    for (auto kind : kinds)
        if (k == kind) return true;
    return false;
}

std::string_view node_text(TSNode node, std::string_view source) {
    if (ts_node_is_null(node)) return {};
    const std::uint32_t start = ts_node_start_byte(node);
    const std::uint32_t end = ts_node_end_byte(node);
    // A start past the source or an empty range gives empty text; the end is clamped, so start 5,
    // end 20 over 12 bytes gives 7 bytes.
    if (start >= source.size() || end <= start) return {};
    return source.substr(start, std::min<std::size_t>(end, source.size()) - start);
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t invalid_len = 0;
        const std::size_t len = utf8_sequence_length(text, i, invalid_len);
        // A zero length marks an invalid sequence; empty text has no sequences and counts as
        // valid.
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::optional<TSNode> first_child_of_kind(TSNode node, std::string_view kind) {
    std::optional<TSNode> found;
    for_each_child(node, [&](TSNode child) {
        // Only the first match is kept, though the remaining children are still visited.
        if (!found && is_kind(child, kind)) found = child;
    });
    return found;
}

std::optional<TSNode> first_child_of_kinds(TSNode node, std::initializer_list<std::string_view> kinds) {
    std::optional<TSNode> found;
    for_each_child(node, [&](TSNode child) {
        if (!found && is_any_kind(child, kinds)) found = child;
    });
    return found;
}

std::vector<std::string_view> child_texts_of_kinds(TSNode node, std::initializer_list<std::string_view> kinds,
                                                   std::string_view source) {
    std::vector<std::string_view> out;
    for_each_child(node, [&](TSNode child) {
        if (is_any_kind(child, kinds)) out.push_back(node_text(child, source));
    });
    return out;
}

std::optional<std::string_view> readable_child_text(TSNode node, std::initializer_list<std::string_view> kinds,
                                                    std::string_view source) {
    const auto child = first_child_of_kinds(node, kinds);
    if (!child) return std::nullopt;
    const std::string_view text = node_text(*child, source);
    // Empty text counts as unreadable, the same as malformed UTF-8.
    if (text.empty() || !is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<CallTarget> call_target_of_names(const std::vector<std::string_view>& names) {
    if (names.empty()) return std::nullopt;
    // Names {"a", "b", "c"} give callee "c" and receiver "b"; earlier names are dropped.
    CallTarget target{names.back(), std::nullopt};
    if (names.size() >= 2) target.receiver = names[names.size() - 2];
    return target;
}

std::optional<CallTarget> qualified_call_target(TSNode node, std::initializer_list<std::string_view> kinds,
                                                std::string_view source) {
    return call_target_of_names(child_texts_of_kinds(node, kinds, source));
}

std::optional<CallTarget> readable_call_target(std::optional<CallTarget> target) {
    if (!target || target->callee.empty() || !is_valid_utf8(target->callee)) return std::nullopt;
    // A malformed receiver is dropped alone, so the call still resolves by callee.
    if (target->receiver && !is_valid_utf8(*target->receiver)) target->receiver.reset();
    return target;
}

std::string_view trim(std::string_view text) {
    // Only ASCII white space is trimmed; multi-byte Unicode spaces stay.
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && ws(text.front())) text.remove_prefix(1);
    while (!text.empty() && ws(text.back())) text.remove_suffix(1);
    return text;
}

std::string statement_text(std::string_view text) {
    while (!text.empty() && text.back() == ';') text.remove_suffix(1);
    return std::string(trim(text));
}

Symbol* SymbolSink::add(TSNode node, std::string_view name, SymbolKind kind, Visibility visibility,
                        bool exported, const std::optional<std::string>& parent) {
    // A rejected name consumes no id, so pending ids stay consecutive.
    if (name.empty() || !is_valid_utf8(name)) return nullptr;
    Symbol s;
    // The id comes from the count before insertion: the third symbol added gets "_pending_2".
    s.id = "_pending_" + std::to_string(symbols_.size());
    s.name = std::string(name);
    s.kind = kind;
    s.file = std::string(path_);
    s.line = line_of(node);
    s.byte_range = std::make_pair(std::uint64_t{ts_node_start_byte(node)}, std::uint64_t{ts_node_end_byte(node)});
    s.visibility = visibility;
    s.exported = exported;
    s.parent = parent;
    s.language = std::string(language_);
    symbols_.push_back(std::move(s));
    // The pointer is into the vector, so a later add may reallocate it; fill the symbol before the
    // next add.
    return &symbols_.back();
}

bool is_builtin_call(const BuiltinSet& builtins, std::string_view callee,
                     const std::optional<std::string_view>& receiver, std::string_view separator) {
    if (builtins.contains(callee)) return true;
    if (!receiver) return false;  // the second test repeats the callee alone
    std::string joined;
    joined.reserve(receiver->size() + separator.size() + callee.size());
    // Receiver "os", separator "." and callee "exit" give "os.exit".
    joined.append(*receiver).append(separator).append(callee);
    return builtins.contains(std::string_view(joined));
}

CallSite make_call_site(std::string_view path, std::string_view caller, const CallTarget& target, TSNode node) {
    CallSite site;
    site.file = std::string(path);
    site.caller = std::string(caller);
    site.callee = std::string(target.callee);
    if (target.receiver) site.receiver = std::string(*target.receiver);
    site.line = line_of(node);
    // The start byte locates the call within the line, telling apart calls on the same line.
    site.start_byte = ts_node_start_byte(node);
    return site;
}

}  // namespace tessaron
