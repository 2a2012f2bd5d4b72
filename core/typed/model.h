#pragma once
// The typed resolver's model of the repository: the values expressions evaluate to, the
// scopes names are looked up in, and what it keeps of each file, type, declaration and
// package-level variable. Shared by the resolver (resolver.h) and the languages' rules
// (rules.h); nothing here depends on a language.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "context.h"

namespace tessaron::typed {

class LanguageRules;

inline constexpr std::uint32_t kNone = UINT32_MAX;
// An interface call reaches its implementation when the repository has only this many;
// with more, which one runs is too open to guess (measured: a call with two candidates
// reached each in about half the cases), and the call gets no edge.
inline constexpr std::size_t kMaxImplementations = 1;
// A member missing from a base class is looked up in at most this many derived classes;
// a base with more (a framework's root class) gives no edge.
inline constexpr std::size_t kMaxDerived = 8;
// Nested evaluations (a field's value, a result's type, a base's members) go this deep at most.
inline constexpr int kMaxDepth = 12;
// Passes over the call sites collecting parameter flows (values passed on from one
// parameter to the next need one pass per step).
inline constexpr int kFlowPasses = 4;

// A table keyed by names that accepts string_view probes.
template <typename T>
using NameTable = std::unordered_map<std::string_view, T, BuiltinHash, std::equal_to<>>;
using NameMap = NameTable<std::uint32_t>;

// A fixed list of names (those a language gives every file without an import), to look up.
class NameList {
public:
    NameList(std::initializer_list<std::string_view> names) {
        for (const std::string_view n : names) names_.emplace(n, 0);
    }
    bool contains(std::string_view name) const { return names_.contains(name); }

private:
    NameMap names_;
};

enum class Kind : std::uint8_t { Unknown, External, Instance, Class, Func, Scope, Iface, Seq };

// What an expression denotes.
struct Value {
    Kind kind = Kind::Unknown;
    std::uint32_t a = 0;     // type, declaration, scope or file, by kind
    std::string_view text;   // Iface: the method; Seq: the element's type text
    bool open = false;       // Instance: possibly of a type derived from it
};
// A value nothing is known about.
inline Value unknown() { return {}; }
// A value from outside the repository.
inline Value external() { return {Kind::External, 0, {}}; }

enum class Entity : std::uint8_t { Type, Declaration, Global, Namespace };
struct Named {
    Entity entity;
    std::uint32_t index;
};

// The names one scope declares: a file (a module), a package or a namespace.
struct Scope {
    std::unordered_map<std::string_view, Named, BuiltinHash, std::equal_to<>> names;
    std::uint32_t file = kNone;  // the module's file, where files are modules
};

struct FileInfo {
    const FileFacts* facts;
    std::uint32_t scope;
    LanguageRules* rules;                 // its language's rules
    std::vector<std::uint32_t> imported;  // files this file imports, as the imports phase found them
    bool qualifiers_ready = false;
    NameTable<Value> qualifiers;          // its imports' local names, once its rules read them
};

struct TypeInfo {
    std::uint32_t file;
    const TypedType* type;
    NameMap methods;
    bool implementations_ready = false;
    std::vector<std::uint32_t> implementations;  // interfaces: the concrete types that satisfy them
};

struct DeclInfo {
    std::uint32_t file;
    const TypedDeclaration* declaration;
};

struct GlobalInfo {
    std::uint32_t file;
    std::string_view expression;
};

enum class Memo : std::uint8_t { Unseen, Busy, Done };

}  // namespace tessaron::typed
