#pragma once
// Test support: a repository in a fresh temporary folder, removed at the end of the test.

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace tessaron::testing {

class TempRepo {
public:
    // `prefix` tells the suite's folders apart; the test's name and the process id the runs.
    explicit TempRepo(const std::string& prefix) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::filesystem::temp_directory_path() /
                (prefix + "-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~TempRepo() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempRepo(const TempRepo&) = delete;
    TempRepo& operator=(const TempRepo&) = delete;
    void write(const std::string& relative, const std::string& text) const {
        const std::filesystem::path path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string path() const { return root_.string(); }

private:
    std::filesystem::path root_;
};

}  // namespace tessaron::testing
