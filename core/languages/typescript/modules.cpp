/*
 * Resolves the import specifiers of TypeScript and JavaScript files to repository paths, accepting
 * only files that the caller's Known test accepts. The constructor reads each listed
 * tsconfig.json, jsconfig.json and package.json through the Reader with a lenient JSON parser. It
 * merges each config with what it extends into a Config keyed by folder, and records package entry
 * points both by package name and by folder. resolve then tries, in order, a relative path, the
 * governing config's paths patterns and baseUrl, and a repository package by name. probe and
 * from_package call each other to turn a stem into a file, and a depth cap ends that recursion.
 */
#include "languages/typescript/modules.h"

#include <algorithm>
#include <set>
#include <utility>

#include "typed/paths.h"

namespace tessaron {

namespace {

// Nesting limit for read: a value more than 64 containers deep makes the whole parse fail instead
// of recursing further.
constexpr int kMaxJsonDepth = 64;
// Caps how many chain slots the extends walk visits, counting the config itself and any skipped
// duplicate or unlisted entries, since the index advances for those too.
constexpr int kMaxExtends = 8;

// Recursive-descent reader over a borrowed view with one cursor. It accepts comments,
// single-quoted strings and stray commas, and keeps numbers and literals as their raw text.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    // Anything after the first value and its trailing whitespace or comments is not looked at, so
    // text following a complete object does not make the parse fail.
    std::optional<LooseJson> document() {
        auto value = read(0);
        if (!value) return std::nullopt;
        skip();
        return value;
    }

private:
    // Leaves the cursor on the first byte that is not whitespace, a comma, a comment or the
    // leading three-byte prefix; at end of text it stops at the size.
    void skip() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' ) {
                // Commas are separators wherever they appear: a trailing one is harmless.
                ++at_;
            } else if (c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '/') {
                while (at_ < text_.size() && text_[at_] != '\n') ++at_;
            } else if (c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '*') {
                // An unterminated block comment swallows the rest of the text, so the caller then
                // sees end of input and fails.
                const auto end = text_.find("*/", at_ + 2);
                at_ = end == std::string_view::npos ? text_.size() : end + 2;
            } else if (at_ == 0 && text_.substr(0, 3) == "\xEF\xBB\xBF") {
                at_ += 3;
            } else {
                return;
            }
        }
    }

    // Precondition: the cursor is on an opening ' or ", and only that same character closes the
    // string. It returns none if the text ends first, including after a lone trailing backslash.
    std::optional<std::string> string() {
        const char quote = text_[at_++];
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == quote) return out;
            if (c == '\\' && at_ < text_.size()) {
                const char e = text_[at_++];
                switch (e) {
                    case 'n': out.push_back('\n'); break;
                    case 't': out.push_back('\t'); break;
                    case 'r': out.push_back('\r'); break;
                    case 'b': out.push_back('\b'); break;
                    case 'f': out.push_back('\f'); break;
                    case 'u': {
                        // Paths and names are ASCII in practice: other escapes become '?'.
                        unsigned value = 0;
                        for (int i = 0; i < 4 && at_ < text_.size(); ++i, ++at_) {
                            const char h = text_[at_];
                            value = value * 16 + static_cast<unsigned>(h >= 'a' ? h - 'a' + 10 : h >= 'A' ? h - 'A' + 10 : h - '0');
                        }
                        out.push_back(value < 0x80 ? static_cast<char>(value) : '?');
                        break;
                    }
                    default: out.push_back(e);
                }
            } else {
                out.push_back(c);
            }
        }
        return std::nullopt;
    }

    // Dispatches on the first byte after skip. Any malformed part returns none, and that none
    // propagates up so the whole document fails.
    std::optional<LooseJson> read(int depth) {
        skip();
        if (at_ >= text_.size() || depth > kMaxJsonDepth) return std::nullopt;
        LooseJson value;
        const char c = text_[at_];
        if (c == '"' || c == '\'') {
            auto s = string();
            if (!s) return std::nullopt;
            value.type = LooseJson::Type::String;
            value.text = std::move(*s);
            return value;
        }
        if (c == '[') {
            ++at_;
            value.type = LooseJson::Type::Array;
            for (;;) {
                skip();
                // End of text before ']' means the array is unterminated.
                if (at_ >= text_.size()) return std::nullopt;
                if (text_[at_] == ']') {
                    ++at_;
                    return value;
                }
                auto item = read(depth + 1);
                if (!item) return std::nullopt;
                value.items.push_back(std::move(*item));
            }
        }
        if (c == '{') {
            ++at_;
            value.type = LooseJson::Type::Object;
            for (;;) {
                skip();
                if (at_ >= text_.size()) return std::nullopt;
                if (text_[at_] == '}') {
                    ++at_;
                    return value;
                }
                // Keys must be quoted; a bare identifier key fails the parse.
                if (text_[at_] != '"' && text_[at_] != '\'') return std::nullopt;
                auto key = string();
                if (!key) return std::nullopt;
                skip();
                if (at_ >= text_.size() || text_[at_] != ':') return std::nullopt;
                ++at_;
                auto member = read(depth + 1);
                if (!member) return std::nullopt;
                // Duplicate keys are all kept in order, and get returns the first one.
                value.members.push_back(LooseJson::Member{std::move(*key), std::move(*member)});
            }
        }
        // Numbers, true, false, null: their text, up to a delimiter.
        const std::size_t start = at_;
        while (at_ < text_.size() && std::string_view(",]} \t\r\n/").find(text_[at_]) == std::string_view::npos) ++at_;
        // An empty run means a delimiter stood where a value was expected. For example, in "[1,}"
        // the '}' is read as an array item and fails here.
        if (at_ == start) return std::nullopt;
        // Only the exact text null becomes Null. For example, "true," yields type Other with text
        // "true", and numbers stay unconverted.
        value.type = text_.substr(start, at_ - start) == "null" ? LooseJson::Type::Null : LooseJson::Type::Other;
        value.text = std::string(text_.substr(start, at_ - start));
        return value;
    }

    // Borrowed, not owned: the viewed text must outlive the reader, which parse_loose_json
    // guarantees by using the reader within one call.
    std::string_view text_;
    std::size_t at_ = 0;
};

std::string_view file_name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Matches node_modules as the first folder or as any inner folder, but not a bare trailing
// "node_modules" segment without a slash after it.
bool inside_node_modules(std::string_view path) {
    return path.starts_with("node_modules/") || path.find("/node_modules/") != std::string_view::npos;
}

// `rest` below `dir`, folded; none when it climbs out of the repository.
std::optional<std::string> join(std::string_view dir, std::string_view rest) {
    if (rest.starts_with("/")) return std::nullopt;
    // An empty dir stands for the repository root, so no leading slash is added.
    std::string joined = dir.empty() ? std::string(rest) : std::string(dir) + "/" + std::string(rest);
    return typed::folded_path(joined);
}

// What a config file says, before `extends` is applied: each setting with the folder its
// relative paths are written from.
struct RawConfig {
    // Already joined onto the config's own folder.
    std::optional<std::string> base_url;         // resolved
    // None when the config has no paths object. An empty {} still counts as present, which matters
    // because it stops paths from being inherited.
    std::optional<std::vector<ScriptModules::PathRule>> paths;  // targets still relative to paths_base
    // Folder of the config file, which its relative extends and paths are written from.
    std::string dir;
    std::vector<std::string> extends;  // repository paths
};

// Returns none when the file cannot be read, does not parse, or is not a JSON object at the top
// level. Only ./ or ../ extends are followed, so an extends naming a package is ignored.
std::optional<RawConfig> read_config(std::string_view path, const ScriptModules::Reader& read) {
    const auto text = read(path);
    if (!text) return std::nullopt;
    const auto json = parse_loose_json(*text);
    if (!json || json->type != LooseJson::Type::Object) return std::nullopt;
    RawConfig raw;
    raw.dir = std::string(typed::directory_of(path));
    const auto extend = [&](const LooseJson& item) {
        if (item.type != LooseJson::Type::String || !ScriptModules::relative(item.text)) return;
        std::string target = item.text;
        // For example, "./base" becomes "./base.json" before being joined with the config's
        // folder.
        if (!target.ends_with(".json")) target += ".json";
        if (auto joined = join(raw.dir, target)) raw.extends.push_back(std::move(*joined));
    };
    // extends may be a string or an array; non-string array items are dropped by extend, and any
    // other type has no items and adds nothing.
    if (const LooseJson* e = json->get("extends")) {
        if (e->type == LooseJson::Type::String) extend(*e);
        else
            for (const LooseJson& item : e->items) extend(item);
    }
    const LooseJson* options = json->get("compilerOptions");
    if (!options || options->type != LooseJson::Type::Object) return raw;
    if (const LooseJson* base = options->get("baseUrl"); base && base->type == LooseJson::Type::String)
        raw.base_url = join(raw.dir, base->text);
    if (const LooseJson* paths = options->get("paths"); paths && paths->type == LooseJson::Type::Object) {
        raw.paths.emplace();
        for (const auto& [pattern, targets] : paths->members) {
            // Patterns with more than one '*' are skipped entirely, and targets with more than one
            // are dropped. Targets stay unjoined here because their base depends on the merged
            // baseUrl.
            if (std::count(pattern.begin(), pattern.end(), '*') > 1) continue;
            ScriptModules::PathRule rule{pattern, {}};
            for (const LooseJson& target : targets.items)
                if (target.type == LooseJson::Type::String && std::count(target.text.begin(), target.text.end(), '*') <= 1)
                    rule.targets.push_back(target.text);
            raw.paths->push_back(std::move(rule));
        }
    }
    return raw;
}

// A package.json's entry points, in the order they are tried.
void package_entries(const LooseJson& json, std::vector<std::string>& out) {
    const auto add = [&](const LooseJson* v) {
        if (v && v->type == LooseJson::Type::String && !v->text.empty()) out.push_back(v->text);
    };
    // exports: a string, or conditions (maybe under "."), possibly nested.
    const auto conditions = [&](const LooseJson* v, auto& self, int depth) -> void {
        if (!v || depth > 4) return;
        if (v->type == LooseJson::Type::String) {
            add(v);
            return;
        }
        if (v->type != LooseJson::Type::Object) return;
        for (const std::string_view key : {"types", "typescript", "source", "import", "module", "require", "node", "default"})
            self(v->get(key), self, depth + 1);
    };
    if (const LooseJson* exports = json.get("exports")) {
        // When exports has no "." key, the whole object is treated as conditions. A pure subpath
        // map such as {"./x": …} then contributes nothing, since none of its keys are condition
        // names.
        const LooseJson* dot = exports->type == LooseJson::Type::Object ? exports->get(".") : nullptr;
        conditions(dot ? dot : exports, conditions, 0);
    }
    // Legacy fields follow the exports entries without deduplication, so one path may appear twice
    // and simply be tried twice.
    for (const std::string_view key : {"source", "types", "typings", "module", "main"}) add(json.get(key));
}

}  // namespace

// Linear scan returning the first member with that key.
const LooseJson* LooseJson::get(std::string_view key) const {
    for (const auto& [name, value] : members)
        if (name == key) return &value;
    return nullptr;
}

std::optional<LooseJson> parse_loose_json(std::string_view text) { return JsonReader(text).document(); }

bool ScriptModules::relative(std::string_view specifier) {
    // "." and ".." count only as whole specifiers, so ".x" or "..foo" are not relative.
    return specifier.starts_with("./") || specifier.starts_with("../") || specifier == "." || specifier == "..";
}

ScriptModules::ScriptModules(std::span<const std::string> paths, const Reader& read) {
    // Cache of parsed configs, so a base extended by many configs is read once. A failed read is
    // cached as none too.
    std::unordered_map<std::string, std::optional<RawConfig>, BuiltinHash, std::equal_to<>> raw;
    const auto raw_config = [&](const std::string& path) -> const RawConfig* {
        auto [it, added] = raw.try_emplace(path);
        if (added) it->second = read_config(path, read);
        return it->second ? &*it->second : nullptr;
    };
    std::unordered_map<std::string, bool, BuiltinHash, std::equal_to<>> walked;
    // Only listed files are walked, so an extends target that is not in paths is skipped even if
    // the Reader could read it.
    for (const std::string& path : paths) walked.emplace(path, true);
    for (const std::string& path : paths) {
        // Configs and packages under node_modules are ignored altogether.
        if (inside_node_modules(path)) continue;
        const std::string_view name = file_name_of(path);
        if (name == "tsconfig.json" || name == "jsconfig.json") {
            const std::string dir(typed::directory_of(path));
            // tsconfig.json governs its folder over a jsconfig.json beside it.
            if (configs_.contains(dir) && name == "jsconfig.json") continue;
            // The settings of the config, then of what it extends, nearest first.
            Config config;
            bool have_paths = false;
            std::optional<std::string> paths_base;
            std::vector<std::string> chain{path};
            std::set<std::string> seen;
            // The chain grows breadth-first: the config, then its extends in order, then theirs.
            // The first baseUrl found wins, and the first paths object wins whole without merging.
            // For example, if A has paths {} and extends B with baseUrl and paths, A's empty paths
            // and B's baseUrl are used.
            for (std::size_t i = 0; i < chain.size() && i < kMaxExtends; ++i) {
                // seen stops extends cycles, but each repeat still uses up one of the kMaxExtends
                // slots.
                if (!seen.insert(chain[i]).second || !walked.contains(chain[i])) continue;
                const RawConfig* r = raw_config(chain[i]);
                if (!r) continue;
                if (!config.base_url && r->base_url) config.base_url = r->base_url;
                if (!have_paths && r->paths) {
                    have_paths = true;
                    config.paths = *r->paths;
                    paths_base = r->dir;
                }
                for (const std::string& e : r->extends) chain.push_back(e);
            }
            // Targets of `paths` are written from baseUrl when there is one, else from the
            // folder of the config that declares them.
            const std::string base = config.base_url ? *config.base_url : paths_base.value_or(dir);
            for (PathRule& rule : config.paths) {
                std::vector<std::string> targets;
                for (const std::string& target : rule.targets)
                    if (auto joined = join(base, target)) targets.push_back(std::move(*joined));
                rule.targets = std::move(targets);
            }
            configs_.insert_or_assign(dir, std::move(config));
        } else if (name == "package.json") {
            const auto text = read(path);
            // An unreadable or invalid package.json is skipped silently.
            if (!text) continue;
            const auto json = parse_loose_json(*text);
            if (!json || json->type != LooseJson::Type::Object) continue;
            Package package;
            package.dir = std::string(typed::directory_of(path));
            package_entries(*json, package.entries);
            if (const LooseJson* n = json->get("name"); n && n->type == LooseJson::Type::String && !n->text.empty())
                packages_.try_emplace(n->text, package);
            package_dirs_.try_emplace(package.dir, std::move(package));
        }
    }
}

// Checks the file's folder and then each parent given by typed::directory_of, and looks up the
// root key "" last before giving up.
const ScriptModules::Config* ScriptModules::governing(std::string_view file) const {
    std::string_view dir = typed::directory_of(file);
    for (;;) {
        if (const auto found = configs_.find(dir); found != configs_.end()) return &found->second;
        if (dir.empty()) return nullptr;
        dir = typed::directory_of(dir);
    }
}

// Tries, in order: the stem itself, the stem plus each ending, the output-to-source swap, a
// package.json in that folder, and index files. The depth guard stops the mutual recursion with
// from_package.
std::optional<std::string> ScriptModules::probe(std::string_view stem_text, const Known& known, int depth) const {
    const auto folded = typed::folded_path(stem_text);
    if (!folded || depth > 4) return std::nullopt;
    const std::string& stem = *folded;
    static constexpr std::string_view endings[] = {".ts", ".tsx", ".js", ".jsx", ".mts", ".mjs", ".cts", ".cjs"};
    // An empty stem is the repository root, which is never a file.
    if (!stem.empty() && known(stem)) return stem;
    for (const std::string_view ending : endings)
        if (std::string candidate = stem + std::string(ending); known(candidate)) return candidate;
    // "./a.js" written for the source a.ts; a declaration file for its source.
    for (const std::string_view js : {".js", ".jsx", ".mjs", ".cjs", ".d.ts"}) {
        // For example, "src/util.js" gives bare "src/util", which tries "src/util.ts" first.
        // ".mjs" is not matched by ".js" because the byte before "js" must be a dot.
        if (!stem.ends_with(js)) continue;
        const std::string bare = stem.substr(0, stem.size() - js.size());
        for (const std::string_view ending : {".ts", ".tsx", ".mts", ".cts", ".js", ".jsx"})
            if (std::string candidate = bare + std::string(ending); known(candidate)) return candidate;
    }
    // A folder: its package.json's entry, then its index file.
    if (const auto package = package_dirs_.find(stem); package != package_dirs_.end())
        if (auto found = from_package(package->second, {}, known, depth)) return found;
    // At the root the index is "index", not "/index".
    const std::string index = stem.empty() ? std::string("index") : stem + "/index";
    for (const std::string_view ending : endings)
        if (std::string candidate = index + std::string(ending); known(candidate)) return candidate;
    return std::nullopt;
}

// rest is the subpath after the package name, or empty for the package itself. below keeps every
// probe inside the package folder.
std::optional<std::string> ScriptModules::from_package(const Package& package, std::string_view rest,
                                                       const Known& known, int depth) const {
    const auto below = [&](std::string_view path) -> std::optional<std::string> {
        auto joined = join(package.dir, path);
        if (!joined || (*joined != package.dir && !package.dir.empty() && !joined->starts_with(package.dir + "/")))
            return std::nullopt;  // an entry outside its package
        // The folder itself is refused, which stops entries like "." or "./" from re-entering
        // probe and from_package for the same package.
        if (*joined == package.dir) return std::nullopt;
        return probe(*joined, known, depth + 1);
    };
    // A subpath is tried as written, then under src/. For example, "@acme/ui/button" tries
    // "<dir>/button", then "<dir>/src/button".
    if (!rest.empty()) {
        if (auto found = below(rest)) return found;
        return below("src/" + std::string(rest));
    }
    for (const std::string& entry : package.entries) {
        // A build folder's entry stands for the sources it is built from, when they are here.
        const auto slash = entry.find('/', entry.starts_with("./") ? 2 : 0);
        if (slash != std::string::npos) {
            const std::string_view folder = std::string_view(entry).substr(entry.starts_with("./") ? 2 : 0, slash - (entry.starts_with("./") ? 2 : 0));
            if (folder == "dist" || folder == "lib" || folder == "build" || folder == "out" || folder == "esm" ||
                folder == "cjs") {
                if (auto found = below("src/" + entry.substr(slash + 1))) return found;
            }
        }
        if (auto found = below(entry)) return found;
    }
    // Fallbacks when no entry resolves; probe supplies the file endings.
    if (auto found = below("src/index")) return found;
    return below("index");
}

std::optional<std::string> ScriptModules::resolve(std::string_view file, std::string_view specifier,
                                                  const Known& known) const {
    // An empty specifier never resolves.
    if (specifier.empty()) return std::nullopt;
    if (relative(specifier)) {
        const std::string_view dir = typed::directory_of(file);
        // probe folds the ".." segments, so "../x" from "a/b/c.ts" is probed as "a/x" after
        // folding.
        return probe(dir.empty() ? std::string(specifier) : std::string(dir) + "/" + std::string(specifier), known);
    }
    // Absolute paths and anything with ':', such as "node:fs" or URLs, are left unresolved.
    if (specifier.starts_with("/") || specifier.find(':') != std::string_view::npos) return std::nullopt;
    if (const Config* config = governing(file)) {
        // The pattern with the longest text before its '*' wins; an exact pattern first.
        const PathRule* best = nullptr;
        std::string_view captured;
        std::size_t best_prefix = 0;
        for (const PathRule& rule : config->paths) {
            const auto star = rule.pattern.find('*');
            if (star == std::string::npos) {
                if (rule.pattern == specifier) {
                    best = &rule;
                    captured = {};
                    break;
                }
                continue;
            }
            const std::string_view prefix = std::string_view(rule.pattern).substr(0, star);
            const std::string_view suffix = std::string_view(rule.pattern).substr(star + 1);
            // The size check keeps prefix and suffix from overlapping. For example, pattern "a*a"
            // does not match specifier "a".
            if (specifier.size() < prefix.size() + suffix.size() || !specifier.starts_with(prefix) ||
                !specifier.ends_with(suffix))
                continue;
            if (best && prefix.size() < best_prefix) continue;
            best = &rule;
            best_prefix = prefix.size();
            captured = specifier.substr(prefix.size(), specifier.size() - prefix.size() - suffix.size());
        }
        if (best) {
            // Targets are tried in order and the first that probe finds wins. If none does, the
            // search falls through to baseUrl and then to packages.
            for (const std::string& target : best->targets) {
                std::string path = target;
                if (const auto star = path.find('*'); star != std::string::npos)
                    path.replace(star, 1, captured);
                if (auto found = probe(path, known)) return found;
            }
        }
        // An empty baseUrl means the repository root.
        if (config->base_url)
            if (auto found = probe(config->base_url->empty() ? std::string(specifier) : *config->base_url + "/" + std::string(specifier), known))
                return found;
    }
    // A package of the repository, by its name ("@scope/name" or "name") and a subpath.
    std::size_t end = specifier.find('/');
    // A scoped name spans two segments: "@scope/name/sub" gives name "@scope/name" and rest "sub",
    // while "lodash" gives the whole name and an empty rest.
    if (specifier.starts_with("@") && end != std::string_view::npos) end = specifier.find('/', end + 1);
    const std::string_view name = specifier.substr(0, end);
    const std::string_view rest = end == std::string_view::npos ? std::string_view{} : specifier.substr(end + 1);
    // Only packages whose package.json was in the scanned list can match, so other package names
    // yield none.
    if (const auto package = packages_.find(name); package != packages_.end())
        return from_package(package->second, rest, known, 0);
    return std::nullopt;
}

}  // namespace tessaron
