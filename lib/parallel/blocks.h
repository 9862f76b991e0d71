// Work shared out among a few threads in blocks of consecutive items: the
// blocks are taken in turn by the threads (the calling thread among them),
// and each block's work writes only its own part of the result, so that
// the result never depends on the number of threads or on which thread
// did a block.
#ifndef TESRAP_PARALLEL_BLOCKS_H
#define TESRAP_PARALLEL_BLOCKS_H

#include "image/imgobj.h"
#include "image/sharedpass.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

// The most threads a block loop uses when its caller names none.
constexpr int kBlockWorkers = 8;
inline int defaultBlockWorkers()
{
    return std::min(kBlockWorkers, availableProcessors());
}

// Runs work(scratch, i) for every i of [0, n), one item at a time, on up to
// `workers` threads (the calling thread among them), each thread with a
// Scratch of its own (made once per thread, kept from item to item). The
// threads free as the caller does (FreedPagesGoBack).
template <typename Scratch, typename Work>
void forEachItemWithScratch(int n, int workers, Work &&work)
{
    if (n <= 0)
        return;
    workers = std::max(1, std::min(workers, n));
    std::atomic<int> next{0};
    const bool pagesGoBack = freedPagesGoBackHere();
    const auto run = [&] {
        const FreedPagesGoBack asTheCaller(pagesGoBack);
        Scratch scratch;
        for (int i = next.fetch_add(1); i < n; i = next.fetch_add(1))
            work(scratch, i);
    };
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(workers - 1));
    for (int t = 1; t < workers; ++t)
        threads.emplace_back(run);
    run();
    for (std::thread &t : threads)
        t.join();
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
    struct NoScratch
    {
    };
    forEachItemWithScratch<NoScratch>(blocks, workers, [&](NoScratch &, int b) {
        work(b * block, std::min(n, (b + 1) * block));
    });
}

// The blocks of forEachBlock taken by `workers` threads of their own while
// the thread that started them goes on with other work; finish() (or the
// destructor) has that thread take whatever blocks are left too and waits
// for the last. The work must not touch what the starting thread changes
// in the meantime.
class BackgroundBlocks
{
public:
    template <typename Work>
    BackgroundBlocks(int n, int block, int workers, Work &&work)
        : n_(std::max(0, n)), block_(std::max(1, block)), work_(std::forward<Work>(work))
    {
        blocks_ = (n_ + block_ - 1) / block_;
        workers = std::max(0, std::min(workers, blocks_));
        threads_.reserve(std::size_t(workers));
        for (int t = 0; t < workers; ++t)
            threads_.emplace_back([this] { run(); });
    }
    ~BackgroundBlocks() { finish(); }
    BackgroundBlocks(const BackgroundBlocks &) = delete;
    BackgroundBlocks &operator=(const BackgroundBlocks &) = delete;

    void finish()
    {
        run();
        for (std::thread &t : threads_)
            t.join();
        threads_.clear();
    }

private:
    void run()
    {
        for (int b = next_.fetch_add(1); b < blocks_; b = next_.fetch_add(1))
            work_(b * block_, std::min(n_, (b + 1) * block_));
    }

    int n_;
    int block_;
    int blocks_ = 0;
    std::function<void(int, int)> work_;
    std::atomic<int> next_{0};
    std::vector<std::thread> threads_;
};

// Sorts [begin, end) into the order std::stable_sort(begin, end, less)
// gives, on up to `workers` threads: pieces of the range are sorted on their
// own and then merged pairwise, each merge keeping equal elements in their
// order (those of the first piece first). For a comparator that is a strict
// weak ordering the stable order is the only one, so the result is
// std::stable_sort's; a short range is sorted on the calling thread.
template <typename It, typename Less>
void parallelStableSort(It begin, It end, Less less, int workers)
{
    const std::ptrdiff_t n = end - begin;
    int pieces = 1;
    while (pieces * 2 <= workers && n / (pieces * 2) >= 8192)
        pieces *= 2;
    if (pieces == 1) {
        std::stable_sort(begin, end, less);
        return;
    }
    std::vector<std::ptrdiff_t> cut(std::size_t(pieces) + 1);
    for (int p = 0; p <= pieces; ++p)
        cut[std::size_t(p)] = n * p / pieces;
    forEachBlock(pieces, 1, pieces, [&](int first, int last) {
        for (int p = first; p < last; ++p)
            std::stable_sort(begin + cut[std::size_t(p)], begin + cut[std::size_t(p) + 1], less);
    });
    for (int width = 1; width < pieces; width *= 2) {
        const int merges = pieces / (2 * width);
        forEachBlock(merges, 1, merges, [&](int first, int last) {
            for (int k = first; k < last; ++k)
                std::inplace_merge(begin + cut[std::size_t(2 * width * k)],
                                   begin + cut[std::size_t(2 * width * k + width)],
                                   begin + cut[std::size_t(2 * width * (k + 1))], less);
        });
    }
}

#endif
