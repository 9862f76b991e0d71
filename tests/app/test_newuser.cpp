// What a user new to the program meets through the window: requests refused
// during a run or before a merge say why, the wheel scrolls the pages
// instead of changing their values, values that make a command meaningless
// are refused before it starts, a reference region off the direct beam is
// reported, a frame that fails to load leaves no marks of the previous one,
// and the window comes back where it was.
#include "state/constants.h"
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "support/gui/logreader.h"
#include "support/gui/toolpages.h"
#include "support/gui/spotseries.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/markitem.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/selrectitem.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBox>
#include <QWheelEvent>

#include <cmath>
#include <functional>

namespace {

void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The log lines after the first `from`, as texts.
QStringList logFrom(const MainWindow &w, int from)
{
    return logTexts(w.messageEdit).mid(from);
}

int countContaining(const QStringList &lines, const QString &part)
{
    int n = 0;
    for (const QString &line : lines)
        n += line.contains(part);
    return n;
}

SyntheticSeriesSpec sessionSeries()
{
    SyntheticSeriesSpec spec;
    spec.baseName = QStringLiteral("first");
    spec.width = spec.height = 512;
    spec.beamCentre = QPointF(256.25, 250.5);
    spec.frameCount = 12;
    spec.tiltStart = -3.0;
    spec.hotPixelCount = 0;
    return spec;
}

// A window showing a project opened with File > Open; every dialog fails
// the test.
class NewUser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Dialogs::setAnswerer([](const Dialogs::Request &r) {
            ADD_FAILURE() << "dialog: " << r.title.toStdString() << ": " << r.text.toStdString();
            return Dialogs::Answer{};
        });
        w.resize(1400, 1000);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    }
    void TearDown() override { Dialogs::setAnswerer({}); }

    void openProject(unsigned sideFiles)
    {
        QString error;
        ASSERT_TRUE(generateSeriesProject(sessionSeries(), dir.path(), truth, sideFiles, &error))
            << error.toStdString();
        w.openFiles({truth.projectPath});
        ASSERT_EQ(w.series.frameFiles.size(), truth.spec.frameCount);
    }

    QTemporaryDir dir;
    SyntheticSeries truth;
    MainWindow w;
};

} // namespace

// During a run, Open (menu and Ctrl+O), "Search for Unit Cell" and "Index
// Merged Peaks" are refused, and each says so in the status bar and the log.
TEST_F(NewUser, RequestsDuringARunSayWhyTheyAreRefused)
{
    openProject(TrueShifts | TrueUnitCell);
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    showPage(w, QStringLiteral("Peak Search"));

    struct Request
    {
        const char *name;
        std::function<void()> make;
        const char *logged;
    };
    const Request requests[] = {
        {"File > Open", [this] { w.openAction->trigger(); }, "Open was refused: peak hunting is running."},
        {"Ctrl+O", [this] { QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier); },
         "Open was refused: peak hunting is running."},
        {"Search for Unit Cell", [this] { click(w.searchCellButton); },
         "Search for Unit Cell was refused: peak hunting is running."},
        {"Index Merged Peaks", [this] { click(w.indexButton); },
         "Index Merged Peaks was refused: peak hunting is running."},
    };
    QStringList status;
    bool busy = false;
    int logBefore = logTexts(w.messageEdit).size();
    QTimer::singleShot(0, &w, [&] {
        busy = w.isBusy();
        for (const Request &r : requests) {
            w.statusBar()->clearMessage();
            r.make();
            status << w.statusBar()->currentMessage();
        }
    });
    click(w.runPeakHuntingButton);
    ASSERT_TRUE(busy);
    ASSERT_EQ(status.size(), 4);
    const QStringList log = logFrom(w, logBefore);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(status[i], QStringLiteral("Peak hunting is running. Wait until it has finished, or stop it."))
            << requests[i].name;
    }
    EXPECT_EQ(countContaining(log, QStringLiteral("Open was refused: peak hunting is running. Wait until it has "
                                                  "finished, or stop it.")),
              2)
        << log.join('\n').toStdString();
    EXPECT_EQ(countContaining(log, QString::fromLatin1(requests[2].logged)), 1);
    EXPECT_EQ(countContaining(log, QString::fromLatin1(requests[3].logged)), 1);
    // the run itself went through and the project stayed open
    EXPECT_EQ(w.peaks.peaksPerFrame.size(), truth.spec.frameCount);
    EXPECT_FALSE(w.peaks.mergedPeaks.isEmpty());
    EXPECT_EQ(w.series.frameFiles, truth.framePaths);
}

// A project opened again brings back its peaks, shifts and cell, but no
// merged reflections: search and index say that the peaks must be merged
// first, and Merge makes both work.
TEST_F(NewUser, SearchAndIndexBeforeAMergeSayMergeFirst)
{
    openProject(TruePeakList | TrueShifts | TrueUnitCell);
    ASSERT_TRUE(w.cell.ready());
    ASSERT_GT(w.view3DRaw->pointCount(), 0);
    ASSERT_EQ(w.view3DMerged->pointCount(), 0);
    showPage(w, QStringLiteral("Unit Cell Determination and Indexing"));
    for (QPushButton *button : {w.searchCellButton, w.indexButton}) {
        const int before = logTexts(w.messageEdit).size();
        click(button);
        const QList<LogLine> log = logLines(w.messageEdit).mid(before);
        ASSERT_EQ(log.size(), 1) << button->text().toStdString();
        EXPECT_TRUE(log[0].text.contains(QStringLiteral("Merge the peaks first"))) << log[0].text.toStdString();
        EXPECT_EQ(log[0].colour, QColor(Qt::red));
    }
    showPage(w, QStringLiteral("3D Peak Merging"));
    click(w.mergeButton);
    ASSERT_GT(w.view3DMerged->pointCount(), 0);
    showPage(w, QStringLiteral("Unit Cell Determination and Indexing"));
    const int before = logTexts(w.messageEdit).size();
    click(w.indexButton);
    EXPECT_EQ(countContaining(logFrom(w, before), QStringLiteral("Merge the peaks first")), 0);
    EXPECT_EQ(w.peaks.indexedPeaksPerFrame.size(), truth.spec.frameCount);
}

// Ten wheel notches over an unfocused box of a page leave its value alone
// (the page scrolls); with focus the box takes them.
TEST_F(NewUser, TheWheelChangesOnlyTheFocusedBox)
{
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    showPage(w, QStringLiteral("3D Peak Merging"));
    QDoubleSpinBox *box = w.maxDistance2DBox;
    QComboBox *combo = w.pointGroupCombo;
    ASSERT_DOUBLE_EQ(box->value(), 5.0);
    const int comboIndex = combo->currentIndex();
    ASSERT_GT(combo->count(), 2);
    w.runPeakHuntingButton->setFocus();
    const auto notches = [](QWidget *target, int count) {
        for (int i = 0; i < count; ++i) {
            const QPointF at(target->width() / 2.0, target->height() / 2.0);
            QWheelEvent wheel(at, target->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &wheel);
        }
    };
    notches(box, 10);
    EXPECT_DOUBLE_EQ(box->value(), 5.0);
    showPage(w, QStringLiteral("Unit Cell Determination and Indexing"));
    notches(combo, 3);
    EXPECT_EQ(combo->currentIndex(), comboIndex);
    // The wheel does not give focus; a click or the tab key does.
    for (QWidget *control : std::initializer_list<QWidget *>{box, combo})
        EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus);

    showPage(w, QStringLiteral("3D Peak Merging"));
    box->setFocus();
    ASSERT_TRUE(box->hasFocus());
    notches(box, 10);
    EXPECT_NEAR(box->value(), 4.0, 1e-9);
}

// Values that make a command meaningless are refused before it starts, with
// a red line naming the box; nothing is computed or written.
TEST_F(NewUser, MeaninglessValuesAreRefusedBeforeTheCommandStarts)
{
    openProject(TruePeakList | TrueShifts | TrueUnitCell);
    // (the user's own "Resolution Range" maximum, below the frame's corner)
    w.dStarMaxBox->setValue(1);
    const QString pkPath = sideFilePath(truth, QStringLiteral("pk"));
    const QString ucPath = sideFilePath(truth, QStringLiteral("uc"));
    const QByteArray pkBefore = fileBytes(pkPath);
    const QByteArray ucBefore = fileBytes(ucPath);
    const int rawPoints = w.view3DRaw->pointCount();
    ASSERT_GT(rawPoints, 0);
    const QList<QList<Peak3D>> peaksBefore = w.peaks.peaksPerFrame;

    struct Case
    {
        const char *name;
        QDoubleSpinBox *box;
        double value;
        QAbstractButton *run;  // null: the value change itself is the request
        const char *logged;
    };
    const Case cases[] = {
        {"peak radius 0", w.peakRadiusBox, 0, w.runPeakHuntingButton,
         "Peak hunting refused: \"Peak Radius\" is 0; it must be greater than 0."},
        {"background radius 0", w.backgroundRadiusBox, 0, w.runPeakHuntingButton,
         "Peak hunting refused: \"Background Radius\" is 0; it must be greater than 0."},
        {"pixel size 0 for the peak search", w.pixelSizeBox, 0, w.runPeakHuntingButton,
         "Peak hunting refused: \"Pixel Size\" is 0; it must be greater than 0."},
        {"wavelength 0 for the raw view", w.wavelengthBox, 0, nullptr,
         "Mapping the peaks into reciprocal space refused: \"Wavelength\" is 0; it must be greater than 0."},
        {"d* minimum above its maximum", w.dStarMinBox, 5, w.mergeButton,
         "Merging refused: in \"Resolution Range\" the minimum (5) is above the maximum (1)."},
        {"cell range minimum above its maximum", w.cellRangeMinBox, 40, w.searchCellButton,
         "Search for Unit Cell refused: in \"Unit Cell Range\" the minimum (40) is above the maximum (30)."},
    };
    for (const Case &c : cases) {
        const double good = c.box->value();
        const int before = logTexts(w.messageEdit).size();
        c.box->setValue(c.value);
        if (c.run)
            click(c.run);
        // (a geometry box also refuses to map the raw view's peaks again)
        const QList<LogLine> log = logLines(w.messageEdit).mid(before);
        ASSERT_FALSE(log.isEmpty()) << c.name;
        EXPECT_EQ(log.last().text, QString::fromLatin1(c.logged)) << c.name;
        for (const LogLine &line : log) {
            EXPECT_EQ(line.colour, QColor(Qt::red)) << c.name;
            EXPECT_TRUE(line.text.contains(QStringLiteral(" refused: "))) << c.name << ": " << line.text.toStdString();
        }
        EXPECT_FALSE(w.isBusy()) << c.name;
        c.box->setValue(good);
        // nothing of the project was replaced
        EXPECT_EQ(fileBytes(pkPath), pkBefore) << c.name;
        EXPECT_EQ(fileBytes(ucPath), ucBefore) << c.name;
        EXPECT_EQ(w.view3DRaw->pointCount(), rawPoints) << c.name;
        ASSERT_EQ(w.peaks.peaksPerFrame.size(), peaksBefore.size()) << c.name;
        for (int f = 0; f < peaksBefore.size(); ++f)
            EXPECT_EQ(w.peaks.peaksPerFrame[f].size(), peaksBefore[f].size()) << c.name;
        EXPECT_TRUE(w.peaks.mergedPeaks.isEmpty()) << c.name;
    }
}

// A reference region on the direct beam gives no warning; the same region
// moved off the beam gives the red warning that it may not hold it.
TEST_F(NewUser, AReferenceRegionOffTheDirectBeamIsReported)
{
    openProject(0);
    showPage(w, QStringLiteral("Shift Evaluation"));
    const QString warning = QStringLiteral("the region may not hold the direct beam");
    struct Case
    {
        const char *name;
        QPointF at;
        bool warned;
    };
    const QPointF beam(std::round(truth.spec.beamCentre.x()), std::round(truth.spec.beamCentre.y()));
    // off the beam: a region of background far from the beam with no spot
    // on any frame
    QPointF empty;
    for (int y = 40; y < 470 && empty.isNull(); y += 8)
        for (int x = 40; x < 470 && empty.isNull(); x += 8) {
            const QPointF at(x, y);
            if (std::hypot(x - beam.x(), y - beam.y()) < 150)
                continue;
            bool clear = true;
            for (const QList<SyntheticSpot> &frame : truth.spotsPerFrame)
                for (const SyntheticSpot &spot : frame)
                    clear = clear && (std::fabs(spot.x - x) > 52 || std::fabs(spot.y - y) > 52);
            if (clear)
                empty = at;
        }
    ASSERT_FALSE(empty.isNull());
    const Case cases[] = {
        {"on the beam", beam, false},
        {"off the beam", empty, true},
    };
    for (const Case &c : cases) {
        w.selectionSizeActions.at(1)->trigger();  // 64 x 64
        w.imageScene->selectionItem()->setPos(c.at);
        ASSERT_TRUE(w.runShiftButton->isEnabled()) << c.name;
        const int before = logTexts(w.messageEdit).size();
        click(w.runShiftButton);
        const QList<LogLine> log = logLines(w.messageEdit).mid(before);
        int warnings = 0;
        for (const LogLine &line : log)
            if (line.text.contains(warning)) {
                ++warnings;
                EXPECT_EQ(line.colour, QColor(Qt::red));
            }
        EXPECT_EQ(warnings, c.warned ? 1 : 0) << c.name << "\n"
                                              << logTexts(w.messageEdit).mid(before).join('\n').toStdString();
        EXPECT_EQ(w.shifts.shiftCorrections.size(), truth.spec.frameCount) << c.name;
    }
}

// A frame that cannot be read: the crosses of the frame before go with its
// picture, and the failure is logged once (also when a series opens from a
// 3D tab, and when the frame tab is left and shown again).
TEST_F(NewUser, AFrameThatFailsToLoadShowsNoMarksAndIsLoggedOnce)
{
    SpotSeries spots;
    spots.width = spots.height = 128;
    spots.spots = {{QPoint(40, 40), 3000}, {QPoint(90, 70), 4000}, {QPoint(60, 100), 3500}};
    const QStringList files = spots.write(dir.path(), 3);
    ASSERT_EQ(files.size(), 3);
    {
        QFile broken(files[1]);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not a frame");
    }
    w.openFiles(files);
    showPage(w, QStringLiteral("Peak Search"));
    w.peakRadiusBox->setValue(1.5);
    w.backgroundRadiusBox->setValue(6);
    // (below the fold of the page at this window size)
    w.showFoundPeaksCheck->click();
    ASSERT_TRUE(w.showFoundPeaksCheck->isChecked());
    ASSERT_FALSE(w.crossMarkers.isEmpty());

    struct Way
    {
        const char *name;
        std::function<void(int)> show;  // frame 1..3
    };
    const Way ways[] = {
        {"spin box", [this](int frame) { w.frameSpinBox->setValue(frame); }},
        {"slider", [this](int frame) { w.frameSlider->setValue(frame); }},
        {"file table", [this](int frame) { w.fileTable->setCurrentCell(frame - 1, 0); }},
    };
    for (const Way &way : ways) {
        way.show(1);
        ASSERT_FALSE(w.crossMarkers.isEmpty()) << way.name;
        const int before = logTexts(w.messageEdit).size();
        way.show(2);
        EXPECT_TRUE(w.crossMarkers.isEmpty()) << way.name;
        int crossesInScene = 0;
        for (QGraphicsItem *item : w.imageScene->items())
            crossesInScene += dynamic_cast<CrossItem *>(item) != nullptr;
        EXPECT_EQ(crossesInScene, 0) << way.name;
        const QStringList log = logFrom(w, before);
        EXPECT_EQ(countContaining(log, QStringLiteral("frame_002.mrc: failed to load")), 1)
            << way.name << "\n" << log.join('\n').toStdString();
        EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("frame_002.mrc: failed to load")) << way.name;
        // the next frame brings its own crosses back
        way.show(3);
        EXPECT_FALSE(w.crossMarkers.isEmpty()) << way.name;
    }

    // A series opened from a 3D tab whose first frame cannot be read: the
    // frame tab shows it once, and going to another tab and back says
    // nothing new.
    w.tabWidget->setCurrentWidget(w.view3DRaw);
    QFile::rename(files[0], dir.filePath(QStringLiteral("frame_000.mrc")));
    QFile::rename(files[1], files[0]);
    QFile::rename(dir.filePath(QStringLiteral("frame_000.mrc")), files[1]);
    const int beforeOpen = logTexts(w.messageEdit).size();
    w.openFiles(files);
    ASSERT_EQ(w.tabWidget->currentIndex(), 0);
    EXPECT_EQ(countContaining(logFrom(w, beforeOpen), QStringLiteral("frame_001.mrc: failed to load")), 1)
        << logFrom(w, beforeOpen).join('\n').toStdString();
    const int beforeTabs = logTexts(w.messageEdit).size();
    w.tabWidget->setCurrentWidget(w.view3DMerged);
    w.tabWidget->setCurrentIndex(0);
    EXPECT_TRUE(logFrom(w, beforeTabs).isEmpty()) << logFrom(w, beforeTabs).join('\n').toStdString();
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("frame_001.mrc: failed to load"));
}

// The window comes back at the place and size it was closed with, also at
// the top of the screen and without a window manager, start after start.
TEST(NewUserWindow, GeometryComesBackUnchangedOnEveryStart)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    for (const QPoint corner : {available.topLeft(), available.topLeft() + QPoint(60, 45)}) {
        QSettings(organizationName, applicationName).clear();
        QRect placed;
        {
            MainWindow w;
            w.setGeometry(QRect(corner, QSize(1000, 700)));
            w.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
            placed = w.geometry();
            ASSERT_EQ(placed.topLeft(), corner);
            w.close();
        }
        for (int start = 1; start <= 3; ++start) {
            MainWindow w;
            w.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
            EXPECT_EQ(w.geometry(), placed) << "start " << start << " at " << corner.y();
            w.close();
        }
    }
    QSettings(organizationName, applicationName).clear();
}

