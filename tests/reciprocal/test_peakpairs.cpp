// Pairs of indexed peaks on one frame, the windows that choose them, the
// grouping of difference records by index difference and the lengths of
// the differences.
#include "reciprocal/dvrefinement.h"
#include "reciprocal/peakpairs.h"
#include "support/camerapresets.h"
#include "support/seriesgeometry.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

Peak3D peak(double h, double k, double l, double x, double y, double intensity = 500)
{
    Peak3D p;
    p.setHKL(h, k, l);
    p.x = x;
    p.y = y;
    p.intensity = intensity;
    return p;
}

Peak3D diff(int h, int k, int l, double dStar = 0.1)
{
    Peak3D p;
    p.setHKL(h, k, l);
    p.dStar = dStar;
    return p;
}

} // namespace

TEST(PeakPairs, IntensityWindowKeepsBoundsAndOneListPerFrame)
{
    const QVector<QList<Peak3D>> frames = {
        {peak(1, 0, 0, 0, 0, 100), peak(2, 0, 0, 0, 0, 99.9), peak(3, 0, 0, 0, 0, 300), peak(4, 0, 0, 0, 0, 300.1)},
        {},
    };
    for (const auto &bounds : {std::make_pair(100.0, 300.0), std::make_pair(300.0, 100.0)}) {
        const QVector<QList<Peak3D>> kept = filterPeaksByIntensity(frames, bounds.first, bounds.second);
        ASSERT_EQ(kept.size(), 2);
        ASSERT_EQ(kept[0].size(), 2);
        EXPECT_EQ(kept[0][0].h, 1);
        EXPECT_EQ(kept[0][1].h, 3);
        EXPECT_TRUE(kept[1].isEmpty());
    }
}

TEST(PeakPairs, PairsOfAFrameFollowTheIndicesAndTheDistanceWindow)
{
    SpaceGroup none;
    SpaceGroup bodyCentred;
    ASSERT_TRUE(bodyCentred.setNumber(229));  // Im-3m: h + k + l odd is absent
    // on a 0.01 1/A pixel: distances 1.0, 2.0 and 2.236 1/A from the first
    const QList<Peak3D> frame = {peak(1, 1, 0, 0, 0), peak(2, 0, 0, 100, 0), peak(0.4, -0.4, 0.2, 50, 50),
                                 peak(1, 0, 0, 0, 200), peak(0, 2, 0, 100, 200)};
    struct Case {
        const char *what;
        double low, high;
        const SpaceGroup *group;
        QList<QPair<double, double>> firstAndSecondH;  // h of each pair's peaks
    };
    const Case cases[] = {
        {"whole window", 0.0, 10.0, &none, {{1, 2}, {1, 1}, {1, 0}, {2, 1}, {2, 0}, {1, 0}}},
        {"bounds reversed, 1.0 and 2.0 on the bounds", 2.0, 1.0, &none, {{1, 2}, {1, 1}, {2, 0}, {1, 0}}},
        {"absent (1 0 0) drops out", 0.0, 10.0, &bodyCentred, {{1, 2}, {1, 0}, {2, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QVector<QList<PeakPair>> pairs =
            buildPeakPairs({frame, {}, {frame.first()}, {peak(0, 0, 0, 1, 1), peak(0.2, 0.4, -0.1, 9, 9)}}, c.low,
                           c.high, 0.01, *c.group);
        ASSERT_EQ(pairs.size(), 4);
        for (int f = 1; f < 4; ++f)
            EXPECT_TRUE(pairs[f].isEmpty()) << f;
        QList<QPair<double, double>> got;
        for (const PeakPair &p : pairs[0])
            got << qMakePair(p.first().h, p.second().h);
        EXPECT_EQ(got, c.firstAndSecondH);
        EXPECT_EQ(flattenPeakPairs(pairs).size(), c.firstAndSecondH.size());
    }
}

TEST(PeakPairs, RoundingHalfAwayFromZeroAndSameOrFriedel)
{
    const std::array<int, 3> r = roundedIndices(peak(2.5, -2.5, 0.49, 0, 0));
    EXPECT_EQ(r, (std::array<int, 3>{3, -3, 0}));
    EXPECT_TRUE(isSameOrFriedelReflection(diff(1, -2, 3), diff(-1, 2, -3)));
    EXPECT_TRUE(isSameOrFriedelReflection(diff(1, -2, 3), peak(1.4, -1.6, 2.5, 0, 0)));
    EXPECT_FALSE(isSameOrFriedelReflection(diff(1, -2, 3), diff(1, 2, 3)));
    EXPECT_FALSE(isSameOrFriedelReflection(diff(1, -2, 3), diff(-1, 2, 3)));
}

TEST(PeakPairs, GroupsInOrderOfFirstIndexWithTheirSizes)
{
    struct Case {
        const char *what;
        QList<Peak3D> records;
        QList<QList<int>> groups;
        QList<int> sizes;
    };
    const Case cases[] = {
        {"empty", {}, {}, {}},
        {"opposites join, mirror images do not",
         {diff(1, -2, 3), diff(1, 2, 3), diff(-1, 2, -3), diff(0, 0, 1), diff(1, -2, 3), diff(0, 0, -1)},
         {{0, 2, 4}, {1}, {3, 5}},
         {3, 1, 3, 2, 3, 2}},
        {"all zero differences form one group", {diff(0, 0, 0), diff(0, 0, 0), diff(0, 0, 0)}, {{0, 1, 2}}, {3, 3, 3}},
        // 2^21 + 1 and 1 look alike to a key of 21 bits an index
        {"triples beyond the key's range",
         {diff(1, 0, 0), diff(2097153, 0, 0), diff(-2097153, 0, 0), diff(-1, 0, 0), diff(1, 2097152, 0),
          diff(1, 0, 0)},
         {{0, 3, 5}, {1, 2}, {4}},
         {3, 2, 2, 3, 1, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QList<QList<int>> groups = groupDifferenceVectors(c.records);
        EXPECT_EQ(groups, c.groups);
        EXPECT_EQ(groupSizePerRecord(groups), c.sizes);
    }
    // indices outside the records are left alone
    EXPECT_EQ(groupSizePerRecord({{0, 7}, {1}}), (QList<int>{2, 1, -1}));
}

TEST(PeakPairs, FixedReflectionsAreDroppedByTheirRoundedIndices)
{
    const QList<Peak3D> kept = excludeFixedReflections(
        {peak(-8, 5, 1, 0, 0), peak(-8.4, 4.6, -1.2, 0, 0), peak(7, -2, 3, 0, 0), peak(-11, 2, -3, 0, 0)});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].l, 1);
}

TEST(DifferenceVectors, RecordsGroupsAndTheRejectionAtTwoPixels)
{
    const double pixel = 0.01;
    DifferenceVectorSettings settings;
    settings.pixelSize = pixel;
    auto pairOf = [](const Peak3D &a, const Peak3D &b) {
        PeakPair p;
        p.set(a, b);
        return p;
    };
    // (1 0 0) three times at 100 px; (0 1 0) at 100 and 104 px: sigma = 2 px
    // exactly; (0 0 2) once; two peaks of one reflection (0 0 0)
    const QList<PeakPair> pairs = {
        pairOf(peak(2, 0, 0, 100, 0), peak(1, 0, 0, 0, 0)), pairOf(peak(1, 1, 0, 0, 100), peak(1, 0, 0, 0, 0)),
        pairOf(peak(0, 0, 0.6, 0, 0), peak(0, 0, -0.6, 0, 300)), pairOf(peak(0, 0, 0, 0, 0), peak(1, 0, 0, 100, 0)),
        pairOf(peak(1, 2, 0, 0, 104), peak(1, 1, 0, 0, 0)), pairOf(peak(3, 1, 1, 0, 0), peak(3, 1, 1, 1, 0)),
        pairOf(peak(5, 0, 0, 0, 0), peak(4, 0, 0, 100, 0)),
    };
    const DifferenceVectorData data = collectDifferenceVectors(pairs, settings);
    EXPECT_EQ(data.sameIndexPairs, 1);
    ASSERT_EQ(data.records.size(), 6);
    ASSERT_EQ(data.pairs.size(), 6);
    EXPECT_EQ(data.records[0].h, 1);
    EXPECT_NEAR(data.records[0].dStar, 1.0, 1e-12);
    EXPECT_EQ(data.records[2].l, 2);  // 0.6 rounds to 1, -0.6 to -1
    EXPECT_EQ(data.records[2].h, 0);
    EXPECT_EQ(data.records[3].h, -1);
    EXPECT_EQ(data.groups, (QList<QList<int>>{{0, 3, 5}, {1, 4}, {2}}));
    EXPECT_EQ(data.rejectedGroups, 1);
    EXPECT_EQ(data.rejectedVectors, 2);
    EXPECT_EQ(data.keptGroups, 2);
    ASSERT_EQ(data.observations.size(), 2);
    EXPECT_EQ(data.observations[1].l, 2);
    EXPECT_NEAR(data.observations[1].dStar, 3.0, 1e-12);
    EXPECT_EQ(data.keptGroupTable, QStringLiteral("    1     1     0     0  1.000000 1.000000\n"
                                                  "    2     0     0     2  0.333333 3.000000\n"));

    // the same from the pairs of two frames; without the diagnostics, the
    // same but for the pairs and the table
    QVector<QList<PeakPair>> perFrame = {pairs.mid(0, 3), {}, pairs.mid(3)};
    for (bool diagnostics : {true, false}) {
        settings.diagnostics = diagnostics;
        const DifferenceVectorData d = collectDifferenceVectors(perFrame, settings);
        EXPECT_EQ(d.sameIndexPairs, data.sameIndexPairs);
        ASSERT_EQ(d.records.size(), data.records.size());
        for (int i = 0; i < d.records.size(); ++i) {
            EXPECT_EQ(d.records[i].h, data.records[i].h);
            EXPECT_EQ(d.records[i].dStar, data.records[i].dStar);
        }
        EXPECT_EQ(d.groups, data.groups);
        EXPECT_EQ(d.groupSizes, data.groupSizes);
        ASSERT_EQ(d.observations.size(), data.observations.size());
        for (int i = 0; i < d.observations.size(); ++i)
            EXPECT_EQ(d.observations[i].dStar, data.observations[i].dStar);
        EXPECT_EQ(d.pairs.size(), diagnostics ? data.pairs.size() : 0);
        EXPECT_EQ(d.keptGroupTable, diagnostics ? data.keptGroupTable : QString());
    }
    settings.diagnostics = true;

    // pixel size 0 rejects every group; stretching changes the lengths
    settings.pixelSize = 0;
    EXPECT_EQ(collectDifferenceVectors(pairs, settings).keptGroups, 0);
    settings.pixelSize = pixel;
    settings.stretchAmplitude = 2;
    settings.stretchAzimuth = 0;
    EXPECT_NEAR(collectDifferenceVectors(pairs, settings).records[0].dStar, 1.02, 1e-12);
}

// Two spots of one frame lie off their lattice points along the beam by
// their excitation errors (out to 0.036 1/Å on the camera's wide rocking
// curves), and the projection onto the detector magnifies by the depth: the
// 2D differences of the true spot positions miss the true lengths of the
// index differences by up to tenths of a per cent, more for the shorter
// ones. Placed on their rays at the depth the cell gives, the peaks give
// those lengths to float precision.
TEST(DifferenceVectors, FromTheLatticeRaysTheTrueLengthsWhereThe2DDifferencesFallShort)
{
    SyntheticSeriesSpec spec;
    spec.a = 6.84;
    spec.b = 7.3;
    spec.c = 9.1;
    spec.beta = 104.0;
    spec.orientation[0] = 27;
    spec.orientation[1] = 13;
    spec.orientation[2] = 55;
    applyHybridPixelCamera(spec);
    spec.rotationAxisAngle = 104.0;
    spec.tiltStart = -30.0;
    spec.frameCount = 30;
    spec.tiltStep = 2.0;
    SyntheticSeries series;
    computeSyntheticTruth(spec, series);
    QVector<QList<Peak3D>> peaks = trueIndexedPeaksPerFrame(series);

    const EwaldGeometry geometry = seriesGeometry(spec);
    DifferenceVectorSettings settings;
    settings.pixelSize = spec.pixelSize;
    const DifferenceVectorData flat =
        collectDifferenceVectors(buildPeakPairs(peaks, 0.2, 2.0, spec.pixelSize, SpaceGroup()), settings);
    // (shifts or tilts that do not fit the frames, or a flat basis: nothing is placed)
    QVector<QList<Peak3D>> untouched = peaks;
    EXPECT_FALSE(placeOnLatticeRays(untouched, series.shifts.mid(1), series.overallTilts, geometry,
                                    series.reciprocalBasis));
    EXPECT_FALSE(placeOnLatticeRays(untouched, series.shifts, series.overallTilts.mid(1), geometry,
                                    series.reciprocalBasis));
    EXPECT_FALSE(placeOnLatticeRays(untouched, series.shifts, series.overallTilts, geometry,
                                    {series.reciprocalBasis[0], series.reciprocalBasis[1], series.reciprocalBasis[0]}));
    EXPECT_EQ(untouched.at(10).value(0).xyz.x, peaks.at(10).value(0).xyz.x);

    ASSERT_TRUE(placeOnLatticeRays(peaks, series.shifts, series.overallTilts, geometry, series.reciprocalBasis));
    settings.fromLatticePoints = true;
    const DifferenceVectorData rays =
        collectDifferenceVectors(buildPeakPairs(peaks, 0.2, 2.0, spec.pixelSize, SpaceGroup()), settings);
    ASSERT_EQ(rays.records.size(), flat.records.size());
    ASSERT_GT(rays.records.size(), 1000);
    const QList<Vec3D> &basis = series.reciprocalBasis;
    double worstFlat = 0.0, worstRays = 0.0;
    for (int i = 0; i < rays.records.size(); ++i) {
        const Peak3D &r = rays.records.at(i);
        double g[3];
        for (int j = 0; j < 3; ++j) {
            auto component = [j](const Vec3D &v) { return j == 0 ? double(v.x) : j == 1 ? double(v.y) : double(v.z); };
            g[j] = r.h * component(basis[0]) + r.k * component(basis[1]) + r.l * component(basis[2]);
        }
        const double truth = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
        worstRays = std::max(worstRays, std::fabs(r.dStar / truth - 1.0));
        worstFlat = std::max(worstFlat, std::fabs(flat.records.at(i).dStar / truth - 1.0));
    }
    EXPECT_LT(worstRays, 2e-5);
    EXPECT_GT(worstFlat, 2e-3);
}
