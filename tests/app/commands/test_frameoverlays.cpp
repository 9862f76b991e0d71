// What the window draws over the frame: markers, hkl labels, the
// rotation-axis line and the mask polygons, and the context menu of a right
// click on the frame view.
#include "app/mainwindow.h"
#include "support/gui/sharedwindow.h"
#include "viewers/baseimgview.h"
#include "viewers/markitem.h"
#include "viewers/originalimgscene.h"
#include "viewers/textitem.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGraphicsLineItem>
#include <QGraphicsPolygonItem>
#include <QMenu>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

namespace {

// The tests share one window, so what one of them changes is still there for the next. SetUp()
// restores the frame, file list, shift and axis check box; a test that changes other state, such
// as the space group or the masks, has to put it back itself.
class FrameOverlays : public SharedWindowTest<FrameOverlays>
{
protected:
    void SetUp() override
    {
        MainWindow &w = *window;
        // The old frame goes first, so that the list holds exactly one image after the push. The
        // window's list keeps the raw pointer.
        w.releaseFrameImages();
        auto *frame = new CImgObj<float>;
        ASSERT_TRUE(frame->resize(100, 80));
        frame->setZero();
        w.series.frameImages.push_back(frame);
        // The path need not exist, because the image is already in memory and the overlays need
        // only a list entry for the frame.
        w.series.frameFiles = QStringList{QStringLiteral("/nowhere/a.mrc")};
        w.setImageIndexRange(1);
        w.shifts.shiftCorrections = {QPointF(0, 0)};
        // The axis test ends with the box ticked. Qt signals a check box only when its state
        // changes, so it must start unticked for the next tick to draw the line.
        w.showRotationAxisCheck->setChecked(false);
    }
};

} // namespace

TEST(LineIntersection, InfiniteLinesAndParallels)
{
    QPointF at(-1, -1);
    // The lines are treated as endless: the first segment stops at (1, 1), but its extension y = x
    // meets y = 10 at x = 10. The result 2 stands for a crossing and 0 for parallels.
    EXPECT_EQ(lineIntersection(QLineF(0, 0, 1, 1), QLineF(0, 10, 10, 10), &at), 2);
    EXPECT_EQ(at, QPointF(10, 10));  // beyond both segments
    EXPECT_EQ(lineIntersection(QLineF(0, 0, 1, 0), QLineF(5, 3, 9, 3), &at), 0);
    EXPECT_EQ(at, QPointF(10, 10));  // not written
}

// Qt relies on boundingRect() to know what to redraw. Anything painted outside it can leave traces
// when a marker moves or is removed, so the rectangle must include half the pen width.
TEST(MarkItems, PaintStaysInsideTheBoundingRect)
{
    for (float size : {0.0f, 5.0f, 10.0f}) {
        CrossItem cross;
        cross.setSize(size);
        cross.setPenWidth(1);
        const QRectF r = cross.boundingRect();
        // The arms reach size to either side of 0.5, and a pen of width 1 adds half a pixel. For
        // size 5 that spans -5 to 6.
        EXPECT_TRUE(r.contains(QRectF(QPointF(0.5 - size - 0.5, 0.5 - size - 0.5), QPointF(size + 1, size + 1))));
        CircleItem circle;
        circle.setSize(size);
        circle.setPenWidth(1);
        // The circle's outline for size 5 starts at -5 and is 11 wide, thus ends at 6; with half
        // the pen on each side the painted area runs from -5.5 to 6.5.
        const double a = int(-size), b = int(2 * size + 1);
        EXPECT_TRUE(circle.boundingRect().contains(QRectF(a - 0.5, a - 0.5, b + 1, b + 1))) << size;
    }
}

TEST_F(FrameOverlays, RotationAxisLineAcrossTheFrame)
{
    MainWindow &w = *window;
    // The beam centre is set through its boxes and taken into the members
    // by the exchange, as every command does; the frame's shift moves the
    // beam off the frame.
    struct Case {
        const char *name;
        QPointF beam, shift;
        double angle;
        bool shown;
        QLineF line;
    };
    // The frame is 100 by 80 with y pointing down, and the line passes through beam plus shift. At
    // 45 degrees through (50, 40) the points satisfy x + y = 90, which gives (90, 0) and (10, 80).
    // In the last case the beam is at (-50, -50), so x + y = -100 meets no edge. A horizontal line
    // is shown even at y = -20, above the frame.
    const Case cases[] = {
        {"0 degrees", {40, 30}, {0, 0}, 0, true, QLineF(0, 30, 100, 30)},
        {"180 degrees, beam above the frame", {40, 30}, {0, -50}, 180, true, QLineF(0, -20, 100, -20)},
        {"90 degrees", {40, 30}, {0, 0}, 90, true, QLineF(40, 0, 40, 80)},
        {"through a corner", {40, 40}, {0, 0}, 45, true, QLineF(80, 0, 0, 80)},
        {"45 degrees", {50, 40}, {0, 0}, 45, true, QLineF(90, 0, 10, 80)},
        {"misses the frame", {40, 30}, {-90, -80}, 45, false, QLineF()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w.beamCenterXBox->setValue(c.beam.x());
        w.beamCenterYBox->setValue(c.beam.y());
        w.syncParameters(true);
        w.shifts.shiftCorrections = {c.shift};
        w.rotationAxisBox->setValue(c.angle);
        // Ticked last, because this draws the line from the beam, shift and angle set above.
        w.showRotationAxisCheck->setChecked(true);
        EXPECT_EQ(w.rotationAxisLine->isVisible(), c.shown);
        if (c.shown) {
            EXPECT_NEAR(w.rotationAxisLine->line().x1(), c.line.x1(), 1e-9);
            EXPECT_NEAR(w.rotationAxisLine->line().y1(), c.line.y1(), 1e-9);
            EXPECT_NEAR(w.rotationAxisLine->line().x2(), c.line.x2(), 1e-9);
            EXPECT_NEAR(w.rotationAxisLine->line().y2(), c.line.y2(), 1e-9);
        }
        // Besides checking that the line hides, this makes the tick in the next case a change of
        // state again.
        w.showRotationAxisCheck->setChecked(false);
        EXPECT_FALSE(w.rotationAxisLine->isVisible());
    }
    const QPen pen = w.rotationAxisLine->pen();
    EXPECT_EQ(pen.color(), QColor(Qt::cyan));
    EXPECT_EQ(pen.style(), Qt::DashLine);
    EXPECT_EQ(w.rotationAxisLine->zValue(), 300);

    // without a shift for the frame shown, or without a frame: hidden
    w.beamCenterXBox->setValue(40);
    w.beamCenterYBox->setValue(30);
    w.syncParameters(true);
    w.shifts.shiftCorrections = {QPointF(0, 0)};
    w.rotationAxisBox->setValue(0);
    w.showRotationAxisCheck->setChecked(true);
    ASSERT_TRUE(w.rotationAxisLine->isVisible());
    w.shifts.shiftCorrections.clear();
    // Changing the member sends no signal, so the redraw has to be asked for by hand. The same
    // holds for the new shift and the released frame below.
    w.showRotationAxisLine();
    EXPECT_FALSE(w.rotationAxisLine->isVisible());
    // The beam at (40, 30) moves to (42, 33). For a horizontal line only the y part matters, which
    // gives y = 33 over the full width.
    w.shifts.shiftCorrections = {QPointF(2, 3)};
    w.showRotationAxisLine();
    EXPECT_EQ(w.rotationAxisLine->line(), QLineF(0, 33, 100, 33));
    w.releaseFrameImages();
    w.showRotationAxisLine();
    EXPECT_FALSE(w.rotationAxisLine->isVisible());
}

TEST_F(FrameOverlays, HklLabelsTheirTextAndColours)
{
    MainWindow &w = *window;
    ASSERT_TRUE(w.cell.spaceGroup.setNumber(4));  // P 2_1: 0k0 with k odd absent
    // Indexed by peak id: id 0 was recorded on frame 0, the one shown, and id 1 on frame 3. Id 7
    // lies past the end of the list and must be coloured as a peak from elsewhere, not read out of
    // range.
    w.peaks.peakFrameById = {0, 3};
    auto peak = [](double h, double k, double l, int id) {
        Peak3D p;
        p.h = h;
        p.k = k;
        p.l = l;
        p.id = id;
        p.x = 10 + id;
        p.y = 20;
        return p;
    };
    // The indices of -0.5 and 0.5 check the rounding: halves go away from zero, to -1 and 1, where
    // adding 0.5 and truncating would turn -0.5 into 0.
    const QList<Peak3D> peaks = {peak(-0.5, 2, 1, 0), peak(0.5, 2, 1, 1), peak(0, 1, 0, 0), peak(0, 1, 0, 1),
                                 peak(1, 1, 1, 7)};
    w.drawPeakHklLabels(peaks);
    ASSERT_EQ(w.hklLabels.size(), 5);
    const struct {
        const char *text;
        QColor colour;
    } expected[] = {
        {"-1,2,1", QColor(0xFF, 0, 0)},      // on the frame shown (frame 0)
        {"1,2,1", QColor(Qt::green)},         // recorded on frame 3
        {"0,1,0", QColor(Qt::magenta)},       // on this frame, absent
        {"0,1,0", QColor(Qt::darkCyan)},      // elsewhere, absent
        {"1,1,1", QColor(Qt::green)},         // id outside the table
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(w.hklLabels[i]->text(), QString::fromUtf8(expected[i].text)) << i;
        EXPECT_EQ(w.hklLabels[i]->textColor(), expected[i].colour) << i;
        EXPECT_EQ(w.hklLabels[i]->zValue(), 200);
        EXPECT_EQ(w.hklLabels[i]->scene(), w.imageScene);
    }
    EXPECT_EQ(w.hklLabels[1]->pos(), QPointF(11, 20));

    // "Show Peak Labels" draws the indexed peaks of the frame shown, when
    // there is a list for every frame
    w.peaks.indexedPeaksPerFrame = {{peak(1, 2, 3, 0), peak(3, 2, 1, 0)}};
    w.showPeakLabelsAction->setChecked(true);
    EXPECT_EQ(w.hklLabels.size(), 2);
    // Two lists for one frame no longer match, so no labels are drawn at all, although the list
    // for the frame shown is still there.
    w.peaks.indexedPeaksPerFrame.append(QList<Peak3D>());
    w.showPeakText();
    EXPECT_TRUE(w.hklLabels.isEmpty());
    w.peaks.indexedPeaksPerFrame.removeLast();
    w.showPeakText();
    EXPECT_EQ(w.hklLabels.size(), 2);
    w.showPeakLabelsAction->setChecked(false);
    EXPECT_TRUE(w.hklLabels.isEmpty());
    // SetUp() does not reset the indexed peaks or the space group, so they are put back here for
    // the tests that follow in the same window.
    w.peaks.indexedPeaksPerFrame.clear();
    w.cell.spaceGroup.setNumber(1);
}

TEST_F(FrameOverlays, MarkersReplaceTheirListAndAnEmptyListOnlyClears)
{
    MainWindow &w = *window;
    w.drawCrossMarkers({QPointF(3, 4), QPointF(50, 60)}, Qt::yellow, 7);
    ASSERT_EQ(w.crossMarkers.size(), 2);
    EXPECT_EQ(w.crossMarkers[1]->pos(), QPointF(50, 60));
    EXPECT_EQ(w.crossMarkers[1]->markPen().color(), QColor(Qt::yellow));
    EXPECT_EQ(w.crossMarkers[1]->markSize(), 7);
    // Counting the scene's items shows that the old markers leave the scene itself; an emptied
    // list alone could still leave them drawn.
    const int items = w.imageScene->items().size();
    w.drawCrossMarkers({}, Qt::green, 5);
    EXPECT_TRUE(w.crossMarkers.isEmpty());
    EXPECT_EQ(w.imageScene->items().size(), items - 2);

    w.drawCircleMarkers({QPointF(8, 9)});
    ASSERT_EQ(w.circleMarkers.size(), 1);
    // Called with positions only, the circles take the window radius as their size and green as
    // their colour.
    EXPECT_EQ(w.circleMarkers[0]->markSize(), w.params.windowRadius);
    EXPECT_EQ(w.circleMarkers[0]->markPen().color(), QColor(Qt::green));
    w.clearCircleMarkers();
    EXPECT_TRUE(w.circleMarkers.isEmpty());
}

TEST_F(FrameOverlays, MaskPolygonsListedHiddenAndShownByTheirCheckBox)
{
    MainWindow &w = *window;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.msk"));
    {
        // The inner block matters: its end flushes the stream and closes the file, so the loader
        // below reads complete contents.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream out(&file);
        // Each line holds a polygon number, x and y. The first polygon zigzags through (10, 10),
        // (11, 13), (12, 10) and (13, 13); the second has seven points, and the table's first
        // column shows these counts.
        for (int i = 0; i < 4; ++i)
            out << "1 " << 10 + i << " " << 10 + 3 * (i % 2) << "\n";
        for (int i = 0; i < 7; ++i)
            out << "2 " << 50 + i << " " << 40 + 5 * (i % 3) << "\n";
    }
    ASSERT_TRUE(w.loadMaskIntoTable(path));
    ASSERT_EQ(w.maskTable->rowCount(), 2);
    EXPECT_EQ(w.maskTable->item(0, 0)->text(), QStringLiteral("4"));
    EXPECT_EQ(w.maskTable->item(1, 0)->text(), QStringLiteral("7"));
    EXPECT_EQ(w.maskTable->item(1, 0)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_FALSE(w.showMaskCheck->isChecked());
    ASSERT_EQ(w.maskItems.size(), 2);
    for (QGraphicsPolygonItem *item : w.maskItems) {
        EXPECT_FALSE(item->isVisible());
        EXPECT_EQ(item->zValue(), 300);
        EXPECT_EQ(item->pen().color(), QColor(Qt::yellow));
        EXPECT_EQ(item->brush().color(), QColor(255, 255, 0, 32));
    }
    EXPECT_EQ(w.maskItems[1]->polygon().size(), 7);
    w.showMaskCheck->setChecked(true);
    EXPECT_TRUE(w.maskItems[0]->isVisible() && w.maskItems[1]->isVisible());
    // a file that gives no mask changes nothing
    EXPECT_FALSE(w.loadMaskIntoTable(dir.filePath(QStringLiteral("none.msk"))));
    EXPECT_EQ(w.maskItems.size(), 2);
    EXPECT_EQ(w.maskTable->rowCount(), 2);
    // Clearing also unticks the box, so the next mask loaded starts hidden, and the shared window
    // is left without polygons.
    w.clearPeakHuntingMask();
    EXPECT_TRUE(w.maskItems.isEmpty());
    EXPECT_FALSE(w.showMaskCheck->isChecked());
}

TEST(FrameViewContextMenu, OpensOnTheReleaseOfARightClickOnly)
{
    MainWindow w;
    // This test uses a window of its own because it must be on screen: the mouse events and the
    // popup need an exposed window with a laid-out viewport.
    w.resize(1200, 900);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.imageView->actions().contains(w.showPeakLabelsAction));
    QWidget *viewport = w.imageView->viewport();
    const QPoint at = viewport->rect().center();

    // held and moved: the pixel read-out, no menu
    QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, at);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    QTest::mouseMove(viewport, at + QPoint(3, 2));
    QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, at + QPoint(3, 2));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // a click: the menu with "Show Peak Labels" opens on the release
    QStringList shown;
    // Queued before the click because an open menu can run its own event loop and hold up the
    // release call. The callback notes the entries and closes the menu, so the test can go on.
    // With no menu open the cast gives null, the list stays empty and the final check fails.
    QTimer::singleShot(0, [&shown] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            for (QAction *a : menu->actions())
                shown << a->text();
            menu->close();
        }
    });
    QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, at);
    QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, at);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Show Peak Labels")});
}
