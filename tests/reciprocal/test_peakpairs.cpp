// Pairs of indexed peaks on one frame, the windows that choose them and the
// grouping of difference records by index difference.
#include "reciprocal/dvrefinement.h"
#include "reciprocal/peakpairs.h"

#include <gtest/gtest.h>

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
