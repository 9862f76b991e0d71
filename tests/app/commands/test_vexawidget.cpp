// The 3D view on screen (under Xvfb with Mesa): drawing where the
// projection puts the points, band selection through the GL selection
// buffer, the mouse modes and the keyboard.
#include "viewers/vexawidget.h"

#include "support/gui/viewprojection.h"
#include "viewers/viewgeometry.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

class VexaWidgetOnScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view = std::make_unique<VexaWidget>(nullptr);
        view->resize(400, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(view->isValid());
        view->setShowCanvasGrid(false);
    }

    // A band from a to b with the given modifiers, released with the same.
    void band(const QPoint &a, const QPoint &b, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        QTest::mousePress(view.get(), Qt::LeftButton, modifiers, a);
        QMouseEvent move(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(view.get(), &move);
        QTest::mouseRelease(view.get(), Qt::LeftButton, modifiers & ~Qt::ControlModifier, b);
    }

    QColor at(const QImage &image, const Vec3D &p) { return image.pixelColor(projectToWidget(*view, p)); }

    std::unique_ptr<VexaWidget> view;
};

} // namespace

TEST_F(VexaWidgetOnScreen, PointsAreDrawnWhereTheProjectionPutsThem)
{
    const QList<Vec3D> positions{Vec3D(0.5f, 0.5f, 0), Vec3D(-1.0f, 0.3f, 0.2f), Vec3D(0.8f, -1.2f, -0.5f)};
    view->setPeaks(peaksAt(positions));
    view->setPointAlpha(1.0f);
    view->insertGroup(1, QStringLiteral("g"), {1}, QColor(0, 255, 0));
    view->selectPoints({2}, false);

    QImage image = paintAndGrab(*view);
    EXPECT_EQ(at(image, positions[0]), QColor(255, 255, 255));
    EXPECT_EQ(at(image, positions[1]), QColor(0, 255, 0));
    EXPECT_EQ(at(image, positions[2]), QColor(255, 0, 0));
    EXPECT_EQ(at(image, Vec3D(-0.5f, -0.5f, 0)), QColor(0, 0, 0));

    // turned, panned and zoomed: the points move with the projection
    view->viewAlong(Vec3D(1, 1, 0.5f));
    view->rotateAboutViewAxis(30);
    float m[16], panX, panY, zoom;
    view->getView(m, panX, panY, zoom);
    view->setView(m, 0.3f, -0.2f, 0.5f);
    image = paintAndGrab(*view);
    for (int i = 0; i < 3; ++i) {
        const QColor c = at(image, positions[i]);
        EXPECT_GT(c.red() + c.green() + c.blue(), 200) << "point " << i;
    }

    // a hidden group's points are not drawn
    view->setGroupVisible(1, false);
    EXPECT_EQ(at(paintAndGrab(*view), positions[1]), QColor(0, 0, 0));
}

TEST_F(VexaWidgetOnScreen, LatticePointsAppearOnlyWithACompleteCellAndTheirFlag)
{
    view->setPeaks({});
    const Vec3D a(0.6f, 0, 0), b(0, 0.6f, 0), c(0, 0, 0.6f);
    const Vec3D corner(0.6f, 0.6f, 0);  // i = j = 1, k = 0
    view->setShowLatticePoints(true);
    view->setUnitCell({a, b});  // two vectors: no cell
    EXPECT_EQ(at(paintAndGrab(*view), corner), QColor(0, 0, 0));
    view->setUnitCell({a, b, c});
    EXPECT_EQ(at(paintAndGrab(*view), corner), QColor(0, 255, 0));
    view->setShowLatticePoints(false);
    EXPECT_EQ(at(paintAndGrab(*view), corner), QColor(0, 0, 0));
    // the a* axis of the lattice lines: red from the origin to a*
    view->setShowLatticeLines(true);
    const QColor axis = at(paintAndGrab(*view), Vec3D(0.3f, 0, 0));
    EXPECT_GT(axis.red(), 200);

    // a huge range is drawn shrunk, not hung on
    view->setLatticeRange(1000, 1000, 1000);
    view->setShowLatticePoints(true);
    int h, k, l;
    EXPECT_TRUE(view->drawnLatticeRange(h, k, l));
    EXPECT_LE(ViewGeometry::latticePointCount(h, k, l), VexaWidget::maxLatticePoints);
    EXPECT_EQ(at(paintAndGrab(*view), corner), QColor(0, 255, 0));
}

TEST_F(VexaWidgetOnScreen, BandSelectsThePointsInsideIt)
{
    // a row of points along x, one of them hidden
    QList<Vec3D> positions;
    for (int i = 0; i < 8; ++i)
        positions << Vec3D(-1.4f + 0.4f * i, 0.2f * (i % 2), 0.1f * i - 0.3f);
    view->setPeaks(peaksAt(positions));
    // turned, panned and zoomed in: the band is taken in screen space
    float turned[16];
    ViewGeometry::rotation(20, Vec3D(0.2f, 1, 0.1f), turned);
    view->setView(turned, 0.2f, -0.1f, -0.4f);
    view->insertGroup(1, QStringLiteral("hidden"), {3}, Qt::blue);
    view->setGroupVisible(1, false);
    QSignalSpy messages(view.get(), &VexaWidget::textMessage);
    QSignalSpy selection(view.get(), &VexaWidget::selectionChanged);

    const QPoint p1 = projectToWidget(*view, positions[1]);
    const QPoint p4 = projectToWidget(*view, positions[4]);
    band(p1 + QPoint(-5, 30), p4 + QPoint(5, -30));
    // points 1..4 lie in the band, point 3 is hidden
    EXPECT_EQ(view->selectedIndices(), (QList<int>{1, 2, 4}));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.takeFirst().at(0).toString(), QStringLiteral("3 selected"));
    EXPECT_EQ(selection.count(), 1);
    EXPECT_EQ(view->pointColor(2), QColor(255, 0, 0));

    // Ctrl and Shift: a band that adds; without Shift a band replaces
    const QPoint p6 = projectToWidget(*view, positions[6]);
    band(p6 + QPoint(-5, -30), p6 + QPoint(5, 30), Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->selectedIndices(), (QList<int>{1, 2, 4, 6}));
    EXPECT_EQ(view->mouseMode(), 0);
    band(p6 + QPoint(-5, -30), p6 + QPoint(5, 30));
    EXPECT_EQ(view->selectedIndices(), QList<int>{6});

    // empty space: 0 selected, the selection emptied, still reported
    selection.clear();
    messages.clear();
    band(QPoint(5, 5), QPoint(20, 20));
    EXPECT_TRUE(view->selectedIndices().isEmpty());
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.takeFirst().at(0).toString(), QStringLiteral("0 selected"));
    EXPECT_EQ(selection.count(), 1);

    // a band without width selects nothing and says nothing
    view->selectPoints({0}, false);
    messages.clear();
    band(p1, p1 + QPoint(0, 40));
    EXPECT_EQ(view->selectedIndices(), QList<int>{0});
    EXPECT_EQ(messages.count(), 0);
}

TEST(VexaWidgetWithoutContext, SettersStoreAndTheFirstPaintUsesThem)
{
    // never shown: no GL context yet, so the setters only store
    VexaWidget view(nullptr);
    view.setBackgroundColor(QColor(0, 0, 96));
    view.setBackgroundColor(QColor());  // invalid: ignored
    view.setLight(true);
    view.setLight(false);
    view.setLightIntensity(15);
    view.setAspectRatio(false);
    view.setPeaks(peaksAt({Vec3D(0, 0, 0)}));
    EXPECT_TRUE(view.pickPoints().isEmpty());
    EXPECT_EQ(view.backgroundColor(), QColor(0, 0, 96));
    EXPECT_FALSE(view.keepSquareViewport());

    view.setShowCanvasGrid(false);
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage image = paintAndGrab(view);
    EXPECT_EQ(image.pixelColor(290, 10), QColor(0, 0, 96));
    // the whole widget is the viewport: the origin in its middle
    EXPECT_EQ(projectToWidget(view, Vec3D(0, 0, 0)), QPoint(150, 99));
    EXPECT_GT(image.pixelColor(150, 99).red(), 150);
    view.setBackgroundColor(QColor(80, 0, 0));
    EXPECT_EQ(paintAndGrab(view).pixelColor(290, 10), QColor(80, 0, 0));
}

TEST_F(VexaWidgetOnScreen, RunningBandIsDrawnAsADashedYellowRectangle)
{
    view->setPeaks({});
    const QPoint a(100, 120), b(300, 260);
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::ControlModifier, a);
    QMouseEvent move(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(view.get(), &move);
    const QImage image = paintAndGrab(*view);
    // along the top edge, dashes: some yellow pixels, some background
    int yellow = 0, dark = 0;
    for (int x = a.x() + 5; x < b.x() - 5; ++x) {
        QColor c = image.pixelColor(x, a.y());
        for (int dy = -1; dy <= 1 && c.red() < 150; ++dy)
            c = image.pixelColor(x, a.y() + dy);
        if (c.red() > 150 && c.green() > 150 && c.blue() < 80)
            ++yellow;
        else if (c.red() < 30)
            ++dark;
    }
    EXPECT_GT(yellow, 50);
    EXPECT_GT(dark, 50);
    // inside the band nothing is drawn
    EXPECT_EQ(image.pixelColor(200, 190), QColor(0, 0, 0));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, b);
    EXPECT_EQ(paintAndGrab(*view).pixelColor(200, a.y()), QColor(0, 0, 0));
}

TEST_F(VexaWidgetOnScreen, PickingOnePointDescribesIt)
{
    QList<Peak3D> list = peaksAt({Vec3D(0.25f, 0.5f, 0.125f), Vec3D(-1, -1, 0)});
    list[0].id = 7;
    list[0].setHKL(1, -2, 0);
    list[0].frame = 4;
    list[0].intensity = 1234.56;
    list[0].dStar = 0.5;
    list[0].x = 512.25f;
    list[0].y = 100.0f;
    view->setPeaks(list);
    QSignalSpy messages(view.get(), &VexaWidget::textMessage);
    const QPoint p = projectToWidget(*view, list[0].xyz);
    band(p - QPoint(6, 6), p + QPoint(6, 6));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(),
              QStringLiteral("ID=7, h.k.l.=(1.00,-2.00,0.00),xyz=[0.25000,0.50000,0.12500]; I=1234.6, d=2.000, "
                             "No.frame=5, xy=(512.25,100)"));
    EXPECT_EQ(view->selectedIndices(), QList<int>{0});
}

TEST_F(VexaWidgetOnScreen, CtrlAMakesAGroupAndDoubleClickClears)
{
    view->setPeaks(peaksAt({Vec3D(0, 0, 0), Vec3D(0.5f, 0, 0), Vec3D(1, 0, 0)}));
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);  // empty selection: nothing
    EXPECT_EQ(view->groupCount(), 1);
    view->selectPoints({0, 2}, false);
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);  // not exactly Ctrl
    EXPECT_EQ(view->groupCount(), 1);
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(view->groupCount(), 2);
    EXPECT_EQ(view->groupMembers().at(1), (QList<int>{0, 2}));
    EXPECT_TRUE(view->selectedIndices().isEmpty());

    view->selectPoints({1}, false);
    QTest::mouseDClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    EXPECT_TRUE(view->selectedIndices().isEmpty());
}

TEST_F(VexaWidgetOnScreen, ZoomAndPanByMouse)
{
    const int h = view->height();
    // right drag down by half the height zooms out by 1.5
    QTest::mousePress(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(100, h / 4));
    QMouseEvent drag(QEvent::MouseMove, QPoint(100, h * 3 / 4), Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &drag);
    QTest::mouseRelease(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(100, h * 3 / 4));
    EXPECT_FLOAT_EQ(view->zoomOffset(), 1.5f);

    // one wheel notch away from the user zooms in by 120 / height
    QWheelEvent wheel(QPointF(200, 200), QPointF(200, 200), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.get(), &wheel);
    EXPECT_NEAR(view->zoomOffset(), 1.5f - 120.0f / float(h), 1e-6);

    // zooming in far stops before the window collapses
    for (int i = 0; i < 100; ++i)
        QCoreApplication::sendEvent(view.get(), &wheel);
    EXPECT_GT(view->halfSize() + view->zoomOffset(), 0);

    // Shift + left drag pans: the scene follows the mouse
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::ShiftModifier, QPoint(100, 100));
    QMouseEvent pan(QEvent::MouseMove, QPoint(140, 120), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(view.get(), &pan);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::ShiftModifier, QPoint(140, 120));
    EXPECT_FLOAT_EQ(view->panX(), 3.0f * 40 / view->width());
    EXPECT_FLOAT_EQ(view->panY(), -3.0f * 20 / h);
    EXPECT_EQ(view->mouseMode(), 0);

    // left drag turns the scene by the trackball
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    QMouseEvent turn(QEvent::MouseMove, QPoint(400, 200), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &turn);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 200));
    float expected[16];
    ViewGeometry::rotation(float(60 * std::sqrt(2.0)), Vec3D(0, 1, 0), expected);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(view->modelView()[i], expected[i], 1e-5) << i;
}

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

TEST_F(VexaWidgetOnScreen, ANewCloudIsFittedInTheOnePaintItAsksFor)
{
    QCoreApplication::processEvents();
    PaintCounter counter;
    view->installEventFilter(&counter);
    const float zoomBefore = view->zoomOffset();
    view->setPeaks(peaksAt({Vec3D(3.0f, 0, 0), Vec3D(0, -2.0f, 1.0f)}));
    ASSERT_TRUE(view->cloudFitPending());
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(view->cloudFitPending());
    EXPECT_NE(view->zoomOffset(), zoomBefore);
    // (the fit happens in that paint, which draws the fitted view)
    EXPECT_EQ(counter.paints, 1);
    view->removeEventFilter(&counter);
}
