// The difference-vector cell refinement through the window's "Unit Cell
// Refinement" page: a synthetic crystal's cell recovered from its indexed
// peaks, the refusals, the diagnostic tables and the least-squares lines.
#include "app/mainwindow.h"
#include "support/gui/logreader.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace {

struct Series
{
    QTemporaryDir dir;
    SyntheticSeries series;
};

std::unique_ptr<Series> makeSeries(double a, double b, double c, double beta, int frames, int rendered)
{
    auto s = std::make_unique<Series>();
    SyntheticSeriesSpec spec;
    spec.a = a;
    spec.b = b;
    spec.c = c;
    spec.beta = beta;
    spec.frameCount = frames;
    spec.renderedFrames = rendered;
    spec.background = 0;
    spec.haloAmplitude = 0;
    spec.noiseSigma = 1;
    // Spots far enough apart for the profile refit, from a thin crystal:
    // the detector sees the projection of each difference vector, short by
    // the difference of the two excitation errors, a bias the fit's
    // uncertainties do not know of.
    spec.dStarMax = 0.55;
    spec.excitationLimit = 0.001;
    EXPECT_TRUE(generateSyntheticSeries(spec, s->dir.path(), s->series));
    return s;
}

// A window holding the series, its true indexed peaks and the cell
// perturbed by 1 % in the lengths and 1 degree in the angles.
std::unique_ptr<MainWindow> windowFor(const SyntheticSeries &s)
{
    auto w = std::make_unique<MainWindow>();
    const SyntheticSeriesSpec &spec = s.spec;
    w->series.frameFiles = s.framePaths;
    w->shifts.shiftCorrections = s.shifts;
    w->shifts.beamCenterX = spec.beamCentre.x();
    w->shifts.beamCenterY = spec.beamCentre.y();
    w->constants.pixelSize = spec.pixelSize;
    w->syncParameters(false);
    w->peaks.indexedPeaksPerFrame = trueIndexedPeaksPerFrame(s);
    w->cell.unitCellBasis = reciprocalBasisOfCell(spec.a * 1.01, spec.b * 0.99, spec.c * 1.01, spec.alpha + 1,
                                                  spec.beta - 1, spec.gamma + 1);
    w->refineIntensityLowBox->setValue(0);
    w->refineDStarLowBox->setValue(0.05);
    w->refineDStarHighBox->setValue(1.0);
    w->messageEdit->clear();  // what showing the constants may have said
    return w;
}

int rowsWithColumns(const QStringList &log, int columns)
{
    int rows = 0;
    for (const QString &message : log)
        for (const QString &line : message.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            rows += line.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() == columns && line.contains('%');
    return rows;
}

} // namespace

TEST(UnitCellRefinementCommand, RecoversTheCellFromDifferenceVectors)
{
    auto s = makeSeries(12, 15, 18, 95, 41, 0);
    auto w = windowFor(s->series);
    const QList<Vec3D> basis = w->cell.unitCellBasis;
    w->runRefinementButton->click();
    EXPECT_TRUE(w->runRefinementButton->isEnabled());
    const QStringList log = logTexts(w->messageEdit);
    const QList<double> cell = lastSix(log, QStringLiteral("Unit cell after UCLS refinement: "));
    const QList<double> esd = lastSix(log, QStringLiteral("Unit cell UCLS e.s.d: "));
    ASSERT_EQ(cell.size(), 6) << log.join('\n').toStdString();
    ASSERT_EQ(esd.size(), 6);
    const SyntheticSeriesSpec &spec = s->series.spec;
    const double truth[] = {spec.a, spec.b, spec.c, spec.alpha, spec.beta, spec.gamma};
    for (int i = 0; i < 6; ++i) {
        const double error = std::fabs(cell[i] - truth[i]);
        EXPECT_LT(i < 3 ? error / truth[i] : error, i < 3 ? 0.002 : 0.2) << i << ": " << cell[i];
        // The frames show each difference vector projected, and the fit's
        // uncertainties know only the scatter of the group means: on this
        // series they come out about half the true error.
        EXPECT_LE(error, 6 * esd[i]) << i << ": " << cell[i] << " +- " << esd[i];
    }
    // only the log changes; a second run says the same
    EXPECT_EQ(w->cell.unitCellBasis, basis);
    w->messageEdit->clear();
    w->runRefinementButton->click();
    EXPECT_EQ(logTexts(w->messageEdit), log);
    EXPECT_EQ(rowsWithColumns(log, 25), 0);  // no tables without the output box
}

TEST(UnitCellRefinementCommand, RefusalsAndTooFewGroups)
{
    auto s = makeSeries(12, 15, 18, 95, 5, 0);
    auto w = windowFor(s->series);

    w->peaks.indexedPeaksPerFrame.clear();
    w->runUnitCellRefinement();
    QList<LogLine> log = logLines(w->messageEdit);
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].text, QStringLiteral("No indexed peaks are available. Do merging and indexing first."));
    EXPECT_EQ(log[0].colour, QColor(Qt::red));

    // frame lists that are all empty pass, and give nothing to refine
    w->messageEdit->clear();
    w->peaks.indexedPeaksPerFrame = QVector<QList<Peak3D>>(5);
    w->runUnitCellRefinement();
    EXPECT_EQ(logTexts(w->messageEdit),
              (QStringList{"0 groups and 0 difference vectors rejected due to high std in d*.",
                           "Total number of difference vectors for refinement: 0", "Unit cell refinement: 0 points.",
                           "Too few peaks for refinement."}));

    // a flat basis ends the command after the summary lines
    w->messageEdit->clear();
    w->peaks.indexedPeaksPerFrame = trueIndexedPeaksPerFrame(s->series);
    w->cell.unitCellBasis = {Vec3D(0.1f, 0, 0), Vec3D(0, 0.1f, 0), Vec3D(0.1f, 0.1f, 0)};
    w->runUnitCellRefinement();
    log = logLines(w->messageEdit);
    ASSERT_EQ(log.size(), 3);
    EXPECT_TRUE(log[0].text.endsWith(QStringLiteral("difference vectors rejected due to high std in d*.")));
    EXPECT_EQ(log[2].text, QStringLiteral("Warning: co-planar reciprocal basis vectors!"));
    EXPECT_EQ(log[2].colour, QColor(Qt::red));
}

TEST(UnitCellRefinementCommand, DiagnosticTablesHave25And27And35Columns)
{
    // a 12 A cubic crystal is near the reference cell; its frames are
    // rendered for the sub-pixel refit
    auto s = makeSeries(12, 12, 12, 90, 24, -1);
    auto w = windowFor(s->series);
    w->outputPeakListCheck->setChecked(true);
    w->runRefinementButton->click();
    QStringList log = logTexts(w->messageEdit);
    const int pairs27 = rowsWithColumns(log, 27);
    EXPECT_GT(pairs27, 100);
    EXPECT_EQ(rowsWithColumns(log, 25), 0);
    // the kept-group table: six columns per kept group
    const QString total = QStringLiteral("Total number of difference vectors for refinement: ");
    int kept = 0;
    for (const QString &line : log)
        if (line.startsWith(total))
            kept = line.mid(total.size()).toInt();
    EXPECT_GT(kept, 6);

    w->messageEdit->clear();
    w->refineSubpixelCheck->setChecked(true);
    w->runRefinementButton->click();
    log = logTexts(w->messageEdit);
    EXPECT_EQ(rowsWithColumns(log, 35), pairs27);
    EXPECT_EQ(rowsWithColumns(log, 27), 0);
    EXPECT_FALSE(w->runningIntensityJob);
    const QList<double> cell = lastSix(log, QStringLiteral("Unit cell after UCLS refinement: "));
    ASSERT_EQ(cell.size(), 6);
    // (single spots whose refit wanders to a neighbour form groups of
    // their own, so the refitted cell is only roughly the true one here)
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(cell[i], 12, 0.5) << i;

    // away from the reference cell the rows keep 25 columns
    auto far = makeSeries(12, 15, 18, 95, 8, 0);
    auto w2 = windowFor(far->series);
    w2->outputPeakListCheck->setChecked(true);
    w2->runRefinementButton->click();
    EXPECT_GT(rowsWithColumns(logTexts(w2->messageEdit), 25), 50);
    EXPECT_EQ(rowsWithColumns(logTexts(w2->messageEdit), 27), 0);
}

TEST(UnitCellRefinementCommand, LeastSquaresLinesAndTheRefusalOfFiveReflections)
{
    MainWindow w;
    QList<Peak3D> five;
    for (int i = 1; i <= 5; ++i) {
        Peak3D p;
        p.setHKL(i, 0, 0);
        p.dStar = 0.1 * i;
        five << p;
    }
    double cell[6] = {10, 10, 10, 90, 90, 90};
    w.unitCellRefinement(five, cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]);
    const QList<LogLine> log = logLines(w.messageEdit);
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].text, QStringLiteral("Unit cell refinement: 5 points."));
    EXPECT_EQ(log[1].text, QStringLiteral("Too few peaks for refinement."));
    EXPECT_EQ(log[1].colour, QColor(Qt::red));
    EXPECT_EQ(cell[0], 10);

    // a metric that is no cell: a red line and the cell as it came
    w.messageEdit->clear();
    QList<Peak3D> bad;
    const double data[][4] = {{1, 0, 0, 0.1}, {0, 1, 0, 0.1},    {0, 0, 1, 0.1},   {1, 1, 0, 0.5},
                              {0, 1, 1, 0.1414}, {1, 0, 1, 0.1414}, {2, 0, 0, 0.2}};
    for (const auto &d : data) {
        Peak3D p;
        p.setHKL(d[0], d[1], d[2]);
        p.dStar = d[3];
        bad << p;
    }
    w.unitCellRefinement(bad, cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]);
    const QList<LogLine> failed = logLines(w.messageEdit);
    ASSERT_FALSE(failed.isEmpty());
    EXPECT_TRUE(failed.last().text.contains(QStringLiteral("refinement failed")));
    EXPECT_EQ(failed.last().colour, QColor(Qt::red));
    EXPECT_EQ(cell[0], 10);
    EXPECT_EQ(cell[5], 90);
    EXPECT_TRUE(failed[1].text.startsWith(QStringLiteral("Unit cell before UCLS refinement: 10, 10, 10, 90, 90, 90")))
        << failed[1].text.toStdString();
}
