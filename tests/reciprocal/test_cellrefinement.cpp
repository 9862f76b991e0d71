// Least-squares refinement of the cell on the reciprocal metric: the start
// coefficients of a cell, exact and perturbed starts, the refusal of too
// few reflections, a fit that gives no real cell, and the recovery of a
// synthetic crystal's cell from the reflections the program maps.
#include "state/constants.h"
#include "crystal/crystalparacal.h"
#include "reciprocal/cellinuse.h"
#include "reciprocal/cellrefinement.h"
#include "reciprocal/cellreport.h"
#include "reciprocal/ewaldgeometry.h"
#include "support/seriesgeometry.h"
#include "support/syntheticseries.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

namespace {

// Sets the edges and angles only; other members such as volume keep whatever the type gives them,
// so a cell built here must not be used where its volume is read.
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

// Sets only the indices and the length d*, with no position or frame, because the refinement is
// driven by these alone. A test that needs positions has to fill xyz itself.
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
    // l starts at 0, so of a pair h k l and -h -k -l with l > 0, whose d* is the same, one is
    // listed, while at l = 0 both are. That makes 7 * 7 * 4 - 1 = 195 reflections. h runs slowest
    // and l fastest, and tests that take the first n with mid() depend on this order.
    for (int h = -3; h <= 3; ++h)
        for (int k = -3; k <= 3; ++k)
            for (int l = 0; l <= 3; ++l)
                if (h != 0 || k != 0 || l != 0)
                    out << reflection(h, k, l, calc.dStar(h, k, l));
    return out;
}

// Lengths and angles take separate tolerances because the two differ in unit and size. The checks
// are EXPECT and not ASSERT, so one failure still shows how far off the other parameters are.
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

// Ties the metric to an independent calculation: the d* values come from CCrystalParaCal, and the
// coefficients must reproduce them for cubic, orthorhombic, monoclinic and triclinic cells. A
// wrong order or a missing factor in the cross terms shows up in the last two.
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
            // This fixes the order of the coefficients: h², k², l², hk, kl, hl, with the factor 2
            // of the cross terms already inside them. For the cubic cell of edge 10 they are 0.01,
            // 0.01, 0.01, 0, 0, 0, so 1 1 0 gives q = 0.02 and d* = 0.1414.
            const double q = m[0] * p.h * p.h + m[1] * p.k * p.k + m[2] * p.l * p.l + m[3] * p.h * p.k
                             + m[4] * p.k * p.l + m[5] * p.h * p.l;
            // The tolerance grows with d*, so it stays a rounding allowance for long vectors too.
            // ASSERT ends the test at the first miss instead of repeating one wrong coefficient
            // over many reflections.
            ASSERT_NEAR(std::sqrt(q), p.dStar, 1e-12 * (1 + p.dStar));
        }
        if (cell.alpha == 90 && cell.beta == 90 && cell.gamma == 90) {
            EXPECT_NEAR(m[0], 1 / (cell.a * cell.a), 1e-15);
            // The cosine of 90 degrees in double is about 6e-17 and not 0, so the cross terms
            // cannot be compared with exact zero. For edge 10, 2 * 0.1 * 0.1 * 6e-17 is about
            // 1.2e-18, inside the limit.
            for (int i = 3; i < 6; ++i)
                EXPECT_NEAR(m[size_t(i)], 0, 1e-17) << i;
        }
    }
}

TEST(UnitCellRefinementCore, ExactDataAtItsOwnCellAndFromAPerturbedStart)
{
    const CellParameters truth = cellOf(7.1, 9.3, 11.7, 82, 101, 67);
    const QList<Peak3D> data = exactReflections(truth);

    // Starting at the solution is an edge case for the fit: the residuals are zero up to rounding
    // from the first step, and this must end as a normal success and not as a failure to improve.
    const UclsRefinement same = refineUnitCell(data, truth);
    ASSERT_FALSE(same.tooFew);
    EXPECT_FALSE(same.failed);
    EXPECT_EQ(same.pointCount, data.size());
    EXPECT_LT(same.rmsBefore, 1e-12);
    EXPECT_LT(same.relativeBefore, 1e-12);
    EXPECT_LT(same.rmsAfter, 1e-12);
    // before is compared within a tolerance because the start cell is expected back only to
    // rounding, not bit for bit.
    expectCellNear(same.before, truth, 1e-9, 1e-7);
    expectCellNear(same.after, truth, 1e-9, 1e-7);
    EXPECT_GE(same.info, 1);
    // uclsFitPeaks is shared by the fits and holds the points while one runs. refineUnitCell must
    // leave it empty, or the points of one refinement would outlive it.
    EXPECT_TRUE(uclsFitPeaks.empty());

    // Each parameter is moved, by 0.2 in the edges and 1.5 to 2 degrees in the angles, so that
    // none can come out right merely by staying where it started. The lower bounds on the errors
    // before the fit prove that the start really was off.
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
    // pointCount is filled even when the fit is refused, so a caller can say how many reflections
    // there were.
    const UclsRefinement five = refineUnitCell(all.mid(0, 5), truth);
    EXPECT_TRUE(five.tooFew);
    EXPECT_EQ(five.pointCount, 5);

    // The zeros for d* are placeholders filled in below. These indices would determine the metric
    // uniquely: the first three give the squared terms, and each sum gives a cross term, for
    // example m[3] = q(1 1 0) - m[0] - m[1]. The refusal therefore comes from the count and not
    // from an unsolvable system.
    const QList<Peak3D> six = {reflection(1, 0, 0, 0), reflection(0, 1, 0, 0), reflection(0, 0, 1, 0),
                               reflection(1, 1, 0, 0), reflection(0, 1, 1, 0), reflection(1, 0, 1, 0)};
    QList<Peak3D> withDStar;
    CCrystalParaCal calc;
    calc.setCell(truth.a, truth.b, truth.c, truth.alpha, truth.beta, truth.gamma);
    // p is a copy, so the list six keeps its zeros and the completed reflections go to withDStar.
    // The casts are there because the indices are stored as real numbers.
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
        // mid() returns a shorter list without complaint when too few elements are left, so the
        // length is checked first; otherwise the limit at 25 could be tested with the wrong count.
        ASSERT_GE(all.size(), n);
        const UclsRefinement r = refineUnitCell(all.mid(0, n), start);
        ASSERT_FALSE(r.tooFew) << n;
        // The limit is exclusive: 24 observations raise the sign and 25 do not. It does not enter
        // trusted(), which has to hold for all three counts.
        EXPECT_EQ(r.trust.fewObservations, n < 25) << n;
        EXPECT_FALSE(std::isnan(r.afterEsd.a)) << n;
        EXPECT_TRUE(r.trust.trusted()) << n;
    }
}

// Calls cellTrust directly with made-up e.s.d.s and errors, so each limit can be tested on its own
// without finding data that produces it.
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
        // Position of the least certain parameter: 0 to 2 for a, b, c and 3 to 5 for alpha, beta,
        // gamma. It is compared only in rows that expect undetermined; in the others the number
        // has no effect.
        int loosest;
    };
    // An edge is judged by its relative e.s.d.: 0.045 / 18 = 0.25 % is too loose, while 0.03 / 15
    // = 0.2 % sits on the limit and still passes. Angles are judged in degrees. A NaN or infinite
    // e.s.d. counts as undetermined, which a plain "greater than" test would miss for NaN. The rms
    // comparison needs a small margin, or a start already at the minimum would count as worse
    // through rounding alone.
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
        // Only an undetermined parameter or a worse fit takes the trust away; few observations
        // alone leave it.
        EXPECT_EQ(t.trusted(), !c.undetermined && !c.worse);
        if (c.undetermined)
            EXPECT_EQ(t.loosest, c.loosest);
    }
    // Checks the size reported with the loosest parameter: esd in the parameter's own unit, and
    // relativeEsd as 0.045 / 18 = 0.0025.
    const CellTrust c = cellTrust(refined, cellOf(0.001, 0.001, 0.045, 0.01, 0.01, 0.01), 40, 1e-3, 1e-4);
    EXPECT_NEAR(c.esd, 0.045, 1e-12);
    EXPECT_NEAR(c.relativeEsd, 0.0025, 1e-12);
}

TEST(UnitCellRefinementCore, ResidualsNeedSixParametersAndReleaseEmptiesTheFitList)
{
    const QList<Peak3D> list = exactReflections(cellOf(10, 10, 10, 90, 90, 90));
    const std::vector<Peak3D> points(list.begin(), list.end());
    // 5 and 7 lie on either side of the six coefficients. A wrong count gives no residuals, and
    // the error functions then return 0 instead of dividing by an empty count. A 0 from them is
    // thus not proof of a good fit.
    for (size_t n : {size_t(5), size_t(7)}) {
        const std::vector<double> p(n, 0.01);
        EXPECT_TRUE(UclsFit::residuals(p, points).empty()) << n;
        EXPECT_EQ(UclsFit::rmsError(p, points), 0.0);
        EXPECT_EQ(UclsFit::relativeError(p, points), 0.0);
    }
    EXPECT_TRUE(UclsFit::residuals(std::vector<double>(6, 0.01), {}).empty());
    EXPECT_EQ(UclsFit::rmsError(std::vector<double>(6, 0.01), {}), 0.0);

    UclsFit fit(6);
    // No points gives -1, apart from the codes of 1 and above that mark a finished fit.
    EXPECT_EQ(fit.run({}), -1);
    // A start about 10 % off the true 0.01, 0.01, 0.01, 0, 0, 0 of the cubic cell, so the run has
    // something to do.
    fit.setParameters({0.011, 0.009, 0.0105, 0.0001, 0, 0});
    EXPECT_GE(fit.run(points), 1);
    // After run() the points stay in the shared list until release() is called. Whoever uses
    // UclsFit directly has to release it.
    EXPECT_EQ(uclsFitPeaks.size(), points.size());
    // A copy, since the second run below writes its own result into the same object.
    const std::vector<double> first = fit.parameters();
    fit.release();
    EXPECT_TRUE(uclsFitPeaks.empty());
    EXPECT_TRUE(fit.lmSettings().covarianceMatrix.empty());
    // the object outlives its release and fits again
    EXPECT_GE(fit.run(points), 1);
    // No new start is set before the second run, and it must still arrive at the same minimum;
    // 1e-15 is rounding level for coefficients near 0.01.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(fit.parameters()[i], first[i], 1e-15);
    // The second run filled the shared list again, so without this its points would remain after
    // the test.
    fit.release();
}

TEST(UnitCellRefinementCore, AMetricThatIsNoCellIsAFailure)
{
    // a (1 1 0) spacing far too long for (1 0 0) and (0 1 0)
    const QList<Peak3D> data = {reflection(1, 0, 0, 0.1), reflection(0, 1, 0, 0.1), reflection(0, 0, 1, 0.1),
                                reflection(1, 1, 0, 0.5), reflection(0, 1, 1, 0.1414), reflection(1, 0, 1, 0.1414),
                                reflection(2, 0, 0, 0.2)};
    // The first two reflections give m[0] = m[1] = 0.01, and 1 1 0 then asks for m[3] = 0.25 -
    // 0.02 = 0.23. A real cell needs (m[3] / 2)² < m[0] * m[1], but 0.0132 is far above 0.0001.
    // The seventh reflection, 2 0 0, agrees with 1 0 0 and only lifts the count above six, so that
    // the fit runs instead of being refused.
    const UclsRefinement r = refineUnitCell(data, cellOf(10, 10, 10, 90, 90, 90));
    EXPECT_TRUE(r.failed);
    // The fitted coefficients are kept even on failure, so the reason for it can be inspected.
    EXPECT_FALSE(isPositiveDefiniteMetric(r.fittedMetric));
}

TEST(UnitCellRefinementCore, RecoversTheSyntheticCellFromMappedReflections)
{
    // The directory is deleted when dir goes out of scope, so it is declared before everything
    // that may depend on its files.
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
            // Relies on the mapping keeping order and number within each frame: entry i of
            // mapped[f] must be the spot at entry i of framePeaks[f]. If the mapping dropped or
            // sorted peaks, reflections would get the wrong indices.
            p.setHKL(framePeaks[f][i].h, framePeaks[f][i].k, framePeaks[f][i].l);
            // A reflection crosses several frames, so only its first appearance is kept and each
            // index triple counts as one observation. h k l and -h -k -l have different keys and
            // both stay.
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
    // Each row holds the refined value, the true value and the e.s.d., in this order, for the two
    // checks below.
    const double lengths[][3] = {{r.after.a, truth.a, r.afterEsd.a},
                                 {r.after.b, truth.b, r.afterEsd.b},
                                 {r.after.c, truth.c, r.afterEsd.c}};
    for (const auto &v : lengths) {
        // Two separate demands: the edge is right to 0.2 %, and its error lies within three of its
        // own e.s.d.s, so the stated uncertainty is honest as well. A NaN e.s.d. fails the second
        // check, since comparisons with NaN are false.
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
    // The rotation matrix for a turn about an axis, row by row. It holds only for an axis of
    // length 1, which (1, 2, 2) / 3 is because 1 + 4 + 4 = 9; another length would distort the
    // cell as well as turn it.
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
        // Negating z for all three vectors reverses their hand but leaves every length and angle,
        // so truth describes the mirrored basis too.
        QList<Vec3D> basis = turned;
        if (mirrored)
            for (Vec3D &v : basis)
                v.z = -v.z;
        QList<Peak3D> reflections;
        // A fixed seed set inside the loop gives both hands the same noise on every run and
        // platform with 32-bit unsigned, where overflow simply wraps.
        unsigned seed = 5;
        auto noise = [&seed] {
            seed = seed * 1103515245u + 12345u;
            // Uses 16 middle bits of the state, which gives values from -0.001 to 0.001 for each
            // coordinate.
            return 0.002 * (double((seed >> 8) & 0xFFFF) / 65535.0 - 0.5);
        };
        for (int h = -4; h <= 4; ++h)
            for (int k = -4; k <= 4; ++k)
                for (int l = -4; l <= 4; ++l) {
                    // Only the position is set. The comparison has to find the indices itself,
                    // from the basis it is given.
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
        // truth carries only edges and angles, so the orientation and hand have to come from
        // start; the reflections then decide between the two.
        const CellFitOnReflections right = cellFitOnReflections(start, truth, reflections, 0.1f);
        ASSERT_TRUE(right.compared);
        EXPECT_EQ(right.reflections, 9 * 9 * 9);
        EXPECT_EQ(right.indexedRefined, 9 * 9 * 9 - 1);  // all but the beam
        EXPECT_LE(right.rmsRefined, right.rmsStart);
        // Noise spread evenly over 0.002 has a deviation of 0.002 / sqrt(12) = 0.00058 per axis,
        // about 0.001 over three axes. The limit leaves half as much again.
        EXPECT_LT(right.rmsRefined, 0.0015);
        EXPECT_FALSE(right.fitsWorse());
        // the refined cell in the orientation and hand of the reflections,
        // as it is put in use
        ASSERT_EQ(right.refinedBasis.size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(right.refinedBasis[i].x, basis[i].x, 2e-4) << i;
            EXPECT_NEAR(right.refinedBasis[i].y, basis[i].y, 2e-4) << i;
            EXPECT_NEAR(right.refinedBasis[i].z, basis[i].z, 2e-4) << i;
        }
        // An edge of 10.2 shortens a* by about 2 %, so at h = 4 the misfit is about 4 * 0.1 * 0.02
        // = 0.008, several times the noise and the error of the start.
        const CellFitOnReflections off = cellFitOnReflections(start, cellOf(10.2, 11, 12, 90, 100, 90), reflections, 0.1f);
        ASSERT_TRUE(off.compared);
        EXPECT_TRUE(off.fitsWorse()) << off.indexedRefined << " " << off.rmsRefined << " " << off.rmsStart;
    }
    // nothing to compare with
    EXPECT_FALSE(cellFitOnReflections(QList<Vec3D>(), truth, QList<Peak3D>(), 0.1f).compared);
}

// The cell the search reports of a basis is the cell the refinement takes:
// one type of cell parameters, whose metric is the basis's own.
TEST(UnitCellRefinementCore, TheReportedCellOfABasisHasTheBasissMetric)
{
    const QList<Vec3D> basis = reciprocalBasisOfCell(7.1, 8.3, 9.6, 78.0, 84.0, 71.0);
    CellParameters cell;
    ASSERT_TRUE(directCellParameters(basis, cell));
    EXPECT_GT(cell.volume, 0.0);
    const MetricCoefficients m = reciprocalMetricFromCell(cell);
    // The components are floats; widening the first factor makes the products and the sum double,
    // so the expected values lose nothing further.
    const auto dot = [](const Vec3D &u, const Vec3D &v) { return double(u.x) * v.x + double(u.y) * v.y + double(u.z) * v.z; };
    const double expected[6] = {dot(basis[0], basis[0]),     dot(basis[1], basis[1]),     dot(basis[2], basis[2]),
                                2 * dot(basis[0], basis[1]), 2 * dot(basis[1], basis[2]), 2 * dot(basis[0], basis[2])};
    // The basis is stored in float, good to about seven digits, so the tolerance is relative to
    // the first coefficient and much wider than in the tests that stay in double.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(m[std::size_t(i)], expected[i], 1e-6 * expected[0]) << i;
}

// Which cell is in use: the refined one only when it carries no warning,
// rests on enough groups, was compared on the merged reflections and has
// the smaller e.s.d.s (largest relative to 0.2 % / 0.2°), or the start
// has none stated.
TEST(UnitCellRefinementCore, TheBetterDeterminedCellIsInUse)
{
    // 100 exact reflections of a monoclinic cell, refined from a start 0.3 % off
    const CellParameters truth = cellOf(10, 11, 12, 90, 100, 90);
    const MetricCoefficients m = reciprocalMetricFromCell(truth);
    QList<Peak3D> data;
    unsigned seed = 3;
    auto uniform = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) & 0xFFFF) / 65535.0 - 0.5;
    };
    for (int h = 0; h <= 3; ++h)
        for (int k = -3; k <= 3; ++k)
            for (int l = -3; l <= 3 && data.size() < 100; ++l) {
                // Keeps one of h k l and -h -k -l, and drops 0 0 0. h = 0 gives 24 reflections, h
                // = 1 gives 49, and the limit of 100 is reached at 2 0 2, so h = 3 adds none.
                if ((h == 0 && k < 0) || (h == 0 && k == 0 && l <= 0))
                    continue;
                const double q = m[0] * h * h + m[1] * k * k + m[2] * l * l + m[3] * h * k + m[4] * k * l + m[5] * h * l;
                // The "exact" d* gets a relative scatter of at most 0.025 %. With none at all the
                // e.s.d.s would be down at rounding level, and the scaled copies below would
                // compare nothing real.
                data << reflection(h, k, l, std::sqrt(q) * (1.0 + 0.0005 * uniform()));
            }
    const UclsRefinement r = refineUnitCell(data, cellOf(10.03, 11, 12, 90, 100, 90));
    ASSERT_TRUE(r.trust.trusted());
    const CellEsds refined = refinedCellEsds(r);
    ASSERT_TRUE(refined.known);
    CellFitOnReflections compared;
    compared.compared = true;
    CellEsds looser, tighter, slightlyLooser;
    looser.known = tighter.known = slightlyLooser.known = true;
    // Start e.s.d.s made from the refined ones, so the outcome depends on the ratio alone: at 10
    // times the refined cell wins, at 0.5 it loses, and at 1.2 it is better but not by enough to
    // replace the start.
    for (int i = 0; i < 3; ++i) {
        looser.lengths[i] = 10 * refined.lengths[i];
        looser.angles[i] = 10 * refined.angles[i];
        slightlyLooser.lengths[i] = 1.2 * refined.lengths[i];
        slightlyLooser.angles[i] = 1.2 * refined.angles[i];
        tighter.lengths[i] = 0.5 * refined.lengths[i];
        tighter.angles[i] = 0.5 * refined.angles[i];
    }
    CellFitOnReflections worse = compared;
    worse.indexedStart = 100;
    worse.indexedRefined = 90;
    // Each row changes one condition against the first, so a failing row points to the rule that
    // broke. The pair 24 and 25 groups marks the smallest number accepted, and a default CellEsds
    // stands for a start without stated e.s.d.s.
    struct Case
    {
        const char *name;
        int groups;
        CellEsds start;
        CellFitOnReflections onReflections;
        bool refinedInUse;
        CellInUseReason reason;
    } cases[] = {
        {"smaller e.s.d.s", 100, looser, compared, true, CellInUseReason::RefinedBetterDetermined},
        {"no e.s.d.s stated for the start", 100, CellEsds(), compared, true, CellInUseReason::RefinedBetterDetermined},
        {"larger e.s.d.s", 100, tighter, compared, false, CellInUseReason::LooserEsds},
        {"smaller by less than the margin", 100, slightlyLooser, compared, false, CellInUseReason::LooserEsds},
        {"24 groups", 24, looser, compared, false, CellInUseReason::TooFewGroups},
        {"25 groups", 25, looser, compared, true, CellInUseReason::RefinedBetterDetermined},
        {"not compared on the reflections", 100, looser, CellFitOnReflections(), false,
         CellInUseReason::NotComparedOnReflections},
        {"fits the merged reflections worse", 100, looser, worse, false, CellInUseReason::RefinedWarned},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CellInUseChoice choice = chooseCellInUse(r, c.groups, c.start, refined, c.onReflections);
        EXPECT_EQ(choice.refinedInUse, c.refinedInUse);
        // Compared as int so that a failure prints readable numbers for the enum class.
        EXPECT_EQ(int(choice.reason), int(c.reason));
    }
    // a cell the observations fix poorly carries the warning and is not in use
    UclsRefinement poorly = r;
    // The other arguments are those with which the refined cell won above, so the warning alone
    // must turn the choice.
    poorly.trust.undetermined = true;
    EXPECT_FALSE(chooseCellInUse(poorly, 100, CellEsds(), refined, compared).refinedInUse);

    // The jackknife over runs: runs that agree leave the e.s.d.s about as
    // the fit gives them; runs whose observations each come from a cell of
    // their own (as frames whose spots are off alike), a within 0.4 %, make
    // them larger.
    const auto leaveOut = [](const QList<Peak3D> &all, int runs) {
        // List number run lacks each observation i with i % runs == run. With 100 observations and
        // 8 runs, each list keeps 87 or 88, and each observation is left out exactly once.
        QList<QList<Peak3D>> out;
        for (int run = 0; run < runs; ++run) {
            QList<Peak3D> kept;
            for (int i = 0; i < all.size(); ++i)
                if (i % runs != run)
                    kept << all[i];
            out << kept;
        }
        return out;
    };
    const CellEsds agreeing = refinedCellEsdsOverRuns(r, leaveOut(data, 8));
    ASSERT_TRUE(agreeing.known);
    EXPECT_LT(esdScore(agreeing), 2 * esdScore(refined));
    // The spread between runs may raise the e.s.d.s but must not lower them below what the fit
    // itself gives.
    EXPECT_GE(esdScore(agreeing), esdScore(refined));
    QList<Peak3D> biased = data;
    for (int i = 0; i < biased.size(); ++i) {
        // i % 8 is the same grouping that leaveOut(biased, 8) uses, so each left-out list removes
        // one whole run with its own cell. Run 0 gets a = 9.96 and run 7 gets 10.04. Grouped
        // differently, the shifts would mix and the lists would agree.
        const MetricCoefficients own =
            reciprocalMetricFromCell(cellOf(10 * (1.0 + 0.004 * (double(i % 8) - 3.5) / 3.5), 11, 12, 90, 100, 90));
        const double h = biased[i].h, k = biased[i].k, l = biased[i].l;
        biased[i].dStar = std::sqrt(own[0] * h * h + own[1] * k * k + own[2] * l * l + own[3] * h * k +
                                    own[4] * k * l + own[5] * h * l);
    }
    const UclsRefinement withBias = refineUnitCell(biased, r.after);
    const CellEsds disagreeing = refinedCellEsdsOverRuns(withBias, leaveOut(biased, 8));
    ASSERT_TRUE(disagreeing.known);
    EXPECT_GT(esdScore(disagreeing), 1.5 * esdScore(refinedCellEsds(withBias)))
        << esdScore(disagreeing) << " against " << esdScore(refinedCellEsds(withBias));
    // fewer than 4 runs: the fit's own
    EXPECT_EQ(esdScore(refinedCellEsdsOverRuns(withBias, leaveOut(biased, 3))), esdScore(refinedCellEsds(withBias)));
    // a start that differs beyond both cells' e.s.d.s makes both larger,
    // by one ratio, so that their comparison stays; the other parameters
    // keep theirs
    CellParameters away = r.after;
    // The lengths in CellEsds are relative, so this moves a by 20 of the refined cell's e.s.d.s
    // and leaves the other parameters equal.
    away.a *= 1.0 + 20 * refined.lengths[0];
    const CellEsdsOfBoth apart = esdsAgainstEachOther(refined, r.after, tighter, away);
    EXPECT_GT(apart.refined.lengths[0], 10 * refined.lengths[0]);
    EXPECT_NEAR(apart.start.lengths[0] / tighter.lengths[0], apart.refined.lengths[0] / refined.lengths[0], 1e-9);
    EXPECT_EQ(apart.refined.lengths[1], refined.lengths[1]);
    EXPECT_EQ(apart.start.angles[1], tighter.angles[1]);
    // With the same cell on both sides there is no difference to account for, so the e.s.d.s must
    // come back unchanged to the last bit.
    const CellEsdsOfBoth together = esdsAgainstEachOther(refined, r.after, tighter, r.after);
    EXPECT_EQ(together.refined.lengths[0], refined.lengths[0]);
    EXPECT_EQ(together.start.lengths[0], tighter.lengths[0]);
    // no e.s.d.s stated for the start: the refined cell's stay
    EXPECT_EQ(esdsAgainstEachOther(refined, r.after, CellEsds(), away).refined.lengths[0], refined.lengths[0]);
}
