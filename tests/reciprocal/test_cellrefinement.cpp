// Least-squares refinement of the cell on the reciprocal metric: the start
// coefficients of a cell, exact and perturbed starts, the refusal of too
// few reflections, a fit that gives no real cell, and the recovery of a
// synthetic crystal's cell from the reflections the program maps.
#include "state/constants.h"
#include "crystal/crystalparacal.h"
#include "reciprocal/cellrefinement.h"
#include "reciprocal/ewaldgeometry.h"
#include "support/seriesgeometry.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

namespace {

CellParameters cellOf(double a, double b, double c, double alpha, double beta, double gamma)
{
    CellParameters cell;
    cell.a = a;
    cell.b = b;
    cell.c = c;
    cell.alpha = alpha;
    cell.beta = beta;
    cell.gamma = gamma;
    return cell;
}

Peak3D reflection(int h, int k, int l, double dStar)
{
    Peak3D p;
    p.setHKL(h, k, l);
    p.dStar = dStar;
    return p;
}

// Every reflection with |h|, |k|, |l| <= 3 (not 0 0 0), d* exact for cell.
QList<Peak3D> exactReflections(const CellParameters &cell)
{
    CCrystalParaCal calc;
    calc.setCell(cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma);
    QList<Peak3D> out;
    for (int h = -3; h <= 3; ++h)
        for (int k = -3; k <= 3; ++k)
            for (int l = 0; l <= 3; ++l)
                if (h != 0 || k != 0 || l != 0)
                    out << reflection(h, k, l, calc.dStar(h, k, l));
    return out;
}

void expectCellNear(const CellParameters &got, const CellParameters &want, double lengthTol, double angleTol)
{
    EXPECT_NEAR(got.a, want.a, lengthTol);
    EXPECT_NEAR(got.b, want.b, lengthTol);
    EXPECT_NEAR(got.c, want.c, lengthTol);
    EXPECT_NEAR(got.alpha, want.alpha, angleTol);
    EXPECT_NEAR(got.beta, want.beta, angleTol);
    EXPECT_NEAR(got.gamma, want.gamma, angleTol);
}

} // namespace

TEST(UnitCellRefinementCore, StartCoefficientsGiveTheCellsReciprocalSpacings)
{
    const CellParameters cells[] = {
        cellOf(10, 10, 10, 90, 90, 90),
        cellOf(12, 15, 18, 90, 90, 90),
        cellOf(12, 15, 18, 90, 95, 90),
        cellOf(7.1, 9.3, 11.7, 82, 101, 67),
    };
    for (const CellParameters &cell : cells) {
        SCOPED_TRACE(cell.a + cell.gamma);
        const MetricCoefficients m = reciprocalMetricFromCell(cell);
        EXPECT_TRUE(isPositiveDefiniteMetric(m));
        CCrystalParaCal calc;
        calc.setCell(cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma);
        for (const Peak3D &p : exactReflections(cell)) {
            const double q = m[0] * p.h * p.h + m[1] * p.k * p.k + m[2] * p.l * p.l + m[3] * p.h * p.k
                             + m[4] * p.k * p.l + m[5] * p.h * p.l;
            ASSERT_NEAR(std::sqrt(q), p.dStar, 1e-12 * (1 + p.dStar));
        }
        if (cell.alpha == 90 && cell.beta == 90 && cell.gamma == 90) {
            EXPECT_NEAR(m[0], 1 / (cell.a * cell.a), 1e-15);
            for (int i = 3; i < 6; ++i)
                EXPECT_NEAR(m[size_t(i)], 0, 1e-17) << i;
        }
    }
}

TEST(UnitCellRefinementCore, ExactDataAtItsOwnCellAndFromAPerturbedStart)
{
    const CellParameters truth = cellOf(7.1, 9.3, 11.7, 82, 101, 67);
    const QList<Peak3D> data = exactReflections(truth);

    const UclsRefinement same = refineUnitCell(data, truth);
    ASSERT_FALSE(same.tooFew);
    EXPECT_FALSE(same.failed);
    EXPECT_EQ(same.pointCount, data.size());
    EXPECT_LT(same.rmsBefore, 1e-12);
    EXPECT_LT(same.relativeBefore, 1e-12);
    EXPECT_LT(same.rmsAfter, 1e-12);
    expectCellNear(same.before, truth, 1e-9, 1e-7);
    expectCellNear(same.after, truth, 1e-9, 1e-7);
    EXPECT_GE(same.info, 1);
    EXPECT_TRUE(uclsFitPeaks.empty());

    const CellParameters start = cellOf(7.3, 9.1, 11.9, 83.5, 99, 68.5);
    const UclsRefinement moved = refineUnitCell(data, start);
    EXPECT_GT(moved.rmsBefore, 1e-3);
    EXPECT_GT(moved.relativeBefore, 1e-3);
    EXPECT_LT(moved.rmsAfter, 1e-10);
    EXPECT_LT(moved.relativeAfter, 1e-10);
    expectCellNear(moved.after, truth, 1e-8, 1e-6);
    expectCellNear(moved.before, start, 1e-9, 1e-7);
}

TEST(UnitCellRefinementCore, NoMoreReflectionsThanParametersAreRefusedAndFewAreFlagged)
{
    const CellParameters truth = cellOf(12, 15, 18, 90, 95, 90);
    const QList<Peak3D> all = exactReflections(truth);
    const UclsRefinement five = refineUnitCell(all.mid(0, 5), truth);
    EXPECT_TRUE(five.tooFew);
    EXPECT_EQ(five.pointCount, 5);

    const QList<Peak3D> six = {reflection(1, 0, 0, 0), reflection(0, 1, 0, 0), reflection(0, 0, 1, 0),
                               reflection(1, 1, 0, 0), reflection(0, 1, 1, 0), reflection(1, 0, 1, 0)};
    QList<Peak3D> withDStar;
    CCrystalParaCal calc;
    calc.setCell(truth.a, truth.b, truth.c, truth.alpha, truth.beta, truth.gamma);
    for (Peak3D p : six) {
        p.dStar = calc.dStar(int(p.h), int(p.k), int(p.l));
        withDStar << p;
    }
    // six observations for six parameters: no degree of freedom, no fit
    const CellParameters start = cellOf(12.1, 15.1, 17.9, 90.5, 94, 90);
    const UclsRefinement exact = refineUnitCell(withDStar, start);
    EXPECT_TRUE(exact.tooFew);
    EXPECT_EQ(exact.pointCount, 6);
    EXPECT_TRUE(uclsFitPeaks.empty());

    // from seven on refined; fewer than 25 named as a sign, while the
    // exact fit is trusted
    for (int n : {7, 24, 25}) {
        ASSERT_GE(all.size(), n);
        const UclsRefinement r = refineUnitCell(all.mid(0, n), start);
        ASSERT_FALSE(r.tooFew) << n;
        EXPECT_EQ(r.trust.fewObservations, n < 25) << n;
        EXPECT_FALSE(std::isnan(r.afterEsd.a)) << n;
        EXPECT_TRUE(r.trust.trusted()) << n;
    }
}

TEST(UnitCellRefinementCore, ARefinedCellIsJudgedByItsFitNotByItsMove)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const CellParameters refined = cellOf(12, 15, 18, 90, 95, 90);
    struct Case
    {
        const char *name;
        CellParameters esd;
        int observations;
        double rmsStart, rmsRefined;
        bool undetermined, worse, few;
        int loosest;
    };
    const Case cases[] = {
        {"well fixed", cellOf(0.001, 0.001, 0.001, 0.01, 0.01, 0.01), 40, 1e-3, 1e-4, false, false, false, 0},
        {"exact data", cellOf(1e-15, 0, 1e-15, 0, 1e-13, 0), 40, 1e-2, 1e-17, false, false, false, 0},
        // a start at the fit's minimum: equal to rounding
        {"from its own minimum", cellOf(0.001, 0.001, 0.001, 0.01, 0.01, 0.01), 40, 1e-4, 1e-4 * (1 + 1e-12), false,
         false, false, 0},
        {"few observations are only a sign", cellOf(0.001, 0.001, 0.001, 0.01, 0.01, 0.01), 10, 1e-3, 1e-4, false,
         false, true, 0},
        {"c loose by 0.25 %", cellOf(0.001, 0.001, 0.045, 0.01, 0.01, 0.01), 40, 1e-3, 1e-4, true, false, false, 2},
        {"b fixed to exactly 0.2 %", cellOf(0.001, 0.03, 0.001, 0.01, 0.01, 0.01), 40, 1e-3, 1e-4, false, false,
         false, 1},
        {"beta loose by 0.3 degrees", cellOf(0.001, 0.001, 0.001, 0.01, 0.3, 0.01), 40, 1e-3, 1e-4, true, false, false,
         4},
        {"no e.s.d. of gamma", cellOf(0.001, 0.001, 0.001, 0.01, 0.01, nan), 40, 1e-3, 1e-4, true, false, false, 5},
        {"an infinite e.s.d.", cellOf(inf, 0.001, 0.001, 0.01, 0.01, 0.01), 40, 1e-3, 1e-4, true, false, false, 0},
        {"fits worse than the start", cellOf(0.001, 0.001, 0.001, 0.01, 0.01, 0.01), 40, 1e-4, 2e-4, false, true,
         false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CellTrust t = cellTrust(refined, c.esd, c.observations, c.rmsStart, c.rmsRefined);
        EXPECT_EQ(t.undetermined, c.undetermined);
        EXPECT_EQ(t.fitsWorse, c.worse);
        EXPECT_EQ(t.fewObservations, c.few);
        EXPECT_EQ(t.trusted(), !c.undetermined && !c.worse);
        if (c.undetermined)
            EXPECT_EQ(t.loosest, c.loosest);
    }
    const CellTrust c = cellTrust(refined, cellOf(0.001, 0.001, 0.045, 0.01, 0.01, 0.01), 40, 1e-3, 1e-4);
    EXPECT_NEAR(c.esd, 0.045, 1e-12);
    EXPECT_NEAR(c.relativeEsd, 0.0025, 1e-12);
}

TEST(UnitCellRefinementCore, ResidualsNeedSixParametersAndReleaseEmptiesTheFitList)
{
    const QList<Peak3D> list = exactReflections(cellOf(10, 10, 10, 90, 90, 90));
    const std::vector<Peak3D> points(list.begin(), list.end());
    for (size_t n : {size_t(5), size_t(7)}) {
        const std::vector<double> p(n, 0.01);
        EXPECT_TRUE(UclsFit::residuals(p, points).empty()) << n;
        EXPECT_EQ(UclsFit::rmsError(p, points), 0.0);
        EXPECT_EQ(UclsFit::relativeError(p, points), 0.0);
    }
    EXPECT_TRUE(UclsFit::residuals(std::vector<double>(6, 0.01), {}).empty());
    EXPECT_EQ(UclsFit::rmsError(std::vector<double>(6, 0.01), {}), 0.0);

    UclsFit fit(6);
    EXPECT_EQ(fit.run({}), -1);
    fit.setParameters({0.011, 0.009, 0.0105, 0.0001, 0, 0});
    EXPECT_GE(fit.run(points), 1);
    EXPECT_EQ(uclsFitPeaks.size(), points.size());
    const std::vector<double> first = fit.parameters();
    fit.release();
    EXPECT_TRUE(uclsFitPeaks.empty());
    EXPECT_TRUE(fit.lmSettings().covarianceMatrix.empty());
    // the object outlives its release and fits again
    EXPECT_GE(fit.run(points), 1);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(fit.parameters()[i], first[i], 1e-15);
    fit.release();
}

TEST(UnitCellRefinementCore, AMetricThatIsNoCellIsAFailure)
{
    // a (1 1 0) spacing far too long for (1 0 0) and (0 1 0)
    const QList<Peak3D> data = {reflection(1, 0, 0, 0.1), reflection(0, 1, 0, 0.1), reflection(0, 0, 1, 0.1),
                                reflection(1, 1, 0, 0.5), reflection(0, 1, 1, 0.1414), reflection(1, 0, 1, 0.1414),
                                reflection(2, 0, 0, 0.2)};
    const UclsRefinement r = refineUnitCell(data, cellOf(10, 10, 10, 90, 90, 90));
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(isPositiveDefiniteMetric(r.fittedMetric));
}

TEST(UnitCellRefinementCore, RecoversTheSyntheticCellFromMappedReflections)
{
    QTemporaryDir dir;
    SyntheticSeriesSpec spec;
    spec.frameCount = 81;
    spec.renderedFrames = 0;
    SyntheticSeries series;
    ASSERT_TRUE(generateSyntheticSeries(spec, dir.path(), series));

    // the true spots mapped by the program's own geometry
    const EwaldGeometry g = seriesGeometry(spec);
    QList<QList<Peak3D>> framePeaks;
    for (const QList<Peak3D> &frame : trueIndexedPeaksPerFrame(series))
        framePeaks << frame;
    QList<QList<Peak3D>> mapped;
    ASSERT_EQ(mapPeaksToReciprocal(framePeaks, series.shifts, series.overallTilts, g, mapped), MappingResult::Mapped);
    QList<Peak3D> reflections;
    QSet<QString> seen;
    for (int f = 0; f < mapped.size(); ++f) {
        for (int i = 0; i < mapped[f].size(); ++i) {
            Peak3D p = mapped[f][i];
            p.setHKL(framePeaks[f][i].h, framePeaks[f][i].k, framePeaks[f][i].l);
            const QString key = QStringLiteral("%1 %2 %3").arg(p.h).arg(p.k).arg(p.l);
            if (!seen.contains(key)) {
                seen.insert(key);
                reflections << p;
            }
        }
    }
    ASSERT_GT(reflections.size(), 100);

    const CellParameters truth = cellOf(spec.a, spec.b, spec.c, spec.alpha, spec.beta, spec.gamma);
    const CellParameters start =
        cellOf(spec.a * 1.01, spec.b * 0.99, spec.c * 1.01, spec.alpha + 1, spec.beta - 1, spec.gamma + 1);
    const UclsRefinement r = refineUnitCell(reflections, start);
    ASSERT_FALSE(r.failed);
    EXPECT_LT(r.rmsAfter, r.rmsBefore);
    const double lengths[][3] = {{r.after.a, truth.a, r.afterEsd.a},
                                 {r.after.b, truth.b, r.afterEsd.b},
                                 {r.after.c, truth.c, r.afterEsd.c}};
    for (const auto &v : lengths) {
        EXPECT_LT(std::fabs(v[0] - v[1]) / v[1], 0.002) << v[0] << " vs " << v[1];
        EXPECT_LE(std::fabs(v[0] - v[1]), 3 * v[2]) << v[0] << " vs " << v[1] << " esd " << v[2];
    }
    const double angles[][3] = {{r.after.alpha, truth.alpha, r.afterEsd.alpha},
                                {r.after.beta, truth.beta, r.afterEsd.beta},
                                {r.after.gamma, truth.gamma, r.afterEsd.gamma}};
    for (const auto &v : angles) {
        EXPECT_LT(std::fabs(v[0] - v[1]), 0.2) << v[0] << " vs " << v[1];
        EXPECT_LE(std::fabs(v[0] - v[1]), 3 * v[2]) << v[0] << " vs " << v[1] << " esd " << v[2];
    }
}

// The refined cell against the reflections its start basis came from: in
// any orientation and hand of the start, the true cell fits lattice points
// with noise no worse than a start 0.3 % off does, and a cell 2 % off
// fits them worse.
TEST(UnitCellRefinementCore, ARefinedCellIsComparedWithItsStartOnTheReflections)
{
    const CellParameters truth = cellOf(10, 11, 12, 90, 100, 90);
    const QList<Vec3D> standard = reciprocalBasisOfCell(10, 11, 12, 90, 100, 90);
    // a turned setting: the basis rotated about (1, 2, 2) / 3 by 40 degrees
    const double angle = 40.0 * 3.14159265358979 / 180.0, ux = 1.0 / 3, uy = 2.0 / 3, uz = 2.0 / 3;
    const double c = std::cos(angle), s = std::sin(angle);
    const double rot[3][3] = {{c + ux * ux * (1 - c), ux * uy * (1 - c) - uz * s, ux * uz * (1 - c) + uy * s},
                              {uy * ux * (1 - c) + uz * s, c + uy * uy * (1 - c), uy * uz * (1 - c) - ux * s},
                              {uz * ux * (1 - c) - uy * s, uz * uy * (1 - c) + ux * s, c + uz * uz * (1 - c)}};
    QList<Vec3D> turned;
    for (const Vec3D &v : standard)
        turned << Vec3D(float(rot[0][0] * v.x + rot[0][1] * v.y + rot[0][2] * v.z),
                        float(rot[1][0] * v.x + rot[1][1] * v.y + rot[1][2] * v.z),
                        float(rot[2][0] * v.x + rot[2][1] * v.y + rot[2][2] * v.z));
    for (const bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored ? "left-handed" : "right-handed");
        QList<Vec3D> basis = turned;
        if (mirrored)
            for (Vec3D &v : basis)
                v.z = -v.z;
        QList<Peak3D> reflections;
        unsigned seed = 5;
        auto noise = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return 0.002 * (double((seed >> 8) & 0xFFFF) / 65535.0 - 0.5);
        };
        for (int h = -4; h <= 4; ++h)
            for (int k = -4; k <= 4; ++k)
                for (int l = -4; l <= 4; ++l) {
                    Peak3D p;
                    p.xyz = Vec3D(float(h * basis[0].x + k * basis[1].x + l * basis[2].x + noise()),
                                  float(h * basis[0].y + k * basis[1].y + l * basis[2].y + noise()),
                                  float(h * basis[0].z + k * basis[1].z + l * basis[2].z + noise()));
                    reflections << p;
                }
        // the start: the basis squeezed by 0.3 % along x
        QList<Vec3D> start = basis;
        for (Vec3D &v : start)
            v = Vec3D(v.x / 1.003f, v.y, v.z);
        const CellFitOnReflections right = cellFitOnReflections(start, truth, reflections, 0.1f);
        ASSERT_TRUE(right.compared);
        EXPECT_EQ(right.reflections, 9 * 9 * 9);
        EXPECT_EQ(right.indexedRefined, 9 * 9 * 9 - 1);  // all but the beam
        EXPECT_LE(right.rmsRefined, right.rmsStart);
        EXPECT_LT(right.rmsRefined, 0.0015);
        EXPECT_FALSE(right.fitsWorse());
        const CellFitOnReflections off = cellFitOnReflections(start, cellOf(10.2, 11, 12, 90, 100, 90), reflections, 0.1f);
        ASSERT_TRUE(off.compared);
        EXPECT_TRUE(off.fitsWorse()) << off.indexedRefined << " " << off.rmsRefined << " " << off.rmsStart;
    }
    // nothing to compare with
    EXPECT_FALSE(cellFitOnReflections(QList<Vec3D>(), truth, QList<Peak3D>(), 0.1f).compared);
}
