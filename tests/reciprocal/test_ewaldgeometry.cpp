// Ewald geometry: peaks of a frame to reciprocal space, the crossing angle,
// the display window, nearest frames and the rotation-axis measures.
#include "reciprocal/ewaldgeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double kPi = 3.141592653589793;

// intensity2D is twice intensity, so a mix-up of the two shows in the checks.
Peak3D peakAt(double x, double y, double intensity = 100.0, int id = 0)
{
    Peak3D p;
    p.x = x;
    p.y = y;
    p.intensity = intensity;
    p.intensity2D = 2 * intensity;
    p.frame = 0;
    p.id = id;
    return p;
}

// One pixel is 0.001 in reciprocal units, so 300 pixels from the centre make 0.3. The sphere
// radius is 1/0.0251 = 39.84.
EwaldGeometry exampleGeometry()
{
    EwaldGeometry g;
    g.wavelength = 0.0251;
    g.pixelSize = 0.001;
    g.beamCenterX = 512;
    g.beamCenterY = 512;
    return g;
}

Peak3D mapOne(const Peak3D &peak, double tilt, const EwaldGeometry &g)
{
    QList<QList<Peak3D>> mapped;
    EXPECT_EQ(mapPeaksToReciprocal({{peak}}, {QPointF(0, 0)}, {tilt}, g, mapped), MappingResult::Mapped);
    // value() returns a default peak when the mapping gave nothing, so a failed expectation above
    // does not turn into an out-of-range access.
    return mapped.value(0).value(0);
}

double length(const Vec3D &v)
{
    return std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
}

} // namespace

TEST(EwaldMapping, WorkedExampleAtTwoTiltsAndTwoAxes)
{
    struct Case {
        double axis, tilt;
        float x, y, z;
        double crossingDegrees;  // of the mirrored sphere, as the function solves it
    };
    // The peak lies 300 and 200 pixels from the centre, a flat vector (0.3, 0.2). Projection onto
    // the sphere shrinks it slightly and lifts z to about 0.0251 * 0.13 / 2 = 0.00163. A tilt of
    // 10 then turns it about x: y = 0.2 cos 10 - 0.00163 sin 10 = 0.19667. The crossing angle
    // exceeds the tilt because it is solved for the sphere on the other side of the origin: by
    // about 2 * 0.00163 / 0.2 rad, or 0.93 degrees, in the first two rows.
    const Case cases[] = {
        {0, 0, 0.299988f, 0.199992f, 0.001632f, 0.93},
        {0, 10, 0.299988f, 0.196670f, 0.036336f, 10.93},
        {30, 10, 0.159801f, 0.317998f, 0.057729f, 10.58},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis << " tilt " << c.tilt);
        EwaldGeometry g = exampleGeometry();
        g.rotationAxisAngle = c.axis;
        Peak3D in = peakAt(812, 712, 1500, 7);
        in.h = 3;
        in.fitHeight = 9;
        const Peak3D p = mapOne(in, c.tilt, g);
        EXPECT_DOUBLE_EQ(p.xCentred, 300);
        EXPECT_DOUBLE_EQ(p.yCentred, 200);
        EXPECT_NEAR(p.xyz.x, c.x, 1e-6);
        EXPECT_NEAR(p.xyz.y, c.y, 1e-6);
        EXPECT_NEAR(p.xyz.z, c.z, 1e-6);
        // The same in all three cases, because turning by axis and tilt keeps the length; the flat
        // length would be 0.360555.
        EXPECT_NEAR(p.dStar, 0.360544, 1e-6);
        EXPECT_EQ(p.dStar, double(std::sqrt(p.xyz.x * p.xyz.x + p.xyz.y * p.xyz.y + p.xyz.z * p.xyz.z)));
        EXPECT_EQ(p.tilt, c.tilt);
        // Indices set on the input are cleared by the mapping, unlike the fields checked below.
        EXPECT_EQ(p.h, 0);
        // carried over unchanged
        EXPECT_EQ(p.x, 812);
        EXPECT_EQ(p.intensity, 1500);
        EXPECT_EQ(p.intensity2D, 3000);
        EXPECT_EQ(p.id, 7);
        EXPECT_EQ(p.fitHeight, 9);

        double phi = 0;
        ASSERT_TRUE(ewaldCrossingAngle(g.wavelength, p.xyz, phi));
        EXPECT_NEAR(phi * 180 / kPi, c.crossingDegrees, 0.01);
    }
}

TEST(EwaldMapping, PeakOnTheBeamCentreIsTheOrigin)
{
    const Peak3D p = mapOne(peakAt(512, 512), 25, exampleGeometry());
    EXPECT_EQ(p.xyz, Vec3D(0, 0, 0));
    EXPECT_EQ(p.dStar, 0.0);
}

TEST(EwaldMapping, ProjectionLandsOnTheSphereAlongTheLineFromItsCentre)
{
    const double lambda = 0.0251;
    const double r = 1 / lambda;
    const Vec3D points[] = {{0.3f, 0.2f, 0.0f}, {-1.1f, 0.4f, 0.2f}, {0.0f, 0.0f, -0.5f}};
    for (const Vec3D &p : points) {
        const Vec3D s = projectOntoEwaldSphere(lambda, p);
        const Vec3D fromCentre(s.x, s.y, float(s.z - r));
        // Near 39.84 neighbouring floats are 3.8e-6 apart, so 2e-5 is only about five steps.
        EXPECT_NEAR(length(fromCentre), r, 2e-5);
        // s - c is parallel to p - c
        const double ex = p.x, ey = p.y, ez = p.z - r;
        const double cx = fromCentre.y * ez - fromCentre.z * ey;
        const double cy = fromCentre.z * ex - fromCentre.x * ez;
        const double cz = fromCentre.x * ey - fromCentre.y * ex;
        // Both vectors are about r long, so dividing their cross product by r squared leaves the
        // sine of the angle between them.
        EXPECT_NEAR(std::sqrt(cx * cx + cy * cy + cz * cz) / (r * r), 0.0, 1e-6);
    }
}

TEST(EwaldMapping, StretchingOnlyWhenChecked)
{
    EwaldGeometry g = exampleGeometry();
    g.stretchAmplitude = 5;
    g.stretchAzimuth = 30;
    g.applyStretching = false;
    const Peak3D plain = mapOne(peakAt(812, 712), 0, g);
    EXPECT_DOUBLE_EQ(plain.xCentred, 300);
    EXPECT_DOUBLE_EQ(plain.yCentred, 200);

    g.applyStretching = true;
    const Peak3D stretched = mapOne(peakAt(812, 712), 0, g);
    // The amplitude is in percent and the azimuth is measured with image y reversed. The peak is
    // at -33.69 degrees, so the cosine is that of 2 * (-63.69), -0.607, and the factor 0.9696.
    // Both coordinates take the same factor, which slides the peak along its ray from the centre
    // to about (290.9, 193.9).
    const double factor = 1 + 0.05 * std::cos(2 * (-std::atan2(200.0, 300.0) - 30 * kPi / 180));
    EXPECT_NEAR(stretched.xCentred, 300 * factor, 1e-9);
    EXPECT_NEAR(stretched.yCentred, 200 * factor, 1e-9);
    EXPECT_NE(stretched.xyz, plain.xyz);
}

TEST(EwaldMapping, RelaxationRotatesButKeepsTheNominalTilt)
{
    EwaldGeometry g = exampleGeometry();
    g.tiltRelaxation = 1.0;
    const int n = 100;
    QList<QList<Peak3D>> peaks;
    QList<QPointF> shifts;
    QList<double> tilts;
    for (int i = 0; i < n; ++i) {
        peaks.append(i == 50 ? QList<Peak3D>{peakAt(812, 712)} : QList<Peak3D>{});
        shifts.append(QPointF(0, 0));
        tilts.append(-20 + 0.4 * i);
    }
    QList<QList<Peak3D>> mapped;
    ASSERT_EQ(mapPeaksToReciprocal(peaks, shifts, tilts, g, mapped), MappingResult::Mapped);
    ASSERT_EQ(mapped.size(), n);
    EXPECT_TRUE(mapped[49].isEmpty());
    ASSERT_EQ(mapped[50].size(), 1);
    const Peak3D &p = mapped[50][0];
    EXPECT_EQ(p.tilt, tilts[50]);

    EwaldGeometry plain = exampleGeometry();
    // Frame 50 of 100 turns by an extra 1.0 * 50 / 100 = 0.5 degrees. Dividing by 99 instead would
    // shift z by about 2e-5, far beyond the 1e-7 allowed.
    const Peak3D expected = mapOne(peakAt(812, 712), tilts[50] + 0.5, plain);
    EXPECT_NEAR(p.xyz.x, expected.xyz.x, 1e-7);
    EXPECT_NEAR(p.xyz.y, expected.xyz.y, 1e-7);
    EXPECT_NEAR(p.xyz.z, expected.xyz.z, 1e-7);
}

TEST(EwaldMapping, FrameShiftMovesTheCentre)
{
    EwaldGeometry g = exampleGeometry();
    QList<QList<Peak3D>> mapped;
    // The shift is added to the beam centre: 815.5 - 512 - 3.5 = 300 and 710 - 512 + 2 = 200. It
    // is chosen by position in the outer list, as the peak's own frame field says 0.
    ASSERT_EQ(mapPeaksToReciprocal({{}, {peakAt(815.5, 710)}}, {QPointF(0, 0), QPointF(3.5, -2)}, {0, 0}, g, mapped),
              MappingResult::Mapped);
    EXPECT_DOUBLE_EQ(mapped[1][0].xCentred, 300);
    EXPECT_DOUBLE_EQ(mapped[1][0].yCentred, 200);
}

TEST(EwaldMapping, CountChecks)
{
    const EwaldGeometry g = exampleGeometry();
    // Starts non-empty so the test can see both outcomes: a successful empty mapping clears the
    // list, while a refused one leaves it alone.
    QList<QList<Peak3D>> mapped{{peakAt(1, 1)}};
    const QList<QList<Peak3D>> before = mapped;

    // no peaks and no shifts pass and give nothing
    EXPECT_EQ(mapPeaksToReciprocal({}, {}, {}, g, mapped), MappingResult::Mapped);
    EXPECT_TRUE(mapped.isEmpty());

    mapped = before;
    EXPECT_EQ(mapPeaksToReciprocal({{peakAt(1, 1)}, {}}, {QPointF()}, {0, 1}, g, mapped),
              MappingResult::ShiftCountMismatch);
    EXPECT_EQ(mapped.size(), 1);
    EXPECT_EQ(mapPeaksToReciprocal({{peakAt(1, 1)}, {}}, {QPointF(), QPointF()}, {0}, g, mapped),
              MappingResult::TooFewTilts);
    EXPECT_EQ(mapped.size(), 1);
    EXPECT_EQ(mapped[0][0].x, 1);
}

TEST(EwaldCrossing, CutAndNeverCut)
{
    const double lambda = 0.0251;
    double phi = 123;
    struct Case {
        Vec3D g;
        bool cut;
    };
    // Turning about x must bring z to -lambda * |g|^2 / 2, and it can reach no further than the
    // length of (y, z). For (0.2, 0.5, 0) that needs 0.0036 out of 0.5, which works; for (0.5,
    // 0.001, 0) it needs 0.0031 out of 0.001, which does not.
    const Case cases[] = {
        {Vec3D(0, 0, 0), false},         // A = B = 0
        {Vec3D(90, 0, 0), false},        // beyond the sphere's reach: D < 0
        {Vec3D(0.2f, 0.5f, 0), true},    // B = 0 and |C| <= |A|
        {Vec3D(0.5f, 0.001f, 0), false}, // B = 0 and |C| > |A|: no real angle
        {Vec3D(0.3f, 0.1f, 0.4f), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.g.x << " " << c.g.y << " " << c.g.z);
        phi = 123;
        EXPECT_EQ(ewaldCrossingAngle(lambda, c.g, phi), c.cut);
        if (!c.cut) {
            // A reflection that is never cut leaves the caller's angle as it was.
            EXPECT_EQ(phi, 123);
            continue;
        }
        ASSERT_TRUE(std::isfinite(phi));
        // rotationAboutX(-phi) * g lies on the sphere centred at (0, 0, -1/lambda)
        const Vec3D p = rotationAboutX(-phi * 180 / kPi) * c.g;
        const double d = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + std::pow(p.z + 1 / lambda, 2));
        EXPECT_NEAR(d, 1 / lambda, 1e-4);
    }
}

TEST(DisplayWindow, InclusiveBoundsAndNaN)
{
    DisplayWindow w;
    w.dStarMin = 0.1;
    w.dStarMax = 0.5;
    w.intensityMin = 10;
    w.intensityMax = 1000;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double intensity, dStar;
        bool inside;
    };
    // Values equal to a bound count as inside, and a NaN in either quantity puts the peak outside.
    const Case cases[] = {
        {1000, 0.3, true}, {10, 0.3, true},  {500, 0.1, true},    {500, 0.5, true},
        {1000.5, 0.3, false}, {9.9, 0.3, false}, {500, 0.0999, false}, {500, 0.5001, false},
        {nan, 0.3, false}, {500, nan, false},
    };
    for (const Case &c : cases) {
        Peak3D p;
        p.intensity = c.intensity;
        p.intensity2D = 500;  // never looked at
        p.dStar = c.dStar;
        EXPECT_EQ(insideDisplayWindow(p, w), c.inside) << c.intensity << " " << c.dStar;
    }

    auto peak = [](double intensity, double dStar, int id) {
        Peak3D p;
        p.intensity = intensity;
        p.dStar = dStar;
        p.id = id;
        return p;
    };
    QList<QList<Peak3D>> perFrame;
    QList<Peak3D> flat;
    // Intensities 5 and 2000 fall outside 10 to 1000. Frames that end up empty keep their place in
    // perFrame, while flat joins the survivors in frame order.
    selectPeaksInDisplayWindow({{peak(100, 0.2, 0), peak(5, 0.2, 1)}, {peak(2000, 0.2, 2)}, {}, {peak(20, 0.4, 3)}},
                               w, perFrame, flat);
    ASSERT_EQ(perFrame.size(), 4);
    EXPECT_EQ(perFrame[0].size(), 1);
    EXPECT_TRUE(perFrame[1].isEmpty());
    EXPECT_TRUE(perFrame[2].isEmpty());
    ASSERT_EQ(flat.size(), 2);
    EXPECT_EQ(flat[0].id, 0);
    EXPECT_EQ(flat[1].id, 3);
}

TEST(ClosestFrame, NearestWithLowestIndexOnTies)
{
    const QList<double> tilts{0.0, 0.5, 1.0};
    struct Case {
        double angle;
        int frame;
    };
    // 0.25 and 0.75 are exact in binary and so are true ties, going to the lower index; angles
    // beyond the series take the end frame.
    const Case cases[] = {{0.25, 0}, {0.75, 1}, {0.8, 2}, {-30, 0}, {30, 2}, {0.5, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(closestFrameIndex(tilts, c.angle), c.frame) << c.angle;
    EXPECT_EQ(closestFrameIndex({}, 0.0), -1);
}

TEST(RotationAxisLine, DistanceAndAngle)
{
    const QPointF centre(100, 200);
    struct Case {
        double axis;
        QPointF p;
        float distance;
        float angle;
    };
    const double t80 = std::tan(80 * kPi / 180);
    // Image y runs downwards, so an axis at angle a points along (cos a, -sin a). A point 10 to
    // the right of the centre is then 10 sin 30 = 5 from an axis at 30. The line has no direction,
    // so 100 and -80 are the same axis and the angle stays within 0 to 90.
    const Case cases[] = {
        {0, QPointF(130, 200), 0, 0},        // on the axis
        {0, QPointF(100, 150), 50, 90},      // straight above the centre: dx = 0
        {0, QPointF(100, 260), 60, 90},      // straight below
        {45, QPointF(110, 190), 0, 0},       // along (cos 45, -sin 45)
        {45, QPointF(110, 210), float(20 / std::sqrt(2.0)), 90},
        {30, QPointF(110, 200), 5, 30},
        {100, QPointF(100, 150), float(50 * std::sin(10 * kPi / 180)), 10},  // axis taken as -80
        {170, QPointF(101, 200 + t80), 0, 70},  // psi = -80, axis taken as -10
        {-170, QPointF(101, 200 - t80), 0, 70}, // psi = 80, axis taken as 10
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis << " at " << c.p.x() << "," << c.p.y());
        EXPECT_NEAR(angleToAxisLine(centre, c.axis, c.p), c.angle, 1e-3);
        // The two rows at ±170 test the angle alone; their distance column holds no expected
        // value.
        if (c.axis == 170 || c.axis == -170)
            continue;
        EXPECT_NEAR(distanceToAxisLine(centre, c.axis, c.p), c.distance, 1e-3);
    }
}

TEST(FramePlacement, PlacesOnTheNearestFrameOrLeavesTheListAlone)
{
    EwaldGeometry g = exampleGeometry();
    g.rotationAxisAngle = 30;
    const Peak3D mapped = mapOne(peakAt(812, 712), 10, g);

    QList<double> tilts;
    QList<QPointF> shifts;
    // Each frame gets its own shift, so using the wrong frame's shift would show in the position.
    for (int i = 0; i < 30; ++i) {
        tilts.append(i * 1.0);
        shifts.append(QPointF(0.5 * i, -0.25 * i));
    }

    QList<Peak3D> list{mapped};
    list[0].h = 2;
    FramePlacement outcome = placeReflectionsOnFrames(list, tilts, shifts, g);
    ASSERT_EQ(outcome.status, FramePlacement::Placed);
    const Peak3D &r = list[0];
    // tilt receives the crossing angle itself, not the tilt of the chosen frame. 10.5786 is nearer
    // to 11 than to 10, so the reflection moves to frame 11 although it was mapped at 10.
    EXPECT_NEAR(r.tilt, 10.5786, 1e-3);
    EXPECT_EQ(r.frame, 11);
    EXPECT_EQ(r.h, 2);
    EXPECT_EQ(r.xCentred, mapped.xCentred);

    // The frame point, rotated onto the reciprocal axes, lies on the line
    // from the sphere centre through rotationAboutX(-tilt) * xyz.
    const double dx = (r.x - g.beamCenterX - shifts[11].x()) * g.pixelSize;
    const double dy = (r.y - g.beamCenterY - shifts[11].y()) * g.pixelSize;
    // Undoes the placement: with centre and shift removed and pixels scaled, the axis rotation
    // brings the frame point back to reciprocal axes.
    const Vec3D v = rotationAboutZ(30) * Vec3D(float(dx), float(dy), 0);
    const Vec3D s = rotationAboutX(-r.tilt) * mapped.xyz;
    const double c = 1 / g.wavelength;
    const double ax = v.x, ay = v.y, az = -c;
    const double bx = s.x, by = s.y, bz = s.z - c;
    const double cross = std::sqrt(std::pow(ay * bz - az * by, 2) + std::pow(az * bx - ax * bz, 2)
                                   + std::pow(ax * by - ay * bx, 2));
    // Cross product over both lengths is the sine of the angle between the two directions from the
    // sphere centre.
    EXPECT_LT(cross / (std::sqrt(ax * ax + ay * ay + az * az) * std::sqrt(bx * bx + by * by + bz * bz)), 1e-6);

    // all or nothing: the second reflection is never cut
    QList<Peak3D> two{mapped, mapped};
    // 90 is longer than the sphere's diameter of 79.7, so no tilt can cut it.
    two[1].xyz = Vec3D(90, 0, 0);
    outcome = placeReflectionsOnFrames(two, tilts, shifts, g);
    EXPECT_EQ(outcome.status, FramePlacement::NotCut);
    EXPECT_EQ(outcome.failedIndex, 1);
    EXPECT_EQ(two[0].x, mapped.x);
    EXPECT_EQ(two[0].frame, mapped.frame);

    // nearest frame beyond the shift corrections
    QList<Peak3D> one{mapped};
    // Five shifts cover frames 0 to 4, but the nearest frame is 11. The angle is still reported,
    // and the reflection is not changed.
    outcome = placeReflectionsOnFrames(one, tilts, shifts.mid(0, 5), g);
    EXPECT_EQ(outcome.status, FramePlacement::FrameOutOfRange);
    EXPECT_EQ(outcome.failedIndex, 0);
    EXPECT_NEAR(outcome.angle, 10.5786, 1e-3);
    EXPECT_EQ(one[0].x, mapped.x);
    // Without tilts there is no nearest frame, which counts as out of range too.
    outcome = placeReflectionsOnFrames(one, {}, shifts, g);
    EXPECT_EQ(outcome.status, FramePlacement::FrameOutOfRange);
}
