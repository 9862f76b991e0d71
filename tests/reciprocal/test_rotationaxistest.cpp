// The rotation-axis test: chains of generated peaks start where the
// rotation brings reflections onto the sphere, and the test's angles come
// back to the axis the generator used; the chain rules, an empty input and
// a single chain.
#include "reciprocal/rotationaxistest.h"
#include "support/measuringseries.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

double angleDifference180(double a, double b)
{
    double d = std::fmod(std::fabs(a - b), 180.0);
    return d > 90.0 ? 180.0 - d : d;
}

Peak3D at(double x, double y, int frame, double intensity = 1)
{
    Peak3D p;
    p.x = x;
    p.y = y;
    p.frame = frame;
    p.intensity = intensity;
    return p;
}

} // namespace

TEST(RotationAxisTest, GeneratedSeriesGivesItsAxis)
{
    // The normal vectors split the chain starts at the 49.5 degree line: the
    // two azimuth lines hold for axes near it; the maxima for any axis.
    struct Case {
        double axis;
        bool normals;
    };
    for (const Case c : {Case{35.0, true}, Case{49.5, true}, Case{60.0, true}, Case{-70.0, false},
                         Case{120.0, false}}) {
        SCOPED_TRACE(c.axis);
        SyntheticSeriesSpec spec;
        spec.rotationAxisAngle = c.axis;
        spec.frameCount = 81;
        spec.width = spec.height = 1024;
        spec.beamCentre = QPointF(512.25, 500.5);
        SyntheticSeries series;
        computeSyntheticTruth(spec, series);
        ShiftState shifts;
        shifts.shiftCorrections = series.shifts;
        const QList<QList<Peak3D>> chains = linkPeakChains(trueCentredPeaksPerFrame(series), 5.0);
        ASSERT_GT(chains.size(), 1000);
        const RotationAxisTest t = analyseRotationAxis(chains, shifts);
        EXPECT_LT(angleDifference180(t.maxAngleUnweighted, c.axis), 2.0) << t.maxAngleUnweighted;
        EXPECT_LT(angleDifference180(t.maxAngleWeighted, c.axis), 2.0) << t.maxAngleWeighted;
        if (c.normals) {
            EXPECT_LT(angleDifference180(t.tiltAxis[0], c.axis), 2.0) << t.tiltAxis[0];
            EXPECT_LT(angleDifference180(t.tiltAxis[1], c.axis), 2.0) << t.tiltAxis[1];
            EXPECT_LT(angleDifference180(t.normalAzimuth[0], c.axis + 90), 2.0) << t.normalAzimuth[0];
        }
    }
}

TEST(RotationAxisTest, ChainsGrowForThreeFramesAndTakeEveryNearPeak)
{
    QList<QList<Peak3D>> frames;
    for (int i = 0; i < 9; ++i)
        frames << QList<Peak3D>();
    frames[0] = {at(10, 10, 0), at(50, 50, 0)};
    frames[1] = {at(11, 10, 1), at(12, 11, 1)};  // both join the first chain
    frames[4] = {at(12, 12, 4)};                 // last peak on frame 1: grows
    frames[5] = {at(100, 0, 5)};                 // far from every chain: new
    frames[8] = {at(13, 12, 8)};                 // last peak on frame 4: closed, new chain
    const QList<QList<Peak3D>> chains = linkPeakChains(frames, 5.0);
    ASSERT_EQ(chains.size(), 4);
    // closed in order: (50, 50) after frame 0 + 4, the first chain before frame 8
    EXPECT_EQ(chains[0].size(), 1);
    EXPECT_EQ(chains[0][0].x, 50);
    ASSERT_EQ(chains[1].size(), 4);
    EXPECT_EQ(chains[1][3].frame, 4);
    EXPECT_EQ(chains[2][0].x, 100);
    EXPECT_EQ(chains[3][0].frame, 8);
    // exactly maxDistance2D away is too far
    EXPECT_EQ(linkPeakChains({{at(0, 0, 0)}, {at(3, 4, 1)}}, 5.0).size(), 2);
}

TEST(RotationAxisTest, EmptyInputAndOneChain)
{
    ShiftState shifts;
    const RotationAxisTest empty = analyseRotationAxis(linkPeakChains({}, 5.0), shifts);
    EXPECT_EQ(empty.peakCount, 0);
    EXPECT_TRUE(empty.chains.isEmpty());
    EXPECT_TRUE(empty.chainTable.isEmpty());
    const QStringList bins = empty.histogram.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(bins.size(), kRotationAxisBins);
    EXPECT_EQ(bins[0], QStringLiteral("  0.0      0.000      0.000"));
    EXPECT_EQ(bins.last(), QStringLiteral("179.9      0.000      0.000"));
    EXPECT_EQ(empty.maxAngleUnweighted, 0.0);
    EXPECT_EQ(empty.maxAngleWeighted, 0.0);

    // one chain of three peaks from (10, 0): 100 sin^2 and 100 sin^2 / 3
    shifts.shiftCorrections = {QPointF(1, 2), QPointF(0, 0)};
    shifts.beamCenterX = 100;
    shifts.beamCenterY = 200;
    const QList<QList<Peak3D>> one = {{at(10, 0, 0, 5), at(10, 1, 1, 9), at(10, 2, 2, 7)}};
    const RotationAxisTest t = analyseRotationAxis(one, shifts);
    EXPECT_EQ(t.peakCount, 3);
    EXPECT_NEAR(t.sum1[900], 100.0, 1e-9);
    EXPECT_NEAR(t.sum2[900], 100.0 / 3, 1e-9);
    EXPECT_NEAR(t.sum1[300], 25.0, 1e-9);
    EXPECT_EQ(t.maxAngleUnweighted, 90.0);
    EXPECT_EQ(t.maxAngleWeighted, 90.0);
    EXPECT_EQ(t.chainTable, QStringLiteral("    1      1   111   202     10.0      0.0      9.0     0.0     3\n"));
    // azimuth 0: the second side; its normal points along x
    EXPECT_EQ(t.normalAzimuth[1], 0.0);
    EXPECT_EQ(t.tiltAxis[1], -90.0);

    // a chain on a frame without shift correction shows no frame position
    const RotationAxisTest unshifted = analyseRotationAxis({{at(10, 0, 5)}}, shifts);
    EXPECT_EQ(unshifted.chainTable, QStringLiteral("    1      6     -     -     10.0      0.0      1.0     0.0     1\n"));
}
