// The "Peak Search" page as built, its connections, and the peak-hunting
// command's refusals and failures: no series, no frames, a frame that does
// not load or holds no image, a running command; the live test without a
// frame and after a threshold change; the smoothed frame written to a file.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "frames/peakhunting.h"
#include "image/mrcfile.h"
#include "support/gui/logreader.h"
#include "support/gui/roadwalk.h"
#include "support/gui/sharedwindow.h"
#include "support/gui/spotseries.h"
#include "viewers/markitem.h"
#include "viewers/messageedit.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QToolBox>

namespace {

// Returns the log texts from index from on. Tests take logSize just before an action and pass it
// here, so their checks see what that action added and not lines left by earlier steps. If nothing
// was added the list is empty. The index holds only as long as the log is not cleared in between.
QStringList logSince(const MainWindow &w, int from)
{
    return logTexts(w.messageEdit).mid(from);
}

int logSize(const MainWindow &w)
{
    return logTexts(w.messageEdit).size();
}

// Four bright squares on a flat floor, 128 x 128, written as MRC frames.
SpotSeries fourSpots()
{
    // The spots differ in brightness, so raising the threshold drops them one after another, the
    // one at (90, 90) first. They are not listed in row order: (34, 96) stands before (90, 90),
    // while the hunt reports them the other way round.
    SpotSeries s;
    s.width = 128;
    s.height = 128;
    s.spots = {{QPoint(30, 30), 900, 1}, {QPoint(96, 32), 700, 1}, {QPoint(34, 96), 400, 1}, {QPoint(90, 90), 250, 1}};
    return s;
}

// A series of files opened through the window, as a user would.
QStringList openSeries(MainWindow &w, const QString &dir, int frames)
{
    // Returns the paths in frame order, so files[0] is frame 1. The survey is waited for before
    // returning, so a log size taken afterwards is not disturbed by it.
    const QStringList files = fourSpots().write(dir, frames);
    w.openFiles(files);
    waitForFrameSurvey(w);
    return files;
}

// Writes a mask file of the given lines at path and loads it with
// loadPeakHuntingMask, the file dialog answering with path.
void loadMaskFile(MainWindow &w, const QString &path, const char *lines)
{
    {
        // The inner block closes the file before the loader opens it. Without it the text could
        // still sit in the buffer and the loader would find the file empty or cut short.
        QFile file(path);
        // A failed ASSERT leaves just this helper, not the test that called it, which is why the
        // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream(&file) << lines;
    }
    // The answerer holds path by reference, so it must be removed again before this function
    // returns. The empty answerer set after loading does that, and also keeps later dialogs from
    // being answered with this file.
    Dialogs::setAnswerer([&](const Dialogs::Request &) {
        Dialogs::Answer a;
        a.files << path;
        return a;
    });
    w.loadPeakHuntingMask();
    Dialogs::setAnswerer({});
}

} // namespace

TEST(PeakSearchPage, ControlsAsBuilt)
{
    // The page is looked up by its title rather than by a fixed index. If the title is missing,
    // page stays -1 and the ASSERT_GE stops the test before page + 1 is used.
    MainWindow w;
    // after the pages of frames and shifts, before merging
    int page = -1;
    for (int i = 0; i < w.toolBox->count(); ++i)
        if (w.toolBox->itemText(i) == QStringLiteral("Peak Search"))
            page = i;
    ASSERT_GE(page, 1);
    EXPECT_EQ(w.toolBox->itemText(0), QStringLiteral("Frames"));
    EXPECT_EQ(w.toolBox->itemText(page + 1), QStringLiteral("3D Peak Merging"));

    struct Box {
        QDoubleSpinBox *box;
        double min, max, step;
        int decimals;
        const char *suffix;
        // With keyboard tracking off, a spin box emits valueChanged when typing ends, not at each
        // digit. The three boxes with false here are the ones connected to
        // peakHuntingParametersChanged, so typing 125 does not hunt with 1 and 12 on the way.
        bool keyboardTracking;
        double shown;  // the member after start (window defaults)
    };
    const Box boxes[] = {
        {w.peakRadiusBox, 0, 1000, 0.5, 2, " pix.", false, 5},
        {w.backgroundRadiusBox, 0, 1000, 0.5, 2, " pix.", false, 10},
        {w.peakThresholdBox, -100000, 1000000, 0.1, 2, "", false, 1},
        {w.integrationRadiusBox, 0, 1000, 0.1, 2, " pix.", true, 0.5},
        {w.integration2DRadiusBox, 0, 1000, 0.1, 1, " pix.", true, 15},
        {w.integration2DBackgroundBox, 0, 1000, 0.1, 1, " pix.", true, 3},
    };
    for (const Box &b : boxes) {
        SCOPED_TRACE(b.suffix);
        EXPECT_EQ(b.box->minimum(), b.min);
        EXPECT_EQ(b.box->maximum(), b.max);
        EXPECT_EQ(b.box->singleStep(), b.step);
        EXPECT_EQ(b.box->decimals(), b.decimals);
        EXPECT_EQ(b.box->suffix(), QString::fromUtf8(b.suffix));
        EXPECT_EQ(b.box->keyboardTracking(), b.keyboardTracking);
        EXPECT_TRUE(b.box->isGroupSeparatorShown());
        EXPECT_TRUE(b.box->alignment() & Qt::AlignRight);
        EXPECT_DOUBLE_EQ(b.box->value(), b.shown);
    }
    // the smoothing radius is hidden with its label
    EXPECT_TRUE(w.integrationRadiusBox->isHidden());
    // Starts as false so that a label that is missing or renamed fails the check instead of
    // passing unnoticed.
    bool hiddenLabel = false;
    for (QLabel *label : w.integrationRadiusBox->parentWidget()->findChildren<QLabel *>())
        if (label->text() == QStringLiteral("Integration Radius"))
            hiddenLabel = label->isHidden();
    EXPECT_TRUE(hiddenLabel);

    EXPECT_EQ(w.maskTable->columnCount(), 1);
    EXPECT_EQ(w.maskTable->horizontalHeaderItem(0)->text(), QStringLiteral("Point Counts"));
    EXPECT_EQ(w.maskTable->toolTip(), QStringLiteral("Masks for areas to exclude in peak hunting"));
    EXPECT_EQ(w.maskTable->rowCount(), 0);
    EXPECT_EQ(w.maskTable->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(w.showMaskCheck->isChecked());
    EXPECT_EQ(w.showMaskCheck->toolTip(), QStringLiteral("Show masks as overlay"));
    EXPECT_FALSE(w.showFoundPeaksCheck->isChecked());
    EXPECT_EQ(w.showFoundPeaksCheck->text(), QStringLiteral("Show Found Peaks"));

    // Text and tool tip are joined and sorted, so the order in which the buttons were created does
    // not matter. findChildren searches recursively, so the comparison also shows that "Run" does
    // not lie under the mask table's parent.
    QStringList buttons;
    for (QPushButton *b : w.maskTable->parentWidget()->findChildren<QPushButton *>())
        buttons << b->text() + QLatin1Char('|') + b->toolTip();
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Clear|Clear all mask data", "Load...|Load mask data from a file"}));

    EXPECT_EQ(w.runPeakHuntingButton->text(), QStringLiteral("Run"));
    EXPECT_EQ(w.runPeakHuntingButton->statusTip(), QStringLiteral("Hunting peaks in diffraction patterns"));
    EXPECT_GE(w.runPeakHuntingButton->minimumHeight(), 30);
    // 75 is QFont::Bold on the weight scale of Qt 5.
    EXPECT_EQ(w.runPeakHuntingButton->font().weight(), 75);
    EXPECT_TRUE(w.runPeakHuntingButton->isEnabled());
}

TEST(PeakSearchPage, ConnectionsOfItsControlsAndOfTheAxisLine)
{
    MainWindow w;
    using ValueChanged = void (QDoubleSpinBox::*)(double);
    // valueChanged is overloaded in Qt 5, for double and for QString; the cast picks the double
    // version, which the connections use.
    const auto changed = static_cast<ValueChanged>(&QDoubleSpinBox::valueChanged);
    // each connection exists exactly once: the first disconnect succeeds,
    // a second finds nothing
    auto once = [](auto... args) {
        // The check is destructive: a connection that passes is gone afterwards. The checks of
        // connectGuiSignals therefore need a second window whose connections are still whole.
        const bool first = QObject::disconnect(args...);
        const bool second = QObject::disconnect(args...);
        return first && !second;
    };
    EXPECT_TRUE(once(w.rotationAxisBox, changed, &w, &MainWindow::showRotationAxisLine));
    EXPECT_TRUE(once(w.showRotationAxisCheck, &QCheckBox::toggled, &w, &MainWindow::showRotationAxisLine));
    EXPECT_TRUE(once(w.peakRadiusBox, changed, &w, &MainWindow::peakHuntingParametersChanged));
    EXPECT_TRUE(once(w.backgroundRadiusBox, changed, &w, &MainWindow::peakHuntingParametersChanged));
    EXPECT_TRUE(once(w.peakThresholdBox, changed, &w, &MainWindow::peakHuntingParametersChanged));
    EXPECT_TRUE(once(w.showFoundPeaksCheck, &QCheckBox::toggled, &w, &MainWindow::visualMoniteringPeakHuntingToggled));
    // the smoothing radius re-runs nothing
    EXPECT_FALSE(QObject::disconnect(w.integrationRadiusBox, changed, &w, &MainWindow::peakHuntingParametersChanged));

    // connectGuiSignals takes down and makes exactly these
    MainWindow v;
    // After the call with false the disconnects must find nothing, and after the call with true
    // the same connections must be there again.
    v.connectGuiSignals(false);
    EXPECT_FALSE(QObject::disconnect(v.peakThresholdBox, changed, &v, &MainWindow::peakHuntingParametersChanged));
    EXPECT_FALSE(QObject::disconnect(v.rotationAxisBox, changed, &v, &MainWindow::showRotationAxisLine));
    v.connectGuiSignals(true);
    EXPECT_TRUE(once(v.peakThresholdBox, changed, &v, &MainWindow::peakHuntingParametersChanged));
    EXPECT_TRUE(once(v.showRotationAxisCheck, &QCheckBox::toggled, &v, &MainWindow::showRotationAxisLine));
    // the mask's "Show" is the page's own, not taken down
    v.connectGuiSignals(false);
    EXPECT_TRUE(once(v.showMaskCheck, &QCheckBox::toggled, &v, &MainWindow::showPeakHuntingMask));
    v.connectGuiSignals(true);
}

TEST(PeakSearchPage, ParametersGoBothWays)
{
    // syncParameters(false) carries the parameters into the boxes, syncParameters(true) carries
    // the boxes back into the parameters.
    MainWindow w;
    w.params.peakRadius = 3.5;
    w.params.integration2DRadius = 12.34;  // the box shows one decimal
    w.syncParameters(false);
    EXPECT_DOUBLE_EQ(w.peakRadiusBox->value(), 3.5);
    EXPECT_DOUBLE_EQ(w.integration2DRadiusBox->value(), 12.3);
    w.peakThresholdBox->setValue(42);
    w.integration2DBackgroundBox->setValue(4);
    w.syncParameters(true);
    EXPECT_DOUBLE_EQ(w.params.peakThreshold, 42);
    EXPECT_DOUBLE_EQ(w.params.integration2DBackground, 4);
    // The box holds 12.3 by now. Copying it back regardless would round the parameter from 12.34
    // to 12.3 on a sync in which the user changed nothing here.
    EXPECT_DOUBLE_EQ(w.params.integration2DRadius, 12.34);  // unedited, kept whole
}

// The window comes from SharedWindowTest and is not built here, so a test must set the boxes,
// series and peaks it relies on. The directory, in contrast, is new for each test, since
// GoogleTest makes a new fixture object each time, and it is deleted with that object.
class PeakHuntingCommand : public SharedWindowTest<PeakHuntingCommand>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // With the live test off, setting the spin boxes in a test does not start a hunt before
        // the test asks for one.
        window->showFoundPeaksCheck->setChecked(false);
    }
    QTemporaryDir dir;
};

TEST_F(PeakHuntingCommand, RefusedWithoutASeriesAndWhileBusy)
{
    MainWindow &w = *window;
    // Brings the window back to having no series, whatever was opened in it before.
    w.resetProcessingState();
    w.series = SeriesState();
    // The peak list is named after the first frame. With no series there is no such name, and a
    // list written all the same could end up as a bare ".pk" in the working directory.
    const QString cwdPk = QDir::current().filePath(QStringLiteral(".pk"));
    const int before = logSize(w);
    w.runPeakHunting();
    EXPECT_EQ(logSince(w, before),
              QStringList{"No series is open: open a project or frame files before hunting peaks."});
    EXPECT_FALSE(QFile::exists(cwdPk));
    EXPECT_FALSE(w.runningPeakHunting);

    openSeries(w, dir.path(), 2);
    {
        // The series is already open, so being busy is the one reason left for a refusal. The
        // scope object ends the busy state with the block.
        MainWindow::BusyScope busy(&w);
        const int start = logSize(w);
        w.runPeakHunting();
        EXPECT_EQ(logSince(w, start), QStringList{"Peak hunting was refused: a command is running. Wait until it has "
                                                  "finished, or stop it."});
        EXPECT_FALSE(w.runningPeakHunting);
        EXPECT_FALSE(w.statusBar()->currentMessage().isEmpty());
    }
}

TEST_F(PeakHuntingCommand, FourSpotsPerFrameAndThePeakList)
{
    MainWindow &w = *window;
    openSeries(w, dir.path(), 3);
    w.peakRadiusBox->setValue(1.5);
    w.backgroundRadiusBox->setValue(4);
    w.peakThresholdBox->setValue(20);
    const int before = logSize(w);
    w.runPeakHunting();
    // The fixed indices below rest on this order: 0 opens the run, 1 to 3 give the count for each
    // frame, 4 names the saved list, 5 and 6 report that mapping and merging stopped, 7 closes the
    // run. The list is thus saved before the mapping is tried, and a stopped mapping does not make
    // the hunt itself a failure.
    const QStringList log = logSince(w, before);
    // frame files opened as a series have no shift corrections, so the
    // mapping into reciprocal space and merging say so
    ASSERT_EQ(log.size(), 8);
    EXPECT_EQ(log[5], QStringLiteral("The number of frames for peaks does not match that of the shift correction "
                                     "data. Stop."));
    EXPECT_TRUE(log[6].endsWith(QStringLiteral("Merging stopped.")));
    EXPECT_TRUE(log[7].contains(QStringLiteral(">Peak hunting finished in ")));
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(log[1 + f], QStringLiteral("   4 peaks found on frame #   %1").arg(f + 1));
    // The list lies beside the frames and takes the first frame's name with the extension
    // replaced.
    const QString pk = dir.filePath(QStringLiteral("frame_001.pk"));
    EXPECT_EQ(log[4], QStringLiteral("Peak list saved to %1.").arg(pk));
    ASSERT_EQ(w.peaks.peaksPerFrame.size(), 3);
    // Sorted by y, so (90, 90) comes before (34, 96).
    const QPoint expected[] = {{30, 30}, {96, 32}, {90, 90}, {34, 96}};  // row order
    int id = 0;
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(w.peaks.peaksPerFrame[f].size(), 4);
        for (int i = 0; i < 4; ++i) {
            const Peak3D &p = w.peaks.peaksPerFrame[f][i];
            // int() cuts off the fraction: a peak at 30.4 matches 30, one at 29.9 does not.
            EXPECT_EQ(QPoint(int(p.x), int(p.y)), expected[i]);
            // The ids run on through the frames and do not restart: frame index 1 begins with id
            // 4, and the last peak of the run has id 11. The frame index stored in a peak counts
            // from 0, while the log counts from 1.
            EXPECT_EQ(p.id, id++);
            EXPECT_EQ(p.frame, f);
        }
    }
    EXPECT_TRUE(QFile::exists(pk));
}

TEST_F(PeakHuntingCommand, NoFramesGiveAnEmptyPeakList)
{
    MainWindow &w = *window;
    openSeries(w, dir.path(), 1);
    // Only the file list is emptied; the series still counts as open, so the command is not
    // refused. The peak list keeps the name frame_001.pk, so that name cannot depend on
    // frameFiles.
    w.series.frameFiles.clear();
    const int before = logSize(w);
    w.runPeakHunting();
    const QStringList log = logSince(w, before);
    ASSERT_EQ(log.size(), 4);
    EXPECT_TRUE(log[0].endsWith(QStringLiteral(">Peak hunting started.")));
    EXPECT_EQ(log[1], QStringLiteral("Peak list saved to %1.").arg(dir.filePath(QStringLiteral("frame_001.pk"))));
    // Unlike the run with three frames, no mismatch with the shift data is reported, and merging
    // runs through with nothing to merge.
    EXPECT_EQ(log[2], QStringLiteral("0 peaks in 0 chains found. 0 peaks remained after merging."));
    EXPECT_TRUE(log[3].contains(QStringLiteral(">Peak hunting finished in 0 min 0 sec.")));
    EXPECT_TRUE(w.peaks.peaksPerFrame.isEmpty());
    QFile pk(dir.filePath(QStringLiteral("frame_001.pk")));
    ASSERT_TRUE(pk.open(QIODevice::ReadOnly));
    // The file is created even when there is nothing to put in it.
    EXPECT_TRUE(pk.readAll().isEmpty());
}

TEST_F(PeakHuntingCommand, AFrameThatFailsEndsTheRunWithTheOldPeaksKept)
{
    MainWindow &w = *window;
    const QStringList files = openSeries(w, dir.path(), 3);
    // a header of zeros: the file reads, but holds no section
    const QString empty = dir.filePath(QStringLiteral("empty.mrc"));
    {
        QFile file(empty);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 1024 bytes is the length of the fixed MRC header, so its dimensions all read as zero.
        file.write(QByteArray(1024, '\0'));
    }
    // The bad file takes the place of the middle frame, so the run has already found peaks on
    // frame 1 when it fails.
    struct Case {
        const char *name;
        QString second;
        QString line;
    };
    const Case cases[] = {
        {"missing file", dir.filePath(QStringLiteral("gone.mrc")), QStringLiteral("gone.mrc: failed to load")},
        {"no image", empty, QStringLiteral("empty.mrc: failed to load")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A single peak with x = 7 marks the old result, set anew for each case. Finding it
        // afterwards shows that the four peaks of frame 1 did not replace it or join it.
        Peak3D old;
        old.x = 7;
        w.peaks.peaksPerFrame = {{old}, {}, {}};
        w.series.frameFiles = QStringList{files[0], c.second, files[2]};
        const int before = logSize(w);
        w.runPeakHunting();
        // Whole log lines are taken here, not just texts, because the colour of the error lines is
        // checked too.
        const QList<LogLine> log = logLines(w.messageEdit).mid(before);
        ASSERT_GE(log.size(), 4);  // the loader may add its reason
        EXPECT_EQ(log[1].text, QStringLiteral("   4 peaks found on frame #   1"));
        EXPECT_EQ(log[2].text, c.line);
        EXPECT_EQ(log[2].colour, QColor(0xFF, 0, 0));
        EXPECT_TRUE(log.last().text.endsWith(QStringLiteral(">Peak hunting did not finish.")));
        EXPECT_EQ(log.last().colour, QColor(0xFF, 0, 0));
        ASSERT_EQ(w.peaks.peaksPerFrame.size(), 3);
        EXPECT_EQ(w.peaks.peaksPerFrame[0].size(), 1);
        EXPECT_EQ(w.peaks.peaksPerFrame[0][0].x, 7);
        // No partial list may be left on disk, and the button and the busy state must return to
        // idle, or the next command would be refused.
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("frame_001.pk"))));
        EXPECT_EQ(w.runPeakHuntingButton->text(), QStringLiteral("Run"));
        EXPECT_FALSE(w.isBusy());
    }
}

TEST_F(PeakHuntingCommand, LiveTestFollowsTheControlsAndReusesTheKernels)
{
    MainWindow &w = *window;
    // Leaves the window without an image, so that the live test has nothing to work on and has to
    // say so.
    w.resetProcessingState();
    w.testCurrentPatternForPeaks();
    const QList<LogLine> none = logLines(w.messageEdit);
    ASSERT_FALSE(none.isEmpty());
    EXPECT_EQ(none.last().text, QStringLiteral("No image is loaded."));
    EXPECT_EQ(none.last().colour, QColor(0xFF, 0, 0));

    openSeries(w, dir.path(), 2);
    // These are set while the check box is still off; ticking it below starts the first live hunt
    // with all three values in place.
    w.peakRadiusBox->setValue(1.5);
    w.backgroundRadiusBox->setValue(4);
    w.peakThresholdBox->setValue(20);
    const int logBefore = logSize(w);
    w.showFoundPeaksCheck->setChecked(true);
    EXPECT_EQ(w.crossMarkers.size(), 4);
    // Both the address and one value of the kernel are remembered: the address shows that the
    // storage was not replaced, the value that its content was not changed.
    const float *bandPass = w.filters.bandPassKernel.data();
    const float corner = bandPass[1];
    // a higher threshold leaves the faintest spot out; the kernels stay
    w.peakThresholdBox->setValue(80);
    EXPECT_EQ(w.crossMarkers.size(), 3);
    EXPECT_EQ(w.filters.bandPassKernel.data(), bandPass);
    EXPECT_EQ(w.filters.bandPassKernel.data()[1], corner);
    EXPECT_EQ(w.filters.kernelSize, QSize(128, 128));
    EXPECT_EQ(logSize(w), logBefore);  // the live test logs nothing

    // a mask over the spot at (96, 32) drops its cross; clearing brings it back
    const QString maskPath = dir.filePath(QStringLiteral("corner.msk"));
    // The last two numbers of each line are a corner's x and y. The box spans x 80 to 110 and y 20
    // to 45, which holds (96, 32) and none of the other spots. Loading must refresh the crosses by
    // itself, as no control is touched.
    ASSERT_NO_FATAL_FAILURE(loadMaskFile(w, maskPath, "1 80 20\n1 110 20\n1 110 45\n1 80 45\n"));
    EXPECT_EQ(w.crossMarkers.size(), 2);
    w.clearPeakHuntingMask();
    // Three and not four, because the threshold is still 80.
    EXPECT_EQ(w.crossMarkers.size(), 3);
    w.showFoundPeaksCheck->setChecked(false);
    EXPECT_TRUE(w.crossMarkers.isEmpty());
}

TEST_F(PeakHuntingCommand, MaskFileThatGivesNoMaskIsRefused)
{
    MainWindow &w = *window;
    const QString bad = dir.filePath(QStringLiteral("two.msk"));
    // Two corners enclose no area, so the file can be read but gives no mask, and no row may be
    // added to the table.
    ASSERT_NO_FATAL_FAILURE(loadMaskFile(w, bad, "1 10 10\n1 20 20\n"));
    const QList<LogLine> log = logLines(w.messageEdit);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.last().text, QStringLiteral("Error occured when loading %1 as mask file.").arg(bad));
    EXPECT_EQ(log.last().colour, QColor(0xFF, 0, 0));
    EXPECT_EQ(w.maskTable->rowCount(), 0);
}

TEST_F(PeakHuntingCommand, SmoothedFrameWrittenNextToThePathGiven)
{
    MainWindow &w = *window;
    openSeries(w, dir.path(), 1);
    // This file is never created; its path just supplies the directory and the name. An N is put
    // in front and the part after the last dot becomes mrc. Cutting at the first dot would give
    // Nrun1.mrc for each frame, one overwriting the other.
    const QString target = dir.filePath(QStringLiteral("run1.frame005.dm3"));
    w.outputSmoothedImage(target);
    // the name up to its last dot: every frame of a series its own file
    const QString written = dir.filePath(QStringLiteral("Nrun1.frame005.mrc"));
    ASSERT_TRUE(QFile::exists(written));
    // readMrc fills the vector with images that the caller has to release, which deleteFrameImages
    // does at the end.
    std::vector<CImgObj<float> *> sections;
    ASSERT_EQ(readMrc(written.toStdWString(), sections), 1);
    ASSERT_EQ(sections.size(), 1u);
    // the frame smoothed with sigma 0.5: the floor stays, the spot of value
    // 900 keeps most of its height
    const CImgObj<float> &smoothed = *sections[0];
    EXPECT_EQ(smoothed.width(), 128);
    // Pixels are stored row by row, so the index is y * 128 + x. (64, 64) lies well away from all
    // four spots and shows the bare floor; (30, 30) is the centre of the brightest spot.
    EXPECT_NEAR(smoothed.data()[64 * 128 + 64], SpotSeries::background(0) * 1.03, 2.0);
    EXPECT_GT(smoothed.data()[30 * 128 + 30], 800);
    w.deleteFrameImages(sections);
}
