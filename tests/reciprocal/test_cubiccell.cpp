// The cubic test cell on its own: its basis of three angles, the spin
// search, the two residuals, and the orientation and crossing-angle fits on
// a generated cubic crystal of edge 12 Å at a known orientation.
#include "state/constants.h"
#include "reciprocal/cubiccell.h"
#include "reciprocal/peakpairs.h"
#include "reciprocal/tiltrefinement.h"
#include "support/syntheticseries.h"
#include "support/tiltfits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

const double kPi = 3.141592653589793;
const float s = float(1.0 / 12.0);

// The 1e-7 margin absorbs single-precision trigonometry: the cosine of a float pi/2 is not quite
// zero.
void expectVector(const Vec3D &v, float x, float y, float z)
{
    EXPECT_NEAR(v.x, x, 1e-7);
    EXPECT_NEAR(v.y, y, 1e-7);
    EXPECT_NEAR(v.z, z, 1e-7);
}

TEST(CubicReciprocalBasis, AxisCasesAndOrthonormalityAtRandomAngles)
{
    EXPECT_EQ(cubicTestCellEdge, 12.0);
    // With all angles zero, a* lies on z, b* on x and c* on y; this cyclic order is right-handed,
    // since z cross x is y.
    const QList<Vec3D> zero = cubicReciprocalBasis(0, 0, 0);
    ASSERT_EQ(zero.size(), 3);
    expectVector(zero[0], 0, 0, s);
    expectVector(zero[1], s, 0, 0);
    expectVector(zero[2], 0, s, 0);
    // A spin of pi/2 leaves a* alone and turns b* from x to y and c* from y to -x, which fixes the
    // positive sense of the spin.
    const QList<Vec3D> spun = cubicReciprocalBasis(0, 0, float(kPi / 2));
    expectVector(spun[0], 0, 0, s);
    expectVector(spun[1], 0, s, 0);
    expectVector(spun[2], -s, 0, 0);

    // The fixed seed repeats the same angles in every run, and a range of ±7 reaches past a full
    // turn of 6.28.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> angle(-7.0f, 7.0f);
    for (int i = 0; i < 200; ++i) {
        const float t = angle(random), p = angle(random), q = angle(random);
        const QList<Vec3D> b = cubicReciprocalBasis(t, p, q);
        for (const Vec3D &v : b)
            EXPECT_NEAR(std::sqrt(dot(v, v)), s, 1e-7);
        EXPECT_NEAR(dot(b[0], b[1]), 0, 1e-8);
        EXPECT_NEAR(dot(b[0], b[2]), 0, 1e-8);
        EXPECT_NEAR(dot(b[1], b[2]), 0, 1e-8);
        // Cross product of a* and b*. It must point along c*: lengths and right angles alone would
        // also hold for a left-handed basis.
        const Vec3D x(b[0].y * b[1].z - b[0].z * b[1].y, b[0].z * b[1].x - b[0].x * b[1].z,
                      b[0].x * b[1].y - b[0].y * b[1].x);
        EXPECT_GT(dot(x, b[2]), 0.0f);
        // closed form of a* and b*
        EXPECT_NEAR(b[0].z, s * std::cos(t), 1e-7);
        // p is absent from both z components because the azimuth turns about z. At t = pi/2 and q
        // = 0, b* points straight down.
        EXPECT_NEAR(b[1].z, -s * std::sin(t) * std::cos(q), 1e-7);
    }
}

TEST(CubicReciprocalBasis, PolarAnglesOfAStar)
{
    float theta = 1, phi = 1;
    cubicPolarAngles(Vec3D(0, 0, 0.2f), theta, phi);  // along z: azimuth 0
    EXPECT_EQ(theta, 0.0f);
    EXPECT_EQ(phi, 0.0f);
    cubicPolarAngles(Vec3D(0, 0, -0.2f), theta, phi);
    EXPECT_NEAR(theta, kPi, 1e-6);
    // The signs of both components decide the quadrant: y/x = -1 alone would give -pi/4 instead of
    // 3 pi/4.
    cubicPolarAngles(Vec3D(-0.1f, 0.1f, 0), theta, phi);
    EXPECT_NEAR(theta, kPi / 2, 1e-6);
    EXPECT_NEAR(phi, 3 * kPi / 4, 1e-6);
}

// The angles of a cubic basis of edge 12 Å: theta and phi of a*, psi the
// spin of b* about a*, in [0, 2 pi).
void anglesOf(const QList<Vec3D> &b, double &theta, double &phi, double &psi)
{
    theta = std::acos(b[0].z / std::sqrt(dot(b[0], b[0])));
    phi = std::atan2(b[0].y, b[0].x);
    // t and f are unit vectors perpendicular to a*, towards growing theta and growing phi. psi is
    // 0 with b* along t and pi/2 with b* along f, the same zero and sense as in
    // cubicReciprocalBasis.
    const Vec3D t(float(std::cos(theta) * std::cos(phi)), float(std::cos(theta) * std::sin(phi)),
                  float(-std::sin(theta)));
    const Vec3D f(float(-std::sin(phi)), float(std::cos(phi)), 0.0f);
    psi = std::atan2(dot(b[1], f), dot(b[1], t));
    if (psi < 0)
        psi += 2 * kPi;
}

// Wraps the difference into half a turn, so angles on either side of the seam at 0 and 2 pi
// compare as close: 0.01 and 6.27 differ by 0.023, not 6.26.
double angleDifference(double a, double b)
{
    return std::fabs(std::remainder(a - b, 2 * kPi));
}

struct CubicCrystal
{
    SyntheticSeries series;
    QList<Peak3D> reflections;
    double theta = 0, phi = 0, psi = 0;
};

CubicCrystal cubicCrystal()
{
    CubicCrystal c;
    // The series has to be filled first, since the reflections and the true angles are both taken
    // from it.
    computeSyntheticTruth(cubicCrystalSpec(), c.series);
    c.reflections = trueReflectionsWithRockingCurves(c.series);
    anglesOf(c.series.reciprocalBasis, c.theta, c.phi, c.psi);
    return c;
}

TEST(CubicCellFits, SpinSearchFindsTheSpinOfTheCell)
{
    const CubicCrystal c = cubicCrystal();
    // the generator's basis is the cubic test cell at its angles
    const QList<Vec3D> same = cubicReciprocalBasis(float(c.theta), float(c.phi), float(c.psi));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(same[i].x, c.series.reciprocalBasis[i].x, 1e-6);
        EXPECT_NEAR(same[i].z, c.series.reciprocalBasis[i].z, 1e-6);
    }
    float theta = 0, phi = 0;
    cubicPolarAngles(c.series.reciprocalBasis[0], theta, phi);
    EXPECT_NEAR(theta, c.theta, 1e-6);
    EXPECT_NEAR(phi, c.phi, 1e-6);
    for (int trials : {1000, 10000}) {
        const CubicSpinSearch spin =
            searchCubicSpin(theta, phi, c.series.reciprocalBasis[1], c.series.reciprocalBasis[2], trials);
        // The nearest grid point is at most half a step of 2 pi / trials away: 0.00314 rad for
        // 1000 trials, 0.000314 for 10000. The added 1e-6 covers rounding.
        EXPECT_LE(angleDifference(spin.psi, c.psi), kPi / trials + 1e-6) << trials;
        EXPECT_EQ(spin.psi, float(2.0 * spin.index * kPi / trials));  // on the grid
    }
}

// From the cell turned by a degree, the orientation fit over the
// reflections' positions recovers the crystal's angles.
TEST(CubicCellFits, OrientationFitRecoversTheAngles)
{
    const CubicCrystal c = cubicCrystal();
    QList<Peak3D> measured = c.reflections;
    addPositionNoise(measured, 0.0005, 3);
    const QList<Vec3D> start = turnedBasis(c.series.reciprocalBasis, 1.0, Vec3D(0.6f, 0.48f, 0.64f));
    float theta = 0, phi = 0;
    cubicPolarAngles(start[0], theta, phi);
    const CubicSpinSearch spin = searchCubicSpin(theta, phi, start[1], start[2], 1000);
    QList<double> angles = {theta, phi, spin.psi};
    // Makes sure the fit has work to do: theta and phi together start more than 0.005 rad off,
    // nearly six times the 0.05 degrees (0.00087 rad) allowed per angle afterwards.
    EXPECT_GT(angleDifference(angles[0], c.theta) + angleDifference(angles[1], c.phi), 0.005);
    QList<double> errors;
    const LmdifFitOutcome outcome = fitCubicOrientationAngles(measured, angles, errors);
    // cellFitPeaks is shared state: the residual functions take their reflections from it and not
    // from an argument, so the fit has to fill it.
    EXPECT_EQ(cellFitPeaks.size(), measured.size());
    // 1 to 4 are the lmdif codes for a converged fit; 0 means improper input and 5 an exhausted
    // evaluation budget.
    EXPECT_GE(outcome.info, 1);
    EXPECT_LE(outcome.info, 4);
    EXPECT_GT(outcome.evaluations, 3);
    EXPECT_GT(outcome.covfac, 0.0);
    const double tolerance = 0.05 * kPi / 180.0;
    EXPECT_LT(angleDifference(angles[0], c.theta), tolerance);
    EXPECT_LT(angleDifference(angles[1], c.phi), tolerance);
    EXPECT_LT(angleDifference(angles[2], c.psi), tolerance);
    // The basis is built in single precision while the difference step is
    // 1e-7 of each angle: an angle's column of the Jacobian can vanish, and
    // its error with it.
    ASSERT_EQ(errors.size(), 3);
    for (double e : errors) {
        EXPECT_GE(e, 0.0);
        EXPECT_LT(e, tolerance);
    }

}

// The crossing-angle fit over the refined tilts of the filtered
// reflections recovers the angles as well.
TEST(CubicCellFits, CrossingAngleFitRecoversTheAngles)
{
    const CubicCrystal c = cubicCrystal();
    TiltSeriesGeometry g;
    g.tiltAngles = c.series.overallTilts;
    g.shiftCorrections = c.series.shifts;
    g.beamCenterX = c.series.spec.beamCentre.x();
    g.beamCenterY = c.series.spec.beamCentre.y();
    g.rotationAxisAngle = c.series.spec.rotationAxisAngle;
    cellFitPeaks = excludeFixedReflections(filterReflections(c.reflections, 100.0, 100.0, g).kept);
    ASSERT_GT(cellFitPeaks.size(), 100);
    QList<double> angles = {c.theta + 0.01, c.phi - 0.01, c.psi + 0.01};
    QList<double> errors;
    // This residual has one value per reflection, against three in the orientation fit, so the
    // count passed must be the size of cellFitPeaks as set above.
    const int info = runLmdifFit(cubicCellFitResidual, cellFitPeaks.size(), angles, errors);
    EXPECT_GE(info, 1);
    EXPECT_LE(info, 4);
    const double tolerance = 0.05 * kPi / 180.0;
    EXPECT_LT(angleDifference(angles[0], c.theta), tolerance);
    EXPECT_LT(angleDifference(angles[1], c.phi), tolerance);
    EXPECT_LT(angleDifference(angles[2], c.psi), tolerance);
}

TEST(CubicResiduals, ZeroOnTheTruthUntouchedOnAPrintCall)
{
    const CubicCrystal c = cubicCrystal();
    QList<Peak3D> list = c.reflections.mid(0, 20);
    Peak3D origin;  // indices 0 0 0: g = 0, never cut
    // A tilt well away from zero shows that a reflection without a crossing angle yields a
    // residual of exactly 0, not its 4 degrees.
    origin.refinedTilt = 4.0;
    list << origin;
    cellFitPeaks = list;
    const double x[3] = {c.theta, c.phi, c.psi};
    std::vector<double> fvec(3 * size_t(list.size()), 9.0);
    EXPECT_EQ(cubicOrientationResidual(nullptr, int(fvec.size()), 3, x, fvec.data(), 1), 0);
    for (double r : fvec)
        EXPECT_NEAR(r, 0.0, 1e-6);
    std::vector<double> tilts(size_t(list.size()), 9.0);
    // Stores in the shared list the tilt at which the true basis makes each reflection cross, so
    // the tilt residual must vanish there. The origin has no such tilt and keeps its 4.0.
    for (Peak3D &r : cellFitPeaks) {
        double t = 0;
        if (r.h != 0 || r.k != 0 || r.l != 0)
            ASSERT_TRUE(crossingAngleDegrees(r, c.series.reciprocalBasis[0], c.series.reciprocalBasis[1],
                                             c.series.reciprocalBasis[2], t));
        if (r.h != 0 || r.k != 0 || r.l != 0)
            r.refinedTilt = t;
    }
    EXPECT_EQ(cubicCellFitResidual(nullptr, int(tilts.size()), 3, x, tilts.data(), 1), 0);
    for (double r : tilts)
        EXPECT_NEAR(r, 0.0, 1e-3);
    EXPECT_EQ(tilts.back(), 0.0);  // the origin

    std::vector<double> untouched(3, 9.0);
    EXPECT_EQ(cubicOrientationResidual(nullptr, 3, 3, x, untouched.data(), 0), 0);
    EXPECT_EQ(cubicCellFitResidual(nullptr, 3, 3, x, untouched.data(), 0), 0);
    EXPECT_EQ(untouched, std::vector<double>(3, 9.0));
}

TEST(CubicCellFits, OneReflectionGivesAsManyResidualsAsAngles)
{
    const CubicCrystal c = cubicCrystal();
    QList<double> angles = {c.theta, c.phi, c.psi};
    QList<double> errors;
    const LmdifFitOutcome one = fitCubicOrientationAngles(c.reflections.mid(0, 1), angles, errors);
    EXPECT_FALSE(one.refused);
    // One reflection supplies three residuals for three angles, which leaves no spare residual to
    // scale the covariance by.
    EXPECT_FALSE(std::isfinite(one.covfac));  // m - n = 0
    QList<double> untouched = {1.0, 2.0, 3.0};
    QList<double> noErrors;
    // With no reflections the fit reports info 0 and leaves both the angles and the error list as
    // they were.
    EXPECT_EQ(fitCubicOrientationAngles({}, untouched, noErrors).info, 0);
    EXPECT_EQ(untouched, QList<double>({1.0, 2.0, 3.0}));
    EXPECT_TRUE(noErrors.isEmpty());
}

} // namespace
