#pragma once
// What one file declares about types, for typed call resolution: plain values only
// (strings, integers, vectors), so the record can be stored and read back as it is.
//
// Values are described by small expressions that the analyzers write and the typed
// resolution evaluates over the whole repository. An expression is a base followed by
// steps, joined by '|':
//   t:TYPE   a value of the type written TYPE ("T", "pkg.T", "[]T", "map[K]V", "chan T")
//   n:NAME   whatever NAME denotes in the file's scope (a function, a type, a module,
//            a package-level variable, an import qualifier)
//   a:D:I:NAME  parameter NAME at position I (the receiver or instance parameter not
//            counted) of the file's declaration D, whose type is not declared: what the
//            declaration's callers pass there
//   d:I      the file's declaration I itself (a function local to another one)
//   .NAME    a member of the value: field, method, or a module's or package's name
//   ()       the value called: a function's declared result, an instance of a type
//   []       an element: of a slice, an array, a map's values, a channel, a list
//   @K:I     of a function (or a class's constructor), the declared type of parameter I
//            of the function passed to it at position K: what a callback receives
//   *        the value may also be of any type derived from its own (an instance
//            parameter): members its type lacks are looked up in the derived types
// An empty expression is a value nothing is known about.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaron {

inline constexpr std::uint32_t kNoDeclaration = UINT32_MAX;
// A number of arguments nobody counted, or no upper bound on them.
inline constexpr std::uint32_t kUnknownArguments = UINT32_MAX;

// How a parameter is named by its position in a reference's `parameter` and in "a:" steps.
inline std::string positional_parameter(std::uint32_t position) {
    std::string key(1, '#');
    key += std::to_string(position);
    return key;
}

// A function or method the file declares.
struct TypedDeclaration {
    std::string owner;   // the type it belongs to (receiver or enclosing class); empty for a function
    std::string name;
    std::string result;  // expression of its (first) result; empty when unknown
    std::vector<std::string> more_results;  // Go: the expressions of its other results, in order
    std::uint32_t symbol = kNoDeclaration;  // index among the file's extracted symbols, if it is one
    bool property = false;  // read as an attribute, which calls it
    bool abstract = false;  // declared without a body, for subtypes to implement
    bool local = false;     // declared inside another function: not a name of the file's scope
    bool internal = false;  // C, C++: `static`, seen only by its own file and the files including it
    std::string space;      // C++: the namespace it is declared in ("a::b"); empty for the global one
    // How many arguments a call of it takes, where the language overloads by them
    // (max kUnknownArguments: any number).
    std::uint32_t min_arguments = 0;
    std::uint32_t max_arguments = kUnknownArguments;
    std::vector<std::string> parameter_types;  // their type texts, where overloads are told apart by them
    // Parameters declared with a function type: "K:I:TYPE", the type text of parameter I of
    // the function expected at position K.
    std::vector<std::string> callbacks;
};

enum class TypeShape : std::uint8_t { Concrete, Interface, Other };

// A type the file declares.
struct TypedType {
    std::string name;
    TypeShape shape = TypeShape::Concrete;
    // Base classes, embedded fields, implemented interfaces, as type texts.
    std::vector<std::string> bases;
    // Fields and properties with the expression of their value; for an interface, its
    // methods with the expression of their result.
    std::vector<std::pair<std::string, std::string>> fields;
    std::string underlying;  // a defined or alias type's underlying type text; empty for structs and classes
    bool module = false;     // its members are visible without qualification wherever its namespace is
};

enum class TypedCallKind : std::uint8_t {
    Call,       // the target is called
    Reference,  // the target is passed as a value (a callback)
};

// A call site (or a function reference) with the expression of what it targets.
struct TypedCall {
    std::string target;    // expression of the called value, e.g. "n:obj|.run"
    std::string callee;    // the called name, as the name cascade sees it
    std::string receiver;  // the name the callee is called on, as the name cascade sees it; may be empty
    bool has_receiver = false;
    TypedCallKind kind = TypedCallKind::Call;
    // A reference: the parameter of the call that follows it that it is passed to,
    // "#" + position or the keyword's name.
    std::string parameter;
    std::uint32_t caller = kNoDeclaration;  // index into TypeFacts::declarations
    std::uint64_t line = 0;
    std::uint32_t start_byte = UINT32_MAX;  // where the call node starts in the file
    std::uint32_t arguments = kUnknownArguments;  // how many it passes, where that picks among overloads
    std::vector<std::string> argument_values;  // their expressions, where overloads depend on them
};

// A function or method named as a value (a callback): `callee` is the name it is known by
// (empty for a value passed on without a name of its own), `target` the expression of what
// it is, `parameter` the parameter of the following call it is passed to.
inline TypedCall typed_reference(std::string callee, std::string target, std::uint32_t caller, std::uint64_t line,
                                 std::string parameter, std::uint32_t start_byte = UINT32_MAX) {
    TypedCall r;
    r.kind = TypedCallKind::Reference;
    r.callee = std::move(callee);
    r.target = std::move(target);
    r.caller = caller;
    r.line = line;
    r.start_byte = start_byte;
    r.parameter = std::move(parameter);
    return r;
}

struct TypeFacts {
    std::string package;  // the package clause (Go, Java); empty where files are their own scope
    // Local name -> imported path: Go import path (empty name: the package's own name),
    // Python dotted module path ("pkg.mod" or "pkg.mod.Name"; relative ones start with dots),
    // Java: simple name -> "pkg.Type", "*" -> "pkg" (on demand), "static:NAME" -> "pkg.Type.NAME".
    std::vector<std::pair<std::string, std::string>> qualifiers;
    std::vector<TypedDeclaration> declarations;
    std::vector<TypedType> types;
    // Package- or module-level variables and the expression of their value.
    std::vector<std::pair<std::string, std::string>> globals;
    std::vector<TypedCall> calls;
    // C: the syntax tree has errors (often C++ in a .h file), so declarations may be misread.
    bool partial = false;
    // Go: the file's build constraint (a `//go:build` expression); empty when it has none.
    std::string build;
};

}  // namespace tessaron
