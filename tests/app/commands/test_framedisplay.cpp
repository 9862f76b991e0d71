// The main window's frame view: contrast, automatic contrast range, zoom,
// palette, selection size, status texts, the mouse read-out, the file table
// and the auto-play controls.
#include "app/mainwindow.h"
#include "image/imgobj.h"
#include "viewers/baseimgview.h"
#include "viewers/originalimgscene.h"
#include "viewers/paletteset.h"
#include "viewers/selrectitem.h"
#include "viewers/tabwidget.h"
#include "viewers/textdatawidget.h"
#include "viewers/textitem.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

namespace {

// A window holding one loaded frame, as after a frame was shown.
CImgObj<float> *addFrame(MainWindow &w, int width, int height, float value = 0)
{
    // The window's series gets the raw pointer and no test deletes it. The returned pointer serves
    // for writing single pixels afterwards.
    auto *frame = new CImgObj<float>();
    frame->resize(width, height);
    for (int i = 0; i < width * height; ++i)
        frame->data()[i] = value;
    // The frame goes straight into the series without a load, so nothing is drawn yet. A test that
    // needs the picture calls refreshImageView() or changes a contrast box.
    w.series.frameImages.push_back(frame);
    return frame;
}

// Looks up the display image at the scene's current index. It needs a picture drawn before the
// call, and it is called again after a redraw instead of keeping the earlier result.
const CImgObj<unsigned char> &shown(MainWindow &w)
{
    return *w.imageScene->displayImages().at(static_cast<std::size_t>(w.imageScene->currentIndex()));
}

QString status(MainWindow &w)
{
    return w.statusBar()->currentMessage();
}

} // namespace

TEST(FrameDisplay, ViewAndDockInTheWindow)
{
    MainWindow w;
    EXPECT_EQ(w.tabWidget->widget(0), w.imageView);
    EXPECT_EQ(w.tabWidget->tabText(0), QStringLiteral("Experimental"));
    EXPECT_EQ(w.imageView->scene(), w.imageScene);
    EXPECT_EQ(w.imageScene->backgroundBrush().color(), QColor(Qt::lightGray));
    EXPECT_EQ(w.imageView->dragMode(), QGraphicsView::ScrollHandDrag);
    EXPECT_FALSE(w.imageView->acceptDrops());
    EXPECT_EQ(w.imageScene->selectionPresets().size(), 6);
    EXPECT_EQ(w.imageScene->selectionPresets().at(5).size(), QSizeF(1024, 1024));

    ASSERT_NE(w.textDataDock, nullptr);
    EXPECT_EQ(w.textDataDock->objectName(), QStringLiteral("Text Data"));
    EXPECT_EQ(w.textDataDock->widget(), w.textDataWidget);
    EXPECT_EQ(w.dockWidgetArea(w.textDataDock), Qt::BottomDockWidgetArea);
    EXPECT_EQ(w.textDataDock->toggleViewAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+T")));
    // The menu holds the dock's own toggle action, so its check mark follows the dock when the
    // dock is closed by other means.
    EXPECT_TRUE(w.windowMenu->actions().contains(w.textDataDock->toggleViewAction()));
}

TEST(FrameDisplay, ContrastBoxesRedrawTheFrame)
{
    MainWindow w;
    CImgObj<float> *frame = addFrame(w, 3, 1);
    // The three levels are the lower limit, the middle and the upper limit of the contrast range
    // set below.
    frame->data()[0] = 0;
    frame->data()[1] = 50;
    frame->data()[2] = 100;
    w.contrastMinBox->setValue(0);
    w.contrastMaxBox->setValue(100);
    ASSERT_EQ(w.imageScene->displayImages().size(), 1u);
    // Each value is scaled by 255 / (100 - 0) and cut to a whole number: 50 gives 127.5 and so
    // 127.
    const unsigned char *bytes = shown(w).data();
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 127);
    EXPECT_EQ(bytes[2], 254);  // the scale 255/100 in single precision lies just below 2.55

    // Equal limits show every pixel as 0.
    w.contrastMaxBox->setValue(0);
    bytes = shown(w).data();
    // The OR of the three bytes is 0 exactly when all of them are 0.
    EXPECT_EQ(bytes[0] | bytes[1] | bytes[2], 0);
}

TEST(FrameDisplay, AutomaticContrastRange)
{
    // The first minimum works out as 101 - 149.85 = -48.85, below the darkest pixel. In the
    // uniform frame the range has no width, so the 15 % adds nothing and both limits are 42.
    const struct {
        const char *name;
        float common;
        int outliers;
        float outlier;
        double min, max;
    } cases[] = {
        // 9980 pixels at 100 and 20 at 1100: 1000 bins of width 1; the top
        // level is the last bin's upper edge, the bottom level the first
        // bin's, and the minimum goes 15 % of the range lower.
        {"twenty bright pixels", 100, 20, 1100, 101 - 999 * 0.15, 1100},
        {"uniform frame", 42, 0, 0, 42, 42},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        CImgObj<float> *frame = addFrame(w, 100, 100, c.common);
        // A step of 37 spreads the outliers over the frame. The last of the twenty lands at index
        // 703, well inside the 10000 pixels, and no index repeats, so the count is exact.
        for (int i = 0; i < c.outliers; ++i)
            frame->data()[i * 37] = c.outlier;
        w.autoContrastRange();
        EXPECT_NEAR(w.contrastMinBox->value(), c.min, 0.005);
        EXPECT_NEAR(w.contrastMaxBox->value(), c.max, 0.005);
        // The boxes are set with their connections down: nothing redrew.
        EXPECT_TRUE(w.imageScene->displayImages().empty());
    }

    // With no frame loaded there is nothing to measure, and the box must keep the value it had.
    MainWindow none;
    none.contrastMaxBox->setValue(7);
    none.autoContrastRange();
    EXPECT_EQ(none.contrastMaxBox->value(), 7);
}

TEST(FrameDisplay, ZoomPresetsAndClamping)
{
    MainWindow w;
    // The scale doubles with each index, as 2^(index - 3): index 0 is 0.125, index 3 is 1 and
    // index 6 is 8. Requests beyond either end are held at 0 or 6. The list starts at 99 and then
    // jumps to -1, so the early cases have to move the view.
    const struct {
        int request, index;
        double scale;
    } cases[] = {{99, 6, 8}, {-1, 0, 0.125}, {2, 2, 0.5}, {3, 3, 1}, {6, 6, 8}, {7, 6, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        w.updateScale(c.request);
        EXPECT_EQ(w.zoomIndex, c.index);
        EXPECT_EQ(w.zoomCombo->currentIndex(), c.index);
        EXPECT_DOUBLE_EQ(w.imageView->currentScale(), c.scale);
    }

    // From 100 % one step in gives 2. Two steps out then pass 1 and end at 0.5.
    w.updateScale(3);
    w.zoomInAction->trigger();
    EXPECT_DOUBLE_EQ(w.imageView->currentScale(), 2);
    w.zoomOutAction->trigger();
    w.zoomOutAction->trigger();
    EXPECT_DOUBLE_EQ(w.imageView->currentScale(), 0.5);
    // Choosing an entry in the combo box must zoom by itself, without a call of updateScale().
    w.zoomCombo->setCurrentIndex(5);
    EXPECT_DOUBLE_EQ(w.imageView->currentScale(), 4);

    // The wheel over the frame steps the zoom.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // The viewport, not the view, is what receives wheel events in a scroll area. sendEvent()
    // delivers at once, so the result can be checked without running the event loop. One notch of
    // -120 steps down from index 5 to 4.
    QCoreApplication::sendEvent(w.imageView->viewport(), &wheel);
    EXPECT_EQ(w.zoomIndex, 4);
    EXPECT_DOUBLE_EQ(w.imageView->currentScale(), 2);
    // The selection outline stays one screen pixel wide.
    EXPECT_DOUBLE_EQ(w.imageScene->selectionItem()->pen().widthF(), 0.5);
}

TEST(FrameDisplay, PaletteActionsActOnTheFrameTabOnly)
{
    MainWindow w;
    addFrame(w, 4, 4);
    w.refreshImageView();
    w.paletteActions[2]->trigger();
    EXPECT_EQ(w.imageScene->paletteIndex(), 2);
    EXPECT_TRUE(w.paletteActions[2]->isChecked());
    w.paletteActions[1]->trigger();
    EXPECT_EQ(w.imageScene->paletteIndex(), 1);

    // The tab widget takes ownership of the page, so it is not deleted here.
    auto *other = new QWidget;
    w.tabWidget->addTab(other, QStringLiteral("other"));
    w.tabWidget->setCurrentWidget(other);
    // While another tab is in front the scene keeps palette 1, and coming back to the frame tab
    // does not apply the choice made meanwhile.
    w.paletteActions[3]->trigger();
    EXPECT_EQ(w.imageScene->paletteIndex(), 1);
    w.tabWidget->setCurrentWidget(w.imageView);
    EXPECT_EQ(w.imageScene->paletteIndex(), 1);
    // Not a palette action: grey.
    QAction stray(nullptr);
    // The frame tab is in front again here, otherwise the call would not reach the scene's
    // palette.
    w.paletteChanged(&stray);
    EXPECT_EQ(w.imageScene->paletteIndex(), 0);
}

TEST(FrameDisplay, SelectionSizeAndItsStatusText)
{
    MainWindow w;
    addFrame(w, 2048, 1500);
    w.refreshImageView();
    // Each preset appears centred; the status text follows every move.
    const struct {
        // The same number picks the action and is the index the scene reports afterwards. In these
        // cases 1 stands for 64 pixels a side, 3 for 256 and 5 for 1024.
        int action;
        QRectF centred;
        QPointF movedTo;
        const char *roi;
    } cases[] = {
        {3, {896, 622, 256, 256}, {1000.7, 700.2}, "ROI: 872, 572, 1128, 828"},
        {5, {512, 238, 1024, 1024}, {1100, 800}, "ROI: 588, 288, 1612, 1312"},
        {1, {992, 718, 64, 64}, {40, 40}, "ROI: 8, 8, 72, 72"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.roi);
        w.selectionSizeActions[c.action]->trigger();
        EXPECT_EQ(w.imageScene->selectionRectIndex(), c.action);
        // The centred corner is half of what the frame leaves over: for 256 pixels in 2048 x 1500
        // that is (1792 / 2, 1244 / 2) = (896, 622).
        EXPECT_EQ(w.imageScene->currentSelectionRect(), c.centred);
        // The item's position is the centre of the rectangle, and the text gives left, top, right
        // and bottom cut to whole pixels. For x = 1000.7 and 256 pixels the edges are 872.7 and
        // 1128.7, shown as 872 and 1128.
        w.imageScene->selectionItem()->setPos(c.movedTo);
        EXPECT_EQ(status(w), QString::fromLatin1(c.roi));
    }
    // Moved by the user past the bottom-right corner.
    w.imageScene->selectionItem()->setPos(5000, 5000);
    EXPECT_EQ(status(w), QStringLiteral("ROI: 1984, 1436, 2048, 1500"));  // a list: no grouping
    // The centre is held at (2016.5, 1468.5), so the corner keeps a half that the status text
    // above drops.
    EXPECT_EQ(w.imageScene->currentSelectionRect(), QRectF(1984.5, 1436.5, 64, 64));

    // Preset 0 is the empty one: choosing it leaves a rectangle of no size at the origin.
    w.selectionSizeActions[0]->trigger();
    EXPECT_EQ(w.imageScene->selectionRectIndex(), 0);
    EXPECT_EQ(w.imageScene->currentSelectionRect(), QRectF(0, 0, 0, 0));
}

TEST(FrameDisplay, MouseReadOut)
{
    MainWindow w;
    CImgObj<float> *frame = addFrame(w, 1200, 40);
    // Pixels lie row after row, so the index is y * width + x. The second pixel has a column above
    // 999, which would show a grouping separator if the pair were formatted as numbers of the
    // locale.
    frame->data()[20 * 1200 + 10] = 12.5f;
    frame->data()[30 * 1200 + 1100] = 12345.5f;
    w.refreshImageView();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    const struct {
        // Positions are cut, not rounded, to the pixel they fall in: 20.9 is still row 20.
        QPointF at;
        const char *text;
    } cases[] = {
        {{10.2, 20.9}, "Experimental(10, 20): 12.5"},
        // the pair without grouping, the value alone keeps it
        {{1100.5, 30.5}, "Experimental(1100, 30): 12,345.5"},
        {{0, 0}, "Experimental(0, 0): 0"},
    };
    for (const auto &c : cases) {
        w.mouseMoving(c.at);
        EXPECT_EQ(status(w), QString::fromLatin1(c.text));
    }
    // German: the decimal comma, the pair still ungrouped
    const QLocale english;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    w.mouseMoving(QPointF(1100.5, 30.5));
    // The default locale belongs to the whole process, so it is put back before anything else is
    // formatted or tested.
    QLocale::setDefault(english);
    EXPECT_EQ(status(w), QStringLiteral("Experimental(1100, 30): 12.345,5"));
    // Puts a known text in the status bar for the loop below to find unchanged.
    w.mouseMoving(QPointF(0, 0));
    // Outside the frame the last text stays.
    for (QPointF outside : {QPointF(-0.5, 3), QPointF(1200, 3), QPointF(3, 40)}) {
        // The frame covers 0 up to but not including its width and height, so 1200 and 40 are
        // already outside. -0.5 must be refused before it is cut to a whole number, which would
        // make it column 0.
        w.mouseMoving(outside);
        EXPECT_EQ(status(w), QStringLiteral("Experimental(0, 0): 0"));
    }
    // Plain moves write to the status bar alone; the text in the scene belongs to the right
    // button.
    EXPECT_FALSE(w.imageScene->infoTextVisible());

    // The float image no longer matches the picture (a load failed and the
    // scene keeps its old one): nothing is read from it.
    w.releaseFrameImages();
    w.mouseMoving(QPointF(10, 20));
    EXPECT_EQ(status(w), QString());
    // The position (10, 10) lies inside both the new 30 x 20 frame and the 1200 x 40 picture, so
    // it is the difference in size that keeps the value from being read.
    addFrame(w, 30, 20, 1);
    w.mouseMoving(QPointF(10, 10));
    EXPECT_EQ(status(w), QString());

    // Another tab: nothing happens.
    w.statusBar()->showMessage(QStringLiteral("kept"));
    auto *other = new QWidget;
    w.tabWidget->addTab(other, QStringLiteral("other"));
    w.tabWidget->setCurrentWidget(other);
    w.mouseMoving(QPointF(10, 10));
    EXPECT_EQ(status(w), QStringLiteral("kept"));
}

TEST(FrameDisplay, RightButtonShowsTheValueAndFeedsThePixelView)
{
    MainWindow w;
    CImgObj<float> *frame = addFrame(w, 64, 64, 3);
    frame->data()[20 * 64 + 10] = 12.5f;
    w.refreshImageView();
    w.resize(1200, 900);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.updateScale(5);  // 400 %
    // Aims at the middle of the pixel, half a pixel from each edge, so that rounding to screen
    // pixels cannot slip into a neighbour.
    w.imageView->centerOn(QPointF(10.5, 20.5));

    QWindow *window = w.windowHandle();
    const QPoint inView = w.imageView->mapFromScene(QPointF(10.5, 20.5));
    // The mouse events go to the native window, so the point is mapped from scene to viewport and
    // from there to window coordinates.
    const QPoint at = w.imageView->viewport()->mapTo(&w, inView);
    QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, at);
    // At 400 % one screen pixel is a quarter of an image pixel, so this move stays on pixel (10,
    // 20).
    QTest::mouseMove(window, at + QPoint(1, 1));
    QCoreApplication::processEvents();
    EXPECT_EQ(status(w), QStringLiteral("Experimental(10, 20): 12.5"));
    ASSERT_TRUE(w.imageScene->infoTextVisible());
    EXPECT_EQ(w.imageScene->infoTextItem()->text(), QStringLiteral("I=12.5\n(10, 20)"));
    EXPECT_EQ(w.imageScene->infoTextItem()->pos(), QPointF(10, 20));
    EXPECT_EQ(w.imageView->dragMode(), QGraphicsView::NoDrag);
    EXPECT_EQ(w.imageView->viewport()->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(int(w.textDataWidget->currentPosition().x()), 10);
    EXPECT_EQ(int(w.textDataWidget->currentPosition().y()), 20);
    // The shown region is checked only if the text widget is visible; the position above is set in
    // either case.
    if (w.textDataWidget->isVisible())
        EXPECT_TRUE(w.textDataWidget->shownRegion().contains(QPointF(10.5, 20.5)));

    QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, at + QPoint(1, 1));
    // A further move after the release must not bring the info text back.
    QTest::mouseMove(window, at + QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.imageScene->infoTextVisible());
    EXPECT_EQ(w.imageView->dragMode(), QGraphicsView::ScrollHandDrag);
    EXPECT_NE(w.imageView->viewport()->cursor().shape(), Qt::CrossCursor);
}

TEST(FrameDisplay, FileTableRows)
{
    MainWindow w;
    w.series.frameFiles = QStringList{"/data/run/f_001.mrc", "/data/run/f_002.mrc", "/data/run/sub/f_003.mrc"};
    // The third tilt is above 999 to show the grouping in the table.
    w.series.stageTilts = {5, -12.5, 1234.5};
    w.series.beamTilts = {0, 0.126, -0.25};
    w.series.tiltAngles = {5, -12.3756, 1.23456};
    w.fillFileTable();
    ASSERT_EQ(w.fileTable->rowCount(), 3);
    // The columns are the name, stage tilt, beam tilt and tilt angle. The tilts have two decimals
    // and the angle three, padded to six characters; longer numbers such as 1,234.50 simply run
    // wider. Rounding turns 0.126 into 0.13 and -12.3756 into -12.376.
    const char *expected[3][4] = {
        {"f_001.mrc", "  5.00\u00B0", "  0.00\u00B0", " 5.000\u00B0"},
        {"f_002.mrc", "-12.50\u00B0", "  0.13\u00B0", "-12.376\u00B0"},
        {"f_003.mrc", "1,234.50\u00B0", " -0.25\u00B0", " 1.235\u00B0"},
    };
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column) {
            SCOPED_TRACE(testing::Message() << row << ", " << column);
            QTableWidgetItem *item = w.fileTable->item(row, column);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->text(), QString::fromUtf8(expected[row][column]));
            EXPECT_EQ(item->textAlignment(), int(Qt::AlignRight));
        }
    // The working directory is the folder of the first two files, not the subfolder of the last.
    EXPECT_EQ(w.series.workingDir, QStringLiteral("/data/run"));

    QList<QTableWidgetItem *> items;
    // Collects one item for each row, the one holding the file name.
    w.fileTableItems(items);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[2]->text(), QStringLiteral("f_003.mrc"));

    // The tilt lists keep their three values here, so the row count must follow the file names.
    w.series.frameFiles.clear();
    w.fillFileTable();
    EXPECT_EQ(w.fileTable->rowCount(), 0);
}

TEST(FrameDisplay, FrameSelectorsRangeAndPlayStopsAtTheEnds)
{
    MainWindow w;
    w.setImageIndexRange(0);
    EXPECT_FALSE(w.frameSpinBox->isEnabled());
    // A range of 0 disables the selectors but leaves the slider's maximum alone: 20 in a new
    // window, and 3 further down after a range of 3.
    EXPECT_EQ(w.frameSlider->maximum(), 20);
    w.setImageIndexRange(3);
    EXPECT_TRUE(w.frameSpinBox->isEnabled());
    EXPECT_TRUE(w.frameSlider->isEnabled());
    EXPECT_EQ(w.frameSpinBox->maximum(), 3);
    EXPECT_EQ(w.frameSlider->minimum(), 1);
    EXPECT_EQ(w.frameSlider->maximum(), 3);
    w.setImageIndexRange(0);
    EXPECT_FALSE(w.frameSlider->isEnabled());
    EXPECT_EQ(w.frameSlider->maximum(), 3);
    w.setImageIndexRange(3);

    w.playDelayBox->setValue(40);
    // Playing starts on the last frame, so the first step forward has nowhere to go.
    w.frameSpinBox->setValue(3);
    w.playForwardButton->click();
    EXPECT_TRUE(w.playTimer->isActive());
    EXPECT_EQ(w.playTimer->interval(), 40);
    EXPECT_EQ(w.playDirection, 1);
    w.playDelayBox->setValue(0);
    // A change of the delay reaches a timer that is already running.
    EXPECT_EQ(w.playTimer->interval(), 0);
    // Steps are called directly; the test never runs the event loop here, so the timer cannot add
    // steps of its own.
    w.playOneImage();
    EXPECT_FALSE(w.playTimer->isActive());
    EXPECT_EQ(w.playDirection, 0);
    EXPECT_EQ(w.frameSpinBox->value(), 3);

    w.playBackwardButton->click();
    EXPECT_EQ(w.playDirection, -1);
    // Two steps back go from 3 to 2 and to 1. Reaching the end does not stop the play yet: the
    // third step, finding no further frame, does.
    w.playOneImage();
    w.playOneImage();
    EXPECT_EQ(w.frameSpinBox->value(), 1);
    EXPECT_TRUE(w.playTimer->isActive());
    w.playOneImage();
    EXPECT_FALSE(w.playTimer->isActive());
    EXPECT_EQ(w.frameSpinBox->value(), 1);

    // Stopped before any step, so the frame stays at 1 while timer and direction are reset.
    w.playForwardButton->click();
    w.stopPlayButton->click();
    EXPECT_FALSE(w.playTimer->isActive());
    EXPECT_EQ(w.playDirection, 0);
    // Stopped: a stray tick does nothing.
    w.playOneImage();
    EXPECT_EQ(w.frameSpinBox->value(), 1);
}
