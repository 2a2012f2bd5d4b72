#include "languages/java/resolution.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "typed/paths.h"
#include "typed/rules.h"

namespace tessaron {

namespace {

using namespace typed;

// A package is every file with the same package clause. Types are named by their dotted
// path inside their package ("Outer.Inner").
class JavaRules final : public LanguageRules {
public:
    using LanguageRules::LanguageRules;

    std::string scope_key(const FileFacts& facts) const override { return "\x01" + facts.types.package; }

    void index_files() override {
        java_files_.resize(files_.size());
        for (std::uint32_t f = 0; f < files_.size(); ++f)
            if (speaks(f)) java_packages_.emplace(files_[f].facts->types.package, files_[f].scope);
    }

    void index_declarations() override { java_index(); }

    void qualify(std::uint32_t file) override {
        for (const auto& [name, path] : files_[file].facts->types.qualifiers) java_qualifier(file, name, path);
    }

    Value name(std::uint32_t file, std::string_view name, int depth) override { return java_name_value(file, name, depth); }
    Value type(std::uint32_t file, std::string_view text, int depth) override { return java_type_value(file, text, depth); }
    // A member read as a field, unless it is called.
    // A method whose result is used is written ".name#N", N its arguments: the overload
    // that takes that many.
    Value field(const Value& v, std::string_view name, bool called, int depth) override {
        const auto hash = name.find('#');
        if (!called && hash == std::string_view::npos) return java_field(v, name, depth);
        Value m = member(v, name.substr(0, hash), depth);
        if (hash == std::string_view::npos || m.kind != Kind::Func) return m;
        std::uint32_t arguments = 0;
        for (const char c : name.substr(hash + 1)) {
            if (c < '0' || c > '9' || arguments > kUnknownArguments / 20) return m;
            arguments = arguments * 10 + static_cast<std::uint32_t>(c - '0');
        }
        const Choice choice = java_overload(m.a, arguments);
        if (choice.declarations.size() == 1) m.a = choice.declarations.front();
        return m;
    }

    // The overload the call's arguments pick (several, graded lower, where they leave it
    // open); through a class, a call of its scope or of an import; an abstract method's one
    // implementation as well.
    void function_call(std::uint32_t file, NodeIndex from, const TypedCall& call, const Value& owner,
                       std::uint32_t declaration, bool single_step) override {
        const CallGrade* grade = &kTypedReceiver;
        if (owner.kind == Kind::Class)
            grade = files_[types_[owner.a].file].scope == files_[file].scope ? &kTypedScope : &kTypedImport;
        else if (single_step)
            grade = &kTypedImport;  // a method imported by a static import
        const Choice choice = java_overload(declaration, call.arguments, file, &call);
        for (const std::uint32_t d : choice.declarations) {
            add(from, d, choice.open ? kTypedOverload : *grade, call.line);
            if (choice.open) continue;
            const std::uint32_t implementation = java_implementation(d);
            if (implementation != kNone) add(from, implementation, kTypedInterface, call.line);
        }
    }

    void class_call(std::uint32_t file, NodeIndex from, std::uint32_t type, const TypedCall& call) override {
        const Choice choice = java_constructor(type, call.arguments, file, &call);
        for (const std::uint32_t d : choice.declarations) add(from, d, choice.open ? kTypedOverload : kTypedConstructor, call.line);
    }

    // T::new
    void class_reference(NodeIndex from, std::uint32_t type, const TypedCall& call) override {
        const Choice choice = java_constructor(type, kUnknownArguments);
        for (const std::uint32_t d : choice.declarations) add(from, d, kTypedReference, call.line);
    }

private:
    // Overloads, and each method's type.
    void java_index() {
        for (std::uint32_t d = 0; d < declarations_.size(); ++d) {
            const DeclInfo& info = declarations_[d];
            if (!speaks(info.file) || info.declaration->owner.empty()) continue;
            const Scope& scope = scopes_[files_[info.file].scope];
            const auto owner = scope.names.find(info.declaration->owner);
            if (owner == scope.names.end() || owner->second.entity != Entity::Type) continue;
            core_.add_overload(owner->second.index, info.declaration->name, d);
            java_owner_.emplace(d, owner->second.index);
        }
    }

    // The overloads a call reaches: one, or those its arguments leave open (`open`).
    struct Choice {
        std::vector<std::uint32_t> declarations;
        bool open = false;
    };

    // Of a method's overloads, those a call reaches, as the compiler chooses: the overloads
    // its arguments can be passed to without boxing, else with boxing, else as variable
    // arguments; of those, the most specific. An argument of unknown type fits any
    // parameter; where the known ones leave several overloads none of which is more specific
    // than the others, the call reaches them all, graded lower. Without argument types that
    // fit any overload, those with as many parameters.
    Choice java_overload(std::uint32_t declaration, std::uint32_t arguments, std::uint32_t file = kNone,
                         const TypedCall* call = nullptr) {
        if (arguments == kUnknownArguments) return {{declaration}, false};
        const std::vector<std::uint32_t>* group = &java_candidates(declaration);
        if (group->size() < 2) return {{declaration}, false};
        std::vector<std::uint32_t> fixed;     // as many parameters as arguments
        std::vector<std::uint32_t> variadic;  // variable arity, taking that many
        for (const std::uint32_t d : *group) {
            const TypedDeclaration& o = *declarations_[d].declaration;
            const bool spread = o.max_arguments == kUnknownArguments;
            if (o.parameter_types.size() == arguments && (o.max_arguments == arguments || spread)) fixed.push_back(d);
            if (spread && arguments >= o.min_arguments) variadic.push_back(d);
        }
        if (fixed.size() + variadic.size() == 1 || !call || call->argument_values.size() != arguments)
            return by_arity(declaration, fixed, variadic);
        std::vector<JavaType> values;
        values.reserve(arguments);
        for (const std::string& argument : call->argument_values) values.push_back(argument_type(file, argument, 0));
        // Of the applicable ones, those whose known arguments fit for certain, where there
        // are such: a type from outside that only might derive from a parameter's type
        // yields to the overload that takes that very type.
        std::vector<std::uint32_t> applicable;
        int phase = 0;
        for (; phase < 3 && applicable.empty(); ++phase) {
            int fewest = -1;
            for (const std::uint32_t d : phase < 2 ? fixed : variadic) {
                const int uncertain = java_applicable(values, d, phase);
                if (uncertain < 0 || (fewest >= 0 && uncertain > fewest)) continue;
                if (uncertain < fewest) applicable.clear();
                fewest = uncertain;
                applicable.push_back(d);
            }
        }
        if (applicable.empty()) {
            Choice c = by_arity(declaration, fixed, variadic);
            c.open = c.open || c.declarations.size() > 1;
            return c;
        }
        if (applicable.size() == 1) return {std::move(applicable), false};
        const bool spread = phase == 3;
        // The most specific: more specific than every other one; else the maximal ones.
        std::vector<std::uint32_t> maximal;
        for (const std::uint32_t m : applicable) {
            bool beats_all = true;
            bool beaten = false;
            for (const std::uint32_t o : applicable) {
                if (o == m) continue;
                const bool m_first = more_specific(m, o, arguments, spread);
                const bool o_first = more_specific(o, m, arguments, spread);
                if (!m_first) beats_all = false;
                if (o_first && !m_first) beaten = true;
            }
            if (beats_all) return {{m}, false};
            if (!beaten) maximal.push_back(m);
        }
        if (maximal.empty()) maximal = std::move(applicable);
        const bool open = maximal.size() > 1;
        return {std::move(maximal), open};
    }

    // Without the arguments' types: the one overload with as many parameters, else the
    // variadic ones that take them; several are left open.
    static Choice by_arity(std::uint32_t declaration, const std::vector<std::uint32_t>& fixed,
                           const std::vector<std::uint32_t>& variadic) {
        std::vector<std::uint32_t> exact;
        for (const std::uint32_t d : fixed)
            if (std::find(variadic.begin(), variadic.end(), d) == variadic.end()) exact.push_back(d);
        if (exact.empty()) exact = fixed;
        if (exact.empty()) exact = variadic;
        if (exact.empty()) return {{declaration}, false};
        return {exact, exact.size() > 1};
    }

    // ------------------------------------------------------------ argument types

    // The type of an argument or a parameter, as far as the choice of an overload goes.
    enum class Shape : std::uint8_t { Unknown, Null, Lambda, Primitive, Repository, Named, Array };
    struct JavaType {
        Shape shape = Shape::Unknown;
        std::uint32_t type = 0;  // Repository: the type; Array: the file the element is written in
        std::string_view name;   // Primitive: its keyword; Named: the simple name; Array: the element's type text
    };
    enum class Fit : std::uint8_t { No, Maybe, Yes };

    static bool is_primitive(std::string_view t) {
        return t == "int" || t == "long" || t == "float" || t == "double" || t == "char" || t == "short" || t == "byte" ||
               t == "boolean";
    }

    // A type text written in a file.
    JavaType written_type(std::uint32_t file, std::string_view text, int depth) {
        if (text.empty() || depth > kMaxDepth) return {};
        if (text == "null") return {Shape::Null, 0, {}};
        if (text == "->") return {Shape::Lambda, 0, {}};
        if (is_primitive(text)) return {Shape::Primitive, 0, text};
        if (starts_with(text, "[]")) return {Shape::Array, file, text.substr(2)};
        const Value v = type_value(file, text, depth + 1);
        if (v.kind == Kind::Instance) return {Shape::Repository, v.a, {}};
        const auto dot = text.rfind('.');
        return {Shape::Named, 0, dot == std::string_view::npos ? text : text.substr(dot + 1)};
    }

    // The type of an argument's expression: a written type, a method's declared result, a
    // field's declared type, an array's element; else what the evaluator finds.
    JavaType argument_type(std::uint32_t file, std::string_view expression, int depth) {
        if (expression.empty() || depth > kMaxDepth) return {};
        const auto bar = expression.rfind('|');
        if (bar == std::string_view::npos) {
            if (starts_with(expression, "t:")) return written_type(file, expression.substr(2), depth + 1);
        } else {
            const std::string_view last = expression.substr(bar + 1);
            const std::string_view before = expression.substr(0, bar);
            if (last == "()") {
                const Value f = evaluate(file, before, depth + 1);
                if (f.kind == Kind::Func) {
                    const DeclInfo& d = declarations_[f.a];
                    return argument_type(d.file, d.declaration->result, depth + 1);
                }
                if (f.kind == Kind::External) return library_call(file, before, depth + 1);
                if (f.kind != Kind::Class) return {};
            } else if (last == "[]") {
                const JavaType array = argument_type(file, before, depth + 1);
                if (array.shape == Shape::Array) return written_type(array.type, array.name, depth + 1);
                if (array.shape != Shape::Repository) return {};
            } else if (starts_with(last, ".")) {
                const Value owner = evaluate(file, before, depth + 1);
                if (owner.kind == Kind::Instance || owner.kind == Kind::Class)
                    if (const auto found = declared_field_text(owner.a, last.substr(1), depth + 1))
                        return argument_type(found->first, found->second, depth + 1);
                if (owner.kind != Kind::Class) return {};
            }
        }
        const Value v = evaluate(file, expression, depth + 1);
        return v.kind == Kind::Instance ? JavaType{Shape::Repository, v.a, {}} : JavaType{};
    }

    // The result of a method from outside the repository ("R|.m"), where the language's own
    // library tells it: on a class named R, on a value of a library type, on any object.
    JavaType library_call(std::uint32_t file, std::string_view call, int depth) {
        const auto bar = call.rfind('|');
        if (bar == std::string_view::npos || !starts_with(call.substr(bar + 1), ".")) return {};
        const std::string_view method = call.substr(bar + 2, call.find('#', bar) == std::string_view::npos
                                                                 ? std::string_view::npos
                                                                 : call.find('#', bar) - bar - 2);
        const std::string_view receiver = call.substr(0, bar);
        std::string_view owner = "*";
        if (starts_with(receiver, "n:") && receiver.find('|') == std::string_view::npos) {
            owner = receiver.substr(receiver.rfind('.') == std::string_view::npos ? 2 : receiver.rfind('.') + 1);
        } else {
            const JavaType r = argument_type(file, receiver, depth + 1);
            if (r.shape == Shape::Named) owner = r.name;
        }
        const std::string_view result = library_result(owner, method);
        return result.empty() ? JavaType{} : written_type(file, result, depth + 1);
    }

    // The declared results of the library's most used methods, by type and name ("*": any
    // object's); empty when not known.
    static std::string_view library_result(std::string_view owner, std::string_view method) {
        struct Result {
            std::string_view owner, method, result;
        };
        static constexpr Result results[] = {
            {"*", "toString", "String"}, {"*", "hashCode", "int"}, {"*", "equals", "boolean"}, {"*", "getClass", "Class"},
            {"String", "length", "int"}, {"String", "charAt", "char"}, {"String", "isEmpty", "boolean"},
            {"String", "isBlank", "boolean"}, {"String", "substring", "String"}, {"String", "trim", "String"},
            {"String", "strip", "String"}, {"String", "toLowerCase", "String"}, {"String", "toUpperCase", "String"},
            {"String", "replace", "String"}, {"String", "replaceAll", "String"}, {"String", "concat", "String"},
            {"String", "intern", "String"}, {"String", "indexOf", "int"}, {"String", "lastIndexOf", "int"},
            {"String", "compareTo", "int"}, {"String", "startsWith", "boolean"}, {"String", "endsWith", "boolean"},
            {"String", "contains", "boolean"}, {"String", "equalsIgnoreCase", "boolean"}, {"String", "matches", "boolean"},
            {"String", "split", "[]String"}, {"String", "toCharArray", "[]char"}, {"String", "getBytes", "[]byte"},
            {"String", "valueOf", "String"}, {"String", "format", "String"}, {"String", "join", "String"},
            {"StringBuilder", "length", "int"}, {"StringBuilder", "charAt", "char"}, {"StringBuilder", "append", "StringBuilder"},
            {"Integer", "parseInt", "int"}, {"Integer", "valueOf", "Integer"}, {"Integer", "intValue", "int"},
            {"Long", "parseLong", "long"}, {"Long", "valueOf", "Long"}, {"Long", "longValue", "long"},
            {"Double", "parseDouble", "double"}, {"Boolean", "parseBoolean", "boolean"},
            {"Character", "isWhitespace", "boolean"}, {"Character", "isDigit", "boolean"},
            {"Character", "isLetter", "boolean"}, {"Character", "isLetterOrDigit", "boolean"},
            {"Objects", "equals", "boolean"}, {"Objects", "hash", "int"}, {"Objects", "hashCode", "int"},
            {"Objects", "toString", "String"}, {"Class", "getName", "String"}, {"Class", "getSimpleName", "String"},
            {"File", "getName", "String"}, {"File", "getPath", "String"}, {"File", "getAbsolutePath", "String"},
        };
        for (const std::string_view o : {owner, std::string_view("*")})
            for (const Result& r : results)
                if (r.owner == o && r.method == method) return r.result;
        return {};
    }

    // The file and expression of a field the type or one of its bases declares.
    std::optional<std::pair<std::uint32_t, std::string_view>> declared_field_text(std::uint32_t type, std::string_view name,
                                                                                  int depth) {
        if (depth > kMaxDepth) return std::nullopt;
        const TypeInfo& t = types_[type];
        for (const auto& [field, value] : t.type->fields)
            if (field == name) return std::pair<std::uint32_t, std::string_view>{t.file, value};
        for (const std::string& base : t.type->bases) {
            const Value b = type_value(t.file, base, depth + 1);
            if (b.kind != Kind::Instance || b.a == type) continue;
            if (const auto found = declared_field_text(b.a, name, depth + 1)) return found;
        }
        return std::nullopt;
    }

    static bool widens(std::string_view from, std::string_view to) {
        if (from == to) return true;
        static constexpr std::string_view order[] = {"byte", "short", "int", "long", "float", "double"};
        auto rank = [&](std::string_view t) {
            for (std::size_t i = 0; i < std::size(order); ++i)
                if (order[i] == t) return static_cast<int>(i);
            return -1;
        };
        if (from == "char") return rank(to) >= 2;
        const int f = rank(from);
        const int t = rank(to);
        return f >= 0 && t > f && !(from == "byte" && to == "char");
    }

    static std::string_view boxed(std::string_view primitive) {
        static constexpr std::pair<std::string_view, std::string_view> boxes[] = {
            {"int", "Integer"}, {"long", "Long"},     {"double", "Double"}, {"float", "Float"},
            {"char", "Character"}, {"short", "Short"}, {"byte", "Byte"},   {"boolean", "Boolean"}};
        for (const auto& [p, b] : boxes)
            if (p == primitive) return b;
        return {};
    }
    static std::string_view unboxed(std::string_view name) {
        static constexpr std::string_view primitives[] = {"int", "long", "double", "float", "char", "short", "byte", "boolean"};
        for (const std::string_view p : primitives)
            if (boxed(p) == name) return p;
        return {};
    }

    // Whether a final type of the language's own library is known here, and its supertypes.
    static const std::vector<std::string_view>* library_supertypes(std::string_view name) {
        static const NameTable<std::vector<std::string_view>> table = [] {
            NameTable<std::vector<std::string_view>> t;
            const std::vector<std::string_view> number{"Number", "Comparable", "Serializable", "Object"};
            for (const std::string_view n : {"Integer", "Long", "Double", "Float", "Short", "Byte"}) t.emplace(n, number);
            t.emplace("Character", std::vector<std::string_view>{"Comparable", "Serializable", "Object"});
            t.emplace("Boolean", std::vector<std::string_view>{"Comparable", "Serializable", "Object"});
            t.emplace("String", std::vector<std::string_view>{"CharSequence", "Comparable", "Serializable", "Object"});
            t.emplace("StringBuilder", std::vector<std::string_view>{"CharSequence", "Appendable", "Serializable", "Object"});
            t.emplace("StringBuffer", std::vector<std::string_view>{"CharSequence", "Appendable", "Serializable", "Object"});
            t.emplace("Class", std::vector<std::string_view>{"Type", "GenericDeclaration", "AnnotatedElement", "Serializable", "Object"});
            t.emplace("Object", std::vector<std::string_view>{});
            return t;
        }();
        const auto found = table.find(name);
        return found == table.end() ? nullptr : &found->second;
    }

    // Some of the supertypes of the library's collections and streams, which other types
    // may extend further.
    static const std::vector<std::string_view>* library_bases(std::string_view name) {
        static const NameTable<std::vector<std::string_view>> table = [] {
            NameTable<std::vector<std::string_view>> t;
            const std::vector<std::string_view> list{"List", "Collection", "Iterable"};
            const std::vector<std::string_view> set{"Set", "Collection", "Iterable"};
            const std::vector<std::string_view> deque{"Deque", "Queue", "Collection", "Iterable"};
            for (const std::string_view n : {"List", "Set", "Queue"}) t.emplace(n, std::vector<std::string_view>{"Collection", "Iterable"});
            t.emplace("Collection", std::vector<std::string_view>{"Iterable"});
            t.emplace("Deque", std::vector<std::string_view>{"Queue", "Collection", "Iterable"});
            for (const std::string_view n : {"ArrayList", "CopyOnWriteArrayList", "Vector"}) t.emplace(n, list);
            t.emplace("LinkedList", std::vector<std::string_view>{"List", "Deque", "Queue", "Collection", "Iterable"});
            for (const std::string_view n : {"HashSet", "LinkedHashSet", "TreeSet", "SortedSet", "NavigableSet"}) t.emplace(n, set);
            t.emplace("ArrayDeque", deque);
            for (const std::string_view n : {"HashMap", "LinkedHashMap", "TreeMap", "ConcurrentHashMap", "SortedMap", "NavigableMap"})
                t.emplace(n, std::vector<std::string_view>{"Map"});
            for (const std::string_view n : {"StringReader", "InputStreamReader", "BufferedReader", "FileReader"})
                t.emplace(n, std::vector<std::string_view>{"Reader", "Closeable", "AutoCloseable"});
            for (const std::string_view n : {"StringWriter", "PrintWriter", "OutputStreamWriter", "BufferedWriter", "FileWriter"})
                t.emplace(n, std::vector<std::string_view>{"Writer", "Appendable", "Closeable", "AutoCloseable"});
            for (const std::string_view n : {"FileInputStream", "ByteArrayInputStream", "BufferedInputStream"})
                t.emplace(n, std::vector<std::string_view>{"InputStream", "Closeable", "AutoCloseable"});
            for (const std::string_view n : {"FileOutputStream", "ByteArrayOutputStream", "BufferedOutputStream", "PrintStream"})
                t.emplace(n, std::vector<std::string_view>{"OutputStream", "Closeable", "AutoCloseable"});
            return t;
        }();
        const auto found = table.find(name);
        return found == table.end() ? nullptr : &found->second;
    }

    // Whether a named type outside the repository is, or derives from, another.
    static Fit named_fits(std::string_view from, std::string_view to) {
        if (from == to || to == "Object") return Fit::Yes;
        if (const auto* bases = library_bases(from))
            return std::find(bases->begin(), bases->end(), to) != bases->end() ? Fit::Yes : Fit::Maybe;
        const auto* supers = library_supertypes(from);
        if (!supers) return Fit::Maybe;
        return std::find(supers->begin(), supers->end(), to) != supers->end() ? Fit::Yes : Fit::No;
    }

    // Whether a repository type reaches a type from outside through its bases: Yes when one
    // of its bases is named so, Maybe when it has bases from outside, else No.
    Fit repository_fits_named(std::uint32_t type, std::string_view name, int depth) {
        if (name == "Object") return Fit::Yes;
        if (depth > kMaxDepth) return Fit::Maybe;
        Fit best = Fit::No;
        for (const std::string& base : types_[type].type->bases) {
            const Value b = type_value(types_[type].file, base, depth + 1);
            Fit f = Fit::No;
            if (b.kind == Kind::Instance) {
                if (b.a == type) continue;
                f = repository_fits_named(b.a, name, depth + 1);
            } else {
                const std::string_view text = base;
                const auto dot = text.rfind('.');
                f = named_fits(dot == std::string_view::npos ? text : text.substr(dot + 1), name);
            }
            if (f == Fit::Yes) return f;
            if (f == Fit::Maybe) best = Fit::Maybe;
        }
        return best;
    }

    // Whether a value of type `a` can be passed for a parameter of type `p`, with boxing
    // and unboxing or without.
    Fit fits(const JavaType& a, const JavaType& p, bool boxing, int depth = 0) {
        if (p.shape == Shape::Unknown || p.shape == Shape::Null || p.shape == Shape::Lambda || depth > kMaxDepth)
            return Fit::Maybe;
        switch (a.shape) {
            case Shape::Unknown: return Fit::Maybe;
            case Shape::Null: return p.shape == Shape::Primitive ? Fit::No : Fit::Yes;
            case Shape::Lambda:
                // A functional interface: any interface, not a class the library declares final.
                if (p.shape == Shape::Repository) return types_[p.type].type->shape == TypeShape::Interface ? Fit::Maybe : Fit::No;
                if (p.shape == Shape::Named) return library_supertypes(p.name) ? Fit::No : Fit::Maybe;
                return Fit::No;
            case Shape::Primitive:
                if (p.shape == Shape::Primitive) return widens(a.name, p.name) ? Fit::Yes : Fit::No;
                if (!boxing || p.shape != Shape::Named) return Fit::No;
                return named_fits(boxed(a.name), p.name) == Fit::Yes ? Fit::Yes : Fit::No;
            case Shape::Repository:
                if (p.shape == Shape::Repository) return java_steps(a.type, p.type, 0) >= 0 ? Fit::Yes : Fit::No;
                if (p.shape == Shape::Named) return repository_fits_named(a.type, p.name, depth + 1);
                return Fit::No;
            case Shape::Named:
                if (p.shape == Shape::Primitive) {
                    const std::string_view u = unboxed(a.name);
                    return boxing && !u.empty() && widens(u, p.name) ? Fit::Yes : Fit::No;
                }
                if (p.shape == Shape::Named) return named_fits(a.name, p.name);
                return Fit::No;
            case Shape::Array: {
                if (p.shape == Shape::Named)
                    return p.name == "Object" || p.name == "Cloneable" || p.name == "Serializable" ? Fit::Yes : Fit::No;
                if (p.shape != Shape::Array) return Fit::No;
                if (a.name == p.name) return Fit::Yes;
                const JavaType from = written_type(a.type, a.name, depth + 1);
                const JavaType to = written_type(p.type, p.name, depth + 1);
                // Arrays of primitives only as themselves; arrays of references covariantly.
                if (from.shape == Shape::Primitive || to.shape == Shape::Primitive)
                    return from.shape == to.shape && from.name == to.name ? Fit::Yes : Fit::No;
                return fits(from, to, false, depth + 1);
            }
        }
        return Fit::Maybe;
    }

    // The declared type of an overload's parameter for argument i; for the variable
    // arguments of a call in the last phase, the array's element.
    JavaType parameter_type(std::uint32_t declaration, std::size_t i, bool spread) {
        const DeclInfo& d = declarations_[declaration];
        const auto& types = d.declaration->parameter_types;
        if (types.empty()) return {};
        if (spread && i + 1 >= types.size()) {
            const std::string_view last = types.back();
            return starts_with(last, "[]") ? written_type(d.file, last.substr(2), 1) : JavaType{};
        }
        return i < types.size() ? written_type(d.file, types[i], 1) : JavaType{};
    }

    // Whether no argument of a known type rules the overload out, in a phase (0: without
    // boxing, 1: with boxing, 2: variable arguments): -1 when one does, else how many
    // arguments of known types only might fit.
    int java_applicable(const std::vector<JavaType>& arguments, std::uint32_t declaration, int phase) {
        int uncertain = 0;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const Fit f = fits(arguments[i], parameter_type(declaration, i, phase == 2), phase > 0);
            if (f == Fit::No) return -1;
            if (f == Fit::Maybe && arguments[i].shape != Shape::Unknown) ++uncertain;
        }
        return uncertain;
    }

    // A method's overloads: those of its class, then those its bases declare that no
    // overload met before overrides (takes the same parameter types).
    const std::vector<std::uint32_t>& java_candidates(std::uint32_t declaration) {
        if (const auto memo = java_candidates_.find(declaration); memo != java_candidates_.end()) return memo->second;
        std::vector<std::uint32_t> out;
        const auto owner = java_owner_.find(declaration);
        if (const std::vector<std::uint32_t>* group = core_.overloads(declaration)) out = *group;
        else out.push_back(declaration);
        if (owner != java_owner_.end()) {
            const std::string_view name = declarations_[declaration].declaration->name;
            std::vector<std::uint32_t> todo{owner->second};
            std::vector<std::uint32_t> seen{owner->second};
            for (std::size_t next = 0; next < todo.size() && next < 64; ++next) {
                const TypeInfo& t = types_[todo[next]];
                for (const std::string& base : t.type->bases) {
                    const Value b = type_value(t.file, base, 1);
                    if (b.kind != Kind::Instance || std::find(seen.begin(), seen.end(), b.a) != seen.end()) continue;
                    seen.push_back(b.a);
                    todo.push_back(b.a);
                    const std::vector<std::uint32_t>* inherited = core_.overloads_of(b.a, name);
                    if (!inherited) continue;
                    for (const std::uint32_t d : *inherited) {
                        const auto& parameters = declarations_[d].declaration->parameter_types;
                        const bool overridden = std::any_of(out.begin(), out.end(), [&](std::uint32_t o) {
                            return declarations_[o].declaration->parameter_types == parameters;
                        });
                        if (!overridden) out.push_back(d);
                    }
                }
            }
        }
        return java_candidates_.emplace(declaration, std::move(out)).first->second;
    }

    // Whether each parameter of `m` can be passed to the one of `o` in its place.
    bool more_specific(std::uint32_t m, std::uint32_t o, std::uint32_t arguments, bool spread) {
        const std::size_t n = std::max<std::size_t>(arguments, spread ? 1 : 0);
        for (std::size_t i = 0; i < n; ++i)
            if (fits(parameter_type(m, i, spread), parameter_type(o, i, spread), false) != Fit::Yes) return false;
        return true;
    }

    // An abstract method's implementation: the one non-abstract method of its name and
    // parameter count that the repository's subtypes of its type declare, when there is
    // exactly one (the interface rule); kNone otherwise.
    std::uint32_t java_implementation(std::uint32_t declaration) {
        const TypedDeclaration& d = *declarations_[declaration].declaration;
        const auto owner = java_owner_.find(declaration);
        if (!d.abstract || owner == java_owner_.end()) return kNone;
        if (const auto memo = java_implementations_.find(declaration); memo != java_implementations_.end()) return memo->second;
        std::uint32_t found = kNone;
        bool several = false;
        std::vector<std::uint32_t> todo = core_.subtypes(owner->second, this);
        std::vector<bool> seen(types_.size(), false);
        while (!todo.empty() && !several) {
            const std::uint32_t t = todo.back();
            todo.pop_back();
            if (seen[t]) continue;
            seen[t] = true;
            if (const std::vector<std::uint32_t>* group = core_.overloads_of(t, d.name)) {
                for (const std::uint32_t m : *group) {
                    const TypedDeclaration& o = *declarations_[m].declaration;
                    if (o.abstract || o.min_arguments != d.min_arguments || o.max_arguments != d.max_arguments || m == found)
                        continue;
                    if (found != kNone) several = true;
                    found = m;
                }
            }
            const std::vector<std::uint32_t>& subs = core_.subtypes(t, this);
            todo.insert(todo.end(), subs.begin(), subs.end());
        }
        if (several) found = kNone;
        java_implementations_.emplace(declaration, found);
        return found;
    }

    // The steps from a type up through its bases to another; -1 when it does not reach it.
    int java_steps(std::uint32_t from, std::uint32_t to, int depth) {
        if (from == to) return 0;
        if (depth > kMaxDepth) return -1;
        int best = -1;
        for (const std::string& base : types_[from].type->bases) {
            const Value b = type_value(types_[from].file, base, depth + 1);
            if (b.kind != Kind::Instance || b.a == from) continue;
            const int steps = java_steps(b.a, to, depth + 1);
            if (steps >= 0 && (best < 0 || steps + 1 < best)) best = steps + 1;
        }
        return best;
    }

    // A type's own constructors a call with that many arguments reaches; none when it declares none.
    Choice java_constructor(std::uint32_t type, std::uint32_t arguments, std::uint32_t file = kNone,
                            const TypedCall* call = nullptr) {
        const TypeInfo& t = types_[type];
        const std::string_view name = t.type->name;
        const auto dot = name.rfind('.');
        const auto found = t.methods.find(dot == std::string_view::npos ? name : name.substr(dot + 1));
        if (found == t.methods.end()) return {};
        return java_overload(found->second, arguments, file, call);
    }

    // "a.b.C.D": the longest package prefix of the repository, then a type of that package.
    Value java_qualified(std::string_view path) const {
        for (auto dot = path.rfind('.'); dot != std::string_view::npos && dot > 0; dot = path.rfind('.', dot - 1)) {
            const auto package = java_packages_.find(path.substr(0, dot));
            if (package == java_packages_.end()) continue;
            const Scope& scope = scopes_[package->second];
            const auto type = scope.names.find(path.substr(dot + 1));
            if (type != scope.names.end() && type->second.entity == Entity::Type) return Value{Kind::Class, type->second.index, {}};
            return external();
        }
        return external();
    }

    // Single-type imports name a class of the repository or one outside it; "*" imports
    // are searched for names nothing else declares; a static import names a member.
    void java_qualifier(std::uint32_t file, std::string_view name, std::string_view path) {
        FileInfo& info = files_[file];
        if (name == "*") {
            java_files_[file].wildcards.push_back(path);
            return;
        }
        if (starts_with(name, "static:")) {
            const auto dot = path.rfind('.');
            if (name == "static:*" || dot == std::string_view::npos) return;
            const Value owner = java_qualified(path.substr(0, dot));
            info.qualifiers.insert_or_assign(name, owner.kind == Kind::Class ? member(owner, path.substr(dot + 1), 1) : external());
            return;
        }
        info.qualifiers.insert_or_assign(name, java_qualified(path));
    }

    // A type's nested type, or its member.
    Value java_member(const Value& v, std::string_view name, int depth) {
        if (v.kind == Kind::Class) {
            const TypeInfo& t = types_[v.a];
            const Scope& scope = scopes_[files_[t.file].scope];
            std::string nested = t.type->name;
            nested.push_back('.');
            nested.append(name);
            const auto found = scope.names.find(nested);
            if (found != scope.names.end() && found->second.entity == Entity::Type) return Value{Kind::Class, found->second.index, {}};
        }
        return member(v, name, depth);
    }

    // A member read as a field: fields and methods have names of their own, so a type's
    // fields and its bases' come first, then its nested types and methods.
    Value java_field(const Value& v, std::string_view name, int depth) {
        if (v.kind == Kind::Instance || v.kind == Kind::Class)
            if (const auto found = java_declared_field(v.a, name, depth)) return *found;
        return java_member(v, name, depth);
    }

    // The value of a field the type or one of its bases declares; none when none does.
    std::optional<Value> java_declared_field(std::uint32_t type, std::string_view name, int depth) {
        if (depth > kMaxDepth) return std::nullopt;
        const TypeInfo& t = types_[type];
        for (const auto& [field, value] : t.type->fields)
            if (field == name) return evaluate(t.file, value, depth + 1);
        for (const std::string& base : t.type->bases) {
            const Value b = type_value(t.file, base, depth + 1);
            if (b.kind != Kind::Instance || b.a == type) continue;
            if (const auto found = java_declared_field(b.a, name, depth + 1)) return found;
        }
        return std::nullopt;
    }

    // A name as a Java file sees it: a type of its package (nested ones dotted), an imported
    // type or static member, a type of a package imported on demand, a fully qualified
    // name, then members and nested types. Other capitalised names are types from outside
    // the repository (java.lang's and the like).
    Value java_name_value(std::uint32_t file, std::string_view name, int depth) {
        if (name.empty()) return unknown();
        if (const auto memo = java_files_[file].names.find(name); memo != java_files_[file].names.end()) return memo->second;
        const FileInfo& info = qualified(file);
        const Scope& scope = scopes_[info.scope];
        Value v = unknown();
        std::size_t used = 0;  // how much of the name v covers
        for (std::size_t end = name.size();;) {
            const auto found = scope.names.find(name.substr(0, end));
            if (found != scope.names.end()) {
                v = named(found->second, depth + 1);
                used = end;
                break;
            }
            const auto dot = name.rfind('.', end - 1);
            if (dot == std::string_view::npos || dot == 0) break;
            end = dot;
        }
        const std::string_view first = name.substr(0, name.find('.'));
        if (used == 0) {
            if (const auto q = info.qualifiers.find(first); q != info.qualifiers.end()) {
                v = q->second;
                used = first.size();
            }
        }
        if (used == 0) {
            for (const std::string_view w : java_files_[file].wildcards) {
                std::string path(w);
                path.push_back('.');
                path.append(first);
                const Value found = java_qualified(path);
                if (found.kind == Kind::Class) {
                    v = found;
                    used = first.size();
                    break;
                }
            }
        }
        if (used == 0 && name.find('.') != std::string_view::npos && !first.empty() && first[0] >= 'a' && first[0] <= 'z') {
            // A fully qualified name: the longest prefix that is a type.
            for (std::size_t end = name.size();;) {
                const Value found = java_qualified(name.substr(0, end));
                if (found.kind == Kind::Class) {
                    v = found;
                    used = end;
                    break;
                }
                const auto dot = name.rfind('.', end - 1);
                if (dot == std::string_view::npos || dot == 0) break;
                end = dot;
            }
        }
        if (used == 0) v = !first.empty() && first[0] >= 'A' && first[0] <= 'Z' ? external() : unknown();
        while (used < name.size() && v.kind != Kind::Unknown && v.kind != Kind::External) {
            const auto next = name.find('.', used + 1);
            const std::string_view part = name.substr(used + 1, next == std::string_view::npos ? std::string_view::npos : next - used - 1);
            v = java_field(v, part, depth + 1);
            used = next == std::string_view::npos ? name.size() : next;
        }
        java_files_[file].names.emplace(name, v);
        return v;
    }

    // A type text: a known type is an instance of it; any other is from outside the repository.
    Value java_type_value(std::uint32_t file, std::string_view text, int depth) {
        const Value v = java_name_value(file, text, depth);
        if (v.kind == Kind::Class) return Value{Kind::Instance, v.a, {}};
        return external();
    }

    struct JavaFile {
        std::vector<std::string_view> wildcards;  // packages (or types) imported on demand
        NameTable<Value> names;                   // names looked up
    };
    std::vector<JavaFile> java_files_;  // per file
    // Package name -> scope; each method's type; abstract declaration -> implementation.
    NameMap java_packages_;
    std::unordered_map<std::uint32_t, std::uint32_t> java_owner_;
    std::unordered_map<std::uint32_t, std::uint32_t> java_implementations_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> java_candidates_;  // per declaration
};

}  // namespace

std::unique_ptr<typed::LanguageRules> make_java_rules(typed::Resolver& core) {
    return std::make_unique<JavaRules>(core);
}

}  // namespace tessaron
