// Reading repository files beneath the root and walking it by directory descriptors:
// no link is followed below the root, special files are never waited on, and depth
// is not limited by the length of a path.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "context.h"
#include "files.h"
#include "output.h"
#include "phases/structure.h"
#include "source_reader.h"

using namespace tessaron;
namespace fs = std::filesystem;

namespace {

// A temporary directory holding a repository folder "repo" and, beside it, "outside".
class TempTree {
public:
    TempTree() {
        std::string pattern = (fs::temp_directory_path() / "tessaron-files-XXXXXX").string();
        if (mkdtemp(pattern.data())) base = pattern;
        fs::create_directories(repo());
        fs::create_directories(outside());
        write(outside() / "secret.py", "def secret(): pass\n");
    }
    ~TempTree() {
        std::error_code ec;
        if (!base.empty()) fs::remove_all(base, ec);
    }
    fs::path repo() const { return base / "repo"; }
    fs::path outside() const { return base / "outside"; }

    static void write(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    fs::path base;
};

// Creates the chain of directories `names` below `dir` with a file `leaf` holding
// `content` at the bottom, one component at a time (the whole path may exceed PATH_MAX).
void make_chain(int dir, const std::vector<std::string>& names, const std::string& leaf, const std::string& content) {
    int at = dup(dir);
    for (const auto& name : names) {
        ASSERT_EQ(mkdirat(at, name.c_str(), 0755), 0);
        const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(at);
        ASSERT_GE(next, 0);
        at = next;
    }
    const int fd = openat(at, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    close(at);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
}

std::string join(const std::vector<std::string>& names, const std::string& leaf) {
    std::string out;
    for (const auto& name : names) out.append(name).push_back('/');
    return out + leaf;
}

TEST(RepoRoot, OpensOnlyDirectories) {
    TempTree tree;
    TempTree::write(tree.repo() / "f.py", "x\n");
    fs::create_directory_symlink(tree.repo(), tree.base / "link");
    EXPECT_TRUE(RepoRoot::open(tree.repo().string()).is_open());
    EXPECT_TRUE(RepoRoot::open((tree.base / "link").string()).is_open());  // a link at the root is followed
    for (const std::string& path : {(tree.repo() / "f.py").string(), (tree.base / "missing").string(), std::string(),
                                   std::string("a\0b", 3)})
        EXPECT_FALSE(RepoRoot::open(path).is_open()) << path;
}

TEST(RepoRoot, ReadsOnlyRegularFilesBeneathTheRootWithoutLinks) {
    TempTree tree;
    const fs::path repo = tree.repo();
    TempTree::write(repo / "ok.py", "print(1)\n");
    TempTree::write(repo / "src" / "a.py", "a = 1\n");
    TempTree::write(repo / "ten.txt", "0123456789");
    fs::create_symlink(tree.outside() / "secret.py", repo / "file_link.py");
    fs::create_directory_symlink(tree.outside(), repo / "dir_link");
    fs::create_directory_symlink(repo / "src", repo / "inner_link");
    ASSERT_EQ(mkfifo((repo / "fifo.py").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock_path = (repo / "s.py").string();
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    sock_path.copy(address.sun_path, sock_path.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::string disk_path;
        std::uint64_t max_size;
        bool readable;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"ok.py", 1000, true, "print(1)\n"},
        {"src/a.py", 1000, true, "a = 1\n"},
        {"ten.txt", 10, true, "0123456789"},  // exactly the limit
        {"ten.txt", 9, false, ""},
        {"file_link.py", 1000, false, ""},          // link as the last component
        {"dir_link/secret.py", 1000, false, ""},    // link to a folder outside
        {"inner_link/a.py", 1000, false, ""},       // even one that stays inside
        {"fifo.py", 1000, false, ""},               // never waited on
        {"s.py", 1000, false, ""},
        {"src", 1000, false, ""},                   // a folder
        {"src/../ok.py", 1000, false, ""},
        {"./ok.py", 1000, false, ""},
        {"/ok.py", 1000, false, ""},
        {"src//a.py", 1000, false, ""},
        {"", 1000, false, ""},
        {"missing.py", 1000, false, ""},
        {std::string("ok.py\0x", 7), 1000, false, ""},
    };
    for (const bool one_call : {true, false}) {
        const RepoRoot root = RepoRoot::open(repo.string(), one_call);
        ASSERT_TRUE(root.is_open());
        std::string buffer = std::string(100, 'z');  // reused: nothing of it may remain
        for (const auto& c : cases) {
            EXPECT_EQ(root.read(c.disk_path, c.max_size, buffer), c.readable) << c.disk_path << " " << one_call;
            if (c.readable) {
                EXPECT_EQ(buffer, c.content) << c.disk_path;
            }
        }
    }
    close(sock);
}

TEST(RepoRoot, ReadsBelowPathsLongerThanPathMax) {
    TempTree tree;
    const std::vector<std::string> names(30, std::string(200, 'n'));  // 6,000 bytes of path
    {
        const FileDescriptor dir(open(tree.repo().c_str(), O_RDONLY | O_DIRECTORY));
        make_chain(dir.get(), names, "deep.py", "deep = True\n");
    }
    const std::string disk_path = join(names, "deep.py");
    ASSERT_GT(disk_path.size(), static_cast<std::size_t>(PATH_MAX));
    const RepoRoot root = RepoRoot::open(tree.repo().string());
    std::string out;
    ASSERT_TRUE(root.read(disk_path, 100, out));
    EXPECT_EQ(out, "deep = True\n");
}

// The walk keeps only some descriptors open on a deep branch and reopens the others
// as it climbs back; every file of the tree is still found, in walk order.
TEST(StructureWalk, DeepTreesAreWalkedWhole) {
    TempTree tree;
    const std::vector<std::string> names(150, "d");
    {
        const FileDescriptor dir(open(tree.repo().c_str(), O_RDONLY | O_DIRECTORY));
        make_chain(dir.get(), names, "bottom.py", "x = 1\n");
    }
    // A file beside every tenth level, met after the walk climbs back out of the branch.
    std::vector<std::string> expected;
    fs::path level = tree.repo();
    std::string rel;
    for (std::size_t depth = 0; depth < names.size(); ++depth) {
        level /= "d";
        rel += "d/";
        if (depth % 10 == 0) {
            TempTree::write(level / "z.py", "z = 1\n");
            expected.push_back(rel + "z.py");
        }
    }
    AnalysisConfig config;
    config.repo_path = tree.repo().string();
    AnalysisContext context;
    ASSERT_FALSE(run_structure_phase(config, context).has_value());
    std::vector<std::string> found;
    std::string content;
    for (const SourceFile& file : context.files) {
        found.push_back(std::get<FileNode>(context.graph.node(file.node)).path);
        EXPECT_TRUE(context.root.read(file.disk_path, config.max_file_size, content)) << file.disk_path;
    }
    // Siblings in byte order: "d" before "z.py", so the bottom comes first.
    expected.insert(expected.begin(), join(names, "bottom.py"));
    std::sort(expected.begin() + 1, expected.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    EXPECT_EQ(found, expected);
}

// Names that give one display path: the first on-disk name keeps it, the others are
// skipped; each read opens exactly the entry the walk found.
TEST(StructureWalk, DisplayPathCollisionsKeepTheFirstEntry) {
    TempTree tree;
    const fs::path repo = tree.repo();
    TempTree::write(repo / "a" / "x.py", "def folder(): pass\n");
    TempTree::write(repo / "a\\x.py", "def backslash(): pass\n");
    TempTree::write(repo / "b\xff.py", "def ff(): pass\n");
    TempTree::write(repo / "b\xfe.py", "def fe(): pass\n");
    AnalysisConfig config;
    config.repo_path = repo.string();
    AnalysisContext context;
    ASSERT_FALSE(run_structure_phase(config, context).has_value());
    std::vector<std::pair<std::string, std::string>> found;
    std::string content;
    for (const SourceFile& file : context.files) {
        ASSERT_TRUE(context.root.read(file.disk_path, config.max_file_size, content));
        found.emplace_back(std::get<FileNode>(context.graph.node(file.node)).path, content);
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a/x.py", "def folder(): pass\n"},  // "a" sorts before "a\\x.py"
        {"b\xef\xbf\xbd.py", "def fe(): pass\n"},
    };
    EXPECT_EQ(found, expected);
}

TEST(StructureWalk, RootNamedLikeAnExcludedNameIsWalked) {
    TempTree tree;
    TempTree::write(tree.base / "build" / "a.py", "a = 1\n");
    TempTree::write(tree.base / "build" / "build" / "b.py", "b = 1\n");  // below the root it is excluded
    AnalysisConfig config;
    config.repo_path = (tree.base / "build").string();
    AnalysisContext context;
    ASSERT_FALSE(run_structure_phase(config, context).has_value());
    ASSERT_EQ(context.files.size(), 1u);
    EXPECT_EQ(context.files[0].disk_path, "a.py");
}

// Reading the files a document names: each display path is read by the on-disk name
// the walk recorded, never joined to the root, so a name that only looks like a climb
// out of the root reads itself, and names the walk leaves out are never read.
TEST(SourceReader, ReadsDisplayPathsThroughTheWalksOwnNames) {
    TempTree tree;
    const fs::path repo = tree.repo();
    TempTree::write(repo / "..\\..\\outside\\secret.py", "def decoy(): pass\n");
    TempTree::write(repo / "src" / "a.py", "a = 1\n");
    TempTree::write(repo / "node_modules" / "m.py", "m = 1\n");
    TempTree::write(repo / "skipped" / "s.py", "s = 1\n");
    TempTree::write(repo / "big.py", std::string(64, '#'));
    fs::create_symlink(tree.outside() / "secret.py", repo / "link.py");
    AnalysisConfig config;
    config.repo_path = repo.string();
    config.exclude_patterns = {"skipped"};
    config.max_file_size = 32;
    const std::vector<std::string> wanted = {"../../outside/secret.py", "src/a.py", "link.py", "node_modules/m.py",
                                             "skipped/s.py", "big.py", "missing.py", "src/../src/a.py", ""};
    const auto contents = read_repository_sources(config, wanted);
    ASSERT_EQ(contents.size(), wanted.size());
    EXPECT_EQ(contents[0], std::optional<std::string>("def decoy(): pass\n"));
    EXPECT_EQ(contents[1], std::optional<std::string>("a = 1\n"));
    for (std::size_t i = 2; i < wanted.size(); ++i) EXPECT_FALSE(contents[i].has_value()) << wanted[i];

    config.repo_path = (tree.base / "missing").string();
    EXPECT_FALSE(read_repository_sources(config, {"src/a.py"})[0].has_value());
}

// A repository whose .git/HEAD is a FIFO: git blocks reading it and is killed.
class BlockedGit : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tree.repo() / ".git" / "objects");
        fs::create_directories(tree.repo() / ".git" / "refs");
        ASSERT_EQ(mkfifo((tree.repo() / ".git" / "HEAD").c_str(), 0644), 0);
    }
    TempTree tree;
};

TEST_F(BlockedGit, DeadlineKillsGitAndLeavesTheCommitUnknown) {
    EXPECT_FALSE(read_commit_hash(tree.repo().string(), nullptr, 200).has_value());
}

TEST_F(BlockedGit, StopRequestEndsTheWait) {
    StopSignal stop;
    stop.request();
    EXPECT_THROW(read_commit_hash(tree.repo().string(), &stop, 60000), AnalysisStopped);
}

}  // namespace
