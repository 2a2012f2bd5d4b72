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
        for (std::uint32_t f = 0; f < files_.size(); ++f)
            cpp_[f] = speaks(f) && files_[f].facts->analyzer->language_name() == "C++";
    }
    void index_declarations() override { c_index(); }

    bool parameter_flows() const override { return false; }

    bool resolve_call(std::uint32_t file, NodeIndex from, const TypedCall& call) override {
        return c_resolve(file, from, call);
    }

private:
    // The file an include directive names: relative to the including file, then from the
    // root, then the one C or C++ file of the repository whose path ends with it (the
    // include paths a build would give are not known).
    std::optional<std::uint32_t> c_include(
        std::uint32_t file, std::string_view written,
        const std::unordered_map<std::string_view, std::vector<std::uint32_t>, BuiltinHash, std::equal_to<>>& by_name) const {
        const std::string_view dir = directory_of(files_[file].facts->path);
        for (const std::string& joined : {dir.empty() ? std::string(written) : std::string(dir) + "/" + std::string(written),
                                          std::string(written)}) {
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
            for (std::uint32_t i = 0; i < t.declarations.size(); ++i) {
                const TypedDeclaration& d = t.declarations[i];
                c_functions_[d.space.empty() ? d.name : d.space + "::" + d.name].push_back(declaration_base_[f] + i);
                c_function_names_.insert(d.name);
            }
            for (const TypedType& type : t.types) c_types_.insert(type.name);
        }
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
        const CPick pick = c_lookup(file, call);
        if (call.kind == TypedCallKind::Reference) {
            if (pick.declaration != kNone) add(from, pick.declaration, kTypedReference, call.line);
            return true;
        }
        // Several definitions and nothing to choose between them: the name cascade in C, no edge in C++.
        if (pick.found != CFound::Function) return cpp_[file];
        if (pick.declaration != kNone) add(from, pick.declaration, *pick.grade, call.line);
        return true;
    }

    std::vector<bool> cpp_;  // per file: C++ (else C, or another language)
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
