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

// Names that are never walked, at any depth below the root.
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

// Directory descriptors kept open at once along the current branch of the walk. Deeper
// branches close their upper descriptors and reopen them (checking that each is still
// the same directory) when the walk climbs back, so depth is bounded by nothing but the
// file system.
constexpr std::size_t kOpenDirectoryLimit = 64;

struct DirFrame {
    FileDescriptor fd;    // may be closed on a deep branch; reopened when needed
    std::string name;     // this directory's name in its parent ("" for the root)
    std::string raw_rel;  // relative path as raw bytes ("" for the root)
    dev_t device = 0;     // identity, recorded when the descriptor is closed early
    ino_t inode = 0;
    bool identified = false;
    std::vector<DirectoryEntry> entries;  // sorted by name
    std::size_t next = 0;
};

// The stack of directories being walked, root first.
class WalkStack {
public:
    std::vector<DirFrame> frames;

    void push(DirFrame frame) {
        if (frame.fd) ++open_;
        frames.push_back(std::move(frame));
        if (open_ > kOpenDirectoryLimit) close_oldest();
    }

    void pop() {
        if (frames.back().fd) --open_;
        frames.pop_back();
    }

    // The descriptor of the innermost directory, reopened from its nearest open
    // ancestor when it was closed; -1 when the directory is no longer the one listed.
    int top_fd() {
        const std::size_t top = frames.size() - 1;
        if (frames[top].fd) return frames[top].fd.get();
        std::size_t open_at = top;
        while (!frames[open_at].fd) --open_at;  // the root's descriptor is never closed
        for (std::size_t i = open_at + 1; i <= top; ++i) {
            DirFrame& frame = frames[i];
            FileDescriptor fd = open_subdirectory(frames[i - 1].fd.get(), frame.name);
            struct stat st{};
            if (!fd || !frame.identified || fstat(fd.get(), &st) != 0 || st.st_dev != frame.device ||
                st.st_ino != frame.inode)
                return -1;
            frame.fd = std::move(fd);
            ++open_;
        }
        while (open_ > kOpenDirectoryLimit) close_oldest();
        return frames[top].fd.get();
    }

private:
    // Closes the descriptor of the outermost open directory below the root.
    void close_oldest() {
        for (std::size_t i = 1; i + 1 < frames.size(); ++i) {
            DirFrame& frame = frames[i];
            if (!frame.fd) continue;
            struct stat st{};
            frame.identified = fstat(frame.fd.get(), &st) == 0;
            frame.device = st.st_dev;
            frame.inode = st.st_ino;
            frame.fd.reset();
            --open_;
            return;
        }
    }

    std::size_t open_ = 0;
};

}  // namespace

PhaseResult run_structure_phase(const AnalysisConfig& config, AnalysisContext& context) {
    CodeGraph& graph = context.graph;
    const LanguageRegistry& registry = context.registry;
    const Exclusions excluded{config.exclude_patterns};
    std::map<std::string, std::uint64_t> folder_counts;  // ordered: folders are added sorted by path

    // The root's own name is not matched against the excluded names: a checkout in a
    // folder named like one of them is analysed all the same.
    context.walk_started_ns = file_clock_now_ns();
    context.root = RepoRoot::open(config.repo_path);
    if (!context.root.is_open()) return std::nullopt;
    context.root.set_overlay(context.overlay);

    // `dir` is the descriptor of the directory holding the entry `name`.
    auto record_file = [&](int dir, const std::string& name, const std::string& raw_rel) {
        const std::string rel = relative_text(raw_rel);
        const auto slash = rel.rfind('/');
        const std::string_view display_name =
            slash == std::string::npos ? std::string_view(rel) : std::string_view(rel).substr(slash + 1);
        const LanguageAnalyzer* analyzer = registry.analyzer_for_extension(file_extension(display_name));
        std::optional<std::string> language;
        if (analyzer) language = std::string(analyzer->language_name());
        if (config.languages) {
            if (!language) return;
            const bool wanted = std::any_of(config.languages->begin(), config.languages->end(),
                                            [&](const std::string& l) { return equals_ignore_ascii_case(*language, l); });
            if (!wanted) return;
        }
        std::uint64_t size = 0;
        FileStamp stamp;
        struct stat st{};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(st.st_mode)) return;  // replaced since it was listed
            size = static_cast<std::uint64_t>(st.st_size);
            if (size > config.max_file_size) return;
            stamp = FileStamp{size, std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                              std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec,
                              static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_dev)};
            if (const std::string* text = context.root.overlaid(raw_rel)) {
                // Stamped by its contents (times no clock gives): the same contents are known
                // again, other contents or the disk's own are read anew.
                size = text->size();
                if (size > config.max_file_size) return;
                const auto mark = -1 - static_cast<std::int64_t>(hash_content(*text) >> 2);
                stamp.size = size;
                stamp.mtime_ns = stamp.ctime_ns = mark;
            }
        }
        // Lines are counted when the parsing pass reads the file.
        const std::size_t before = graph.node_count();
        const NodeIndex node = graph.add_file(FileNode{rel, language, size, 0});
        if (graph.node_count() == before) return;  // same display path as an earlier entry
        context.files.push_back(SourceFile{node, raw_rel, stamp});
        if (slash != std::string::npos && slash > 0) ++folder_counts[rel.substr(0, slash)];
    };

    // Depth first, each directory's entries right after the directory, siblings in byte order.
    WalkStack stack;
    {
        DirFrame root_frame;
        root_frame.fd.reset(fcntl(context.root.fd(), F_DUPFD_CLOEXEC, 0));
        if (!root_frame.fd) return std::nullopt;
        list_directory(root_frame.fd.get(), root_frame.entries);
        stack.push(std::move(root_frame));
    }
    while (!stack.frames.empty()) {
        if (context.stop) context.stop->poll();
        DirFrame& top = stack.frames.back();
        if (top.next == top.entries.size()) {
            stack.pop();
            continue;
        }
        const DirectoryEntry& entry = top.entries[top.next++];
        if (excluded.contains(entry.name)) continue;
        if (entry.type == DT_DIR && entry.name.front() == '.') continue;  // hidden directories are not walked
        if (entry.type != DT_DIR && entry.type != DT_REG && entry.type != DT_UNKNOWN) continue;
        const int dir = stack.top_fd();
        if (dir < 0) {
            top.next = top.entries.size();  // moved or replaced since it was listed: left
            continue;
        }
        std::string raw_rel = top.raw_rel.empty() ? entry.name : top.raw_rel + "/" + entry.name;
        unsigned char type = entry.type;
        if (type == DT_UNKNOWN) {
            struct stat st{};
            if (fstatat(dir, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished: skipped
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            if (type == DT_DIR && entry.name.front() == '.') continue;
        }
        if (type == DT_DIR) {
            folder_counts.try_emplace(relative_text(raw_rel), 0);
            DirFrame frame;
            frame.fd = open_subdirectory(dir, entry.name);
            // An unreadable directory (or one replaced by a link) is recorded, not entered.
            if (!frame.fd || !list_directory(frame.fd.get(), frame.entries)) continue;
            frame.name = entry.name;
            frame.raw_rel = std::move(raw_rel);
            stack.push(std::move(frame));
        } else if (type == DT_REG) {
            record_file(dir, entry.name, raw_rel);
        }
        // Symbolic links, sockets, FIFOs and devices are ignored.
    }

    for (const auto& [path, count] : folder_counts) graph.add_folder(FolderNode{path, count});
    return std::nullopt;
}

}  // namespace tessaron
