// "Search for Unit Cell" through the window: the group chosen in the
// selection table, the log, the adopted cell in both views, the side file,
// and the refusals.
#include "viewers/dialogs.h"
#include "app/mainwindow.h"
#include "reciprocal/cellhunting.h"
#include "reciprocal/cellreport.h"
#include "frames/unitcelldata.h"
#include "support/cellrelation.h"
#include "support/gui/logreader.h"
#include "support/seriesproject.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace {

// A series of a P 21/c crystal: a 5.4, b 9.8, c 12.1 Å, beta 103.5 degrees.
SyntheticSeriesSpec monoclinicSpec()
{
    SyntheticSeriesSpec spec;
    spec.a = 5.4;
    spec.b = 9.8;
    spec.c = 12.1;
    spec.alpha = 90;
    spec.beta = 103.5;
    spec.gamma = 90;
    return spec;
}

// The merged reflections of the monoclinic crystal, with scattered
// positions.
SyntheticSeries monoclinicTruth(QList<Peak3D> &reflections)
{
    SyntheticSeriesSpec spec = monoclinicSpec();
    spec.tiltStart = -30;
    spec.frameCount = 121;
    SyntheticSeries series;
    computeSyntheticTruth(spec, series);
    reflections = trueMergedReflections(series);
    addPositionNoise(reflections, 0.0005);
    return series;
}

// The log as the user reads it: an HTML entry that begins with a line break
// shows on its own line.
QStringList shownLines(const MessageEdit *log)
{
    QStringList lines;
    for (const QString &text : logTexts(log))
        lines << text.split(QChar(0x2028));
    return lines;
}

struct Warnings
{
    Warnings()
    {
        Dialogs::setAnswerer([this](const Dialogs::Request &r) {
            seen << r.title + QStringLiteral(": ") + r.text;
            return Dialogs::Answer();
        });
    }
    ~Warnings() { Dialogs::setAnswerer({}); }
    QStringList seen;
};

// A window whose merged view and merged list hold the reflections, with a
// project in dir.
std::unique_ptr<MainWindow> windowWith(const QList<Peak3D> &reflections, const QString &dir)
{
    auto w = std::make_unique<MainWindow>();
    w->peaks.mergedPeaks = reflections;
    w->view3DMerged->setPeaks(reflections);
    w->fillSelectionGroupTable();
    w->series.dataDir = dir;
    w->series.projectName = QStringLiteral("scan");
    w->messageEdit->clear();
    return w;
}

} // namespace

TEST(UnitCellHuntingCommand, FindsSavesAndShowsTheCellOfTheSelectedGroup)
{
    QList<Peak3D> reflections;
    const SyntheticSeries truth = monoclinicTruth(reflections);
    QTemporaryDir dir;
    auto w = windowWith(reflections, dir.path());
    // nothing selected: group 0, which holds every reflection
    ASSERT_EQ(w->selectionGroupTable->rowCount(), 1);
    w->selectionGroupTable->clearSelection();
    w->searchCellButton->click();

    const QList<LogLine> coloured = logLines(w->messageEdit);
    ASSERT_FALSE(coloured.isEmpty());
    EXPECT_EQ(coloured[0].colour, QColor(Qt::blue));
    const QStringList log = shownLines(w->messageEdit);
    ASSERT_EQ(log.size(), 5) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log[0].endsWith(QLatin1String(">Calculating difference vectors..."))) << log[0].toStdString();
    EXPECT_TRUE(log[1].contains(QLatin1String(">Total difference vectors: "))) << log[1].toStdString();
    EXPECT_TRUE(log[2].endsWith(QLatin1String(">Averaging difference vectors...")));
    EXPECT_TRUE(log[3].startsWith(QLatin1String("Found unit cell: a="))) << log[3].toStdString();
    EXPECT_TRUE(log[3].contains(QLatin1String(", V="))) << log[3].toStdString();
    EXPECT_TRUE(log[3].endsWith(QLatin1String("Test lattice type"))) << log[3].toStdString();
    // the verdict: every reflection used indexes with the cell, in black
    EXPECT_TRUE(log[4].startsWith(QStringLiteral("%L1 of %L1 reflections used for the search (100.0%) index with "
                                                 "this cell.")
                                      .arg(reflections.size())))
        << log[4].toStdString();
    EXPECT_EQ(coloured.last().colour, QColor(Qt::black));
    const QString html = w->messageEdit->toHtml();
    EXPECT_TRUE(html.contains(QLatin1String(
        "http://cci.lbl.gov/cctbx/cctbx_web.cgi?target_module=lattice_symmetry&amp;ucparams=")))
        << html.toStdString();

    // the true lattice, adopted and shown in both views
    ASSERT_EQ(w->cell.candidateBasis.size(), 3);
    EXPECT_EQ(w->cell.unitCellBasis, w->cell.candidateBasis);
    EXPECT_EQ(w->view3DRaw->unitCellVectors(), w->cell.unitCellBasis);
    EXPECT_EQ(w->view3DMerged->unitCellVectors(), w->cell.unitCellBasis);
    const CellRelation relation = cellRelation(w->cell.unitCellBasis, truth.reciprocalBasis);
    EXPECT_LT(relation.largestDeviation, 0.05);
    EXPECT_EQ(relation.determinant, 1.0);
    EXPECT_FALSE(w->cellParameterEdits[0]->text().isEmpty());
    EXPECT_TRUE(w->searchCellButton->isEnabled());

    // and saved as the project's unit cell
    UnitCellData saved;
    ASSERT_TRUE(saved.read(dir.filePath(QStringLiteral("scan.uc"))));
    ASSERT_EQ(saved.getBasis().size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(saved.getBasis()[i].x, w->cell.unitCellBasis[i].x, 1e-8);
        EXPECT_NEAR(saved.getBasis()[i].y, w->cell.unitCellBasis[i].y, 1e-8);
        EXPECT_NEAR(saved.getBasis()[i].z, w->cell.unitCellBasis[i].z, 1e-8);
    }

    // the same input again: the same basis, bit for bit
    const QList<Vec3D> first = w->cell.unitCellBasis;
    w->cell.candidateBasis.clear();
    w->searchCellButton->click();
    EXPECT_EQ(w->cell.unitCellBasis, first);
}

TEST(UnitCellHuntingCommand, OnlyTheChosenGroupAndItsRefusals)
{
    QList<Peak3D> reflections;
    monoclinicTruth(reflections);
    QTemporaryDir dir;
    auto w = windowWith(reflections, dir.path());
    const QString ucPath = dir.filePath(QStringLiteral("scan.uc"));

    // group 1 holds two reflections whose difference lies in the window:
    // d and -d are too few for a cell; no file, the old cell stays
    int partner = 1;
    auto distance = [&](int i, int j) {
        const Vec3D &p = reflections[i].xyz, &q = reflections[j].xyz;
        return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z));
    };
    while (partner < reflections.size() && (distance(0, partner) > 0.3f || distance(0, partner) < 0.05f))
        ++partner;
    ASSERT_LT(partner, reflections.size());
    w->view3DMerged->insertGroup(1, QStringLiteral("pair"), {0, partner}, Qt::red);
    w->fillSelectionGroupTable();
    ASSERT_EQ(w->selectionGroupTable->rowCount(), 2);
    w->selectionGroupTable->selectRow(1);
    const QList<Vec3D> before = {Vec3D(0.1f, 0, 0), Vec3D(0, 0.1f, 0), Vec3D(0, 0, 0.1f)};
    w->cell.candidateBasis = before;
    w->updateUnitCell();
    w->searchCellButton->click();
    QList<LogLine> log = logLines(w->messageEdit);
    ASSERT_EQ(log.size(), 5) << shownLines(w->messageEdit).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log[1].text.endsWith(QLatin1String(">Total difference vectors: 2"))) << log[1].text.toStdString();
    EXPECT_EQ(log[3].text, QStringLiteral("Unit cell not found."));
    EXPECT_EQ(log[3].colour, QColor(Qt::red));
    // and what can be seen behind it: the vectors span no lattice
    EXPECT_TRUE(log[4].text.startsWith(QLatin1String("The difference vectors span no lattice"))) << log[4].text.toStdString();
    EXPECT_EQ(log[4].colour, QColor(Qt::red));
    EXPECT_EQ(w->cell.unitCellBasis, before);
    EXPECT_FALSE(QFile::exists(ucPath));

    // a group whose points have no merged record: nothing to hunt
    w->messageEdit->clear();
    w->peaks.mergedPeaks = reflections.mid(partner + 1);
    w->searchCellButton->click();
    log = logLines(w->messageEdit);
    ASSERT_EQ(log.size(), 1) << shownLines(w->messageEdit).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log[0].text.endsWith(QLatin1String("> No reflections were selected for unit cell hunting.")));

    // a row that names no group of the merged view
    {
        Warnings warnings;
        w->view3DMerged->setPeaks(reflections);  // back to group 0 alone
        w->selectionGroupTable->setRowCount(2);    // a table left from before
        w->selectionGroupTable->setItem(1, 0, new QTableWidgetItem(QStringLiteral("stale")));
        w->selectionGroupTable->selectRow(1);
        w->searchCellButton->click();
        EXPECT_EQ(warnings.seen, QStringList{QStringLiteral("Error: Wrong group in selection!")});
    }
    // an empty table
    {
        Warnings warnings;
        w->selectionGroupTable->setRowCount(0);
        QList<Peak3D> got;
        EXPECT_FALSE(w->collectSelectedGroupPeaks(got));
        EXPECT_EQ(warnings.seen, QStringList{QStringLiteral(
                                     "Error: No peaks were selected. Please select from the peak table first.")});
    }
    // while another command runs: refused, said in the log, no cell
    {
        w->view3DMerged->setPeaks(reflections);
        w->fillSelectionGroupTable();
        w->peaks.mergedPeaks = reflections;
        w->cell.candidateBasis.clear();
        w->cell.unitCellBasis.clear();
        w->messageEdit->clear();
        MainWindow::BusyScope running(w.get());
        w->searchCellButton->click();
        EXPECT_EQ(logTexts(w->messageEdit),
                  QStringList{QStringLiteral("Search for Unit Cell was refused: a command is running. Wait until it "
                                             "has finished, or stop it.")});
        EXPECT_TRUE(w->cell.unitCellBasis.isEmpty());
        EXPECT_FALSE(w->statusBar()->currentMessage().isEmpty());
    }
    // a merged view without points: false, and the log says to merge first
    {
        Warnings warnings;
        w->view3DMerged->setPeaks({});
        w->fillSelectionGroupTable();
        w->messageEdit->clear();
        QList<Peak3D> got;
        EXPECT_FALSE(w->collectSelectedGroupPeaks(got));
        EXPECT_TRUE(warnings.seen.isEmpty());
        const QStringList log = logTexts(w->messageEdit);
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log.first().contains(QStringLiteral("Merge the peaks first"))) << log.first().toStdString();
    }
}

// Without an open project the cell is found and kept, and nothing is
// written at the root of the file system; the working folder stays.
TEST(UnitCellHuntingCommand, WithoutAProjectTheCellIsKeptUnsaved)
{
    QList<Peak3D> reflections;
    monoclinicTruth(reflections);
    auto w = windowWith(reflections, QString());
    w->series.projectName.clear();
    w->series.workingDir = QStringLiteral("/tmp/somewhere");
    const bool rootFileBefore = QFile::exists(QStringLiteral("/.uc"));
    w->searchCellButton->click();
    EXPECT_EQ(w->cell.unitCellBasis.size(), 3);
    EXPECT_EQ(QFile::exists(QStringLiteral("/.uc")), rootFileBefore);
    EXPECT_EQ(w->series.workingDir, QStringLiteral("/tmp/somewhere"));
    const QStringList texts = logTexts(w->messageEdit);
    EXPECT_TRUE(texts.last().endsWith(QLatin1String(">The unit cell was not saved: no project is open.")))
        << texts.last().toStdString();

    // a project folder that cannot take the file: the failure in red
    w->series.dataDir = QStringLiteral("/nonexistent-folder-for-tests");
    w->series.projectName = QStringLiteral("scan");
    w->searchCellButton->click();
    const QList<LogLine> log = logLines(w->messageEdit);
    EXPECT_TRUE(log.last().text.contains(QLatin1String(">Saving the unit cell to /nonexistent-folder-for-tests/scan.uc failed.")))
        << log.last().text.toStdString();
    EXPECT_EQ(log.last().colour, QColor(Qt::red));
}

// The whole chain: a project of a P 21/c crystal opened with its true peak
// list and shifts, its peaks merged from the "3D Peak Merging" page and the
// cell searched on the merged reflections: the true lattice, saved next to
// the project.
TEST(UnitCellHuntingCommand, FromTheMergedPeaksOfAProject)
{
    QTemporaryDir dir;
    SyntheticSeriesSpec spec = monoclinicSpec();
    spec.tiltStart = -25;
    spec.frameCount = 101;
    spec.renderedFrames = 1;
    SyntheticSeries series;
    ASSERT_TRUE(generateSeriesProject(spec, dir.path(), series, TruePeakList | TrueShifts));
    MainWindow w;
    ASSERT_EQ(w.loadDataset(series.projectPath), 1);
    w.fillPointGroupTable(w.rawGroupTable, w.view3DRaw, false);
    w.mergeButton->click();
    ASSERT_GT(w.peaks.mergedPeaks.size(), 100);
    w.fillSelectionGroupTable();
    w.messageEdit->clear();

    w.searchCellButton->click();
    ASSERT_EQ(w.cell.unitCellBasis.size(), 3) << shownLines(w.messageEdit).join(QLatin1Char('\n')).toStdString();
    const CellRelation relation = cellRelation(w.cell.unitCellBasis, series.reciprocalBasis);
    EXPECT_LT(relation.largestDeviation, 0.05);
    EXPECT_EQ(relation.determinant, 1.0);
    CellParameters cell;
    ASSERT_TRUE(directCellParameters(inTrueSetting(w.cell.unitCellBasis, relation), cell));
    EXPECT_NEAR(cell.a, 5.4, 0.054);
    EXPECT_NEAR(cell.b, 9.8, 0.098);
    EXPECT_NEAR(cell.c, 12.1, 0.121);
    EXPECT_NEAR(cell.alpha, 90, 1);
    EXPECT_NEAR(cell.beta, 103.5, 1);
    EXPECT_NEAR(cell.gamma, 90, 1);
    UnitCellData saved;
    EXPECT_TRUE(saved.read(sideFilePath(series, QStringLiteral("uc"))));
}

// Reflections whose positions scatter more than the "Index Threshold"
// allows (as wide rocking curves leave them): the cell is right, the
// verdict red, and the line after it says that the cell fits at twice the
// threshold and names the box. Reflections of the first and the last
// frame stay in the search when fewer than 50 others would remain.
// Positions that scatter more than the default "Index Threshold" allows: the
// search takes the threshold from the reflections' own scatter (in its box,
// logged) and judges the right cell at it, in black; a threshold the user
// has typed stays theirs, and at the default the right cell is red with the
// cause that it fits. A group of 40, a few of them on the first or the last
// frame, is searched with or without those as the cell is better
// determined.
TEST(UnitCellHuntingCommand, TheIndexThresholdFromTheScatterAndTheUsersOwn)
{
    SyntheticSeriesSpec spec = monoclinicSpec();
    spec.tiltStart = -30;
    spec.frameCount = 121;
    SyntheticSeries truth;
    computeSyntheticTruth(spec, truth);
    QList<Peak3D> reflections = trueMergedReflections(truth);
    addPositionNoise(reflections, 0.0035);
    QTemporaryDir dir;
    auto w = windowWith(reflections, dir.path());
    w->series.frameFiles = QStringList(QVector<QString>(spec.frameCount, QStringLiteral("frame")).toList());
    ASSERT_EQ(w->indexThresholdBox->value(), 0.05);
    w->searchCellButton->click();
    ASSERT_TRUE(w->cell.ready());
    EXPECT_LT(cellRelation(w->cell.unitCellBasis, truth.reciprocalBasis).largestDeviation, 0.05);
    QList<LogLine> log = logLines(w->messageEdit);
    const double taken = w->indexThresholdBox->value();
    EXPECT_GT(taken, 0.05);
    EXPECT_EQ(w->params.indexThreshold, taken);
    const QString takenLine = QStringLiteral("Index Threshold %1 from the scatter of the reflections about the found cell.")
                                  .arg(w->indexThresholdBox->textFromValue(taken));
    EXPECT_EQ(logTexts(w->messageEdit).filter(takenLine).size(), 1) << takenLine.toStdString();
    ASSERT_GE(log.size(), 1);
    EXPECT_TRUE(log.last().text.contains(QLatin1String("reflections used for the search ("))) << log.last().text.toStdString();
    EXPECT_EQ(log.last().colour, QColor(Qt::black));
    for (QLineEdit *edit : w->cellParameterEdits)
        EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(Qt::black));
    // the same search again: the same threshold, not logged again
    w->messageEdit->clear();
    w->searchCellButton->click();
    EXPECT_EQ(w->indexThresholdBox->value(), taken);
    EXPECT_TRUE(logTexts(w->messageEdit).filter(takenLine).isEmpty());

    // the next series' reflections give their own: the box is the default
    // again until then
    w->resetProcessingState();
    EXPECT_EQ(w->indexThresholdBox->value(), 0.05);
    EXPECT_EQ(w->params.indexThreshold, 0.05);
    w->peaks.mergedPeaks = reflections;
    w->view3DMerged->setPeaks(reflections);
    w->fillSelectionGroupTable();

    // the user's own threshold stays; at 0.05 the right cell indexes too few
    // of them, and the cause line says that it fits
    w->indexThresholdBox->setValue(0.06);
    w->indexThresholdBox->setValue(0.05);
    w->messageEdit->clear();
    w->searchCellButton->click();
    EXPECT_EQ(w->indexThresholdBox->value(), 0.05);
    EXPECT_EQ(w->params.indexThreshold, 0.05);
    EXPECT_TRUE(logTexts(w->messageEdit).filter(QStringLiteral("from the scatter")).isEmpty());
    log = logLines(w->messageEdit);
    ASSERT_GE(log.size(), 2);
    const LogLine &verdict = log[log.size() - 2];
    EXPECT_TRUE(verdict.text.contains(QLatin1String("reflections used for the search ("))) << verdict.text.toStdString();
    EXPECT_EQ(verdict.colour, QColor(Qt::red));
    EXPECT_TRUE(log.last().text.startsWith(QLatin1String("The cell fits: "))) << log.last().text.toStdString();
    EXPECT_TRUE(log.last().text.contains(QLatin1String("Raise the \"Index Threshold\"")));
    EXPECT_EQ(log.last().colour, QColor(Qt::red));
    w->resetProcessingState();
    EXPECT_EQ(w->indexThresholdBox->value(), 0.05);
    w->indexThresholdBox->setValue(0.07);
    w->resetProcessingState();
    EXPECT_EQ(w->indexThresholdBox->value(), 0.07);
    w->indexThresholdBox->setValue(0.05);
    w->peaks.mergedPeaks = reflections;
    w->view3DMerged->setPeaks(reflections);
    w->fillSelectionGroupTable();

    // a group of 40, a few of them on the first or the last frame
    QList<int> members;
    int onEdge = 0;
    for (int m = 0; m < reflections.size() && members.size() < 40; ++m) {
        const bool edge = reflections[m].frame == 0 || reflections[m].frame == spec.frameCount - 1;
        if (edge && onEdge == 3)
            continue;
        onEdge += edge;
        members << m;
    }
    ASSERT_EQ(onEdge, 3);
    w->view3DMerged->insertGroup(1, QStringLiteral("few"), members, Qt::red);
    w->fillSelectionGroupTable();
    w->selectionGroupTable->selectRow(1);
    w->messageEdit->clear();
    w->searchCellButton->click();
    log = logLines(w->messageEdit);
    ASSERT_FALSE(log.isEmpty());
    const bool leftOut = log[0].text.endsWith(
        QLatin1String(">3 reflections that reach the first or the last frame are left out of the search; 37 remain."));
    const bool kept = log[0].text.endsWith(QLatin1String(">3 reflections reach the first or the last frame; they stay "
                                                         "in the search, since the cell is better determined with them."));
    EXPECT_TRUE(leftOut || kept) << log[0].text.toStdString();
    const QStringList texts = logTexts(w->messageEdit);
    EXPECT_EQ(texts.filter(QStringLiteral(" of %1 reflections used for the search (").arg(leftOut ? 37 : 40)).size(), 1)
        << texts.join(QLatin1Char('\n')).toStdString();
}

// A cell too small for the "Unit Cell Range" (a 2.6 and 2.7 Å, below the
// Min. of 3 Å): only the vectors along its longest axis lie in the range,
// and "Unit cell not found" is followed by the line that names the range.
// Lowered to 2 Å, the range gives the cell.
TEST(UnitCellHuntingCommand, ACellBelowTheRangeNamesTheRange)
{
    SyntheticSeriesSpec spec;
    spec.a = 2.6;
    spec.b = 2.7;
    spec.c = 3.3;
    spec.tiltStart = -30;
    spec.frameCount = 121;
    spec.pixelSize = 0.005;
    spec.dStarMax = 1.2;
    SyntheticSeries truth;
    computeSyntheticTruth(spec, truth);
    QList<Peak3D> reflections = trueMergedReflections(truth);
    addPositionNoise(reflections, 0.0005);
    QTemporaryDir dir;
    auto w = windowWith(reflections, dir.path());
    w->searchCellButton->click();
    QList<LogLine> log = logLines(w->messageEdit);
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2].text, QStringLiteral("Unit cell not found."));
    EXPECT_TRUE(log.last().text.contains(QLatin1String("lie at the limit of the \"Unit Cell Range\"")))
        << log.last().text.toStdString();
    EXPECT_TRUE(log.last().text.contains(QLatin1String("Lower the \"Unit Cell Range\" Min.")));
    EXPECT_EQ(log.last().colour, QColor(Qt::red));
    EXPECT_FALSE(w->cell.ready());

    w->cellRangeMinBox->setValue(2.0);
    w->messageEdit->clear();
    w->searchCellButton->click();
    ASSERT_TRUE(w->cell.ready());
    EXPECT_LT(cellRelation(w->cell.unitCellBasis, truth.reciprocalBasis).largestDeviation, 0.05);
}

// What the refinement asks for when nothing is indexed: after merging and
// without a cell, a cell; with one, indexing; never merging again.
TEST(UnitCellHuntingCommand, TheRefinementAsksForTheStepStillMissing)
{
    QList<Peak3D> reflections;
    monoclinicTruth(reflections);
    QTemporaryDir dir;
    auto w = windowWith(reflections, dir.path());
    w->runRefinementButton->click();
    QStringList log = logTexts(w->messageEdit);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_FALSE(log.last().contains(QLatin1String("merging"))) << log.last().toStdString();
    EXPECT_TRUE(log.last().contains(QLatin1String("Search for a unit cell or assign one"))) << log.last().toStdString();
    w->searchCellButton->click();
    ASSERT_TRUE(w->cell.ready());
    w->messageEdit->clear();
    w->runRefinementButton->click();
    log = logTexts(w->messageEdit);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.last(), QStringLiteral("No indexed peaks are available. Index the merged peaks first (\"Index Merged "
                                         "Peaks\")."));
}

// A crystal whose a (33 Å) is longer than the "Unit Cell Range" allows:
// the search finds the cell of half that length, which indexes every
// second layer; the verdict is red and names the range with the longer
// cell. Widened to 40 Å, the range gives the cell in black.
TEST(UnitCellHuntingCommand, ACellLongerThanTheRangeNamesTheRange)
{
    SyntheticSeriesSpec spec;
    spec.a = 33.0;
    spec.b = 8.1;
    spec.c = 9.3;
    spec.beta = 95;
    spec.tiltStart = -30;
    spec.frameCount = 121;
    spec.pixelSize = 0.003;
    SyntheticSeries truth;
    computeSyntheticTruth(spec, truth);
    QList<Peak3D> reflections = trueMergedReflections(truth);
    addPositionNoise(reflections, 0.0005);
    QTemporaryDir dir;
    auto w = windowWith(reflections, dir.path());

    const struct
    {
        double rangeMax;
        bool passes;
    } runs[] = {{30, false}, {40, true}};
    for (const auto &run : runs) {
        SCOPED_TRACE(run.rangeMax);
        w->cellRangeMaxBox->setValue(run.rangeMax);
        w->messageEdit->clear();
        w->searchCellButton->click();
        ASSERT_TRUE(w->cell.ready());
        const QList<LogLine> log = logLines(w->messageEdit);
        const CellRelation relation = cellRelation(w->cell.unitCellBasis, truth.reciprocalBasis);
        if (run.passes) {
            EXPECT_TRUE(log.last().text.contains(QLatin1String("reflections used for the search (")));
            EXPECT_EQ(log.last().colour, QColor(Qt::black));
            EXPECT_LT(relation.largestDeviation, 0.05);
            EXPECT_EQ(std::fabs(relation.determinant), 1.0);
        } else {
            ASSERT_GE(log.size(), 2);
            EXPECT_EQ(log[log.size() - 2].colour, QColor(Qt::red));
            EXPECT_TRUE(log.last().text.startsWith(QLatin1String("A cell 2 times as long along ")))
                << log.last().text.toStdString();
            EXPECT_TRUE(log.last().text.contains(QLatin1String("Widen the \"Unit Cell Range\"")));
            // the cell found is half the true one: two of its points per true cell
            EXPECT_EQ(std::fabs(relation.determinant), 2.0);
        }
    }
}

// A cell found twice too large along a: the line that says so, and the
// "Test lattice type" link of the "Found unit cell" line, carry the cell
// used. A doubtful cell is red in the panel while it is the cell in force:
// previewed or transformed into another one, or replaced by hand, the cell
// shown was never judged by the search and is black.
TEST(UnitCellHuntingCommand, TheSupercellLinkAndThePanelFollowTheCellUsed)
{
    QList<Peak3D> reflections;
    const SyntheticSeries truth = monoclinicTruth(reflections);
    QTemporaryDir dir;
    auto w = windowWith(reflections, dir.path());
    const QList<Vec3D> &right = truth.reciprocalBasis;
    CellUncertainty fixed;
    fixed.known = true;
    fixed.wedge = 60;
    fixed.reflections = reflections.size();

    QList<Vec3D> basis = {Vec3D(right[0].x / 2, right[0].y / 2, right[0].z / 2), right[1], right[2]};
    w->judgeFoundCell(basis, reflections, 0.1f, fixed, false);
    const CellRelation relation = cellRelation(basis, right);
    EXPECT_EQ(std::fabs(relation.determinant), 1.0);
    EXPECT_LT(relation.largestDeviation, 0.05);
    CellParameters used, found;
    ASSERT_TRUE(directCellParameters(basis, used));
    ASSERT_TRUE(directCellParameters({Vec3D(right[0].x / 2, right[0].y / 2, right[0].z / 2), right[1], right[2]},
                                     found));
    const QString html = w->messageEdit->toHtml();
    const QString link = latticeTypeLinkHtml(QString(), used);
    const QString href = link.mid(link.indexOf(QLatin1String("ucparams=")));
    ASSERT_FALSE(href.isEmpty());
    EXPECT_TRUE(html.contains(href.left(href.indexOf(QLatin1Char('"'))))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("ucparams=%1,").arg(found.a, 0, 'g', 6))) << html.toStdString();
    EXPECT_EQ(logTexts(w->messageEdit).filter(QStringLiteral("The found cell is 2 times too large")).size(), 1);
    EXPECT_FALSE(w->cell.doubtful);

    // a cell turned by 5 degrees: red in the log and the panel
    const float c = std::cos(0.0873f), s = std::sin(0.0873f);
    QList<Vec3D> turned;
    for (const Vec3D &v : right)
        turned << Vec3D(c * v.x - s * v.y, s * v.x + c * v.y, v.z);
    w->messageEdit->clear();
    w->judgeFoundCell(turned, reflections, 0.1f, fixed, false);
    EXPECT_TRUE(w->cell.doubtful);
    w->cell.candidateBasis = turned;
    w->updateUnitCell();
    const auto panelColour = [&w]() { return w->cellParameterEdits[0]->palette().color(QPalette::Text); };
    EXPECT_EQ(panelColour(), QColor(Qt::red));

    // a' = a + b previewed: black; released: the judged cell, red again
    const QStringList matrix = {"1", "1", "0", "0", "1", "0", "0", "0", "1"};
    for (int i = 0; i < 9; ++i)
        w->matrixEdits[i]->setText(matrix[i]);
    w->unitCellTransformatinMatrixEdited();
    w->testCellButton->setChecked(true);
    EXPECT_EQ(panelColour(), QColor(Qt::black));
    w->testCellButton->setChecked(false);
    EXPECT_EQ(panelColour(), QColor(Qt::red));
    // adopted: black
    w->transformUnitCellClicked();
    EXPECT_NE(w->cell.unitCellBasis, turned);
    EXPECT_EQ(panelColour(), QColor(Qt::black));
    EXPECT_TRUE(w->cellParameterEdits[0]->toolTip().isEmpty());

    // the judged cell again, then replaced by hand: black
    w->cell.candidateBasis = turned;
    w->updateUnitCell();
    EXPECT_EQ(panelColour(), QColor(Qt::red));
    w->cell.candidateBasis = right;
    w->updateUnitCell();
    EXPECT_EQ(panelColour(), QColor(Qt::black));
}

// A cubic cell 5.7 % too long, judged at a threshold the user typed: red,
// and the cause line does not say that it fits.
TEST(UnitCellHuntingCommand, ACellThatIsOffIsNotSaidToFit)
{
    SyntheticSeriesSpec spec;
    spec.a = spec.b = spec.c = 4.0;
    spec.tiltStart = -30;
    spec.frameCount = 121;
    spec.pixelSize = 0.005;
    spec.dStarMax = 1.2;
    SyntheticSeries truth;
    computeSyntheticTruth(spec, truth);
    QList<Peak3D> reflections = trueMergedReflections(truth);
    addPositionNoise(reflections, 0.0005);
    QTemporaryDir dir;
    auto w = windowWith(reflections, dir.path());
    CellUncertainty fixed;
    fixed.known = true;
    fixed.wedge = 60;
    for (double threshold : {0.05, 0.1, 0.12}) {
        SCOPED_TRACE(threshold);
        w->indexThresholdBox->setValue(threshold);
        w->syncParameters(true);
        QList<Vec3D> basis;
        for (const Vec3D &v : truth.reciprocalBasis)
            basis << Vec3D(v.x / 1.057f, v.y / 1.057f, v.z / 1.057f);
        w->messageEdit->clear();
        w->judgeFoundCell(basis, reflections, 0.25f, fixed, false);
        const QList<LogLine> log = logLines(w->messageEdit);
        ASSERT_GE(log.size(), 2);
        EXPECT_EQ(log[log.size() - 2].colour, QColor(Qt::red)) << log[log.size() - 2].text.toStdString();
        EXPECT_EQ(log.last().colour, QColor(Qt::red));
        EXPECT_FALSE(log.last().text.contains(QLatin1String("The cell fits"))) << log.last().text.toStdString();
        EXPECT_TRUE(w->cell.doubtful);
    }
}
