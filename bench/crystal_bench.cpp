// Space-group generation and the systematic-absence test.
#include "crystal/spacegroup.h"
#include "support/groupclosure.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct Hkl { int h, k, l; };

std::vector<Hkl> reflectionCube(int limit)
{
    std::vector<Hkl> list;
    for (int h = -limit; h <= limit; ++h)
        for (int k = -limit; k <= limit; ++k)
            for (int l = -limit; l <= limit; ++l)
                list.push_back({h, k, l});
    return list;
}

// All 230 operation lists from their generator codes, no cache involved.
void BM_GenerateAll230Groups(benchmark::State &state)
{
    for (auto _ : state) {
        size_t total = 0;
        for (int n = 1; n <= 230; ++n)
            total += spaceGroupOperations(n).size();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_GenerateAll230Groups)->Unit(benchmark::kMillisecond);

void BM_GenerateAll230GroupsLinearSearch(benchmark::State &state)
{
    for (auto _ : state) {
        size_t total = 0;
        for (int n = 1; n <= 230; ++n)
            total += completeGroupLinear(generatorOperations(n)).size();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_GenerateAll230GroupsLinearSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

// Group objects of all 230 numbers once the process-wide cache is warm.
void BM_SetNumberAll230Cached(benchmark::State &state)
{
    for (auto _ : state) {
        size_t total = 0;
        for (int n = 1; n <= 230; ++n) {
            SpaceGroup g;
            g.setNumber(n);
            total += g.operations.size();
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_SetNumberAll230Cached)->Unit(benchmark::kMicrosecond);

// isSystematicallyAbsent over the 41^3 reflections of |h|,|k|,|l| <= 20;
// the per-item rate is the time per reflection.
void BM_AbsenceTest(benchmark::State &state)
{
    SpaceGroup g;
    g.setNumber(int(state.range(0)));
    const std::vector<Hkl> list = reflectionCube(20);
    for (auto _ : state) {
        int absent = 0;
        for (const Hkl &r : list)
            absent += g.isSystematicallyAbsent(r.h, r.k, r.l);
        benchmark::DoNotOptimize(absent);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.size()));
    state.SetLabel(std::to_string(g.operations.size()) + " operations");
}
BENCHMARK(BM_AbsenceTest)->Arg(14)->Arg(230)->Arg(227)->Arg(228);

// The same rule applied to a group given its operation list directly (no
// derived table): the plain loop over every operation.
void BM_AbsenceTestPlainLoop(benchmark::State &state)
{
    SpaceGroup g;
    g.number = int(state.range(0));
    g.operations = spaceGroupOperations(g.number);
    const std::vector<Hkl> list = reflectionCube(20);
    for (auto _ : state) {
        int absent = 0;
        for (const Hkl &r : list)
            absent += g.isSystematicallyAbsent(r.h, r.k, r.l);
        benchmark::DoNotOptimize(absent);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.size()));
}
BENCHMARK(BM_AbsenceTestPlainLoop)->Arg(227);

// Baseline: one pass over the same reflection list.
void BM_ReflectionListPass(benchmark::State &state)
{
    const std::vector<Hkl> list = reflectionCube(20);
    for (auto _ : state) {
        int sum = 0;
        for (const Hkl &r : list)
            sum += (r.h + r.k + r.l) & 1;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.size()));
}
BENCHMARK(BM_ReflectionListPass);

} // namespace
