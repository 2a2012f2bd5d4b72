#pragma once
// Reading repository files: whole regular files only, never blocking on special files.

#include <string>
#include <string_view>

namespace tessaron {

// Reads the whole file at `path` into `out`. Fails for anything but a regular file
// (a FIFO or device swapped in after the walk is not waited on) and on read errors.
bool read_file(const std::string& path, std::string& out);

// The file-system path of a repository-relative path: "{root}/{relative}".
std::string repo_file_path(const std::string& root, std::string_view relative);

}  // namespace tessaron
