// The whole road through the window, as a user walks it: a synthetic project
// of bare frames is opened with File > Open, the reference region is put on
// the direct beam, shift evaluation and peak hunting (which merges) are run
// from their pages, the merged group is chosen for the cell search, the
// merged peaks are indexed and the cell refined from the "Unit Cell
// Refinement" page. The written .sc, .pk, .uc, .hkl and .p4p are read back
// and the results compared with the crystal the generator put in. Last, a
// second series is opened and nothing of the first may still be shown.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "viewers/tabwidget.h"
#include "frames/peaklistfile.h"
#include "frames/shiftdata.h"
#include "frames/unitcelldata.h"
#include "support/cellrelation.h"
#include "support/seriesproject.h"
#include "support/gui/logreader.h"
#include "support/gui/roadwalk.h"
#include "support/gui/toolpages.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/selrectitem.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QSet>
#include <QStatusBar>
#include <QTableView>
#include <QPushButton>
#include <qwt_plot_curve.h>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBox>

#include <cmath>
#include <cstdio>
#include <tuple>

namespace {

struct RoadCase
{
    const char *name;
    SyntheticSeriesSpec spec;
};

void PrintTo(const RoadCase &c, std::ostream *out)
{
    *out << c.name;
}

SyntheticSeriesSpec roadSpec(const char *base)
{
    SyntheticSeriesSpec spec;
    spec.baseName = QString::fromLatin1(base);
    spec.width = spec.height = 1024;
    spec.beamCentre = QPointF(515.37, 506.82);
    spec.pixelSize = 0.0025;
    spec.dStarMax = 0.9;
    spec.driftPerFrameX = 0.12;
    spec.driftPerFrameY = -0.08;
    spec.wobbleAmplitude = 0.6;
    spec.noiseSigma = 4.0;
    spec.hotPixelCount = 12;
    spec.tiltStart = -30.0;
    spec.tiltStep = 0.6;
    spec.frameCount = 80;
    spec.frameFormat = SyntheticSeriesSpec::FrameFormat::Tiff16;
    spec.hotPixelValue = 60000.0f;
    return spec;
}

RoadCase monoclinicP()
{
    SyntheticSeriesSpec spec = roadSpec("p21c");
    spec.a = 5.4;
    spec.b = 9.8;
    spec.c = 12.1;
    spec.beta = 103.5;
    spec.spaceGroup = 14;
    spec.orientation[0] = 20;
    spec.orientation[1] = 35;
    spec.orientation[2] = 10;
    spec.frameFormat = SyntheticSeriesSpec::FrameFormat::Mrc;
    return {"P21c", spec};
}

RoadCase monoclinicC()
{
    SyntheticSeriesSpec spec = roadSpec("c2c");
    spec.a = 13.2;
    spec.b = 7.6;
    spec.c = 10.4;
    spec.beta = 111.0;
    spec.centring = 'C';
    spec.spaceGroup = 15;
    spec.orientation[0] = 12;
    spec.orientation[1] = 48;
    spec.orientation[2] = 27;
    spec.seed = 8;
    // beam-tilt sweeps of ten frames
    spec.sweepLength = 10;
    return {"C2c", spec};
}

RoadCase cubicF()
{
    SyntheticSeriesSpec spec = roadSpec("fd3m");
    spec.a = spec.b = spec.c = 8.35;
    spec.beta = 90.0;
    spec.centring = 'F';
    spec.spaceGroup = 227;
    spec.orientation[0] = 17;
    spec.orientation[1] = 23;
    spec.orientation[2] = 41;
    spec.seed = 11;
    return {"Fd3m", spec};
}

void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class WholeRoad : public ::testing::TestWithParam<RoadCase>
{
protected:
    // every dialog other than the one of File > Open fails the test
    void SetUp() override { installRoadDialogs(nullptr); }
    void TearDown() override { Dialogs::setAnswerer({}); }
};

} // namespace

TEST_P(WholeRoad, RawFramesToARefinedCellAndItsFiles)
{
    const SyntheticSeriesSpec &spec = GetParam().spec;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SyntheticSeries truth;
    QString error;
    ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), truth, &error)) << error.toStdString();
    const int n = spec.frameCount;

    MainWindow w;
    RoadWalk road(w, truth);
    // File > Open
    road.open();
    if (HasFatalFailure())
        return;
    EXPECT_DOUBLE_EQ(w.constants.pixelSize, spec.pixelSize);
    EXPECT_TRUE(w.shifts.shiftCorrections.isEmpty());
    EXPECT_TRUE(w.peaks.peaksPerFrame.isEmpty());

    // the reference region of 64 pixels on the direct beam
    road.evaluateShifts();
    if (HasFatalFailure())
        return;
    EXPECT_NEAR(w.shifts.beamCenterX, spec.beamCentre.x(), 0.3);
    EXPECT_NEAR(w.shifts.beamCenterY, spec.beamCentre.y(), 0.3);
    EXPECT_EQ(w.shiftTable->rowCount(), n);
    EXPECT_LT(road.result.worstShiftError, 0.3);

    // the shift file as the program reads it
    ShiftData sc;
    ASSERT_TRUE(sc.read(sideFilePath(truth, QStringLiteral("sc"))));
    EXPECT_NEAR(sc.getCentre().x(), w.shifts.beamCenterX, 0.006);
    EXPECT_NEAR(sc.getCentre().y(), w.shifts.beamCenterY, 0.006);
    ASSERT_EQ(sc.getShifts().size(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(sc.getShifts()[i].x(), w.shifts.shiftCorrections[i].x(), 0.006) << i;
        EXPECT_NEAR(sc.getShifts()[i].y(), w.shifts.shiftCorrections[i].y(), 0.006) << i;
    }

    // peak hunting, which merges
    const int logBefore = logLines(w.messageEdit).size();
    road.huntPeaks();
    if (HasFatalFailure())
        return;
    for (const LogLine &line : logLines(w.messageEdit).mid(logBefore))
        EXPECT_NE(line.colour, QColor(Qt::red)) << line.text.toStdString();
    const int found = road.result.peaks.peaks;
    QFile pk(sideFilePath(truth, QStringLiteral("pk")));
    ASSERT_TRUE(pk.open(QIODevice::ReadOnly));
    const PeakListScan scan = scanPeakList(pk.readAll());
    EXPECT_EQ(scan.end, PeakListScan::Complete);
    EXPECT_EQ(scan.entries.size(), found);

    // the cell search on the merged group
    const int merged = road.result.merged;
    road.searchCell();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(road.result.cellFound) << road.result.log.join('\n').toStdString();
    const CellRelation relation = road.result.relation;
    EXPECT_LT(relation.largestDeviation, 0.1);
    ASSERT_GE(std::fabs(relation.determinant), 1.0);
    UnitCellData uc;
    ASSERT_TRUE(uc.read(sideFilePath(truth, QStringLiteral("uc"))));
    ASSERT_EQ(uc.getBasis().size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(uc.getBasis()[i].x, w.cell.unitCellBasis[i].x, 1e-7);
        EXPECT_NEAR(uc.getBasis()[i].y, w.cell.unitCellBasis[i].y, 1e-7);
        EXPECT_NEAR(uc.getBasis()[i].z, w.cell.unitCellBasis[i].z, 1e-7);
    }

    // (the merged view also holds the points of the streaks, the hot pixels
    // seen on every frame, in a group of their own)
    const QList<int> mergedMembers = w.view3DMerged->groupMembers().value(0);
    ASSERT_EQ(mergedMembers.size(), merged);

    // indexing with its results written: nearly every merged reflection
    // gets whole indices
    road.index();
    const int indexed = road.result.indexed;
    EXPECT_GE(indexed, 0.95 * merged) << indexed << " of " << merged;
    ASSERT_EQ(w.peaks.indexedPeaksPerFrame.size(), n);

    // .hkl: fixed columns of h, k, l, intensity, sigma, ending with the zero line
    const QStringList hkl =
        QString::fromLatin1(fileBytes(truth.directory + QLatin1Char('/') + spec.baseName + QStringLiteral(".hkl")))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GT(hkl.size(), 20);
    EXPECT_EQ(hkl.last(), QStringLiteral("   0   0   0     0.0     0.0"));
    int observed = 0;
    QSet<QString> triples;
    for (const QString &line : hkl.mid(0, hkl.size() - 1)) {
        ASSERT_EQ(line.size(), 28) << line.toStdString();
        bool ok[5];
        line.mid(0, 4).toInt(&ok[0]);
        line.mid(4, 4).toInt(&ok[1]);
        line.mid(8, 4).toInt(&ok[2]);
        const double intensity = line.mid(12, 8).toDouble(&ok[3]);
        line.mid(20, 8).toDouble(&ok[4]);
        for (bool b : ok)
            EXPECT_TRUE(b) << line.toStdString();
        EXPECT_FALSE(triples.contains(line.left(12))) << "one line per triple: " << line.toStdString();
        triples.insert(line.left(12));
        observed += intensity > 0;
    }
    EXPECT_GT(observed, 0.5 * indexed / 4);
    // only measurements: the predicted reflections nobody observed are
    // counted in the log, not written as measured zeros
    const QStringList indexingLog = logTexts(w.messageEdit);
    int notObserved = -1;
    for (const QString &line : indexingLog)
        if (line.startsWith(QStringLiteral("No. of reflections not observed: ")))
            notObserved = line.mid(33).remove(QLatin1Char(',')).toInt();
    EXPECT_GT(notObserved, 0);
    for (const QString &line : hkl.mid(0, hkl.size() - 1))
        EXPECT_NE(line.mid(12, 8), QStringLiteral("       0")) << line.toStdString();

    // .p4p: the cell of the basis found
    const QString p4p =
        QString::fromLatin1(fileBytes(truth.directory + QLatin1Char('/') + spec.baseName + QStringLiteral(".p4p")));
    ASSERT_TRUE(p4p.startsWith(QStringLiteral("CELL "))) << p4p.toStdString();
    QList<double> p4pCell;
    for (const QString &f : p4p.mid(4).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        p4pCell << f.toDouble();
    ASSERT_EQ(p4pCell.size(), 6);

    // refinement from the difference vectors of the indexed peaks
    road.refine();
    ASSERT_EQ(road.result.refinedCell.size(), 6) << road.result.log.join('\n').toStdString();
    // a right refinement is not called doubtful
    for (const QString &line : road.result.log)
        EXPECT_FALSE(line.contains(QStringLiteral("not to be trusted"))) << line.toStdString();
    const QList<double> cell = road.result.refinedInTrueSetting;
    const double expected[] = {spec.a, spec.b, spec.c, spec.alpha, spec.beta, spec.gamma};
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(std::fabs(cell[i] - expected[i]) / expected[i], 0.003) << i << ": " << cell[i];
    for (int i = 3; i < 6; ++i)
        EXPECT_LT(std::fabs(cell[i] - expected[i]), 0.3) << i << ": " << cell[i];
    // the refined cell no worse than the cell found, and the cell in use
    // (the better determined of the two) no worse either
    ASSERT_EQ(road.result.cellFoundInTrueSetting.size(), 6);
    std::printf("whole road %s: found cell %.3f %% off, refined %.3f %%, the %s cell in use\n", GetParam().name,
                100 * cellMisfit(road.result.cellFoundInTrueSetting, spec), 100 * cellMisfit(cell, spec),
                road.result.refinedAccepted ? "refined" : "found");
    EXPECT_LE(cellMisfit(cell, spec), cellMisfit(road.result.cellFoundInTrueSetting, spec) + 0.0002);
    EXPECT_LE(cellMisfit(road.result.resultInTrueSetting, spec),
              cellMisfit(road.result.cellFoundInTrueSetting, spec) + 0.0002);
    // the .p4p cell, in the same setting, is the cell found before refinement
    const QList<double> p4pTrue = cellInTrueSetting(p4pCell, relation);
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(std::fabs(p4pTrue[i] - expected[i]) / expected[i], 0.02) << i << ": " << p4pTrue[i];

    // what the user sees at the end: the merged reflections with the lattice
    w.tabWidget->setCurrentWidget(w.view3DMerged);
    QDir().mkpath(QStringLiteral(TESRAP_ARTIFACT_DIR));
    w.grab().save(QStringLiteral(TESRAP_ARTIFACT_DIR "/wholeroad_%1.png").arg(QString::fromLatin1(GetParam().name)));
    // a widget grab leaves GL views black: their own frame buffer
    w.view3DMerged->grabFrameBuffer().save(
        QStringLiteral(TESRAP_ARTIFACT_DIR "/wholeroad_%1_merged.png").arg(QString::fromLatin1(GetParam().name)));

    // the project opened again comes back with the side files just written
    const QList<QPointF> shiftsFound = w.shifts.shiftCorrections;
    const QList<Vec3D> basisFound = w.cell.unitCellBasis;
    const int logBeforeReopen = logLines(w.messageEdit).size();
    openWithFileOpen(w, truth.projectPath);
    for (const LogLine &line : logLines(w.messageEdit).mid(logBeforeReopen))
        EXPECT_NE(line.colour, QColor(Qt::red)) << line.text.toStdString();
    ASSERT_EQ(w.shifts.shiftCorrections.size(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(w.shifts.shiftCorrections[i].x(), shiftsFound[i].x(), 0.006) << i;
        EXPECT_NEAR(w.shifts.shiftCorrections[i].y(), shiftsFound[i].y(), 0.006) << i;
    }
    int reread = 0;
    for (const QList<Peak3D> &frame : w.peaks.peaksPerFrame)
        reread += frame.size();
    EXPECT_EQ(reread, found);
    ASSERT_TRUE(w.cell.ready());
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(w.cell.unitCellBasis[i].x, basisFound[i].x, 1e-7);

    // A second series opened after the first shows nothing of the first.
    // On screen before it opens: the merged reflections with their rocking
    // curve, the cell in the panel and the lattice, the group tables and a
    // status-bar message.
    showPage(w, QStringLiteral("3D Peak Merging"));
    click(w.mergeButton);
    ASSERT_GT(w.view3DMerged->pointCount(), 0);
    w.tabWidget->setCurrentIndex(3);
    const QModelIndex firstRow = w.peakTableView->model()->index(0, 0);
    QTest::mouseClick(w.peakTableView->viewport(), Qt::LeftButton, {},
                      w.peakTableView->visualRect(firstRow).center());
    ASSERT_GT(w.intensityCurve->dataSize(), 0u);
    ASSERT_FALSE(w.cellParameterEdits[0]->text().isEmpty());
    ASSERT_FALSE(w.view3DMerged->unitCellVectors().isEmpty());
    w.tabWidget->setCurrentIndex(0);
    QAction *size = reference64Action(w);
    ASSERT_NE(size, nullptr);
    size->trigger();
    const QString oldMessage = w.statusBar()->currentMessage();
    ASSERT_FALSE(oldMessage.isEmpty());

    SyntheticSeriesSpec secondSpec = roadSpec("second");
    secondSpec.width = secondSpec.height = 512;
    secondSpec.beamCentre = QPointF(250.5, 261.25);
    secondSpec.frameCount = 8;
    secondSpec.a = secondSpec.b = secondSpec.c = 7.1;
    secondSpec.beta = 90;
    QTemporaryDir secondDir;
    SyntheticSeries second;
    ASSERT_TRUE(generateSyntheticSeries(secondSpec, secondDir.path(), second, &error)) << error.toStdString();
    const int logBeforeSecond = logLines(w.messageEdit).size();
    openWithFileOpen(w, second.projectPath);
    ASSERT_EQ(w.series.frameFiles, second.framePaths);
    for (const LogLine &line : logLines(w.messageEdit).mid(logBeforeSecond)) {
        EXPECT_NE(line.colour, QColor(Qt::red)) << line.text.toStdString();
        EXPECT_FALSE(line.text.contains(QStringLiteral("do not match"))) << line.text.toStdString();
    }
    for (QLineEdit *edit : w.cellParameterEdits)
        EXPECT_TRUE(edit->text().isEmpty()) << edit->text().toStdString();
    for (VexaWidget *view : {w.view3DRaw, w.view3DMerged}) {
        EXPECT_TRUE(view->unitCellVectors().isEmpty());
        EXPECT_EQ(view->pointCount(), 0);
    }
    for (QTableWidget *table : {w.selectionGroupTable, w.rawGroupTable, w.peakGroupTable})
        for (int row = 0; row < table->rowCount(); ++row)
            EXPECT_EQ(table->item(row, 1)->text(), QStringLiteral("0")) << table->objectName().toStdString();
    EXPECT_EQ(w.intensityCurve->dataSize(), 0u);
    EXPECT_TRUE(w.curveMarkers.isEmpty());
    EXPECT_NE(w.statusBar()->currentMessage(), oldMessage);
    EXPECT_TRUE(w.peaks.mergedPeaks.isEmpty());
    EXPECT_TRUE(w.peaks.reflectionChains.isEmpty());
    EXPECT_FALSE(w.cell.ready());
    EXPECT_TRUE(w.shifts.shiftCorrections.isEmpty());
    EXPECT_TRUE(w.peaks.indexedPeaksPerFrame.isEmpty());
    // and a search on the new series says what to do first
    showPage(w, QStringLiteral("Unit Cell Determination and Indexing"));
    const int logBeforeSearch = logLines(w.messageEdit).size();
    click(w.searchCellButton);
    const QStringList searchLog = logTexts(w.messageEdit).mid(logBeforeSearch);
    ASSERT_EQ(searchLog.size(), 1);
    EXPECT_TRUE(searchLog.first().contains(QStringLiteral("Merge the peaks first"))) << searchLog.first().toStdString();
}

// The same crystal written once as MRC frames of whole counts and once as
// 16-bit TIFF frames, each with the hot-pixel list and the shift file
// beside it: peak hunting and merging find the same peaks on every frame,
// with the same intensities, and the same merged reflections; no hot pixel
// is found as a peak in either.
TEST_P(WholeRoad, TheSameFramesInMrcAndTiffGiveTheSamePeaksAndReflections)
{
    struct Found
    {
        QList<QList<Peak3D>> peaks;
        QList<Peak3D> merged;
        QList<QPoint> hotPixels;
        QList<QList<SyntheticSpot>> spots;
    };
    const auto hunt = [this](SyntheticSeriesSpec::FrameFormat format, const QString &folder, Found &out) {
        SyntheticSeriesSpec spec = GetParam().spec;
        spec.frameFormat = format;
        spec.integerCounts = true;
        spec.tiffScale = 1.0;
        spec.frameCount = 40;
        SyntheticSeries truth;
        QString error;
        ASSERT_TRUE(generateSeriesProject(spec, folder, truth, TrueShifts | TrueHotPixels, &error))
            << error.toStdString();
        MainWindow w;
        RoadWalk(w, truth).open();
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_EQ(w.series.hotPixels, truth.hotPixels);
        ASSERT_EQ(w.shifts.shiftCorrections.size(), spec.frameCount);
        showPage(w, QStringLiteral("Peak Search"));
        click(w.runPeakHuntingButton);
        ASSERT_EQ(w.peaks.peaksPerFrame.size(), spec.frameCount);
        out.peaks = w.peaks.peaksPerFrame;
        out.merged = w.peaks.mergedPeaks;
        out.hotPixels = truth.hotPixels;
        out.spots = truth.spotsPerFrame;
    };
    QTemporaryDir mrcDir, tiffDir;
    ASSERT_TRUE(mrcDir.isValid() && tiffDir.isValid());
    Found mrc, tiff;
    hunt(SyntheticSeriesSpec::FrameFormat::Mrc, mrcDir.path(), mrc);
    if (HasFatalFailure())
        return;
    hunt(SyntheticSeriesSpec::FrameFormat::Tiff16, tiffDir.path(), tiff);
    if (HasFatalFailure())
        return;

    const auto sameIntensity = [](double a, double b) { return std::fabs(a - b) <= 1e-3 * std::max(std::fabs(a), 1.0); };
    int peaks = 0;
    ASSERT_EQ(tiff.peaks.size(), mrc.peaks.size());
    for (int f = 0; f < mrc.peaks.size(); ++f) {
        ASSERT_EQ(tiff.peaks[f].size(), mrc.peaks[f].size()) << "frame " << f;
        for (int i = 0; i < mrc.peaks[f].size(); ++i) {
            const Peak3D &a = mrc.peaks[f][i], &b = tiff.peaks[f][i];
            EXPECT_NEAR(b.x, a.x, 0.01) << f << "/" << i;
            EXPECT_NEAR(b.y, a.y, 0.01) << f << "/" << i;
            EXPECT_TRUE(sameIntensity(b.intensity, a.intensity)) << b.intensity << " vs " << a.intensity;
            EXPECT_TRUE(sameIntensity(b.intensity2D, a.intensity2D)) << b.intensity2D << " vs " << a.intensity2D;
            // a peak at a hot pixel with no spot of the crystal near it
            bool spot = false;
            for (const SyntheticSpot &t : mrc.spots[f])
                spot = spot || std::hypot(a.x - t.x, a.y - t.y) < 3.0;
            for (const QPoint &hot : mrc.hotPixels)
                EXPECT_TRUE(spot || std::hypot(a.x - hot.x(), a.y - hot.y()) > 2.0)
                    << "hot pixel " << hot.x() << ", " << hot.y() << " found as a peak on frame " << f;
            ++peaks;
        }
    }
    EXPECT_GT(peaks, 2 * mrc.peaks.size());
    ASSERT_EQ(tiff.merged.size(), mrc.merged.size());
    ASSERT_FALSE(mrc.merged.isEmpty());
    for (int i = 0; i < mrc.merged.size(); ++i) {
        const Peak3D &a = mrc.merged[i], &b = tiff.merged[i];
        EXPECT_EQ(b.frame, a.frame) << i;
        EXPECT_NEAR(b.xyz.x, a.xyz.x, 1e-5) << i;
        EXPECT_NEAR(b.xyz.y, a.xyz.y, 1e-5) << i;
        EXPECT_NEAR(b.xyz.z, a.xyz.z, 1e-5) << i;
        EXPECT_TRUE(sameIntensity(b.intensity, a.intensity)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Lattices, WholeRoad, ::testing::Values(monoclinicP(), monoclinicC(), cubicF()),
                         [](const ::testing::TestParamInfo<RoadCase> &info) { return std::string(info.param.name); });
