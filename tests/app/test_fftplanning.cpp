// The transform sizes of a series planned when it opens: the frame size when
// the series is opened, the reference region's once it is chosen, so that
// the first commands find measured plans.
#include "app/mainwindow.h"
#include "image/fft2dplan.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/originalimgscene.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QTemporaryDir>
#include <QTest>

TEST(SeriesFftPlanning, FrameAndRegionSizesAreMeasuredOnceTheSeriesOpens)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SyntheticSeriesSpec spec;
    // sizes no other test transforms
    spec.width = 232;
    spec.height = 168;
    spec.beamCentre = QPointF(116.3, 84.6);
    spec.frameCount = 3;
    spec.baseName = QStringLiteral("planned");
    SyntheticSeries truth;
    QString error;
    ASSERT_TRUE(generateSeriesProject(spec, dir.path(), truth, 0, &error)) << error.toStdString();

    MainWindow w;
    w.resize(1200, 900);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.openFiles({truth.projectPath});
    ASSERT_EQ(w.series.frameFiles.size(), 3);
    // "Select 128x128": the reference region of the shift evaluation
    QAction *select128 = w.selectionSizeActions.at(2);
    ASSERT_TRUE(select128->text().contains(QStringLiteral("128")));
    select128->setChecked(true);
    ASSERT_EQ(int(w.imageScene->currentSelectionRect().width()), 128);

    // Nothing has transformed yet; the measurements run in the background.
    waitForFftMeasurements();
    Fft2dPlan frame;
    ASSERT_GE(frame.initializeReal(232, 168), 1);
    EXPECT_TRUE(frame.isRealMeasured()) << "the frame size was not planned when the series opened";
    Fft2dPlan region;
    ASSERT_GE(region.initializeReal(128, 128), 1);
    ASSERT_GE(region.initialize(128, 128), 1);
    EXPECT_TRUE(region.isRealMeasured());
    EXPECT_TRUE(region.isMeasured());
    EXPECT_EQ(pendingFftMeasurements(), 0);
}
