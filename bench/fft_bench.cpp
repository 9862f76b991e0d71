// 2D FFTs, image correlation and the spot fit.
//
// Each benchmark times its subject and its baseline in turns in the same
// loop, on the same data, by the CPU time of the running thread, so that a
// busy machine shifts both alike. The reported time is the subject's; the
// counters give the baseline's mean time and the median ratio
// subject / baseline.
//  - BM_FftLayer: Fft2dPlan::transform against fftwf_execute of an
//    FFTW_MEASURE plan made directly on an fftwf_malloc'd buffer of the same
//    size, direction by direction (the layer's inverse includes the division
//    by w*h, the bare backward transform does not).
//  - BM_FftFirstUse: planning a size without and with the saved wisdom, the
//    warm transform and the first one of an unaligned buffer.
//  - BM_FftFirstUseLayer: the first transform of a size without wisdom
//    through the layer, the estimated and the measured plan's transforms.
//  - BM_MeasuringProgramStart: the measuring program started from a large
//    process (range(0) MiB of its heap written), for 16 tiny sizes one
//    after another: the process's own kernel time per start (what starting
//    the program costs it), the measuring processes' kernel time, and the
//    wall time, per measurement.
//  - BM_Cdf2RoundTrip: CDF2::fft2d forward and inverse against the same
//    round trip through the layer.
//  - BM_CrossCorrelate*: against the layer's transforms that a correlation
//    cannot do without (one inverse for spectra, three for images).
//  - BM_FitLorentzian2D: against one evaluation of the residual over the
//    window, the unit of work of the fit.
#include "fit/lmfit.h"
#include "fit/lorentzian2dfit.h"
#include "fit/spotbackgroundfit.h"
#include "image/cdf2.h"
#include "image/fft2dplan.h"
#include "image/imagecorrelator.h"

#include "benchsupport.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace {

void fillRandom(COMPLEX *data, size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (size_t i = 0; i < count; ++i)
        data[i] = {dist(rng), dist(rng)};
}

// Arguments: size, direction (-1 forward, 1 inverse), and the buffer the
// layer works on: 0 one from fftwf_malloc like the baseline's (the layer's
// own cost), 1 an image container's (as its callers use it; its alignment
// differs from FFTW's own arrays). Both transforms work on a restored copy
// of one input: repeated unscaled transforms of one buffer would overflow.
void BM_FftLayer(benchmark::State &state)
{
    const int n = int(state.range(0));
    const int direction = int(state.range(1));
    const bool container = state.range(2) != 0;
    const size_t count = size_t(n) * size_t(n);
    std::vector<COMPLEX> input(count);
    fillRandom(input.data(), count, 1);

    // The planner is used directly here: no measurement may be running.
    waitForFftMeasurements();
    fftwf_complex *bare = fftwf_alloc_complex(count);
    fftwf_plan plan = fftwf_plan_dft_2d(n, n, bare, bare, direction == -1 ? FFTW_FORWARD : FFTW_BACKWARD,
                                        FFTW_MEASURE);
    CImgObj<COMPLEX> image;
    image.resize(n, n);
    fftwf_complex *own = fftwf_alloc_complex(count);
    COMPLEX *target = container ? image.data() : reinterpret_cast<COMPLEX *>(own);
    Fft2dPlan layer;
    layer.initialize(n, n);

    const size_t bytes = count * sizeof(COMPLEX);
    runPaired(
        state,
        [&] {
            std::memcpy(bare, input.data(), bytes);
            std::memcpy(target, input.data(), bytes);
        },
        [&] { fftwf_execute(plan); }, 1,
        [&] { benchmark::DoNotOptimize(layer.transform(target, n, n, direction)); });
    fftwf_destroy_plan(plan);
    fftwf_free(own);
    fftwf_free(bare);
}

BENCHMARK(BM_FftLayer)
    ->ArgsProduct({{256, 512, 516, 1024, 2048}, {-1, 1}, {0, 1}})
    ->ArgNames({"n", "dir", "image"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// What the first transform of a size costs in a run: the forward and inverse
// plans made as the plan store makes them (FFTW_MEASURE within the store's
// time limit) with no wisdom ("fresh": the first run on a machine), or after
// importing the wisdom a first run saved ("wisdom": every later run), and
// the warm forward transform of an aligned buffer and, through a new layer
// object, the first one of an unaligned buffer (an aligned copy, no second
// plan).  The reported time is the mode's; the counter "warm" is the warm
// forward transform's.
void BM_FftFirstUse(benchmark::State &state)
{
    const int n = int(state.range(0));
    const int mode = int(state.range(1));
    const size_t count = size_t(n) * size_t(n);
    Fft2dPlan store; // the store sets FFTW's time limit
    store.initialize(8, 8);
    waitForFftMeasurements();
    fftwf_complex *buffer = fftwf_alloc_complex(count);
    std::vector<COMPLEX> input(count);
    fillRandom(input.data(), count, 2);
    auto planBoth = [&] {
        fftwf_plan f = fftwf_plan_dft_2d(n, n, buffer, buffer, FFTW_FORWARD, FFTW_MEASURE);
        fftwf_plan b = fftwf_plan_dft_2d(n, n, buffer, buffer, FFTW_BACKWARD, FFTW_MEASURE);
        fftwf_destroy_plan(f);
        fftwf_destroy_plan(b);
    };
    // The wisdom a first run leaves behind.
    fftwf_forget_wisdom();
    planBoth();
    char *wisdom = fftwf_export_wisdom_to_string();
    std::vector<COMPLEX> unaligned(count + 1);
    double warm = 0;
    for (auto _ : state) {
        double spent = 0;
        waitForFftMeasurements();
        if (mode == 0 || mode == 1) {
            fftwf_forget_wisdom();
            const double t = threadSeconds();
            if (mode == 1)
                fftwf_import_wisdom_from_string(wisdom);
            planBoth();
            spent = threadSeconds() - t;
        }
        Fft2dPlan layer;
        layer.initialize(n, n);
        waitForFftMeasurements();
        std::memcpy(buffer, input.data(), count * sizeof(COMPLEX));
        double t = threadSeconds();
        layer.transform(reinterpret_cast<COMPLEX *>(buffer), n, n, -1);
        warm += threadSeconds() - t;
        if (mode == 2) {
            spent = threadSeconds() - t;
        } else if (mode == 3) {
            std::copy(input.begin(), input.end(), unaligned.begin() + 1);
            t = threadSeconds();
            layer.transform(unaligned.data() + 1, n, n, -1);
            spent = threadSeconds() - t;
        }
        state.SetIterationTime(spent);
    }
    state.counters["warm"] = benchmark::Counter(warm / double(state.iterations()));
    std::free(wisdom);
    fftwf_free(buffer);
}

BENCHMARK(BM_FftFirstUse)
    ->ArgsProduct({{512, 1024, 2048, 4096}, {0, 1, 2, 3}})
    ->ArgNames({"n", "mode"})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double wallSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// First use of a size through the layer, as a run on a machine without
// wisdom meets it (wall-clock times, the measuring thread included): the
// reported time is the first forward transform of a new layer object
// (estimated plans made at once, then the transform). Counters: "estimated"
// the next forward transforms with the estimated plan (mean of up to three,
// taken while the measurement runs), "until_measured" the wall time from the
// first call until the measured plans are in, "measured" the warm forward
// transform with them (median of five).  The store keeps a size for the
// program's life, so each size can be met fresh only once per process: run
// this benchmark on its own (--benchmark_filter=FftFirstUseLayer).
void BM_FftFirstUseLayer(benchmark::State &state)
{
    const int n = int(state.range(0));
    const size_t count = size_t(n) * size_t(n);
    std::vector<COMPLEX> input(count);
    fillRandom(input.data(), count, 4);
    fftwf_complex *buffer = fftwf_alloc_complex(count);
    COMPLEX *data = reinterpret_cast<COMPLEX *>(buffer);
    auto forward = [&](Fft2dPlan &layer) {
        std::memcpy(buffer, input.data(), count * sizeof(COMPLEX));
        const double t = wallSeconds();
        layer.transform(data, n, n, -1);
        return wallSeconds() - t;
    };
    for (auto _ : state) {
        waitForFftMeasurements();
        fftwf_forget_wisdom();
        Fft2dPlan layer;
        const double start = wallSeconds();
        const double first = forward(layer);
        if (layer.isMeasured()) {
            state.SkipWithError("the size was planned before in this process");
            break;
        }
        double estimated = 0;
        int estimatedRuns = 0;
        while (estimatedRuns < 3 && !layer.isMeasured()) {
            estimated += forward(layer);
            ++estimatedRuns;
        }
        waitForFftMeasurements();
        const double measuredAfter = wallSeconds() - start;
        std::vector<double> warm;
        for (int i = 0; i < 5; ++i)
            warm.push_back(forward(layer));
        std::nth_element(warm.begin(), warm.begin() + 2, warm.end());
        state.SetIterationTime(first);
        if (estimatedRuns > 0)
            state.counters["estimated_ms"] = 1e3 * estimated / estimatedRuns;
        state.counters["until_measured_s"] = measuredAfter;
        state.counters["measured_ms"] = 1e3 * warm[2];
    }
    fftwf_free(buffer);
}

BENCHMARK(BM_FftFirstUseLayer)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->ArgName("n")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_MeasuringProgramStart(benchmark::State &state)
{
    const std::size_t bytes = std::size_t(state.range(0)) << 20;
    std::vector<char> heap(bytes, 1);
    for (std::size_t i = 0; i < bytes; i += 4096)
        heap[i] = char(i);
    benchmark::DoNotOptimize(heap.data());
    // (sizes no other benchmark uses, new in every iteration)
    static int next = 0;
    constexpr int starts = 16;
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    double own = 0, children = 0, wallTotal = 0;
    for (auto _ : state) {
        waitForFftMeasurements();
        rusage selfBefore{}, childrenBefore{};
        getrusage(RUSAGE_SELF, &selfBefore);
        getrusage(RUSAGE_CHILDREN, &childrenBefore);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < starts; ++i) {
            Fft2dPlan plan;
            const int n = 10 + 2 * (next++ % 500);
            plan.initialize(n, 6);
            waitForFftMeasurements();
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        rusage selfAfter{}, childrenAfter{};
        getrusage(RUSAGE_SELF, &selfAfter);
        getrusage(RUSAGE_CHILDREN, &childrenAfter);
        // (each size is two measurements: forward and inverse)
        own += (seconds(selfAfter.ru_stime) - seconds(selfBefore.ru_stime)) / (2 * starts);
        children += (seconds(childrenAfter.ru_stime) - seconds(childrenBefore.ru_stime)) / (2 * starts);
        wallTotal += elapsed / (2 * starts);
        state.SetIterationTime(elapsed / (2 * starts));
    }
    const double n = double(state.iterations());
    state.counters["own_kernel_ms"] = 1e3 * own / n;
    state.counters["children_kernel_ms"] = 1e3 * children / n;
    state.counters["wall_ms"] = 1e3 * wallTotal / n;
}
BENCHMARK(BM_MeasuringProgramStart)
    ->Arg(64)
    ->Arg(1024)
    ->ArgName("MiB")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Forward and inverse of one buffer, which is stable, so nothing is restored.
void BM_Cdf2RoundTrip(benchmark::State &state)
{
    const int n = int(state.range(0));
    CImgObj<COMPLEX> a, b;
    a.resize(n, n);
    b.resize(n, n);
    fillRandom(a.data(), size_t(n) * size_t(n), 2);
    fillRandom(b.data(), size_t(n) * size_t(n), 2);
    Fft2dPlan layer;
    layer.initialize(n, n);
    CDF2 engine;
    runPaired(
        state, [] {},
        [&] {
            layer.transform(a.data(), n, n, -1);
            layer.transform(a.data(), n, n, 1);
        },
        1,
        [&] {
            engine.fft2d(n, n, b.data(), 0);
            engine.fft2d(n, n, b.data(), 1);
        });
}

BENCHMARK(BM_Cdf2RoundTrip)->Arg(400)->Arg(516)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The centred spectrum of a textured region, as shift evaluation passes it.
std::vector<COMPLEX> centredSpectrum(int n, unsigned seed, int dx, int dy)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.0f, 1000.0f);
    std::vector<float> image(size_t(n) * size_t(n));
    for (float &v : image)
        v = dist(rng);
    std::vector<COMPLEX> c(image.size());
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            c[size_t(((y + dy) % n + n) % n) * size_t(n) + size_t(((x + dx) % n + n) % n)] = {
                image[size_t(y) * size_t(n) + size_t(x)], 0.0f};
    Fft2dPlan plan;
    plan.transform(c.data(), n, n, -1);
    ShiftCenter(c.data(), n, n);
    return c;
}

void BM_CrossCorrelateSpectra(benchmark::State &state)
{
    const int n = int(state.range(0));
    const std::vector<COMPLEX> a = centredSpectrum(n, 3, 0, 0);
    const std::vector<COMPLEX> b = centredSpectrum(n, 3, 7, -4);
    std::vector<COMPLEX> work = a;
    Fft2dPlan layer;
    layer.initialize(n, n);
    double peak = 0, dx = 0, dy = 0;
    runPaired(
        state, [] {},
        [&] {
            // A round trip counted as half (it keeps the buffer stable):
            // the one inverse transform of a correlation of spectra.
            layer.transform(work.data(), n, n, -1);
            layer.transform(work.data(), n, n, 1);
        },
        2,
        [&] {
            float *map = crossCorrelate(a.data(), b.data(), n, n, 1, &peak, &dx, &dy, true);
            benchmark::DoNotOptimize(map);
            delete[] map;
        },
        0.5);
    if (std::fabs(dx - 7.0) > 0.025 || std::fabs(dy + 4.0) > 0.025)
        state.SkipWithError("wrong displacement");
}

// Images rather than spectra: two forward transforms more.
void BM_CrossCorrelateImages(benchmark::State &state)
{
    const int n = int(state.range(0));
    std::vector<COMPLEX> a(size_t(n) * size_t(n)), b(a.size());
    fillRandom(a.data(), a.size(), 4);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            a[size_t(y) * size_t(n) + size_t(x)].im = 0.0f;
            b[size_t((y + 3) % n) * size_t(n) + size_t((x + 5) % n)] = a[size_t(y) * size_t(n) + size_t(x)];
        }
    std::vector<COMPLEX> work = a;
    Fft2dPlan layer;
    layer.initialize(n, n);
    double peak = 0, dx = 0, dy = 0;
    runPaired(
        state, [] {},
        [&] {
            // A round trip counted as one and a half: the three transforms
            // a correlation of images makes.
            layer.transform(work.data(), n, n, -1);
            layer.transform(work.data(), n, n, 1);
        },
        2,
        [&] {
            float *map = crossCorrelate(a.data(), b.data(), n, n, 1, &peak, &dx, &dy, false);
            benchmark::DoNotOptimize(map);
            delete[] map;
        },
        1.5);
    if (std::fabs(dx - 5.0) > 0.025 || std::fabs(dy - 3.0) > 0.025)
        state.SkipWithError("wrong displacement");
}

BENCHMARK(BM_CrossCorrelateSpectra)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrossCorrelateImages)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A spot on a 516 x 516 frame with some scatter, fitted from a start off
// its centre, at the radii of the peak-profile refinement (10) and of the
// direct beam (64).
struct SpotFrame
{
    CImgObj<float> frame;
    SpotFrame()
    {
        const int n = 516;
        frame.resize(n, n);
        std::mt19937 rng(5);
        std::normal_distribution<float> noise(0.0f, 3.0f);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double dx = i - 258.35, dy = j - 257.6;
                frame.data()[size_t(j) * n + size_t(i)] =
                    float(2000.0 / (1.0 + dx * dx / 30.0 + dy * dy / 24.0)) + noise(rng);
            }
    }
};

void BM_FitLorentzian2D(benchmark::State &state)
{
    static const SpotFrame spot;
    const int radius = int(state.range(0));
    double x = 258.0, y = 258.0;
    fitLorentzian2D(spot.frame, &x, &y, radius, 100000.0); // leaves the window behind
    const int m = spotFitImage.width() * spotFitImage.height();
    std::vector<double> residuals(static_cast<size_t>(m));
    const double p[5] = {2000.0, double(radius), 30.0, double(radius), 24.0};
    std::vector<double> result;
    runPaired(
        state, [] {},
        [&] {
            lorentzian2DResidual(nullptr, m, 5, p, residuals.data(), 1);
            benchmark::DoNotOptimize(residuals.data());
        },
        radius < 32 ? 200 : 20,
        [&] {
            x = 258.0;
            y = 258.0;
            result = fitLorentzian2D(spot.frame, &x, &y, radius, 100000.0);
            benchmark::DoNotOptimize(x);
        });
    if (!spotFitIsFinite(result) || std::fabs(x - 258.35) > 0.05 || std::fabs(y - 257.6) > 0.05)
        state.SkipWithError("the fit did not find the spot");
    state.counters["window"] = double(m);
}

BENCHMARK(BM_FitLorentzian2D)->Arg(10)->Arg(20)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The refit of a peak on its frame: the profile on a background plane in
// the refit's window (half-size 20), against one pass of the plain
// profile's residual over the same window.
void BM_FitSpotOnBackground(benchmark::State &state)
{
    static const SpotFrame spot;
    const int radius = int(state.range(0));
    double x = 258.0, y = 258.0;
    fitLorentzian2D(spot.frame, &x, &y, radius, 100000.0); // leaves the window behind
    const int m = spotFitImage.width() * spotFitImage.height();
    std::vector<double> residuals(static_cast<size_t>(m));
    const double p[5] = {2000.0, double(radius), 30.0, double(radius), 24.0};
    SpotOnBackgroundFit result;
    runPaired(
        state, [] {},
        [&] {
            lorentzian2DResidual(nullptr, m, 5, p, residuals.data(), 1);
            benchmark::DoNotOptimize(residuals.data());
        },
        200,
        [&] {
            result = fitLorentzian2DOnBackground(spot.frame, 258.0, 258.0, radius, 100000.0);
            benchmark::DoNotOptimize(result.x);
        });
    if (!result.converged || std::fabs(result.x - 258.35) > 0.05 || std::fabs(result.y - 257.6) > 0.05)
        state.SkipWithError("the fit did not find the spot");
    state.counters["window"] = double(m);
}

BENCHMARK(BM_FitSpotOnBackground)->Arg(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
