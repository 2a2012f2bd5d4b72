#include "languages/python/resolution.h"

#include <optional>
#include <string>
#include <vector>

#include "typed/paths.h"
#include "typed/rules.h"

namespace tessaron {

namespace {

using namespace typed;

// Names every Python module sees without an import: calling or typing through them
// leads outside the repository.
bool is_python_builtin(std::string_view name) {
    static const NameList names{
        "print", "len", "range", "enumerate", "zip", "map", "filter", "sorted", "reversed", "list", "dict",
        "set", "frozenset", "tuple", "str", "int", "float", "complex", "bool", "bytes", "bytearray", "type",
        "object", "isinstance", "issubclass", "getattr", "setattr", "hasattr", "delattr", "callable", "super",
        "property", "staticmethod", "classmethod", "open", "input", "format", "repr", "hash", "id", "abs",
        "min", "max", "sum", "round", "pow", "divmod", "all", "any", "iter", "next", "ord", "chr", "hex",
        "oct", "bin", "vars", "dir", "globals", "locals", "memoryview", "slice", "exec", "eval", "compile",
        "Exception", "BaseException", "ValueError", "TypeError", "KeyError", "IndexError", "RuntimeError",
        "AttributeError", "NotImplementedError", "StopIteration", "OSError", "IOError", "None", "True",
        "False", "NotImplemented", "__import__"};
    return names.contains(name);
}

// Each file is a module of its own: its imports are dotted module paths searched from the
// root and the file's folder; a package's __init__ passes on what it imports.
class PythonRules final : public LanguageRules {
public:
    using LanguageRules::LanguageRules;

    bool files_are_modules() const override { return true; }

    void qualify(std::uint32_t file) override {
        for (const auto& [name, path] : files_[file].facts->types.qualifiers)
            files_[file].qualifiers.insert_or_assign(name, python_path(file, path));
    }

    Value unbound(std::uint32_t /*file*/, std::string_view name) const override {
        return is_python_builtin(name) ? external() : unknown();
    }

    // A name a Python module imports (a package re-exporting what its __init__ imports),
    // then a package's submodule.
    Value module_member(std::uint32_t file, std::string_view name, int /*depth*/) override {
        const FileInfo& info = qualified(file);
        if (const auto q = info.qualifiers.find(name); q != info.qualifiers.end()) return q->second;
        const std::string_view path = files_[file].facts->path;
        if (ends_with(path, "/__init__.py") || path == "__init__.py") {
            std::string stem(directory_of(path));
            if (!stem.empty()) stem.push_back('/');
            stem.append(name);
            if (const auto m = python_module(stem)) return Value{Kind::Scope, files_[*m].scope, {}};
        }
        return unknown();
    }

    bool forwards_parameters() const override { return true; }

    // A construction calls the class's initializer, its bases' included.
    Value class_callee(std::uint32_t type) override { return type_member(type, "__init__", 1); }

    void class_call(std::uint32_t /*file*/, NodeIndex from, std::uint32_t type, const TypedCall& call) override {
        const Value init = type_member(type, "__init__", 1);
        if (init.kind == Kind::Func) add(from, init.a, kTypedConstructor, call.line);
    }

private:
    // A Python module file: "a/b.py" or "a/b/__init__.py" for the stem "a/b".
    std::optional<std::uint32_t> python_module(const std::string& stem) const {
        for (const char* suffix : {".py", "/__init__.py"}) {
            const auto found = file_index_.find(stem + suffix);
            if (found != file_index_.end() && speaks(found->second)) return found->second;
        }
        return std::nullopt;
    }

    // What a dotted import path names: the longest prefix that is a module of the
    // repository (from the importing file's folder for relative paths, else from the
    // root, else from the importing file's folder), then its members.
    Value python_path(std::uint32_t file, std::string_view path) {
        std::vector<std::string> bases;
        const std::string_view own_dir = directory_of(files_[file].facts->path);
        if (starts_with(path, ".")) {
            std::string_view base = own_dir;
            std::size_t dots = 0;
            while (dots < path.size() && path[dots] == '.') ++dots;
            for (std::size_t i = 1; i < dots; ++i) base = directory_of(base);
            path.remove_prefix(dots);
            bases.emplace_back(base);
        } else {
            bases.emplace_back();
            if (!own_dir.empty()) bases.emplace_back(own_dir);
        }
        std::vector<std::string_view> segments;
        for (std::size_t start = 0; start <= path.size();) {
            const auto dot = path.find('.', start);
            const std::string_view s = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
            if (!s.empty()) segments.push_back(s);
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        for (const std::string& base : bases) {
            if (segments.empty()) {
                if (const auto m = python_module(base.empty() ? std::string("__init__") : base + "/__init__"))
                    return Value{Kind::Scope, files_[*m].scope, {}};
                continue;
            }
            for (std::size_t k = segments.size(); k >= 1; --k) {
                std::string stem = base;
                for (std::size_t i = 0; i < k; ++i) {
                    if (!stem.empty()) stem.push_back('/');
                    stem.append(segments[i]);
                }
                const auto m = python_module(stem);
                if (!m) continue;
                Value v{Kind::Scope, files_[*m].scope, {}};
                for (std::size_t i = k; i < segments.size() && v.kind != Kind::Unknown; ++i) v = member(v, segments[i], 0);
                return v;
            }
        }
        return external();
    }

};

}  // namespace

std::unique_ptr<typed::LanguageRules> make_python_rules(typed::Resolver& core) {
    return std::make_unique<PythonRules>(core);
}

}  // namespace tessaron
