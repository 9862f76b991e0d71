// Work shared out among a few threads in blocks of consecutive items: the
// blocks are taken in turn by the threads (the calling thread among them),
// and each block's work writes only its own part of the result, so that
// the result never depends on the number of threads or on which thread
// did a block.
#ifndef TESRAP_PARALLEL_BLOCKS_H
#define TESRAP_PARALLEL_BLOCKS_H

#include "image/sharedpass.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

// The most threads a block loop uses when its caller names none.
constexpr int kBlockWorkers = 8;
inline int defaultBlockWorkers()
{
    return std::min(kBlockWorkers, availableProcessors());
}

// Runs work(first, last) over the blocks [first, last) of `block` items of
// [0, n), on up to `workers` threads (fewer when there are fewer blocks).
template <typename Work>
void forEachBlock(int n, int block, int workers, Work &&work)
{
    if (n <= 0)
        return;
    block = std::max(1, block);
    const int blocks = (n + block - 1) / block;
    workers = std::max(1, std::min(workers, blocks));
    std::atomic<int> next{0};
    const auto run = [&] {
        for (int b = next.fetch_add(1); b < blocks; b = next.fetch_add(1))
            work(b * block, std::min(n, (b + 1) * block));
    };
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(workers - 1));
    for (int t = 1; t < workers; ++t)
        threads.emplace_back(run);
    run();
    for (std::thread &t : threads)
        t.join();
}

#endif
