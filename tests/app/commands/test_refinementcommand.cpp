// The difference-vector cell refinement through the window's "Unit Cell
// Refinement" page: a synthetic crystal's cell recovered from its indexed
// peaks, the refusals, the diagnostic tables and the least-squares lines.
#include "app/mainwindow.h"
#include "frames/frameloading.h"
#include "image/mrcfile.h"
#include "image/spots.h"
#include "reciprocal/cellrefinement.h"
#include "support/gui/logreader.h"
#include "support/gui/roadwalk.h"
#include "support/syntheticseries.h"
#include "viewers/messageedit.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QProgressBar>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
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
    // the merged reflections at their lattice points, in the setting of
    // the cells below
    const QList<Vec3D> truth = reciprocalBasisOfCell(spec.a, spec.b, spec.c, spec.alpha, spec.beta, spec.gamma);
    for (Peak3D r : trueMergedReflections(s)) {
        r.xyz = Vec3D(float(r.h * truth[0].x + r.k * truth[1].x + r.l * truth[2].x),
                      float(r.h * truth[0].y + r.k * truth[1].y + r.l * truth[2].y),
                      float(r.h * truth[0].z + r.k * truth[1].z + r.l * truth[2].z));
        w->peaks.mergedPeaks << r;
    }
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
    // The start, set by hand, has no e.s.d.s stated: the refined cell
    // takes its place in the window, as the line that names the cell in
    // use says; a second run starts from it and keeps it.
    EXPECT_NE(w->cell.unitCellBasis, basis);
    const QList<double> inUse = cellOfBasis(w->cell.unitCellBasis);
    ASSERT_EQ(inUse.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(inUse[i], cell[i], 1e-4 * cell[i]) << i;
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("Cell in use: the refined cell, "))) << log.last().toStdString();
    const QList<Vec3D> adopted = w->cell.unitCellBasis;
    w->messageEdit->clear();
    w->runRefinementButton->click();
    const QStringList again = logTexts(w->messageEdit);
    EXPECT_EQ(w->cell.unitCellBasis, adopted);
    const QList<double> second = lastSix(again, QStringLiteral("Unit cell after UCLS refinement: "));
    ASSERT_EQ(second.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(second[i], cell[i], 1e-5 * cell[i]) << i;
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
    // (the series is merged: the line names the step still missing)
    EXPECT_TRUE(log[0].text.startsWith(QStringLiteral("No indexed peaks are available"))) << log[0].text.toStdString();
    EXPECT_FALSE(log[0].text.contains(QStringLiteral("merging"))) << log[0].text.toStdString();
    EXPECT_EQ(log[0].colour, QColor(Qt::red));

    // frame lists that are all empty pass, and give nothing to refine
    w->messageEdit->clear();
    w->peaks.indexedPeaksPerFrame = QVector<QList<Peak3D>>(5);
    w->runUnitCellRefinement();
    EXPECT_EQ(logTexts(w->messageEdit),
              (QStringList{"0 pairs of peaks with the same indices (difference 0 0 0) left out.",
                           "0 groups and 0 difference vectors rejected due to high std in d*.",
                           "Total number of difference vectors for refinement: 0",
                           "Too few difference-vector groups for refinement: 0 observations for 6 cell parameters. "
                           "The cell is left unchanged. Widen the \"d* Range\" and \"Intensity Range\" boxes to "
                           "keep more peak pairs.",
                           "The \"d* Range\" of 0.05 to 1 \u00C5\u207B\u00B9 holds 0 difference-vector groups of "
                           "these peaks, fewer than the 25 a refinement should rest on. No \"d* Range\" holds more: "
                           "0 to 1 \u00C5\u207B\u00B9, as wide as the peaks of a frame reach, holds 0. Widen the "
                           "\"Intensity Range\" to keep more peaks."}));

    // a flat basis ends the command after the summary lines
    w->messageEdit->clear();
    w->peaks.indexedPeaksPerFrame = trueIndexedPeaksPerFrame(s->series);
    w->cell.unitCellBasis = {Vec3D(0.1f, 0, 0), Vec3D(0, 0.1f, 0), Vec3D(0.1f, 0.1f, 0)};
    w->runUnitCellRefinement();
    log = logLines(w->messageEdit);
    ASSERT_EQ(log.size(), 4);
    EXPECT_TRUE(log[1].text.endsWith(QStringLiteral("difference vectors rejected due to high std in d*.")));
    EXPECT_EQ(log[3].text, QStringLiteral("Warning: co-planar reciprocal basis vectors!"));
    EXPECT_EQ(log[3].colour, QColor(Qt::red));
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
    EXPECT_EQ(log[1].text, QStringLiteral("Too few peaks for refinement: 5 observations for 6 cell parameters, and "
                                          "the refinement needs more observations than parameters. The cell is left "
                                          "unchanged."));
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

// The red line that follows a refined cell that is not to be trusted, or
// an empty text.
QString trustWarning(const QList<LogLine> &log)
{
    for (const LogLine &line : log)
        if (line.text.startsWith(QStringLiteral("Warning: the refined cell is not to be trusted: "))) {
            EXPECT_EQ(line.colour, QColor(Qt::red));
            return line.text;
        }
    return QString();
}

TEST(UnitCellRefinementCommand, GroupCountsAndTheTrustInTheRefinedCell)
{
    // (the d* window's upper bound sets how many index differences are seen)
    auto s = makeSeries(12, 15, 18, 95, 61, 0);
    auto w = windowFor(s->series);
    const SyntheticSeriesSpec &spec = s->series.spec;
    const QList<Vec3D> nearTruth =
        reciprocalBasisOfCell(spec.a * 1.001, spec.b, spec.c, spec.alpha, spec.beta, spec.gamma);
    const QList<Vec3D> onePercentOff = w->cell.unitCellBasis;
    const QString total = QStringLiteral("Total number of difference vectors for refinement: ");
    const QString after = QStringLiteral("Unit cell after UCLS refinement: ");
    struct Case {
        const char *name;
        double high;
        QList<Vec3D> start;
        double stretch;  // percent, an elliptical distortion of every difference vector
        int minGroups, maxGroups;
        bool refined, trusted, inUse;
    };
    const Case cases[] = {
        {"too few to refine", 0.15, nearTruth, 0, 0, 6, false, false, false},
        // fewer than 25 groups that fix the cell well: trusted, but its
        // e.s.d.s rest on too few degrees of freedom to take the start's
        // place
        {"18 to 24 groups", 0.26, nearTruth, 0, 18, 24, true, true, false},
        // the same groups through a 2 % stretch of the detector: the fit
        // moves away from the truth and indexes few of the merged
        // reflections
        {"18 to 24 groups, stretched", 0.26, nearTruth, 2.0, 18, 24, true, false, false},
        {"many groups from a start 1 % off", 1.0, onePercentOff, 0, 100, 1000, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w->cell.unitCellBasis = c.start;
        w->updateUnitCellInfo();
        const QString panelA = w->cellParameterEdits.at(0)->text();
        w->messageEdit->clear();
        w->refineDStarHighBox->setValue(c.high);
        w->stretchAmplitudeBox->setValue(c.stretch);
        w->runRefinementButton->click();
        const QList<LogLine> log = logLines(w->messageEdit);
        int groups = -1;
        bool refined = false;
        for (const LogLine &line : log) {
            if (line.text.startsWith(total))
                groups = line.text.mid(total.size()).toInt();
            refined = refined || line.text.startsWith(after);
        }
        EXPECT_GE(groups, c.minGroups);
        EXPECT_LE(groups, c.maxGroups);
        ASSERT_EQ(refined, c.refined) << logTexts(w->messageEdit).join('\n').toStdString();
        // the cell the program holds is the one it started from, unless
        // the refined cell is in use
        EXPECT_EQ(w->cell.unitCellBasis == c.start, !c.inUse);
        EXPECT_EQ(w->cellParameterEdits.at(0)->text() == panelA, !c.inUse);
        // fewer than 25 groups: the closing note names a window of these
        // peaks that holds 25 or more, and the boxes stay as they were
        const QString held = QStringLiteral("holds %1 difference-vector groups of these peaks, fewer than the 25 a "
                                            "refinement should rest on. A \"d* Range\" of ").arg(groups);
        if (groups < 25) {
            ASSERT_TRUE(log.last().text.contains(held)) << log.last().text.toStdString();
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("A \"d\\* Range\" of ([0-9.]+) to ([0-9.]+) \u00C5\u207B\u00B9 "
                                                  "holds (\\d+); the boxes are left as they are\\.$"))
                    .match(log.last().text);
            ASSERT_TRUE(m.hasMatch()) << log.last().text.toStdString();
            EXPECT_GE(m.captured(3).toInt(), 25);
            EXPECT_DOUBLE_EQ(w->refineDStarHighBox->value(), c.high);
            // the window named gives what it says
            w->messageEdit->clear();
            w->refineDStarLowBox->setValue(m.captured(1).toDouble());
            w->refineDStarHighBox->setValue(m.captured(2).toDouble());
            w->runRefinementButton->click();
            EXPECT_TRUE(logTexts(w->messageEdit)
                            .contains(QStringLiteral("Total number of difference vectors for refinement: %1")
                                          .arg(m.captured(3))));
            w->refineDStarLowBox->setValue(0.05);
        } else {
            EXPECT_FALSE(log.last().text.contains(QStringLiteral("difference-vector groups of these peaks")));
        }
        if (!c.refined) {
            // one red line with the count and the boxes to widen
            const LogLine &refusal = log.at(log.size() - 2);
            EXPECT_EQ(refusal.colour, QColor(Qt::red));
            EXPECT_TRUE(refusal.text.contains(QStringLiteral("%1 observations for 6 cell parameters").arg(groups)))
                << refusal.text.toStdString();
            EXPECT_TRUE(refusal.text.contains(QStringLiteral("\"d* Range\""))) << refusal.text.toStdString();
            EXPECT_TRUE(refusal.text.contains(QStringLiteral("\"Intensity Range\""))) << refusal.text.toStdString();
            continue;
        }
        const QString warning = trustWarning(log);
        QStringList texts;
        for (const LogLine &line : log)
            texts << line.text;
        const QList<double> refinedCell = lastSix(texts, after);
        ASSERT_EQ(refinedCell.size(), 6);
        const double truth[] = {spec.a, spec.b, spec.c, spec.alpha, spec.beta, spec.gamma};
        double worst = 0;
        for (int i = 0; i < 3; ++i)
            worst = std::max(worst, std::fabs(refinedCell[i] / truth[i] - 1));
        if (c.trusted) {
            EXPECT_TRUE(warning.isEmpty()) << warning.toStdString();
            EXPECT_LT(worst, 0.001);
            continue;
        }
        // not trusted: farther from the truth than the start (0.1 %), the
        // reason in the one red line, the start kept and the rejected
        // values grey
        EXPECT_GT(worst, 0.002);
        ASSERT_FALSE(warning.isEmpty());
        // (then the line that names the cell in use, then the note on the
        // "d* Range")
        EXPECT_EQ(log.at(log.size() - 3).text, warning);
        EXPECT_TRUE(log.at(log.size() - 2).text.startsWith(QStringLiteral("Cell in use: the starting cell, ")));
        EXPECT_TRUE(warning.contains(QStringLiteral("it fits the merged reflections worse than the starting cell (")))
            << warning.toStdString();
        EXPECT_TRUE(warning.contains(QStringLiteral("it rests on only %1 observations").arg(groups)))
            << warning.toStdString();
        EXPECT_TRUE(warning.contains(QStringLiteral("The starting cell is kept.")));
        EXPECT_TRUE(warning.contains(QStringLiteral("Widen the \"d* Range\" and \"Intensity Range\" boxes")));
        for (const LogLine &line : log)
            if (line.text.startsWith(after))
                EXPECT_EQ(line.colour, QColor(Qt::gray));
    }
    w->stretchAmplitudeBox->setValue(0);
}

// The least-squares refinement of 100 reflections of a 10 x 11 x 12 A cell
// with beta 100, exact and with 0.1 % noise on d*: from every start the
// same refined cell, trusted and handed back, however far the start was.
TEST(UnitCellRefinementCommand, TheSameDataGiveTheSameTrustedCellFromEveryStart)
{
    CellParameters truth;
    truth.a = 10;
    truth.b = 11;
    truth.c = 12;
    truth.alpha = truth.gamma = 90;
    truth.beta = 100;
    const MetricCoefficients m = reciprocalMetricFromCell(truth);
    QList<Peak3D> exact, noisy;
    unsigned seed = 11;
    auto uniform = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) & 0xFFFF) / 65535.0 - 0.5;
    };
    for (int h = 0; h <= 3 && exact.size() < 100; ++h)
        for (int k = -3; k <= 3 && exact.size() < 100; ++k)
            for (int l = -3; l <= 3 && exact.size() < 100; ++l) {
                if ((h == 0 && k < 0) || (h == 0 && k == 0 && l <= 0))
                    continue;
                Peak3D p;
                p.setHKL(h, k, l);
                p.dStar = std::sqrt(m[0] * h * h + m[1] * k * k + m[2] * l * l + m[3] * h * k + m[4] * k * l +
                                    m[5] * h * l);
                exact << p;
                // 0.1 % of d*, as a uniform spread of the same standard deviation
                p.dStar *= 1.0 + 0.001 * std::sqrt(12.0) * uniform();
                noisy << p;
            }
    ASSERT_EQ(exact.size(), 100);
    MainWindow w;
    for (const bool withNoise : {false, true}) {
        const QList<Peak3D> &data = withNoise ? noisy : exact;
        QList<double> first;
        for (const double off : {0.0, 0.003, 0.01, 0.03}) {
            SCOPED_TRACE(std::string(withNoise ? "noise, " : "exact, ") + std::to_string(off));
            w.messageEdit->clear();
            double cell[6] = {truth.a * (1 + off), truth.b * (1 - off), truth.c * (1 + off), 90, 100 + 100 * off, 90};
            w.unitCellRefinement(data, cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]);
            const QList<LogLine> log = logLines(w.messageEdit);
            const QString warning = trustWarning(log);
            EXPECT_TRUE(warning.isEmpty()) << warning.toStdString();
            const QList<double> refined = lastSix(logTexts(w.messageEdit), QStringLiteral("Unit cell after UCLS refinement: "));
            ASSERT_EQ(refined.size(), 6);
            // handed back, and shown as the result
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(cell[i], refined[i], 1e-4 * std::fabs(refined[i])) << i;
            for (const LogLine &line : log)
                if (line.text.startsWith(QStringLiteral("Unit cell after UCLS refinement: ")))
                    EXPECT_EQ(line.colour, QColor(Qt::black));
            EXPECT_NEAR(cell[0], 10, withNoise ? 0.01 : 1e-6);
            EXPECT_NEAR(cell[4], 100, withNoise ? 0.05 : 1e-5);
            const QList<double> now(cell, cell + 6);
            if (first.isEmpty())
                first = now;
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(now[i], first[i], 1e-6 * std::fabs(first[i])) << i;
        }
    }
}

TEST(UnitCellRefinementCommand, PairsOfOneReflectionAreCountedInTheLog)
{
    auto s = makeSeries(12, 15, 18, 95, 5, 0);
    auto w = windowFor(s->series);
    w->runRefinementButton->click();
    EXPECT_TRUE(logTexts(w->messageEdit).contains(
        QStringLiteral("0 pairs of peaks with the same indices (difference 0 0 0) left out.")));

    // a reflection seen twice on one frame, 30 pixels apart
    QList<Peak3D> &frame = w->peaks.indexedPeaksPerFrame[2];
    ASSERT_FALSE(frame.isEmpty());
    Peak3D twin = frame.first();
    twin.x += 30;
    frame << twin;
    w->messageEdit->clear();
    w->runRefinementButton->click();
    const QStringList log = logTexts(w->messageEdit);
    EXPECT_TRUE(log.contains(QStringLiteral("1 pairs of peaks with the same indices (difference 0 0 0) left out.")))
        << log.join('\n').toStdString();
}

// Without the profile refit the indexed peaks are centred on their spots,
// the frames read and the spots centred on the workers: the centres are
// those of the frames read one after another on this thread, to the bit. A
// frame of another size than the series' first is not used (its peaks stay
// where they were), and a frame without peaks is not needed.
TEST(UnitCellRefinementCommand, SpotCentresAreThoseOfTheFramesReadOneAfterAnother)
{
    auto s = makeSeries(12, 15, 18, 95, 21, -1);
    auto w = windowFor(s->series);
    QVector<QList<Peak3D>> indexed = w->peaks.indexedPeaksPerFrame;
    ASSERT_EQ(indexed.size(), 21);
    ASSERT_FALSE(indexed.at(0).isEmpty());  // (the first frame gives the series' size)
    // frame 7 of another size, frame 12 without peaks and its file gone
    const int odd = 7, empty = 12;
    ASSERT_FALSE(indexed.at(odd).isEmpty());
    CImgObj<float> small;
    small.resize(100, 80);
    small.setZero();
    ASSERT_TRUE(writeMrc(std::vector<CImgObj<float> *>{&small}, s->series.framePaths.at(odd).toStdWString()));
    indexed[empty].clear();
    ASSERT_TRUE(QFile::remove(s->series.framePaths.at(empty)));

    const double sigma = std::clamp(0.2 * w->params.peakRadius, 1.0, 4.0);
    const double ring = std::max(3.0 * sigma, w->params.peakRadius);
    std::vector<int> hotX, hotY;
    w->hotPixelColumnsAndRows(hotX, hotY);
    QVector<QList<Peak3D>> expected = indexed;
    int moved = 0;
    for (int i = 0; i < expected.size(); ++i) {
        if (i == odd || expected.at(i).isEmpty())
            continue;
        std::vector<CImgObj<float> *> images;
        ASSERT_EQ(readFrameFile(s->series.framePaths.at(i), hotX, hotY, images), FrameLoadStatus::Loaded) << i;
        const FloatRows rows(*images.front());
        for (Peak3D &p : expected[i]) {
            double x = p.x, y = p.y;
            if (spotCentroid(rows, x, y, sigma, ring)) {
                moved += x != p.x || y != p.y;
                p.x = x;
                p.y = y;
            }
        }
        for (CImgObj<float> *image : images)
            delete image;
    }
    ASSERT_GT(moved, 100);

    const QVector<QList<Peak3D>> centred = w->centrePeaksOnSpots(indexed);
    ASSERT_EQ(centred.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(centred.at(i).size(), expected.at(i).size()) << i;
        for (int j = 0; j < expected.at(i).size(); ++j) {
            EXPECT_EQ(centred.at(i).at(j).x, expected.at(i).at(j).x) << i << " " << j;
            EXPECT_EQ(centred.at(i).at(j).y, expected.at(i).at(j).y) << i << " " << j;
        }
    }
    EXPECT_FALSE(w->progressBar->isVisible());
}
