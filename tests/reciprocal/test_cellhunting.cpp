// Unit-cell hunting without the window: difference vectors, averaging, the
// basis choice, and the whole chain on the merged reflections of synthetic
// crystals of known cell.
#include "reciprocal/cellhunting.h"
#include "reciprocal/cellreport.h"
#include "support/camerapresets.h"
#include "support/cellrelation.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include <sched.h>

namespace {

Peak3D reflection(float x, float y, float z, double intensity)
{
    Peak3D p;
    p.xyz = Vec3D(x, y, z);
    p.intensity = intensity;
    return p;
}

DifferenceVector vector(float x, float y, float z, double weight)
{
    return {Vec3D(x, y, z), std::sqrt(x * x + y * y + z * z), weight};
}

float lengthOf(const Vec3D &v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// The chain of the hunting command on plain records.
QList<Vec3D> huntCell(const QList<Peak3D> &reflections, double cellRangeMin = 3, double cellRangeMax = 30,
                      std::size_t *differenceCount = nullptr)
{
    const DifferenceVectors differences =
        buildDifferenceVectors(reflections, float(1.0 / cellRangeMin), float(1.0 / cellRangeMax));
    if (differenceCount)
        *differenceCount = differences.size();
    QList<Vec3D> basis = chooseBasisVectors(averageDifferenceVectors(differences, differenceAveragingRadius));
    completeBasis(basis);
    return basis;
}

} // namespace

TEST(DifferenceVectors, PairsInsideTheWindowInBothSigns)
{
    // the worked example: one pair, d then -d, the weaker intensity
    const DifferenceVectors two = buildDifferenceVectors(
        {reflection(0.1f, 0, 0, 50), reflection(0.2f, 0, 0, 80)}, float(1.0 / 3.0), float(1.0 / 30.0));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_FLOAT_EQ(two[0].xyz.x, 0.1f - 0.2f);
    EXPECT_FLOAT_EQ(two[1].xyz.x, 0.2f - 0.1f);
    EXPECT_EQ(two[0].xyz.y, 0.0f);
    EXPECT_EQ(two[0].weight, 50.0);
    EXPECT_EQ(two[1].weight, 50.0);
    EXPECT_NEAR(two[0].length, 0.1f, 1e-7);

    // both bounds are inclusive; just outside them a pair is dropped
    struct Case
    {
        float distance, largest, smallest;
        std::size_t records;
    } cases[] = {
        {0.25f, 0.25f, 0.1f, 2}, {0.125f, 0.25f, 0.125f, 2}, {0.25f, std::nextafter(0.25f, 0.0f), 0.1f, 0},
        {0.125f, 0.25f, std::nextafter(0.125f, 1.0f), 0},
    };
    for (const Case &c : cases) {
        const DifferenceVectors got =
            buildDifferenceVectors({reflection(0, 0, 0, 1), reflection(0, 0, c.distance, 1)}, c.largest, c.smallest);
        EXPECT_EQ(got.size(), c.records) << c.distance << " in " << c.smallest << ".." << c.largest;
    }

    // one reflection or none: nothing; the progress range is 0..0
    QList<int> values;
    EXPECT_TRUE(buildDifferenceVectors({}, 1, 0, [&](int v) { values << v; }).empty());
    EXPECT_TRUE(values.isEmpty());
    EXPECT_TRUE(buildDifferenceVectors({reflection(0.1f, 0, 0, 1)}, 1, 0, [&](int v) { values << v; }).empty());
    EXPECT_EQ(values, QList<int>{0});
}

TEST(DifferenceVectors, ProgressEveryHundredRowsAndTheLast)
{
    QList<Peak3D> reflections;
    for (int i = 0; i < 250; ++i)
        reflections << reflection(0.001f * i, 0, 0, 1);
    QList<int> values;
    buildDifferenceVectors(reflections, 1, 0, [&](int v) { values << v; });
    EXPECT_EQ(values, (QList<int>{0, 1, 2, 2}));
}

// Above the cap only the strongest records stay, by weight descending, and
// equal weights in pair order: the same list a stable sort of every record
// gives, d always right before -d, though only the strongest reflections'
// pairs are looked at.
TEST(DifferenceVectors, CapKeepsTheStrongestInDeterministicOrder)
{
    struct Case
    {
        int reflections;
        std::size_t cap;
        int distinctWeights;  // few distinct weights make many ties
    } cases[] = {{1000, differenceVectorCap, 1000}, {120, 1000, 7}, {120, 1001, 3}, {60, 3540, 5},
                 // one weight or two: the weight that reaches the cap has far
                 // more pairs than the cap leaves room for
                 {400, 1000, 2}, {300, 2001, 1}};
    for (const Case &c : cases) {
        QList<Peak3D> reflections;
        for (int i = 0; i < c.reflections; ++i) {
            // all within 1/3 of each other, and never the same point
            const float t = 0.1f * float(i) / float(c.reflections);
            reflections << reflection(t, 0.05f * std::sin(float(i)), 0.05f * std::cos(1.7f * float(i)),
                                      1 + (i * 7919) % c.distinctWeights);
        }
        DifferenceVectors all = buildDifferenceVectors(reflections, 1, 0, {}, std::size_t(-1));
        ASSERT_EQ(all.size(), std::size_t(c.reflections) * (c.reflections - 1));
        const DifferenceVectors capped = buildDifferenceVectors(reflections, 1, 0, {}, c.cap);
        if (all.size() > c.cap) {
            std::stable_sort(all.begin(), all.end(),
                             [](const DifferenceVector &a, const DifferenceVector &b) { return a.weight > b.weight; });
            all.resize(c.cap);
        }
        ASSERT_EQ(capped.size(), all.size()) << c.reflections << " " << c.cap;
        for (std::size_t i = 0; i < all.size(); ++i) {
            ASSERT_EQ(capped[i].xyz, all[i].xyz) << i;
            ASSERT_EQ(capped[i].weight, all[i].weight) << i;
        }
        for (std::size_t i = 0; i + 1 < capped.size(); i += 2)
            ASSERT_EQ(capped[i + 1].xyz, Vec3D(-capped[i].xyz.x, -capped[i].xyz.y, -capped[i].xyz.z)) << i;
    }
}

// Whether the records will pass the cap is first judged from a few rows.
// Rows that lie in a clump while the rest lie far apart make it look likely
// when the records stay under it: they are still all kept, in pair order.
TEST(DifferenceVectors, UnderTheCapAllInPairOrderWhereTheFirstRowsLookedAtMisleadIt)
{
    const int n = 640;
    QList<Peak3D> reflections;
    int clumped = 0;
    for (int i = 0; i < n; ++i) {
        const bool inClump = i == (clumped * (n - 1)) / 64 && clumped < 64;
        if (inClump) {
            const float t = float(clumped++);
            reflections << reflection(0.001f * t, 0.0005f * std::sin(t), 0.0005f * std::cos(t), 1 + (i * 31) % 9);
        } else {
            // every other pair at least 10 apart
            reflections << reflection(10.0f * float(i + 1), 0, 0, 1 + (i * 31) % 9);
        }
    }
    ASSERT_EQ(clumped, 64);
    const DifferenceVectors all = buildDifferenceVectors(reflections, 1, 0, {}, std::size_t(-1));
    ASSERT_EQ(all.size(), 64u * 63u);
    const DifferenceVectors capped = buildDifferenceVectors(reflections, 1, 0, {}, 5000);
    ASSERT_EQ(capped.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(capped[i].xyz, all[i].xyz) << i;
        ASSERT_EQ(capped[i].weight, all[i].weight) << i;
    }
}

TEST(AveragingDifferenceVectors, DistanceLengthAndWeightLimits)
{
    struct Case
    {
        const char *what;
        DifferenceVectors input;
        DifferenceVectors expected;
    } cases[] = {
        {"two vectors 0.004 apart become one mean of both weights (equal weights: the later goes)",
         {vector(0.1f, 0, 0, 10), vector(0.104f, 0, 0, 10)},
         {vector(0.102f, 0, 0, 20)}},
        {"one mean for a close pair of unequal weights; a weak vector far off goes under the tenth",
         {vector(0.1f, 0, 0, 10), vector(0, 0.104f, 0, 1000), vector(0, 0.1f, 0.004f, 30)},
         {vector(0, float((0.104 * 1000 + 0.1 * 30) / 1030), float(0.004 * 30 / 1030), 1030)}},
        {"farther apart than r: both stay",
         {vector(0.1f, 0, 0, 10), vector(0.1f, 0.0101f, 0, 10)},
         {vector(0.1f, 0, 0, 10), vector(0.1f, 0.0101f, 0, 10)}},
        {"within r but lengths r/2 apart: not averaged, not removed",
         {vector(0.1f, 0, 0, 10), vector(0.105f, 0.0085f, 0, 10)},
         {vector(0.1f, 0, 0, 10), vector(0.105f, 0.0085f, 0, 10)}},
        {"exactly a tenth of the strongest stays, below it goes",
         {vector(0.1f, 0, 0, 100), vector(0, 0.2f, 0, 10), vector(0, 0, 0.3f, 9.999)},
         {vector(0.1f, 0, 0, 100), vector(0, 0.2f, 0, 10)}},
        {"a vector of weight 0 has no mean and is dropped; all weights 0 cut nothing else",
         {vector(0.1f, 0, 0, 0), vector(0, 0.2f, 0, 0)},
         {}},
        {"nothing in, nothing out", {}, {}},
    };
    for (const Case &c : cases) {
        const DifferenceVectors got = averageDifferenceVectors(c.input, differenceAveragingRadius);
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].xyz.x, c.expected[i].xyz.x, 1e-6) << c.what;
            EXPECT_NEAR(got[i].xyz.y, c.expected[i].xyz.y, 1e-6) << c.what;
            EXPECT_NEAR(got[i].xyz.z, c.expected[i].xyz.z, 1e-6) << c.what;
            EXPECT_NEAR(got[i].weight, c.expected[i].weight, 1e-3) << c.what;
            EXPECT_NEAR(got[i].length, lengthOf(got[i].xyz), 1e-7) << c.what;
        }
        for (std::size_t i = 1; i < got.size(); ++i)
            EXPECT_LE(got[i - 1].length, got[i].length) << c.what;
    }
}

TEST(AveragingDifferenceVectors, ProgressEveryThousandVectors)
{
    DifferenceVectors many;
    for (int i = 0; i < 2500; ++i)
        many.push_back(vector(0.05f + 0.02f * float(i), 0, 0, 1));
    QList<int> values;
    const DifferenceVectors got = averageDifferenceVectors(many, differenceAveragingRadius, [&](int v) { values << v; });
    EXPECT_EQ(got.size(), many.size());
    EXPECT_EQ(values, (QList<int>{0, 1, 2}));
}

namespace {

// Averaging as a plain scan of every pair of the length-sorted list.
DifferenceVectors averagedByPairScan(DifferenceVectors v, float radius)
{
    std::stable_sort(v.begin(), v.end(),
                     [](const DifferenceVector &a, const DifferenceVector &b) { return a.length < b.length; });
    const std::size_t n = v.size();
    const float half = radius / 2.0f, r2 = radius * radius;
    auto d2 = [](const Vec3D &a, const Vec3D &b) {
        const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
        return x * x + y * y + z * z;
    };
    std::vector<Vec3D> own(n);
    std::vector<double> sx(n), sy(n), sz(n), w(n);
    std::vector<float> w0(n);
    for (std::size_t i = 0; i < n; ++i) {
        own[i] = Vec3D(float(v[i].xyz.x * v[i].weight), float(v[i].xyz.y * v[i].weight),
                       float(v[i].xyz.z * v[i].weight));
        sx[i] = own[i].x, sy[i] = own[i].y, sz[i] = own[i].z;
        w[i] = w0[i] = float(v[i].weight);
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n && double(v[j].length) - double(v[i].length) < double(half); ++j)
            if (d2(v[i].xyz, v[j].xyz) <= r2) {
                sx[i] += own[j].x, sy[i] += own[j].y, sz[i] += own[j].z, w[i] += w0[j];
                sx[j] += own[i].x, sy[j] += own[i].y, sz[j] += own[i].z, w[j] += w0[i];
            }
    DifferenceVectors m;
    for (std::size_t i = 0; i < n; ++i)
        if (w[i] != 0.0) {
            const Vec3D x(float(sx[i] / w[i]), float(sy[i] / w[i]), float(sz[i] / w[i]));
            m.push_back({x, std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z), double(float(w[i]))});
        }
    std::stable_sort(m.begin(), m.end(),
                     [](const DifferenceVector &a, const DifferenceVector &b) { return a.length < b.length; });
    // removal one record at a time, as the walk describes it
    for (std::size_t a = 0; a < m.size();) {
        bool removedA = false;
        for (std::size_t b = a + 1; b < m.size() && double(m[b].length) - double(m[a].length) < double(half);) {
            if (d2(m[a].xyz, m[b].xyz) <= r2) {
                if (float(m[b].weight) > float(m[a].weight)) {
                    m.erase(m.begin() + long(a));
                    removedA = true;
                    break;
                }
                m.erase(m.begin() + long(b));
            } else {
                ++b;
            }
        }
        if (!removedA)
            ++a;
    }
    float wmax = 0;
    for (const DifferenceVector &x : m)
        wmax = std::max(wmax, float(x.weight));
    DifferenceVectors out;
    for (const DifferenceVector &x : m)
        if (wmax == 0.0f || !(float(x.weight) < wmax / 10.0f))
            out.push_back(x);
    return out;
}

// The merged reflections of a real crystal (P 21/c, 7.1 x 8.3 x 11.9 Å),
// positions scattered by sigma; with spreadWeights, intensities over
// thirteen orders of magnitude.
QList<Peak3D> crystalReflections(double sigma, bool spreadWeights)
{
    SyntheticSeriesSpec spec;
    spec.a = 7.1;
    spec.b = 8.3;
    spec.c = 11.9;
    spec.beta = 98;
    SyntheticSeries series;
    computeSyntheticTruth(spec, series);
    QList<Peak3D> reflections = trueMergedReflections(series);
    addPositionNoise(reflections, sigma);
    if (spreadWeights) {
        std::mt19937 random(3);
        for (Peak3D &p : reflections)
            p.intensity = std::exp(std::uniform_real_distribution<double>(-15.0, 15.0)(random));
    }
    return reflections;
}

} // namespace

// The grid that finds the partners, with its shortcuts (compact clusters,
// sums that are exact in any order), gives the plain scan's result, on the
// difference vectors of a real crystal (noise small and large against the
// radius). Weights spread over many orders of magnitude leave sums that
// depend on the order of the additions, which take the grid's own order.
TEST(AveragingDifferenceVectors, SameAsThePlainPairScan)
{
    for (bool spreadWeights : {false, true}) {
        for (double noise : {0.0003, 0.0015}) {
            const DifferenceVectors vectors =
                buildDifferenceVectors(crystalReflections(noise, spreadWeights), 1.0f / 3.0f, 1.0f / 30.0f);
            ASSERT_GT(vectors.size(), 1000u);
            for (float radius : {differenceAveragingRadius, 0.004f, 0.002f}) {
                const DifferenceVectors expected = averagedByPairScan(vectors, radius);
                const DifferenceVectors got = averageDifferenceVectors(vectors, radius);
                ASSERT_EQ(got.size(), expected.size()) << noise << " " << radius << " " << spreadWeights;
                for (std::size_t i = 0; i < got.size(); ++i) {
                    ASSERT_NEAR(got[i].xyz.x, expected[i].xyz.x, 1e-7) << noise << " " << radius << " " << i;
                    ASSERT_NEAR(got[i].xyz.y, expected[i].xyz.y, 1e-7) << noise << " " << radius << " " << i;
                    ASSERT_NEAR(got[i].xyz.z, expected[i].xyz.z, 1e-7) << noise << " " << radius << " " << i;
                    ASSERT_NEAR(got[i].weight, expected[i].weight, 1e-6 * expected[i].weight) << noise << " " << i;
                }
            }
        }
    }
}

// Clumps of vectors whose means lie within the radius of each other, so
// that the near duplicates go one after another and which of two goes
// depends on those removed before (equal weights among them). Positions on
// steps of 2^-12 and whole weights make every sum exact, so the result
// equals the plain scan's to the bit; near the origin the averaging grid is
// a box of cells, spread far out it is a sorted list. Dense clumps put
// hundreds of vectors into a cell (or dozens at one point, all of one
// length), and vectors 40 and 41 steps from one of the clump's (just inside
// and just outside the radius of 0.01) sit where the grid's tests of who is
// a partner are closest.
TEST(AveragingDifferenceVectors, NearDuplicatesGoInTheirTurnAsInThePlainScan)
{
    struct Case
    {
        float reach;
        int clumps, members;
        float spread;
    } cases[] = {{0.3f, 60, 30, 0.006f}, {40.0f, 60, 30, 0.006f}, {0.3f, 12, 300, 0.002f}, {0.3f, 12, 60, 0.0f}};
    for (const Case &c : cases) {
        std::mt19937 random(7);
        const auto step = [&](float most) {
            const int steps = int(most * 4096.0f);
            return float(std::uniform_int_distribution<int>(-steps, steps)(random)) / 4096.0f;
        };
        const auto weight = [&] { return double(std::uniform_int_distribution<int>(1, 5)(random)); };
        DifferenceVectors vectors;
        for (int clump = 0; clump < c.clumps; ++clump) {
            const float cx = step(c.reach), cy = step(c.reach), cz = step(c.reach);
            for (int k = 0; k < c.members; ++k) {
                const DifferenceVector v = vector(cx + step(c.spread), cy + step(c.spread), cz + step(c.spread), weight());
                vectors.push_back(v);
                if (k % 10 == 0) {
                    const float far = float(40 + (k / 10) % 2) / 4096.0f;
                    const int axis = (k / 20) % 3;
                    vectors.push_back(vector(v.xyz.x + (axis == 0 ? far : 0.0f), v.xyz.y + (axis == 1 ? -far : 0.0f),
                                             v.xyz.z + (axis == 2 ? far : 0.0f), weight()));
                }
            }
        }
        const DifferenceVectors expected = averagedByPairScan(vectors, differenceAveragingRadius);
        const DifferenceVectors got = averageDifferenceVectors(vectors, differenceAveragingRadius);
        ASSERT_EQ(got.size(), expected.size()) << c.reach << " " << c.members;
        ASSERT_GE(got.size(), std::size_t(c.clumps)) << c.reach << " " << c.members;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].xyz, expected[i].xyz) << c.reach << " " << c.members << " " << i;
            EXPECT_EQ(got[i].weight, expected[i].weight) << c.reach << " " << c.members << " " << i;
        }
    }
}

namespace {

// The same bits, or both NaN (whose sign and payload are left open).
bool sameBits(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameBits(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

void expectSameVectors(const DifferenceVectors &a, const DifferenceVectors &b, const char *what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_TRUE(sameBits(a[i].xyz.x, b[i].xyz.x) && sameBits(a[i].xyz.y, b[i].xyz.y) &&
                    sameBits(a[i].xyz.z, b[i].xyz.z) && sameBits(a[i].length, b[i].length) &&
                    sameBits(a[i].weight, b[i].weight))
            << what << " " << i;
    }
}

} // namespace

// The difference vectors and their averaging share their work out among
// threads; on one CPU they give the same records to the bit, also for
// vectors that are not finite (NaN and infinite positions and lengths,
// weights of 0 or below) and for lengths that tie.
TEST(AveragingDifferenceVectors, SameOnOneThreadAsOnMany)
{
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    if (CPU_COUNT(&original) < 2)
        GTEST_SKIP() << "one CPU only";
    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu)
        if (CPU_ISSET(cpu, &original))
            first = cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);

    QList<Peak3D> reflections = crystalReflections(0.0015, false);
    DifferenceVectors odd = buildDifferenceVectors(crystalReflections(0.0003, true), 1.0f / 3.0f, 1.0f / 30.0f);
    for (std::size_t i = 0; i < odd.size(); i += 97) {
        DifferenceVector &v = odd[i];
        switch (i % 5) {
        case 0: v.xyz.x = NAN; break;
        case 1: v.xyz.y = INFINITY; break;
        case 2: v.length = NAN; break;
        case 3: v.weight = 0; break;
        default: v.weight = -v.weight; break;
        }
    }
    reflections[7].xyz.z = NAN;
    const auto run = [&](DifferenceVectors &vectors, DifferenceVectors &averaged, DifferenceVectors &oddAveraged) {
        vectors = buildDifferenceVectors(reflections, 1.0f / 3.0f, 1.0f / 30.0f);
        averaged = averageDifferenceVectors(vectors, differenceAveragingRadius);
        oddAveraged = averageDifferenceVectors(odd, differenceAveragingRadius);
    };
    DifferenceVectors vectorsOnOne, averagedOnOne, oddOnOne, vectors, averaged, oddAveraged;
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    run(vectorsOnOne, averagedOnOne, oddOnOne);
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    run(vectors, averaged, oddAveraged);
    ASSERT_GT(vectors.size(), 1000u);
    ASSERT_GT(averaged.size(), 10u);
    expectSameVectors(vectorsOnOne, vectors, "differences");
    expectSameVectors(averagedOnOne, averaged, "averaged");
    expectSameVectors(oddOnOne, oddAveraged, "averaged, not all finite");
}

TEST(ChoosingBasisVectors, AngleAndVolumeTestsAtTheirLimits)
{
    const double pi = 3.141592653589793;
    auto at = [&](double degrees, float length) {
        return vector(float(length * std::cos(degrees * pi / 180)), float(length * std::sin(degrees * pi / 180)), 0,
                      1);
    };
    const DifferenceVector c = vector(0.01f, 0.01f, 0.5f, 1);
    // a vector at exactly 30 or 150 degrees is never b*, whatever its length
    for (double angle : {30.0, 150.0}) {
        for (float length : {0.11f, 0.12f, 0.15f, 0.2f, 0.3f}) {
            const QList<Vec3D> basis =
                chooseBasisVectors({vector(0.1f, 0, 0, 1), at(angle, length), at(90.0, 0.4f), c});
            ASSERT_EQ(basis.size(), 3);
            EXPECT_FLOAT_EQ(basis[1].y, 0.4f) << angle << " " << length;
        }
    }
    // just inside the limits it is taken, turned so that a*.b* > 0
    for (double angle : {30.1, -149.9}) {
        const QList<Vec3D> inside = chooseBasisVectors({vector(0.1f, 0, 0, 1), at(angle, 0.2f), at(90.0, 0.4f), c});
        ASSERT_EQ(inside.size(), 3);
        EXPECT_GT(inside[1].x, 0.0f) << angle;
        EXPECT_NEAR(lengthOf(inside[1]), 0.2f, 1e-6) << angle;
    }

    // a normalised triple product of exactly 0.2 is not enough for c*: with
    // a* = (1, 0, 0) and b* = (6, 6, 3) (|b*| = 9), v = (8, 6, 0) (|v| = 10)
    // gives |(a* x b*).v| = 18 = 0.2 * 1 * 9 * 10, exact in single precision
    for (float scale : {1.0f, 0.5f, 0.25f, 2.0f}) {
        auto s = [&](float x, float y, float z) { return vector(x * scale, y * scale, z * scale, 1); };
        const QList<Vec3D> basis = chooseBasisVectors({s(1, 0, 0), s(-6, -6, -3), s(8, 6, 0), s(0, 0, 20)});
        ASSERT_EQ(basis.size(), 3);
        EXPECT_EQ(basis[1], Vec3D(6 * scale, 6 * scale, 3 * scale)) << scale;
        EXPECT_EQ(basis[2], Vec3D(0, 0, 20 * scale)) << scale;
        // a little more and v is c*; here it makes a left-handed set, so it
        // comes back second
        const QList<Vec3D> above = chooseBasisVectors({s(1, 0, 0), s(-6, -6, -3), s(8, 6, -0.25f), s(0, 0, 20)});
        ASSERT_EQ(above.size(), 3);
        EXPECT_EQ(above[1], Vec3D(8 * scale, 6 * scale, -0.25f * scale)) << scale;
        EXPECT_EQ(above[2], Vec3D(6 * scale, 6 * scale, 3 * scale)) << scale;
    }
}

TEST(ChoosingBasisVectors, SignsHandednessAndDegenerateInput)
{
    const Vec3D a(0.1f, 0, 0), b(0.01f, 0.12f, 0), c(0.01f, 0.01f, 0.15f);
    struct Case
    {
        const char *what;
        DifferenceVectors input;
        QList<Vec3D> expected;
    } cases[] = {
        {"right-handed as found", {vector(0.1f, 0, 0, 1), vector(0.01f, 0.12f, 0, 1), vector(0.01f, 0.01f, 0.15f, 1)},
         {a, b, c}},
        {"b* turned towards a*, c* towards a* + b*",
         {vector(0.1f, 0, 0, 1), vector(-0.01f, -0.12f, 0, 1), vector(-0.01f, -0.01f, -0.15f, 1)},
         {a, b, c}},
        {"a left-handed choice comes back as a*, c*, b*",
         {vector(0.1f, 0, 0, 1), vector(0.01f, 0, 0.12f, 1), vector(0.01f, 0.15f, 0.01f, 1)},
         {a, Vec3D(0.01f, 0.15f, 0.01f), Vec3D(0.01f, 0, 0.12f)}},
        {"collinear: a* alone", {vector(0.1f, 0, 0, 1), vector(-0.2f, 0, 0, 1), vector(0.3f, 0, 0, 1)}, {a}},
        {"coplanar: a* and b*", {vector(0.1f, 0, 0, 1), vector(0.01f, 0.12f, 0, 1), vector(0.11f, 0.12f, 0, 1)},
         {a, b}},
        {"fewer than three vectors: nothing", {vector(0.1f, 0, 0, 1), vector(0.01f, 0.12f, 0, 1)}, {}},
        {"a* is the shortest, whatever the order",
         {vector(0.01f, 0.01f, 0.15f, 1), vector(0.01f, 0.12f, 0, 1), vector(0.1f, 0, 0, 1)}, {a, b, c}},
    };
    for (const Case &k : cases) {
        const QList<Vec3D> got = chooseBasisVectors(k.input);
        ASSERT_EQ(got.size(), k.expected.size()) << k.what;
        for (int i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x, k.expected[i].x, 1e-7) << k.what << " " << i;
            EXPECT_NEAR(got[i].y, k.expected[i].y, 1e-7) << k.what << " " << i;
            EXPECT_NEAR(got[i].z, k.expected[i].z, 1e-7) << k.what << " " << i;
        }
    }

    // a coplanar choice is completed by the cross product
    QList<Vec3D> flat = {a, b};
    completeBasis(flat);
    ASSERT_EQ(flat.size(), 3);
    EXPECT_FLOAT_EQ(flat[2].z, 0.1f * 0.12f);
    EXPECT_EQ(flat[2].x, 0.0f);
    QList<Vec3D> single = {a};
    completeBasis(single);
    EXPECT_EQ(single.size(), 1);
}

TEST(CellHunting, TwoReflectionsOrALineGiveNoCell)
{
    EXPECT_TRUE(huntCell({reflection(0.1f, 0, 0, 5), reflection(0.2f, 0.05f, 0, 9)}).isEmpty());
    QList<Peak3D> line;
    for (int i = -6; i <= 6; ++i)
        line << reflection(0.07f * i, 0.03f * i, 0, 100 + i);
    EXPECT_EQ(huntCell(line).size(), 1);
}

// ---------------------------------------------------------- known cells

namespace {

struct KnownCell
{
    const char *name;
    double a, b, c, alpha, beta, gamma;
    char centring;
    int latticePointsPerCell;  // the primitive cell found is this much smaller
};

class KnownCellHunting : public ::testing::TestWithParam<KnownCell>
{
};

} // namespace

// The cell found from the merged reflections of a crystal of known cell,
// taken back to the conventional setting through the integer relation
// between the two lattices, is the true cell; a centred lattice gives its
// primitive cell (the relation's determinant is the number of lattice points
// per conventional cell).
TEST_P(KnownCellHunting, FindsTheTrueLatticeEveryTime)
{
    const KnownCell &k = GetParam();
    SyntheticSeriesSpec spec;
    spec.a = k.a;
    spec.b = k.b;
    spec.c = k.c;
    spec.alpha = k.alpha;
    spec.beta = k.beta;
    spec.gamma = k.gamma;
    spec.centring = k.centring;
    spec.tiltStart = -30;
    spec.tiltStep = 0.5;
    spec.frameCount = 121;
    SyntheticSeries series;
    computeSyntheticTruth(spec, series);
    QList<Peak3D> reflections = trueMergedReflections(series);
    addPositionNoise(reflections, 0.0005);
    ASSERT_GT(reflections.size(), 50) << k.name;

    std::size_t differenceCount = 0;
    const QList<Vec3D> found = huntCell(reflections, 3, 30, &differenceCount);
    ASSERT_EQ(found.size(), 3) << k.name;
    EXPECT_GT(differenceCount, 0u);

    const CellRelation relation = cellRelation(found, series.reciprocalBasis);
    EXPECT_LT(relation.largestDeviation, 0.05) << k.name << ": not the same lattice";
    EXPECT_EQ(relation.determinant, double(k.latticePointsPerCell)) << k.name << " (right-handed, no supercell)";
    const QList<Vec3D> conventional = inTrueSetting(found, relation);
    CellParameters cell;
    ASSERT_TRUE(directCellParameters(conventional, cell));
    EXPECT_NEAR(cell.a, k.a, 0.01 * k.a) << k.name;
    EXPECT_NEAR(cell.b, k.b, 0.01 * k.b) << k.name;
    EXPECT_NEAR(cell.c, k.c, 0.01 * k.c) << k.name;
    EXPECT_NEAR(cell.alpha, k.alpha, 1.0) << k.name;
    EXPECT_NEAR(cell.beta, k.beta, 1.0) << k.name;
    EXPECT_NEAR(cell.gamma, k.gamma, 1.0) << k.name;

    // the same input gives the same basis, bit for bit
    const QList<Vec3D> again = huntCell(reflections);
    EXPECT_EQ(again, found) << k.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cells, KnownCellHunting,
    ::testing::Values(KnownCell{"P21c", 5.4, 9.8, 12.1, 90, 103.5, 90, 'P', 1},
                      KnownCell{"C2c", 10.2, 7.3, 14.6, 90, 97.0, 90, 'C', 2},
                      KnownCell{"Fcubic", 8.4, 8.4, 8.4, 90, 90, 90, 'F', 4},
                      KnownCell{"TriclinicLongC", 6.1, 7.4, 25.3, 84.0, 79.5, 71.0, 'P', 1}),
    [](const ::testing::TestParamInfo<KnownCell> &info) { return std::string(info.param.name); });

// ------------------------------------------- the basis fitted to reflections

namespace {

// The largest misfit of a found basis's cell, in the true setting, against
// the spec: lengths relative, angles relative to their value.
double misfitOf(const QList<Vec3D> &found, const SyntheticSeries &series)
{
    const CellRelation relation = cellRelation(found, series.reciprocalBasis);
    CellParameters cell;
    if (relation.largestDeviation > 0.1 || !directCellParameters(inTrueSetting(found, relation), cell))
        return HUGE_VAL;
    const SyntheticSeriesSpec &s = series.spec;
    const double got[] = {cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma};
    const double want[] = {s.a, s.b, s.c, s.alpha, s.beta, s.gamma};
    double worst = 0;
    for (int i = 0; i < 6; ++i)
        worst = std::max(worst, std::fabs(got[i] - want[i]) / want[i]);
    return worst;
}

// Every visible spot of a scintillator series as a reflection of its own,
// where the program maps it (on its frame's sphere, off the lattice point
// along the beam by its excitation error) and scattered by 0.001 1/Å: what
// merging leaves when wide rocking curves break every chain.
QList<Peak3D> unmergedSpots(const SyntheticSeries &series)
{
    QList<Peak3D> reflections;
    const TrueReflectionChains truth = trueReflectionChains(series);
    for (int c = 0; c < truth.chains.size(); ++c)
        for (const Peak3D &p : truth.chains.at(c)) {
            reflections << p;
            reflections.last().id = reflections.size() - 1;
        }
    // and the scatter of measured positions
    addPositionNoise(reflections, 0.001);
    return reflections;
}

SyntheticSeries scintillatorTruth(double a, double b, double c, double alpha, double beta, double gamma,
                                  char centring)
{
    SyntheticSeriesSpec spec;
    spec.a = a, spec.b = b, spec.c = c;
    spec.alpha = alpha, spec.beta = beta, spec.gamma = gamma;
    spec.centring = centring;
    spec.orientation[0] = 29, spec.orientation[1] = 21, spec.orientation[2] = 14;
    applyScintillatorCamera(spec);
    spec.rotationAxisAngle = -38;
    spec.tiltStart = -30;
    spec.tiltStep = 0.75;
    spec.frameCount = 80;
    spec.dStarMax = 0.8;
    SyntheticSeries series;
    computeSyntheticTruth(spec, series);
    return series;
}

} // namespace

// Positions spread along the beam by wide rocking curves: the averaged
// difference vectors give a cell several per cent off, the basis fitted to
// the reflections near its lattice is within 0.2 %, with the same lattice
// and setting; the fit is deterministic and keeps a basis it cannot improve.
TEST(FittingBasisToReflections, RemovesTheSpreadAlongTheBeam)
{
    const struct
    {
        const char *name;
        double a, b, c, alpha, beta, gamma;
        char centring;
    } cells[] = {{"organic P212121", 9.5, 12.3, 15.1, 90, 90, 90, 'P'},
                 {"monoclinic", 5.4, 9.8, 12.1, 90, 103.5, 90, 'P'}};
    for (const auto &k : cells) {
        const SyntheticSeries series = scintillatorTruth(k.a, k.b, k.c, k.alpha, k.beta, k.gamma, k.centring);
        const QList<Peak3D> reflections = unmergedSpots(series);
        ASSERT_GT(reflections.size(), 500) << k.name;

        const QList<Vec3D> chosen = huntCell(reflections);
        ASSERT_EQ(chosen.size(), 3) << k.name;
        const double before = misfitOf(chosen, series);
        EXPECT_GT(before, 0.005) << k.name << ": the averaged vectors alone are good enough here";

        const QList<Vec3D> fitted = fitBasisToReflections(chosen, reflections, 0.05f);
        const double after = misfitOf(fitted, series);
        EXPECT_LT(after, 0.002) << k.name << ": from " << before;
        const CellRelation was = cellRelation(chosen, series.reciprocalBasis);
        const CellRelation is = cellRelation(fitted, series.reciprocalBasis);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(is.rounded[i][j], was.rounded[i][j]) << k.name << ": the setting of the basis chosen";
        EXPECT_EQ(fitBasisToReflections(chosen, reflections, 0.05f), fitted) << k.name;
    }
}

TEST(FittingBasisToReflections, LeavesWhatItCannotFit)
{
    const QList<Vec3D> basis{Vec3D(0.2f, 0, 0), Vec3D(0, 0.25f, 0), Vec3D(0, 0, 0.1f)};
    const QList<Vec3D> skewed{Vec3D(0.21f, 0.004f, 0), Vec3D(0, 0.245f, 0), Vec3D(0, 0.003f, 0.102f)};
    // a lattice's reflections, exactly on it: a basis a few per cent off
    // comes back as the lattice's, to rounding
    QList<Peak3D> onLattice;
    for (int h = -3; h <= 3; ++h)
        for (int k = -3; k <= 3; ++k)
            for (int l = -3; l <= 3; ++l)
                onLattice << reflection(0.2f * h, 0.25f * k, 0.1f * l, 100);
    const QList<Vec3D> same = fitBasisToReflections(skewed, onLattice, 0.05f);
    ASSERT_EQ(same.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(lengthOf(Vec3D(same[i].x - basis[i].x, same[i].y - basis[i].y, same[i].z - basis[i].z)), 1e-6f);

    // too few reflections, a flat set, a basis of two vectors or a
    // singular one: returned as given
    const QList<Peak3D> few = onLattice.mid(0, 8);
    QList<Peak3D> flat;
    for (const Peak3D &p : onLattice)
        if (p.xyz.z == 0.0f)
            flat << p;
    const QList<Vec3D> singular{Vec3D(0.2f, 0, 0), Vec3D(0.4f, 0, 0), Vec3D(0, 0, 0.1f)};
    EXPECT_EQ(fitBasisToReflections(skewed, few, 0.05f), skewed);
    EXPECT_EQ(fitBasisToReflections(skewed, flat, 0.05f), skewed);
    EXPECT_EQ(fitBasisToReflections(skewed.mid(0, 2), onLattice, 0.05f), skewed.mid(0, 2));
    EXPECT_EQ(fitBasisToReflections(singular, onLattice, 0.05f), singular);
    EXPECT_EQ(fitBasisToReflections(skewed, {}, 0.05f), skewed);
}
