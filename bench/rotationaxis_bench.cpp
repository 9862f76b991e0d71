// The rotation-axis search over the 300 strongest reflections of the true
// chains of a synthetic series (81 frames, a 12 x 15 x 18 Å cell): 720 axes
// of the scan and the refinement, on range(0) threads (0: as many as the
// processors, at most eight).
#include "reciprocal/rotationaxissearch.h"
#include "support/syntheticseries.h"

#include <benchmark/benchmark.h>

namespace {

const std::vector<AxisSearchReflection> &axisReflections()
{
    static const std::vector<AxisSearchReflection> data = [] {
        SyntheticSeriesSpec spec;
        spec.frameCount = 81;
        SyntheticSeries series;
        computeSyntheticTruth(spec, series);
        const TrueReflectionChains truth = trueReflectionChains(series);
        AxisSearchInput input;
        input.geometry.wavelength = spec.wavelength;
        input.geometry.pixelSize = spec.pixelSize;
        input.frameCount = spec.frameCount;
        return axisSearchReflections(truth.reflections, truth.chains, input);
    }();
    return data;
}

AxisSearchSettings axisSettings(int workers)
{
    AxisSearchSettings s;
    s.tolerance = SyntheticSeriesSpec().pixelSize;
    s.workers = workers;
    return s;
}

void BM_RotationAxisSearch(benchmark::State &state)
{
    const std::vector<AxisSearchReflection> &reflections = axisReflections();
    const AxisSearchSettings settings = axisSettings(int(state.range(0)));
    double angle = 0;
    for (auto _ : state) {
        angle = searchRotationAxis(reflections, settings).angle;
        benchmark::DoNotOptimize(angle);
    }
    state.counters["reflections"] = double(reflections.size());
    state.counters["angle"] = angle;
}
BENCHMARK(BM_RotationAxisSearch)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// Baseline: the reflections mapped for each of the 720 axes and every
// difference vector of the window formed and summed, without the counting.
void BM_RotationAxisPairsOnly(benchmark::State &state)
{
    const std::vector<AxisSearchReflection> &reflections = axisReflections();
    const AxisSearchSettings settings = axisSettings(1);
    const float min2 = float(settings.minLength * settings.minLength), max2 = float(settings.maxLength * settings.maxLength);
    std::vector<Vec3D> p(reflections.size());
    for (auto _ : state) {
        double sum = 0;
        for (int k = 0; k < 720; ++k) {
            for (std::size_t i = 0; i < reflections.size(); ++i)
                p[i] = axisSearchPosition(reflections[i], -180.0 + 0.5 * k);
            for (std::size_t i = 0; i < p.size(); ++i)
                for (std::size_t j = i + 1; j < p.size(); ++j) {
                    const float dx = p[i].x - p[j].x, dy = p[i].y - p[j].y, dz = p[i].z - p[j].z;
                    const float l2 = dx * dx + dy * dy + dz * dz;
                    if (l2 >= min2 && l2 <= max2)
                        sum += dx + dy + dz;
                }
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_RotationAxisPairsOnly)->Unit(benchmark::kMillisecond);

} // namespace
