// A user's session with the frame viewer: a series of 20 MRC frames is
// opened, stepped through with the keyboard, played back, looked at through
// each palette and at two zoom levels, a reference region is dragged and a
// pixel's value is read with the right button.  The checks are made on what
// the window shows: the pixels of the frame view at the spots.
#include "app/mainwindow.h"
#include "support/gui/spotseries.h"
#include "viewers/baseimgview.h"
#include "viewers/originalimgscene.h"
#include "viewers/paletteset.h"
#include "viewers/textdatawidget.h"
#include "viewers/textitem.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QGraphicsScene>
#include <QImage>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace {

SpotSeries sessionSeries()
{
    SpotSeries s;
    s.width = 256;
    s.height = 256;
    s.spots = {{QPoint(60, 70), 1000}, {QPoint(190, 60), 2400}, {QPoint(90, 200), 600},
               {QPoint(128, 128), 3500, 3}};
    return s;
}

// The byte a float value becomes between the contrast limits: the scale
// 255/(max - min) in single precision, the product truncated into 0..255.
int displayByte(float v, float min, float max)
{
    if (max == min)
        return 0;
    const float scale = 255.0f / (max - min);
    const double t = static_cast<double>(v - min) * scale;
    return t <= 0 ? 0 : (t >= 255 ? 255 : static_cast<int>(t));
}

// The colour the frame view shows at the centre of scene pixel p.
QRgb shownAt(BaseImgView *view, const QImage &grab, QPoint p)
{
    const QPoint at = view->mapFromScene(QPointF(p) + QPointF(0.5, 0.5));
    return grab.pixel(at);
}

void click(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

} // namespace

TEST(FrameViewerSession, StepPlayPaletteZoomSelectAndReadAPixel)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SpotSeries series = sessionSeries();
    const QStringList files = series.write(dir.path(), 20);
    ASSERT_EQ(files.size(), 20);

    MainWindow w;
    w.resize(1500, 1100);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.openFiles(files);
    ASSERT_EQ(w.imageScene->currentImageSize(), QSize(256, 256));

    // Step with the keyboard, jump to the end, play back to the start.
    w.frameSpinBox->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(w.frameSpinBox, Qt::Key_Up);
    EXPECT_EQ(w.frameSlider->value(), 4);
    QTest::keyClick(w.frameSlider, Qt::Key_End);
    EXPECT_EQ(w.frameSpinBox->value(), 20);
    w.playDelayBox->setValue(0);
    click(w.playBackwardButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.playDirection == 0; }, 10000));
    EXPECT_EQ(w.frameSpinBox->value(), 1);
    // Forward to frame 6 and look at it.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(w.frameSpinBox, Qt::Key_Up);
    ASSERT_EQ(w.frameSpinBox->value(), 6);
    const int frame = 5;

    const float min = static_cast<float>(w.contrastMinBox->value());
    const float max = static_cast<float>(w.contrastMaxBox->value());
    ASSERT_LT(min, max);
    QList<QPoint> probes;
    for (const SeriesSpot &s : series.spots)
        probes << s.centre;
    probes << QPoint(5, 5) << QPoint(250, 128);  // background

    w.imageView->centerOn(128, 128);
    for (int palette = 0; palette < 4; ++palette) {
        SCOPED_TRACE(palette);
        click(w.toolBar->widgetForAction(w.paletteActions[palette]));
        QCoreApplication::processEvents();
        ASSERT_EQ(w.imageScene->paletteIndex(), palette);
        const QImage grab = w.imageView->viewport()->grab().toImage();
        const QVector<QRgb> &table = *paletteSet.table(palette);
        for (QPoint p : probes) {
            const int byte = displayByte(series.value(frame, p.x(), p.y()), min, max);
            EXPECT_EQ(QColor(shownAt(w.imageView, grab, p)), QColor(table[byte]))
                << "at " << p.x() << ", " << p.y() << " byte " << byte;
        }
    }
    // Spots brighter than the background stand out in the grey picture.
    click(w.toolBar->widgetForAction(w.paletteActions[0]));
    QImage grab = w.imageView->viewport()->grab().toImage();
    EXPECT_GT(qGray(shownAt(w.imageView, grab, QPoint(190, 60))), qGray(shownAt(w.imageView, grab, QPoint(5, 5))));

    // Zoom in twice: 400 %, each frame pixel four screen pixels wide.
    click(w.toolBar->widgetForAction(w.zoomInAction));
    click(w.toolBar->widgetForAction(w.zoomInAction));
    EXPECT_DOUBLE_EQ(w.imageView->currentScale(), 4);
    w.imageView->centerOn(60, 70);
    QCoreApplication::processEvents();
    grab = w.imageView->viewport()->grab().toImage();
    const QRgb spot = paletteSet.grey[displayByte(series.value(frame, 60, 70), min, max)];
    const QPoint c = w.imageView->mapFromScene(QPointF(60.5, 70.5));
    for (QPoint d : {QPoint(-9, -9), QPoint(9, 9), QPoint(0, 0)})
        EXPECT_EQ(QColor(grab.pixel(c + d)), QColor(spot));
    const QRgb outside = paletteSet.grey[displayByte(series.value(frame, 60, 64), min, max)];
    EXPECT_EQ(QColor(grab.pixel(w.imageView->mapFromScene(QPointF(60.5, 64.5)))), QColor(outside));
    click(w.toolBar->widgetForAction(w.zoomOutAction));
    EXPECT_DOUBLE_EQ(w.imageView->currentScale(), 2);

    // A 128 x 128 reference region, dragged by its middle.
    w.selectionSizeActions[2]->trigger();
    ASSERT_EQ(w.imageScene->currentSelectionRect(), QRectF(64, 64, 128, 128));
    w.imageView->centerOn(128, 128);
    QCoreApplication::processEvents();
    QWindow *window = w.windowHandle();
    const QPoint from = w.imageView->viewport()->mapTo(&w, w.imageView->mapFromScene(QPointF(128, 128)));
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(window, from + QPoint(15, 10));
    QTest::mouseMove(window, from + QPoint(30, 20));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, from + QPoint(30, 20));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.imageScene->currentSelectionRect(), QRectF(79, 74, 128, 128));
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("ROI: 79, 74, 207, 202"));

    // Hold the right button over the brightest spot: its value under the
    // cursor and in the "Text Data" grid.
    w.resizeDocks({w.textDataDock}, {420}, Qt::Horizontal);
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.textDataWidget->isVisible());
    const QPoint beam = w.imageView->viewport()->mapTo(&w, w.imageView->mapFromScene(QPointF(128.5, 128.5)));
    QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, beam);
    QTest::mouseMove(window, beam + QPoint(-1, 0));
    QCoreApplication::processEvents();
    const QString value = QString::number(3500 + 10 * frame);
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Experimental(128, 128): 3,550"));
    ASSERT_TRUE(w.imageScene->infoTextVisible());
    EXPECT_EQ(w.imageScene->infoTextItem()->text(), QStringLiteral("I=3,550\n(128, 128)"));
    bool found = false;
    for (QGraphicsItem *item : w.textDataWidget->gridScene()->items()) {
        auto *cell = static_cast<TextItem *>(item);
        if (cell->text().trimmed() == value) {
            found = true;
            EXPECT_EQ(cell->textColor(),
                      QColor(paletteSet.rainbow[displayByte(3550, min, max)]));
        }
    }
    EXPECT_TRUE(found) << "no cell shows " << value.toStdString();

    const QString artifacts = QStringLiteral(TESRAP_ARTIFACT_DIR);
    QDir().mkpath(artifacts);
    EXPECT_TRUE(w.grab().save(artifacts + QStringLiteral("/frame_viewer_session.png")));
    QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, beam + QPoint(-1, 0));
}
