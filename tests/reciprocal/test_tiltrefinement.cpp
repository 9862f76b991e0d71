// The tilt refinements' pieces on their own: the reflection filter's cases
// and log line, the driver's refusals, the tilt residuals, the basis
// prologue, the tables, and the fits on a generated series whose tilts are
// written off by a known offset.
#include "state/constants.h"
#include "reciprocal/cubiccell.h"
#include "reciprocal/tiltrefinement.h"
#include "support/syntheticseries.h"
#include "support/tiltfits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// Tilts 0, 0.5, ... on 40 frames; the rotation axis along x through the
// beam centre (100, 100) of every frame but the last, which has no shift.
TiltSeriesGeometry filterGeometry()
{
    TiltSeriesGeometry g;
    for (int i = 0; i < 40; ++i) {
        g.tiltAngles << 0.5 * i;
        if (i < 39)
            g.shiftCorrections << QPointF(0.0, 0.0);
    }
    g.beamCenterX = 100.0;
    g.beamCenterY = 100.0;
    return g;
}

Peak3D filterPeak(int frame, double distance, double intensity, double tilt, double fitCentre)
{
    Peak3D p;
    p.frame = frame;
    p.x = 50.0;
    p.y = 100.0 + distance;  // the axis runs along y = 100
    p.intensity = intensity;
    p.tilt = tilt;
    p.fitCentre = fitCentre;
    p.setHKL(1, 2, 3);
    return p;
}

TEST(ReflectionFilter, KeptAndDroppedReflectionsWithTheirRefinedTilts)
{
    struct Case
    {
        const char *what;
        Peak3D peak;
        bool kept;
        double refinedTilt;
    };
    const Case cases[] = {
        {"centre 0.4 frame after its own", filterPeak(10, 150, 600, 5.0, 11.4), true, 5.2},
        {"centre two frames after (d = 2)", filterPeak(10, 150, 600, 5.0, 13.0), false, 0},
        {"centre eight frames before", filterPeak(10, 150, 600, 5.0, 3.0), true, 1.0},
        {"centre on its own frame", filterPeak(10, 150, 600, 5.0, 11.0), true, 5.0},
        {"no rocking curve (centre 0)", filterPeak(10, 150, 600, 5.0, 0.0), true, 5.0 - 11 * 0.5},
        {"exactly dRA from the axis", filterPeak(10, 100, 600, 5.0, 11.0), false, 0},
        {"exactly Int", filterPeak(10, 150, 500, 5.0, 11.0), false, 0},
        {"frame without shift correction", filterPeak(39, 150, 600, 5.0, 40.0), false, 0},
        {"NaN intensity", filterPeak(10, 150, nan, 5.0, 11.0), false, 0},
        {"NaN centre", filterPeak(10, 150, 600, 5.0, nan), false, 0},
        {"other side of the axis", filterPeak(10, -150, 600, 5.0, 11.0), true, 5.0},
    };
    QList<Peak3D> all;
    int expectedKept = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ReflectionFilterResult r = filterReflections({c.peak}, 100.0, 500.0, filterGeometry());
        ASSERT_EQ(r.kept.size(), c.kept ? 1 : 0);
        if (c.kept) {
            EXPECT_NEAR(r.kept[0].refinedTilt, c.refinedTilt, 1e-12);
            EXPECT_EQ(r.kept[0].tilt, c.peak.tilt);  // everything else copied
            EXPECT_EQ(r.kept[0].h, 1);
            ++expectedKept;
        }
        all << c.peak;
    }
    const ReflectionFilterResult r = filterReflections(all, 100.0, 500.0, filterGeometry());
    EXPECT_FALSE(r.tooFewTilts);
    EXPECT_EQ(r.kept.size(), expectedKept);
    EXPECT_EQ(r.message, QStringLiteral("Filtering gvecPeak: %1 remained after filtering 11 reflections with "
                                        "dRA=100 and Int=500.")
                             .arg(expectedKept));
    // input order kept
    EXPECT_EQ(r.kept[0].fitCentre, 11.4);
    EXPECT_EQ(r.kept[1].fitCentre, 3.0);
}

// Where the camera left a slot without a frame, a centre between two frames
// takes its tilt from the two frames' own tilts, not from the first step.
TEST(ReflectionFilter, CentresAcrossAMissingSlotTakeTheRecordedTilts)
{
    TiltSeriesGeometry g = filterGeometry();
    g.tiltAngles = {0.0, 1.0, 1.5, 2.0, 3.0, 3.5};  // slots missing after frames 1 and 4
    struct Case
    {
        const char *what;
        Peak3D peak;
        double refinedTilt;
    };
    const Case cases[] = {
        {"centre 0.4 frame after frame 3, whose step is the slot's", filterPeak(2, 150, 600, 1.5, 3.4), 1.7},
        {"centre across the missing slot after frame 4", filterPeak(3, 150, 600, 2.0, 4.5), 2.5},
        {"centre before frame 2, across the first step's gap", filterPeak(1, 150, 600, 1.0, 1.5), 0.5},
        {"centre beyond the last frame, along the last step", filterPeak(5, 150, 600, 3.5, 6.5), 3.75},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ReflectionFilterResult r = filterReflections({c.peak}, 100.0, 500.0, g);
        ASSERT_EQ(r.kept.size(), 1);
        EXPECT_NEAR(r.kept[0].refinedTilt, c.refinedTilt, 1e-12);
    }
}

TEST(ReflectionFilter, TooFewTiltsAndAnEmptyList)
{
    TiltSeriesGeometry one = filterGeometry();
    one.tiltAngles = {0.0};
    const ReflectionFilterResult refused = filterReflections({filterPeak(0, 150, 600, 0, 1)}, 100, 100, one);
    EXPECT_TRUE(refused.tooFewTilts);
    EXPECT_TRUE(refused.kept.isEmpty());
    EXPECT_EQ(refused.message, QStringLiteral("Count of overall tilt is 1 in filterReflections."));

    const ReflectionFilterResult empty = filterReflections({}, 100.0, 500.0, filterGeometry());
    EXPECT_EQ(empty.message,
              QStringLiteral("Filtering gvecPeak: 0 remained after filtering 0 reflections with dRA=100 and Int=500."));
    EXPECT_EQ(filterReflections({}, 12.5, 1e7, filterGeometry()).message,
              QStringLiteral("Filtering gvecPeak: 0 remained after filtering 0 reflections with dRA=12.5 and Int=1e+07."));
}

// ---- driver

// A reflection of basis (a*, b*, c*) with the refined tilt at which it
// crosses the sphere.
Peak3D onItsTilt(const QList<Vec3D> &basis, int h, int k, int l)
{
    Peak3D p;
    p.setHKL(h, k, l);
    double t = 0;
    EXPECT_TRUE(crossingAngleDegrees(p, basis[0], basis[1], basis[2], t));
    p.tilt = t;
    p.refinedTilt = t;
    return p;
}

QList<Vec3D> testBasis()
{
    return {Vec3D(0.08f, 0.01f, -0.02f), Vec3D(0.0f, 0.06f, 0.03f), Vec3D(0.01f, -0.02f, 0.05f)};
}

TEST(LmdifFitDriver, NothingToFitReturnsZeroAndTouchesNothing)
{
    QList<double> p = {1, 2, 3};
    QList<double> errors;
    EXPECT_EQ(runLmdifFit(frameNoFitResidual, 0, p, errors), 0);
    EXPECT_EQ(p, QList<double>({1, 2, 3}));
    EXPECT_TRUE(errors.isEmpty());
    QList<double> none;
    QList<double> kept = {7.0};
    EXPECT_EQ(runLmdifFit(frameNoFitResidual, 5, none, kept), 0);
    EXPECT_EQ(kept, QList<double>({7.0}));
}

// Fewer residuals than parameters: no fit, no covariance, nothing written
// out of the m x n Jacobian (the sanitizer build watches), parameters as
// they were, every error NaN.
TEST(LmdifFitDriver, FewerResidualsThanParametersAreRefused)
{
    const QList<Vec3D> basis = testBasis();
    QList<Peak3D> reflections;
    const int hkl[][3] = {{1, 2, 3}, {2, -1, 4}, {-3, 2, 1}, {1, 1, 5}, {4, 0, -2}, {-2, 3, 3}, {3, 3, 1}, {0, 4, 2}};
    for (const auto &i : hkl)
        reflections << onItsTilt(basis, i[0], i[1], i[2]);
    const QList<double> start = basisParameters(Vec3D(0.081f, 0.01f, -0.02f), basis[1], basis[2]);
    for (int m = 1; m <= 8; ++m) {
        SCOPED_TRACE(m);
        cellFitPeaks = reflections.mid(0, m);
        for (LmdifFunction f : {frameNoFitResidual, basisVectorFitResidual}) {
            QList<double> p = start;
            QList<double> errors = {1.0};
            const LmdifFitOutcome outcome = runLmdifFitOutcome(f, m, p, errors);
            EXPECT_TRUE(outcome.refused);
            EXPECT_EQ(outcome.info, 0);
            EXPECT_EQ(p, start);
            ASSERT_EQ(errors.size(), 9);
            for (double e : errors)
                EXPECT_TRUE(std::isnan(e));
        }
    }
    // one residual for the three angles of the cubic crossing-angle fit
    cellFitPeaks = {reflections[0]};
    QList<double> angles = {0.3, 0.2, 0.1};
    QList<double> errors;
    EXPECT_EQ(runLmdifFit(cubicCellFitResidual, 1, angles, errors), 0);
    EXPECT_EQ(angles, QList<double>({0.3, 0.2, 0.1}));
    ASSERT_EQ(errors.size(), 3);
    for (double e : errors)
        EXPECT_TRUE(std::isnan(e));
}

TEST(LmdifFitDriver, NineReflectionsFitTheNineComponents)
{
    const QList<Vec3D> basis = testBasis();
    QList<Peak3D> reflections;
    const int hkl[][3] = {{1, 2, 3},  {2, -1, 4}, {-3, 2, 1}, {1, 1, 5},  {4, 0, -2},
                          {-2, 3, 3}, {3, 3, 1},  {0, 4, 2}, {2, -3, 3}, {5, 1, 1}};
    for (const auto &i : hkl)
        reflections << onItsTilt(basis, i[0], i[1], i[2]);
    // m = n: the fit runs, the divisor m - n is 0 and no error is finite
    cellFitPeaks = reflections.mid(0, 9);
    QList<double> p = basisParameters(basis[0], basis[1], basis[2]);
    QList<double> errors;
    const LmdifFitOutcome outcome = runLmdifFitOutcome(frameNoFitResidual, 9, p, errors);
    EXPECT_FALSE(outcome.refused);
    EXPECT_GT(outcome.info, 0);
    ASSERT_EQ(errors.size(), 9);
    for (double e : errors)
        EXPECT_FALSE(std::isfinite(e));
}

// ---- residuals

TEST(TiltResiduals, ZeroOnTheirOwnTiltsAndTheLargestMissForPointsNeverCut)
{
    const QList<Vec3D> basis = testBasis();
    QList<Peak3D> list = {onItsTilt(basis, 1, 2, 3), onItsTilt(basis, -2, 1, 4)};
    Peak3D origin;  // (0, 0, 0): never cut
    origin.tilt = 3.0;
    origin.refinedTilt = 3.0;
    list << origin;
    Peak3D rounded = onItsTilt(basis, 1, 2, 3);  // indices that round to 1 2 3
    rounded.setHKL(0.5, 2.49, 2.5);
    list << rounded;
    cellFitPeaks = list;
    const QList<double> list9 = basisParameters(basis[0], basis[1], basis[2]);
    const std::vector<double> p(list9.begin(), list9.end());
    for (LmdifFunction f : {frameNoFitResidual, basisVectorFitResidual}) {
        double fvec[4] = {9, 9, 9, 9};
        EXPECT_EQ(f(nullptr, 4, 9, p.data(), fvec, 1), 0);
        // a point the basis never brings onto the sphere is no good fit of
        // it: the fit must not gain by taking reflections off the sphere
        EXPECT_EQ(fvec[2], notCrossingResidual);
        // (the residuals take the point in double precision, the tilts
        // here come from the single-precision crossing)
        for (int i : {0, 1, 3})
            EXPECT_NEAR(fvec[i], 0.0, 1e-5) << i;
        double untouched[4] = {9, 9, 9, 9};
        EXPECT_EQ(f(nullptr, 4, 9, p.data(), untouched, 0), 0);  // a print request
        for (double r : untouched)
            EXPECT_EQ(r, 9);
    }
    // the two differ in the tilt they fit: tilt against refinedTilt
    cellFitPeaks[0].refinedTilt += 1.5;
    double fvec[4];
    frameNoFitResidual(nullptr, 4, 9, p.data(), fvec, 1);
    EXPECT_NEAR(fvec[0], 1.5, 1e-5);
    basisVectorFitResidual(nullptr, 4, 9, p.data(), fvec, 1);
    EXPECT_NEAR(fvec[0], 0.0, 1e-5);
}

TEST(TiltFitChecks, ReflectionsOffTheSphereAndFailedFits)
{
    const QList<Vec3D> basis = testBasis();
    const QList<Peak3D> list = {onItsTilt(basis, 1, 2, 3), Peak3D(), onItsTilt(basis, -2, 1, 4), Peak3D()};
    const CrossingReflections split = keepCrossingReflections(list, basis[0], basis[1], basis[2]);
    EXPECT_EQ(split.leftOut, 2);
    ASSERT_EQ(split.kept.size(), 2);
    EXPECT_EQ(split.kept[1].h, -2);

    auto scaled = [&](int i, float f) {
        QList<Vec3D> b = basis;
        b[i] = Vec3D(b[i].x * f, b[i].y * f, b[i].z * f);
        return b;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char *name;
        int info;
        QList<Vec3D> refined;
        const char *failure;  // the start of the reason, or empty
    };
    const Case cases[] = {
        {"converged, small change", 2, scaled(0, 1.09f), ""},
        {"every convergence code", 4, basis, ""},
        {"refused", 0, basis, "the fit ended with result code 0"},
        {"evaluation limit", 5, basis, "the fit ended with result code 5"},
        {"tolerance too small", 7, basis, "the fit ended with result code 7"},
        {"c* 8 times too long", 1, scaled(2, 8.0f), "it moved c* by 700.0 % of its length (more than 10 %)"},
        {"b* collapsed", 2, scaled(1, 0.05f), "it moved b* by 95.0 %"},
        {"the largest move is named", 2, {scaled(0, 0.8f)[0], basis[1], scaled(2, 1.15f)[2]}, "it moved a* by 20.0 %"},
        {"no refined vector", 2, {basis[0], Vec3D(nan, 0, 0), basis[2]}, "it moved b* by"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString failure = tiltFitFailure(c.info, basis, c.refined);
        EXPECT_EQ(failure.isEmpty(), *c.failure == 0) << failure.toStdString();
        if (*c.failure)
            EXPECT_TRUE(failure.startsWith(QString::fromUtf8(c.failure))) << failure.toStdString();
    }

    // A converged fit whose basis leaves the tilts more than a tilt step
    // from their crossings fails, however little it moved; a code that is
    // no convergence and a run-off fit keep their own reasons.
    struct Scatter
    {
        const char *name;
        int info;
        QList<Vec3D> refined;
        double scatter, step;
        const char *failure;
    };
    const Scatter scatters[] = {
        {"a third of a step", 2, basis, 0.15, 0.5, ""},
        {"exactly a step", 2, basis, 0.5, 0.5, ""},
        {"a negative step counts by its size", 2, basis, 0.3, -0.5, ""},
        {"two steps", 2, basis, 1.0, 0.5,
         "it leaves the reflections 1.00\u00B0 from their crossings (rms), more than the mean tilt step of "
         "0.5\u00B0 between frames"},
        {"not a number", 3, basis, std::nan(""), 0.5, "it leaves the reflections"},
        {"no step: not judged", 2, basis, 3.0, 0.0, ""},
        {"no convergence first", 5, basis, 3.0, 0.5, "the fit ended with result code 5"},
        {"run off and scattered", 2, scaled(2, 8.0f), 3.0, 0.5, "it leaves the reflections 3.00"},
        {"run off, tilts close", 2, scaled(2, 8.0f), 0.1, 0.5, "it moved c* by 700.0 %"},
    };
    for (const Scatter &c : scatters) {
        SCOPED_TRACE(c.name);
        const QString failure = tiltFitFailure(c.info, basis, c.refined, c.scatter, c.step);
        EXPECT_EQ(failure.isEmpty(), *c.failure == 0) << failure.toStdString();
        if (*c.failure)
            EXPECT_TRUE(failure.startsWith(QString::fromUtf8(c.failure))) << failure.toStdString();
    }
    // the scatter of reflections on their own tilts is 0, of tilts 0.3
    // degrees late 0.3
    QList<Peak3D> onTilts = split.kept;
    EXPECT_NEAR(tiltScatterOf(onTilts, basis, true), 0.0, 1e-4);
    for (Peak3D &r : onTilts)
        r.refinedTilt += 0.3;
    EXPECT_NEAR(tiltScatterOf(onTilts, basis, true), 0.3, 1e-4);
    EXPECT_NEAR(tiltScatterOf(onTilts, basis, false), 0.0, 1e-4);
}

// Rocking-curve fits that ran off miss their crossing by far and are left
// out, a reflection off the sphere with them; whole-frame misses stay,
// and so does everything when more than a tenth miss.
TEST(TiltFitChecks, TiltOutliersAreFewOrNone)
{
    const QList<Vec3D> basis = testBasis();
    QList<Peak3D> list;
    for (int h = -3; h <= 3; ++h)
        for (int k = -3; k <= 3; ++k)
            if (h != 0 || k != 0)
                list << onItsTilt(basis, h, k, 2);
    ASSERT_EQ(list.size(), 48);
    // whole-frame centres: up to half a step of 0.5 degrees off
    for (int i = 0; i < list.size(); ++i)
        list[i].refinedTilt += 0.25 * std::sin(1.7 * i);
    const TiltOutliers none = leaveOutTiltOutliers(list, basis, true, 0.5);
    EXPECT_EQ(none.leftOut, 0);
    EXPECT_EQ(none.kept.size(), list.size());
    EXPECT_GE(none.limit, 0.5);

    QList<Peak3D> wild = list;
    wild[5].refinedTilt -= 20.0;
    wild[17].refinedTilt += 3.0;
    Peak3D origin = list[0];
    origin.setHKL(0, 0, 0);
    wild << origin;
    const TiltOutliers out = leaveOutTiltOutliers(wild, basis, true, 0.5);
    EXPECT_EQ(out.leftOut, 3);
    ASSERT_EQ(out.kept.size(), 46);
    for (const Peak3D &r : out.kept) {
        EXPECT_FALSE(r.h == 0 && r.k == 0 && r.l == 0);
        EXPECT_NE(r.refinedTilt, wild[5].refinedTilt);
        EXPECT_NE(r.refinedTilt, wild[17].refinedTilt);
    }
    EXPECT_GT(out.limit, 0.5);
    EXPECT_LT(out.limit, 3.0);
    // against the nominal tilts nothing misses
    EXPECT_EQ(leaveOutTiltOutliers(list, basis, false, 0.5).leftOut, 0);

    // eight of 48 far off: more than a tenth, so all stay
    QList<Peak3D> many = list;
    for (int i = 0; i < 8; ++i)
        many[6 * i].refinedTilt += 5.0;
    const TiltOutliers kept = leaveOutTiltOutliers(many, basis, true, 0.5);
    EXPECT_EQ(kept.leftOut, 0);
    EXPECT_EQ(kept.kept.size(), many.size());
}

// Reflections whose strongest peak lies on the first or the last frame of
// the series are left out and counted; a series of two frames keeps all.
TEST(TiltFitChecks, ReflectionsCutByTheFirstOrLastFrame)
{
    QList<Peak3D> list;
    for (int frame : {0, 1, 5, 9, 10, 3, 0}) {
        Peak3D r;
        r.frame = frame;
        list << r;
    }
    const UncutReflections kept = leaveOutCutReflections(list, 11);
    EXPECT_EQ(kept.leftOut, 3);
    ASSERT_EQ(kept.kept.size(), 4);
    EXPECT_EQ(kept.kept[0].frame, 1);
    EXPECT_EQ(kept.kept[2].frame, 9);
    EXPECT_EQ(kept.kept[3].frame, 3);
    EXPECT_EQ(leaveOutCutReflections(list.mid(0, 2), 2).leftOut, 0);
}

TEST(TiltResiduals, IndicesRoundHalfAwayFromZero)
{
    const Vec3D a(1, 0, 0), b(0, 1, 0), c(0, 0, 1);
    const double cases[][2] = {{-0.5, -1}, {0.5, 1}, {2.49, 2}, {-2.5, -3}, {2.5, 3}, {-0.49, 0}};
    for (const auto &cs : cases) {
        Peak3D p;
        p.setHKL(cs[0], 0, 0);
        EXPECT_EQ(reciprocalPoint(p, a, b, c).x, float(cs[1])) << cs[0];
    }
}

TEST(TiltResiduals, CrossingAngleIsTheTiltAPointWasMappedAt)
{
    // A spot seen on the frame of tilt T maps to rotationAboutX(T) s, s on
    // the sphere through the origin centred at (0, 0, 1/lambda).
    const double R = 1.0 / tiltRefinementWavelength;
    for (double tilt : {-35.0, -2.0, 0.0, 10.0, 48.0}) {
        const double y = 0.3, z = R - std::sqrt(R * R - 0.2 * 0.2 - y * y);
        const Vec3D g = rotationAboutX(tilt) * Vec3D(0.2f, float(y), float(z));
        double phi = 0;
        ASSERT_TRUE(crossingAngleRadians(g, phi));
        EXPECT_NEAR(phi * 180.0 / 3.141592653589793, tilt, 0.01) << tilt;
    }
    double untouched = 5.0;
    EXPECT_FALSE(crossingAngleRadians(Vec3D(0, 0, 0), untouched));
    EXPECT_EQ(untouched, 5.0);
}

// ---- the basis prologue

TEST(BasisPrologue, HandednessReadinessAndCoPlanarBases)
{
    const Vec3D a(0.1f, 0, 0), b(0, 0.2f, 0), c(0, 0, 0.05f);
    const BasisPrologue right = basisPrologue({a, b, c, Vec3D(9, 9, 9)});
    EXPECT_EQ(right.status, BasisPrologue::Ready);
    EXPECT_FALSE(right.swapped);
    EXPECT_EQ(right.a, a);
    EXPECT_NEAR(right.volume, 0.001, 1e-9);

    const BasisPrologue left = basisPrologue({b, a, c});
    EXPECT_EQ(left.status, BasisPrologue::Ready);
    EXPECT_TRUE(left.swapped);
    EXPECT_EQ(left.a, a);
    EXPECT_EQ(left.b, b);
    EXPECT_GT(left.volume, 0.0);

    EXPECT_EQ(basisPrologue({a, b}).status, BasisPrologue::NotReady);
    EXPECT_EQ(basisPrologue({a, b, Vec3D(0.1f, 0.2f, 0)}).status, BasisPrologue::CoPlanar);
    EXPECT_EQ(basisPrologue({a, b, Vec3D(0, 0, 0)}).status, BasisPrologue::CoPlanar);
    // a sum of two vectors is co-planar with them though float rounding
    // leaves a triple product of about 1e-11
    const Vec3D u(0.0715285f, 0.0100804f, -0.042186f), v(0.0020012f, 0.0639655f, 0.0186778f);
    EXPECT_EQ(basisPrologue({u, v, Vec3D(u.x + v.x, u.y + v.y, u.z + v.z)}).status, BasisPrologue::CoPlanar);
    EXPECT_EQ(basisPrologue({u, v, Vec3D(0.03f, -0.01f, 0.04f)}).status, BasisPrologue::Ready);

    EXPECT_EQ(basisVectorLine(QStringLiteral("a*"), Vec3D(0.0833333f, -1.5f, 0)),
              QStringLiteral("a*  0.0833333 -1.5000000  0.0000000"));
    EXPECT_EQ(valueListLine(QStringLiteral("Initial values:"), {0.5, -0.125}, false),
              QStringLiteral("Initial values: 0.5 -0.125"));
    EXPECT_EQ(valueListLine(QStringLiteral("Errors:"), {}, true), QStringLiteral("Errors:"));
    const QList<Vec3D> back = basisFromParameters(basisParameters(a, b, c));
    EXPECT_EQ(back, QList<Vec3D>({a, b, c}));
}

// ---- the tables

TEST(ExpectedTiltTable, SameBasisTwiceAndFramesWithoutSegment)
{
    const QList<Vec3D> basis = testBasis();
    TiltSeriesGeometry g = filterGeometry();
    for (int i = 0; i < 40; ++i)
        g.tiltSegmentStarts << (i == 0 || i == 20);
    QList<Peak3D> list;
    const int hkl[][3] = {{1, 2, 3}, {2, -1, 4}, {-3, 2, 1}, {1, 1, 5}};
    for (int i = 0; i < 4; ++i) {
        Peak3D p = onItsTilt(basis, hkl[i][0], hkl[i][1], hkl[i][2]);
        p.refinedTilt += 0.1 * (i + 1);
        p.frame = 5 + 10 * i;
        p.dStar = 0.5;
        list << p;
    }
    const ExpectedTiltTable same = expectedTiltTable(basis, basis, list, g, SpaceGroup());
    EXPECT_EQ(same.rows, 4);
    EXPECT_DOUBLE_EQ(same.sum1, same.sum2);
    EXPECT_NEAR(same.sum2, 0.01 + 0.04 + 0.09 + 0.16, 1e-9);
    const QStringList lines = same.table.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("   h    k    l  A      Int  FNo     d-RA")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("   Alpha BTFrame")));
    for (int i = 1; i <= 4; ++i) {
        const QStringList f = lines[i].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        ASSERT_EQ(f.size(), 19);
        EXPECT_EQ(f[3], QStringLiteral("1"));          // no reflection conditions
        EXPECT_EQ(f[13].toDouble(), 0.0);             // DD
        EXPECT_EQ(f[16], QStringLiteral("2.000"));     // d-value
    }
    // segment averages: frames 5, 15 in the first, 25, 35 in the second
    EXPECT_NEAR(lines[1].split(' ', Qt::SkipEmptyParts)[14].toDouble(), 0.15, 1e-3);
    EXPECT_NEAR(lines[4].split(' ', Qt::SkipEmptyParts)[14].toDouble(), 0.35, 1e-3);
    EXPECT_EQ(lines[4].split(' ', Qt::SkipEmptyParts)[18], QStringLiteral("15"));  // frame 35 in its segment

    // A frame before the first start, one beyond the series, one with no
    // flags at all: left out and counted, never read past the tables.
    TiltSeriesGeometry late = g;
    for (int i = 0; i < 40; ++i)
        late.tiltSegmentStarts[i] = (i == 10);
    QList<Peak3D> odd = list;
    odd[1].frame = 400;
    odd[2].frame = -1;
    const ExpectedTiltTable skipped = expectedTiltTable(basis, basis, odd, late, SpaceGroup());
    EXPECT_EQ(skipped.withoutSegment, 3);  // frames 5, 400 and -1
    EXPECT_EQ(skipped.rows, 1);
    TiltSeriesGeometry noFlags = g;
    noFlags.tiltSegmentStarts.clear();
    const ExpectedTiltTable none = expectedTiltTable(basis, basis, list, noFlags, SpaceGroup());
    EXPECT_EQ(none.rows, 0);
    EXPECT_EQ(none.withoutSegment, 4);
    EXPECT_EQ(none.sum1, 0.0);
}

// ---- fits on a generated series

struct TiltSeries
{
    SyntheticSeries series;
    TiltSeriesGeometry geometry;
    QList<Peak3D> reflections;  // true merged reflections with their rocking-curve centres
};

TiltSeries tiltSeries(double tiltOffset)
{
    TiltSeries t;
    SyntheticSeriesSpec spec;
    spec.tiltOffset = tiltOffset;
    computeSyntheticTruth(spec, t.series);
    t.reflections = trueReflectionsWithRockingCurves(t.series);
    t.geometry.tiltAngles = t.series.overallTilts;
    t.geometry.shiftCorrections = t.series.shifts;
    t.geometry.beamCenterX = spec.beamCentre.x();
    t.geometry.beamCenterY = spec.beamCentre.y();
    t.geometry.rotationAxisAngle = spec.rotationAxisAngle;
    return t;
}

// The recorded tilts are the rendered ones plus tiltOffset: the basis that
// agrees with them is the truth turned by the offset about the rotation
// axis. From the true basis turned by startTurn the fits must reach it.
TEST(TiltFits, RecoverTheTurnTheRecordedTiltsDescribe)
{
    struct Case
    {
        double tiltOffset, startTurn;
    };
    for (const Case c : {Case{0.5, 0.0}, Case{0.0, 1.0}, Case{-0.3, 0.4}}) {
        const TiltSeries t = tiltSeries(c.tiltOffset);
        const QList<Vec3D> start = turnedBasis(t.series.reciprocalBasis, c.startTurn);
        const QList<Vec3D> target = turnedBasis(t.series.reciprocalBasis, c.tiltOffset);
        const double before = crossingDifference(t.reflections, start, target);
        EXPECT_NEAR(before, std::fabs(c.tiltOffset - c.startTurn), 1e-3);

        struct Fit
        {
            const char *name;
            LmdifFunction residual;
            double minIntensity;
            bool excludeFixed;
            double tolerance;  // degrees: refinedTilt is exact, tilt is the frame's
        };
        for (const Fit f : {Fit{"rocking-curve centres", frameNoFitResidual, 100.0, true, 0.02},
                            Fit{"nominal tilts", basisVectorFitResidual, 500.0, false, 0.06}}) {
            SCOPED_TRACE(testing::Message() << f.name << " offset " << c.tiltOffset << " turn " << c.startTurn);
            const ReflectionFilterResult kept = filterReflections(t.reflections, 100.0, f.minIntensity, t.geometry);
            ASSERT_GT(kept.kept.size(), 200);
            cellFitPeaks = kept.kept;
            QList<double> p = basisParameters(start[0], start[1], start[2]);
            QList<double> errors;
            const int info = runLmdifFit(f.residual, cellFitPeaks.size(), p, errors);
            EXPECT_GE(info, 1);
            EXPECT_LE(info, 4);
            ASSERT_EQ(errors.size(), 9);
            const QList<Vec3D> refined = basisFromParameters(p);
            EXPECT_LT(crossingDifference(kept.kept, refined, target), f.tolerance);
            // the sums the comparison table logs
            const BasisTiltComparison sums = compareBasisTilts(kept.kept, start, refined, t.geometry);
            EXPECT_LT(sums.sum2, sums.sum1);
            EXPECT_GT(sums.rows, 200);
        }
    }
}

} // namespace

// The held residuals follow the tilt residuals: zero at the start, a turn
// about any axis leaves them zero (about the rotation axis as about one
// across it: the orientation is the tilts' alone), a 0.1 % longer edge or
// a milliradian on an angle is weighed as tiltFitHoldWeight degrees per
// radian.
TEST(TiltResiduals, TheHeldResidualsWeighWhatTheTiltsHardlyFix)
{
    const QList<Vec3D> basis = testBasis();
    cellFitPeaks = {onItsTilt(basis, 1, 2, 3), onItsTilt(basis, -2, 1, 4)};
    const QList<double> start = basisParameters(basis[0], basis[1], basis[2]);
    const int m = 2 + tiltFitHeldResiduals;
    auto residuals = [&](const QList<double> &p) {
        std::vector<double> fvec(size_t(m), 99.0);
        EXPECT_EQ(frameNoFitResidualHeld(nullptr, m, 9, p.toVector().data(), fvec.data(), 1), 0);
        return fvec;
    };
    // nothing held: the held residuals are 0
    clearTiltFitCellHold();
    for (double r : residuals(start))
        EXPECT_NEAR(r, 0.0, 1e-5);
    ASSERT_TRUE(holdTiltFitCellAt(start.toVector().constData()));
    for (double r : residuals(start))
        EXPECT_NEAR(r, 0.0, 1e-5);
    // turns of 3 degrees about x and about y: the held residuals stay 0
    auto turnedAbout = [&](int axis) {
        const double t = 3.0 * 3.14159265358979 / 180.0;
        const int i = (axis + 1) % 3, j = (axis + 2) % 3;
        QList<double> turned = start;
        for (int v = 0; v < 3; ++v) {
            const double y = start[3 * v + i], z = start[3 * v + j];
            turned[3 * v + i] = std::cos(t) * y - std::sin(t) * z;
            turned[3 * v + j] = std::sin(t) * y + std::cos(t) * z;
        }
        return turned;
    };
    const QList<double> turned = turnedAbout(0);
    for (int axis = 0; axis < 2; ++axis) {
        const std::vector<double> afterTurn = residuals(turnedAbout(axis));
        for (int j = 2; j < m; ++j)
            EXPECT_NEAR(afterTurn[size_t(j)], 0.0, 1e-6) << axis << " " << j;
    }
    // everything 0.1 % larger: each edge 0.1 % shorter
    QList<double> larger = start;
    for (double &v : larger)
        v *= 1.001;
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(residuals(larger)[size_t(2 + j)], tiltFitHoldWeight * (1.0 / 1.001 - 1.0) * 57.29577951308232,
                    1e-6);
    clearTiltFitCellHold();
    for (int j = 0; j < tiltFitHeldResiduals; ++j)
        EXPECT_EQ(residuals(larger)[size_t(2 + j)], 0.0) << j;
    // The cell held against the positions' e.s.d.s: with weights, a 0.1 %
    // longer a (a* shorter, everything else kept) weighs 0.001 times its
    // weight, and a turn leaves them 0.
    double cell[6];
    ASSERT_TRUE(directCellOfComponents(start.toVector().constData(), cell));
    TiltFitCellHold hold;
    hold.known = true;
    for (int j = 0; j < 6; ++j)
        hold.cell[j] = cell[j];
    for (int j = 0; j < 3; ++j) {
        hold.lengths[j] = 0.0002;
        hold.angles[j] = 0.02;
    }
    setTiltFitCellHold(hold, 0.1);
    EXPECT_NEAR(tiltFitCellWeight[0][0], 500.0, 1e-9);
    EXPECT_NEAR(tiltFitCellWeight[3][3], 5.0, 1e-9);
    const int firstCell = 2;
    for (int j = firstCell; j < m; ++j)
        EXPECT_NEAR(residuals(start)[size_t(j)], 0.0, 1e-9) << j;
    for (int j = firstCell; j < m; ++j)
        EXPECT_NEAR(residuals(turned)[size_t(j)], 0.0, 1e-6) << j;
    QList<double> shorter = start;
    for (int j = 0; j < 3; ++j)
        shorter[j] /= 1.001;
    double longer[6];
    ASSERT_TRUE(directCellOfComponents(shorter.toVector().constData(), longer));
    const std::vector<double> r = residuals(shorter);
    EXPECT_NEAR(r[size_t(firstCell)], 500.0 * (longer[0] / cell[0] - 1.0), 1e-9);
    EXPECT_GT(r[size_t(firstCell)], 0.0);
    // With the positions' covariance, the cell is weighed by its inverse:
    // a and b 0.02 % each and correlated by 0.9 (so that the positions
    // fix their difference far better than each), the weights whiten it
    // to the scatter of the tilts, W C W^T = 0.1^2 I, and a change of a
    // alone weighs more than without the correlation.
    TiltFitCellHold correlated = hold;
    correlated.correlated = true;
    for (int j = 0; j < 6; ++j)
        correlated.covariance[j][j] = j < 3 ? 0.0002 * 0.0002 : 0.02 * 0.02;
    correlated.covariance[0][1] = correlated.covariance[1][0] = 0.9 * 0.0002 * 0.0002;
    setTiltFitCellHold(correlated, 0.1);
    for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 6; ++k) {
            double v = 0;
            for (int p = 0; p < 6; ++p)
                for (int q = 0; q < 6; ++q)
                    v += tiltFitCellWeight[j][p] * correlated.covariance[p][q] * tiltFitCellWeight[k][q];
            EXPECT_NEAR(v, j == k ? 0.01 : 0.0, 1e-9) << j << " " << k;
        }
    double weighed = 0;
    for (int j = firstCell; j < m; ++j)
        weighed += residuals(shorter)[size_t(j)] * residuals(shorter)[size_t(j)];
    EXPECT_NEAR(weighed, std::pow(500.0 * (longer[0] / cell[0] - 1.0), 2) / (1 - 0.81), 1e-6 * weighed);
    // a covariance that is not positive definite: the e.s.d.s alone
    correlated.covariance[0][1] = correlated.covariance[1][0] = 1.5 * 0.0002 * 0.0002;
    setTiltFitCellHold(correlated, 0.1);
    EXPECT_NEAR(tiltFitCellWeight[0][0], 500.0, 1e-9);
    EXPECT_EQ(tiltFitCellWeight[1][0], 0.0);
    // without a known hold, or without a scatter, nothing is held
    setTiltFitCellHold(TiltFitCellHold(), 0.1);
    EXPECT_EQ(residuals(shorter)[size_t(firstCell)], 0.0);
    setTiltFitCellHold(hold, 0.0);
    EXPECT_EQ(residuals(shorter)[size_t(firstCell)], 0.0);
    clearTiltFitCellHold();

    // a print request computes nothing
    std::vector<double> untouched(size_t(m), 9.0);
    frameNoFitResidualHeld(nullptr, m, 9, start.toVector().data(), untouched.data(), 0);
    for (double r : untouched)
        EXPECT_EQ(r, 9.0);
}
