#include "files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

bool read_file(const std::string& path, std::string& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    out.clear();
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got > 0) out.append(buf, static_cast<std::size_t>(got));
        else if (got == 0) break;
        else if (errno != EINTR) {
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

std::string repo_file_path(const std::string& root, std::string_view relative) {
    std::string path = root;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(relative);
    return path;
}

bool RepoRoot::read(std::string_view disk_path, std::uint64_t max_size, std::string& out) const {
    return read_file(repo_file_path(path_, disk_path), out) && out.size() <= max_size;
}

}  // namespace tessaron
