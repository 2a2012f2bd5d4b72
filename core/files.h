#pragma once
// Reading repository files: whole regular files only, never blocking on special files.

#include <cstdint>
#include <string>
#include <utility>
#include <string_view>

namespace tessaron {

// Reads the whole file at `path` into `out`. Fails for anything but a regular file
// (a FIFO or device swapped in after the walk is not waited on) and on read errors.
bool read_file(const std::string& path, std::string& out);

// The file-system path of a repository-relative path: "{root}/{relative}".
std::string repo_file_path(const std::string& root, std::string_view relative);

// The repository being analysed, opened once. Every read after the walk goes
// through it by the entry's on-disk relative name (raw bytes, "/"-separated);
// a display path is only a label and is never reopened.
class RepoRoot {
public:
    RepoRoot() = default;
    explicit RepoRoot(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    // Reads the regular file at `disk_path` below the root into `out`; fails for
    // anything else, and for a file larger than `max_size` bytes when read.
    bool read(std::string_view disk_path, std::uint64_t max_size, std::string& out) const;

private:
    std::string path_;
};

}  // namespace tessaron
