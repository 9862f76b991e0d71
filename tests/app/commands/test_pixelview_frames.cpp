// The "Text Data" grid follows the frame shown in the window: the values
// and colours of the current frame and its display image, also for frames
// stepped to and contrast changed while the dock was hidden.
#include "app/mainwindow.h"
#include "support/gui/spotseries.h"
#include "viewers/originalimgscene.h"
#include "viewers/paletteset.h"
#include "viewers/textdatawidget.h"
#include "viewers/textitem.h"

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QGraphicsScene>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every value cell of the grid against the frame's value and display byte
// at its pixel; returns how many cells were checked.
int checkGrid(MainWindow &w, const SpotSeries &series, int frame)
{
    TextDataWidget *view = w.textDataWidget;
    const QRectF region = view->shownRegion();
    const QSize cell = view->cellSize();
    // This width goes into the expected text below: a positive field width pads on the left, so
    // with n = 6 the value 1000 must read as two spaces and "1000".
    const int n = view->cellCharacters();
    // Looked up on each call, so the colours are compared with the display image current after the
    // latest frame step or contrast change.
    const CImgObj<unsigned char> &display =
        *w.imageScene->displayImages().at(static_cast<std::size_t>(w.imageScene->currentIndex()));
    const QVector<QRgb> &blueRed = *paletteSet.table(2);
    int checked = 0;
    for (QGraphicsItem *item : view->gridScene()->items()) {
        const int i = static_cast<int>(item->pos().x()) / cell.width();
        const int j = static_cast<int>(item->pos().y()) / cell.height();
        // Row 0 and column 0 of the grid are not compared as pixel values. The cell at i = 3
        // therefore stands for pixel left + 2, hence the - 1 below.
        if (i < 1 || j < 1)
            continue;
        const int x = static_cast<int>(region.left()) + i - 1;
        const int y = static_cast<int>(region.top()) + j - 1;
        // The cast is unchecked: every item outside the first row and column must be a TextItem.
        auto *text = static_cast<TextItem *>(item);
        const float v = series.value(frame, x, y);
        EXPECT_EQ(text->text(), QStringLiteral("%1").arg(static_cast<double>(v), n, 'f', 0))
            << "frame " << frame << " at " << x << ", " << y;
        // The display bytes lie row by row, and each byte is the index into the colour table.
        EXPECT_EQ(text->textColor(), QColor::fromRgb(blueRed[display.data()[y * display.width() + x]]))
            << "frame " << frame << " at " << x << ", " << y;
        ++checked;
    }
    // An empty grid would pass the loop without one comparison, so callers must compare this count
    // with the area of the region.
    return checked;
}

} // namespace

TEST(PixelViewFrames, GridShowsTheCurrentFrameAfterTheDockIsShownAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SpotSeries series;
    series.width = 200;
    series.height = 160;
    series.spots = {{QPoint(60, 70), 1000}, {QPoint(64, 74), 2400, 1}};
    const QStringList files = series.write(dir.path(), 4);
    ASSERT_EQ(files.size(), 4);

    MainWindow w;
    w.resize(1400, 1000);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.textDataDock->show();
    w.resizeDocks({w.textDataDock}, {420}, Qt::Horizontal);
    w.resizeDocks({w.textDataDock}, {300}, Qt::Vertical);
    w.openFiles(files);
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.textDataWidget->isVisible());
    w.textDataWidget->setPosition(QPointF(62.5, 71.5));
    ASSERT_TRUE(w.textDataWidget->updateView()) << w.textDataWidget->width() << "x" << w.textDataWidget->height() << " frames " << w.series.frameImages.size() << " index " << w.imageScene->currentIndex();
    const QRectF region = w.textDataWidget->shownRegion();
    // The point lies inside pixel (64, 74), so the grid is sure to cover the second spot and not
    // background alone.
    ASSERT_TRUE(region.contains(QPointF(64.5, 74.5))) << region.left() << " " << region.top() << " " << region.width() << " " << region.height();
    EXPECT_EQ(checkGrid(w, series, 0), static_cast<int>(region.width() * region.height()));

    struct Step
    {
        const char *what;
        int frame;        // 1-based, as in the frame box
        double contrastMax; // 0: left as it is
    };
    // The steps build on each other: the second leaves the frame box at 3, so only the contrast
    // changes, and its maximum of 1500 holds until the third sets 2600.
    const Step steps[] = {
        {"stepped while hidden", 3, 0},
        {"contrast changed while hidden", 3, 1500},
        {"stepped and contrast changed while hidden", 2, 2600},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        w.textDataDock->hide();
        QCoreApplication::processEvents();
        ASSERT_FALSE(w.textDataWidget->isVisible());
        w.frameSpinBox->setValue(step.frame);
        if (step.contrastMax > 0)
            w.contrastMaxBox->setValue(step.contrastMax);
        EXPECT_FALSE(w.textDataWidget->updateView()) << "nothing is built while hidden";
        w.textDataDock->show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(w.textDataWidget->isVisible());
        // Hiding and showing must not move the region, as the cell count below is still measured
        // against the first one.
        EXPECT_EQ(w.textDataWidget->shownRegion(), region);
        // The frame box counts from 1 and the series from 0.
        EXPECT_EQ(checkGrid(w, series, step.frame - 1), static_cast<int>(region.width() * region.height()));
    }

    // Shown and stepped: the grid follows at once.
    w.frameSpinBox->setValue(4);
    // No events are processed after the step, so the grid must be rebuilt within setValue itself.
    EXPECT_EQ(checkGrid(w, series, 3), static_cast<int>(region.width() * region.height()));
}
