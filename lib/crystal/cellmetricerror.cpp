/*
 * Turns a reciprocal metric and its covariance into direct cell lengths and angles with their
 * variances. A variance runs through gradient, which gives the six slopes of one cell parameter,
 * and then through the quadratic form in propagate. Lengths and slopes divide by fourDet, which
 * setMetric works out, so changing A to F directly leaves it stale.
 */
#include "crystal/cellmetricerror.h"

#include <cmath>
#include <limits>

namespace {

// Partial derivatives of the building blocks with respect to (A..F).
struct Term
{
    double value;
    double d[6];
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

void CellMetricError::setMetric(double a, double b, double c, double d, double e, double f)
{
    A = a;
    B = b;
    C = c;
    D = d;
    E = e;
    F = f;
    // Four times the determinant of the symmetric matrix with A, B, C on the diagonal and D/2,
    // E/2, F/2 off it; the factor 4 clears the fractions.
    fourDet = 4.0 * A * B * C - A * E * E - B * F * F - C * D * D + D * E * F;
}

void CellMetricError::setCovariance(const double covariance[36])
{
    for (int i = 0; i < 36; ++i)
        cov[i] = covariance[i];
}

double CellMetricError::propagate(const double g[6]) const
{
    double sum = 0.0;
    // The sum runs over the full matrix, so a covariance must stand on both sides of the diagonal:
    // g = (1, 1, 0, 0, 0, 0) with variances 4 and 9 and covariance 1 gives 4 + 1 + 1 + 9 = 15.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            sum += g[i] * cov[6 * i + j] * g[j];
    return sum;
}

double CellMetricError::propagate(Parameter p) const
{
    double g[6];
    gradient(p, g);
    return propagate(g);
}

// With Q = fourDet: Na = dQ/dA, Nb = dQ/dB, Nc = dQ/dC and
// P1 = dQ/dD, P3 = dQ/dE, P2 = dQ/dF.
//   a = sqrt(Na/Q), b = sqrt(Nb/Q), c = sqrt(Nc/Q)
//   cos alpha = P3 / sqrt(Nc Nb), cos beta = P2 / sqrt(Na Nc),
//   cos gamma = P1 / sqrt(Na Nb)
void CellMetricError::gradient(Parameter p, double g[6]) const
{
    const double Q = fourDet;
    const Term q = {Q, {4 * B * C - E * E, 4 * A * C - F * F, 4 * A * B - D * D,
                        E * F - 2 * C * D, D * F - 2 * A * E, D * E - 2 * B * F}};
    const Term na = {4 * B * C - E * E, {0, 4 * C, 4 * B, 0, -2 * E, 0}};
    const Term nb = {4 * A * C - F * F, {4 * C, 0, 4 * A, 0, 0, -2 * F}};
    const Term nc = {4 * A * B - D * D, {4 * B, 4 * A, 0, -2 * D, 0, 0}};
    const Term p1 = {E * F - 2 * C * D, {0, 0, -2 * D, -2 * C, F, E}};
    const Term p2 = {D * E - 2 * B * F, {0, -2 * F, 0, E, D, -2 * B}};
    const Term p3 = {D * F - 2 * A * E, {-2 * E, 0, 0, F, -2 * A, D}};

    // Written as a negation so that a NaN determinant is caught too; the NaN slopes then make the
    // variance NaN.
    if (!(Q > 0.0)) {
        for (int i = 0; i < 6; ++i)
            g[i] = kNaN;
        return;
    }

    if (p == LengthA || p == LengthB || p == LengthC) {
        // d sqrt(N/Q) = (dN Q - N dQ) / (2 sqrt(N/Q) Q^2)
        const Term &n = p == LengthA ? na : p == LengthB ? nb : nc;
        // With A = B = C = 0.01 and the rest 0, Q is 4e-6 and na is 4e-4, so a is 10 and its slope
        // in A is -500.
        const double len = std::sqrt(n.value / Q);
        for (int i = 0; i < 6; ++i)
            g[i] = (n.d[i] * Q - n.value * q.d[i]) / (2.0 * len * Q * Q);
        return;
    }

    // u = P / sqrt(M N); d acos(u) = -du / sqrt(1 - u^2)
    const Term &num = p == AngleAlpha ? p3 : p == AngleBeta ? p2 : p1;
    const Term &m = p == AngleAlpha ? nc : p == AngleBeta ? na : na;
    const Term &n = p == AngleAlpha ? nb : p == AngleBeta ? nc : nb;
    const double mn = m.value * n.value;
    const double root = std::sqrt(mn);
    const double u = num.value / root;
    const double s = std::sqrt(1.0 - u * u);
    for (int i = 0; i < 6; ++i) {
        // For that same metric gamma has root = 4e-4 and du/dD = -0.02 / 4e-4 = -50, so its slope
        // in D is 50.
        const double du = num.d[i] / root
                        - 0.5 * num.value * (m.d[i] * n.value + m.value * n.d[i]) / (mn * root);
        g[i] = -du / s;
    }
}

double CellMetricError::length(Parameter p) const
{
    if (!(fourDet > 0.0))
        return kNaN;
    const double n = p == LengthA ? 4 * B * C - E * E : p == LengthB ? 4 * A * C - F * F
                                                                     : 4 * A * B - D * D;
    return std::sqrt(n / fourDet);
}

double CellMetricError::angle(Parameter p) const
{
    const double na = 4 * B * C - E * E, nb = 4 * A * C - F * F, nc = 4 * A * B - D * D;
    switch (p) {
    case AngleAlpha:
        // fourDet is not needed for an angle: it divides both the numerator and the root of the
        // cosine and cancels.
        return std::acos((D * F - 2 * A * E) / std::sqrt(nc * nb));
    case AngleBeta:
        return std::acos((D * E - 2 * B * F) / std::sqrt(na * nc));
    default:
        return std::acos((E * F - 2 * C * D) / std::sqrt(na * nb));
    }
}

double CellMetricError::lengthA() const { return length(LengthA); }
double CellMetricError::lengthB() const { return length(LengthB); }
double CellMetricError::lengthC() const { return length(LengthC); }
double CellMetricError::angleAlpha() const { return angle(AngleAlpha); }
double CellMetricError::angleBeta() const { return angle(AngleBeta); }
double CellMetricError::angleGamma() const { return angle(AngleGamma); }
