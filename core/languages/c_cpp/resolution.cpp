#include "languages/c_cpp/resolution.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "typed/paths.h"
#include "typed/rules.h"

namespace tessaron {

namespace {

using namespace typed;

// C and C++ share one set of names: a call names a function by its name and namespace, seen
// through the files a file includes; the rules resolve their calls themselves, without
// parameter flows.
class CRules final : public LanguageRules {
public:
    using LanguageRules::LanguageRules;

    void index_files() override {
        cpp_.resize(files_.size());
        for (std::uint32_t f = 0; f < files_.size(); ++f) {
            if (!speaks(f)) continue;
            cpp_[f] = files_[f].facts->analyzer->language_name() == "C++";
            for (const auto& [kind, value] : files_[f].facts->types.qualifiers)
                if (kind == "#language" && value == "C++") cpp_[f] = true;
        }
    }
    void index_declarations() override { c_index(); }

    bool parameter_flows() const override { return false; }

    bool resolve_call(std::uint32_t file, NodeIndex from, const TypedCall& call) override {
        return c_resolve(file, from, call);
    }

private:
    // The file an include directive names: relative to the including file, then from the
    // root, its include/ and src/ folders, then the one C or C++ file of the repository
    // whose path ends with it (the include paths a build would give are not known).
    std::optional<std::uint32_t> c_include(
        std::uint32_t file, std::string_view written,
        const std::unordered_map<std::string_view, std::vector<std::uint32_t>, BuiltinHash, std::equal_to<>>& by_name) const {
        const std::string_view dir = directory_of(files_[file].facts->path);
        for (const std::string& joined : {dir.empty() ? std::string(written) : std::string(dir) + "/" + std::string(written),
                                          std::string(written), "include/" + std::string(written),
                                          "src/" + std::string(written)}) {
            const auto normal = folded_path(joined);
            if (!normal) continue;
            const auto found = file_index_.find(*normal);
            if (found != file_index_.end() && speaks(found->second)) return found->second;
        }
        const auto slash = written.rfind('/');
        const auto named = by_name.find(slash == std::string_view::npos ? written : written.substr(slash + 1));
        if (named == by_name.end() || written.find("..") != std::string_view::npos) return std::nullopt;
        std::optional<std::uint32_t> only;
        for (const std::uint32_t g : named->second) {
            const std::string_view path = files_[g].facts->path;
            if (path.size() > written.size() && path[path.size() - written.size() - 1] != '/') continue;
            if (!ends_with(path, written)) continue;
            if (only) return std::nullopt;
            only = g;
        }
        return only;
    }

    void c_index() {
        std::unordered_map<std::string_view, std::vector<std::uint32_t>, BuiltinHash, std::equal_to<>> by_name;
        for (std::uint32_t f = 0; f < files_.size(); ++f) {
            if (!speaks(f)) continue;
            const std::string_view path = files_[f].facts->path;
            by_name[path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1)].push_back(f);
        }
        for (std::uint32_t f = 0; f < files_.size(); ++f) {
            if (!speaks(f)) continue;
            const TypeFacts& t = files_[f].facts->types;
            for (const auto& [kind, written] : t.qualifiers) {
                if (kind.starts_with("#define:")) {
                    auto& targets = c_macros_[std::string_view(kind).substr(8)];
                    if (std::find(targets.begin(), targets.end(), written) == targets.end()) targets.push_back(written);
                    continue;
                }
                if (kind != "#include") continue;
                const auto g = c_include(f, written, by_name);
                if (g && *g != f) c_includes_[f].push_back(*g);
            }
            for (const TypedType& type : t.types) {
                c_types_.insert(type.name);
                classes_[type.name].push_back(&type);
            }
        }
        // A header a C++ file includes is read by C++ rules.
        for (std::uint32_t f = 0; f < files_.size(); ++f) {
            if (!cpp_[f] || !files_[f].facts->analyzer || files_[f].facts->analyzer->language_name() != "C++") continue;
            const auto includes = c_includes_.find(f);
            if (includes == c_includes_.end()) continue;
            for (const std::uint32_t g : includes->second)
                if (!files_[g].facts->types.partial) cpp_header_[g] = true;
        }
        for (const auto& [g, yes] : cpp_header_) cpp_[g] = yes;
        // Functions by name and namespace; members by class and name (an out-of-line
        // definition's owner is found from its namespace outwards).
        member_owner_.assign(declarations_.size(), {});
        for (std::uint32_t f = 0; f < files_.size(); ++f) {
            if (!speaks(f)) continue;
            const TypeFacts& t = files_[f].facts->types;
            for (std::uint32_t i = 0; i < t.declarations.size(); ++i) {
                const TypedDeclaration& d = t.declarations[i];
                const std::uint32_t index = declaration_base_[f] + i;
                std::string space = d.space;
                if (!d.owner.empty()) {
                    std::string owner = class_from(d.owner, d.space);
                    if (!owner.empty()) {
                        members_[owner + "\n" + d.name].push_back(index);
                        member_owner_[index] = std::move(owner);
                        continue;
                    }
                    // `ns::f()` defined outside its namespace.
                    space = space.empty() ? d.owner : space + "::" + d.owner;
                }
                c_functions_[space.empty() ? d.name : space + "::" + d.name].push_back(index);
                c_function_names_.insert(d.name);
            }
        }
        // Each class's direct subclasses, for the overrides a virtual call may reach.
        for (const auto& [name, types] : classes_)
            for (const TypedType* type : types)
                for (const std::string& base : type->bases) {
                    const std::string found = class_from(base, outer_of(name));
                    if (!found.empty() && found != name) {
                        auto& list = subclasses_[found];
                        if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
                    }
                }
        for (auto& [name, list] : subclasses_) std::sort(list.begin(), list.end());
    }

    static std::string_view outer_of(std::string_view name) {
        const auto colons = name.rfind("::");
        return colons == std::string_view::npos ? std::string_view{} : name.substr(0, colons);
    }

    // The class a type text written inside `scope` (a namespace or class path) names: the
    // scope's own, then those around it, then the global one's; empty for none.
    std::string class_from(std::string_view text, std::string_view scope) const {
        if (text.starts_with("::")) {
            text.remove_prefix(2);
            scope = {};
        }
        for (std::string_view s = scope;;) {
            std::string key = s.empty() ? std::string(text) : std::string(s) + "::" + std::string(text);
            if (classes_.contains(key)) return key;
            if (s.empty()) return {};
            s = outer_of(s);
        }
    }

    // The class a type text written in a caller names, its usings included.
    std::string caller_class(std::uint32_t file, const TypedCall& call, std::string_view text) const {
        const std::uint32_t caller = declaration_base_[file] + call.caller;
        const std::string& owner = member_owner_[caller];
        std::string found = class_from(text, owner.empty() ? std::string_view(declarations_[caller].declaration->space)
                                                            : std::string_view(owner));
        if (!found.empty() || text.starts_with("::")) return found;
        for (const auto& [kind, path] : files_[file].facts->types.qualifiers) {
            if (kind == "using") found = class_from(text, path);
            else if (kind == text && classes_.contains(path)) found = path;
            if (!found.empty()) return found;
        }
        return {};
    }

    // The classes a class derives from directly, as found from its namespace.
    std::vector<std::string> bases_of(const std::string& cls) const {
        std::vector<std::string> out;
        const auto type = classes_.find(cls);
        if (type == classes_.end()) return out;
        for (const TypedType* t : type->second)
            for (const std::string& base : t->bases) {
                std::string b = class_from(base, outer_of(cls));
                if (!b.empty() && b != cls) out.push_back(std::move(b));
            }
        return out;
    }

    // A class and its bases, nearest first, each once (at most kMaxDepth levels up).
    const std::vector<std::string>& lineage(const std::string& cls) const {
        const auto [it, added] = lineages_.try_emplace(cls);
        if (!added) return it->second;
        std::vector<std::string> out{cls};
        std::unordered_set<std::string> seen{cls};
        for (std::size_t level = 0, begin = 0; level < static_cast<std::size_t>(kMaxDepth) && begin < out.size(); ++level) {
            const std::size_t end = out.size();
            for (std::size_t i = begin; i < end; ++i)
                for (std::string& b : bases_of(out[i]))
                    if (seen.insert(b).second) out.push_back(std::move(b));
            begin = end;
        }
        return lineages_[cls] = std::move(out);
    }

    // The type text of a class's field, searched in its bases too.
    std::optional<std::pair<std::string, std::string_view>> field_type(const std::string& cls, std::string_view name,
                                                                       int /*depth*/) const {
        for (const std::string& c : lineage(cls)) {
            const auto found = classes_.find(c);
            if (found == classes_.end()) continue;
            for (const TypedType* type : found->second)
                for (const auto& [field_name, text] : type->fields)
                    if (field_name == name) return std::make_pair(c, std::string_view(text));
        }
        return std::nullopt;
    }

    // The declarations of a member of a class (the first class of its bases declaring it).
    const std::vector<std::uint32_t>* member_of(const std::string& cls, std::string_view name, int /*depth*/) const {
        for (const std::string& c : lineage(cls)) {
            std::string key = c;
            key += '\n';
            key += name;
            if (const auto found = members_.find(key); found != members_.end()) return &found->second;
        }
        return nullptr;
    }

    // Of a member's declarations, the one a call with this many arguments reaches: the
    // definition of the only overload that fits, else its declaration; kNone when several fit.
    std::uint32_t pick_member(const std::vector<std::uint32_t>& candidates, std::uint32_t arguments) const {
        std::vector<std::uint32_t> fit;
        for (const std::uint32_t d : candidates) {
            const TypedDeclaration& o = *declarations_[d].declaration;
            if (arguments == kUnknownArguments || (o.min_arguments <= arguments && arguments <= o.max_arguments))
                fit.push_back(d);
        }
        if (fit.empty()) return kNone;
        std::uint32_t definition = kNone;
        std::uint32_t prototype = kNone;
        std::size_t definitions = 0;
        std::size_t prototypes = 0;
        for (const std::uint32_t d : fit) {
            if (declarations_[d].declaration->abstract) {
                if (prototype == kNone) prototype = d;
                ++prototypes;
            } else {
                if (definition == kNone) definition = d;
                ++definitions;
            }
        }
        if (definitions == 1) return definition;
        if (definitions == 0 && prototypes == 1) return prototype;
        return kNone;
    }

    // A call of a member of `cls`: the member its class (or a base) declares, and with
    // `dispatch` the override in a class derived from `cls` when it is the only one (a
    // virtual call reaching one of several overrides is left at the declared member).
    void member_call(NodeIndex from, const std::string& cls, std::string_view name, const TypedCall& call,
                     bool dispatch) {
        const auto* declared = member_of(cls, name, 0);
        if (!declared) return;
        const std::uint32_t target = pick_member(*declared, call.arguments);
        std::vector<std::uint32_t> overrides;
        if (dispatch) {
            std::vector<std::string> pending{cls};
            std::unordered_set<std::string> seen{cls};
            while (!pending.empty() && overrides.size() <= kMaxImplementations) {
                const std::string c = std::move(pending.back());
                pending.pop_back();
                const auto sub = subclasses_.find(c);
                if (sub == subclasses_.end()) continue;
                for (const std::string& d : sub->second) {
                    if (!seen.insert(d).second) continue;
                    pending.push_back(d);
                    const auto own = members_.find(d + "\n" + std::string(name));
                    if (own == members_.end()) continue;
                    const std::uint32_t o = pick_member(own->second, call.arguments);
                    if (o != kNone && o != target) overrides.push_back(o);
                }
            }
            // As an interface's implementations: more than kMaxImplementations are too open to guess.
            if (overrides.size() > kMaxImplementations) overrides.clear();
            std::sort(overrides.begin(), overrides.end());
        }
        if (target != kNone) add(from, target, kTypedReceiver, call.line);
        // One override of a method declared without a body is the one that runs.
        const bool only = overrides.size() == 1 && (target == kNone || declarations_[target].declaration->abstract);
        for (const std::uint32_t o : overrides) add(from, o, only ? kTypedReceiver : kTypedInterface, call.line);
    }

    // The class a receiver's record names (see type_facts.h); empty when not known.
    std::string receiver_class(std::uint32_t file, const TypedCall& call, std::string_view base, const std::string& owner) {
        const auto step = base.find_first_of(">)");
        const std::string_view head = base.substr(0, step);
        std::string cls;
        if (head == "this") {
            cls = owner;
        } else if (head.starts_with("t:")) {
            cls = caller_class(file, call, head.substr(2));
        } else if (head.starts_with("n:")) {
            if (owner.empty()) return {};
            if (const auto field = field_type(owner, head.substr(2), 0)) cls = class_from(field->second, field->first);
        } else if (head.starts_with("r:")) {
            cls = result_class(file, call, head.substr(2), owner);
        }
        for (std::size_t at = step; !cls.empty() && at != std::string_view::npos;) {
            const auto next = base.find_first_of(">)", at + 1);
            const std::string_view name = base.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
            if (base[at] == '>') {
                const auto field = field_type(cls, name, 0);
                cls = field ? class_from(field->second, field->first) : std::string{};
            } else {
                const auto* declared = member_of(cls, name, 0);
                cls = declared ? declared_result(*declared) : std::string{};
            }
            at = next;
        }
        return cls;
    }

    // The class the declarations of one function or member return (the first that says).
    std::string declared_result(const std::vector<std::uint32_t>& declarations) const {
        for (const std::uint32_t d : declarations) {
            const TypedDeclaration& o = *declarations_[d].declaration;
            if (o.result.empty()) continue;
            const std::string& owner = member_owner_[d];
            return class_from(o.result, owner.empty() ? std::string_view(o.space) : std::string_view(owner));
        }
        return {};
    }

    // The class a call of NAME from a caller returns: its class's member, else a function.
    std::string result_class(std::uint32_t file, const TypedCall& call, std::string_view name, const std::string& owner) {
        if (!owner.empty())
            if (const auto* declared = member_of(owner, name, 0)) return declared_result(*declared);
        const std::uint32_t caller = declaration_base_[file] + call.caller;
        for (std::string_view s = declarations_[caller].declaration->space;;) {
            const std::string key = s.empty() ? std::string(name) : std::string(s) + "::" + std::string(name);
            if (const auto found = c_functions_.find(key); found != c_functions_.end()) return declared_result(found->second);
            if (s.empty()) return {};
            s = outer_of(s);
        }
    }

    // A construction of a class: its constructor that takes the arguments.
    bool construct(NodeIndex from, const std::string& cls, const TypedCall& call) {
        const std::string_view simple = std::string_view(cls).substr(cls.rfind(':') == std::string::npos ? 0 : cls.rfind(':') + 1);
        const auto found = members_.find(cls + "\n" + std::string(simple));
        if (found == members_.end()) return true;
        const std::uint32_t target = pick_member(found->second, call.arguments);
        if (target != kNone) add(from, target, kTypedConstructor, call.line);
        return true;
    }

    // The C++ forms of calls: members, constructions, and names a class's members answer.
    // False to leave the call to the function lookup.
    bool cpp_resolve(std::uint32_t file, NodeIndex from, const TypedCall& call) {
        const std::string_view target = call.target;
        const std::uint32_t caller = declaration_base_[file] + call.caller;
        const std::string& owner = member_owner_[caller];
        if (target.starts_with("c:")) {
            const std::string cls = caller_class(file, call, target.substr(2));
            return cls.empty() || construct(from, cls, call);
        }
        if (target.starts_with("m:")) {
            const auto bar = target.find('|');
            if (bar == std::string_view::npos) return true;
            const std::string_view name = target.substr(2, bar - 2);
            const std::string_view base = target.substr(bar + 1);
            const std::string cls = receiver_class(file, call, base, owner);
            if (!cls.empty()) member_call(from, cls, name, call, true);
            return true;
        }
        if (call.kind != TypedCallKind::Call) return false;
        const auto colons = target.rfind("::");
        if (colons == std::string_view::npos) {
            // A bare name in a member: the class's own members (and its bases') first.
            if (!owner.empty() && member_of(owner, target, 0)) {
                member_call(from, owner, target, call, true);
                return true;
            }
            return false;
        }
        // `T::m()`: a static member or a base's member named through its class; `T::T` a construction.
        const std::string cls = caller_class(file, call, target.substr(0, colons));
        if (cls.empty()) return false;
        const std::string_view name = target.substr(colons + 2);
        if (cls.ends_with(name) && (cls.size() == name.size() || cls[cls.size() - name.size() - 1] == ':'))
            return construct(from, cls, call);
        member_call(from, cls, name, call, false);
        return true;
    }

    bool c_included(std::uint32_t file, std::uint32_t other) const {
        const auto found = c_includes_.find(file);
        return found != c_includes_.end() &&
               std::find(found->second.begin(), found->second.end(), other) != found->second.end();
    }

    // The files a C++ file includes, directly or through other files, sorted; made when first needed.
    const std::vector<std::uint32_t>& c_closure(std::uint32_t file) {
        const auto [it, added] = c_closures_.try_emplace(file);
        if (!added) return it->second;
        std::vector<std::uint32_t> out;
        std::unordered_set<std::uint32_t> seen{file};
        std::vector<std::uint32_t> pending{file};
        while (!pending.empty()) {
            const std::uint32_t f = pending.back();
            pending.pop_back();
            const auto includes = c_includes_.find(f);
            if (includes == c_includes_.end()) continue;
            for (const std::uint32_t g : includes->second)
                if (seen.insert(g).second) {
                    out.push_back(g);
                    pending.push_back(g);
                }
        }
        std::sort(out.begin(), out.end());
        return c_closures_[file] = std::move(out);
    }

    // A file's name without its folder and extension.
    std::string_view c_stem(std::uint32_t file) const {
        std::string_view path = files_[file].facts->path;
        path.remove_prefix(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
        return path.substr(0, path.rfind('.'));
    }

    // Of the functions of one name and namespace, those a C++ caller sees: its file's,
    // those its includes declare (not those of a C file read with errors, often C++
    // whose classes' members read as functions), and the definitions elsewhere of a
    // function they declare or of a file named like one of them (x.cc for x.h).
    // C++ calls nothing undeclared.
    std::vector<std::uint32_t> cpp_visible(std::uint32_t file, const std::vector<std::uint32_t>& candidates) {
        const std::vector<std::uint32_t>& closure = c_closure(file);
        const auto seen = [&](std::uint32_t f) {
            return f == file ||
                   (!files_[f].facts->types.partial && std::binary_search(closure.begin(), closure.end(), f));
        };
        bool declared = false;
        for (const std::uint32_t d : candidates)
            if (seen(declarations_[d].file)) declared = true;
        std::vector<std::uint32_t> out;
        for (const std::uint32_t d : candidates) {
            const DeclInfo& info = declarations_[d];
            if (seen(info.file)) {
                out.push_back(d);
                continue;
            }
            if (info.declaration->abstract || info.declaration->internal || files_[info.file].facts->types.partial)
                continue;
            if (declared || c_closure_stems(file).contains(c_stem(info.file))) out.push_back(d);
        }
        return out;
    }

    const std::unordered_set<std::string_view, BuiltinHash, std::equal_to<>>& c_closure_stems(std::uint32_t file) {
        const auto [it, added] = c_stems_.try_emplace(file);
        if (added)
            for (const std::uint32_t g : c_closure(file)) it->second.insert(c_stem(g));
        return it->second;
    }

    enum class CFound : std::uint8_t { None, Function, Several };
    struct CPick {
        CFound found = CFound::None;
        std::uint32_t declaration = kNone;
        const CallGrade* grade = nullptr;
    };

    // Of the functions of one name and namespace, the one a call from `file` with this many
    // arguments reaches: a definition of the file itself, then one of a file it includes,
    // then the only definition of the repository (a header's prototype and its definition
    // are one function), else a prototype the file or its headers declare. `static`
    // functions are seen only by their file and the files including it.
    CPick c_pick(std::uint32_t file, const std::vector<std::uint32_t>& candidates, std::uint32_t arguments) {
        std::vector<std::uint32_t> visible;
        if (cpp_[file]) {
            visible = cpp_visible(file, candidates);
        } else {
            for (const std::uint32_t d : candidates) {
                const DeclInfo& info = declarations_[d];
                if (!info.declaration->internal || info.file == file || c_included(file, info.file)) visible.push_back(d);
            }
        }
        if (arguments != kUnknownArguments) {
            std::vector<std::uint32_t> fit;
            for (const std::uint32_t d : visible) {
                const TypedDeclaration& o = *declarations_[d].declaration;
                if (o.min_arguments <= arguments && arguments <= o.max_arguments) fit.push_back(d);
            }
            if (!fit.empty()) visible = std::move(fit);
        }
        if (visible.empty()) return {};
        std::uint32_t own_prototype = kNone;
        std::uint32_t included_prototype = kNone;
        std::uint32_t other_prototype = kNone;
        bool several_prototypes = false;
        std::vector<std::uint32_t> definitions;
        for (const std::uint32_t d : visible) {
            const DeclInfo& info = declarations_[d];
            const bool included =
                info.file != file && (cpp_[file] ? std::binary_search(c_closure(file).begin(), c_closure(file).end(), info.file)
                                                       : c_included(file, info.file));
            if (!info.declaration->abstract) {
                if (info.file == file) return {CFound::Function, d, &kTypedSameFile};
                if (included) return {CFound::Function, d, &kTypedImport};
                definitions.push_back(d);
            } else if (info.file == file) {
                if (own_prototype == kNone) own_prototype = d;
            } else if (included) {
                if (included_prototype == kNone) included_prototype = d;
            } else {
                several_prototypes = other_prototype != kNone;
                if (other_prototype == kNone) other_prototype = d;
            }
        }
        const std::uint32_t prototype = own_prototype != kNone ? own_prototype : included_prototype;
        const CallGrade* grade = own_prototype != kNone ? &kTypedSameFile : &kTypedImport;
        if (definitions.size() == 1)
            return {CFound::Function, definitions.front(), included_prototype != kNone ? &kTypedImport : &kTypedScope};
        if (definitions.size() > 1) {
            // Several: the one in the source file named like the header declaring it.
            if (included_prototype != kNone) {
                const std::string_view header = files_[declarations_[included_prototype].file].facts->path;
                const std::string_view stem = header.substr(0, header.rfind('.'));
                for (const std::uint32_t d : definitions) {
                    const std::string_view path = files_[declarations_[d].file].facts->path;
                    if (path.substr(0, path.rfind('.')) == stem) return {CFound::Function, d, &kTypedImport};
                }
            }
            if (prototype != kNone) return {CFound::Function, prototype, grade};
            // One file's definitions are variants of one function (conditional compilation).
            const std::uint32_t first = declarations_[definitions.front()].file;
            if (std::all_of(definitions.begin(), definitions.end(),
                            [&](std::uint32_t d) { return declarations_[d].file == first; }))
                return {CFound::Function, definitions.front(), &kTypedScope};
            return {CFound::Several, kNone, nullptr};
        }
        if (prototype != kNone) return {CFound::Function, prototype, grade};
        if (!several_prototypes && !cpp_[file]) return {CFound::Function, other_prototype, &kTypedScope};
        return {CFound::Several, kNone, nullptr};
    }

    // A name as a C or C++ call from `file` sees it: "f" in the caller's namespace and
    // those around it, then the namespaces the file uses; "::f" in the global one;
    // "Q::f" in the namespace Q as seen from the caller's. A class found first is a
    // construction or a static member: neither is a symbol.
    CPick c_lookup(std::uint32_t file, const TypedCall& call, int depth = 0) {
        const TypeFacts& t = files_[file].facts->types;
        std::string_view target = call.target;
        std::string_view space = t.declarations[call.caller].space;
        if (target.starts_with("::")) {
            target.remove_prefix(2);
            space = {};
        }
        const auto colons = target.rfind("::");
        const std::string_view qualifier = colons == std::string_view::npos ? std::string_view{} : target.substr(0, colons);
        if (qualifier == "std" || qualifier.starts_with("std::")) return {CFound::Function, kNone, nullptr};
        std::vector<std::string> keys;
        for (std::string_view s = space;;) {
            keys.push_back(s.empty() ? std::string(target) : std::string(s) + "::" + std::string(target));
            if (s.empty()) break;
            const auto outer = s.rfind("::");
            s = outer == std::string_view::npos ? std::string_view{} : s.substr(0, outer);
        }
        if (qualifier.empty()) {
            for (const auto& [kind, path] : t.qualifiers) {
                if (kind == "using") keys.push_back(path + "::" + std::string(target));
                else if (kind == target) keys.insert(keys.begin(), path);
            }
        }
        bool hidden = false;  // only `static` functions of other files have the name
        for (const std::string& key : keys) {
            if (const auto found = c_functions_.find(key); found != c_functions_.end()) {
                const CPick pick = c_pick(file, found->second, call.arguments);
                if (pick.found != CFound::None) return pick;
                hidden = true;
            }
            if (c_types_.contains(key)) return {CFound::Function, kNone, nullptr};
            // A class named as the qualifier: a static member.
            if (!qualifier.empty()) {
                const std::string_view k = key;
                if (c_types_.contains(k.substr(0, k.rfind("::")))) return {CFound::Function, kNone, nullptr};
            }
        }
        // A C macro that stands for a call of one function (`#define infof Curl_infof`), when
        // the repository's macros of that name all name the same one.
        if (!hidden && !cpp_[file] && !c_function_names_.contains(call.callee) && depth == 0) {
            const auto macro = c_macros_.find(call.callee);
            if (macro != c_macros_.end() && macro->second.size() == 1) {
                TypedCall forwarded = call;
                forwarded.target = forwarded.callee = macro->second.front();
                return c_lookup(file, forwarded, 1);
            }
        }
        // No function of that name anywhere: a macro, a library's function. A C++ caller sees
        // only what is declared to it: a name it cannot see may be a member of its own class.
        if (hidden || cpp_[file] || !c_function_names_.contains(call.callee)) return {CFound::Function, kNone, nullptr};
        return {};
    }

    // A C or C++ call or reference; false to leave it to the name cascade.
    bool c_resolve(std::uint32_t file, NodeIndex from, const TypedCall& call) {
        if (call.target.empty()) return call.kind == TypedCallKind::Reference;
        if (cpp_[file] && cpp_resolve(file, from, call)) return true;
        const CPick pick = c_lookup(file, call);
        if (call.kind == TypedCallKind::Reference) {
            if (pick.declaration != kNone) add(from, pick.declaration, kTypedReference, call.line);
            return true;
        }
        // Several definitions and nothing to choose between them: the name cascade in C, no edge in C++.
        if (pick.found != CFound::Function) return cpp_[file];
        if (pick.declaration != kNone) {
            add(from, pick.declaration, *pick.grade, call.line);
        } else if (cpp_[file] && !call.target.starts_with("std::")) {
            // A class called: a construction.
            const std::string cls = caller_class(file, call, call.target);
            if (!cls.empty()) construct(from, cls, call);
        }
        return true;
    }

    std::vector<bool> cpp_;  // per file: C++ (else C, or another language)
    std::unordered_map<std::uint32_t, bool> cpp_header_;  // C headers a C++ file includes
    // C++ classes by their path with namespaces ("ns::Outer::T"), with each definition's record.
    std::unordered_map<std::string, std::vector<const TypedType*>, BuiltinHash, std::equal_to<>> classes_;
    // Class path + "\n" + member name -> its declarations; per declaration, its class's path
    // (empty for functions); per class, the classes deriving from it directly, sorted.
    std::unordered_map<std::string, std::vector<std::uint32_t>, BuiltinHash, std::equal_to<>> members_;
    std::vector<std::string> member_owner_;
    mutable std::unordered_map<std::string, std::vector<std::string>> lineages_;  // see lineage
    std::unordered_map<std::string, std::vector<std::string>, BuiltinHash, std::equal_to<>> subclasses_;
    // The functions by their name with its namespace, in file order; the names of all of
    // them; the C++ classes by the same kind of name; per file, the files it includes.
    std::unordered_map<std::string, std::vector<std::uint32_t>, BuiltinHash, std::equal_to<>> c_functions_;
    std::unordered_set<std::string_view, BuiltinHash, std::equal_to<>> c_function_names_;
    std::unordered_set<std::string_view, BuiltinHash, std::equal_to<>> c_types_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> c_includes_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> c_closures_;
    // C: macro name -> the functions its definitions stand for.
    std::unordered_map<std::string_view, std::vector<std::string_view>, BuiltinHash, std::equal_to<>> c_macros_;
    std::unordered_map<std::uint32_t, std::unordered_set<std::string_view, BuiltinHash, std::equal_to<>>> c_stems_;
};

}  // namespace

std::unique_ptr<typed::LanguageRules> make_c_cpp_rules(typed::Resolver& core) { return std::make_unique<CRules>(core); }

}  // namespace tessaron
