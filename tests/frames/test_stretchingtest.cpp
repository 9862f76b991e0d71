// The stretching test on the true spots of a zone seen edge-on: a 1.2 %
// elliptical distortion comes back from the ratios of its lines, and none
// without it; the lines of the beam itself, of a frame without shift
// correction and of the cell.
#include "frames/stretchingtest.h"
#include "support/measuringseries.h"

#include <gtest/gtest.h>

namespace {

ShiftState seriesShifts(const SyntheticSeries &series)
{
    ShiftState shifts;
    shifts.shiftCorrections = series.shifts;
    shifts.beamCenterX = series.spec.beamCentre.x();
    shifts.beamCenterY = series.spec.beamCentre.y();
    return shifts;
}

} // namespace

TEST(StretchingTest, RatiosShowTheDistortionOfTheZone)
{
    for (double stretch : {1.2, 0.0}) {
        SCOPED_TRACE(stretch);
        SyntheticSeries series;
        computeSyntheticTruth(edgeOnZoneSpec(stretch, 35.0), series);
        const QList<Peak3D> peaks = edgeOnZonePeaks(series);
        const ShiftState shifts = seriesShifts(series);
        ASSERT_GT(peaks.size(), 60);

        const QStringList lines = stretchingTestLines(peaks, shifts, {});
        ASSERT_EQ(lines.size(), peaks.size());
        const StretchingFit fit = fitStretchingLines(lines);
        EXPECT_EQ(fit.peaks, peaks.size());
        EXPECT_NEAR(fit.amplitude, stretch, 0.2);
        if (stretch > 0)
            EXPECT_LT(azimuthDifference(fit.azimuth, 35.0), 5.0) << fit.azimuth;
        else
            EXPECT_LT(fit.amplitude, 0.05);
    }
}

TEST(StretchingTest, LinesOfTheBeamAFrameWithoutShiftAndTheCell)
{
    ShiftState shifts;
    shifts.shiftCorrections = {QPointF(1.0, -2.0)};
    shifts.beamCenterX = 100.0;
    shifts.beamCenterY = 200.0;
    EXPECT_TRUE(stretchingTestLines({}, shifts, {}).isEmpty());

    Peak3D spot;
    spot.x = 131.0;
    spot.y = 238.0;  // 30, 40 from the centre of frame 0
    spot.h = 2.6;    // rounds to 3
    spot.k = -4.4;   // rounds to -4
    spot.frame = 0;
    spot.intensity = 812.3;
    Peak3D beam = spot;
    beam.h = 0.2;
    beam.k = -0.3;
    Peak3D unshifted = spot;
    unshifted.frame = 1;
    Peak3D noFrame = spot;
    noFrame.frame = -1;

    const QList<Vec3D> basis = {Vec3D(0.1f, 0.0f, 0.02f), Vec3D(0.0f, 0.05f, 0.0f), Vec3D(0, 0, 0.1f)};
    const QStringList lines = stretchingTestLines({spot, beam, unshifted, noFrame}, shifts, basis);
    ASSERT_EQ(lines.size(), 7);
    // r = 50, g = 5
    EXPECT_EQ(lines[0], QStringLiteral("   1   3  -4    812.3 0.181818   131.0   238.0    53.13   10.000"));
    // the beam has no ratio: the line ends after the direction
    EXPECT_EQ(lines[1], QStringLiteral("   2   0   0    812.3 0.000000   131.0   238.0    53.13"));
    // no shift correction for the frame: no offset from the centre
    EXPECT_EQ(lines[2], QStringLiteral("   3   3  -4    812.3 0.181818   131.0   238.0     0.00    0.000"));
    EXPECT_EQ(lines[3], QString(lines[2]).replace(QStringLiteral("   3 "), QStringLiteral("   4 ")));
    EXPECT_EQ(lines[4], QStringLiteral("a* = 0.100000, 0.000000, 0.020000      0.00"));
    EXPECT_EQ(lines[5], QStringLiteral("b* = 0.000000, 0.050000, 0.000000     90.00"));
    // the angle between the two directions in the frame plane
    EXPECT_EQ(lines[6], QStringLiteral("a*^b* =    90.00"));

    // a basis vector along the beam has no direction in the frame plane
    const QStringList along = stretchingTestLines({}, shifts, {Vec3D(0, 0, 0.1f), basis[1], basis[2]});
    ASSERT_EQ(along.size(), 3);
    EXPECT_EQ(along[2], QStringLiteral("a*^b* ="));
}
