// The arithmetic of the 3D view without GL: viewport, view window,
// trackball, rotations, looking along a vector, the axes inset, the pick
// region, the lattice limit, transparency percentages and rotation steps.
#include "viewers/viewgeometry.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QString>

#include <cmath>

namespace VG = ViewGeometry;

namespace {

// The matrix is stored by columns, as in OpenGL: element 4 is in column 1, row 0. Only the
// rotation is applied; the translation in elements 12 to 14 is left out.
Vec3D apply(const float m[16], const Vec3D &p)
{
    return Vec3D(m[0] * p.x + m[4] * p.y + m[8] * p.z, m[1] * p.x + m[5] * p.y + m[9] * p.z,
                 m[2] * p.x + m[6] * p.y + m[10] * p.z);
}

void expectNear(const Vec3D &a, const Vec3D &b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// With a tolerance of 0 the matrices must be equal element by element, which serves to show that
// one was not touched.
void expectSameMatrix(const float a[16], const float b[16], float tolerance = 1e-5f)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a[i], b[i], tolerance) << "element " << i;
}

} // namespace

TEST(ViewGeometry, ViewportIsASquareCentredOnTheWidget)
{
    struct Case {
        int w, h;
        bool square;
        int x, y, width, height;
    };
    // The side of the square is the longer edge of the widget, and the shorter direction sticks
    // out evenly at both ends: (600 - 800) / 2 = -100. Without the square the viewport is the
    // widget itself.
    const Case cases[] = {
        {800, 600, true, 0, -100, 800, 800},
        {600, 800, true, -100, 0, 800, 800},
        {801, 600, true, 0, -100, 801, 801},  // (600 - 801) / 2 truncates toward zero
        {800, 600, false, 0, 0, 800, 600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " square " << c.square);
        const VG::Viewport v = VG::viewport(c.w, c.h, c.square);
        EXPECT_EQ(v.x, c.x);
        EXPECT_EQ(v.y, c.y);
        EXPECT_EQ(v.width, c.width);
        EXPECT_EQ(v.height, c.height);
    }
}

TEST(ViewGeometry, ViewWindowFollowsZoomAndPanWithAFixedDepth)
{
    struct Case {
        float zoom, panX, panY;
        float left, right, bottom, top, factor;
    };
    // Half the width is 2 + zoom, and the factor is 2 / (2 + zoom): a zoom of 2 gives 4 and 0.5. A
    // pan of 1 moves the window the other way, from -2..2 to -3..1.
    const Case cases[] = {
        {0, 0, 0, -2, 2, -2, 2, 1},
        {2, 0, 0, -4, 4, -4, 4, 0.5f},      // zoomed out: points at half size
        {-1, 0, 0, -1, 1, -1, 1, 2},        // zoomed in
        {0, 1, -0.5f, -3, 1, -1.5f, 2.5f, 1},  // centred at (-panX, -panY)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " pan " << c.panX << "," << c.panY);
        const VG::Ortho o = VG::viewWindow(2, c.zoom, c.panX, c.panY);
        EXPECT_FLOAT_EQ(o.left, c.left);
        EXPECT_FLOAT_EQ(o.right, c.right);
        EXPECT_FLOAT_EQ(o.bottom, c.bottom);
        EXPECT_FLOAT_EQ(o.top, c.top);
        // Near and far ignore the zoom, so zooming in does not cut off the front and back of the
        // scene.
        EXPECT_FLOAT_EQ(o.nearZ, -2);
        EXPECT_FLOAT_EQ(o.farZ, 2);
        EXPECT_FLOAT_EQ(VG::zoomFactor(2, c.zoom), c.factor);
    }
    // the lowest zoom offset still leaves a window and a finite factor
    const float lowest = VG::minimumZoomOffset(2);
    // The sum must stay above 0, since it is both the half width of the window and the divisor of
    // the zoom factor.
    EXPECT_GT(2 + lowest, 0);
    EXPECT_TRUE(std::isfinite(VG::zoomFactor(2, lowest)));
}

TEST(ViewGeometry, TrackballDragFromTheCentreToTheRightEdge)
{
    const Vec3D centre = VG::trackball(400, 300, 800, 600);
    const Vec3D edge = VG::trackball(800, 300, 800, 600);
    // The trackball is a unit sphere over the widget: its centre faces the viewer along z, and the
    // middle of the right edge lies on the x axis although the widget is not square.
    expectNear(centre, Vec3D(0, 0, 1));
    expectNear(edge, Vec3D(1, 0, 0));

    // |(1, 0, -1)| * 60 = 84.85 degrees about (0, 1, 0), in front of the
    // current rotation
    float start[16];
    // A start other than the identity is needed, or the product would be the same in either order.
    VG::rotation(30, Vec3D(1, 0, 0), start);
    float m[16];
    std::copy(start, start + 16, m);
    VG::trackballTurn(centre, edge, m);
    float turn[16], expected[16];
    VG::rotation(float(60 * std::sqrt(2.0)), Vec3D(0, 1, 0), turn);
    // The axis is centre x edge = (0, 0, 1) x (1, 0, 0) = (0, 1, 0). As the left factor, the turn
    // acts after the start rotation and so about the axes of the screen.
    VG::multiply(turn, start, expected);
    expectSameMatrix(m, expected);
    EXPECT_NEAR(60 * std::sqrt(2.0), 84.85, 0.01);

    // no movement: a zero axis, no turn
    VG::trackballTurn(edge, edge, m);
    expectSameMatrix(m, expected);
    float zeroAxis[16], unit[16];
    // An axis of length 0 cannot be normalised. The result has to be the identity, whatever the
    // angle, so that a drag without movement does no harm to the matrix.
    VG::rotation(45, Vec3D(0, 0, 0), zeroAxis);
    VG::identity(unit);
    expectSameMatrix(zeroAxis, unit);
}

TEST(ViewGeometry, ViewAlongTurnsTheVectorTowardTheViewer)
{
    float m[16];
    // (1, 0, 0): 90 degrees about (0, -1, 0)
    ASSERT_TRUE(VG::viewAlong(Vec3D(1, 0, 0), m));
    float expected[16];
    // The axis is the vector crossed with +z, (1, 0, 0) x (0, 0, 1) = (0, -1, 0), and the angle is
    // the one between the two.
    VG::rotation(90, Vec3D(0, -1, 0), expected);
    expectSameMatrix(m, expected);
    expectNear(apply(m, Vec3D(1, 0, 0)), Vec3D(0, 0, 1));

    // The lengths differ because only the direction may count. The last two lie along z, where the
    // cross product with z is zero and gives no axis.
    const Vec3D vectors[] = {Vec3D(0, 2, 0), Vec3D(0.3f, -0.5f, 0.8f), Vec3D(-1, -1, -1), Vec3D(0, 0, 3),
                             Vec3D(0, 0, -1)};
    for (const Vec3D &v : vectors) {
        SCOPED_TRACE(testing::Message() << v.x << " " << v.y << " " << v.z);
        ASSERT_TRUE(VG::viewAlong(v, m));
        const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        // the view direction is row 2 of the matrix
        expectNear(Vec3D(m[2], m[6], m[10]), Vec3D(v.x / len, v.y / len, v.z / len));
    }
    // -z: a half turn about x; +z: the identity
    VG::viewAlong(Vec3D(0, 0, -2), m);
    // For -z any axis at right angles would do. Checking that y is reversed pins the choice to x;
    // a half turn about y would leave it as it is.
    expectNear(apply(m, Vec3D(0, 1, 0)), Vec3D(0, -1, 0));
    VG::viewAlong(Vec3D(0, 0, 2), m);
    VG::identity(expected);
    expectSameMatrix(m, expected);

    // a zero vector leaves the matrix alone
    VG::rotation(33, Vec3D(1, 2, 3), m);
    float before[16];
    std::copy(m, m + 16, before);
    // The false return tells the caller that there is no direction to look along.
    EXPECT_FALSE(VG::viewAlong(Vec3D(0, 0, 0), m));
    expectSameMatrix(m, before, 0);
}

TEST(ViewGeometry, ScreenAxisTurnsActOnTheScreenAxes)
{
    struct Case {
        VG::ScreenAxis axis;
        Vec3D from, to;  // eye space, a quarter turn
        Vec3D screenAxis;
    };
    // Each row gives a point, where a quarter turn takes it, and the axis in eye space that
    // explains it. The axis fixes the sense of the turn: about +y, z goes to x.
    const Case cases[] = {
        {VG::Vertical, Vec3D(0, 0, 1), Vec3D(1, 0, 0), Vec3D(0, 1, 0)},    // the front moves right
        {VG::Horizontal, Vec3D(0, 1, 0), Vec3D(0, 0, 1), Vec3D(1, 0, 0)},  // the top comes forward
        {VG::ViewAxis, Vec3D(1, 0, 0), Vec3D(0, 1, 0), Vec3D(0, 0, 1)},    // counter-clockwise
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.axis));
        float m[16];
        VG::identity(m);
        VG::rotateAboutScreenAxis(m, 90, c.axis);
        expectNear(apply(m, c.from), c.to);

        // from any rotation: the same as turning the scene about the screen
        // axis in eye space
        float start[16];
        // From a tilted start the axes of the object and of the screen differ, so a turn
        // multiplied on the wrong side would show here, while the identity above cannot reveal it.
        VG::viewAlong(Vec3D(0.3f, -0.5f, 0.8f), start);
        std::copy(start, start + 16, m);
        VG::rotateAboutScreenAxis(m, 25, c.axis);
        float screenTurn[16], expected[16];
        VG::rotation(25, c.screenAxis, screenTurn);
        VG::multiply(screenTurn, start, expected);
        expectSameMatrix(m, expected);

        // a full turn is the identity up to rounding
        std::copy(start, start + 16, m);
        VG::rotateAboutScreenAxis(m, 360, c.axis);
        expectSameMatrix(m, start);
    }
}

TEST(ViewGeometry, AxesInsetSitsSixtyPixelsFromTheCorner)
{
    // A wide, a tall and a square widget: the viewport overhangs in y, in x and not at all, and
    // the inset must make up for each.
    for (const auto &size : {std::make_pair(800, 600), std::make_pair(600, 800), std::make_pair(500, 500)}) {
        const int w = size.first, h = size.second;
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const VG::Viewport vp = VG::viewport(w, h, true);
        const VG::AxesInset inset = VG::axesInset(w, h, 2);
        const VG::Ortho &o = inset.window;
        // Maps an x of the window to a widget pixel, including the offset of the viewport. At
        // 800x600 the vertical offset is -100, so pixel 60 from the bottom is 160 / 800 = 0.2 of
        // the window height.
        auto pixelX = [&](float x) { return vp.x + (x - o.left) / (o.right - o.left) * vp.width; };
        auto pixelY = [&](float y) { return vp.y + (y - o.bottom) / (o.top - o.bottom) * vp.height; };
        EXPECT_NEAR(pixelX(0), 60, 1e-3);  // from the left edge
        EXPECT_NEAR(pixelY(0), 60, 1e-3);  // from the bottom edge
        // Axes of 50 pixels are shorter than the 60 to the edges, so they stay inside the widget
        // when they point toward the corner.
        EXPECT_NEAR(pixelX(inset.axisLength) - pixelX(0), 50, 1e-3);
    }
}

TEST(ViewGeometry, PickRegionOfABandInGlWindowCoordinates)
{
    // The band runs from its lower right to its upper left corner, so the size must come out
    // positive: |100 - 200| = 100 and |100 - 150| = 50. Its centre is (150, 125).
    const VG::PickRegion square = VG::pickRegion(200, 150, 100, 100, VG::viewport(800, 600, true));
    EXPECT_EQ(square.x, 150);
    // GL counts y from the bottom. Twice the viewport's y plus its height gives back the widget
    // height, 2 * (-100) + 800 = 600, so the overhang of the square cancels out.
    EXPECT_EQ(square.y, 600 - 125);  // 2 * (-100) + 800 - 125
    EXPECT_EQ(square.width, 100);
    EXPECT_EQ(square.height, 50);
    const VG::PickRegion plain = VG::pickRegion(11, 20, 14, 31, VG::viewport(800, 600, false));
    // (11 + 14) / 2 is 12 and (20 + 31) / 2 is 25, both cut down.
    EXPECT_EQ(plain.x, 12);  // integer halves
    EXPECT_EQ(plain.y, 600 - 25);
}

TEST(ViewGeometry, LatticeRangesAreLimitedToAMillionPoints)
{
    struct Case {
        int h, k, l;
        bool limited;
    };
    // A range h stands for -h to h, which is 2h + 1 values. 49 in all three gives 99 cubed =
    // 970299 and passes, 50 gives 101 cubed = 1030301 and does not. The limit is on the product:
    // 1000 alone is only 2001 points.
    const Case cases[] = {{1, 1, 1, false}, {0, 0, 0, false}, {49, 49, 49, false}, {50, 50, 50, true},
                          {1000, 1000, 1000, true}, {1000, 0, 0, false}, {0, 1000, 1000, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << " " << c.k << " " << c.l);
        // The ranges are changed in place, so copies are passed and the case keeps the original
        // values for the comparison below.
        int h = c.h, k = c.k, l = c.l;
        EXPECT_EQ(VG::limitLatticeRange(h, k, l, 1000000), c.limited);
        EXPECT_LE(VG::latticePointCount(h, k, l), 1000000);
        if (!c.limited)
            EXPECT_TRUE(h == c.h && k == c.k && l == c.l);
        else  // not shrunk more than needed: one more step on the smallest range overflows
            EXPECT_GT(VG::latticePointCount(h + 1, k + 1, l + 1), 1000000);
    }
    EXPECT_EQ(VG::latticePointCount(1, 1, 1), 27);
}

TEST(ViewGeometry, TransparencyPercentagesAndOpacities)
{
    struct Case {
        int percent;
        float alpha;
    };
    const Case cases[] = {{35, 0.65f}, {20, 0.8f}, {0, 1.0f}, {100, 0.0f}, {5, 0.95f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_FLOAT_EQ(VG::alphaFromTransparency(c.percent), c.alpha);
        // The way back must return the same percentage, though most of these opacities have no
        // exact float.
        EXPECT_EQ(VG::transparencyFromAlpha(VG::alphaFromTransparency(c.percent)), c.percent);
    }
    // 0.05f is slightly more than 0.05, so 100 * (1 - 0.05f) in double is just under 95. It has to
    // be rounded, as cutting it would give 94.
    EXPECT_EQ(VG::transparencyFromAlpha(0.05f), 95);
}

TEST(ViewGeometry, RotationStepsReadWithTheLocale)
{
    // Both locales are spelled out so that the result does not depend on the settings of the
    // machine.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        const QLocale *locale;
        const char *text;
        bool ok;
        double step;
    };
    // A leading blank is accepted and the decimal sign follows the locale. Empty text, letters and
    // a doubled point are refused.
    const Case cases[] = {
        {&english, "0.5", true, 0.5}, {&english, " 90", true, 90},  {&german, "0,2", true, 0.2},
        {&english, "", false, 0},     {&english, "abc", false, 0}, {&english, "1..5", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The start value -1 is none of the expected results, so the refused texts show that the
        // step is set to 0 and not just left alone.
        double step = -1;
        EXPECT_EQ(VG::parseRotationStep(QString::fromLatin1(c.text), *c.locale, step), c.ok);
        EXPECT_DOUBLE_EQ(step, c.step);
    }
}
