#pragma once
// What the typed resolver asks of a language: one LanguageRules object per language (a
// family of languages sharing one scope of names, such as C with C++ or C# with VB.NET)
// answers for all of its files. Each hook has a default that fits a language without the
// rule; a language's folder under languages/ overrides the hooks its rules need.
//
// The rules read and extend the resolver's tables (resolver.h) directly, under the same
// names the resolver gives them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "typed/model.h"
#include "typed/resolver.h"

namespace tessaron::typed {

class LanguageRules {
public:
    explicit LanguageRules(Resolver& core)
        : core_(core), files_(core.files_), file_index_(core.file_index_), scopes_(core.scopes_), types_(core.types_),
          declarations_(core.declarations_), declaration_base_(core.declaration_base_),
          method_owners_(core.method_owners_) {}
    virtual ~LanguageRules() = default;
    LanguageRules(const LanguageRules&) = delete;
    LanguageRules& operator=(const LanguageRules&) = delete;

    // ------------------------------------------------------------ index

    // The key of the scope a file's names go into: the files of one key share a scope.
    // By default each file is a scope of its own.
    virtual std::string scope_key(const FileFacts& facts) const { return "\n\n" + facts.path; }
    // Whether each file is a module whose scope answers for it (module_member).
    virtual bool files_are_modules() const { return false; }
    // Once every file has its scope, before the types are indexed.
    virtual void index_files() {}
    // A type about to be indexed in a file; true when the rules took it in themselves (a
    // part of a type already indexed).
    virtual bool take_type(std::uint32_t /*file*/, const TypedType& /*type*/) { return false; }
    // Of a type and its namesakes, the one a file sees.
    virtual std::uint32_t own_type(std::uint32_t /*file*/, std::uint32_t type) const { return type; }
    // Whether a file is part of the build analysed (its build constraints hold): a name
    // declared by one that is not never replaces a namesake declared by one that is.
    virtual bool builds(std::uint32_t /*file*/) const { return true; }
    // Once every declaration is indexed and the imports between files are known.
    virtual void index_declarations() {}

    // ------------------------------------------------------------ names and types

    // Reads a file's qualifiers (its imports) into its FileInfo, once, when first needed.
    virtual void qualify(std::uint32_t /*file*/) {}
    // A name as a file sees it ("n:NAME"); by default a name of its scope or of its qualifiers.
    virtual Value name(std::uint32_t file, std::string_view name, int depth) { return core_.scope_name(file, name, depth); }
    // A name neither the file's scope nor its qualifiers give.
    virtual Value unbound(std::uint32_t /*file*/, std::string_view /*name*/) const { return unknown(); }
    // A type text written in a file (other than "[]T"); by default a dotted path of names.
    virtual Value type(std::uint32_t file, std::string_view text, int depth) { return core_.dotted_type(file, text, depth); }
    // The base of an expression the evaluator does not know ("m:...").
    virtual Value first_step(std::uint32_t /*file*/, std::string_view /*step*/, int /*depth*/) { return unknown(); }
    // A ".NAME" step of a file's expression; `called` when a "()" step follows it.
    virtual Value field(const Value& v, std::string_view name, bool /*called*/, int depth) {
        return core_.member(v, name, depth);
    }
    // A member of a type named through the type (not an instance).
    virtual Value class_member(std::uint32_t type, std::string_view name, int depth) {
        return core_.type_member(type, name, depth);
    }
    // Where the language compares names without regard to case: the declared spelling of
    // a member or namespace name no exact match gives; empty for none other.
    virtual std::string_view spelling(std::string_view /*name*/) const { return {}; }
    // A module's name beyond those its scope declares (files_are_modules).
    virtual Value module_member(std::uint32_t /*file*/, std::string_view /*name*/, int /*depth*/) { return unknown(); }

    // ------------------------------------------------------------ interfaces and flows

    // Whether an interface's methods are read before its implementations are looked for.
    virtual bool reads_interface_methods() const { return true; }
    // The implementations of an interface of the language, whose methods (its embedded
    // interfaces' included) are `methods`; more than kMaxImplementations leave its calls
    // without an edge.
    virtual void implementations(std::uint32_t /*interface*/, const std::vector<std::string_view>& /*methods*/,
                                 std::vector<std::uint32_t>& /*found*/) {}
    // Whether the values passed to parameters are followed.
    virtual bool parameter_flows() const { return true; }
    // Whether a parameter passed on forwards what reached it, and a function passed to a
    // repository function that calls it gets its edge from that call (not as a reference).
    virtual bool forwards_parameters() const { return false; }
    // What a call of a class calls, as far as parameter flows go.
    virtual Value class_callee(std::uint32_t type) { return Value{Kind::Class, type, {}}; }

    // ------------------------------------------------------------ resolution

    // Resolves a call or reference of the file itself; false to leave it to the evaluator.
    virtual bool resolve_call(std::uint32_t /*file*/, NodeIndex /*from*/, const TypedCall& /*call*/) { return false; }
    // A call of the file reaching a function, through `owner` (the value of which it is a
    // member; Unknown for none) and `single_step` when its target is a single name.
    virtual void function_call(std::uint32_t file, NodeIndex from, const TypedCall& call, const Value& owner,
                               std::uint32_t declaration, bool single_step) {
        core_.add(from, declaration, core_.function_grade(file, call, owner, declaration, single_step), call.line);
    }
    // A call of a class of the language (a construction), from a file.
    virtual void class_call(std::uint32_t /*file*/, NodeIndex /*from*/, std::uint32_t /*type*/, const TypedCall& /*call*/) {}
    // A class of the language named as a value.
    virtual void class_reference(NodeIndex /*from*/, std::uint32_t /*type*/, const TypedCall& /*call*/) {}
    // Of an implementation's method a call of the file reaches through its interface, the
    // overload it reaches.
    virtual std::uint32_t interface_overload(std::uint32_t declaration, const TypedCall& /*call*/) const {
        return declaration;
    }

protected:
    // The evaluator, as the rules use it.
    Value evaluate(std::uint32_t file, std::string_view expression, int depth) {
        return core_.evaluate(file, expression, depth);
    }
    Value named(const Named& n, int depth) { return core_.named(n, depth); }
    Value type_value(std::uint32_t file, std::string_view text, int depth) { return core_.type_value(file, text, depth); }
    Value member(const Value& v, std::string_view name, int depth) { return core_.member(v, name, depth); }
    Value type_member(std::uint32_t type, std::string_view name, int depth) { return core_.type_member(type, name, depth); }
    Value call(const Value& v, int depth) { return core_.call(v, depth); }
    const FileInfo& qualified(std::uint32_t file) { return core_.qualified(file); }
    void add(NodeIndex from, std::uint32_t declaration, const CallGrade& grade, std::uint64_t line) {
        core_.add(from, declaration, grade, line);
    }
    bool speaks(std::uint32_t file) const { return core_.speaks(file, this); }

    Resolver& core_;
    std::vector<FileInfo>& files_;
    std::unordered_map<std::string_view, std::uint32_t, BuiltinHash, std::equal_to<>>& file_index_;
    std::vector<Scope>& scopes_;
    std::vector<TypeInfo>& types_;
    std::vector<DeclInfo>& declarations_;
    std::vector<std::uint32_t>& declaration_base_;
    std::unordered_map<std::string_view, std::vector<std::uint32_t>, BuiltinHash, std::equal_to<>>& method_owners_;
};

}  // namespace tessaron::typed
