// Whole-frame passes of the image core on a 2048 x 2048 float frame: local
// maxima, spot integration, bad-pixel repair, B-spline resampling, the
// histogram and the percentile display scaling.  BM_ImageFrameSum, a plain
// sum over the same frame, is the memory-bandwidth floor the others are
// compared with (see bench/README.md).  Each pass takes the next of several
// copies of the frame, together larger than the last-level cache, so that
// neither the sum nor the passes read their frame from the cache.  The histogram and the display
// scalings share large frames among a few threads, so they and the sum are
// timed by the wall clock.
#include "image/histogram.h"
#include "image/imageops.h"
#include "image/imgobj.h"
#include "image/spots.h"

#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <cmath>
#include <list>
#include <random>
#include <vector>

namespace {

constexpr int kFrameSize = 2048;
constexpr int kSpotCount = 1000;

struct SpotCentre { int x, y; };

// Spot centres at least 40 pixels from the border, so that every
// integration box lies inside the frame.
const std::vector<SpotCentre> &spotCentres()
{
    static const std::vector<SpotCentre> centres = [] {
        std::vector<SpotCentre> c;
        std::mt19937 rng(41);
        std::uniform_int_distribution<int> pos(40, kFrameSize - 41);
        c.reserve(kSpotCount);
        for (int i = 0; i < kSpotCount; ++i)
            c.push_back({pos(rng), pos(rng)});
        return c;
    }();
    return centres;
}

// A diffraction-like frame: a noisy background of about 20 counts and 1000
// Gaussian spots of various heights.
void renderFrame(CImgObj<float> &img, int w, int h, unsigned seed, bool withSpots)
{
    img.resize(w, h);
    float *p = img.data();
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(20.0f, 4.0f);
    for (int i = 0; i < w * h; ++i)
        p[i] = noise(rng);
    if (!withSpots)
        return;
    std::uniform_real_distribution<float> height(200.0f, 5000.0f);
    for (const SpotCentre &s : spotCentres()) {
        const float a = height(rng);
        for (int dy = -6; dy <= 6; ++dy)
            for (int dx = -6; dx <= 6; ++dx)
                p[(s.y + dy) * w + s.x + dx] += a * std::exp(-(dx * dx + dy * dy) / (2.0f * 1.8f * 1.8f));
    }
}

const CImgObj<float> &frame()
{
    static const CImgObj<float> img = [] {
        CImgObj<float> f;
        renderFrame(f, kFrameSize, kFrameSize, 17, true);
        return f;
    }();
    return img;
}

// Copies of the frame taken in turn, one per pass, as a series' frames come:
// together more than twice the last-level cache, so that each pass finds
// its frame in memory, not in the cache.
const CImgObj<float> &frameInTurn()
{
    static std::vector<CImgObj<float>> copies = [] {
        const std::size_t frameBytes = std::size_t(kFrameSize) * kFrameSize * sizeof(float);
        const std::size_t count = std::max<std::size_t>(3, 2 * lastLevelCacheBytes() / frameBytes + 2);
        std::vector<CImgObj<float>> c(count);
        for (CImgObj<float> &f : c)
            f.copyFrom(frame());
        return c;
    }();
    static std::size_t next = 0;
    const CImgObj<float> &f = copies[next];
    next = (next + 1) % copies.size();
    return f;
}

// A plain single pass: sixteen running sums so that the loop runs at memory
// speed rather than at the latency of one chain of additions.
float plainSum(const float *p, std::size_t n)
{
    float acc[16] = {};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (int k = 0; k < 16; ++k)
            acc[k] += p[i + k];
    float total = 0.0f;
    for (; i < n; ++i)
        total += p[i];
    for (float a : acc)
        total += a;
    return total;
}

void setFrameBytes(benchmark::State &state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFrameSize * kFrameSize
                            * static_cast<std::int64_t>(sizeof(float)));
}

// A plain scatter: one counter increment per pixel (the counter chosen by
// the low bits of the pixel's integer part), the least work any histogram
// of the frame does after its bins are known.
void BM_ImageFrameScatter(benchmark::State &state)
{
    std::vector<std::int32_t> counts(1024);
    const int n = frame().count();
    for (auto _ : state) {
        const float *p = frameInTurn().data();
        for (int i = 0; i < n; ++i)
            ++counts[static_cast<std::size_t>(static_cast<int>(p[i]) & 1023)];
        benchmark::DoNotOptimize(counts.data());
    }
    setFrameBytes(state);
}
BENCHMARK(BM_ImageFrameScatter)->Unit(benchmark::kMicrosecond);

void BM_ImageFrameSum(benchmark::State &state)
{
    for (auto _ : state) {
        const CImgObj<float> &img = frameInTurn();
        benchmark::DoNotOptimize(plainSum(img.data(), static_cast<std::size_t>(img.count())));
    }
    setFrameBytes(state);
}
BENCHMARK(BM_ImageFrameSum)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ImageFindLocalMaxima(benchmark::State &state)
{
    std::list<double> xs, ys;
    for (auto _ : state) {
        findLocalMaxima(frameInTurn(), 100.0f, xs, ys, 0.01);
        benchmark::DoNotOptimize(xs.size());
    }
    state.counters["maxima"] = static_cast<double>(xs.size());
    setFrameBytes(state);
}
BENCHMARK(BM_ImageFindLocalMaxima)->Unit(benchmark::kMicrosecond);

// 1000 spots with the given disc radius and ring width (15 and 3 are the
// program's defaults).
void BM_ImageIntegrateSpots(benchmark::State &state)
{
    std::list<double> xs, ys;
    for (const SpotCentre &s : spotCentres()) {
        xs.push_back(s.x);
        ys.push_back(s.y);
    }
    std::vector<RefIntPara> spots;
    buildRefIntParas(spots, xs, ys, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        integrateSpots(frameInTurn(), spots);
        benchmark::DoNotOptimize(spots.data());
    }
    state.counters["spots"] = static_cast<double>(spots.size());
}
BENCHMARK(BM_ImageIntegrateSpots)->Args({15, 3})->Args({5, 2})->Unit(benchmark::kMicrosecond);

// The given number of hot pixels spread over the frame.
void BM_ImageFixBadPixels(benchmark::State &state)
{
    CImgObj<float> img;
    img.copyFrom(frame());
    std::vector<int> xs, ys;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pos(0, kFrameSize - 1);
    for (int i = 0; i < state.range(0); ++i) {
        xs.push_back(pos(rng));
        ys.push_back(pos(rng));
    }
    for (auto _ : state) {
        fixBadPixels(img, xs, ys);
        benchmark::DoNotOptimize(img.data());
    }
}
BENCHMARK(BM_ImageFixBadPixels)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ImageResampleBSpline1024To2048(benchmark::State &state)
{
    CImgObj<float> src;
    renderFrame(src, kFrameSize / 2, kFrameSize / 2, 23, false);
    CImgObj<float> dst;
    dst.resize(kFrameSize, kFrameSize);
    for (auto _ : state) {
        state.PauseTiming();
        evictCaches();
        state.ResumeTiming();
        resampleBSpline(dst.data(), kFrameSize, kFrameSize, src.data(), src.width(), src.height());
        benchmark::DoNotOptimize(dst.data());
    }
    setFrameBytes(state);
}
BENCHMARK(BM_ImageResampleBSpline1024To2048)->Unit(benchmark::kMicrosecond);

void BM_ImageHistogramFill(benchmark::State &state)
{
    Histogram histogram;
    for (auto _ : state) {
        const CImgObj<float> &img = frameInTurn();
        histogram.fill(img.data(), img.count(), 1000);
        benchmark::DoNotOptimize(histogram.counts.data());
    }
    setFrameBytes(state);
}
BENCHMARK(BM_ImageHistogramFill)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The frame viewer's display image: tails 0.001, 1000 bins, 0 to 255.
void BM_ImageScaleToDisplayByPercentile(benchmark::State &state)
{
    CImgObj<unsigned char> out;
    out.resize(kFrameSize, kFrameSize);
    for (auto _ : state) {
        const CImgObj<float> &img = frameInTurn();
        scaleToDisplayByPercentile(img.data(), out.data(), img.count(), 0.001f, 0.001f, 1000, 0.0f, 255.0f);
        benchmark::DoNotOptimize(out.data());
    }
    setFrameBytes(state);
}
BENCHMARK(BM_ImageScaleToDisplayByPercentile)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ImageScaleToDisplayByRange(benchmark::State &state)
{
    CImgObj<unsigned char> out;
    out.resize(kFrameSize, kFrameSize);
    for (auto _ : state) {
        const CImgObj<float> &img = frameInTurn();
        scaleToDisplayByRange(img.data(), out.data(), img.count(), 10.0f, 400.0f, 0.0f, 255.0f);
        benchmark::DoNotOptimize(out.data());
    }
    setFrameBytes(state);
}
BENCHMARK(BM_ImageScaleToDisplayByRange)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
