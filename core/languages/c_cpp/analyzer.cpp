// C and C++: functions and global declarations, structs, enums, typedefs (and, for C++,
// classes and namespaces), #include directives, and calls. Both analyzers share the
// import and call extractors; the C++ symbol walk runs the C walk first at every level.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "languages/builtins.h"
#include "languages/imports.h"
#include "languages/c_cpp/resolution.h"
#include "languages/c_cpp/type_facts.h"
#include "languages/mod.h"
#include "languages/walk.h"

namespace tessaron {
namespace {

// The name a function definition or declaration declares: the first child that is an
// identifier, a function declarator with an identifier child, or a pointer declarator
// searched the same way. Qualified, reference and parenthesised declarators give none.
std::optional<std::string_view> declarator_search(TSNode node, std::string_view source, std::size_t depth) {
    // The first child that yields a non-empty name wins, and the `found` check makes every later
    // child a no-op. Example: in `char *dup(const char *s)` the pointer_declarator child is
    // searched one level deeper, and its function_declarator's identifier gives dup. In `int a,
    // b;` only a is found.
    std::optional<std::string_view> found;
    for_each_child(node, [&](TSNode child) {
        if (found) return;
        const std::string_view k = kind_of(child);
        std::optional<std::string_view> name;
        if (k == "identifier") {
            name = node_text(child, source);
        } else if (k == "function_declarator") {
            if (const auto id = first_child_of_kind(child, "identifier")) name = node_text(*id, source);
        } else if (k == "pointer_declarator" && depth + 1 < kMaxDeclarationDepth) {
            name = declarator_search(child, source, depth + 1);
        }
        if (name && !name->empty()) found = name;
    });
    return found;
}

// Adds the checks the search skips: an empty name or one that is not valid UTF-8 gives none, so no
// symbol is made from it.
std::optional<std::string_view> declarator_name(TSNode node, std::string_view source) {
    const auto found = declarator_search(node, source, 0);
    if (!found || found->empty() || !is_valid_utf8(*found)) return std::nullopt;
    return found;
}

// Gives the tag of a struct, enum or class specifier. An anonymous `struct { ... }` has no
// type_identifier child and gives none.
std::optional<std::string_view> type_name(TSNode node, std::string_view source) {
    const auto child = first_child_of_kind(node, "type_identifier");
    if (!child) return std::nullopt;
    return node_text(*child, source);
}

// A typedef is named by its declarator; a type identifier in the type position (the
// aliased type, as in `typedef base_t alias_t;`) is not the typedef's name.
std::optional<std::string_view> typedef_name(TSNode node, std::string_view source) {
    // Takes the first type_identifier that is not in the `type` field. Example: `typedef struct
    // node node_t;` has its struct in `type` and node_t as the declarator, giving node_t; in
    // `typedef base_t alias_t;` base_t sits in `type` and is passed over.
    std::optional<std::string_view> found;
    for_each_child_with_field(node, [&](TSNode child, const char* field_name) {
        if (found || !is_kind(child, "type_identifier")) return;
        if (field_name && std::string_view(field_name) == "type") return;
        found = node_text(child, source);
    });
    return found;
}

// Includes the else and elif branches, so declarations in every branch of an #if chain are walked.
bool is_conditional_block(TSNode node) {
    return is_any_kind(node, {"preproc_if", "preproc_ifdef", "preproc_else", "preproc_elif"});
}

// The C walk over the children of `container`, entering conditional-compilation blocks.
void c_walk(TSNode container, std::string_view source, const std::optional<std::string>& parent,
            std::size_t depth, SymbolSink& sink) {
    // Definitions and declarations both keep the default kind Function, whatever they declare.
    // Conditional blocks are entered with the same parent, one level deeper, until
    // kMaxDeclarationDepth is reached. Every other kind of node is skipped without descending into
    // it.
    for_each_child(container, [&](TSNode child) {
        const std::string_view k = kind_of(child);
        std::optional<std::string_view> name;
        SymbolKind kind = SymbolKind::Function;
        if (k == "function_definition" || k == "declaration") {
            name = declarator_name(child, source);
        } else if (k == "struct_specifier") {
            name = type_name(child, source);
            kind = SymbolKind::Struct;
        } else if (k == "enum_specifier") {
            name = type_name(child, source);
            kind = SymbolKind::Enum;
        } else if (k == "type_definition") {
            name = typedef_name(child, source);
            kind = SymbolKind::Typedef;
        } else if (is_conditional_block(child)) {
            if (depth + 1 < kMaxDeclarationDepth) c_walk(child, source, parent, depth + 1, sink);
            return;
        } else {
            return;
        }
        if (name) sink.add(child, *name, kind, Visibility::Public, true, parent);
    });
}

// The C++ extractor: the C walk, then classes and namespaces at the same level; a
// namespace's body is processed by the whole extractor with the namespace as parent.
void cpp_walk(TSNode container, std::string_view source, const std::optional<std::string>& parent,
              std::size_t depth, SymbolSink& sink) {
    // Because the C walk runs first, functions, structs and typedefs inside a namespace body are
    // found too. A class is added without looking into its body. An anonymous namespace has no
    // namespace_identifier and is skipped with its contents, and a namespace the sink refuses is
    // not entered.
    c_walk(container, source, parent, depth, sink);
    for_each_child(container, [&](TSNode child) {
        if (is_kind(child, "class_specifier")) {
            if (const auto name = type_name(child, source))
                sink.add(child, *name, SymbolKind::Class, Visibility::Public, true, parent);
        } else if (is_kind(child, "namespace_definition")) {
            const auto id = first_child_of_kind(child, "namespace_identifier");
            if (!id) return;
            const std::string_view name = node_text(*id, source);
            if (!sink.add(child, name, SymbolKind::Namespace, Visibility::Public, true, parent)) return;
            if (depth + 1 >= kMaxDeclarationDepth) return;
            // The parent is only the innermost namespace's name: in `namespace a { namespace b {
            // void f(); } }` the parent of f is "b".
            const std::optional<std::string> inner{std::string(name)};
            for_each_child(child, [&](TSNode body) {
                if (is_kind(body, "declaration_list")) cpp_walk(body, source, inner, depth + 1, sink);
            });
        }
    });
}

// The typed mode's symbols beyond those of the C++ walk: methods, constructors, destructors
// and operators of classes and structs (in-class and out-of-line), nested classes, and the
// functions and classes of extern "C" blocks, anonymous namespaces and templates. A member's
// parent is its class's path after the innermost namespace ("ns.T", "ns.Outer.Inner"), so
// that its id follows its class's. Text under `#if 0` gives none.
class CppMemberWalk {
public:
    // Records where every symbol of the C++ walk starts, so the member walk adds nothing at a node
    // that already became a symbol. Symbols without a byte range are not recorded and cannot be
    // matched.
    CppMemberWalk(std::string_view source, std::string_view path, std::span<const Symbol> known)
        : source_(source), sink_(path, "C++") {
        for (const Symbol& s : known)
            if (s.byte_range) known_.insert(s.byte_range->first);
    }

    // Starts at the root with no namespace and no class, and returns only the symbols this walk
    // made.
    std::vector<Symbol> run(TSNode root) {
        container(root, {}, {}, 0);
        return sink_.take();
    }

private:
    // `space`: the innermost named namespace; `cls`: the class path ("Outer.Inner") whose body this is.
    void container(TSNode node, const std::string& space, const std::string& cls, std::size_t depth) {
        // Every level of nesting, class bodies and template wrappers included, counts toward
        // kMaxDeclarationDepth, and items deeper than that are dropped.
        if (depth >= kMaxDeclarationDepth) return;
        for_each_child(node, [&](TSNode child) { item(child, space, cls, depth + 1); });
    }

    // Examples: ("", "") gives no parent, ("ns", "") gives "ns", ("", "T") gives "T", and ("ns",
    // "Outer.Inner") gives "ns.Outer.Inner".
    std::optional<std::string> parent_of(const std::string& space, const std::string& cls) const {
        if (space.empty() && cls.empty()) return std::nullopt;
        if (space.empty()) return cls;
        if (cls.empty()) return space;
        return space + "." + cls;
    }

    // A node whose start byte is already known gives no second symbol. The byte is recorded only
    // when the sink accepts the symbol.
    void add(TSNode node, std::string_view name, SymbolKind kind, const std::optional<std::string>& parent) {
        if (known_.contains(ts_node_start_byte(node))) return;
        if (sink_.add(node, name, kind, Visibility::Public, true, parent)) known_.insert(ts_node_start_byte(node));
    }

    // A scoped name outside a class body is an out-of-line member. `void ns::T::m()` has scope
    // ns::T, which becomes the owner "ns.T"; the segment after the last ':' is T, so m is a
    // Method, while `T::T()` is a Constructor. `T::~T()` is named ~T and counts as a Method. A
    // scoped name inside a class body gives nothing.
    void function(TSNode node, const std::string& space, const std::string& cls, bool member) {
        const auto name = cpp_function_name(field(node, "declarator"), source_);
        if (!name) return;
        if (!name->scope.empty() && !member) {
            // `R T::m()`, `T::T()`: a member of the class written before its name.
            std::string owner = name->scope;
            for (std::size_t at = owner.find("::"); at != std::string::npos; at = owner.find("::", at + 1))
                owner.replace(at, 2, ".");
            const std::string_view last = std::string_view(name->scope).substr(
                name->scope.rfind(':') == std::string::npos ? 0 : name->scope.rfind(':') + 1);
            const SymbolKind kind = last == name->name ? SymbolKind::Constructor : SymbolKind::Method;
            add(node, name->name, kind, parent_of(space, cls.empty() ? owner : cls + "." + owner));
            return;
        }
        if (!name->scope.empty()) return;
        if (!member) {
            add(node, name->name, SymbolKind::Function, parent_of(space, {}));
            return;
        }
        // The class's own name is the last segment of the path: in Outer.Inner, a member named
        // Inner is its Constructor.
        const std::string_view own = std::string_view(cls).substr(cls.rfind('.') == std::string::npos ? 0 : cls.rfind('.') + 1);
        add(node, name->name, name->name == own ? SymbolKind::Constructor : SymbolKind::Method, parent_of(space, cls));
    }

    // Forward declarations (which have no body) and unnamed classes give no symbol and are not
    // entered. A union is added as a Struct, and its members are walked with the class path
    // extended by its name.
    void class_body(TSNode specifier, const std::string& space, const std::string& cls, std::size_t depth) {
        const std::string_view name = cpp_class_name(specifier, source_);
        const TSNode body = field(specifier, "body");
        if (name.empty() || ts_node_is_null(body)) return;
        add(specifier, name, is_kind(specifier, "class_specifier") ? SymbolKind::Class : SymbolKind::Struct,
            parent_of(space, cls));
        const std::string inner = cls.empty() ? std::string(name) : cls + "." + std::string(name);
        container(body, space, inner, depth);
    }

    void item(TSNode node, const std::string& space, const std::string& cls, std::size_t depth) {
        const std::string_view k = kind_of(node);
        // True in any class body; namespaces are not looked for there.
        const bool member = !cls.empty();
        if (k == "function_definition") {
            function(node, space, cls, member);
        } else if (k == "declaration" || k == "field_declaration") {
            // `struct S { ... } s;` and a class defined inside a field declaration both come
            // through here: the specifier is walked as a class, and a function declarator, if
            // there is one, also makes a prototype.
            const TSNode type = field(node, "type");
            if (!ts_node_is_null(type) && is_any_kind(type, {"class_specifier", "struct_specifier", "union_specifier"}))
                class_body(type, space, cls, depth);
            // Prototypes: in a class body, and outside one those the C++ walk does not name.
            if (function_declarator_of(node)) function(node, space, cls, member);
        } else if (k == "class_specifier" || k == "struct_specifier" || k == "union_specifier") {
            class_body(node, space, cls, depth);
        } else if (k == "template_declaration" || k.starts_with("linkage_")) {  // templates, `extern "C"` blocks
            // `extern "C" { ... }` has a declaration_list body and is walked as a container, while
            // a single declared item as body is walked as one item. Without a body field, the
            // node's own children are walked.
            const TSNode body = field(node, "body");
            if (!ts_node_is_null(body)) {
                if (is_kind(body, "declaration_list")) container(body, space, cls, depth);
                else item(body, space, cls, depth + 1);
            } else {
                container(node, space, cls, depth);
            }
        } else if (k == "namespace_definition" && !member) {
            // `namespace a::b` is taken as b, the text after the last ':'. An anonymous namespace
            // keeps the enclosing namespace, so its members get the same parent as if they were
            // written outside it.
            const TSNode id = field(node, "name");
            std::string inner = space;
            if (!ts_node_is_null(id)) {
                const std::string_view text = node_text(id, source_);
                inner = std::string(text.substr(text.rfind(':') == std::string_view::npos ? 0 : text.rfind(':') + 1));
            }
            const TSNode body = field(node, "body");
            if (!ts_node_is_null(body)) container(body, inner, cls, depth);
        } else if (k == "preproc_if" && never_compiled(node, source_)) {
            // For an #if that never_compiled reports as never compiled, only its #else/#elif
            // alternative is walked, and the skipped branch gives no symbols.
            const TSNode alternative = field(node, "alternative");
            if (!ts_node_is_null(alternative)) item(alternative, space, cls, depth + 1);
        } else if (is_conditional_block(node) || k == "preproc_elif" || k == "preproc_else") {
            container(node, space, cls, depth);
        }
    }

    // Follows the declarator chain through pointer and reference declarators until it meets a
    // function declarator. Where a declarator has no `declarator` field, its last named child is
    // taken instead. Example: `int& get();` goes reference_declarator, then function_declarator,
    // and gives true; `int x;` stops at the identifier and gives false.
    static bool function_declarator_of(TSNode node) {
        for (TSNode d = field(node, "declarator"); !ts_node_is_null(d);) {
            const std::string_view k = kind_of(d);
            if (k == "function_declarator") return true;
            if (k != "pointer_declarator" && k != "reference_declarator") return false;
            TSNode inner = field(d, "declarator");
            if (ts_node_is_null(inner) && ts_node_named_child_count(d) > 0)
                inner = ts_node_named_child(d, ts_node_named_child_count(d) - 1);
            d = inner;
        }
        return false;
    }

    std::string_view source_;
    SymbolSink sink_;
    std::unordered_set<std::uint64_t> known_;  // where the symbols already made start
};

// True when the tree was parsed with the C++ grammar; a .h file can be parsed with either grammar,
// depending on typed_grammar.
bool is_cpp_tree(TSNode root) { return ts_node_language(root) == tree_sitter_cpp(); }

// Looks only at the root's direct children. Each include gives one import holding the file path,
// the trimmed directive text, the module and the line.
std::vector<ImportStatement> extract_includes(TSNode root, std::string_view source, std::string_view path) {
    std::vector<ImportStatement> out;
    for_each_child(root, [&](TSNode child) {
        if (!is_kind(child, "preproc_include")) return;
        std::optional<std::string_view> module;
        for_each_child(child, [&](TSNode part) {
            if (module) return;
            if (is_kind(part, "string_literal")) {
                // The path between the quotes, whole even where it reads like an escape sequence.
                if (!first_child_of_kinds(part, {"string_content", "escape_sequence"})) return;
                // The quotes are cut off by position, so the path keeps any backslashes as
                // written. A literal with neither content nor escape child, as in `#include ""`,
                // gives no module.
                std::string_view text = node_text(part, source);
                if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
                    module = text.substr(1, text.size() - 2);
            } else if (is_kind(part, "system_lib_string")) {
                // Strips angle brackets from both ends: `<sys/types.h>` gives sys/types.h.
                std::string_view text = node_text(part, source);
                while (!text.empty() && (text.front() == '<' || text.front() == '>')) text.remove_prefix(1);
                while (!text.empty() && (text.back() == '<' || text.back() == '>')) text.remove_suffix(1);
                module = text;
            }
        });
        // An include gives no import if its module is empty or not valid UTF-8, or if its
        // directive text is not valid UTF-8.
        if (!module || module->empty() || !is_valid_utf8(*module)) return;
        const std::string_view statement = trim(node_text(child, source));
        if (!is_valid_utf8(statement)) return;
        out.push_back({std::string(path), std::string(statement), std::string(*module), line_of(child)});
    });
    return out;
}

// Splits a qualified name at its last "::" outside template argument brackets, so that
// std::get<std::string> splits after std, not inside the template argument.
CallTarget split_qualified(std::string_view text) {
    // Example: `std::chrono::duration<int>::zero` splits at the last top-level `::`, giving the
    // receiver std::chrono::duration<int> and the callee zero. In `std::get<std::string>` the `::`
    // inside the brackets is skipped, giving the receiver std and the callee get<std::string>. A
    // `>` with no open `<` is ignored, and a leading `::f` splits at 0, giving f with no receiver.
    std::size_t split = std::string_view::npos;
    int angle = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') ++angle;
        else if (c == '>' && angle > 0) --angle;
        else if (c == ':' && angle == 0 && i + 1 < text.size() && text[i + 1] == ':') {
            split = i;
            ++i;
        }
    }
    if (split == std::string_view::npos) return {text, std::nullopt};
    CallTarget t{text.substr(split + 2), std::nullopt};
    if (split > 0) t.receiver = text.substr(0, split);
    return t;
}

// The call's first named child is what is called. A plain identifier gives a callee with no
// receiver, and a field expression such as `obj.f` or `p->f` goes through qualified_call_target.
// Any other form, such as a call through a parenthesised or dereferenced expression, gives no
// target.
std::optional<CallTarget> call_target(TSNode call, std::string_view source) {
    const TSNode function = ts_node_named_child(call, 0);
    if (ts_node_is_null(function)) return std::nullopt;
    const std::string_view k = kind_of(function);
    if (k == "identifier") return CallTarget{node_text(function, source), std::nullopt};
    if (k == "field_expression") return qualified_call_target(function, {"identifier", "field_identifier"}, source);
    // A qualified name is split on its text, not on its children.
    if (k == "qualified_identifier") return split_qualified(node_text(function, source));
    return std::nullopt;
}

std::vector<CallSite> extract_c_calls(TSNode root, std::string_view source, std::string_view path,
                                      const BuiltinSet& builtins, const GrammarKinds& kinds) {
    std::vector<CallSite> out;
    // A function definition names the caller for every call inside it, and if its name cannot be
    // read those calls are attributed to the module. All other nodes keep their enclosing caller.
    auto decide = [&](TSNode node) {
        if (!is_kind(node, "function_definition")) return CallerDecision::inherit();
        const auto name = declarator_name(node, source);
        return name ? CallerDecision::named(*name) : CallerDecision::module();
    };
    walk_with_caller(root, decide, [&](TSNode node, std::string_view caller) {
        if (!is_kind(node, "call_expression")) return;
        // Targets that readable_call_target rejects, and built-in names checked with "." as the
        // separator, are dropped before any call site is made.
        const auto target = readable_call_target(call_target(node, source));
        if (!target) return;
        if (is_builtin_call(builtins, target->callee, target->receiver, ".")) return;
        out.push_back(make_call_site(path, caller, *target, node));
    }, kinds.of(root));
    return out;
}

// Quoted includes: next to the including file, then from the root.
std::optional<std::string> resolve_include(const ImportLookup& lookup, std::string_view file, std::string_view statement,
                                           std::string_view module) {
    // Any '<' in the directive marks an angle-bracket include, which is never resolved to a
    // repository file. Example: `#include "util.h"` in src/x.c tries src/util.h (under the file's
    // directory, normalised), then util.h from the root, and the first one the lookup knows wins.
    // A file at the root tries util.h directly.
    if (statement.find('<') != std::string_view::npos) return std::nullopt;
    const std::string_view dir = parent_dir(file);
    std::string first = dir.empty() ? std::string(module) : normalize_path(under(dir, module));
    if (lookup.known(first)) return first;
    std::string second = normalize_path(module);
    if (lookup.known(second)) return second;
    return std::nullopt;
}

// Serves .c and .h files. The name mode parses them with the C grammar, but the typed mode may
// parse a header as C++, so symbol and type-fact extraction check which grammar produced the tree.
class CAnalyzer : public LanguageAnalyzer {
public:
    std::span<const std::string_view> extensions() const override {
        static constexpr std::string_view exts[] = {"c", "h"};
        return exts;
    }
    std::string_view language_name() const override { return "C"; }
    const TSLanguage* grammar() const override { return tree_sitter_c(); }
    std::vector<Symbol> extract_symbols(TSNode root, std::string_view source, std::string_view path) const override {
        // A header the typed mode reads as C++ (see typed_grammar).
        if (is_cpp_tree(root)) {
            SymbolSink sink(path, "C++");
            cpp_walk(root, source, std::nullopt, 0, sink);
            return sink.take();
        }
        SymbolSink sink(path, language_name());
        c_walk(root, source, std::nullopt, 0, sink);
        return sink.take();
    }
    // A header holding C++ syntax is read as C++ in the typed mode; the name mode reads
    // every header as C.
    const TSLanguage* typed_grammar(std::string_view extension, std::string_view source) const override {
        // reads_as_cpp decides from the header's text; every other extension falls back to
        // grammar_for_extension.
        if (extension == "h" && reads_as_cpp(source)) return tree_sitter_cpp();
        return grammar_for_extension(extension);
    }
    void extract_local_symbols(TSNode root, std::string_view source, std::string_view path,
                               std::vector<Symbol>& symbols) const override {
        // Only C++ trees get member symbols. The existing symbols are passed in so that none is
        // made twice, and the new ones are appended after them.
        if (ts_node_is_null(root) || !is_cpp_tree(root)) return;
        std::vector<Symbol> more = CppMemberWalk(source, path, symbols).run(root);
        for (Symbol& s : more) symbols.push_back(std::move(s));
    }
    std::vector<ImportStatement> extract_imports(TSNode root, std::string_view source,
                                                 std::string_view path) const override {
        return extract_includes(root, source, path);
    }
    std::vector<CallSite> extract_calls(TSNode root, std::string_view source, std::string_view path) const override {
        return extract_c_calls(root, source, path, builtin_calls(), call_kinds_);
    }
    const BuiltinSet& builtin_calls() const override { return c_builtin_calls(); }
    void resolve_import(ImportLookup& lookup, std::string_view file, const ImportStatement& import,
                        std::vector<std::string>& out) const override {
        // At most one path is added per include.
        if (auto target = resolve_include(lookup, file, import.statement, import.module)) out.push_back(std::move(*target));
    }
    bool has_type_facts() const override { return true; }
    ResolutionRulesFactory resolution_rules() const override { return &make_c_cpp_rules; }
    void extract_type_facts(TSNode root, std::string_view source, std::span<const Symbol> symbols,
                            TypeFacts& out) const override {
        // A header parsed as C++ filters calls with the C++ set, even though this analyzer's own
        // builtin set is the C one.
        extract_c_type_facts(root, source, symbols, is_cpp_tree(root) ? cpp_builtin_calls() : builtin_calls(),
                             is_cpp_tree(root), out);
    }

private:
    // The kinds the call walk's decide and visit look at, in both grammars.
    const GrammarKinds call_kinds_{{tree_sitter_c(), tree_sitter_cpp()}, {"function_definition", "call_expression"}};
};

// Always parses with the C++ grammar and runs the C++ walk directly. Imports, calls, include
// resolution, member symbols and type facts come from CAnalyzer, with calls filtered by the C++
// builtin set.
class CppAnalyzer final : public CAnalyzer {
public:
    std::span<const std::string_view> extensions() const override {
        static constexpr std::string_view exts[] = {"cpp", "cxx", "cc", "hpp", "hxx", "hh"};
        return exts;
    }
    std::string_view language_name() const override { return "C++"; }
    const TSLanguage* grammar() const override { return tree_sitter_cpp(); }
    std::vector<Symbol> extract_symbols(TSNode root, std::string_view source, std::string_view path) const override {
        SymbolSink sink(path, language_name());
        cpp_walk(root, source, std::nullopt, 0, sink);
        return sink.take();
    }
    const BuiltinSet& builtin_calls() const override { return cpp_builtin_calls(); }
    bool calls_members_by_bare_name() const override { return true; }
};

}  // namespace

// Exposes the file-local call_target to code outside this file, with the same results.
std::optional<CallTarget> c_call_target(TSNode call, std::string_view source) { return call_target(call, source); }

std::unique_ptr<LanguageAnalyzer> make_c_analyzer() { return std::make_unique<CAnalyzer>(); }
std::unique_ptr<LanguageAnalyzer> make_cpp_analyzer() { return std::make_unique<CppAnalyzer>(); }

}  // namespace tessaron
