// Block loops and the stable sort on several threads.
#include "parallel/blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <utility>
#include <thread>
#include <vector>

TEST(ForEachBlock, EveryItemOnceInBlocksOfTheGivenSize)
{
    struct Case {
        int n, block, workers;
    };
    for (const Case &c : {Case{0, 16, 8}, Case{1, 16, 8}, Case{100, 16, 1}, Case{100, 16, 8}, Case{1000, 7, 3},
                          Case{5, 1, 8}, Case{64, 0, 4}}) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " block " << c.block << " workers " << c.workers);
        std::vector<int> seen(std::size_t(c.n), 0);
        std::vector<std::pair<int, int>> blocks(std::size_t(c.n));
        forEachBlock(c.n, c.block, c.workers, [&](int first, int last) {
            for (int i = first; i < last; ++i) {
                ++seen[std::size_t(i)];
                blocks[std::size_t(i)] = {first, last};
            }
        });
        const int block = std::max(1, c.block);
        for (int i = 0; i < c.n; ++i) {
            EXPECT_EQ(seen[std::size_t(i)], 1) << i;
            EXPECT_EQ(blocks[std::size_t(i)].first, i / block * block) << i;
            EXPECT_EQ(blocks[std::size_t(i)].second, std::min(c.n, (i / block + 1) * block)) << i;
        }
    }
}

// The threads of a block loop free as their caller does: in a
// FreedPagesGoBack scope every block sees it on, outside none.
TEST(ForEachBlock, TheThreadsFreeAsTheCallerDoes)
{
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        const FreedPagesGoBack scope(on);
        std::vector<int> seen(64, -1);
        forEachItemWithScratch<int>(int(seen.size()), 8, [&](int &, int i) {
            seen[std::size_t(i)] = freedPagesGoBackHere() ? 1 : 0;
            std::this_thread::yield();
        });
        for (int i = 0; i < int(seen.size()); ++i)
            EXPECT_EQ(seen[std::size_t(i)], on ? 1 : 0) << i;
        EXPECT_EQ(freedPagesGoBackHere(), on);
    }
    EXPECT_FALSE(freedPagesGoBackHere());
}

TEST(ParallelStableSort, TheOrderOfStdStableSort)
{
    // keys with many ties, the original place as the payload: a sort that
    // is not stable, or merges out of order, moves equal keys
    std::mt19937 random(7);
    for (int n : {10, 8191, 50000, 100003}) {
        std::vector<std::pair<float, int>> items(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            items[std::size_t(i)] = {float(random() % 500) * 0.25f, i};
        const auto less = [](const std::pair<float, int> &a, const std::pair<float, int> &b) {
            return a.first < b.first;
        };
        std::vector<std::pair<float, int>> expected = items;
        std::stable_sort(expected.begin(), expected.end(), less);
        for (int workers : {1, 3, 8, 16}) {
            std::vector<std::pair<float, int>> sorted = items;
            parallelStableSort(sorted.begin(), sorted.end(), less, workers);
            EXPECT_EQ(sorted, expected) << "n " << n << " workers " << workers;
        }
    }
}

TEST(BackgroundBlocks, EveryItemOnceWhileTheCallerWorks)
{
    for (int threads : {0, 1, 5}) {
        std::vector<int> seen(1000, 0);
        std::atomic<int> done{0};
        {
            BackgroundBlocks blocks(int(seen.size()), 16, threads, [&](int first, int last) {
                for (int i = first; i < last; ++i)
                    ++seen[std::size_t(i)];
                done += last - first;
            });
            // the caller's own work meanwhile; with no threads nothing is
            // done until finish()
            if (threads == 0)
                EXPECT_EQ(done.load(), 0);
            blocks.finish();
            EXPECT_EQ(done.load(), 1000);
            blocks.finish();  // once more: nothing left to do
        }
        for (int i = 0; i < int(seen.size()); ++i)
            EXPECT_EQ(seen[std::size_t(i)], 1) << threads << " " << i;
    }
    BackgroundBlocks none(0, 16, 4, [](int, int) { FAIL(); });
}
