// The first view of a newly opened series at the window's size of a small
// screen: the whole frame in the frame view (the user's zoom kept from then
// on), the reference region brought into view when it is placed, and the
// reflection cloud of each 3D view inside that view once it arrives.
#include "app/mainwindow.h"
#include "support/gui/viewprojection.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/baseimgscene.h"
#include "viewers/originalimgscene.h"
#include "viewers/baseimgview.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A frame larger than the view, and reflections out to 1.5 Å^-1: a cloud
// wider than the 3D view's default window shows along the view's shorter
// side.
SyntheticSeriesSpec wideSeries()
{
    SyntheticSeriesSpec spec;
    spec.width = spec.height = 1024;
    spec.beamCentre = QPointF(512.25, 500.5);
    spec.pixelSize = 0.0025;
    spec.dStarMax = 1.5;
    spec.frameCount = 3;
    spec.tiltStep = 5.0;
    spec.edgeMargin = 20;
    return spec;
}

bool insideViewport(const BaseImgView *view, const QRectF &sceneRect)
{
    const QRect shown = view->mapFromScene(sceneRect).boundingRect();
    return view->viewport()->rect().contains(shown);
}

// Every point lies on the widget and within the view's depth.
int pointsOutside(const VexaWidget &view)
{
    int outside = 0;
    const float *m = view.modelView();
    for (const Peak3D &p : view.model().peaks()) {
        const QPoint at = projectToWidget(view, p.xyz);
        const float depth = m[2] * p.xyz.x + m[6] * p.xyz.y + m[10] * p.xyz.z + m[14];
        outside += !view.rect().contains(at) || std::fabs(depth) > view.halfSize();
    }
    return outside;
}

} // namespace

TEST(FirstView, TheWholeFrameAndTheWholeCloudAreShownOnce)
{
    QTemporaryDir dir;
    SyntheticSeries series;
    QString error;
    ASSERT_TRUE(generateSeriesProject(wideSeries(), dir.path(), series, TruePeakList | TrueShifts, &error))
        << error.toStdString();
    MainWindow w;
    w.resize(1024, 700);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.openFiles({series.projectPath});
    ASSERT_EQ(w.series.frameFiles.size(), 3);

    // the whole frame, at a zoom step of the combo
    const QRectF frame(0, 0, 1024, 1024);
    EXPECT_LT(w.imageView->currentScale(), 1.0);
    EXPECT_TRUE(insideViewport(w.imageView, frame));

    // the user's zoom stays when the frame changes
    w.zoomInAction->trigger();
    const double zoomed = w.imageView->currentScale();
    w.frameSpinBox->setValue(2);
    EXPECT_EQ(w.imageView->currentScale(), zoomed);

    // zoomed in and scrolled to a corner, "Select 64x64" brings its square
    // into view
    w.zoomInAction->trigger();
    w.imageView->horizontalScrollBar()->setValue(w.imageView->horizontalScrollBar()->minimum());
    w.imageView->verticalScrollBar()->setValue(w.imageView->verticalScrollBar()->minimum());
    w.selectionSizeActions[1]->trigger();
    const QRectF region = w.imageScene->currentSelectionRect();
    ASSERT_EQ(region.width(), 64);
    EXPECT_TRUE(insideViewport(w.imageView, region));

    // the raw cloud, when its tab is first shown: all of it inside
    ASSERT_GT(w.view3DRaw->pointCount(), 100);
    w.tabWidget->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.view3DRaw));
    paintAndGrab(*w.view3DRaw);
    EXPECT_FALSE(w.view3DRaw->cloudFitPending());
    EXPECT_EQ(pointsOutside(*w.view3DRaw), 0);

    // fitted once: new points in a view that has a cloud keep the user's zoom
    float m[16], panX, panY, zoom;
    w.view3DRaw->getView(m, panX, panY, zoom);
    w.view3DRaw->setView(m, 0.1f, 0.0f, zoom - 1.0f);
    w.view3DRaw->setPeaks(w.view3DRaw->model().peaks());
    paintAndGrab(*w.view3DRaw);
    EXPECT_FLOAT_EQ(w.view3DRaw->zoomOffset(), zoom - 1.0f);
    EXPECT_FLOAT_EQ(w.view3DRaw->panX(), 0.1f);
}

namespace {

// The zoom a frame fits the view at: the largest step up to 100 % that
// shows all of it.
double fittingScale(const BaseImgView *view, const QSize &frame)
{
    const QSize room = view->viewport()->size();
    double best = 0.125;
    for (double f : {0.125, 0.25, 0.5, 1.0})
        if (frame.width() * f <= room.width() && frame.height() * f <= room.height())
            best = f;
    return best;
}

} // namespace

TEST(FirstView, TheFrameFitsTheViewAtTheSizeTheWindowTakesOnceShown)
{
    // A window laid out small while it is built and opened, then restored or
    // maximized to a large screen: the frame takes the room the view has
    // then, until the user zooms.
    struct Case {
        const char *what;
        int side;  // of the frame
        bool openBeforeShow;
    };
    for (const Case c : {Case{"opened in a small window shown", 512, false},
                         Case{"opened before the window shows", 1024, true}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        SyntheticSeries series;
        SyntheticSeriesSpec spec;
        spec.width = spec.height = c.side;
        spec.beamCentre = QPointF(0.5 * c.side + 0.25, 0.5 * c.side - 5.5);
        spec.frameCount = 2;
        QString error;
        ASSERT_TRUE(generateSeriesProject(spec, dir.path(), series, 0, &error)) << error.toStdString();
        const QSize frame(c.side, c.side);

        MainWindow w;
        w.resize(640, 480);
        if (c.openBeforeShow) {
            w.openFiles({series.projectPath});
            w.resize(1500, 1100);
        }
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        if (!c.openBeforeShow) {
            w.openFiles({series.projectPath});
            EXPECT_LT(w.imageView->currentScale(), 1.0);
            w.resize(1500, 1100);
        }
        ASSERT_EQ(w.series.frameFiles.size(), 2);
        QTest::qWait(50);
        ASSERT_GE(w.imageView->viewport()->height(), 512) << "the view is too small to show the fault";
        EXPECT_EQ(w.imageView->currentScale(), fittingScale(w.imageView, frame));
        EXPECT_TRUE(insideViewport(w.imageView, QRectF(QPointF(0, 0), QSizeF(frame))));
        if (c.side == 512)
            EXPECT_EQ(w.imageView->currentScale(), 1.0);

        // the user's zoom stays as the window changes size
        w.zoomOutAction->trigger();
        const double chosen = w.imageView->currentScale();
        w.resize(700, 500);
        QTest::qWait(50);
        w.resize(1500, 1100);
        QTest::qWait(50);
        EXPECT_EQ(w.imageView->currentScale(), chosen);
    }
}
