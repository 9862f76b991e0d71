// 3D merging and the rocking-curve fits on the true spots of a synthetic
// series of 400 frames (about 100 000 peaks), mapped through the program's
// geometry.
#include "reciprocal/ewaldgeometry.h"
#include "reciprocal/peakmerging.h"
#include "support/seriesgeometry.h"
#include "support/syntheticseries.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace {

// Input shared by the benchmarks below, which take it by const reference, so no run changes what
// the next one measures.
struct MergingData
{
    QList<QList<Peak3D>> mapped;
    QList<double> tilts;
    FrameCentres centres;
    MergingParameters parameters;
    QList<bool> segmentStarts;
    // Indexed by peak id, not by frame: one entry for each peak of the series, all set to 1.
    std::vector<char> flags;
    int peakCount = 0;
};

const MergingData &mergingData()
{
    // The lambda runs once, at the first call, and later calls return the same object. Callers
    // fetch it before their timing loop, so generating the series stays out of the figures.
    static const MergingData data = [] {
        MergingData d;
        QTemporaryDir dir;
        SyntheticSeriesSpec spec;
        spec.a = 22;
        spec.b = 25;
        spec.c = 28;
        spec.frameCount = 400;
        spec.tiltStart = -50;
        // 400 frames in steps of 0.25 degrees from -50 put the last one at -50 + 399 * 0.25 =
        // 49.75 degrees.
        spec.tiltStep = 0.25;
        spec.width = spec.height = 1024;
        spec.beamCentre = QPointF(512.25, 510.5);
        spec.excitationLimit = 0.0033;
        spec.renderedFrames = 0;
        SyntheticSeries s;
        generateSyntheticSeries(spec, dir.path(), s);
        const EwaldGeometry g = seriesGeometry(spec);
        QList<QList<Peak3D>> perFrame;
        // Runs on across frames without restarting: if frame 0 holds 250 spots, frame 1 starts at
        // id 250. At the end it equals the number of peaks, which sizes the flags.
        int id = 0;
        for (const auto &frame : s.spotsPerFrame) {
            QList<Peak3D> list;
            for (const SyntheticSpot &spot : frame) {
                Peak3D p;
                p.x = spot.x;
                p.y = spot.y;
                p.intensity = spot.intensity;
                p.intensity2D = spot.intensity2D;
                p.frame = spot.frame;
                p.id = id++;
                list << p;
            }
            perFrame << list;
        }
        mapPeaksToReciprocal(perFrame, s.shifts, s.overallTilts, g, d.mapped);
        d.tilts = s.overallTilts;
        d.centres = FrameCentres{s.shifts, g.beamCenterX, g.beamCenterY};
        d.parameters.pixelSize = spec.pixelSize;
        // Only frame 0 starts a segment, so the whole series counts as one unbroken tilt range.
        for (int i = 0; i < spec.frameCount; ++i)
            d.segmentStarts << (i == 0);
        d.flags.assign(size_t(id), 1);
        d.peakCount = id;
        return d;
    }();
    return data;
}

// Chains of every peak and their merge by maximum.
void BM_MergePeaks(benchmark::State &state)
{
    const MergingData &d = mergingData();
    // Declared outside the loop because the reflection counter reads the last iteration's merge
    // after timing ends.
    MergeResult result;
    for (auto _ : state) {
        const QList<QList<Peak3D>> chains = buildReflectionChains(d.mapped, d.flags, d.centres, d.tilts, d.parameters);
        mergeChains(chains, d.parameters, d.centres, result);
        benchmark::DoNotOptimize(result.merged.size());
    }
    state.counters["peaks"] = d.peakCount;
    state.counters["reflections"] = result.merged.size();
}
BENCHMARK(BM_MergePeaks)->Unit(benchmark::kMillisecond);

// Baseline: one copy of every peak record into chains of one, as any
// result of the same shape costs.
void BM_CopyPeaksIntoChains(benchmark::State &state)
{
    const MergingData &d = mergingData();
    for (auto _ : state) {
        QList<QList<Peak3D>> chains;
        // Reserving one chain per peak keeps regrowth of the outer list out of the baseline.
        chains.reserve(d.peakCount);
        for (const QList<Peak3D> &frame : d.mapped)
            for (const Peak3D &p : frame)
                chains.append(QList<Peak3D>{p});
        benchmark::DoNotOptimize(chains.size());
    }
}
BENCHMARK(BM_CopyPeaksIntoChains)->Unit(benchmark::kMillisecond);

// The Lorentzian fits of 10 000 reflections' rocking curves, on range(0)
// threads (0: as many as the processors, at most eight).
void BM_FitRockingCurves(benchmark::State &state)
{
    const MergingData &d = mergingData();
    // Chains and merge are prepared once, before the loop, so that only the fits are timed.
    const QList<QList<Peak3D>> chains = buildReflectionChains(d.mapped, d.flags, d.centres, d.tilts, d.parameters);
    MergeResult result;
    mergeChains(chains, d.parameters, d.centres, result);
    QList<Peak3D> reflections = result.merged.mid(0, 10000);
    int fitted = 0;
    // A merged reflection's id is used as the index of its chain, so chains must stay in the order
    // that was merged. Chains of three or more peaks are counted: one of 2 peaks adds 0, one of 3
    // adds 1.
    for (const Peak3D &r : reflections)
        fitted += chains.at(r.id).size() >= 3 ? 1 : 0;
    for (auto _ : state) {
        // Each iteration fits the same list again, so later iterations start from reflections that
        // already hold fit results.
        fitRockingCurves(reflections, chains, d.segmentStarts, true, int(state.range(0)));
        benchmark::DoNotOptimize(reflections.first().fitCentre);
    }
    state.counters["reflections"] = reflections.size();
    state.counters["fitted"] = fitted;
}
// Wall-clock time is used since the main thread's CPU time would miss work done on other threads.
// Arg(1) gives the single-thread figure to compare with Arg(0).
BENCHMARK(BM_FitRockingCurves)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
