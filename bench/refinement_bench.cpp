// Cell refinements: least squares on 5,000 reflections against one pass
// over the same reflections, and the difference-vector refinement of a
// 400-frame indexed series (pairs, groups, observations, least squares)
// against the pairing alone.
#include "crystal/crystalparacal.h"
#include "reciprocal/cellrefinement.h"
#include "reciprocal/dvrefinement.h"
#include "reciprocal/peakpairs.h"
#include "support/syntheticseries.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cmath>
#include <random>

namespace {

// Times the least-squares cell refinement and the steps of the difference-vector refinement
// separately, so that the cost of the fit can be told from that of the work around it. The
// reflections and the indexed series are each built once, in a function-local static on first use,
// and the benchmarks that share them only read them. Both refinements start from the cell of
// perturbed(), not from the true one, so the fit has a real distance to cover. Results go through
// DoNotOptimize, without which the compiler could drop the measured work.
const CellParameters kTruth = {12.0, 15.0, 18.0, 90.0, 95.0, 90.0};

// 5,000 reflections of the true cell with 0.1 % noise on d*.
const QList<Peak3D> &reflections()
{
    static const QList<Peak3D> list = [] {
        CCrystalParaCal calc;
        calc.setCell(kTruth.a, kTruth.b, kTruth.c, kTruth.alpha, kTruth.beta, kTruth.gamma);
        // The fixed seed gives the same list on every run with the same build, so timings stay
        // comparable.
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, 1e-3);
        // Both bounds are included: 25 values per index make 15,625 triples, so 5,000 draws repeat
        // some of them, and the repeats are kept.
        std::uniform_int_distribution<int> index(-12, 12);
        QList<Peak3D> out;
        while (out.size() < 5000) {
            Peak3D p;
            p.setHKL(index(random), index(random), index(random));
            // 0 0 0 has d* = 0 whatever the cell and tells the fit nothing; skipping it before the
            // append keeps the count at exactly 5,000.
            if (p.h == 0 && p.k == 0 && p.l == 0)
                continue;
            p.dStar = calc.dStar(int(p.h), int(p.k), int(p.l)) * (1.0 + noise(random));
            out << p;
        }
        return out;
    }();
    return list;
}

CellParameters perturbed()
{
    // Gives 12.12, 14.85, 18.18 and 91, 94, 91 degrees: all six parameters are off, and the two
    // right angles are lost as well.
    return {kTruth.a * 1.01, kTruth.b * 0.99, kTruth.c * 1.01, kTruth.alpha + 1, kTruth.beta - 1, kTruth.gamma + 1};
}

void BM_UclsRefinement5000(benchmark::State &state)
{
    const QList<Peak3D> &list = reflections();
    for (auto _ : state) {
        const UclsRefinement r = refineUnitCell(list, perturbed());
        benchmark::DoNotOptimize(r.after.a);
    }
}
BENCHMARK(BM_UclsRefinement5000)->Unit(benchmark::kMicrosecond);

// Baseline: d*^2 of the start metric for every reflection, once.
void BM_UclsBaselineOnePass5000(benchmark::State &state)
{
    const QList<Peak3D> &list = reflections();
    // Computed ahead of the loop, so that only the pass over the reflections is timed. The cross
    // terms below have no factor 2, so m[3] to m[5] have to carry it already.
    const MetricCoefficients m = reciprocalMetricFromCell(perturbed());
    for (auto _ : state) {
        double sum = 0;
        for (const Peak3D &p : list)
            sum += m[0] * p.h * p.h + m[1] * p.k * p.k + m[2] * p.l * p.l + m[3] * p.h * p.k + m[4] * p.k * p.l
                   + m[5] * p.h * p.l - p.dStar * p.dStar;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_UclsBaselineOnePass5000)->Unit(benchmark::kMicrosecond);

// The true indexed peaks of a 400-frame series (frames not rendered).
const QVector<QList<Peak3D>> &indexedSeries()
{
    static const QVector<QList<Peak3D>> peaks = [] {
        // The directory is deleted when the lambda returns; only the peaks, held in memory,
        // outlive it.
        QTemporaryDir dir;
        SyntheticSeriesSpec spec;
        spec.frameCount = 400;
        spec.tiltStart = -60;
        // The last of the 400 frames lies at -60 + 399 * 0.3 = 59.7 degrees.
        spec.tiltStep = 0.3;
        spec.renderedFrames = 0;
        SyntheticSeries series;
        generateSyntheticSeries(spec, dir.path(), series);
        return trueIndexedPeaksPerFrame(series);
    }();
    return peaks;
}

void BM_DifferenceVectorRefinement400Frames(benchmark::State &state)
{
    const QVector<QList<Peak3D>> &peaks = indexedSeries();
    const SpaceGroup none;
    DifferenceVectorSettings settings;
    // The same value is passed to buildPeakPairs below; change both together.
    settings.pixelSize = 0.0025;
    int observations = 0, records = 0;
    for (auto _ : state) {
        // Filtered inside the timed loop, whereas the pairing-only benchmark takes the peaks
        // unfiltered, so the difference of the two times includes this step.
        const QVector<QList<Peak3D>> kept = filterPeaksByIntensity(peaks, 0, 32768);
        // (the pairs of each frame in turn, as the window passes them)
        const DifferenceVectorData data =
            collectDifferenceVectors(buildPeakPairs(kept, 0.05, 1.0, 0.0025, none), settings);
        const UclsRefinement r = refineUnitCell(data.observations, perturbed());
        benchmark::DoNotOptimize(r.after.a);
        observations = data.observations.size();
        records = data.records.size();
    }
    state.counters["records"] = records;
    // Counts the observations handed to the fit in the last iteration.
    state.counters["groups"] = observations;
}
BENCHMARK(BM_DifferenceVectorRefinement400Frames)->Unit(benchmark::kMillisecond);

// The 25-column per-pair table that "Output Peak List" adds, alone.
void BM_DifferenceVectorPairTable400Frames(benchmark::State &state)
{
    const SpaceGroup none;
    DifferenceVectorSettings settings;
    settings.pixelSize = 0.0025;
    // Pairs and groups are prepared before the loop, which leaves only the building and freeing of
    // the table text in the time.
    const DifferenceVectorData data = collectDifferenceVectors(
        flattenPeakPairs(buildPeakPairs(indexedSeries(), 0.05, 1.0, 0.0025, none)), settings);
    for (auto _ : state) {
        const QString table = pairDiagnosticTable(data, kTruth, settings, PairRowLayout::Columns25);
        benchmark::DoNotOptimize(table.size());
    }
}
BENCHMARK(BM_DifferenceVectorPairTable400Frames)->Unit(benchmark::kMillisecond);

void BM_DifferenceVectorPairingOnly400Frames(benchmark::State &state)
{
    const QVector<QList<Peak3D>> &peaks = indexedSeries();
    const SpaceGroup none;
    for (auto _ : state) {
        // The flattening into one list is timed here too; the refinement benchmark passes its
        // pairs on without it.
        const QList<PeakPair> pairs = flattenPeakPairs(buildPeakPairs(peaks, 0.05, 1.0, 0.0025, none));
        benchmark::DoNotOptimize(pairs.size());
    }
}
BENCHMARK(BM_DifferenceVectorPairingOnly400Frames)->Unit(benchmark::kMillisecond);

} // namespace
