#include "files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaron {

namespace {

// Flags for opening a file to read: never a controlling terminal, never a wait on a
// FIFO or device, never through a link in the last component.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

int openat2_beneath(int dir, const char* path, int flags) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, dir, path, &how, sizeof how));
#else
    (void)dir;
    (void)path;
    (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

// Splits a relative name at "/"; false when a component is empty, "." or "..".
bool split_components(std::string_view path, std::vector<std::string>& out) {
    out.clear();
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        const std::string_view part =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        out.emplace_back(part);
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

FileDescriptor open_subdirectory(int parent, const std::string& name) {
    return FileDescriptor(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

bool list_directory(int dir, std::vector<DirectoryEntry>& out) {
    out.clear();
    // The listing reads through its own descriptor so that `dir` stays open; it starts
    // at the beginning even if the shared position had moved.
    const int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    DIR* listing = fdopendir(copy);
    if (!listing) {
        close(copy);
        return false;
    }
    rewinddir(listing);
    while (const dirent* e = readdir(listing)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        out.push_back(DirectoryEntry{std::string(name), e->d_type});
    }
    closedir(listing);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return true;
}

RepoRoot RepoRoot::open(const std::string& path, bool one_call) {
    RepoRoot root;
    root.path_ = path;
    if (path.empty() || path.find('\0') != std::string::npos) return root;  // names no directory
    root.fd_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (root.fd_ && one_call) {
        // Older kernels (or a sandbox) may refuse the one-call form; names are then
        // resolved one component at a time.
        const int probe = openat2_beneath(root.fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (probe >= 0) {
            close(probe);
            root.has_openat2_ = true;
        }
    }
    return root;
}

int RepoRoot::open_beneath(std::string_view disk_path) const {
    if (!fd_ || disk_path.find('\0') != std::string_view::npos) return -1;
    std::vector<std::string> components;
    if (!split_components(disk_path, components)) return -1;
    if (has_openat2_ && disk_path.size() < PATH_MAX) {
        const std::string name(disk_path);
        const int fd = openat2_beneath(fd_.get(), name.c_str(), kReadFlags);
        if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    }
    // One component at a time, each a directory opened without following a link.
    FileDescriptor dir;
    int at = fd_.get();
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        FileDescriptor next(openat(at, components[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return -1;
        dir = std::move(next);
        at = dir.get();
    }
    return openat(at, components.back().c_str(), kReadFlags);
}

const std::string* RepoRoot::overlaid(std::string_view disk_path) const {
    if (!overlay_) return nullptr;
    const auto found = overlay_->find(disk_path);
    return found == overlay_->end() ? nullptr : &found->second;
}

bool RepoRoot::read(std::string_view disk_path, std::uint64_t max_size, std::string& out) const {
    if (const std::string* text = overlaid(disk_path)) {
        if (text->size() > max_size) return false;
        out.assign(*text);
        return true;
    }
    const FileDescriptor fd(open_beneath(disk_path));
    if (!fd) return false;
    struct stat st{};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > max_size)
        return false;
    // One byte beyond the expected size, so that the end is seen without growing.
    std::size_t total = 0;
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
        if (total == out.size()) {
            if (total > max_size) return false;  // grew past the limit since fstat
            out.resize(total + 65536);
        }
        const ssize_t got = ::read(fd.get(), out.data() + total, out.size() - total);
        if (got > 0) total += static_cast<std::size_t>(got);
        else if (got == 0) break;
        else if (errno != EINTR) return false;
    }
    out.resize(total);
    return total <= max_size;
}

}  // namespace tessaron
