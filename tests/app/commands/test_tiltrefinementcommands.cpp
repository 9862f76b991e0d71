// The experimental tilt refinements and cubic-cell commands of the window,
// invoked by name as nothing in the interface starts them: their logs on a
// generated series whose tilts are written off by a known offset and on a
// generated cubic crystal, their refusals, and the unit cell they leave
// alone.
#include "state/constants.h"
#include "app/mainwindow.h"
#include "reciprocal/cubiccell.h"
#include "reciprocal/tiltrefinement.h"
#include "support/gui/logreader.h"
#include "support/gui/roadwalk.h"
#include "support/gui/sharedwindow.h"
#include "support/gui/toolpages.h"
#include "support/camerapresets.h"
#include "support/syntheticseries.h"
#include "support/tiltfits.h"
#include "viewers/messageedit.h"
#include "viewers/originalimgscene.h"
#include "viewers/selrectitem.h"
#include "viewers/vexawidget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTest>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace {

const double kPi = 3.141592653589793;

class TiltRefinementCommands : public SharedWindowTest<TiltRefinementCommands>
{
protected:
    // The window holding the geometry and tilts of a generated series, its
    // cell set to basis; the true reflections with their rocking-curve
    // centres in reflections.
    void load(const SyntheticSeriesSpec &spec, const QList<Vec3D> &basis = {})
    {
        computeSyntheticTruth(spec, truth);
        reflections = trueReflectionsWithRockingCurves(truth);
        window->series.tiltAngles = truth.overallTilts;
        window->series.beamTilts = truth.beamTilts;
        window->series.stageTilts = truth.stageTilts;
        window->markTiltSegmentStarts();
        window->shifts.shiftCorrections = truth.shifts;
        window->shifts.beamCenterX = spec.beamCentre.x();
        window->shifts.beamCenterY = spec.beamCentre.y();
        window->constants.rotationAxisAngle = spec.rotationAxisAngle;
        window->cell.unitCellBasis = basis.isEmpty() ? truth.reciprocalBasis : basis;
        window->messageEdit->clear();
    }

    QStringList log() const { return logTexts(window->messageEdit); }
    QList<LogLine> lines() const { return logLines(window->messageEdit); }

    // The numbers after prefix on the last line that starts with it.
    QList<double> numbersAfter(const QString &prefix) const
    {
        const QStringList texts = log();
        for (int i = texts.size() - 1; i >= 0; --i) {
            if (!texts[i].startsWith(prefix))
                continue;
            QList<double> v;
            static const QRegularExpression separators(QStringLiteral("[,\\s\\x{2028}]+"));
            for (const QString &f : texts[i].mid(prefix.size()).split(separators, Qt::SkipEmptyParts))
                v << f.toDouble();
            return v;
        }
        return {};
    }

    // The three vector lines that follow heading (the last time it is logged).
    QList<Vec3D> basisAfter(const QString &heading) const
    {
        const QStringList texts = log();
        const int at = texts.lastIndexOf(heading);
        QList<Vec3D> basis;
        for (int i = at + 1; at >= 0 && i <= at + 3 && i < texts.size(); ++i) {
            const QStringList f = texts[i].split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (f.size() == 4)
                basis << Vec3D(f[1].toFloat(), f[2].toFloat(), f[3].toFloat());
        }
        return basis;
    }

    bool hasRedLine(const QString &text) const
    {
        for (const LogLine &l : lines())
            if (l.text == text && l.colour == QColor(Qt::red))
                return true;
        return false;
    }

    QList<Vec3D> invokeReturningBasis(const char *slot, const QList<Peak3D> &list)
    {
        QList<Vec3D> result = {Vec3D(9, 9, 9)};
        EXPECT_TRUE(QMetaObject::invokeMethod(window, slot, Qt::DirectConnection,
                                              Q_RETURN_ARG(QList<Vec3D>, result), Q_ARG(QList<Peak3D>, list)));
        return result;
    }

    SyntheticSeries truth;
    QList<Peak3D> reflections;
};

SyntheticSeriesSpec offsetSeries(double tiltOffset)
{
    SyntheticSeriesSpec spec;
    spec.tiltOffset = tiltOffset;
    spec.sweepLength = 10;
    return spec;
}

// Tilts written off by 0.5 degrees: the basis-vector refinement turns the
// true cell towards the basis those tilts describe and logs smaller sums.
TEST_F(TiltRefinementCommands, BasisVectorRefinementFollowsTheRecordedTilts)
{
    load(offsetSeries(0.5));
    const QList<Vec3D> cellBefore = window->cell.unitCellBasis;
    cellFitPeaks = reflections;
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "refineBasisVectors", Qt::DirectConnection));

    const QList<LogLine> l = lines();
    ASSERT_FALSE(l.isEmpty());
    EXPECT_EQ(l[0].text, QStringLiteral("Running basis vector refinement..."));
    EXPECT_EQ(l[0].colour, QColor(Qt::blue));
    // the reflections whose curve the first or the last frame cuts are
    // counted and left out after the filter
    const TiltSeriesGeometry geometry{window->series.tiltAngles, {}, window->shifts.shiftCorrections,
                                      window->shifts.beamCenterX, window->shifts.beamCenterY,
                                      window->constants.rotationAxisAngle};
    const QList<Peak3D> passing = filterReflections(reflections, 100.0, 500.0, geometry).kept;
    EXPECT_TRUE(log().contains(QStringLiteral("Filtering gvecPeak: %1 remained after filtering %2 reflections with "
                                              "dRA=100 and Int=500.")
                                   .arg(passing.size())
                                   .arg(reflections.size())));
    const int cut = passing.size() - cellFitPeaks.size();
    EXPECT_GT(cut, 0);
    EXPECT_TRUE(log().contains(QStringLiteral("%1 reflections whose rocking curve the first or the last frame cuts "
                                              "were left out of the fit.")
                                   .arg(cut)));
    for (const Peak3D &r : cellFitPeaks) {
        EXPECT_GT(r.frame, 0);
        EXPECT_LT(r.frame, truth.overallTilts.size() - 1);
    }
    const QList<double> result = numbersAfter(QStringLiteral("Refinement returned value: "));
    ASSERT_GE(result.size(), 1);
    EXPECT_GE(result[0], 1);
    EXPECT_LE(result[0], 4);
    EXPECT_TRUE(log().contains(
        QStringLiteral("Refinement returned value: %1 using %2 reflections.").arg(int(result[0])).arg(cellFitPeaks.size())));
    EXPECT_EQ(numbersAfter(QStringLiteral("Initial values:")).size(), 9);
    EXPECT_EQ(numbersAfter(QStringLiteral("Errors:")).size(), 9);

    const QList<double> sums = numbersAfter(QStringLiteral("Sum of Err^2 of tilt before and after: "));
    ASSERT_EQ(sums.size(), 2);
    EXPECT_LT(sums[1], 0.2 * sums[0]);
    const QList<Vec3D> refined = basisAfter(QStringLiteral("Unit cell after refinement:"));
    ASSERT_EQ(refined.size(), 3);
    const QList<Vec3D> target = turnedBasis(truth.reciprocalBasis, 0.5);
    EXPECT_NEAR(crossingDifference(cellFitPeaks, truth.reciprocalBasis, target), 0.5, 1e-3);
    EXPECT_LT(crossingDifference(cellFitPeaks, refined, target), 0.06);
    EXPECT_TRUE(log().last().contains(QStringLiteral("Test lattice type")));
    EXPECT_EQ(window->cell.unitCellBasis, cellBefore);

    // A second run filters the filtered list again and makes the same fit.
    const QList<Peak3D> filtered = cellFitPeaks;
    window->messageEdit->clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "refineBasisVectors", Qt::DirectConnection));
    EXPECT_EQ(cellFitPeaks.size(), filtered.size());
    EXPECT_EQ(numbersAfter(QStringLiteral("Sum of Err^2 of tilt before and after: ")), sums);

    // Five tilts written 20 degrees off: left out of the fit, which still
    // follows the others; they stay in the list, so that a further run
    // makes the same fit.
    QList<Peak3D> withOutliers = filtered;
    for (int i = 0; i < 5; ++i)
        withOutliers[7 + 31 * i].tilt += 20.0;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        cellFitPeaks = withOutliers;
        window->messageEdit->clear();
        ASSERT_TRUE(QMetaObject::invokeMethod(window, "refineBasisVectors", Qt::DirectConnection));
        EXPECT_EQ(cellFitPeaks.size(), withOutliers.size());
        EXPECT_EQ(log().filter(QRegularExpression(QStringLiteral("^5 reflections more than [0-9.]+\u00B0 from their "
                                                                 "crossings under that fit")))
                      .size(),
                  1);
        EXPECT_EQ(log().filter(QRegularExpression(QStringLiteral("^Refinement returned value: [1-4] using %1 "
                                                                 "reflections\\.$")
                                                      .arg(filtered.size() - 5)))
                      .size(),
                  1);
        const QList<Vec3D> withoutThem = basisAfter(QStringLiteral("Unit cell after refinement:"));
        ASSERT_EQ(withoutThem.size(), 3);
        EXPECT_LT(crossingDifference(filtered, withoutThem, target), 0.06);
        for (const LogLine &l : lines())
            EXPECT_NE(l.colour, QColor(Qt::red)) << l.text.toStdString();
    }
}

// The refinement against the rocking-curve centres returns a basis whose
// crossing angles agree with the recorded tilts; the expected-tilt table
// of the two bases shows the smaller sum, and the same basis twice equal
// sums with DD 0.
TEST_F(TiltRefinementCommands, FrameNumberRefinementAndTheExpectedTiltTable)
{
    load(offsetSeries(0.5));
    QList<Peak3D> list = reflections;
    Peak3D fixed = list[0];  // one of the fixed reflections that never take part
    fixed.setHKL(-8, 5, -1);
    fixed.y = -1000;
    fixed.intensity = 1e6;
    fixed.fitCentre = fixed.frame + 1;
    list << fixed;
    const QList<Vec3D> start = window->cell.unitCellBasis;
    const QList<Vec3D> refined = invokeReturningBasis("refineUnitCellUsingFrameNo", list);
    ASSERT_EQ(refined.size(), 3);
    EXPECT_EQ(window->cell.unitCellBasis, start);
    const QList<LogLine> l = lines();
    EXPECT_EQ(l[0].text, QStringLiteral("Running unit cell refinement..."));
    EXPECT_EQ(log().count(QStringLiteral("Unit cell before refinement:")), 1);
    EXPECT_EQ(numbersAfter(QStringLiteral("Values after refinement:")).size(), 9);
    EXPECT_EQ(basisAfter(QStringLiteral("Unit cell after refinement:")).size(), 3);
    for (const Peak3D &r : cellFitPeaks)
        EXPECT_FALSE(r.h == -8 && r.k == 5 && r.l == -1);
    EXPECT_GT(cellFitPeaks.size(), 200);
    EXPECT_LT(crossingDifference(cellFitPeaks, refined, turnedBasis(truth.reciprocalBasis, 0.5)), 0.02);

    const QList<Peak3D> fitted = cellFitPeaks;
    window->messageEdit->clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "calExpectedFrameNo", Qt::DirectConnection,
                                          Q_ARG(QList<Vec3D>, start), Q_ARG(QList<Vec3D>, refined),
                                          Q_ARG(QList<Peak3D>, fitted)));
    EXPECT_EQ(log().value(0), QStringLiteral("After refinement:"));
    const QList<double> sums = numbersAfter(QStringLiteral("Sum of Err^2 of tilt before and after refinement: "));
    ASSERT_EQ(sums.size(), 2);
    EXPECT_LT(sums[1], 0.01 * sums[0]);
    EXPECT_TRUE(log().last().contains(QStringLiteral("Test lattice type")));
    EXPECT_EQ(cellFitPeaks.size(), fitted.size());  // the table changes nothing

    window->messageEdit->clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "calExpectedFrameNo", Qt::DirectConnection,
                                          Q_ARG(QList<Vec3D>, refined), Q_ARG(QList<Vec3D>, refined),
                                          Q_ARG(QList<Peak3D>, fitted)));
    const QList<double> same = numbersAfter(QStringLiteral("Sum of Err^2 of tilt before and after refinement: "));
    ASSERT_EQ(same.size(), 2);
    EXPECT_EQ(same[0], same[1]);
    const QList<double> averages = numbersAfter(QStringLiteral("Averaged error before and after refinement: "));
    ASSERT_EQ(averages.size(), 2);
    EXPECT_EQ(averages[0], averages[1]);
    // DD is the 14th column of every row, between the header and the sums
    const QStringList texts = log();
    const int header = texts.indexOf(QRegularExpression(QStringLiteral("^\\s+h\\s+k\\s+l\\s+A\\s.*")));
    const int end = texts.indexOf(QRegularExpression(QStringLiteral("^Sum of Err.*")));
    ASSERT_GE(header, 0);
    const QStringList rows = texts.mid(header, end - header);
    ASSERT_GT(rows.size(), 200);
    for (int i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].split(QLatin1Char(' '), Qt::SkipEmptyParts).value(13).toDouble(), 0.0) << rows[i].toStdString();
}

TEST_F(TiltRefinementCommands, RefusalsStopBeforeAnyFit)
{
    load(offsetSeries(0.0));
    const QList<Vec3D> b = truth.reciprocalBasis;
    const QList<Peak3D> before = {reflections[3]};
    struct Case
    {
        const char *what;
        QList<Vec3D> cell;
        QString red;
    };
    const Case cases[] = {
        {"two vectors", {b[0], b[1]}, QStringLiteral("Unit cell is not ready.")},
        {"co-planar", {b[0], b[1], Vec3D(b[0].x + b[1].x, b[0].y + b[1].y, b[0].z + b[1].z)},
         QStringLiteral("Warning: co-planar reciprocal basis vectors!")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *slot : {"refineUnitCellUsingFrameNo", "testFindCubicCell", "refineCubicUnitCell"}) {
            SCOPED_TRACE(slot);
            window->cell.unitCellBasis = c.cell;
            window->messageEdit->clear();
            cellFitPeaks = before;
            EXPECT_TRUE(invokeReturningBasis(slot, reflections).isEmpty());
            EXPECT_TRUE(hasRedLine(c.red));
            EXPECT_EQ(log().size(), 2);
            EXPECT_EQ(cellFitPeaks.size(), 1);  // untouched
            EXPECT_EQ(window->cell.unitCellBasis, c.cell);
        }
        window->messageEdit->clear();
        ASSERT_TRUE(QMetaObject::invokeMethod(window, "refineBasisVectors", Qt::DirectConnection));
        EXPECT_TRUE(hasRedLine(c.red));
        EXPECT_EQ(log().size(), 2);
    }
    window->messageEdit->clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "calExpectedFrameNo", Qt::DirectConnection,
                                          Q_ARG(QList<Vec3D>, b.mid(0, 2)), Q_ARG(QList<Vec3D>, b),
                                          Q_ARG(QList<Peak3D>, reflections)));
    EXPECT_TRUE(hasRedLine(QStringLiteral("Unit cell error.")));
    EXPECT_EQ(log().size(), 1);
}

// A left-handed cell is fitted as (b*, a*, c*); with every reflection
// within 100 pixels of the axis nothing is fitted and exactly that comes
// back.
TEST_F(TiltRefinementCommands, LeftHandedCellAndNoReflectionLeft)
{
    load(offsetSeries(0.0));
    const QList<Vec3D> b = truth.reciprocalBasis;
    window->cell.unitCellBasis = {b[1], b[0], b[2]};
    QList<Peak3D> nearAxis;
    for (const Peak3D &r : reflections)
        if (window->distanceToRotationAxis(r.frame, QPointF(r.x, r.y)) <= 100.0f)
            nearAxis << r;
    ASSERT_FALSE(nearAxis.isEmpty());
    const QList<Vec3D> back = invokeReturningBasis("refineUnitCellUsingFrameNo", nearAxis);
    EXPECT_EQ(back, QList<Vec3D>({b[0], b[1], b[2]}));
    EXPECT_TRUE(hasRedLine(QStringLiteral("Wrong handness in unit cell setting.")));
    EXPECT_GT(numbersAfter(QStringLiteral("Reciprocal cell volume: ")).value(0), 0.0);
    EXPECT_TRUE(cellFitPeaks.isEmpty());
    EXPECT_TRUE(log().contains(QStringLiteral("Refinement returned value: 0")));
    EXPECT_TRUE(log().contains(QStringLiteral("Errors:")));
    EXPECT_EQ(numbersAfter(QStringLiteral("Values after refinement:")),
              numbersAfter(QStringLiteral("Initial values:")));
    EXPECT_EQ(window->cell.unitCellBasis, QList<Vec3D>({b[1], b[0], b[2]}));
}

// Fewer reflections than parameters: the refusal in red, result 0, the
// values as they were and every error not a number.
TEST_F(TiltRefinementCommands, FewerReflectionsThanParametersAreRefused)
{
    load(offsetSeries(0.5));
    const QList<Peak3D> passing =
        filterReflections(reflections, 100.0, 100.0, TiltSeriesGeometry{window->series.tiltAngles, {},
                                                                        window->shifts.shiftCorrections,
                                                                        window->shifts.beamCenterX,
                                                                        window->shifts.beamCenterY,
                                                                        window->constants.rotationAxisAngle})
            .kept;
    QList<Peak3D> kept;
    for (const Peak3D &r : passing)
        if (r.frame > 0 && r.frame < truth.overallTilts.size() - 1)
            kept << r;
    ASSERT_GT(kept.size(), 10);
    for (int m : {1, 5, 8}) {
        SCOPED_TRACE(m);
        window->messageEdit->clear();
        const QList<Vec3D> back = invokeReturningBasis("refineUnitCellUsingFrameNo", kept.mid(0, m));
        EXPECT_EQ(back, truth.reciprocalBasis);
        EXPECT_TRUE(hasRedLine(
            QStringLiteral("Refinement refused: %1 residuals for 9 parameters. Nothing was refined.").arg(m)));
        EXPECT_TRUE(log().contains(QStringLiteral("Refinement returned value: 0")));
        const QList<double> errors = numbersAfter(QStringLiteral("Errors:"));
        ASSERT_EQ(errors.size(), 9);
        for (double e : errors)
            EXPECT_TRUE(std::isnan(e));
    }
    window->messageEdit->clear();
    const QList<Vec3D> cubic = invokeReturningBasis("refineCubicUnitCell", kept.mid(0, 1));
    EXPECT_EQ(cubic.size(), 3);
    EXPECT_TRUE(hasRedLine(QStringLiteral("Refinement refused: 1 residuals for 3 parameters. Nothing was refined.")));
    EXPECT_EQ(numbersAfter(QStringLiteral("Values after refinement:")),
              numbersAfter(QStringLiteral("Initial values:")));
    const QList<double> errors = numbersAfter(QStringLiteral("Errors:"));
    ASSERT_EQ(errors.size(), 3);
    for (double e : errors)
        EXPECT_TRUE(std::isnan(e));
}

// A fit that does not converge, that moves a basis vector by more than a
// tenth of its length, or whose basis leaves the tilts more than the tilt
// step between frames from their crossings, is reported in red and its
// basis is not returned; reflections that the starting basis does not
// bring onto the sphere are left out of the fit and counted.
TEST_F(TiltRefinementCommands, FailedFitsReturnTheStartingBasis)
{
    const QString failed = QStringLiteral("Refinement failed: ");
    const QString offTheSphere = QStringLiteral("3 reflections whose vector does not meet the Ewald sphere under the "
                                                "starting basis were left out of the fit.");
    struct Case
    {
        const char *name;
        bool cubic;
        bool noCentres;      // reflections without rocking-curve centres
        bool misindexed;     // a quarter of them one step off in h, centres noisy
        bool failure;
    };
    const Case cases[] = {
        {"on the recorded tilts", false, false, false, false},
        {"a cubic crystal with a quarter misindexed", true, false, true, true},
        {"a cubic crystal without rocking-curve centres", true, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load(c.cubic ? cubicCrystalSpec() : offsetSeries(0.5));
        QList<Peak3D> list = reflections;
        unsigned seed = 7;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) % 1000;
        };
        for (Peak3D &r : list) {
            if (c.noCentres)
                r.fitCentre = 0;
            if (c.misindexed) {
                r.fitCentre += 3.0 * (next() / 1000.0 - 0.5);
                if (next() % 4 == 0)
                    r.setHKL(r.h + 1, r.k, r.l);
            }
        }
        // three that pass the filter but that no basis brings onto the sphere
        const QList<Peak3D> passing = window->filterReflections(list, 100.0, 100.0);
        ASSERT_GE(passing.size(), 3);
        for (int i = 0; i < 3; ++i) {
            Peak3D origin = passing.at(i);
            origin.setHKL(0, 0, 0);
            list << origin;
        }
        window->messageEdit->clear();
        const QList<Vec3D> start = window->cell.unitCellBasis;
        const QList<Vec3D> back = invokeReturningBasis("refineUnitCellUsingFrameNo", list);
        const QList<Vec3D> fitted = basisAfter(QStringLiteral("Unit cell after refinement:"));
        ASSERT_EQ(fitted.size(), 3);
        EXPECT_TRUE(log().contains(offTheSphere));
        for (const Peak3D &r : cellFitPeaks)
            EXPECT_FALSE(r.h == 0 && r.k == 0 && r.l == 0);
        int red = 0;
        for (const LogLine &l : lines())
            if (l.colour == QColor(Qt::red)) {
                ++red;
                EXPECT_TRUE(l.text.startsWith(failed + QStringLiteral("it leaves the reflections ")))
                    << l.text.toStdString();
                EXPECT_TRUE(l.text.endsWith(QStringLiteral("from their crossings (rms), more than the mean tilt step "
                                                           "of 0.5\u00B0 between frames. The refined basis is not "
                                                           "used; the starting basis is kept.")));
            }
        EXPECT_EQ(red, c.failure ? 1 : 0);
        EXPECT_EQ(window->cell.unitCellBasis, start);
        // the reflections' positions fix the cell, so the fit is weighed
        // against them
        EXPECT_TRUE(log().filter(QStringLiteral("The reflections' positions fix the cell's lengths to ")).size() == 1);
        if (c.failure) {
            EXPECT_EQ(back, start);
            // what the fit made of it: tilts far from their crossings
            EXPECT_GT(tiltScatterOf(cellFitPeaks, fitted, true), 1.0);
        } else {
            EXPECT_NE(back, start);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(back[i].x, fitted[i].x, 1e-6);
            EXPECT_LT(crossingDifference(cellFitPeaks, back, turnedBasis(truth.reciprocalBasis, 0.5)), 0.02);
        }
    }

    // the basis-vector refinement with nothing left to fit
    window->messageEdit->clear();
    cellFitPeaks.clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "refineBasisVectors", Qt::DirectConnection));
    EXPECT_TRUE(hasRedLine(failed + QStringLiteral("no reflection was left to fit. The refined basis is not used; the "
                                                   "starting basis is kept.")));
}

// ---- the cubic cell

// Largest angle, in degrees, between corresponding vectors of two bases.
double largestAngle(const QList<Vec3D> &u, const QList<Vec3D> &v)
{
    double worst = 0;
    for (int i = 0; i < 3; ++i) {
        const double d = double(u[i].x) * v[i].x + double(u[i].y) * v[i].y + double(u[i].z) * v[i].z;
        const double n = std::sqrt((double(u[i].x) * u[i].x + double(u[i].y) * u[i].y + double(u[i].z) * u[i].z)
                                   * (double(v[i].x) * v[i].x + double(v[i].y) * v[i].y + double(v[i].z) * v[i].z));
        worst = std::max(worst, std::acos(std::min(1.0, d / n)) * 180.0 / kPi);
    }
    return worst;
}

TEST_F(TiltRefinementCommands, CubicCellSearchRecoversTheOrientation)
{
    load(cubicCrystalSpec());
    const QList<Vec3D> start = turnedBasis(truth.reciprocalBasis, 1.0, Vec3D(0.6f, 0.48f, 0.64f));
    window->cell.unitCellBasis = start;
    QList<Peak3D> measured = reflections;
    addPositionNoise(measured, 0.0005, 5);
    const QList<Vec3D> found = invokeReturningBasis("testFindCubicCell", measured);
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(window->cell.unitCellBasis, start);

    const QList<LogLine> l = lines();
    EXPECT_EQ(l[0].text, QStringLiteral("Running unit cell refinement for garnet..."));
    EXPECT_EQ(l[0].colour, QColor(Qt::blue));
    const double alpha = numbersAfter(QStringLiteral("Alpha:")).value(0);
    EXPECT_NEAR(alpha * 1000 / (2 * kPi), std::round(alpha * 1000 / (2 * kPi)), 1e-3);
    ASSERT_EQ(numbersAfter(QStringLiteral("Refinment result: ")).size(), 3);  // info, "fev:", count
    EXPECT_EQ(numbersAfter(QStringLiteral("covfac: ")).size(), 1);
    EXPECT_LT(largestAngle(found, truth.reciprocalBasis), 0.05);
    EXPECT_EQ(basisAfter(QStringLiteral("Unit cell after refinement:")).size(), 3);
    const QList<double> len = numbersAfter(QStringLiteral("Len: "));
    ASSERT_EQ(len.size(), 3);
    for (double e : len)
        EXPECT_NEAR(e, 12.0, 1e-4);
    for (double d : numbersAfter(QStringLiteral("DotProduct: ")))
        EXPECT_NEAR(d, 0.0, 1e-8);

    // No reflections: nothing fitted, the basis logged before comes back.
    window->messageEdit->clear();
    const QList<Vec3D> none = invokeReturningBasis("testFindCubicCell", {});
    EXPECT_TRUE(log().contains(QStringLiteral("Refinement returned value: 0")));
    EXPECT_TRUE(log().contains(QStringLiteral("Errors:")));
    EXPECT_EQ(log().filter(QStringLiteral("Refinment result")).size(), 0);
    const QList<Vec3D> logged = basisAfter(QStringLiteral("Unit cell before refinement:"));
    ASSERT_EQ(none.size(), 3);
    ASSERT_EQ(logged.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(none[i].x, logged[i].x, 1e-7);
        EXPECT_NEAR(none[i].y, logged[i].y, 1e-7);
        EXPECT_NEAR(none[i].z, logged[i].z, 1e-7);
    }
}

TEST_F(TiltRefinementCommands, CubicCellRefinementOnItsFinerSpinGrid)
{
    load(cubicCrystalSpec());
    const QList<Vec3D> start = turnedBasis(truth.reciprocalBasis, 0.5, Vec3D(0.6f, 0.48f, 0.64f));
    window->cell.unitCellBasis = start;
    const QList<Vec3D> refined = invokeReturningBasis("refineCubicUnitCell", reflections);
    ASSERT_EQ(refined.size(), 3);
    EXPECT_EQ(window->cell.unitCellBasis, start);
    EXPECT_EQ(lines().value(0).text, QStringLiteral("Running cubic unit refinement..."));
    const double alpha = numbersAfter(QStringLiteral("Alpha:")).value(0);
    const double k = alpha * 10000 / (2 * kPi);
    EXPECT_NEAR(k, std::round(k), 0.02);
    EXPECT_TRUE(log().filter(QStringLiteral("Filtering gvecPeak: ")).size() == 1);
    EXPECT_EQ(log().filter(QStringLiteral("Len: ")).size(), 0);
    const double info = numbersAfter(QStringLiteral("Refinement returned value: ")).value(0);
    EXPECT_GE(info, 1);
    EXPECT_LE(info, 4);
    EXPECT_LT(largestAngle(refined, truth.reciprocalBasis), 0.05);
}

} // namespace

// On clean series the refinement against the rocking-curve centres
// converges: from a basis 0.04 % off, the refined cell within 0.05 % of
// the truth, the tilt errors smaller, and no red line.
TEST_F(TiltRefinementCommands, FrameNumberRefinementConvergesOnCleanSeries)
{
    struct Case
    {
        const char *name;
        double a, b, c, alpha, beta, gamma;
    };
    const Case cases[] = {
        {"cubic P 2 3, a = 12", 12, 12, 12, 90, 90, 90},
        {"monoclinic 10 x 11 x 12, beta 100", 10, 11, 12, 90, 100, 90},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticSeriesSpec spec = cubicCrystalSpec();
        spec.a = c.a;
        spec.b = c.b;
        spec.c = c.c;
        spec.alpha = c.alpha;
        spec.beta = c.beta;
        spec.gamma = c.gamma;
        spec.tiltStart = -30.0;
        spec.tiltStep = 0.5;
        spec.frameCount = 121;
        load(spec);
        QList<Vec3D> start = truth.reciprocalBasis;
        // 0.04 % long in a*, 0.03 % short in c*
        start[0] = Vec3D(start[0].x * 1.0004f, start[0].y * 1.0004f, start[0].z * 1.0004f);
        start[2] = Vec3D(start[2].x * 0.9997f, start[2].y * 0.9997f, start[2].z * 0.9997f);
        window->cell.unitCellBasis = start;
        const QList<Vec3D> back = invokeReturningBasis("refineUnitCellUsingFrameNo", reflections);
        ASSERT_EQ(back.size(), 3);
        for (const LogLine &l : lines())
            EXPECT_NE(l.colour, QColor(Qt::red)) << l.text.toStdString();
        const QList<double> result = numbersAfter(QStringLiteral("Refinement returned value: "));
        ASSERT_FALSE(result.isEmpty());
        EXPECT_GE(result[0], 1);
        EXPECT_LE(result[0], 4);
        EXPECT_LT(tiltScatterOf(cellFitPeaks, back, true), tiltScatterOf(cellFitPeaks, start, true));
        for (int i = 0; i < 3; ++i) {
            const Vec3D &t = truth.reciprocalBasis[i];
            const double dx = back[i].x - t.x, dy = back[i].y - t.y, dz = back[i].z - t.z;
            EXPECT_LT(std::sqrt(dx * dx + dy * dy + dz * dz) / std::sqrt(double(dot(t, t))), 0.0005) << i;
        }
    }
}

// The same on rendered frames, through the window: the reflections
// merged, their rocking curves fitted and indexed from the cell that
// "Search for Unit Cell" found, which is where both refinements start.
// Most curves span one or two frames, so most centres are whole frames;
// with them alone the tilts fix the cell's shape only to some 0.05-0.1 %.
// Weighed against what the reflections' positions fix, both refinements
// converge without a red line, leave the tilt errors at the scatter of
// such centres and keep the cell within 0.05 % of the truth, on the
// camera's frames too. With the
// "Rotation Axis At" a degree off the found basis is turned about the beam
// and its tilts lie 0.24° from their crossings where the axis as recorded
// leaves 0.13°: the fits turn it back and keep its cell (a fit that held
// the components along the axis where the found basis had them bent the
// cell by 0.1-0.4 % to meet the tilts, and called that converged). A beam
// that leaves the 64-pixel reference region gives wrong shifts and a cell
// found several percent off: both fits are refused in red. On a 20° wedge
// with a along the rotation axis the positions fix the cell to some
// 0.2 %: the fits keep what was found (the held components ran the
// frame-number fit 4 % off there without a red line).
TEST(FrameNumberRefinementOnFrames, ConvergesFromTheFoundCell)
{
    struct Case
    {
        const char *name;
        double a, b, c, beta;
        int spaceGroup;
        bool camera;         // the hybrid-pixel camera: noise, wide rocking curves, defects
        double axisError;    // degrees added to "Rotation Axis At" before the peak search
        int reference;       // pixels of the shift evaluation's reference region
        bool wrongCell;      // the shifts go wrong: the found cell is off, the fits refused
        bool thinWedge;      // 20 degrees (-5 to 15) with a along the rotation axis
    };
    const Case cases[] = {
        {"cubic P 21 3, a = 12", 12, 12, 12, 90, 198, false, 0, 128, false, false},
        {"cubic P 21 3, the axis 1 degree off", 12, 12, 12, 90, 198, false, 1, 128, false, false},
        {"monoclinic P 2, 10 x 11 x 12, beta 100", 10, 11, 12, 100, 3, false, 0, 128, false, false},
        {"monoclinic P 2, the axis 1 degree off", 10, 11, 12, 100, 3, false, -1, 128, false, false},
        // (some of its noisy rocking curves fit to centres tens of frames
        // away; they are left out)
        {"monoclinic on the hybrid-pixel camera", 10, 11, 12, 100, 3, true, 0, 64, false, false},
        {"cubic P 21 3, shifts evaluated on 64 pixels", 12, 12, 12, 90, 198, false, 0, 64, true, false},
        {"cubic P 21 3, a along the axis, 20 degrees", 12, 12, 12, 90, 198, false, 0, 128, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticSeriesSpec spec;
        spec.baseName = QStringLiteral("frameno");
        spec.a = c.a;
        spec.b = c.b;
        spec.c = c.c;
        spec.beta = c.beta;
        spec.spaceGroup = c.spaceGroup;
        spec.tiltStart = -30;
        spec.tiltStep = 0.5;
        spec.frameCount = 121;
        spec.orientation[0] = 33;
        spec.orientation[1] = 71;
        spec.orientation[2] = 12;
        if (c.thinWedge) {
            spec.tiltStart = -5;
            spec.frameCount = 41;
            spec.orientation[0] = spec.orientation[1] = spec.orientation[2] = 0;
        }
        if (c.camera) {
            spec.orientation[0] = 20;
            spec.orientation[1] = 35;
            spec.orientation[2] = 110;
            applyHybridPixelCamera(spec);
            // every slot with its frame: the filter takes the first tilt
            // step for all frames
            spec.camera.missingPeriod = 0;
            spec.camera.missingPerPeriod = 0;
        } else {
            // the beam drifts by 0.4 px a frame along x and y: 48 px over
            // the series
            spec.rotationAxisAngle = -38.5;
            spec.driftPerFrameX = 0.4;
            spec.driftPerFrameY = 0.4;
        }
        QTemporaryDir dir;
        SyntheticSeries truth;
        QString error;
        ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), truth, &error)) << error.toStdString();
        MainWindow w;
        RoadWalk road(w, truth);
        road.open();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        if (c.reference == 64) {
            road.evaluateShifts();
        } else {
            // the 128-pixel reference region on the direct beam
            showPage(w, QStringLiteral("Shift Evaluation"));
            QAction *size = nullptr;
            for (QAction *a : w.selectionSizeActions)
                if (a->text() == QStringLiteral("Select 128\u00D7128"))
                    size = a;
            ASSERT_NE(size, nullptr);
            size->trigger();
            w.imageScene->selectionItem()->setPos(
                QPointF(std::round(spec.beamCentre.x()), std::round(spec.beamCentre.y())));
            QTest::mouseClick(w.runShiftButton, Qt::LeftButton);
        }
        ASSERT_EQ(w.shifts.shiftCorrections.size(), truth.shifts.size());
        double shiftError = 0;
        for (int i = 0; i < truth.shifts.size(); ++i)
            shiftError = std::max(shiftError, std::hypot(w.shifts.shiftCorrections[i].x() - truth.shifts[i].x(),
                                                         w.shifts.shiftCorrections[i].y() - truth.shifts[i].y()));
        EXPECT_EQ(shiftError > 1.0, c.wrongCell) << shiftError;
        if (c.axisError != 0)
            w.rotationAxisBox->setValue(w.rotationAxisBox->value() + c.axisError);
        road.huntPeaks();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        road.searchCell();
        ASSERT_TRUE(road.result.cellFound);
        road.index();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const double found = cellMisfit(road.result.cellFoundInTrueSetting, spec);
        if (c.wrongCell)
            EXPECT_GT(found, 0.01);
        else
            EXPECT_LT(found, c.thinWedge ? 0.003 : 0.0015);
        // on the thin wedge the positions fix the cell to some 0.2 %: the
        // fits are to keep what was found, not to reach 0.05 %
        const double bar = c.thinWedge ? found + 0.0002 : 0.0005;
        // the merged reflections with their rocking-curve centres, with the
        // indices the merged view holds after indexing
        QHash<int, Peak3D> merged;
        for (const Peak3D &p : w.peaks.mergedPeaks)
            merged.insert(p.id, p);
        QList<Peak3D> indexed;
        for (const Peak3D &p : w.view3DMerged->peaks())
            if (p.isIndexed(float(w.indexThresholdBox->value())) && merged.contains(p.id)) {
                Peak3D r = merged.value(p.id);
                r.setHKL(p.h, p.k, p.l);
                indexed << r;
            }
        ASSERT_GT(indexed.size(), c.thinWedge ? 200 : 300);
        const QList<Vec3D> start = w.cell.unitCellBasis;
        ASSERT_EQ(start, road.result.basis);

        auto redLines = [&] {
            QStringList red;
            for (const LogLine &l : logLines(w.messageEdit))
                if (l.colour == QColor(Qt::red))
                    red << l.text;
            return red;
        };
        w.messageEdit->clear();
        QList<Vec3D> back;
        ASSERT_TRUE(QMetaObject::invokeMethod(&w, "refineUnitCellUsingFrameNo", Qt::DirectConnection,
                                              Q_RETURN_ARG(QList<Vec3D>, back), Q_ARG(QList<Peak3D>, indexed)));
        ASSERT_EQ(back.size(), 3);
        // (over the reflections the fit keeps: without the rocking-curve
        // fits that ran off)
        const QList<Peak3D> fitted = leaveOutTiltOutliers(cellFitPeaks, back, true, spec.tiltStep).kept;
        const double startScatter = tiltScatterOf(fitted, start, true);
        const double scatter = tiltScatterOf(fitted, back, true);
        const double misfit = cellMisfit(cellInTrueSetting(cellOfBasis(back), road.result.relation), spec);
        std::printf("frame-number refinement, %s: found cell %.3f %% off, tilts %.3f deg from their crossings; "
                    "refined %.3f %% off, %.3f deg\n",
                    c.name, 100 * found, startScatter, 100 * misfit, scatter);
        if (c.wrongCell) {
            EXPECT_EQ(redLines().size(), 1);
            EXPECT_EQ(back, start);
        } else {
            EXPECT_TRUE(redLines().isEmpty()) << redLines().join(QLatin1Char('\n')).toStdString();
            EXPECT_NE(back, start);
            // (at the scatter of whole-frame centres the joint estimate may
            // give a hair of it for the positions' cell)
            EXPECT_LT(scatter, 1.01 * startScatter);
            // no more than the scatter whole-frame centres leave about the
            // truth (a third of the 0.5-degree step, and some)
            if (!c.camera)
                EXPECT_LT(scatter, 0.15);
            EXPECT_LT(misfit, bar);
        }

        // the basis-vector refinement against the frames' own tilts, on the
        // same reflections
        w.messageEdit->clear();
        cellFitPeaks = indexed;
        ASSERT_TRUE(QMetaObject::invokeMethod(&w, "refineBasisVectors", Qt::DirectConnection));
        const QStringList texts = logTexts(w.messageEdit);
        const int at = texts.lastIndexOf(QStringLiteral("Unit cell after refinement:"));
        ASSERT_GE(at, 0);
        QList<Vec3D> vectors;
        for (int i = at + 1; i <= at + 3 && i < texts.size(); ++i) {
            const QStringList f = texts[i].split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (f.size() == 4)
                vectors << Vec3D(f[1].toFloat(), f[2].toFloat(), f[3].toFloat());
        }
        ASSERT_EQ(vectors.size(), 3);
        QList<double> sums;
        for (const QString &t : texts)
            if (t.startsWith(QStringLiteral("Sum of Err^2 of tilt before and after: ")))
                for (const QString &f : t.mid(39).split(QLatin1Char(','), Qt::SkipEmptyParts))
                    sums << f.trimmed().toDouble();
        ASSERT_EQ(sums.size(), 2);
        const double basisMisfit = cellMisfit(cellInTrueSetting(cellOfBasis(vectors), road.result.relation), spec);
        std::printf("basis-vector refinement, %s: refined %.3f %% off, tilts %.3f deg from their crossings\n",
                    c.name, 100 * basisMisfit, tiltScatterOf(cellFitPeaks, vectors, false));
        if (c.wrongCell) {
            EXPECT_EQ(redLines().size(), 1);
            continue;
        }
        EXPECT_TRUE(redLines().isEmpty()) << redLines().join(QLatin1Char('\n')).toStdString();
        EXPECT_LT(sums[1], sums[0]);
        EXPECT_LT(basisMisfit, bar);
    }
}
