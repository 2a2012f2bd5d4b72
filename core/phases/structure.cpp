#include "phases/structure.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>

#include "files.h"
#include "languages/walk.h"
#include "text.h"

namespace tessaron {

namespace {

// Names that are never walked, at any depth, the root included.
constexpr std::array<std::string_view, 21> kExcludedNames = {
    ".git", "node_modules", "__pycache__", ".vs", ".vscode", ".idea", "bin", "obj", "dist", "build", "target",
    ".tessaron.json", "packages", "TestResults", ".mypy_cache", ".pytest_cache", ".tox", ".eggs", ".venv", "venv",
    ".env"};

struct Exclusions {
    const std::vector<std::string>& extra;
    bool contains(std::string_view name) const {
        return std::find(kExcludedNames.begin(), kExcludedNames.end(), name) != kExcludedNames.end() ||
               std::find(extra.begin(), extra.end(), name) != extra.end();
    }
};

// The relative path of an entry: its name components joined with "/", as text.
std::string relative_text(std::string_view raw_relative) {
    std::string text = to_text_lossy(raw_relative);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

struct DirFrame {
    std::string fs_path;  // path to open, repo_path joined with the raw relative path
    std::string raw_rel;  // relative path as raw bytes ("" for the root)
    std::vector<std::pair<std::string, unsigned char>> entries;  // (name, d_type), sorted by name
    std::size_t next = 0;
};

// Lists a directory's entries (without "." and ".."), sorted byte-wise by name.
bool list_directory(const std::string& path, std::vector<std::pair<std::string, unsigned char>>& out) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    while (dirent* e = readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        out.emplace_back(std::string(name), e->d_type);
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return true;
}

// The root's name for the exclusion test: its last component, or the whole text when it has none.
std::string_view root_name(std::string_view root) {
    std::string_view trimmed = root;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const auto slash = trimmed.rfind('/');
    std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return root;
    return name;
}

}  // namespace

PhaseResult run_structure_phase(const AnalysisConfig& config, AnalysisContext& context) {
    CodeGraph& graph = context.graph;
    const LanguageRegistry& registry = context.registry;
    const Exclusions excluded{config.exclude_patterns};
    std::map<std::string, std::uint64_t> folder_counts;  // ordered: folders are added sorted by path

    const std::string& root = config.repo_path;
    if (excluded.contains(root_name(root))) return std::nullopt;
    if (root.find('\0') != std::string::npos) return std::nullopt;  // names no directory
    struct stat root_stat{};
    if (stat(root.c_str(), &root_stat) != 0 || !S_ISDIR(root_stat.st_mode)) return std::nullopt;
    context.root = RepoRoot(root);

    auto record_file = [&](const std::string& fs_path, const std::string& raw_rel) {
        const std::string rel = relative_text(raw_rel);
        const auto slash = rel.rfind('/');
        const std::string_view name = slash == std::string::npos ? std::string_view(rel) : std::string_view(rel).substr(slash + 1);
        const LanguageAnalyzer* analyzer = registry.analyzer_for_extension(file_extension(name));
        std::optional<std::string> language;
        if (analyzer) language = std::string(analyzer->language_name());
        if (config.languages) {
            if (!language) return;
            const bool wanted = std::any_of(config.languages->begin(), config.languages->end(),
                                            [&](const std::string& l) { return equals_ignore_ascii_case(*language, l); });
            if (!wanted) return;
        }
        std::uint64_t size = 0;
        struct stat st{};
        if (lstat(fs_path.c_str(), &st) == 0) {
            size = static_cast<std::uint64_t>(st.st_size);
            if (size > config.max_file_size) return;
        }
        // Lines are counted when the parsing pass reads the file.
        const std::size_t before = graph.node_count();
        const NodeIndex node = graph.add_file(FileNode{rel, language, size, 0});
        if (graph.node_count() == before) return;  // same display path as an earlier entry
        context.files.push_back(SourceFile{node, raw_rel});
        if (slash != std::string::npos && slash > 0) ++folder_counts[rel.substr(0, slash)];
    };

    // Depth first, each directory's entries right after the directory, siblings in byte order.
    std::vector<DirFrame> stack;
    stack.push_back(DirFrame{root, "", {}, 0});
    list_directory(root, stack.back().entries);
    while (!stack.empty()) {
        poll_stop(context.stop);
        DirFrame& top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        const auto [name, d_type] = top.entries[top.next++];
        if (excluded.contains(name)) continue;
        std::string fs_path = repo_file_path(top.fs_path, name);
        std::string raw_rel = top.raw_rel.empty() ? name : top.raw_rel + "/" + name;
        unsigned char type = d_type;
        if (type == DT_UNKNOWN) {
            struct stat st{};
            if (lstat(fs_path.c_str(), &st) != 0) continue;  // vanished: skipped
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
            if (name.front() == '.') continue;  // hidden directories are not walked
            folder_counts.try_emplace(relative_text(raw_rel), 0);
            DirFrame frame{std::move(fs_path), std::move(raw_rel), {}, 0};
            list_directory(frame.fs_path, frame.entries);  // unreadable: recorded, not entered
            stack.push_back(std::move(frame));
        } else if (type == DT_REG) {
            record_file(fs_path, raw_rel);
        }
        // Symbolic links, sockets, FIFOs and devices are ignored.
    }

    for (const auto& [path, count] : folder_counts) graph.add_folder(FolderNode{path, count});
    return std::nullopt;
}

}  // namespace tessaron
