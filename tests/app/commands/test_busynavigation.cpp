// Frame navigation while a command holds the frame images: every way of
// choosing another frame (spin box, slider, file table, keys on them,
// "Move up", auto-play) is refused while the command runs, with the status
// bar and a log line naming the command; the command's own images stay
// alive and its results are those of an undisturbed run.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "support/gui/dialogscript.h"
#include "support/gui/generatedsession.h"
#include "support/gui/logreader.h"
#include "support/seriesproject.h"
#include "support/sidefiles_testutil.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

SyntheticSeriesSpec navigationSeries()
{
    SyntheticSeriesSpec spec;
    spec.width = spec.height = 96;
    spec.beamCentre = QPointF(48.25, 47.5);
    spec.frameCount = 8;
    spec.sweepLength = 4;  // two groups for the summed export
    spec.tiltStart = -4.0;
    spec.hotPixelCount = 0;
    spec.baseName = QStringLiteral("nav");
    return spec;
}

class BusyNavigation : public GeneratedSeriesSession
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openGenerated(navigationSeries(), TrueShifts));
        ASSERT_EQ(w.series.tiltSegmentStarts.count(true), 2);
    }
    void TearDown() override { Dialogs::setAnswerer({}); }

    // Runs the summed export into out; request is made from the export's
    // first pump, while its sum is the window's frame image.
    QStringList exportWith(const QString &out, const std::function<void()> &request)
    {
        const int start = logTexts(w.messageEdit).size();
        bool asked = false;
        QTimer::singleShot(0, &w, [&] {
            asked = true;
            EXPECT_TRUE(w.isBusy());
            request();
        });
        w.exportSummedFrames(out);
        EXPECT_TRUE(asked);
        return logTexts(w.messageEdit).mid(start);
    }
};

} // namespace

TEST_F(BusyNavigation, EveryFrameSelectorIsRefusedWhileTheSummedExportHoldsItsSum)
{
    // The sums of an export nobody disturbs.
    QTemporaryDir quiet;
    ASSERT_TRUE(quiet.isValid());
    w.exportSummedFrames(quiet.path());
    const QByteArray first = sidefiles_test::readFile(quiet.filePath(QStringLiteral("001.mrc")));
    const QByteArray second = sidefiles_test::readFile(quiet.filePath(QStringLiteral("002.mrc")));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());

    struct Case
    {
        const char *name;
        std::function<void(MainWindow &)> request;
    };
    const std::vector<Case> cases = {
        {"slider", [](MainWindow &m) { m.frameSlider->setValue(5); }},
        {"spin box", [](MainWindow &m) { m.frameSpinBox->setValue(3); }},
        {"file table", [](MainWindow &m) { m.fileTable->setCurrentCell(6, 0); }},
        {"key on the slider", [](MainWindow &m) { QTest::keyClick(m.frameSlider, Qt::Key_End); }},
        {"Move up", [](MainWindow &m) {
             m.fileTable->selectionModel()->select(m.fileTable->model()->index(4, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
             m.moveSelFileUp();
         }},
        {"auto-play", [](MainWindow &m) {
             m.playImageForward();
             QTest::qWait(m.playDelayBox->value() + 50);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(w.frameSlider->value(), 1);
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        const QStringList log = exportWith(out.path(), [&] { c.request(w); });
        // The export ran through with its own sums.
        EXPECT_EQ(sidefiles_test::readFile(out.filePath(QStringLiteral("001.mrc"))), first);
        EXPECT_EQ(sidefiles_test::readFile(out.filePath(QStringLiteral("002.mrc"))), second);
        // The request was refused, naming the export, and the selectors
        // still show the frame that was shown.
        const QStringList refusals = log.filter(QStringLiteral(" was refused: the summed-frame export is running."));
        EXPECT_EQ(refusals.size(), 1) << log.join('\n').toStdString();
        EXPECT_TRUE(w.statusBar()->currentMessage().startsWith(QStringLiteral("The summed-frame export is running.")))
            << w.statusBar()->currentMessage().toStdString();
        EXPECT_EQ(w.frameSlider->value(), 1);
        EXPECT_EQ(w.frameSpinBox->value(), 1);
        EXPECT_EQ(w.fileTable->currentRow(), 0);
        EXPECT_EQ(w.playDirection, 0);
        EXPECT_FALSE(w.isBusy());
        // Once the export has ended, the frames can be chosen again.
        w.frameSlider->setValue(2);
        ASSERT_EQ(w.series.frameImages.size(), 1u);
        w.frameSlider->setValue(1);
    }
}

TEST_F(BusyNavigation, TheShiftEvaluationShowsItsFramesItselfAndRefusesOthers)
{
    // Two frames, with the longest "Delay": the window takes events during
    // the pauses, a frame change among them is refused, and the run shows
    // its frame itself at its end.
    SyntheticSeriesSpec spec = navigationSeries();
    spec.frameCount = 2;
    spec.sweepLength = 0;
    spec.baseName = QStringLiteral("two");
    QTemporaryDir other;
    SyntheticSeries two;
    QString error;
    ASSERT_TRUE(generateSeriesProject(spec, other.path(), two, TrueShifts, &error)) << error.toStdString();
    w.openFiles({two.projectPath});
    ASSERT_EQ(w.series.frameFiles.size(), 2);
    w.frameSlider->setValue(2);
    w.playDelayBox->setValue(w.playDelayBox->maximum());
    w.selectionSizeActions.at(1)->setChecked(true);  // a 64-pixel region

    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 3)
            w.frameSlider->setValue(1);
    });
    timer.start();
    const int start = logTexts(w.messageEdit).size();
    w.runShiftButton->click();
    timer.stop();
    const QStringList log = logTexts(w.messageEdit).mid(start);
    EXPECT_FALSE(w.isBusy());
    EXPECT_EQ(log.filter(QStringLiteral(">Image shift evaluation finished")).size(), 1) << log.join('\n').toStdString();
    EXPECT_GT(ticks, 3);
    EXPECT_EQ(log.filter(QStringLiteral("Showing frame 1 was refused: shift evaluation is running.")).size(), 1)
        << log.join('\n').toStdString();
    EXPECT_EQ(w.frameSlider->value(), 2);
    ASSERT_EQ(w.series.frameImages.size(), 1u);
}
