// Opening a project with its side files, or image files as a series: the
// constants, tilts and beam-tilt sweeps, the log lines, the fallback side
// files, the frame-count check, the stretching threshold, failed and
// refused opens, and the peaks of a generated series back on the lattice
// points that made them.
#include "state/constants.h"
#include "app/mainwindow.h"
#include "frames/seriesorder.h"
#include "image/imgobj.h"
#include "support/gui/sidefilelog.h"
#include "support/gui/logreader.h"
#include "support/gui/roadwalk.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"
#include "viewers/tabwidget.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDoubleSpinBox>
#include <QSlider>
#include <QTableWidget>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {

// A small generated series: 6 frames of 128 x 128 pixels.
SyntheticSeries smallSeries(const QString &dir, int frames = 6, const QString &base = QStringLiteral("scan"))
{
    // The base name and frame count decide the file names: three frames of "scan" become
    // scan_001.mrc to scan_003.mrc, names that the image series test spells out in its
    // expectations.
    SyntheticSeriesSpec spec;
    spec.baseName = base;
    spec.frameCount = frames;
    spec.width = spec.height = 128;
    spec.beamCentre = QPointF(64.25, 60.5);
    spec.pixelSize = 0.01;
    spec.haloRadius = 20;
    spec.edgeMargin = 4;
    SyntheticSeries series;
    // EXPECT is used because an ASSERT cannot stand in a function that returns a value. A failed
    // generation is reported here, but the calling test still runs on with whatever is in the
    // series.
    EXPECT_TRUE(generateSyntheticSeries(spec, dir, series));
    return series;
}

// The line an opening logs for the generator's hot pixels (at 60000, the
// frames' top value, and in no hot-pixel file): the detector defects found
// in the frames sampled.
QString unlistedHotPixelsLine(const SyntheticSeries &series, int sampled)
{
    // Hot pixels on the outermost rows and columns are left out of the expected count. With a
    // width of 128, x = 0 and x = 127 do not count while 1 to 126 do; each true condition adds 1.
    int inner = 0;
    for (const QPoint &p : series.hotPixels)
        inner += p.x() > 0 && p.y() > 0 && p.x() < series.spec.width - 1 && p.y() < series.spec.height - 1;
    return QStringLiteral("Detector defects found in %1 sampled frames: 0 dead, %2 hot and 0 saturated pixels, 0 rows "
                          "and 0 columns of differing counts; the peak search masks them (\"Detector\" in the mask "
                          "table).")
        .arg(sampled)
        .arg(inner);
}

QStringList linesFrom(const MessageEdit *log, int from)
{
    // The callers pass the number of log lines before the open, which is also the index of the
    // first line the open adds. A new window may already have logged something, so counting from 0
    // would not do.
    return logTexts(log).mid(from);
}

// The line of the default a series takes from its frames as it opens, with
// the value its box shows.
QString dStarMaxLine(const MainWindow &w)
{
    // The number is formatted by the box itself, so the expected text follows its decimals and
    // separator instead of repeating them here.
    return QStringLiteral("Resolution Range Max. %1 \u00C5\u207B\u00B9 from the frame's farthest corner about the "
                          "frame's centre.")
        .arg(w.dStarMaxBox->textFromValue(w.dStarMaxBox->value()));
}

// The two lines the survey of the frames logs when it ends, after every
// line of the open: the detector defects found in the frames sampled and
// the threshold, with the value its box shows.
QStringList surveyLines(const MainWindow &w, const SyntheticSeries &series, int sampled)
{
    // The threshold is read from the box at the time of the call, so call this after
    // waitForFrameSurvey. The defects line has to come before the threshold line, since the
    // callers compare whole lists.
    return {unlistedHotPixelsLine(series, sampled),
            QStringLiteral("Peak threshold %1 from the frames' noise.")
                .arg(w.peakThresholdBox->textFromValue(w.peakThresholdBox->value()))};
}

QString recentFirst()
{
    // This reads the stored settings through a QSettings of its own, not a field of the window.
    // For an empty or absent list value(0) gives an empty string, which the image series test
    // relies on.
    const QStringList list = QSettings(organizationName, applicationName).value(QStringLiteral("recentSeriesList")).toStringList();
    return list.value(0);
}

void writeText(const QString &path, const QByteArray &text)
{
    // Without the Text flag the bytes go out as given, so a "\r\n" in a test stays as it is on
    // every platform. The ASSERT leaves this helper only, not the test that called it. The
    // destructor closes the file, so it is complete when the function returns.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

double distance(const Vec3D &a, const Vec3D &b)
{
    // The casts make the subtractions run in double, so the small tolerances of the callers are
    // not blurred by the arithmetic here.
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

// The sweep rule is tried on bare lists of beam tilts set into the window, with no project open.
// In the first case the steps are 0.1, 0.1, 0.1, 1.7 and 0.1; 1.7 is more than 1.5 times 0.1, so
// index 4 starts a sweep, and the small step after it does not.
TEST(TiltSegments, NewSweepWhereTheBeamTiltStepGrows)
{
    MainWindow w;
    struct Case {
        QList<double> beam;
        QList<bool> starts;
    };
    // Fewer than three tilts mark nothing, not even the first frame, while three equal tilts mark
    // the first. A jump back counts by its size: from 0.4 to 0 is a step of 0.4 against steps of
    // 0.2, so indexes 3 and 6 start sweeps.
    const Case cases[] = {
        {{0, 0.1, 0.2, 0.3, 2.0, 2.1}, {true, false, false, false, true, false}},
        {{0, 0, 0}, {true, false, false}},
        {{0, 0.5}, {false, false}},
        {{3}, {false}},
        {{}, {}},
        {{0, 0.2, 0.4, 0, 0.2, 0.4, 0}, {true, false, false, true, false, false, true}},
        {{0, 1, 2.5}, {true, false, false}},  // exactly 1.5 times is no new sweep
    };
    for (const Case &c : cases) {
        // One window serves all the cases, so the marks must be built afresh at each call. The
        // empty list, coming after a list with one entry, shows that old marks do not stay behind.
        w.series.beamTilts = c.beam;
        w.markTiltSegmentStarts();
        EXPECT_EQ(w.series.tiltSegmentStarts, c.starts) << c.beam.size();
    }
}

// (bare frames have no side files, so there are no frame counts that could
// disagree: no mismatch is reported)
TEST(OpenProject, WithoutSideFilesLogsWhatIsMissing)
{
    QTemporaryDir dir;
    const SyntheticSeries series = smallSeries(dir.path());
    MainWindow w;
    const int before = logTexts(w.messageEdit).size();
    ASSERT_EQ(w.loadDataset(series.projectPath), 1);
    // The survey of the frames ends after loadDataset has returned. Without this wait its two
    // lines would be absent from the log, and the threshold box might not yet show the value they
    // name.
    waitForFrameSurvey(w);

    // the open's lines follow the blue one that names the project
    EXPECT_EQ(linesFrom(w.messageEdit, before),
              (QStringList{QStringLiteral("Opened %1 (6 frames).").arg(QDir::toNativeSeparators(series.projectPath)),
                           QStringLiteral("No hot pixel positions were loaded."), QStringLiteral("No peaks loaded."),
                           QStringLiteral("No shift data loaded."), dStarMaxLine(w)} +
               surveyLines(w, series, 6)));
    const QList<LogLine> lines = logLines(w.messageEdit).mid(before);
    // The check for an empty list must stop the test, because first() on an empty list is not
    // allowed.
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first().colour, QColor(Qt::blue));
    for (const LogLine &line : lines.mid(1))
        EXPECT_EQ(line.colour, QColor(Qt::black)) << line.text.toStdString();

    EXPECT_EQ(w.series.frameFiles, series.framePaths);
    EXPECT_EQ(w.series.tiltAngles, series.overallTilts);
    EXPECT_EQ(w.series.stageTilts, series.stageTilts);
    EXPECT_EQ(w.series.beamTilts, series.beamTilts);
    EXPECT_EQ(w.series.dataDir, series.directory);
    EXPECT_EQ(w.series.projectName, QStringLiteral("scan"));
    EXPECT_DOUBLE_EQ(w.constants.pixelSize, 0.01);
    EXPECT_DOUBLE_EQ(w.constants.wavelength, 0.0251);
    EXPECT_DOUBLE_EQ(w.constants.rotationAxisAngle, 30);
    // With no peaks mapped the window stays on its first tab. An open that maps peaks moves to the
    // raw 3D view instead, as the side file test checks.
    EXPECT_EQ(w.tabWidget->currentIndex(), 0);
    EXPECT_TRUE(w.selectionSizeActions.at(0)->isChecked());
    EXPECT_FALSE(w.autoContrastPending);
    // the first frame is shown, with the contrast range taken from it
    ASSERT_EQ(w.series.frameImages.size(), 1u);
    EXPECT_EQ(w.series.frameImages[0]->width(), 128);
    // The slider counts frames from 1, so six frames give 1 to 6, whereas the frame numbers in the
    // peak lists start at 0.
    EXPECT_EQ(w.frameSlider->value(), 1);
    EXPECT_EQ(w.frameSlider->maximum(), 6);
    EXPECT_GT(w.contrastMaxBox->value(), w.contrastMinBox->value());
    EXPECT_EQ(w.fileTable->rowCount(), 6);
    EXPECT_EQ(recentFirst(), series.projectPath);
    EXPECT_EQ(w.view3DRaw->pointCount(), 0);
}

// The frames the project lists that are not there are named in red as it
// opens, right after its first line, before any command reaches them; the
// first ten by their paths, then how many more.
TEST(OpenProject, FramesThatDoNotExistAreNamedAsTheProjectOpens)
{
    QTemporaryDir dir;
    const SyntheticSeries series = smallSeries(dir.path());
    // Two files are deleted after generation, so the project still lists six frames of which four
    // exist. Indexes 1 and 4 are apart, which shows that the search goes on after the first
    // missing frame.
    ASSERT_TRUE(QFile::remove(series.framePaths[1]));
    ASSERT_TRUE(QFile::remove(series.framePaths[4]));
    QFile project(series.projectPath);
    ASSERT_TRUE(project.open(QIODevice::ReadOnly));
    const QByteArray text = project.readAll();
    project.close();
    QByteArray ghosts;
    for (int i = 1; i <= 12; ++i)
        ghosts += QByteArray("FILE ghost_") + QByteArray::number(i) + ".mrc 0.6 0 0.6\n";
    const QString moreFrames = dir.filePath(QStringLiteral("more.vexa"));
    QByteArray withGhosts = text;
    // The twelve extra entries go in just ahead of the end keyword, so they follow the real frames
    // in the list. The ASSERT_NE below stops the test if the keyword was not found, as the two
    // cases would then be the same.
    withGhosts.replace("ENDFILELIST", ghosts + "ENDFILELIST");
    ASSERT_NE(withGhosts, text);
    writeText(moreFrames, withGhosts);

    const auto missing = [](const QString &path) {
        return QStringLiteral("%1: no such file").arg(QDir::toNativeSeparators(path));
    };
    struct Case {
        QString project;
        QStringList named;  // after the "Opened" line
    };
    // The second project lacks 2 + 12 = 14 frames. The two deleted ones and ghosts 1 to 8 fill the
    // ten named places, and ghosts 9 to 12 are left for the line that counts 4 more.
    QStringList tenOfFourteen{missing(series.framePaths[1]), missing(series.framePaths[4])};
    for (int i = 1; i <= 8; ++i)
        tenOfFourteen << missing(dir.filePath(QStringLiteral("ghost_%1.mrc").arg(i)));
    tenOfFourteen << QStringLiteral("4 more frames of the series: no such file");
    const Case cases[] = {
        {series.projectPath, {missing(series.framePaths[1]), missing(series.framePaths[4])}},
        {moreFrames, tenOfFourteen},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.project.toStdString());
        MainWindow w;
        const int before = logTexts(w.messageEdit).size();
        ASSERT_EQ(w.loadDataset(c.project), 1);
        const QList<LogLine> lines = logLines(w.messageEdit).mid(before);
        // The loop below reads up to lines[named.size()], because the "Opened" line takes index 0.
        // The log must therefore be longer than the list of names, not just as long.
        ASSERT_GT(lines.size(), c.named.size());
        EXPECT_TRUE(lines[0].text.startsWith(QStringLiteral("Opened "))) << lines[0].text.toStdString();
        for (int i = 0; i < c.named.size(); ++i) {
            EXPECT_EQ(lines[i + 1].text, c.named[i]);
            EXPECT_EQ(lines[i + 1].colour, QColor(Qt::red)) << lines[i + 1].text.toStdString();
        }
        // Counting the matches over the whole log shows that no missing frame is reported a second
        // time further down. The line with the remaining number contains the same words and is
        // counted as well.
        EXPECT_EQ(linesFrom(w.messageEdit, before).filter(QStringLiteral("no such file")).size(), c.named.size());
        // the series keeps every frame the project lists
        EXPECT_EQ(w.series.frameFiles.size(), c.project == moreFrames ? 18 : 6);
        // Each round has a window of its own, which is destroyed at the end of the round. The
        // survey is awaited while that window still exists.
        waitForFrameSurvey(w);
    }
    // a project whose frames are all there names none
    MainWindow w;
    // QFile::copy refuses to overwrite, so this works because both targets were deleted above. A
    // copy of the first frame is enough, since this part looks at whether the files exist.
    ASSERT_TRUE(QFile::copy(series.framePaths[0], series.framePaths[1]));
    ASSERT_TRUE(QFile::copy(series.framePaths[0], series.framePaths[4]));
    const int before = logTexts(w.messageEdit).size();
    ASSERT_EQ(w.loadDataset(series.projectPath), 1);
    EXPECT_TRUE(linesFrom(w.messageEdit, before).filter(QStringLiteral("no such file")).isEmpty());
    waitForFrameSurvey(w);
}

// A file named after the project is preferred, and the older fixed name is tried when that one is
// absent. The cell depends on the shifts: in the last case scan.uc exists but is not read, because
// no shift file was found.
TEST(OpenProject, SideFilesAndTheirFallbackNames)
{
    struct Case {
        const char *what;
        bool ownPeaks, oldPeaks, ownShifts, oldShifts, ownCell, oldCell;
        const char *peaksFrom, *shiftsFrom, *cellFrom;  // "" = not loaded
    };
    // In the first case both names exist for all three kinds. The two peak lists differ in
    // content, one peak against the full list, while the two shift files and the two cell files
    // are written from the same data, so for those the log line tells which was read.
    const Case cases[] = {
        {"own names", true, true, true, true, true, true, "scan.pk", "scan.sc", "scan.uc"},
        {"older names", false, true, false, true, false, true, "peaklist.txt", "shifts.txt", "unitcell.txt"},
        {"peaks and shifts, no cell", true, false, false, true, false, false, "scan.pk", "shifts.txt", ""},
        {"cell without shifts is not read", true, false, false, false, true, false, "scan.pk", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const SyntheticSeries series = smallSeries(dir.path());
        const QString d = series.directory + QLatin1Char('/');
        if (c.ownPeaks)
            ASSERT_TRUE(writeTruePeakList(series, d + QStringLiteral("scan.pk")));
        if (c.oldPeaks) {
            // a different list under the older name: one peak
            writeText(d + QStringLiteral("peaklist.txt"), "1 0 0 10 20 30\r\n");
        }
        if (c.ownShifts)
            ASSERT_TRUE(writeTrueShiftFile(series, d + QStringLiteral("scan.sc")));
        if (c.oldShifts)
            ASSERT_TRUE(writeTrueShiftFile(series, d + QStringLiteral("shifts.txt")));
        if (c.ownCell)
            ASSERT_TRUE(writeTrueUnitCellFile(series, d + QStringLiteral("scan.uc")));
        if (c.oldCell)
            ASSERT_TRUE(writeTrueUnitCellFile(series, d + QStringLiteral("unitcell.txt")));

        MainWindow w;
        const int before = logTexts(w.messageEdit).size();
        ASSERT_EQ(w.loadDataset(series.projectPath), 1);
        // The log is copied as soon as loadDataset returns. Later the survey adds its own lines,
        // and the check that the cell line is the last one would no longer hold.
        const QStringList log = linesFrom(w.messageEdit, before);
        // The count proves which list was read: the older file holds a single peak, the project's
        // own list one for each generated spot.
        const int peaks = QString::fromLatin1(c.peaksFrom) == QLatin1String("peaklist.txt") ? 1 : series.spotCount();
        EXPECT_TRUE(log.contains(QStringLiteral("%L1 peaks on 6 frames loaded from %2.")
                                     .arg(peaks)
                                     .arg(d + QLatin1String(c.peaksFrom))))
            << log.join(QLatin1Char('\n')).toStdString();
        if (*c.shiftsFrom)
            EXPECT_TRUE(log.contains(QStringLiteral("Shift correction data loaded from %1.").arg(d + QLatin1String(c.shiftsFrom))));
        else
            EXPECT_TRUE(log.contains(QStringLiteral("No shift data loaded.")));

        // Both the mapping of the peaks and the frame count message hang on the shifts here, since
        // each case loads a peak list. Without shifts the counts cannot agree and the message is
        // expected; with them it must be absent.
        const bool mapped = *c.shiftsFrom != 0;
        EXPECT_EQ(log.contains(QStringLiteral("Frame counts of ED shift, peaks and input vexa file do not match.")),
                  !mapped);
        if (*c.cellFrom) {
            EXPECT_EQ(log.last(), QStringLiteral("Unit cell loaded from %1.").arg(d + QLatin1String(c.cellFrom)));
            EXPECT_EQ(w.cell.unitCellBasis.size(), 3);
            // Both 3D views must receive the same basis as the window's own cell, or the lattice
            // drawn in one of them would differ from the one in use.
            EXPECT_EQ(w.view3DRaw->unitCellVectors(), w.cell.unitCellBasis);
            EXPECT_EQ(w.view3DMerged->unitCellVectors(), w.cell.unitCellBasis);
            EXPECT_NEAR(w.cell.unitCellBasis[1].y, series.reciprocalBasis[1].y, 1e-8);
        } else {
            EXPECT_TRUE(w.cell.unitCellBasis.isEmpty());
            EXPECT_TRUE(w.view3DRaw->unitCellVectors().isEmpty());
        }
        if (mapped) {
            EXPECT_EQ(w.tabWidget->currentWidget(), w.view3DRaw);
            EXPECT_EQ(w.view3DRaw->pointCount(), peaks);
            // After mapping, the raw view looks along x: that component is 1 and z is 0 to within
            // 1e-6.
            const Vec3D along = w.view3DRaw->viewDirection();
            EXPECT_NEAR(along.x, 1, 1e-6);
            EXPECT_NEAR(along.z, 0, 1e-6);
            EXPECT_EQ(w.peaks.shownPeaksPerFrame.size(), 6);
        } else {
            EXPECT_EQ(w.tabWidget->currentIndex(), 0);
            EXPECT_EQ(w.view3DRaw->pointCount(), 0);
        }
    }
}

TEST(OpenProject, FrameCountsMustAgreeBeforePeaksAreMapped)
{
    QTemporaryDir dir;
    const SyntheticSeries series = smallSeries(dir.path());
    // A valid cell file is written too, so that the empty basis at the end shows it was passed
    // over, not that there was none to read.
    ASSERT_TRUE(writeTrueSideFiles(series, TruePeakList | TrueUnitCell));
    // a shift file of five frames for six
    SyntheticSeries fewer = series;
    // The entry is removed from a copy. The project and the peak list go on describing six frames,
    // and only the shift file has five.
    fewer.shifts.removeLast();
    ASSERT_TRUE(writeTrueShiftFile(fewer, sideFilePath(series, QStringLiteral("sc"))));

    MainWindow w;
    const int before = logTexts(w.messageEdit).size();
    ASSERT_EQ(w.loadDataset(series.projectPath), 1);
    waitForFrameSurvey(w);
    const QList<LogLine> log = logLines(w.messageEdit).mid(before);
    // The checks count back from the end, as far as size() - 6, because the number of lines before
    // the red one does not matter here. Seven lines are enough for those indexes to be valid with
    // the "Opened" line ahead of them.
    ASSERT_GE(log.size(), 7);
    EXPECT_EQ(log.at(log.size() - 6).colour, QColor(Qt::red));  // the shift reader's own line
    EXPECT_EQ(log.at(log.size() - 5).text, QStringLiteral("No shift data loaded."));
    EXPECT_EQ(log.at(log.size() - 4).text, dStarMaxLine(w));
    EXPECT_EQ(log.at(log.size() - 3).text, QStringLiteral("Frame counts of ED shift, peaks and input vexa file do not match."));
    EXPECT_EQ((QStringList{log.at(log.size() - 2).text, log.last().text}), surveyLines(w, series, 6));
    // A mismatch does not throw the peaks away: the six frame lists stay loaded, while their
    // positions in space remain at the default and the raw view stays empty.
    EXPECT_EQ(w.peaks.peaksPerFrame.size(), 6);
    EXPECT_EQ(w.peaks.peaksPerFrame[0].value(0).xyz, Vec3D());  // not mapped
    EXPECT_EQ(w.view3DRaw->pointCount(), 0);
    EXPECT_TRUE(w.cell.unitCellBasis.isEmpty());
}

// An amplitude of 0.009 is below the limit and counts as no stretching, so amplitude and azimuth
// both become 0. At exactly 0.01 it is taken, and the stored azimuth is the file's plus 90: 10
// gives 100, and a missing azimuth gives 90.
TEST(OpenProject, StretchingOnlyFromAnAmplitudeOfAtLeastAHundredthPercent)
{
    struct Case {
        const char *lines;
        bool checked;
        double amplitude, azimuth;
    };
    const Case cases[] = {
        {"STRETCHINGAMP 0.009\nSTRETCHINGAZIMUTH 10\n", false, 0, 0},
        {"STRETCHINGAMP 0.01\nSTRETCHINGAZIMUTH 10\n", true, 0.01, 100},
        {"STRETCHINGAMP 1.5\n", true, 1.5, 90},
        {"", false, 0, 0},
    };
    QTemporaryDir dir;
    const SyntheticSeries series = smallSeries(dir.path());
    QFile original(series.projectPath);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray text = original.readAll();
    original.close();

    MainWindow w;
    QGroupBox &group = *w.applyStretchingGroup;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        // the previous project's correction is in force
        group.setChecked(true);
        // These values must not outlast the open. Each case replaces 5 and 33, also the last one,
        // whose project has no stretching lines at all.
        w.constants.stretchAmplitude = 5;
        w.constants.stretchAzimuth = 33;
        // The lines are put before the text as first generated, not before the previous case's
        // file, so the cases do not pile up.
        writeText(series.projectPath, QByteArray(c.lines) + text);
        ASSERT_EQ(w.loadDataset(series.projectPath), 1);
        EXPECT_EQ(group.isChecked(), c.checked);
        EXPECT_DOUBLE_EQ(w.constants.stretchAmplitude, c.amplitude);
        EXPECT_DOUBLE_EQ(w.constants.stretchAzimuth, c.azimuth);
    }
}

TEST(OpenProject, AFailedOrRefusedOpenLeavesTheSeriesAlone)
{
    QTemporaryDir dir;
    const SyntheticSeries series = smallSeries(dir.path());
    ASSERT_TRUE(writeTrueSideFiles(series, TruePeakList | TrueShifts));
    MainWindow w;
    ASSERT_EQ(w.loadDataset(series.projectPath), 1);
    // The number of points is kept as the mark of an untouched view. It must be above 0, or an
    // emptied view would pass the comparisons that follow.
    const int points = w.view3DRaw->pointCount();
    ASSERT_GT(points, 0);
    const QStringList frames = w.series.frameFiles;
    const QString folder = w.series.dataDir;

    const QString broken = dir.path() + QStringLiteral("/broken.vexa");
    // This project has a wavelength, an axis and a file list but no pixel size, so reading stops
    // on the missing keyword. The frame it lists does not exist either, yet the message is about
    // the keyword.
    writeText(broken, "WAVELENGTH 0.0251\nROTATIONAXIS 3\nFILELIST\nFILE a.mrc 0 0 0\nENDFILELIST\n");
    // The file name contains markup on purpose. The log has to show the tags as plain characters;
    // if it took them as formatting, the text read back would lack them and differ from the
    // message.
    const QString missing = dir.path() + QStringLiteral("/missing <b>bold</b>.vexa");
    struct Case {
        QString path;
        QString message;
    };
    const Case cases[] = {
        {broken, QStringLiteral("Error reading vexa file: Could not find keyword \"CCDPIXELSIZE\" in the input file.")},
        {missing, QStringLiteral("Error reading vexa file: Could not load file: %1").arg(missing)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(w.loadDataset(c.path), 0);
        const QList<LogLine> log = logLines(w.messageEdit);
        EXPECT_EQ(log.last().text, c.message);
        EXPECT_EQ(log.last().colour, QColor(Qt::black));
        EXPECT_EQ(w.series.frameFiles, frames);
        EXPECT_EQ(w.series.dataDir, folder);
        EXPECT_EQ(w.series.projectName, QStringLiteral("scan"));
        EXPECT_DOUBLE_EQ(w.constants.pixelSize, 0.01);
        EXPECT_EQ(w.shifts.shiftCorrections.size(), 6);
        EXPECT_EQ(w.view3DRaw->pointCount(), points);
        // A path that could not be opened must not enter the list of recent projects, so the one
        // opened before is still first.
        EXPECT_EQ(recentFirst(), series.projectPath);
    }

    // while a command runs, opening is refused, and the log says so
    QTemporaryDir other;
    const SyntheticSeries second = smallSeries(other.path(), 4, QStringLiteral("second"));
    {
        // The window counts as busy until this object leaves the block. Both ways in, a project
        // and a list of image files, are tried while it lives, and each must return 0 and log one
        // line.
        MainWindow::BusyScope busy(&w);
        const int lines = logTexts(w.messageEdit).size();
        EXPECT_EQ(w.loadDataset(second.projectPath), 0);
        EXPECT_EQ(w.setupSeriesFromFiles(second.framePaths), 0);
        EXPECT_EQ(logTexts(w.messageEdit).mid(lines),
                  (QStringList{QStringLiteral("Opening second.vexa was refused: a command is running. Wait until it "
                                              "has finished, or stop it."),
                               QStringLiteral("Opening image files was refused: a command is running. Wait until it "
                                              "has finished, or stop it.")}));
        EXPECT_FALSE(w.statusBar()->currentMessage().isEmpty());
    }
    EXPECT_EQ(w.series.frameFiles, frames);
    EXPECT_EQ(w.view3DRaw->pointCount(), points);

    // an open requested while the opener pumps events is refused too
    int nested = -1;
    // The timer fires once events are processed, which happens inside the outer loadDataset. If
    // the opener handled no events, nested would keep its -1 and the check below would fail, so
    // the test cannot pass without a real nested call.
    QTimer::singleShot(0, &w, [&] { nested = w.loadDataset(second.projectPath); });
    EXPECT_EQ(w.loadDataset(series.projectPath), 1);
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(w.series.frameFiles, frames);
    EXPECT_EQ(w.view3DRaw->pointCount(), points);
}

TEST(OpenProject, UserGroupsOfThePeakListSurvive)
{
    QTemporaryDir dir;
    const SyntheticSeries series = smallSeries(dir.path());
    // the first peak of every frame also in user group 3
    ASSERT_TRUE(writeTruePeakList(series, sideFilePath(series, QStringLiteral("pk")), [](int, int index) {
        // The mask is read from its highest bit: 9 is binary 1001, which sets tags 0 and 3. Only
        // the first peak of a frame gets it.
        return index == 0 ? QStringLiteral("9000000000000000") : QString();
    }));
    ASSERT_TRUE(writeTrueShiftFile(series, sideFilePath(series, QStringLiteral("sc"))));
    MainWindow w;
    ASSERT_EQ(w.loadDataset(series.projectPath), 1);
    // Groups are listed by position, not by tag number: tag 3 is the second group in use, so it is
    // found at index 1 under the label "Label3".
    ASSERT_EQ(w.view3DRaw->groupCount(), 2);
    EXPECT_EQ(w.view3DRaw->groupLabels().at(1), QStringLiteral("Label3"));
    // A frame without spots has no first peak, so the expected size of the group is the number of
    // frames that are not empty.
    int firsts = 0;
    for (const QList<SyntheticSpot> &frame : series.spotsPerFrame)
        firsts += frame.isEmpty() ? 0 : 1;
    EXPECT_EQ(w.view3DRaw->groupMembers().at(1).size(), firsts);
    EXPECT_EQ(w.view3DRaw->pointCount(), series.spotCount());
    EXPECT_EQ(w.tabWidget->currentWidget(), w.view3DRaw);
    EXPECT_NEAR(w.view3DRaw->viewDirection().x, 1, 1e-6);
}

TEST(OpenSeries, ThreeImageFilesBecomeASeries)
{
    QTemporaryDir dir;
    const SyntheticSeries series = smallSeries(dir.path(), 3);
    MainWindow w;
    // Image files bring no constants with them, so the wavelength and stretching set here must
    // still be in force afterwards. The log line names the kept values too; pixel size and axis
    // are those the window started with.
    w.constants.wavelength = 0.037;
    w.constants.stretchAmplitude = 2;
    w.series.workingDir = series.directory;
    // The list is cleared first, so that it is empty at the end unless this open adds something.
    // Opening image files must leave it alone.
    QSettings(organizationName, applicationName).remove(QStringLiteral("recentSeriesList"));
    const int before = logTexts(w.messageEdit).size();
    // handed over in another order than their names
    const QStringList given{series.framePaths[2], series.framePaths[0], series.framePaths[1]};
    ASSERT_EQ(w.setupSeriesFromFiles(given), 1);
    waitForFrameSurvey(w);
    EXPECT_EQ(w.series.frameFiles, series.framePaths);
    // The title keeps what the names have in common and puts a star for the rest: scan_001,
    // scan_002 and scan_003 give scan_00*.
    EXPECT_EQ(w.windowFilePath(), QStringLiteral("scan_00*.mrc"));
    EXPECT_EQ(w.series.stageTilts, (QList<double>{0, 0.1, 0.2}));
    EXPECT_EQ(w.series.tiltAngles, (QList<double>{0, 0.1, 0.2}));
    EXPECT_EQ(w.series.beamTilts, (QList<double>{0, 0, 0}));
    // With no beam tilts there is one sweep, which starts at the first frame. This is the result
    // of the {0, 0, 0} case of the tilt segment test.
    EXPECT_EQ(w.series.tiltSegmentStarts, (QList<bool>{true, false, false}));
    EXPECT_EQ(w.series.dataDir, series.directory);
    // The project is named after the first file in the sorted order, not the first one handed
    // over, which was the third frame.
    EXPECT_EQ(w.series.projectName, QStringLiteral("scan_001"));
    EXPECT_DOUBLE_EQ(w.constants.wavelength, 0.037);
    EXPECT_DOUBLE_EQ(w.constants.stretchAmplitude, 2);
    EXPECT_EQ(w.tabWidget->currentIndex(), 0);
    EXPECT_EQ(w.series.frameImages.size(), 1u);
    EXPECT_EQ(w.fileTable->rowCount(), 3);
    EXPECT_EQ(linesFrom(w.messageEdit, before),
              (QStringList{QStringLiteral("Opened %1 (3 frames).")
                               .arg(QDir::toNativeSeparators(series.directory + QStringLiteral("/scan_00*.mrc"))),
                           QStringLiteral("3 image files opened as a series in the order of their names. The tilt "
                                          "angles are made up in steps of 0.1\u00B0; the wavelength (0.037 \u00C5), "
                                          "pixel size (0.001 \u00C5\u207B\u00B9), rotation axis (0\u00B0) and "
                                          "stretching are kept from before."),
                           QStringLiteral("No hot pixel positions were loaded."), dStarMaxLine(w)} +
               surveyLines(w, series, 3)));
    EXPECT_TRUE(recentFirst().isEmpty());
}

TEST(OpenSeries, FilesInTheNaturalOrderOfTheirNames)
{
    struct Case {
        QStringList given, ordered;
    };
    // Runs of digits compare as numbers, so 2 comes before 10, in folder names as well: b2 before
    // b10. Equal numbers put the one with more leading zeros first, as a_0009 before a_9. Names
    // that differ in case alone put the capital first.
    const Case cases[] = {
        {{"/d/frame_10.tif", "/d/frame_2.tif", "/d/frame_1.tif"}, {"/d/frame_1.tif", "/d/frame_2.tif", "/d/frame_10.tif"}},
        {{"/d/a_010.mrc", "/d/a_9.mrc", "/d/a_0009.mrc"}, {"/d/a_0009.mrc", "/d/a_9.mrc", "/d/a_010.mrc"}},
        {{"/d/b2/x1.dm3", "/d/b10/x1.dm3", "/d/b2/x0.dm3"}, {"/d/b2/x0.dm3", "/d/b2/x1.dm3", "/d/b10/x1.dm3"}},
        {{"/d/scan.tif", "/d/scan1.tif", "/d/Scan.tif"}, {"/d/Scan.tif", "/d/scan.tif", "/d/scan1.tif"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(naturallyOrdered(c.given), c.ordered) << c.given.join(' ').toStdString();
}

TEST(OpenProject, GeneratedSeriesPeaksLieOnTheLatticePointsThatMadeThem)
{
    struct Case {
        const char *what;
        double axis, stretch;
        int sweep;
    };
    // The first case has no sweeps and no stretching; the second turns the axis the other way and
    // adds both, so that a wrong sign or a correction left out in the mapping moves the peaks off
    // their lattice points.
    const Case cases[] = {
        {"axis 30, drift", 30, 0, 0},
        {"axis -75, stretched, beam-tilt sweeps", -75, 1.2, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        SyntheticSeriesSpec spec;
        spec.rotationAxisAngle = c.axis;
        spec.stretchAmplitude = c.stretch;
        spec.stretchAzimuth = 40;
        spec.sweepLength = c.sweep;
        spec.frameCount = 30;
        SyntheticSeries series;
        ASSERT_TRUE(generateSeriesProject(spec, dir.path(), series, TruePeakList | TrueShifts | TrueHotPixels));

        MainWindow w;
        QGroupBox &group = *w.applyStretchingGroup;
        const int before = logTexts(w.messageEdit).size();
        ASSERT_EQ(w.loadDataset(series.projectPath), 1);
        const QStringList log = linesFrom(w.messageEdit, before);
        // The hot pixel line comes straight after the "Opened" line. value(1) gives an empty
        // string if the log is too short, so the check fails without reading past the end.
        EXPECT_EQ(log.value(1), QStringLiteral("4 hot pixel positions loaded."));
        EXPECT_EQ(w.series.hotPixels, series.hotPixels);
        EXPECT_EQ(group.isChecked(), c.stretch != 0);
        // With sweeps of 7 frames, frames 0 to 6 form the first one and index 7 begins the second.
        if (c.sweep > 0)
            EXPECT_TRUE(w.series.tiltSegmentStarts.value(c.sweep));

        ASSERT_EQ(w.peaks.peaksPerFrame.size(), spec.frameCount);
        int checked = 0;
        for (int f = 0; f < spec.frameCount; ++f) {
            // Peaks and generated spots are paired by their place in the frame, so the counts must
            // agree before any pair is compared.
            ASSERT_EQ(w.peaks.peaksPerFrame[f].size(), series.spotsPerFrame[f].size()) << f;
            for (int p = 0; p < w.peaks.peaksPerFrame[f].size(); ++p) {
                const SyntheticSpot &truth = series.spotsPerFrame[f][p];
                const double d = distance(w.peaks.peaksPerFrame[f][p].xyz, truth.latticePoint);
                // A peak may miss its lattice point by as much as the excitation limit the series
                // was generated with; 1e-4 is added for rounding.
                EXPECT_LE(d, spec.excitationLimit + 1e-4)
                    << "frame " << f << " hkl " << truth.h << " " << truth.k << " " << truth.l;
                ++checked;
            }
        }
        EXPECT_EQ(checked, series.spotCount());
        // The lower bound keeps the test from passing on a series with hardly any spots, where the
        // comparisons above would prove little.
        EXPECT_GT(checked, 300);
        EXPECT_EQ(w.view3DRaw->pointCount(), checked);
    }
}

TEST(OpenProject, EditingAConstantMapsThePeaksAgain)
{
    QTemporaryDir dir;
    SyntheticSeriesSpec spec;
    spec.frameCount = 12;
    spec.rotationAxisAngle = 20;
    SyntheticSeries series;
    ASSERT_TRUE(generateSeriesProject(spec, dir.path(), series, TruePeakList | TrueShifts));

    MainWindow w;
    ASSERT_EQ(w.loadDataset(series.projectPath), 1);
    ASSERT_GT(w.view3DRaw->pointCount(), 0);
    // This copy keeps the positions from the opening. QList shares its data until one side is
    // changed, so the later mapping does not alter it.
    const QList<QList<Peak3D>> atOpening = w.peaks.peaksPerFrame;
    // The sizes are taken from the first list and used to index the second, so both must have the
    // same shape. Mapping again moves peaks but does not add or remove them.
    const auto samePositions = [&](const QList<QList<Peak3D>> &a, const QList<QList<Peak3D>> &b) {
        for (int f = 0; f < a.size(); ++f)
            for (int p = 0; p < a[f].size(); ++p)
                if (distance(a[f][p].xyz, b[f][p].xyz) > 1e-6)
                    return false;
        return true;
    };
    // Each box, edited as a user does, maps every peak again with the new
    // value; putting the value back restores the positions.
    QDoubleSpinBox *boxes[] = {w.wavelengthBox, w.pixelSizeBox, w.rotationAxisBox, w.stretchAmplitudeBox};
    // The group is switched on so that an edit of the amplitude can move the peaks. Switching it
    // on must not move them by itself, as the loop compares with the positions from the opening.
    w.applyStretchingGroup->setChecked(true);
    for (QDoubleSpinBox *box : boxes) {
        SCOPED_TRACE(box->objectName().toStdString());
        const double before = box->value();
        // setValue emits the box's change signal before it returns, so the new positions can be
        // checked on the next line without running the event loop.
        box->setValue(before + 10 * box->singleStep());
        EXPECT_FALSE(samePositions(w.peaks.peaksPerFrame, atOpening));
        // the raw view shows the positions now in force
        ASSERT_GT(w.view3DRaw->pointCount(), 0);
        // The view's peak is looked up by frame and id, which does not depend on the order in
        // which the view holds its peaks.
        const Peak3D &shown = w.view3DRaw->peaks().at(0);
        for (const Peak3D &p : w.peaks.peaksPerFrame.value(shown.frame))
            if (p.id == shown.id)
                EXPECT_LT(distance(shown.xyz, p.xyz), 1e-6);
        // Putting the old value back is part of the check: if each edit worked on the already
        // moved positions instead of the measured ones, errors would build up and the comparison
        // would fail.
        box->setValue(before);
        EXPECT_TRUE(samePositions(w.peaks.peaksPerFrame, atOpening));
    }
}
