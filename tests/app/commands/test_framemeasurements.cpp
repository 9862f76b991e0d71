// The measuring commands of the window that no control starts, called by
// name as a user's script would: the stretching test writes its table and
// the distortion of a generated zone comes back from it; the intensity
// measurement renumbers the peaks, makes them the merged peaks with chains
// of their own, and stops on the Run button; the rotation-axis test and the
// projection fit write their lines.
#include "app/mainwindow.h"
#include "crystal/matrix33.h"
#include "reciprocal/peakpairs.h"
#include "support/gui/logreader.h"
#include "support/measuringseries.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"
#include "viewers/tabwidget.h"

#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {

// Returns an empty list when the file cannot be opened, so a missing table fails the caller's size
// check instead of crashing. Empty parts are skipped because a closing newline would otherwise add
// one more entry: "a\nb\n" gives two lines, not three.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Points a window at a generated series without opening its files: the members are filled
// directly, then syncParameters(false) runs the exchange between members and controls. It has to
// come last, since it works on the values just assigned. The shift list holds the series' own
// shifts, one set for its frames.
void useSeries(MainWindow &w, const SyntheticSeries &series)
{
    w.series.frameFiles = series.framePaths;
    w.series.dataDir = series.directory;
    w.series.projectName = series.spec.baseName;
    w.shifts.shiftCorrections = series.shifts;
    w.shifts.beamCenterX = series.spec.beamCentre.x();
    w.shifts.beamCenterY = series.spec.beamCentre.y();
    w.constants.pixelSize = series.spec.pixelSize;
    w.syncParameters(false);
}

} // namespace

TEST(FrameMeasurementCommands, StretchingTestTableShowsTheDistortion)
{
    QTemporaryDir dir;
    // The distortion put in here, amplitude 1.2 at azimuth 125, is what the fit at the end of the
    // first part has to find again.
    SyntheticSeriesSpec spec = edgeOnZoneSpec(1.2, 125.0);
    spec.renderedFrames = 0;
    SyntheticSeries series;
    ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series));

    MainWindow w;
    useSeries(w, series);
    w.cell.unitCellBasis = series.reciprocalBasis;
    const QList<Peak3D> zone = edgeOnZonePeaks(series);  // tilt 0: the zone lies in the frame
    // The command is looked up by its name at run time, so the spelling must match the declared
    // method exactly. A wrong name or argument type still compiles; invokeMethod then returns
    // false and the assertion stops the test.
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "testStreching", Q_ARG(QList<Peak3D>, zone)));

    const QStringList table = fileLines(dir.path() + QStringLiteral("/synthetic_pos.txt"));
    // One line for each peak plus three further lines, the last of which is the a*^b* angle.
    ASSERT_EQ(table.size(), zone.size() + 3);
    const QList<LogLine> log = logLines(w.messageEdit);
    ASSERT_GE(log.size(), table.size());
    for (int i = 0; i < table.size(); ++i) {
        EXPECT_EQ(log[log.size() - table.size() + i].text, table[i]);
        EXPECT_EQ(log[log.size() - table.size() + i].colour, QColor(Qt::black));
    }
    const StretchingFit fit = fitStretchingLines(table);
    EXPECT_EQ(fit.peaks, zone.size());
    EXPECT_NEAR(fit.amplitude, 1.2, 0.2);
    EXPECT_LT(azimuthDifference(fit.azimuth, 125.0), 5.0) << fit.azimuth;
    // a* and b* at right angles in the frame plane, 17 degrees turned
    EXPECT_EQ(table.last(), QStringLiteral("a*^b* =    90.00"));

    // no peaks and no cell: an empty table and nothing logged
    w.cell.unitCellBasis.clear();
    // The count is taken before the call because the log still holds the lines of the first run;
    // only an unchanged count shows that nothing was added.
    const int logged = logLines(w.messageEdit).size();
    w.testStreching({});
    EXPECT_EQ(logLines(w.messageEdit).size(), logged);
    // The file still held the first table, so a size of zero shows that the empty run replaced it
    // rather than leaving the old lines in place.
    QFile empty(dir.path() + QStringLiteral("/synthetic_pos.txt"));
    ASSERT_TRUE(empty.exists());
    EXPECT_EQ(empty.size(), 0);

    // a folder that cannot be written: the lines are logged all the same
    w.cell.unitCellBasis = series.reciprocalBasis;
    w.series.dataDir = dir.path() + QStringLiteral("/missing");
    // Two peaks are enough here. The red message must be the last line and the angle line the one
    // before it, so the failure is reported after the table lines and does not suppress them.
    w.testStreching(zone.mid(0, 2));
    const QList<LogLine> after = logLines(w.messageEdit);
    EXPECT_EQ(after.last().text,
              QStringLiteral("Failed to open %1/missing/synthetic_pos.txt for writing.").arg(dir.path()));
    EXPECT_EQ(after.last().colour, QColor(Qt::red));
    EXPECT_EQ(after[after.size() - 2].text, QStringLiteral("a*^b* =    90.00"));
}

// The series is generated once and shared by the tests of this fixture, so they must treat it as
// read-only. What a test changes is its own: makeWindow() gives it a fresh window and truePeaks()
// a fresh copy of the peaks.
class IntensityExtraction : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        SyntheticSeriesSpec spec;
        spec.frameCount = 4;
        spec.dStarMax = 0.6;
        series = new SyntheticSeries;
        // A failed ASSERT returns from this function at once. Both objects are already allocated
        // by then, so TearDownTestSuite() has valid pointers to delete either way.
        ASSERT_TRUE(generateSyntheticSeries(spec, dir->path(), *series));
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the folder with the generated frames, so it must
        // outlive the last test that reads them.
        delete series;
        delete dir;
    }

    std::unique_ptr<MainWindow> makeWindow()
    {
        auto w = std::make_unique<MainWindow>();
        useSeries(*w, *series);
        // The integration sizes are set on the controls after useSeries(), so that its exchange
        // with the members cannot replace them.
        w->windowRadiusBox->setValue(5);
        w->backgroundSizeBox->setValue(3);
        return w;
    }
    // The true peaks with their results wiped. Intensities of -1 and an id of 1000 are markers: a
    // peak that still carries them after a run was not reached, which is how the stopping test
    // finds where the work ended.
    static QVector<QList<Peak3D>> truePeaks()
    {
        QVector<QList<Peak3D>> peaks = trueIndexedPeaksPerFrame(*series);
        for (QList<Peak3D> &frame : peaks)
            for (Peak3D &p : frame) {
                p.intensity = p.intensity2D = -1;
                p.id = 1000;
            }
        return peaks;
    }

    static inline QTemporaryDir *dir = nullptr;
    static inline SyntheticSeries *series = nullptr;
};

TEST_F(IntensityExtraction, PeaksBecomeTheMergedPeaksWithChainsOfTheirOwn)
{
    auto w = makeWindow();
    // chains of an earlier merge, whose numbers no longer fit
    w->peaks.reflectionChains = {{Peak3D()}, {Peak3D()}};
    QVector<QList<Peak3D>> peaks = truePeaks();
    const QString stopLabel = w->runIntensityButton->text();
    QString labelWhileRunning;
    // A zero timer fires only when events are processed, and nothing here does so before
    // extractIntensity(). The lambda therefore runs inside the measurement and sees the label of
    // that moment; if the run handled no events, the string would stay empty and the check for
    // "Stop" would fail.
    QTimer::singleShot(0, [&] { labelWhileRunning = w->runIntensityButton->text(); });
    ASSERT_TRUE(w->extractIntensity(peaks));
    EXPECT_EQ(labelWhileRunning, QStringLiteral("Stop"));
    EXPECT_EQ(w->runIntensityButton->text(), QStringLiteral("Run"));
    EXPECT_FALSE(w->runningIntensityJob);

    const QList<LogLine> log = logLines(w->messageEdit);
    EXPECT_TRUE(log.last().text.endsWith(QStringLiteral(">Intensity extraction finished.")));
    EXPECT_EQ(log.last().colour, QColor(Qt::blue));
    EXPECT_EQ(w->tabWidget->currentIndex(), 2);

    // Ids run on across the frames in list order. If frame 0 had 12 peaks they would be 0 to 11,
    // and the first peak of frame 1 would be 12. The same number indexes mergedPeaks and
    // reflectionChains.
    int id = 0;
    // The truth is computed afresh because the measured lists had their intensities overwritten.
    // Frame and peak order are the same, so f and i address the same peak in both.
    const QVector<QList<Peak3D>> truth = trueIndexedPeaksPerFrame(*series);
    for (int f = 0; f < peaks.size(); ++f)
        for (int i = 0; i < peaks[f].size(); ++i) {
            const Peak3D &p = peaks[f][i];
            EXPECT_EQ(p.id, id);
            EXPECT_GT(p.intensity, 0.3 * truth[f][i].intensity);
            // Guards the indexing on the next line: chains left from the earlier merge would
            // number only two.
            ASSERT_LT(id, w->peaks.reflectionChains.size());
            const QList<Peak3D> &chain = w->peaks.reflectionChains[id];
            ASSERT_EQ(chain.size(), 1);
            EXPECT_EQ(chain[0].frame, f);
            // The chain stores the centred coordinate, not the pixel position that the measurement
            // used.
            EXPECT_NEAR(chain[0].x, truth[f][i].xCentred, 1e-9);
            EXPECT_EQ(chain[0].intensity, p.intensity);
            EXPECT_EQ(w->peaks.mergedPeaks[id].intensity2D, p.intensity2D);
            ++id;
        }
    // Without this check an empty peak list would pass, since none of the loop's checks would run.
    // It also makes id - 1 a valid index below.
    ASSERT_GT(id, 50);
    EXPECT_EQ(w->peaks.mergedPeaks.size(), id);
    EXPECT_EQ(w->peaks.mergedPeaksCopy.size(), id);
    EXPECT_EQ(w->peaks.reflectionChains.size(), id);
    // the rocking curve of a measured peak is that peak alone
    QVector<double> frames, intensities;
    // The last id belongs to the last frame. Chains count frames from 0 but the curve counts them
    // from 1, so with four frames the chain holds 3 and the curve 4.
    ASSERT_TRUE(w->getReflectionChainData(id - 1, frames, intensities));
    EXPECT_EQ(frames, QVector<double>{double(peaks.size())});
}

TEST_F(IntensityExtraction, StopsOnRunOnAPeakOutsideAndOnOtherFrameCounts)
{
    // the Run button during the run is its Stop
    auto w = makeWindow();
    // One earlier merged peak is planted so that its survival can be checked: a run that does not
    // finish must leave mergedPeaks at size 1.
    const QList<Peak3D> earlier = {Peak3D()};
    w->peaks.mergedPeaks = earlier;
    QVector<QList<Peak3D>> peaks = truePeaks();
    QTimer::singleShot(0, w->runIntensityButton, &QPushButton::click);
    // True does not mean that the run finished. A stopped run also returns true, and only the last
    // log line tells the two apart; false comes back when the frame counts differ.
    EXPECT_TRUE(w->extractIntensity(peaks));
    QList<LogLine> log = logLines(w->messageEdit);
    EXPECT_TRUE(log.last().text.endsWith(QStringLiteral(">Intensity extraction did not finish.")));
    EXPECT_EQ(log.last().colour, QColor(Qt::red));
    EXPECT_EQ(w->peaks.mergedPeaks.size(), 1);
    EXPECT_EQ(w->runIntensityButton->text(), QStringLiteral("Run"));
    EXPECT_FALSE(w->runningIntensityJob);
    EXPECT_EQ(peaks.last().first().id, 1000);

    // a peak outside frame 2 ends the run there; frames 0 and 1 keep their
    // new numbers from 0 and their intensities
    peaks = truePeaks();
    // Pixel columns end at width - 1, so this peak lies clearly beyond the right edge. The list
    // was refilled first because the stopped run may already have renumbered some of its peaks.
    peaks[2][0].x = series->spec.width + 3.0;
    EXPECT_TRUE(w->extractIntensity(peaks));
    log = logLines(w->messageEdit);
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2].text, QStringLiteral("Some peaks are outside the frame."));
    EXPECT_EQ(log[log.size() - 2].colour, QColor(Qt::red));
    EXPECT_TRUE(log.last().text.endsWith(QStringLiteral(">Intensity extraction did not finish.")));
    EXPECT_EQ(peaks[0][0].id, 0);
    EXPECT_EQ(peaks[1][0].id, peaks[0].size());
    EXPECT_GT(peaks[1][0].intensity, 0);
    // The second peak of frame 2 was not moved, yet it keeps both markers: the outside peak holds
    // up its whole frame, not just itself.
    EXPECT_EQ(peaks[2][1].id, 1000);
    EXPECT_EQ(peaks[2][1].intensity, -1);
    EXPECT_EQ(w->peaks.mergedPeaks.size(), 1);

    // peaks for fewer frames than the series has
    peaks.removeLast();
    EXPECT_FALSE(w->extractIntensity(peaks));
    EXPECT_EQ(logTexts(w->messageEdit).last(), QStringLiteral("Frame counts do not match."));
    EXPECT_FALSE(w->runningIntensityJob);
}

TEST_F(IntensityExtraction, CentroidsByName)
{
    auto w = makeWindow();
    CImgObj<float> image;
    ASSERT_EQ(image.resize(20, 20), 1);
    for (int i = 0; i < image.count(); ++i)
        image.data()[i] = 0.0f;
    // Pixels are stored row by row, so index 10 * 20 + 10 is x = 10, y = 10, and the next one is x
    // = 11 in the same row. The weighted mean is (10 * 1 + 11 * 3) / 4 = 10.75 in x and 10 in y.
    image.data()[10 * 20 + 10] = 1.0f;
    image.data()[10 * 20 + 11] = 3.0f;
    RefIntPara r;
    r.x = 10;
    r.y = 10;
    r.peakRadius = 2;
    r.ringWidth = 1;
    // The list starts with two stale values. A size of one afterwards shows that the command
    // replaces the contents instead of appending to them.
    QList<double> xs = {5, 6}, ys;
    ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), "refine2DPeakPosition", Q_ARG(QList<double> &, xs),
                                          Q_ARG(QList<double> &, ys), Q_ARG(CImgObj<float>, image),
                                          Q_ARG(std::vector<RefIntPara>, std::vector<RefIntPara>{r})));
    ASSERT_EQ(xs.size(), 1);
    EXPECT_DOUBLE_EQ(xs[0], 10.75);
    EXPECT_DOUBLE_EQ(ys[0], 10.0);
}

TEST(FrameMeasurementCommands, RotationAxisTestLogsItsTablesAndAngles)
{
    SyntheticSeriesSpec spec;
    spec.rotationAxisAngle = 45.0;
    spec.frameCount = 81;
    spec.width = spec.height = 1024;
    spec.beamCentre = QPointF(512.25, 500.5);
    SyntheticSeries series;
    // Takes no folder: this test needs only the computed peak positions, which spares it 81 frame
    // files.
    computeSyntheticTruth(spec, series);
    const QList<QList<Peak3D>> peaks = trueCentredPeaksPerFrame(series);
    MainWindow w;
    w.shifts.shiftCorrections = series.shifts;
    w.params.maxDistance2D = 5.0;
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "testRotationAxis", Q_ARG(QList<QList<Peak3D>>, peaks)));
    QStringList log = logTexts(w.messageEdit);
    const QStringList prefixes = {QStringLiteral("Azimuth of Normal Vector 1/Tilt Axis: "),
                                  QStringLiteral("Azimuth of Normal Vector 2/Tilt Axis: "),
                                  QStringLiteral("Max Angle un-weighted: "), QStringLiteral("Max Angle Weighted: ")};
    for (const QString &prefix : prefixes) {
        int found = -1;
        for (int j = 0; j < log.size(); ++j)
            if (log[j].startsWith(prefix))
                found = j;
        ASSERT_GE(found, 0) << prefix.toStdString();
        const QString value = log[found].mid(prefix.size());
        // The azimuth lines carry two numbers split by a slash, of which the second is the axis;
        // the others carry one. "135.0/45.0" and "45.0" both give 45. The slash inside the prefix
        // does no harm because the prefix has been cut off.
        const double axis = value.contains(QLatin1Char('/')) ? value.section(QLatin1Char('/'), 1).toDouble()
                                                              : value.toDouble();
        EXPECT_NEAR(axis, 45.0, 2.0) << prefix.toStdString();
    }

    // an empty input: no chains, 1800 histogram lines of zeros
    w.messageEdit->clear();
    w.testRotationAxis({});
    log = logTexts(w.messageEdit);
    ASSERT_EQ(log.size(), 5 + 1800 + 4);
    EXPECT_EQ(log[0], QStringLiteral("TestRotationAxis: 0 peaks in 0 chains found. "));
    EXPECT_EQ(log[1], QStringLiteral("  No.  Frame     x     y       x.       y.   MaxInt   Angle  Occ."));
    EXPECT_EQ(log[2], QString(70, QLatin1Char('-')));
    EXPECT_EQ(log[3], QStringLiteral("Angle       Sum1       Sum2"));
    EXPECT_EQ(log[5], QStringLiteral("  0.0      0.000      0.000"));
    EXPECT_EQ(log[1804], QStringLiteral("179.9      0.000      0.000"));
    EXPECT_EQ(log[1805], QStringLiteral("Max Angle un-weighted: 0"));
    EXPECT_EQ(log[1806], QStringLiteral("Max Angle Weighted: 0"));
}

TEST(FrameMeasurementCommands, ProjectionFitLogsEveryFrame)
{
    // records of exact separations: A = (30, 5), B = (-4, 28), C = (2, -3)
    auto pair = [](int h, int k, int l) {
        PeakPair p;
        p.firstPeak.setHKL(h, k, l);
        p.firstPeak.x = 30.0 * h - 4.0 * k + 2.0 * l;
        p.firstPeak.y = 5.0 * h + 28.0 * k - 3.0 * l;
        return p;
    };
    const QList<PeakPair> exact = {pair(1, 0, 0), pair(0, 1, 0), pair(0, 0, 1), pair(2, -1, 3), pair(1, 1, -4)};
    // Swapping the first two records turns the determinant of the first three index triples from 1
    // to -1, which gives the fit no starting values although the three are independent.
    const QList<PeakPair> leftHanded = {pair(0, 1, 0), pair(1, 0, 0), pair(0, 0, 1)};
    const QList<PeakPair> two = {pair(1, 0, 0), pair(0, 1, 0)};
    QVector<QList<PeakPair>> frames = {exact, leftHanded, two, {}};

    MainWindow w;
    w.stretchAmplitudeBox->setValue(0);
    w.messageEdit->clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "refineDirectBeamPosition", Q_ARG(QVector<QList<PeakPair>>, frames)));
    const QStringList log = logTexts(w.messageEdit);
    // frame 1: five records, five predictions and the four fit lines
    ASSERT_EQ(log.size(), 5 + 5 + 4 + 3 + 1 + 2 + 1);
    EXPECT_EQ(log[0], QStringLiteral("[   1,   0,   0] (  30.0,    5.0)"));
    EXPECT_EQ(log[8], QStringLiteral("[   2,  -1,   3] (  70.0,  -27.0,    0.0)"));
    EXPECT_EQ(log[10], QStringLiteral("Starting values: 30, 5, -4, 28, 2, -2"));
    ASSERT_TRUE(log[11].startsWith(QStringLiteral("End values: ")));
    const QStringList end = log[11].mid(12).split(QStringLiteral(", "));
    ASSERT_EQ(end.size(), 6);
    // In the order of the log: x and y of A, then of B, then of C. The starting value for the last
    // one is -2, not -3, so the fit has to move it; repeating the start would fail.
    const double truth[6] = {30, 5, -4, 28, 2, -3};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(end[i].toDouble(), truth[i], 1e-5) << i;
    EXPECT_TRUE(log[12].startsWith(QStringLiteral("Error: ")));
    EXPECT_TRUE(log[13].startsWith(QStringLiteral("Info = ")));
    // frames 2 and 3 have no start, frame 4 no pairs
    EXPECT_TRUE(log[17].startsWith(QStringLiteral("Frame 2: the index differences of the first three pairs")));
    EXPECT_EQ(log.last(), QStringLiteral("Frame 3: 2 pairs, fewer than three; no starting values, frame skipped."));

    // no frame lists: nothing
    w.messageEdit->clear();
    w.refineDirectBeamPosition({});
    EXPECT_TRUE(logTexts(w.messageEdit).isEmpty());
}
