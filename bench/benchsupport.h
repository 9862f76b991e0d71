// Shared pieces of the benchmarks: the application object of the window
// benchmarks and the plain-read baseline of the file benchmarks.
#ifndef TESRAP_BENCH_BENCHSUPPORT_H
#define TESRAP_BENCH_BENCHSUPPORT_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

struct SyntheticSeriesSpec;

// The series of the whole-chain benchmark (chain_bench.cpp): a 5.4 x 9.8 x
// 12.1 Angstrom P 21/c crystal turned from -60 degrees in steps of 0.3
// degrees on 1024 x 1024 frames, the given number of frames.
SyntheticSeriesSpec chainSeriesSpec(int frames);

// The 2048 x 2048 series of the open and stall benchmarks: a 24 x 28 x 33
// Angstrom crystal (beta 100 degrees) turned from -50 degrees in steps of
// 0.25 degrees in sweeps of 10, 400 frames. The caller names it and sets
// its resolution and the frames rendered.
SyntheticSeriesSpec largeSeriesSpec();

// Creates the one Application of the run on first use, its settings store in
// a temporary folder (the openers write the recent-series list).
void ensureApplication();

// Size of the processor's last-level cache in bytes, as the C library or
// the kernel reports it; 32 MiB when neither tells.
std::size_t lastLevelCacheBytes();
// Moves what a benchmark read or wrote out of the caches: a sweep that
// writes and reads a buffer of twice the last-level cache (kept between
// calls).  Called with the timing paused, before each timed pass, so that
// a frame smaller than the cache is not read from it.
void evictCaches();
// How many processors the process may run on.
int processorsAvailable();

// The size of a file in bytes.
std::size_t fileSizeOf(const std::string &path);
// The whole file read into a new buffer with one fread, as a reader that did
// nothing else would; null after a short read.
std::unique_ptr<char[]> freadWhole(const std::string &path, std::size_t size);

// Baseline: freadWhole of the file once per iteration, the caches evicted
// before each read (the file itself stays in the page cache).
void freadWholeBaseline(benchmark::State &state, const std::string &path);

// CPU time of the calling thread, seconds.
inline double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Per iteration: prepare and the baseline (repeated baseRepeats times,
// averaged and multiplied by baseWeight), prepare and the subject, the two
// taking turns to go first; prepare is not timed. The ratio is the median
// of the per-iteration ratios, which a passing disturbance hardly moves.
template <typename Prepare, typename Baseline, typename Subject>
void runPaired(benchmark::State &state, Prepare &&prepare, Baseline &&baseline, int baseRepeats,
               Subject &&subject, double baseWeight = 1.0)
{
    double baseTotal = 0;
    std::vector<double> ratios;
    bool baselineFirst = true;
    for (auto _ : state) {
        double baseSpent = 0, subjectSpent = 0;
        for (int turn = 0; turn < 2; ++turn) {
            prepare();
            const double t = threadSeconds();
            if ((turn == 0) == baselineFirst) {
                for (int r = 0; r < baseRepeats; ++r)
                    baseline();
                baseSpent = baseWeight * (threadSeconds() - t) / baseRepeats;
            } else {
                subject();
                subjectSpent = threadSeconds() - t;
            }
            benchmark::ClobberMemory();
        }
        baselineFirst = !baselineFirst;
        baseTotal += baseSpent;
        if (baseSpent > 0)
            ratios.push_back(subjectSpent / baseSpent);
        state.SetIterationTime(subjectSpent);
    }
    state.counters["baseline_us"] = benchmark::Counter(1e6 * baseTotal / double(state.iterations()));
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        state.counters["ratio"] = benchmark::Counter(ratios[ratios.size() / 2]);
    }
}

#endif
