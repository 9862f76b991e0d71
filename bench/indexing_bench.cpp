// Indexing 20 000 merged reflections of a synthetic series: the indices by
// neighbours against the literal d*-band scans, the duplicates and symmetry
// groups, the space-group test and the reflection file.
#include "benchsupport.h"
#include "reciprocal/indexing.h"
#include "reciprocal/indexingfiles.h"
#include "reciprocal/prediction.h"
#include "reciprocal/reflectionconditions.h"
#include "support/indexingreference.h"
#include "support/syntheticseries.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <memory>

namespace {

struct IndexingData
{
    QList<Peak3D> reflections;  // merged, not yet indexed
    QList<Vec3D> basis;
    QList<double> tilts;
};

// A 25 x 30 x 35 Angstrom monoclinic cell turned through -30 .. +30 degrees:
// the first 20 000 merged reflections of its truth.
const IndexingData &data()
{
    static std::unique_ptr<IndexingData> d;
    if (!d) {
        d = std::make_unique<IndexingData>();
        QTemporaryDir dir;
        SyntheticSeriesSpec spec;
        spec.a = 25;
        spec.b = 30;
        spec.c = 35;
        spec.beta = 100;
        spec.tiltStart = -30;
        spec.tiltStep = 0.3;
        spec.frameCount = 201;
        spec.width = spec.height = 1024;
        spec.beamCentre = QPointF(512.25, 510.5);
        spec.dStarMax = 1.2;
        spec.renderedFrames = 0;
        SyntheticSeries series;
        generateSyntheticSeries(spec, dir.path(), series);
        d->reflections = trueReflectionChains(series).reflections.mid(0, 20000);
        d->basis = series.reciprocalBasis;
        d->tilts = series.overallTilts;
    }
    return *d;
}

// The crystal of the whole-chain benchmark (chain_bench.cpp), all of its
// merged reflections.
const IndexingData &chainCrystalData()
{
    static std::unique_ptr<IndexingData> d;
    if (!d) {
        d = std::make_unique<IndexingData>();
        QTemporaryDir dir;
        SyntheticSeriesSpec spec = chainSeriesSpec(400);
        spec.renderedFrames = 0;
        SyntheticSeries series;
        generateSyntheticSeries(spec, dir.path(), series);
        d->reflections = trueReflectionChains(series).reflections;
        d->basis = series.reciprocalBasis;
        d->tilts = series.overallTilts;
    }
    return *d;
}

QList<Peak3D> indexed()
{
    QList<Peak3D> list = data().reflections;
    indexPeaksByNeighbours(list, data().basis, 0.05f, kIndexingNeighbourRadius);
    return list;
}

void indexByNeighbours(benchmark::State &state, const IndexingData &d)
{
    int count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QList<Peak3D> list = d.reflections;
        state.ResumeTiming();
        indexPeaksByNeighbours(list, d.basis, 0.05f, kIndexingNeighbourRadius);
        count = 0;
        for (const Peak3D &p : list)
            count += p.isIndexed(0.05f);
        benchmark::DoNotOptimize(count);
    }
    state.counters["reflections"] = double(d.reflections.size());
    state.counters["indexed"] = double(count);
}

void BM_IndexPeaksByNeighbours(benchmark::State &state)
{
    indexByNeighbours(state, data());
}
BENCHMARK(BM_IndexPeaksByNeighbours)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same on the whole chain's crystal, a list of the size the window
// indexes (the work is shared out among threads: real time).
void BM_IndexChainCrystalByNeighbours(benchmark::State &state)
{
    indexByNeighbours(state, chainCrystalData());
}
BENCHMARK(BM_IndexChainCrystalByNeighbours)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Baseline: the same passes with the neighbours found by the scans through
// the d* band, as the list order alone allows.
void BM_IndexByLiteralScans(benchmark::State &state)
{
    const IndexingData &d = data();
    for (auto _ : state) {
        state.PauseTiming();
        QList<Peak3D> list = d.reflections;
        state.ResumeTiming();
        indexByLiteralScans(list, d.basis, 0.05f, kIndexingNeighbourRadius);
        benchmark::DoNotOptimize(list.first().h);
    }
}
BENCHMARK(BM_IndexByLiteralScans)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_DuplicatesAndSymmetryGroups(benchmark::State &state)
{
    const QList<Peak3D> list = indexed();
    for (auto _ : state) {
        QList<Peak3D> kept = takeDuplicateReflections(list).at(0);
        assignSymmetryGroups(kept, 14, 0.05f);
        benchmark::DoNotOptimize(kept.last().group);
    }
}
BENCHMARK(BM_DuplicatesAndSymmetryGroups)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SpaceGroupTest(benchmark::State &state)
{
    const QList<Peak3D> list = indexed();
    for (auto _ : state) {
        const QList<ReportLine> lines = spaceGroupTestReport(list, 0.05);
        benchmark::DoNotOptimize(lines.size());
    }
}
BENCHMARK(BM_SpaceGroupTest)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Prediction, the unobserved reflections and the reflection file's text.
void BM_ReflectionFileText(benchmark::State &state)
{
    const QList<Peak3D> list = indexed();
    for (auto _ : state) {
        const QList<HKLRef> observed = getRoundedHKLRef(list);
        const QList<HKLRef> unobserved =
            unobservedReflections(calAllReflections2(list, data().tilts, data().basis), observed);
        QByteArray text;
        hklFileText(observed, text);
        benchmark::DoNotOptimize(text.size());
        benchmark::DoNotOptimize(unobserved.size());
    }
}
BENCHMARK(BM_ReflectionFileText)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Baseline: one pass over the reflections that copies every record.
void BM_CopyReflectionsPass(benchmark::State &state)
{
    const QList<Peak3D> &list = data().reflections;
    for (auto _ : state) {
        QList<Peak3D> copy;
        copy.reserve(list.size());
        for (const Peak3D &p : list)
            copy.append(p);
        benchmark::DoNotOptimize(copy.last().dStar);
    }
}
BENCHMARK(BM_CopyReflectionsPass)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
