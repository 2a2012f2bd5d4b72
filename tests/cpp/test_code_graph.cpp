#include <gtest/gtest.h>

#include "graph/code_graph.h"

using namespace tessaron;

TEST(CodeGraph, FirstPayloadForAnIdWins) {
    CodeGraph g;
    const auto a = g.add_file(FileNode{"a.py", "Python", 10, 2});
    const auto b = g.add_file(FileNode{"a.py", std::nullopt, 99, 9});
    EXPECT_EQ(a, b);
    ASSERT_EQ(g.file_records().size(), 1u);
    EXPECT_EQ(g.file_records()[0].size, 10u);
    EXPECT_EQ(g.file_records()[0].language, "Python");
}
