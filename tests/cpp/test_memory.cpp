// Handing memory back to the system: what a Reclaimer frees in a serving process.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "memory.h"

namespace {

// The resident set of this process in KiB, from /proc (0 where there is none).
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

using Blocks = std::vector<std::unique_ptr<char[]>>;

// Many small blocks, as the engine's model is made of, touched (resident). One in 128 goes to
// `kept`, as what a run keeps lies among what it frees: the heaps cannot shrink on their own.
std::unique_ptr<Blocks> small_blocks(std::size_t bytes, Blocks& kept) {
    auto blocks = std::make_unique<Blocks>();
    constexpr std::size_t kBlock = 200;
    blocks->reserve(bytes / kBlock);
    for (std::size_t made = 0, count = 0; made < bytes; made += kBlock, ++count) {
        auto block = std::make_unique<char[]>(kBlock);
        block[0] = 1;
        (count % 128 == 0 ? kept : *blocks).push_back(std::move(block));
    }
    return blocks;
}

}  // namespace

TEST(Reclaimer, InAServingProcessWhatItFreesGoesBackToTheSystem) {
#if defined(__linux__) && defined(__GLIBC__)
    constexpr std::size_t kBytes = std::size_t{256} << 20;
    Blocks kept;
    kept.reserve(std::size_t{32} << 10);
    tessaron::Reclaimer before;
    EXPECT_FALSE(tessaron::reclaimer_hands_back());
    const long start = resident_kib();
    before.take(small_blocks(kBytes, kept));
    before.join();
    // Left in the heaps for what is allocated next.
    EXPECT_GT(resident_kib() - start, 128L << 10);

    ASSERT_TRUE(tessaron::map_large_blocks_apart(std::size_t{1} << 20));
    EXPECT_TRUE(tessaron::reclaimer_hands_back());
    tessaron::return_free_memory();
    const long serving = resident_kib();
    tessaron::Reclaimer after;
    after.take(small_blocks(kBytes, kept));
    after.join();
    EXPECT_LT(resident_kib() - serving, 64L << 10);
#else
    GTEST_SKIP() << "resident memory is measured on Linux with its C library";
#endif
}
