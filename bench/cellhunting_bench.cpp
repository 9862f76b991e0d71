// Unit-cell hunting: the difference vectors of 3,000 and 10,000 merged
// reflections with the strongest 300,000 kept, their averaging, and as
// baselines the bare pair loop and the list of every record sorted and cut.
#include "reciprocal/cellhunting.h"
#include "support/syntheticseries.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// The n lattice points of a P 21/c cell (a 5.4, b 9.8, c 12.1 Å, beta
// 103.5 degrees) nearest the origin, in a shuffled order, with scattered
// positions and intensities of a structure-factor-like spread.
QList<Peak3D> latticeReflections(int n)
{
    const QList<Vec3D> basis = reciprocalBasisOfCell(5.4, 9.8, 12.1, 90, 103.5, 90);
    std::vector<Peak3D> points;
    const int limit = 24;
    for (int h = -limit; h <= limit; ++h) {
        for (int k = -limit; k <= limit; ++k) {
            for (int l = -limit; l <= limit; ++l) {
                if (h == 0 && k == 0 && l == 0)
                    continue;
                Peak3D p;
                p.xyz = Vec3D(h * basis[0].x + k * basis[1].x + l * basis[2].x,
                              h * basis[0].y + k * basis[1].y + l * basis[2].y,
                              h * basis[0].z + k * basis[1].z + l * basis[2].z);
                p.dStar = std::sqrt(double(p.xyz.x) * p.xyz.x + double(p.xyz.y) * p.xyz.y + double(p.xyz.z) * p.xyz.z);
                std::uint32_t x = std::uint32_t(h * 73856093) ^ std::uint32_t(k * 19349663) ^ std::uint32_t(l * 83492791);
                x ^= x >> 15;
                x *= 0x2c1b3c6dU;
                x ^= x >> 12;
                p.intensity = 50.0 + 5000.0 * (x % 1000) / 1000.0;
                points.push_back(p);
            }
        }
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const Peak3D &a, const Peak3D &b) { return a.dStar < b.dStar; });
    points.resize(std::size_t(n));
    std::mt19937 random(7);
    std::shuffle(points.begin(), points.end(), random);
    QList<Peak3D> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        points[std::size_t(i)].id = i;
        out << points[std::size_t(i)];
    }
    addPositionNoise(out, 0.0005);
    return out;
}

const float largest = float(1.0 / 3.0), smallest = float(1.0 / 30.0);

void BM_DifferenceVectors(benchmark::State &state)
{
    const QList<Peak3D> reflections = latticeReflections(int(state.range(0)));
    std::size_t kept = 0;
    for (auto _ : state) {
        const DifferenceVectors v = buildDifferenceVectors(reflections, largest, smallest);
        kept = v.size();
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["kept"] = double(kept);
    // the most records held at once: the cap at most
    state.counters["heldMB"] = double(std::min(kept, differenceVectorCap)) * sizeof(DifferenceVector) / 1e6;
}
BENCHMARK(BM_DifferenceVectors)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Baseline: every record of the window kept, then sorted by weight and cut
// to the cap (the list the bounded selection avoids).
void BM_DifferenceVectorsStoreAll(benchmark::State &state)
{
    const QList<Peak3D> reflections = latticeReflections(int(state.range(0)));
    std::size_t all = 0;
    for (auto _ : state) {
        DifferenceVectors v = buildDifferenceVectors(reflections, largest, smallest, {}, std::size_t(-1));
        all = v.size();
        if (v.size() > differenceVectorCap) {
            std::stable_sort(v.begin(), v.end(),
                             [](const DifferenceVector &a, const DifferenceVector &b) { return a.weight > b.weight; });
            v.resize(differenceVectorCap);
        }
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["records"] = double(all);
    state.counters["heldMB"] = double(all) * sizeof(DifferenceVector) / 1e6;
    state.counters["asPeak3DMB"] = double(all) * (sizeof(Peak3D) + sizeof(void *)) / 1e6;
}
BENCHMARK(BM_DifferenceVectorsStoreAll)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Baseline: the bare pair loop, squared lengths counted against the window.
void BM_PairLoop(benchmark::State &state)
{
    const QList<Peak3D> reflections = latticeReflections(int(state.range(0)));
    const int n = reflections.size();
    std::vector<float> xs(n), ys(n), zs(n);
    for (int i = 0; i < n; ++i) {
        xs[i] = reflections[i].xyz.x;
        ys[i] = reflections[i].xyz.y;
        zs[i] = reflections[i].xyz.z;
    }
    const float lower = smallest * smallest, upper = largest * largest;
    for (auto _ : state) {
        std::size_t inside = 0;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                const float dx = xs[i] - xs[j], dy = ys[i] - ys[j], dz = zs[i] - zs[j];
                const float l2 = dx * dx + dy * dy + dz * dz;
                inside += (l2 >= lower && l2 <= upper);
            }
        benchmark::DoNotOptimize(inside);
    }
}
BENCHMARK(BM_PairLoop)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_AverageDifferenceVectors(benchmark::State &state)
{
    const DifferenceVectors vectors =
        buildDifferenceVectors(latticeReflections(int(state.range(0))), largest, smallest);
    std::size_t out = 0;
    for (auto _ : state) {
        const DifferenceVectors averaged = averageDifferenceVectors(vectors, differenceAveragingRadius);
        out = averaged.size();
        benchmark::DoNotOptimize(averaged.data());
    }
    state.counters["in"] = double(vectors.size());
    state.counters["out"] = double(out);
}
BENCHMARK(BM_AverageDifferenceVectors)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The merged reflections of the whole chain's crystal (P 21/c, 5.4 x 9.8 x
// 12.1 Å, 400 frames from -60 degrees in steps of 0.3), d* up to dStarMax,
// positions scattered by sigma (Å^-1) as a merge of real frames leaves them.
QList<Peak3D> chainReflections(double dStarMax, double sigma)
{
    SyntheticSeriesSpec spec;
    spec.a = 5.4;
    spec.b = 9.8;
    spec.c = 12.1;
    spec.beta = 103.5;
    spec.spaceGroup = 14;
    spec.width = spec.height = 1024;
    spec.tiltStart = -60.0;
    spec.tiltStep = 0.3;
    spec.frameCount = 400;
    spec.dStarMax = dStarMax;
    SyntheticSeries series;
    computeSyntheticTruth(spec, series);
    QList<Peak3D> reflections = trueMergedReflections(series);
    addPositionNoise(reflections, sigma);
    return reflections;
}

const QList<Peak3D> &mergedForCellSearch(int which)
{
    // about 1,000 and 2,500 merged reflections
    static const QList<Peak3D> small = chainReflections(0.88, 0.002);
    static const QList<Peak3D> large = chainReflections(1.37, 0.002);
    return which == 0 ? small : large;
}

// The whole cell search of the command: difference vectors, averaging, the
// basis chosen and fitted to the reflections.
void BM_CellSearchMerged(benchmark::State &state)
{
    const QList<Peak3D> &reflections = mergedForCellSearch(int(state.range(0)));
    QList<Vec3D> basis;
    for (auto _ : state) {
        const DifferenceVectors v = buildDifferenceVectors(reflections, largest, smallest);
        basis = chooseBasisVectors(averageDifferenceVectors(v, differenceAveragingRadius));
        completeBasis(basis);
        basis = fitBasisToReflections(basis, reflections, 0.05f);
        benchmark::DoNotOptimize(basis.size());
    }
    state.counters["reflections"] = double(reflections.size());
    state.counters["basis"] = double(basis.size());
}
BENCHMARK(BM_CellSearchMerged)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The chosen basis's fit to the reflections alone.
void BM_CellSearchBasisFit(benchmark::State &state)
{
    const QList<Peak3D> &reflections = mergedForCellSearch(int(state.range(0)));
    QList<Vec3D> chosen = chooseBasisVectors(
        averageDifferenceVectors(buildDifferenceVectors(reflections, largest, smallest), differenceAveragingRadius));
    completeBasis(chosen);
    QList<Vec3D> basis;
    for (auto _ : state) {
        basis = fitBasisToReflections(chosen, reflections, 0.05f);
        benchmark::DoNotOptimize(basis.size());
    }
    state.counters["reflections"] = double(reflections.size());
}
BENCHMARK(BM_CellSearchBasisFit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Floor: the sort of the search's difference vectors by length.
void BM_CellSearchSortFloor(benchmark::State &state)
{
    const DifferenceVectors vectors = buildDifferenceVectors(mergedForCellSearch(int(state.range(0))), largest, smallest);
    for (auto _ : state) {
        DifferenceVectors v = vectors;
        std::sort(v.begin(), v.end(),
                  [](const DifferenceVector &a, const DifferenceVector &b) { return a.length < b.length; });
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["vectors"] = double(vectors.size());
}
BENCHMARK(BM_CellSearchSortFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
