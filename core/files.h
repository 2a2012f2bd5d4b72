#pragma once
// Reading repository files safely: every open is made relative to the repository's
// root directory descriptor and follows no symbolic link at any component, so a
// name (or a folder swapped for a link after the walk) never reaches outside the
// root; only whole regular files are read, and special files are never waited on.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaron {

// A file descriptor with one owner; closed when the owner goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// One directory entry as listed: its name (raw bytes) and the type the listing gave
// (a DT_* value of <dirent.h>, DT_UNKNOWN when the file system does not say).
struct DirectoryEntry {
    std::string name;
    unsigned char type = 0;
};

// Opens the directory `name` inside the directory `parent` without following a link.
FileDescriptor open_subdirectory(int parent, const std::string& name);

// Lists the directory open at `dir` (without "." and ".."), sorted byte-wise by name.
// The descriptor stays open and usable. Fails when the directory cannot be read.
bool list_directory(int dir, std::vector<DirectoryEntry>& out);

// Contents read in place of the disk's, by on-disk relative name ("/"-separated): an
// editor's unsaved buffers. A name counts only for a file the walk finds on disk.
using SourceOverlay = std::map<std::string, std::string, std::less<>>;

// The repository being analysed, opened once by the walk. Every read after the walk
// goes through it by the entry's on-disk relative name (raw bytes, "/"-separated);
// a display path is only a label and is never reopened.
class RepoRoot {
public:
    RepoRoot() = default;
    // Opens the directory at `path` (a link at the root itself is followed). The
    // result is not open when `path` names no readable directory. Names are resolved
    // in one call where the kernel can, else one component at a time; `one_call`
    // false asks for the latter always.
    static RepoRoot open(const std::string& path, bool one_call = true);

    bool is_open() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

    // Reads the regular file at `disk_path` below the root into `out` (its previous
    // contents are replaced; its storage is reused). Fails when any component of the
    // name is a symbolic link, ".", ".." or empty, when the file is not a regular
    // file, and when it holds more than `max_size` bytes when read.
    // A file of the overlay is read from it, never from the disk.
    bool read(std::string_view disk_path, std::uint64_t max_size, std::string& out) const;

    // Gives the contents of the overlay's files in place of the disk's (not owned; it
    // outlives every read). nullptr: the disk only.
    void set_overlay(const SourceOverlay* overlay) { overlay_ = overlay; }
    // The overlay's contents for `disk_path`, or nullptr when it has none.
    const std::string* overlaid(std::string_view disk_path) const;

private:
    // Opens `disk_path` beneath the root, no link followed; -1 on failure.
    int open_beneath(std::string_view disk_path) const;

    std::string path_;
    FileDescriptor fd_;
    bool has_openat2_ = false;  // the kernel resolves beneath a directory in one call
    const SourceOverlay* overlay_ = nullptr;
};

}  // namespace tessaron
