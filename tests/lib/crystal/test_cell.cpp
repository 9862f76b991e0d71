// Cell volume and d*, and cell parameters with their uncertainties from the
// reciprocal metric.
#include "crystal/cellmetricerror.h"
#include "crystal/crystalparacal.h"
#include "crystal/matrix33.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

const double kPi = 3.141592653589793;
// setCell() takes degrees, but CellMetricError returns its angles in radians, so expected angles
// are multiplied by this.
const double kDeg = kPi / 180.0;

// Reciprocal metric coefficients A..F of a direct cell (Å, degrees).
void metricOf(double a, double b, double c, double al, double be, double ga, double out[6])
{
    const double ca = std::cos(al * kDeg), cb = std::cos(be * kDeg), cg = std::cos(ga * kDeg);
    // The direct metric tensor, the dot products of the cell edges with each other; its inverse is
    // the same tensor for the reciprocal axes.
    const Matrix33 g = Matrix33::fromRows(a * a, a * b * cg, a * c * cb,
                                          a * b * cg, b * b, b * c * ca,
                                          a * c * cb, b * c * ca, c * c);
    const Matrix33 r = g.inverse();
    out[0] = r.m[0][0];
    out[1] = r.m[1][1];
    out[2] = r.m[2][2];
    // The mixed coefficients are doubled because hk, kl and hl each occur twice in the quadratic
    // form. Their order is D for hk, E for kl and F for hl, so D goes with gamma, E with alpha and
    // F with beta.
    out[3] = 2 * r.m[0][1];
    out[4] = 2 * r.m[1][2];
    out[5] = 2 * r.m[0][2];
}

CellMetricError errorOf(const double m[6])
{
    CellMetricError e;
    e.setMetric(m[0], m[1], m[2], m[3], m[4], m[5]);
    return e;
}

// Picks the value that belongs to a gradient's parameter, so the differences below can treat all
// six alike. AngleGamma is handled by the default branch.
double parameterOf(const CellMetricError &e, CellMetricError::Parameter p)
{
    switch (p) {
    case CellMetricError::LengthA: return e.lengthA();
    case CellMetricError::LengthB: return e.lengthB();
    case CellMetricError::LengthC: return e.lengthC();
    case CellMetricError::AngleAlpha: return e.angleAlpha();
    case CellMetricError::AngleBeta: return e.angleBeta();
    default: return e.angleGamma();
    }
}

} // namespace

TEST(CrystalParaCal, VolumeAndDStar)
{
    // For the hexagonal cell, d*^2 = 4/3 (h^2 + hk + k^2) / a^2 + l^2 / c^2. With a = 5, 110 gives
    // 4/3 * 3 / 25 = 0.16 and so 0.4; the volume is 250 sin 120 = 216.5.
    struct Case { double a, b, c, al, be, ga; int h, k, l; double volume, dStar; };
    const Case cases[] = {
        {10, 10, 10, 90, 90, 90, 1, 0, 0, 1000.0, 0.1},
        {10, 10, 10, 90, 90, 90, 1, 1, 1, 1000.0, std::sqrt(3.0) / 10},
        {10, 10, 10, 90, 90, 90, 0, 0, 0, 1000.0, 0.0},
        {5, 5, 10, 90, 90, 120, 1, 0, 0, 250 * std::sqrt(0.75), 2 / (5 * std::sqrt(3.0))},
        {5, 5, 10, 90, 90, 120, 0, 0, 2, 250 * std::sqrt(0.75), 0.2},
        {5, 5, 10, 90, 90, 120, 1, 1, 0, 250 * std::sqrt(0.75), 0.4},
    };
    for (const Case &c : cases) {
        CCrystalParaCal cal;
        cal.setCell(c.a, c.b, c.c, c.al, c.be, c.ga);
        EXPECT_NEAR(cal.volume(), c.volume, 1e-9 * c.volume);
        EXPECT_NEAR(cal.dStar(c.h, c.k, c.l), c.dStar, 1e-12) << c.h << c.k << c.l;
        EXPECT_DOUBLE_EQ(cal.dStar(-c.h, -c.k, -c.l), cal.dStar(c.h, c.k, c.l));
    }
    // Without a cell the volume is exactly 0: the tolerance is zero as well.
    EXPECT_NEAR(CCrystalParaCal().volume(), 0.0, 0.0);
}

TEST(CrystalParaCal, TriclinicDStarMatchesTheMetric)
{
    // d*^2 = h^T G* h with G* the inverse of the direct metric tensor.
    double m[6];
    metricOf(10, 12, 15, 80, 95, 100, m);
    CCrystalParaCal cal;
    cal.setCell(10, 12, 15, 80, 95, 100);
    // Mixed signs make the cross terms add in some reflections and subtract in others, so a wrong
    // sign in one of them shows.
    const int hkl[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, -2, 3}, {-4, 1, 2}, {3, 3, -1}};
    for (const auto &r : hkl) {
        const double h = r[0], k = r[1], l = r[2];
        // No factor 2 on the mixed terms: metricOf() has already put it into D, E and F.
        const double expected = std::sqrt(m[0] * h * h + m[1] * k * k + m[2] * l * l + m[3] * h * k
                                          + m[4] * k * l + m[5] * h * l);
        EXPECT_NEAR(cal.dStar(r[0], r[1], r[2]), expected, 1e-12) << r[0] << r[1] << r[2];
    }
}

TEST(CrystalParaCal, ImpossibleAnglesGiveNaN)
{
    CCrystalParaCal cal;
    // No three edges can meet at these angles, since 10 + 10 is less than 170. The term under the
    // root of the volume, 1 - cos^2 al - cos^2 be - cos^2 ga + 2 cos al cos be cos ga, is about
    // -3.8.
    cal.setCell(5, 6, 7, 10, 10, 170);
    EXPECT_TRUE(std::isnan(cal.volume()));
    EXPECT_TRUE(std::isnan(cal.dStar(1, 0, 0)));
}

TEST(CellMetricError, CellFromMetric)
{
    double m[6];
    metricOf(10, 12, 15, 80, 95, 100, m);
    const CellMetricError e = errorOf(m);
    EXPECT_NEAR(e.lengthA(), 10.0, 1e-10);
    EXPECT_NEAR(e.lengthB(), 12.0, 1e-10);
    EXPECT_NEAR(e.lengthC(), 15.0, 1e-10);
    EXPECT_NEAR(e.angleAlpha(), 80 * kDeg, 1e-12);
    EXPECT_NEAR(e.angleBeta(), 95 * kDeg, 1e-12);
    EXPECT_NEAR(e.angleGamma(), 100 * kDeg, 1e-12);

    double g[6];
    e.gradient(CellMetricError::LengthA, g);
    // da/dA is -a^3 / 2 for any cell, not just an orthogonal one; a = 10 gives -500.
    EXPECT_NEAR(g[0], -500.0, 1e-7);
}

TEST(CellMetricError, GradientsMatchCentralDifferences)
{
    const double cells[][6] = {{10, 12, 15, 80, 95, 100}, {5.4, 5.4, 13.2, 90, 90, 120},
                               {7.1, 9.3, 4.2, 103, 71, 88}};
    const CellMetricError::Parameter params[] = {
        CellMetricError::LengthA, CellMetricError::LengthB, CellMetricError::LengthC,
        CellMetricError::AngleAlpha, CellMetricError::AngleBeta, CellMetricError::AngleGamma};
    for (const auto &cell : cells) {
        double m[6];
        metricOf(cell[0], cell[1], cell[2], cell[3], cell[4], cell[5], m);
        const CellMetricError e = errorOf(m);
        for (CellMetricError::Parameter p : params) {
            double g[6];
            e.gradient(p, g);
            // The largest component sets the tolerance for all six, because single components can
            // be zero and would leave no room for rounding.
            double scale = 0.0;
            for (double v : g)
                scale = std::max(scale, std::fabs(v));
            for (int i = 0; i < 6; ++i) {
                // Step relative to the size of the metric coefficients.
                const double step = 1e-6 * std::fabs(m[0]);
                double up[6], down[6];
                for (int j = 0; j < 6; ++j)
                    up[j] = down[j] = m[j];
                up[i] += step;
                down[i] -= step;
                const double numeric = (parameterOf(errorOf(up), p) - parameterOf(errorOf(down), p)) / (2 * step);
                EXPECT_NEAR(g[i], numeric, 1e-6 * scale)
                    << "cell " << cell[0] << " parameter " << p << " coefficient " << i;
            }
        }
        // The closed forms: da/dB = -P1^2 / (2 sqrt(Na) Q^1.5), dalpha/dE = sqrt(A/Q), ...
        const double A = m[0], B = m[1], C = m[2], D = m[3], E = m[4], F = m[5];
        // Q is four times the determinant of the reciprocal metric, and a^2 = Na / Q. For an
        // orthogonal cell that is 4BC / 4ABC = 1 / A.
        const double Q = e.fourDet, Na = 4 * B * C - E * E, P1 = E * F - 2 * C * D;
        double g[6];
        e.gradient(CellMetricError::LengthA, g);
        EXPECT_NEAR(g[1], -P1 * P1 / (2 * std::sqrt(Na) * std::pow(Q, 1.5)), 1e-9 * std::fabs(g[0]));
        e.gradient(CellMetricError::AngleAlpha, g);
        // Only the magnitude is compared with the closed form; the sign is covered by the central
        // differences above.
        EXPECT_NEAR(std::fabs(g[4]), std::sqrt(A / Q), 1e-9 * std::sqrt(A / Q));
        e.gradient(CellMetricError::AngleBeta, g);
        EXPECT_NEAR(std::fabs(g[5]), std::sqrt(B / Q), 1e-9 * std::sqrt(B / Q));
        e.gradient(CellMetricError::AngleGamma, g);
        EXPECT_NEAR(std::fabs(g[3]), std::sqrt(C / Q), 1e-9 * std::sqrt(C / Q));
    }
}

TEST(CellMetricError, OrthogonalCellAndPropagation)
{
    const double a = 8, b = 11, c = 6;
    CellMetricError e;
    e.setMetric(1 / (a * a), 1 / (b * b), 1 / (c * c), 0, 0, 0);
    EXPECT_DOUBLE_EQ(e.angleAlpha(), kPi / 2);
    EXPECT_DOUBLE_EQ(e.angleBeta(), kPi / 2);
    EXPECT_DOUBLE_EQ(e.angleGamma(), kPi / 2);
    double g[6];
    e.gradient(CellMetricError::LengthA, g);
    EXPECT_NEAR(g[0], -0.5 * a * a * a, 1e-9);
    // Without mixed terms a depends on A alone to first order, so the other five derivatives
    // vanish.
    for (int i = 1; i < 6; ++i)
        EXPECT_NEAR(g[i], 0.0, 1e-12) << i;

    // Zero covariance: zero variances.
    const double zero[36] = {};
    e.setCovariance(zero);
    EXPECT_EQ(e.varianceA(), 0.0);
    EXPECT_EQ(e.varianceGamma(), 0.0);

    // Diagonal covariance: sigma(a) = a^3/2 sigma(A).
    double cov[36] = {};
    // Variances go on the diagonal of the 6 x 6 matrix, every seventh element. For a = 8 the
    // factor is 256, so sigma(a) is 2.56e-4.
    const double sigmas[6] = {1e-6, 2e-6, 3e-6, 1e-6, 1e-6, 1e-6};
    for (int i = 0; i < 6; ++i)
        cov[7 * i] = sigmas[i] * sigmas[i];
    e.setCovariance(cov);
    EXPECT_NEAR(std::sqrt(e.varianceA()), 0.5 * a * a * a * sigmas[0], 1e-12);
    EXPECT_NEAR(std::sqrt(e.varianceB()), 0.5 * b * b * b * sigmas[1], 1e-12);
    EXPECT_NEAR(std::sqrt(e.varianceC()), 0.5 * c * c * c * sigmas[2], 1e-12);
    // dgamma/dD = sqrt(C/Q) in magnitude, the only term of gamma.
    const double expectedGamma = std::sqrt(e.C / e.fourDet) * sigmas[3];
    EXPECT_NEAR(std::sqrt(e.varianceGamma()), expectedGamma, 1e-9 * expectedGamma);

    // propagate is g^T cov g with the full matrix, off-diagonal terms too.
    double full[36] = {};
    // Variances 4 and 9 with covariance 1, stored on both sides of the diagonal. The gradient (1,
    // -2) gives 4 + 36 from the diagonal and -2 twice from the mixed terms; reading only one
    // triangle would give 38 instead of 36.
    full[0] = 4;
    full[1] = full[6] = 1;
    full[7] = 9;
    e.setCovariance(full);
    const double grad[6] = {1, -2, 0, 0, 0, 0};
    EXPECT_DOUBLE_EQ(e.propagate(grad), 4 - 2 - 2 + 36);
}

TEST(CellMetricError, NotPositiveDefiniteGivesNaN)
{
    CellMetricError e;
    e.setMetric(0.01, 0.01, 0.01, 0.1, 0, 0);   // 4AB < D^2
    EXPECT_LE(e.fourDet, 0.0);
    // The covariance itself is valid, so the NaN variances can only come from the metric.
    double cov[36] = {};
    for (int i = 0; i < 6; ++i)
        cov[7 * i] = 1e-8;
    e.setCovariance(cov);
    EXPECT_TRUE(std::isnan(e.lengthA()));
    // Here 4AB - D^2 and Q are both negative, and their quotient would give a plausible length of
    // 10. The sign of Q has to be checked by itself.
    EXPECT_TRUE(std::isnan(e.lengthC()));
    EXPECT_TRUE(std::isnan(e.varianceA()));
    EXPECT_TRUE(std::isnan(e.varianceGamma()));
    // Q < 0 with every numerator negative too: still NaN, not a finite length.
    CellMetricError f;
    f.setMetric(-1, -1, -1, 0, 0, 0);
    EXPECT_LT(f.fourDet, 0.0);
    EXPECT_TRUE(std::isnan(f.lengthA()));
    EXPECT_TRUE(std::isnan(CellMetricError().lengthB()));
}
