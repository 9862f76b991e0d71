// The transform sizes of a series planned when it opens: the frame size when
// the series is opened, the reference region's once it is chosen, so that
// the first commands find measured plans.
#include "app/mainwindow.h"
#include "image/fft2dplan.h"
#include "support/measuringwrapper.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/originalimgscene.h"

#include <gtest/gtest.h>

#include <atomic>

#include <QAction>
#include <QFile>
#include <QPushButton>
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

// The first search after the open, on a machine without the frame size's
// plans, waits for their measurement (begun as the series opened) where the
// measured plans would save more than the wait costs, and then searches
// every frame on them, so that its peaks are those of the next search on
// them to the last bit; where they would save less (a few small frames) it
// starts at once. The measuring program is slowed so that its measurements surely
// outlast the open (and held while the second case runs).
TEST(SeriesFftPlanning, TheFirstSearchWaitsForItsPlansWhereTheySaveMore)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString held = dir.filePath(QStringLiteral("held"));
    const QString slowed = measuringProgramBehind(
        dir.path(), QStringLiteral("slowed-measure"),
        QStringLiteral("while [ -e '%1' ]; do sleep 0.02; done\nsleep 0.3").arg(held));
    ASSERT_FALSE(slowed.isEmpty());
    const double rate = MainWindow::measuredPlansSavePerMegapixel;
    struct Restore
    {
        double rate;
        QString held;
        ~Restore()
        {
            QFile::remove(held);
            MainWindow::peakSearchFrameStarts = nullptr;
            MainWindow::measuredPlansSavePerMegapixel = rate;
            waitForFftMeasurements();
            setFftMeasuringProgram(TESRAP_FFTMEASURE_PROGRAM);
        }
    } restore{rate, held};
    waitForFftMeasurements();
    setFftMeasuringProgram(QFile::encodeName(slowed).toStdString());

    const struct
    {
        const char *name;
        double savedPerMegapixel;  // what the measured plans save, as the window reckons it
        int width, height;         // sizes no other test transforms
        bool waits;
    } cases[] = {
        {"the measured plans save more than the wait", 100.0, 200, 152, true},
        {"they save a few milliseconds", rate, 184, 136, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow::measuredPlansSavePerMegapixel = c.savedPerMegapixel;
        if (!c.waits)
            ASSERT_TRUE(QFile(held).open(QIODevice::WriteOnly));
        SyntheticSeriesSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.beamCentre = QPointF(c.width / 2 + 0.3, c.height / 2 - 0.4);
        spec.frameCount = 6;
        spec.baseName = QStringLiteral("first%1").arg(c.width);
        SyntheticSeries truth;
        QString error;
        ASSERT_TRUE(generateSeriesProject(spec, dir.path(), truth, 0, &error)) << error.toStdString();

        MainWindow w;
        w.peakHuntingThreads = 1;
        w.resize(1200, 900);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.openFiles({truth.projectPath});
        ASSERT_EQ(w.series.frameFiles.size(), spec.frameCount);

        std::atomic<int> searched{0}, onMeasured{0};
        MainWindow::peakSearchFrameStarts = [&](int) {
            Fft2dPlan plans;
            if (plans.initializeReal(c.width, c.height) != 0 && plans.isSearchMeasured())
                ++onMeasured;
            ++searched;
        };
        w.runPeakHuntingButton->click();
        MainWindow::peakSearchFrameStarts = nullptr;
        EXPECT_EQ(searched.load(), spec.frameCount);
        EXPECT_EQ(onMeasured.load(), c.waits ? spec.frameCount : 0);
        QList<Peak3D> first;
        for (const QList<Peak3D> &frame : w.peaks.peaksPerFrame)
            first += frame;
        ASSERT_FALSE(first.isEmpty());

        QFile::remove(held);
        if (!c.waits)
            continue;
        // The next search, on the same plans (the inverse in place, measured
        // later, is not yet), finds the same peaks to the last bit.
        w.runPeakHuntingButton->click();
        QList<Peak3D> second;
        for (const QList<Peak3D> &frame : w.peaks.peaksPerFrame)
            second += frame;
        ASSERT_EQ(second.size(), first.size());
        for (int i = 0; i < first.size(); ++i) {
            EXPECT_EQ(first[i].x, second[i].x);
            EXPECT_EQ(first[i].y, second[i].y);
            EXPECT_EQ(first[i].intensity, second[i].intensity);
            EXPECT_EQ(first[i].intensity2D, second[i].intensity2D);
        }
    }
}
