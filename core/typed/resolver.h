#pragma once
// The language-neutral typed resolver: evaluates the expressions of languages/type_facts.h
// over the whole repository and turns call sites into edges.
//
//   index.cpp       the repository's scopes, types, declarations and globals; the rules of each file
//   evaluate.cpp    expressions: names, types, members, calls, elements, callback parameters
//   hierarchy.cpp   subtypes, derived types, overload groups, interfaces and their implementations
//   flows.cpp       what call sites pass to parameters, and the calls of parameters
//   resolve.cpp     a call site's target to edges, grades, and what is left to the name cascade
//
// Everything a language decides (where its names come from, how its types are written, which
// overload a call reaches, ...) is asked of the file's LanguageRules (rules.h), implemented in
// the language's folder under languages/.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "phases/call_grades.h"
#include "phases/typed_calls.h"
#include "typed/model.h"

namespace tessaron::typed {

// The resolver's tables are open to the languages' rules, which index and read them.
class Resolver {
public:
    explicit Resolver(AnalysisContext& context);
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // Adds the edges the types decide for one file's typed calls, in call order, and
    // appends the calls whose target stayed unknown to `fallback`.
    void resolve_file(const FileFacts& facts, NameFallbacks& fallback);
    // Calls of a declaration's own parameters reach the functions passed to that
    // parameter anywhere in the repository: resolved once every file has been seen.
    void finish();

    // ------------------------------------------------------------ index (index.cpp)

    void index();
    // The scope of a key (see LanguageRules::scope_key), made when new.
    std::uint32_t scope_of(std::string key);
    NodeIndex node_of(std::uint32_t file, std::uint32_t symbol) const;
    LanguageRules& rules_of(std::uint32_t file) const { return *files_[file].rules; }
    // Whether a file is one of those `rules` answer for.
    bool speaks(std::uint32_t file, const LanguageRules* rules) const { return files_[file].rules == rules; }
    // The file with this path among those `rules` answer for.
    std::optional<std::uint32_t> file_of(const std::string& path, const LanguageRules* rules) const;
    // The file's qualifiers, read by its rules when first needed.
    const FileInfo& qualified(std::uint32_t file);
    // Evaluations made while the index or the flows were incomplete are made afresh.
    void forget_evaluations();

    // ------------------------------------------------------------ evaluation (evaluate.cpp)

    Value evaluate(std::uint32_t file, std::string_view expression, int depth);
    Value local_declaration(std::uint32_t file, std::string_view index) const;
    Value callback_parameter(const Value& callee, std::string_view key, int depth);
    Value named(const Named& n, int depth);
    Value name_value(std::uint32_t file, std::string_view name, int depth);
    // A name of the file's scope, then of its qualifiers; else what its rules say of a name
    // nobody declares.
    Value scope_name(std::uint32_t file, std::string_view name, int depth);
    Value type_value(std::uint32_t file, std::string_view text, int depth);
    // A type text as a dotted path of names and members: an instance of the type it names.
    Value dotted_type(std::uint32_t file, std::string_view text, int depth);
    Value call(const Value& v, int depth);
    Value element(const Value& v, int depth);
    Value member(const Value& v, std::string_view name, int depth);
    Value type_member(std::uint32_t type, std::string_view name, int depth);

    // ------------------------------------------------------------ hierarchy (hierarchy.cpp)

    const std::vector<std::uint32_t>& subtypes(std::uint32_t type, const LanguageRules* language);
    void concrete_subtypes(std::uint32_t type, const LanguageRules* language, std::vector<std::uint32_t>& found);
    void add_overload(std::uint32_t type, std::string_view name, std::uint32_t declaration);
    const std::vector<std::uint32_t>* overloads_of(std::uint32_t type, std::string_view name) const;
    const std::vector<std::uint32_t>* overloads(std::uint32_t declaration) const;
    const std::vector<std::uint32_t>& derived(std::uint32_t type);
    std::vector<std::uint32_t> derived_members(std::uint32_t type, std::string_view name);
    void interface_methods(std::uint32_t type, std::vector<std::string_view>& out, int depth);
    const std::vector<std::uint32_t>& implementations(std::uint32_t interface);

    // ------------------------------------------------------------ parameter flows (flows.cpp)

    struct Parameter {
        std::uint32_t declaration = kNone;  // global index
        std::string position;              // "#" + position
        std::string_view name;
    };
    struct Deferred {
        NodeIndex from;
        std::uint32_t declaration;
        std::string position;  // "#" + position
        std::string_view name;
        std::uint64_t line;
    };
    Parameter parameter(std::uint32_t file, std::string_view step) const;
    Value argument_value(std::uint32_t file, std::string_view step) const;
    void note_flows(std::uint32_t file, const std::vector<TypedCall>& calls, std::size_t index);
    Value callee_of(std::uint32_t file, const TypedCall& call);
    void collect_flows();
    void forward_called_parameters();
    static bool involves_parameter(const std::vector<TypedCall>& calls, std::size_t index);
    static bool forwarded_parameter(const TypedCall& call);
    bool passed_to_call(std::uint32_t file, const std::vector<TypedCall>& calls, std::size_t index);
    Value target_value(std::uint32_t file, const TypedCall& call);

    // ------------------------------------------------------------ resolution (resolve.cpp)

    void add(NodeIndex from, std::uint32_t declaration, const CallGrade& grade, std::uint64_t line);
    void resolve(std::uint32_t file, NodeIndex from, const TypedCall& call, NameFallbacks& fallback);
    // The grade of a call reaching a function: through a module or package, by a bare name
    // (the file's own, its scope's, an import), else on a receiver.
    const CallGrade& function_grade(std::uint32_t file, const TypedCall& call, const Value& owner,
                                    std::uint32_t declaration, bool single_step) const;

    // ------------------------------------------------------------ tables

    AnalysisContext& context_;
    CodeGraph& graph_;
    // The rules of each language met, in the order met.
    std::vector<std::unique_ptr<LanguageRules>> rules_;
    std::vector<FileInfo> files_;
    std::unordered_map<std::string_view, std::uint32_t, BuiltinHash, std::equal_to<>> file_index_;
    std::unordered_map<std::string, std::uint32_t> scope_of_key_;
    std::vector<Scope> scopes_;
    std::vector<TypeInfo> types_;
    std::vector<DeclInfo> declarations_;
    std::vector<GlobalInfo> globals_;
    std::vector<Memo> result_memo_;
    std::vector<Value> results_;
    std::vector<Memo> global_memo_;
    std::vector<Value> global_values_;
    // Method name -> the types that declare a method of that name, in declaration order.
    std::unordered_map<std::string_view, std::vector<std::uint32_t>, BuiltinHash, std::equal_to<>> method_owners_;
    std::vector<std::uint32_t> declaration_base_;  // per file: the index of its first declaration
    // Per declaration: the functions, instances and classes passed to its parameters, by
    // "#" + position or keyword, in call order.
    std::unordered_map<std::uint32_t, std::vector<std::pair<std::string_view, Value>>> flows_;
    std::vector<Deferred> deferred_;
    // (declaration, "#" + position or name) of the parameters the declarations call.
    std::set<std::pair<std::uint32_t, std::string>> called_parameters_;
    bool flows_changed_ = false;
    std::pair<const TypedCall*, Value> passed_callee_{nullptr, {}};  // the last callee passed_to_call evaluated
    // Per type: its direct subtypes, for the languages in subtypes_gathered_.
    std::vector<std::vector<std::uint32_t>> subtypes_;
    std::vector<const LanguageRules*> subtypes_gathered_;
    // Overloads: the groups, each declaration's group, and the group of each type index +
    // "\n" + name.
    std::vector<std::vector<std::uint32_t>> overloads_;
    std::unordered_map<std::uint32_t, std::uint32_t> overload_group_;
    std::unordered_map<std::string, std::uint32_t> overload_group_of_;
    // Per type: all the types derived from it, once asked.
    bool derived_ready_ = false;
    std::vector<std::vector<std::uint32_t>> all_derived_;
    std::vector<bool> derived_done_;
    // Per type: what its bases give for each member name searched there.
    std::vector<std::unordered_map<std::string, std::pair<Memo, Value>, BuiltinHash, std::equal_to<>>> inherited_;
};

}  // namespace tessaron::typed
