/*
 * Refines a unit cell by least squares on the six coefficients of the quadratic form that gives
 * d*² from h, k, l, and judges the result. refineUnitCell turns the start cell into these
 * coefficients, lets UclsFit adjust them, converts them back to a cell with e.s.d.s and has
 * cellTrust rate it. cellFitOnReflections is a separate check: it turns the refined cell onto the
 * measured positions and compares it with the starting basis. UclsFit's callbacks read their
 * reflections from one shared list, uclsFitPeaks, which run and residuals each replace, so their
 * evaluations must not overlap.
 */
#include "reciprocal/cellrefinement.h"

#include "state/constants.h"
#include "crystal/cellmetricerror.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const double kPi = 3.14159265358979323846;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The cross terms stand in the order hk, kl, hl. reciprocalMetricFromCell, the Jacobian in
// evaluate and the matrix in cellFitOnReflections rely on the same order; changed in one place
// alone, the coefficients would be read as the wrong angles.
inline double metricValue(const double *x, const Peak3D &p)
{
    const double h = p.h, k = p.k, l = p.l;
    return x[0] * h * h + x[1] * k * k + x[2] * l * l + x[3] * h * k + x[4] * k * l + x[5] * h * l;
}

// The metric's angles are in radians and are turned into degrees here. The volume stays 0, which
// stands for not worked out.
CellParameters cellOfMetric(const CellMetricError &m)
{
    CellParameters cell;
    cell.a = m.lengthA();
    cell.b = m.lengthB();
    cell.c = m.lengthC();
    cell.alpha = m.angleAlpha() * 180.0 / kPi;
    cell.beta = m.angleBeta() * 180.0 / kPi;
    cell.gamma = m.angleGamma() * 180.0 / kPi;
    return cell;
}

std::vector<double> toVector(const MetricCoefficients &m)
{
    return std::vector<double>(m.begin(), m.end());
}

std::array<double, 6> values(const CellParameters &c)
{
    return {c.a, c.b, c.c, c.alpha, c.beta, c.gamma};
}

} // namespace

// The cross coefficients already contain the factor 2 of the quadratic form. For a = b = 10 Å, c =
// 20 Å and gamma = 120°, v2 is 3,000,000, so m[0], m[1] and m[3] are each 0.0133, m[2] is 0.0025,
// and the other two vanish.
MetricCoefficients reciprocalMetricFromCell(const CellParameters &cell)
{
    const double a = cell.a, b = cell.b, c = cell.c;
    const double al = cell.alpha * kPi / 180.0, be = cell.beta * kPi / 180.0, ga = cell.gamma * kPi / 180.0;
    const double ca = std::cos(al), cb = std::cos(be), cg = std::cos(ga);
    const double sa = std::sin(al), sb = std::sin(be), sg = std::sin(ga);
    // The square of the direct cell's volume, by which each coefficient below is divided.
    const double v2 = a * a * b * b * c * c * (1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
    MetricCoefficients m;
    m[0] = b * b * c * c * sa * sa / v2;
    m[1] = c * c * a * a * sb * sb / v2;
    m[2] = a * a * b * b * sg * sg / v2;
    m[3] = 2.0 * a * b * c * c * (ca * cb - cg) / v2;
    m[4] = 2.0 * a * a * b * c * (cb * cg - ca) / v2;
    m[5] = 2.0 * a * b * b * c * (cg * ca - cb) / v2;
    return m;
}

bool isPositiveDefiniteMetric(const MetricCoefficients &m)
{
    // Leading minors of [[A, D/2, F/2], [D/2, B, E/2], [F/2, E/2, C]].
    const double A = m[0], B = m[1], C = m[2], D = m[3], E = m[4], F = m[5];
    // Four times the determinant, which clears the fractions from the halved cross terms. A NaN
    // coefficient makes a comparison below false, so such a metric is not accepted.
    const double fourDet = 4.0 * A * B * C - A * E * E - B * F * F - C * D * D + D * E * F;
    return A > 0.0 && 4.0 * A * B - D * D > 0.0 && fourDet > 0.0;
}

UclsFit::UclsFit(int n) : LmFit(n)
{
}

// The list must be filled before the solver starts, because evaluate takes the reflections from
// there and not from its arguments. An empty list returns -1 without starting the solver.
int UclsFit::run(const std::vector<Peak3D> &reflections)
{
    uclsFitPeaks = reflections;
    if (uclsFitPeaks.empty())
        return -1;
    return LmFit::run(&UclsFit::evaluate, int(uclsFitPeaks.size()));
}

// The solver's iflag selects the work: 0 writes nothing, 2 fills the Jacobian, other values fill
// the residuals. The Jacobian is stored by columns, so coefficient j of reflection i is at i + j *
// ldfjac. The model is linear in the coefficients, which is why the derivatives do not use x.
int UclsFit::evaluate(void *, int m, int, const double *x, double *fvec, double *fjac, int ldfjac, int iflag)
{
    if (iflag == 0)
        return 0;
    const int count = std::min(m, int(uclsFitPeaks.size()));
    if (iflag == 2) {
        for (int i = 0; i < count; ++i) {
            const Peak3D &p = uclsFitPeaks[size_t(i)];
            fjac[i + 0 * ldfjac] = p.h * p.h;
            fjac[i + 1 * ldfjac] = p.k * p.k;
            fjac[i + 2 * ldfjac] = p.l * p.l;
            fjac[i + 3 * ldfjac] = p.h * p.k;
            fjac[i + 4 * ldfjac] = p.k * p.l;
            fjac[i + 5 * ldfjac] = p.h * p.l;
        }
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const Peak3D &p = uclsFitPeaks[size_t(i)];
        fvec[i] = metricValue(x, p) - p.dStar * p.dStar;
    }
    return 0;
}

// The residual here is in d*, while the fit minimises differences in d*². These values serve the
// reported errors only. A metric that gives a negative d*² yields NaN, which carries through to
// the rms.
int UclsFit::evaluateDStar(void *, int m, int, const double *x, double *fvec, int iflag)
{
    if (iflag == 0)
        return 0;
    const int count = std::min(m, int(uclsFitPeaks.size()));
    for (int i = 0; i < count; ++i) {
        const Peak3D &p = uclsFitPeaks[size_t(i)];
        fvec[i] = std::sqrt(metricValue(x, p)) - p.dStar;
    }
    return 0;
}

// Replaces the shared reflection list, so a list set by an earlier run is gone afterwards. The
// evaluation count is taken from the same list, which keeps r and uclsFitPeaks equally long.
std::vector<double> UclsFit::residuals(const std::vector<double> &parameters, const std::vector<Peak3D> &reflections)
{
    if (parameters.size() != 6)
        return {};
    uclsFitPeaks = reflections;
    std::vector<double> r(reflections.size(), 0.0);
    if (!r.empty())
        evaluateDStar(nullptr, int(r.size()), 6, parameters.data(), r.data(), 1);
    return r;
}

// Returns 0 for an empty list and for a wrong number of parameters too, so 0 alone does not prove
// a perfect fit.
double UclsFit::rmsError(const std::vector<double> &parameters, const std::vector<Peak3D> &reflections)
{
    const std::vector<double> r = residuals(parameters, reflections);
    if (r.empty())
        return 0.0;
    double sum = 0.0;
    for (double v : r)
        sum += v * v;
    return std::sqrt(sum / double(r.size()));
}

// The sum of absolute residuals over the sum of d*, not a mean of single ratios: residuals of
// 0.001 and -0.002 at d* of 0.2 and 0.4 give 0.003 / 0.6 = 0.005.
double UclsFit::relativeError(const std::vector<double> &parameters, const std::vector<Peak3D> &reflections)
{
    const std::vector<double> r = residuals(parameters, reflections);
    if (r.empty())
        return 0.0;
    double sumAbs = 0.0, sumDStar = 0.0;
    for (size_t i = 0; i < r.size(); ++i) {
        sumAbs += std::fabs(r[i]);
        sumDStar += reflections[i].dStar;
    }
    return sumAbs / sumDStar;
}

// Swapping with an empty vector gives the memory back, where clear() would keep the capacity. The
// residuals and covariance in settings go too, so results have to be copied out beforehand.
void UclsFit::release()
{
    std::vector<Peak3D>().swap(uclsFitPeaks);
    std::vector<double>().swap(settings.residuals);
    std::vector<double>().swap(settings.covarianceMatrix);
}

UclsRefinement refineUnitCell(const QList<Peak3D> &reflections, const CellParameters &start)
{
    UclsRefinement out;
    out.pointCount = reflections.size();
    out.startMetric = reciprocalMetricFromCell(start);
    // With no more reflections than parameters there is no residual variance to base e.s.d.s on.
    // Only the count and the start metric are filled in on this path.
    if (out.pointCount <= kCellParameterCount) {
        out.tooFew = true;
        return out;
    }
    const std::vector<Peak3D> points(reflections.begin(), reflections.end());
    const std::vector<double> startParameters = toVector(out.startMetric);
    out.rmsBefore = UclsFit::rmsError(startParameters, points);
    out.relativeBefore = UclsFit::relativeError(startParameters, points);

    CellMetricError metric;
    const MetricCoefficients &s = out.startMetric;
    // The start cell is converted through the metric as the fitted one is later, so before and
    // after come from the same arithmetic.
    metric.setMetric(s[0], s[1], s[2], s[3], s[4], s[5]);
    out.before = cellOfMetric(metric);

    UclsFit fit(6);
    fit.setParameters(startParameters);
    out.info = fit.run(points);
    const std::vector<double> fitted = fit.parameters();
    const std::vector<double> esd = fit.errors();
    std::vector<double> covariance = fit.covariance();
    const bool determined = out.pointCount > 6;
    for (int i = 0; i < 6; ++i) {
        out.fittedMetric[size_t(i)] = fitted[size_t(i)];
        out.metricEsd[size_t(i)] = determined && size_t(i) < esd.size() ? esd[size_t(i)] : kNaN;
    }
    // NaN marks a covariance that cannot be used, in place of numbers that look like small errors.
    // cellTrust treats an e.s.d. that is not finite as infinite, so the parameter counts as
    // undetermined.
    if (!determined || covariance.size() != 36)
        covariance.assign(36, kNaN);

    const MetricCoefficients &f = out.fittedMetric;
    metric.setMetric(f[0], f[1], f[2], f[3], f[4], f[5]);
    metric.setCovariance(covariance.data());
    // A metric that is not positive definite belongs to no real cell. The cell is still filled in
    // below, so failed has to be looked at before after is used.
    out.failed = !isPositiveDefiniteMetric(f);
    out.after = cellOfMetric(metric);
    out.afterEsd.a = std::sqrt(metric.varianceA());
    out.afterEsd.b = std::sqrt(metric.varianceB());
    out.afterEsd.c = std::sqrt(metric.varianceC());
    out.afterEsd.alpha = std::sqrt(metric.varianceAlpha()) * 180.0 / kPi;
    out.afterEsd.beta = std::sqrt(metric.varianceBeta()) * 180.0 / kPi;
    out.afterEsd.gamma = std::sqrt(metric.varianceGamma()) * 180.0 / kPi;

    out.rmsAfter = UclsFit::rmsError(fitted, points);
    out.relativeAfter = UclsFit::relativeError(fitted, points);
    out.trust = cellTrust(out.after, out.afterEsd, out.pointCount, out.rmsBefore, out.rmsAfter);
    fit.release();
    return out;
}

// Each e.s.d. is divided by its limit, lengths as relative values and angles in degrees, so the
// six can be ranked together. Above 1 a parameter is undetermined. The rms test is written as a
// negation so that a NaN rms counts as a worse fit.
CellTrust cellTrust(const CellParameters &refined, const CellParameters &esd, int observations, double rmsStart,
                    double rmsRefined)
{
    CellTrust trust;
    trust.fewObservations = observations < kObservationsForTrust;
    // Worse beyond rounding only: from a start that is already the fit's
    // minimum the two agree to the last digits.
    trust.fitsWorse = !(rmsRefined <= rmsStart * (1.0 + 1e-9) + 1e-15);
    const std::array<double, 6> value = values(refined), sigma = values(esd);
    // Starting below zero makes the first parameter count even when its e.s.d. is 0, so loosest is
    // always set: 0 to 2 for a, b, c and 3 to 5 for the angles. On a tie the earlier one stays.
    double worst = -1.0;
    for (int i = 0; i < 6; ++i) {
        const bool length = i < 3;
        const double s = std::isfinite(sigma[size_t(i)]) && std::isfinite(value[size_t(i)])
                             ? std::fabs(sigma[size_t(i)])
                             : std::numeric_limits<double>::infinity();
        const double relative = length && value[size_t(i)] > 0.0 ? s / value[size_t(i)] : s;
        const double beyond = length ? relative / kDeterminedLengthEsd : s / kDeterminedAngleEsd;
        if (beyond > 1.0)
            trust.undetermined = true;
        if (beyond > worst) {
            worst = beyond;
            trust.loosest = i;
            trust.esd = s;
            trust.relativeEsd = length ? relative : 0.0;
        }
    }
    return trust;
}

namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

// The orthogonal factor of a 3x3 matrix (its polar decomposition), by the
// Newton iteration X <- (X + X^-T) / 2; false for a singular matrix.
bool orthogonalFactor(Matrix3 x, Matrix3 &q)
{
    // For diag(2, 1, 1) the first entry goes from 2 to 0.5 * (2 + 1/2) = 1.25, then to 1.025, and
    // on towards 1. The sign of the determinant is kept, so a matrix of negative determinant leads
    // to a reflection, not a rotation. After 100 rounds the last iterate is taken.
    for (int iteration = 0; iteration < 100; ++iteration) {
        const double det = x[0][0] * (x[1][1] * x[2][2] - x[1][2] * x[2][1]) -
                           x[0][1] * (x[1][0] * x[2][2] - x[1][2] * x[2][0]) +
                           x[0][2] * (x[1][0] * x[2][1] - x[1][1] * x[2][0]);
        if (!std::isfinite(det) || std::fabs(det) < 1e-300)
            return false;
        // inverse transposed = cofactor matrix / det
        Matrix3 next;
        double change = 0.0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Taking the next two rows and columns cyclically gives each cofactor with its
                // sign already right, so no alternating factor is needed.
                const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
                const double cofactor = x[i1][j1] * x[i2][j2] - x[i1][j2] * x[i2][j1];
                next[size_t(i)][size_t(j)] = 0.5 * (x[size_t(i)][size_t(j)] + cofactor / det);
                change = std::max(change, std::fabs(next[size_t(i)][size_t(j)] - x[size_t(i)][size_t(j)]));
            }
        x = next;
        if (change < 1e-15)
            break;
    }
    q = x;
    return true;
}

} // namespace

// Both cells are tested on the same reflections with the same indices, those the starting basis
// assigns. The refined cell has only lengths and angles, so it is first given axes and then the
// orientation that suits the positions best. Each early return comes before compared is set, and
// chooseCellInUse then keeps the start.
CellFitOnReflections cellFitOnReflections(const QList<Vec3D> &startBasis, const CellParameters &refined,
                                          const QList<Peak3D> &reflections, float tolerance)
{
    CellFitOnReflections out;
    out.reflections = reflections.size();
    if (startBasis.size() != 3)
        return out;
    FractionalTransform start;
    start.setAxes(startBasis[0], startBasis[1], startBasis[2]);
    if (!start.isValid())
        return out;
    Matrix3 b0;
    for (int i = 0; i < 3; ++i)
        b0[size_t(i)] = {startBasis[i].x, startBasis[i].y, startBasis[i].z};

    // the refined cell as rows p_a, p_b, p_c with p_i . p_j its metric
    const MetricCoefficients m = reciprocalMetricFromCell(refined);
    // The cross coefficients are halved because each appears twice in the symmetric matrix.
    const double g[3][3] = {{m[0], m[3] / 2, m[5] / 2}, {m[3] / 2, m[1], m[4] / 2}, {m[5] / 2, m[4] / 2, m[2]}};
    Matrix3 p{};
    // A Cholesky factorisation, row by row since each entry needs those before it. With g[0][0] =
    // 0.04, g[1][0] = 0.01 and g[1][1] = 0.0125, the entries are 0.2, 0.05 and sqrt(0.0125 -
    // 0.0025) = 0.1. A pivot that is not positive means the metric describes no cell.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j) {
            double sum = g[i][j];
            for (int k = 0; k < j; ++k)
                sum -= p[size_t(i)][size_t(k)] * p[size_t(j)][size_t(k)];
            if (i == j) {
                if (!(sum > 0.0))
                    return out;
                p[size_t(i)][size_t(i)] = std::sqrt(sum);
            } else {
                p[size_t(i)][size_t(j)] = sum / p[size_t(j)][size_t(j)];
            }
        }
    // a left-handed start: the refined rows mirrored to its hand
    const double startDet = b0[0][0] * (b0[1][1] * b0[2][2] - b0[1][2] * b0[2][1]) -
                            b0[0][1] * (b0[1][0] * b0[2][2] - b0[1][2] * b0[2][0]) +
                            b0[0][2] * (b0[1][0] * b0[2][1] - b0[1][1] * b0[2][0]);
    // Changing the sign of one Cartesian component in all three rows keeps their dot products, and
    // so the cell, but reverses the hand. Without it no proper rotation could bring the rows onto
    // a left-handed start.
    if (startDet < 0.0)
        for (int i = 0; i < 3; ++i)
            p[size_t(i)][2] = -p[size_t(i)][2];

    struct Point
    {
        double hkl[3];
        double xyz[3];
    };
    std::vector<Point> points;
    points.reserve(size_t(reflections.size()));
    for (const Peak3D &r : reflections) {
        const Vec3D f = start.toFractional(r.xyz);
        if (!isIntegralHkl(f.x, f.y, f.z, tolerance))
            continue;
        const double h = roundHalfAway(f.x), k = roundHalfAway(f.y), l = roundHalfAway(f.z);
        // The origin is matched by every basis, so it would only dilute the rms.
        if (h == 0 && k == 0 && l == 0)
            continue;
        points.push_back({{h, k, l}, {r.xyz.x, r.xyz.y, r.xyz.z}});
    }
    out.compareCount = int(points.size());
    // A basis has nine components, and at least ten reflections are required before the two are
    // compared.
    if (points.size() <= 9)
        return out;

    // the rotation R that takes (hkl . P) closest to xyz: the orthogonal
    // factor of sum (hkl . P)^T xyz
    Matrix3 h{};
    for (const Point &q : points) {
        double row[3];
        for (int j = 0; j < 3; ++j)
            row[j] = q.hkl[0] * p[0][size_t(j)] + q.hkl[1] * p[1][size_t(j)] + q.hkl[2] * p[2][size_t(j)];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                h[size_t(i)][size_t(j)] += row[i] * q.xyz[j];
    }
    Matrix3 rotation;
    if (!orthogonalFactor(h, rotation))
        return out;
    // The rotation turns the refined axes without altering their lengths or angles, so what misfit
    // remains comes from the cell's shape and the positions, not from its arbitrary orientation.
    Matrix3 b1{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                b1[size_t(i)][size_t(j)] += p[size_t(i)][size_t(k)] * rotation[size_t(k)][size_t(j)];
    // a rotation, not a reflection: a refined cell of the other hand
    // cannot be compared
    const double det = rotation[0][0] * (rotation[1][1] * rotation[2][2] - rotation[1][2] * rotation[2][1]) -
                       rotation[0][1] * (rotation[1][0] * rotation[2][2] - rotation[1][2] * rotation[2][0]) +
                       rotation[0][2] * (rotation[1][0] * rotation[2][1] - rotation[1][1] * rotation[2][0]);
    if (!(det > 0.0))
        return out;

    auto squaredResidual = [](const Matrix3 &basis, const Point &q) {
        double sum = 0.0;
        for (int j = 0; j < 3; ++j) {
            const double at =
                q.hkl[0] * basis[0][size_t(j)] + q.hkl[1] * basis[1][size_t(j)] + q.hkl[2] * basis[2][size_t(j)];
            sum += (q.xyz[j] - at) * (q.xyz[j] - at);
        }
        return sum;
    };
    double sum0 = 0.0, sum1 = 0.0;
    for (const Point &q : points) {
        sum0 += squaredResidual(b0, q);
        sum1 += squaredResidual(b1, q);
    }
    // The squares of all three components are summed but divided by the number of reflections, so
    // the rms is a distance per reflection.
    const double n = double(points.size());
    out.rmsStart = std::sqrt(sum0 / n);
    out.rmsRefined = std::sqrt(sum1 / n);
    for (int i = 0; i < 3; ++i)
        out.refinedBasis << Vec3D(float(b1[size_t(i)][0]), float(b1[size_t(i)][1]), float(b1[size_t(i)][2]));
    FractionalTransform after;
    after.setAxes(out.refinedBasis[0], out.refinedBasis[1], out.refinedBasis[2]);
    // This count runs over all reflections, and each basis assigns its own indices, so the refined
    // cell can gain reflections that the start left out, or lose some.
    for (const Peak3D &r : reflections) {
        const Vec3D f0 = start.toFractional(r.xyz), f1 = after.toFractional(r.xyz);
        // Fractions such as 0.1, -0.05, 0.02 round to 0 0 0. They are close to integers but name
        // no reflection, so they are not counted as indexed.
        const bool beam0 = roundHalfAway(f0.x) == 0 && roundHalfAway(f0.y) == 0 && roundHalfAway(f0.z) == 0;
        const bool beam1 = roundHalfAway(f1.x) == 0 && roundHalfAway(f1.y) == 0 && roundHalfAway(f1.z) == 0;
        out.indexedStart += !beam0 && isIntegralHkl(f0.x, f0.y, f0.z, tolerance);
        out.indexedRefined += !beam1 && isIntegralHkl(f1.x, f1.y, f1.z, tolerance);
    }
    // Set last, so that true means both rms values, both counts and the refined basis are filled
    // in.
    out.compared = true;
    return out;
}
