// Peak hunting on 1024 x 1024 synthetic diffraction frames.
//
//  - BM_PeakHuntingSeries: the per-frame search (spectrum, low-pass,
//    band-pass, maxima, mask, intensities) over a 400-frame series, the
//    frames held in memory (eight rendered frames taken in turn, so that
//    file reading is not part of the figure), against the transforms a
//    frame cannot do without: 400 x (one real-to-complex forward and one
//    complex-to-real inverse 1024^2 FFT, the band pass; the low pass is
//    summed about the spots) through the same plan, timed in the same
//    iteration. /1: the same with the detector defects of the frames
//    (the generator's four hot pixels, in no list) in the mask, so that
//    every frame is repaired before its spectrum, in the frame itself and
//    given back its pixels afterwards, as the hunt's workers do.
//  - BM_HuntBeamProfile: the work a hunt does before its workers start when
//    the shift evaluation has given new centres, the direct beam's profile,
//    on twice the hunt's sample frames: twelve with their partners (the
//    eight frames taken in turn), on the hunt's workers (wall clock). /0
//    rings to the largest radius, /1 no rings (the frames' band passes
//    alone).
//  - BM_LocalNoiseMap: the local noise map of a frame's band pass and the
//    candidates it keeps, as the hunt's workers take them (the frame's own
//    noise given), against the frame's two real-input transforms (one
//    forward, one inverse in place) through the same plan; per frame, over
//    the eight frames. /1: the whole map, every tile and the reference (as
//    without the frame's noise).
//  - BM_LiveTestThresholdChange: the window's live test when the threshold
//    box changes with "Show Found Peaks" on, against one real-input forward
//    and one inverse transform of the frame (what the test needs once the
//    kernels are cached).
//
// Times are the CPU time of the running thread; the counters give the
// baseline's time and the ratio subject / baseline.
#include "app/mainwindow.h"
#include "benchsupport.h"
#include "frames/detectordefects.h"
#include "frames/noiseestimate.h"
#include "frames/peakhunting.h"
#include "image/mrcfile.h"
#include "support/syntheticseries.h"

#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QTemporaryDir>

#include <ctime>
#include <list>
#include <memory>
#include <vector>

namespace {

double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Eight rendered 1024 x 1024 frames of a synthetic series, made once.
struct BenchFrames
{
    QTemporaryDir dir;
    SyntheticSeries series;
    std::vector<std::unique_ptr<CImgObj<float>>> frames;

    BenchFrames()
    {
        SyntheticSeriesSpec spec;
        spec.width = 1024;
        spec.height = 1024;
        spec.beamCentre = QPointF(512.25, 500.5);
        spec.frameCount = 8;
        spec.tiltStep = 0.5;
        generateSyntheticSeries(spec, dir.path(), series);
        for (const QString &path : series.framePaths) {
            std::vector<CImgObj<float> *> sections;
            if (readMrc(path.toStdWString(), sections) == 1 && !sections.empty()) {
                frames.emplace_back(sections.front());
                for (std::size_t i = 1; i < sections.size(); ++i)
                    delete sections[i];
            }
        }
    }
};

BenchFrames &benchFrames()
{
    static BenchFrames frames;
    return frames;
}

// The real-input transforms of a frame: the forward one into the half
// spectrum, and inverses of it, in place of the spectrum as the search's
// are once that plan is measured, or into the frame as the live test's are
// (and the search's before).
struct RealTransforms
{
    CImgObj<float> image;
    CImgObj<COMPLEX> half;
    RealTransforms()
    {
        image.resize(1024, 1024);
        image.setZero();
        half.resize(1024 / 2 + 1, 1024);
    }
    void run(Fft2dPlan &plan, int inverses, bool inPlace)
    {
        plan.forwardReal(image.data(), half.data(), 1024, 1024);
        for (int i = 0; i < inverses; ++i) {
            if (inPlace)
                plan.inverseRealInPlace(half.data(), 1024, 1024, false);
            else
                plan.inverseReal(half.data(), image.data(), 1024, 1024, false);
        }
    }
};

void BM_PeakHuntingSeries(benchmark::State &state)
{
    BenchFrames &data = benchFrames();
    if (data.frames.size() != 8) {
        state.SkipWithError("frames not rendered");
        return;
    }
    const int frameCount = 400;
    ProcessingParameters params;  // the window's defaults
    FilterCache filters;
    updateFilterKernels(filters, params.peakRadius, params.backgroundRadius, params.integrationRadius, 1024, 1024);
    PeakHuntingMask mask;
    if (state.range(0) == 1) {
        mask.setDetectorDefects(
            std::make_shared<DetectorDefects>(surveyDetectorDefects(data.series.framePaths, {}, {}, 1)));
        if (!mask.detectorDefects()) {
            state.SkipWithError("no detector defects found");
            return;
        }
    }
    PeakSearchWork work;
    RealTransforms floor;
    long long spots = 0;
    double baseTotal = 0, ratioTotal = 0;
    for (auto _ : state) {
        double t = threadSeconds();
        // (the inverse the search runs: in place where that plan is measured)
        const bool inPlace = filters.fftEngine.isInPlaceMeasured(1024, 1024);
        for (int i = 0; i < frameCount; ++i)
            floor.run(filters.fftEngine, 1, inPlace);
        const double base = threadSeconds() - t;

        t = threadSeconds();
        for (int i = 0; i < frameCount; ++i) {
            CImgObj<float> &frame = *data.frames[std::size_t(i) % data.frames.size()];
            updateFilterKernels(filters, params.peakRadius, params.backgroundRadius, params.integrationRadius,
                                frame.width(), frame.height());
            const QList<Peak3D> peaks =
                huntFramePeaksInPlace(frame, i, params, filters, mask, filters.fftEngine, work);
            spots += peaks.size();
        }
        const double subject = threadSeconds() - t;
        state.SetIterationTime(subject);
        baseTotal += base;
        ratioTotal += subject / base;
    }
    const double n = double(state.iterations());
    state.counters["baseline_ms"] = benchmark::Counter(1e3 * baseTotal / n);
    state.counters["ratio"] = benchmark::Counter(ratioTotal / n);
    state.counters["spots_per_frame"] = benchmark::Counter(double(spots) / (n * frameCount));
}
BENCHMARK(BM_PeakHuntingSeries)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The band-pass and low-pass kernels of a 1024 x 1024 frame built afresh,
// as each peak hunt and each measurement of the sample frames starts.
void BM_FilterKernels1024(benchmark::State &state)
{
    ProcessingParameters params;
    for (auto _ : state) {
        FilterCache filters;
        const bool ok = updateFilterKernels(filters, params.peakRadius, params.backgroundRadius,
                                            params.integrationRadius, 1024, 1024);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(filters.bandPassOverLaplacian.data());
    }
}
BENCHMARK(BM_FilterKernels1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HuntBeamProfile(benchmark::State &state)
{
    BenchFrames &data = benchFrames();
    if (data.frames.size() != 8) {
        state.SkipWithError("frames not rendered");
        return;
    }
    ProcessingParameters params;
    std::vector<const CImgObj<float> *> frames, partners;
    std::vector<QPointF> centres;
    for (int k = 0; k < 12; ++k) {
        frames.push_back(data.frames[std::size_t(k) % 8].get());
        partners.push_back(data.frames[std::size_t(k + 1) % 8].get());
        centres.emplace_back(512.25 + 0.1 * k, 500.5 - 0.05 * k);
    }
    const int radius = state.range(0) == 0 ? largestRingRadius : 0;
    std::size_t rings = 0;
    for (auto _ : state) {
        FilterCache kernels;
        const BeamProfile beam = measureBeamProfile(frames, partners, centres, params, kernels, radius);
        rings = beam.level.size();
        benchmark::DoNotOptimize(beam.bandSpread.data());
    }
    state.counters["rings"] = double(rings);
}
BENCHMARK(BM_HuntBeamProfile)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LocalNoiseMap(benchmark::State &state)
{
    BenchFrames &data = benchFrames();
    if (data.frames.size() != 8) {
        state.SkipWithError("frames not rendered");
        return;
    }
    ProcessingParameters params;
    FilterCache filters;
    updateFilterKernels(filters, params.peakRadius, params.backgroundRadius, params.integrationRadius, 1024, 1024);
    const bool whole = state.range(0) == 1;
    // the frames' band passes and candidates, once
    struct Searched
    {
        std::vector<float> bandPass;
        std::list<double> xs, ys;
        double noise = 0;  // the frame's own: its whole map's reference
    };
    std::vector<Searched> searched(data.frames.size());
    // (with the measured plans the band pass is left in place of the spectrum)
    waitForFftMeasurements();
    const std::size_t stride = Fft2dPlan::paddedRealStride(1024);
    PeakSearchWork work;
    for (std::size_t i = 0; i < data.frames.size(); ++i) {
        findFrameCandidates(*data.frames[i], params, filters, PeakHuntingMask(), filters.fftEngine, work);
        const float *rows = reinterpret_cast<const float *>(work.spectrum.data());
        searched[i].bandPass.assign(rows, rows + stride * 1024);
        searched[i].xs = work.xs;
        searched[i].ys = work.ys;
        LocalNoiseMap map;
        std::vector<float> samples;
        if (map.measure(FloatRows(searched[i].bandPass.data(), 1024, 1024, stride), samples))
            searched[i].noise = whole ? 0.0 : double(map.reference);
    }
    RealTransforms floor;
    LocalNoiseMap map;
    std::vector<float> samples;
    double baseTotal = 0, subjectTotal = 0;
    long long kept = 0, candidates = 0;
    for (auto _ : state) {
        double t = threadSeconds();
        for (std::size_t i = 0; i < searched.size(); ++i)
            floor.run(filters.fftEngine, 1, true);
        const double base = threadSeconds() - t;
        double subject = 0;
        for (const Searched &frame : searched) {
            std::list<double> xs = frame.xs, ys = frame.ys;
            const FloatRows rows(frame.bandPass.data(), 1024, 1024, stride);
            t = threadSeconds();
            if (whole ? map.measure(rows, samples) : map.measureAbout(rows, frame.xs, frame.ys, samples))
                keepLocallySignificant(rows, map, params.peakThreshold, frame.noise, xs, ys);
            subject += threadSeconds() - t;
            kept += (long long)xs.size();
            candidates += (long long)frame.xs.size();
        }
        state.SetIterationTime(subject / double(searched.size()));
        baseTotal += base / double(searched.size());
        subjectTotal += subject / double(searched.size());
    }
    const double n = double(state.iterations());
    state.counters["baseline_ms"] = benchmark::Counter(1e3 * baseTotal / n);
    state.counters["ratio"] = benchmark::Counter(subjectTotal / baseTotal);
    state.counters["candidates"] = benchmark::Counter(double(candidates) / (n * double(searched.size())));
    state.counters["kept"] = benchmark::Counter(double(kept) / (n * double(searched.size())));
}
BENCHMARK(BM_LocalNoiseMap)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LiveTestThresholdChange(benchmark::State &state)
{
    ensureApplication();
    BenchFrames &data = benchFrames();
    if (data.frames.empty()) {
        state.SkipWithError("frames not rendered");
        return;
    }
    MainWindow w;
    auto *frame = new CImgObj<float>;
    frame->copyFrom(*data.frames.front());
    w.series.frameImages.push_back(frame);
    w.showFoundPeaksCheck->setChecked(true);  // the first test builds the kernels
    RealTransforms floor;
    double baseTotal = 0, ratioTotal = 0;
    int step = 0;
    for (auto _ : state) {
        double t = threadSeconds();
        floor.run(w.filters.fftEngine, 1, false);
        const double base = threadSeconds() - t;
        t = threadSeconds();
        w.peakThresholdBox->setValue(1 + (++step % 2));
        const double subject = threadSeconds() - t;
        state.SetIterationTime(subject);
        baseTotal += base;
        ratioTotal += subject / base;
    }
    const double n = double(state.iterations());
    state.counters["baseline_ms"] = benchmark::Counter(1e3 * baseTotal / n);
    state.counters["ratio"] = benchmark::Counter(ratioTotal / n);
    state.counters["crosses"] = benchmark::Counter(double(w.crossMarkers.size()));
}
BENCHMARK(BM_LiveTestThresholdChange)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
