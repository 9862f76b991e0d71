/*
 * Builds an orthogonal reciprocal basis from three angles and supplies what is needed to fit those
 * angles to reflections. Polar angles taken from a given a* feed the spin search, which tries
 * evenly spaced rotations about that axis and can give a starting psi. Both residual callbacks
 * rebuild the basis from the solver's parameters and compare it with the shared cellFitPeaks,
 * which must therefore be filled before either one runs.
 */
#include "reciprocal/cubiccell.h"

#include "state/constants.h"

#include <algorithm>
#include <cmath>

const double cubicTestCellEdge = 12.0;

namespace {

const double kPi = 3.141592653589793;
const double kDegreesPerRadian = 57.29577951308232;

float cubicReciprocalLength()
{
    return float(1.0 / cubicTestCellEdge);
}

QList<Vec3D> basisOfParameters(const double *x)
{
    // The solver's doubles are narrowed to float, so a step in x far below float spacing (about
    // 1.2e-7 just above 1) leaves the basis unchanged.
    return cubicReciprocalBasis(float(x[0]), float(x[1]), float(x[2]));
}

float squaredDistance(const Vec3D &u, const Vec3D &v)
{
    const float dx = u.x - v.x, dy = u.y - v.y, dz = u.z - v.z;
    return dx * dx + dy * dy + dz * dz;
}

} // namespace

QList<Vec3D> cubicReciprocalBasis(float theta, float phi, float psi)
{
    const float s = cubicReciprocalLength();
    const float st = std::sin(theta), ct = std::cos(theta), sp = std::sin(phi), cp = std::cos(phi);
    const Vec3D a(s * st * cp, s * st * sp, s * ct);
    const Vec3D e(s * ct * cp, s * ct * sp, -s * st);
    const double inverse = 1.0 / double(s);
    const Vec3D u(float(a.x * inverse), float(a.y * inverse), float(a.z * inverse));
    const Vec3D b = rotationAboutAxis(u, psi) * e;
    const Vec3D ab(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    // a and b are perpendicular with length s, so their cross product has length s squared;
    // dividing by s brings c back to length s (1/12 for an edge of 12).
    const Vec3D c(float(ab.x * inverse), float(ab.y * inverse), float(ab.z * inverse));
    return {a, b, c};
}

void cubicPolarAngles(const Vec3D &aStar, float &theta, float &phi)
{
    const float s = cubicReciprocalLength();
    const float length = std::sqrt(aStar.x * aStar.x + aStar.y * aStar.y + aStar.z * aStar.z);
    // A zero vector gets scale 0, which ends as theta = pi/2 and phi = 0 instead of a division by
    // zero.
    const float scale = length > 0.0f ? s / length : 0.0f;
    const Vec3D a(aStar.x * scale, aStar.y * scale, aStar.z * scale);
    float cosine = a.z / s;
    // Rounding can push the ratio just past 1, where acos would return NaN.
    cosine = std::max(-1.0f, std::min(1.0f, cosine));
    theta = std::acos(cosine);
    // atan2 of the components alone: the same azimuth as after dividing
    // them by s sin(theta) whenever sin(theta) > 0, and 0 along z.
    phi = std::atan2(a.y, a.x);
}

CubicSpinSearch searchCubicSpin(float theta, float phi, const Vec3D &bStar, const Vec3D &cStar, int trials)
{
    CubicSpinSearch best;
    for (int k = 0; k < trials; ++k) {
        // The full turn is left out because it repeats k = 0: four trials give 0, pi/2, pi and 3
        // pi/2.
        const float psi = float(2.0 * k * kPi / trials);
        const QList<Vec3D> basis = cubicReciprocalBasis(theta, phi, psi);
        const float d = squaredDistance(basis[1], bStar) + squaredDistance(basis[2], cStar);
        if (k == 0 || d < best.distance) {
            best.psi = psi;
            best.index = k;
            best.distance = d;
        }
    }
    return best;
}

int cubicOrientationResidual(void *, int m, int, const double *x, double *fvec, int iflag)
{
    if (iflag == 0)
        return 0;
    const QList<Vec3D> basis = basisOfParameters(x);
    // Bounded by both the room in fvec and the peaks held, so neither is overrun if they disagree.
    const int reflections = std::min(m / 3, int(cellFitPeaks.size()));
    for (int i = 0; i < reflections; ++i) {
        const Peak3D &r = cellFitPeaks.at(i);
        const Vec3D g = reciprocalPoint(r, basis[0], basis[1], basis[2]);
        fvec[3 * i] = double(g.x) - double(r.xyz.x);
        fvec[3 * i + 1] = double(g.y) - double(r.xyz.y);
        fvec[3 * i + 2] = double(g.z) - double(r.xyz.z);
    }
    for (int i = 3 * reflections; i < m; ++i)
        fvec[i] = 0.0;
    return 0;
}

int cubicCellFitResidual(void *, int m, int, const double *x, double *fvec, int iflag)
{
    if (iflag == 0)
        return 0;
    const QList<Vec3D> basis = basisOfParameters(x);
    const int count = std::min(m, int(cellFitPeaks.size()));
    // Entries without a peak are zeroed so that they add nothing to the sum of squares.
    for (int i = count; i < m; ++i)
        fvec[i] = 0.0;
    for (int i = 0; i < count; ++i) {
        const Peak3D &r = cellFitPeaks.at(i);
        double phi = 0.0;
        if (crossingAngleRadians(reciprocalPoint(r, basis[0], basis[1], basis[2]), phi))
            fvec[i] = r.refinedTilt - phi * kDegreesPerRadian;
        else
            fvec[i] = 0.0;
    }
    return 0;
}

LmdifFitOutcome fitCubicOrientationAngles(const QList<Peak3D> &reflections, QList<double> &parameters,
                                          QList<double> &errors)
{
    // The residual receives no reflections as an argument, so the shared list must be set before
    // the solver starts, and two fits must not overlap.
    cellFitPeaks = reflections;
    return runLmdifFitOutcome(cubicOrientationResidual, 3 * reflections.size(), parameters, errors);
}
