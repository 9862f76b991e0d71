// What a command does when the background work it meets ends at its own
// time: an FFT measurement finishing mid-run changes none of its results,
// the frame survey it waits for leaves the window's events running, and a
// close request stops it as its Stop does.
#include "app/mainwindow.h"
#include "image/fft2dplan.h"
#include "support/gui/logreader.h"
#include "support/measuringwrapper.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <tuple>
#include <chrono>
#include <thread>

namespace {

// A series whose frame size no other test transforms, so that its plans
// are cold when it opens.
SyntheticSeriesSpec coldSeries(int frames)
{
    SyntheticSeriesSpec spec;
    spec.width = 336;
    spec.height = 304;
    spec.pixelSize = 0.001;
    spec.beamCentre = QPointF(168.25, 151.5);
    spec.frameCount = frames;
    spec.tiltStart = -4.0;
    spec.baseName = QStringLiteral("cold");
    return spec;
}

// The peaks of a run as found, every value exact: the file rounds the
// intensities, which a change of plan moves in their last digits.
QList<std::tuple<int, double, double, double, double>> foundPeaks(const MainWindow &w)
{
    QList<std::tuple<int, double, double, double, double>> found;
    for (const QList<Peak3D> &frame : w.peaks.peaksPerFrame)
        for (const Peak3D &p : frame)
            found << std::make_tuple(p.frame, p.x, p.y, p.intensity, p.intensity2D);
    return found;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits, taking events, until ready() (a guard against a hang, not a
// measure of time).
template <class Ready>
bool waitTakingEvents(Ready ready)
{
    for (int i = 0; i < 3000 && !ready(); ++i)
        QTest::qWait(20);
    return ready();
}

} // namespace

// The peak search twice on frames whose plans are cold: the first run ends
// before any measurement, in the second the measurements end after its
// second frame, before the later frames are transformed. Both runs find the
// same peaks to the last bit, and write the same peak list, byte for byte.
TEST(CommandPlans, MeasurementEndingMidRunLeavesThePeaksAsTheyWere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The measuring program waits for the gate before it measures.
    const QString gate = dir.filePath(QStringLiteral("gate"));
    const QString slowed = measuringProgramBehind(dir.path(), QStringLiteral("slowed-measure"),
                                                  QStringLiteral("while [ ! -e '%1' ]; do sleep 0.02; done").arg(gate));
    ASSERT_FALSE(slowed.isEmpty());
    struct Restore
    {
        QString gate;
        ~Restore()
        {
            MainWindow::peakSearchFrameStarts = nullptr;
            QFile(gate).open(QIODevice::WriteOnly);
            waitForFftMeasurements();
            setFftMeasuringProgram(TESRAP_FFTMEASURE_PROGRAM);
        }
    } restore{gate};
    setFftMeasuringProgram(QFile::encodeName(slowed).toStdString());

    SyntheticSeries truth;
    QString error;
    ASSERT_TRUE(generateSeriesProject(coldSeries(12), dir.path(), truth, TrueShifts, &error)) << error.toStdString();
    MainWindow w;
    w.peakHuntingThreads = 1;
    w.resize(1400, 1000);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.openFiles({truth.projectPath});
    ASSERT_EQ(w.series.frameFiles.size(), truth.spec.frameCount);
    const QString pkPath = sideFilePath(truth, QStringLiteral("pk"));
    // (a smoothing too wide for direct sums: the intensities come from the
    // whole frame's transforms, where another plan moves their last digits)
    w.integrationRadiusBox->setValue(30.0);

    w.runPeakHuntingButton->click();
    const QByteArray first = fileBytes(pkPath);
    ASSERT_FALSE(first.isEmpty());
    const auto firstPeaks = foundPeaks(w);
    ASSERT_GT(pendingFftMeasurements(), 0) << "the plans were not cold";

    // The search's worker opens the gate as it starts the fourth frame and
    // waits for the measurements to end: the frames from there on are
    // transformed after them.
    std::atomic<bool> endedMidRun{false};
    MainWindow::peakSearchFrameStarts = [&gate, &endedMidRun](int frame) {
        if (frame != 3)
            return;
        QFile(gate).open(QIODevice::WriteOnly);
        // (a command lets no measurement start but those it waits for:
        // this wait has them all made)
        waitForFftMeasurements();
        endedMidRun = pendingFftMeasurements() == 0;
    };
    w.runPeakHuntingButton->click();
    MainWindow::peakSearchFrameStarts = nullptr;
    ASSERT_TRUE(endedMidRun) << "the measurements did not end while the search ran";
    const QByteArray second = fileBytes(pkPath);
    EXPECT_EQ(second, first) << "the peak list changed with the plan measured mid-run";
    EXPECT_TRUE(foundPeaks(w) == firstPeaks) << "the peaks' values changed with the plan measured mid-run";

    // The plans measured meanwhile are the next command's.
    Fft2dPlan frame;
    ASSERT_GE(frame.initializeReal(truth.spec.width, truth.spec.height), 1);
    EXPECT_TRUE(frame.isRealMeasured());
}

// The hunt waits for the survey of the frames the open started: the
// window's timers keep firing meanwhile (the survey is held until they have
// fired a few times while the hunt waits).
TEST(CommandPlans, WindowRunsWhileTheHuntWaitsForTheFrameSurvey)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SyntheticSeriesSpec spec = coldSeries(4);
    spec.baseName = QStringLiteral("survey");
    SyntheticSeries truth;
    QString error;
    ASSERT_TRUE(generateSeriesProject(spec, dir.path(), truth, TrueShifts, &error)) << error.toStdString();

    std::atomic<bool> release{false};
    MainWindow::frameSurveyEnds = [&release] {
        for (int i = 0; i < 500 && !release.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    struct Restore
    {
        ~Restore() { MainWindow::frameSurveyEnds = nullptr; }
    } restore;

    MainWindow w;
    w.resize(1400, 1000);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.openFiles({truth.projectPath});
    ASSERT_EQ(w.series.frameFiles.size(), truth.spec.frameCount);
    ASSERT_TRUE(w.frameSurveyPending());

    int firedWhileWaiting = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (w.isBusy() && w.frameSurveyPending() && ++firedWhileWaiting >= 3)
            release = true;
    });
    timer.start(10);
    w.runPeakHuntingButton->click();
    timer.stop();
    release = true;
    EXPECT_GE(firedWhileWaiting, 3) << "the window's events stopped while the hunt waited for the survey";
    EXPECT_FALSE(w.frameSurveyPending());
    EXPECT_FALSE(w.peaks.peaksPerFrame.isEmpty());
}

// A close request (Ctrl+Q) while the hunt runs stops it, as its Stop does,
// at its next frame, or at its first when it came while the hunt waited for
// the frame survey; the window closes once the hunt has stopped.
TEST(CommandPlans, CloseStopsTheRunningHunt)
{
    for (const bool whileSurveyRuns : {false, true}) {
        SCOPED_TRACE(whileSurveyRuns ? "close while the hunt waits for the survey" : "close at the first frame");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        SyntheticSeriesSpec spec = coldSeries(12);
        spec.baseName = QStringLiteral("quit");
        SyntheticSeries truth;
        QString error;
        ASSERT_TRUE(generateSeriesProject(spec, dir.path(), truth, TrueShifts, &error)) << error.toStdString();

        std::atomic<bool> release{!whileSurveyRuns};
        MainWindow::frameSurveyEnds = [&release] {
            for (int i = 0; i < 500 && !release.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        struct Restore
        {
            std::atomic<bool> &release;
            ~Restore()
            {
                release = true;
                MainWindow::frameSurveyEnds = nullptr;
            }
        } restore{release};

        MainWindow w;
        w.resize(1400, 1000);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.openFiles({truth.projectPath});
        ASSERT_EQ(w.series.frameFiles.size(), truth.spec.frameCount);

        bool asked = false;
        QTimer whileWaiting;
        QObject::connect(&whileWaiting, &QTimer::timeout, [&] {
            if (!asked && w.isBusy() && w.frameSurveyPending()) {
                asked = true;
                w.close();
                release = true;
            }
        });
        QMetaObject::Connection atFrame;
        if (whileSurveyRuns)
            whileWaiting.start(10);
        else
            atFrame = QObject::connect(w.progressBar, &QProgressBar::valueChanged, [&](int value) {
                if (!asked && value >= 1) {
                    asked = true;
                    w.close();
                }
            });
        w.runPeakHuntingButton->click();
        whileWaiting.stop();
        QObject::disconnect(atFrame);
        ASSERT_TRUE(asked);
        const QStringList log = logTexts(w.messageEdit);
        EXPECT_EQ(log.filter(QStringLiteral("Peak hunting did not finish.")).size(), 1) << "the hunt ran on to its end";
        const int framesSearched = log.filter(QStringLiteral("peaks found on frame")).size();
        if (whileSurveyRuns)
            EXPECT_EQ(framesSearched, 0);
        else
            EXPECT_LT(framesSearched, spec.frameCount);
        EXPECT_TRUE(waitTakingEvents([&] { return !w.isVisible(); })) << "the window did not close";
    }
}
