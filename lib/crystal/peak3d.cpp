/*
 * Builds dual bases, cell lengths and angles, rotation matrices, index tests, peak orderings and
 * small statistics from plain values. The main path is cellParametersFromBasis: reciprocalBasis
 * turns the three reciprocal vectors into direct ones, and cellFromVectors then measures them
 * through lengthOf and angleBetween. Much of this arithmetic is stored in float although the
 * results are handed out as double, so changing an intermediate type can shift the last digits of
 * a cell. The functions share no state and need no set-up call.
 */
#include "crystal/peak3d.h"

#include <algorithm>
#include <cmath>

namespace {

const double kPi = 3.141592653589793;

// Angle between u and v in degrees: single-precision arccosine of the
// cosine (clamped into [-1, 1]), times 180, divided by pi in double.
// False for a zero-length vector, whose angle is left at 0.
bool angleBetween(const Vec3D &u, const Vec3D &v, double &angle)
{
    const float dot = u.x * v.x + u.y * v.y + u.z * v.z;
    const float uu = u.x * u.x + u.y * u.y + u.z * u.z;
    const float vv = v.x * v.x + v.y * v.y + v.z * v.z;
    const float norm2 = uu * vv;
    // Written as a negated comparison so that a NaN product takes this branch too, where norm2 <=
    // 0 would let it through.
    if (!(norm2 > 0.0f)) {
        angle = 0.0;
        return false;
    }
    float cosine = dot / std::sqrt(norm2);
    // For parallel vectors rounding can push the quotient just past 1 or -1, where acos would
    // return NaN.
    cosine = std::min(1.0f, std::max(-1.0f, cosine));
    const float degrees180 = std::acos(cosine) * 180.0f;
    angle = degrees180 / kPi;
    return true;
}

float lengthOf(const Vec3D &v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

} // namespace

bool Peak3D::isIndexed(float tolerance) const
{
    return isIntegralHkl(float(h), float(k), float(l), tolerance);
}

bool isIntegralHkl(float h, float k, float l, float tolerance)
{
    const float values[3] = {h, k, l};
    for (float v : values) {
        const double dv = v;
        // The value is rounded in double but the difference is compared in float. With tolerance
        // 0.25, 2.75 is off by exactly 0.25 and passes, while 2.5 rounds to 3, is off by 0.5 and
        // fails.
        const float d = float(std::fabs(dv - roundHalfAway(dv)));
        if (d > tolerance)
            return false;
    }
    return true;
}

// Strict comparisons, as std::sort requires: two peaks with equal keys compare false both ways, so
// their mutual order is left open.
bool peakLessByDStar(const Peak3D &a, const Peak3D &b) { return a.dStar < b.dStar; }
bool peakLessByTilt(const Peak3D &a, const Peak3D &b) { return a.tilt < b.tilt; }
bool peakGreaterByIntensity(const Peak3D &a, const Peak3D &b) { return a.intensity > b.intensity; }

bool reciprocalBasis(const Vec3D &a, const Vec3D &b, const Vec3D &c,
                     Vec3D &aOut, Vec3D &bOut, Vec3D &cOut)
{
    const Vec3D bc(b.y * c.z - b.z * c.y, b.z * c.x - b.x * c.z, b.x * c.y - b.y * c.x);
    const Vec3D ca(c.y * a.z - c.z * a.y, c.z * a.x - c.x * a.z, c.x * a.y - c.y * a.x);
    const Vec3D ab(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    const float volume = a.x * bc.x + a.y * bc.y + a.z * bc.z;
    if (double(volume) == 0.0)
        return false;
    // The volume keeps its sign, so left-handed axes are accepted. For axes (2,0,0), (0,4,0),
    // (0,0,5) it is 40 and bc is (20,0,0), so aOut becomes (0.5,0,0).
    const double inv = 1.0 / double(volume);
    aOut = Vec3D(float(bc.x * inv), float(bc.y * inv), float(bc.z * inv));
    bOut = Vec3D(float(ca.x * inv), float(ca.y * inv), float(ca.z * inv));
    cOut = Vec3D(float(ab.x * inv), float(ab.y * inv), float(ab.z * inv));
    return true;
}

bool cellFromVectors(const Vec3D &a, const Vec3D &b, const Vec3D &c,
                     double &lenA, double &lenB, double &lenC,
                     double &alpha, double &beta, double &gamma)
{
    lenA = lengthOf(a);
    lenB = lengthOf(b);
    lenC = lengthOf(c);
    bool ok = angleBetween(b, c, alpha);
    // The call stands left of && so that it runs even when ok is already false; swapped, beta or
    // gamma could stay unwritten.
    ok = angleBetween(a, c, beta) && ok;
    ok = angleBetween(a, b, gamma) && ok;
    return ok;
}

bool cellParametersFromBasis(const QList<Vec3D> &reciprocal,
                             double &lenA, double &lenB, double &lenC,
                             double &alpha, double &beta, double &gamma)
{
    if (reciprocal.size() != 3)
        return false;
    Vec3D a, b, c;
    if (!reciprocalBasis(reciprocal[0], reciprocal[1], reciprocal[2], a, b, c))
        return false;
    cellFromVectors(a, b, c, lenA, lenB, lenC, alpha, beta, gamma);
    return true;
}

QPointF applyStretching(const QPointF &p, double amplitude, double azimuth)
{
    const double theta = std::atan2(p.y(), p.x());
    const double phi = azimuth * kPi / 180.0;
    // With amplitude 2 and azimuth 0, the point (100, 0) has f = 1.02 and moves to (102, 0), while
    // (0, 100) has f = 0.98 and moves to (0, 98). The factor is largest where theta equals -phi.
    const double f = 1.0 + (amplitude / 100.0) * std::cos(2.0 * (-theta - phi));
    return QPointF(f * p.x(), f * p.y());
}

Matrix33 rotationAboutX(double angleDegrees)
{
    const double t = angleDegrees * kPi / 180.0;
    const double c = std::cos(t), s = std::sin(t);
    return Matrix33::fromRows(1, 0, 0, 0, c, -s, 0, s, c);
}

Matrix33 rotationAboutZ(double angleDegrees)
{
    const double t = angleDegrees * kPi / 180.0;
    const double c = std::cos(t), s = std::sin(t);
    // Applied to a column vector, +90 degrees takes the x axis to the y axis.
    return Matrix33::fromRows(c, -s, 0, s, c, 0, 0, 0, 1);
}

Matrix33 rotationAboutAxis(const Vec3D &n, float angleRadians)
{
    const float c = std::cos(angleRadians);
    const float s = std::sin(angleRadians);
    const float u = 1.0f - c;
    // The n.x * n.x * u + c form holds only for a unit axis; another length would add scaling. For
    // n = (0, 0, 1) the matrix turns in the same sense as rotationAboutZ.
    const float e00 = n.x * n.x * u + c;
    const float e01 = n.x * n.y * u - s * n.z;
    const float e02 = n.z * n.x * u + s * n.y;
    const float e10 = n.x * n.y * u + s * n.z;
    const float e11 = n.y * n.y * u + c;
    const float e12 = n.z * n.y * u - s * n.x;
    const float e20 = n.z * n.x * u - s * n.y;
    const float e21 = n.z * n.y * u + s * n.x;
    const float e22 = n.z * n.z * u + c;
    return Matrix33::fromRows(e00, e01, e02, e10, e11, e12, e20, e21, e22);
}

bool containsHkl(int32_t h, int32_t k, int32_t l, const QList<HKL5> &list)
{
    // Only the exact triple matches: (-h, -k, -l) and symmetry equivalents count as different
    // reflections.
    for (const HKL5 &r : list)
        if (r.h == h && r.k == k && r.l == l)
            return true;
    return false;
}

double meanOf(const QList<double> &values)
{
    if (values.isEmpty())
        return 0.0;
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return sum / values.size();
}

double standardDeviationOf(const QList<double> &values)
{
    if (values.isEmpty())
        return 0.0;
    // The mean must be complete before the second pass. For {1, 3} it is 2, the squares sum to 2,
    // and the result is sqrt(2 / 2) = 1.
    const double mean = meanOf(values);
    double sum = 0.0;
    for (double v : values)
        sum += (v - mean) * (v - mean);
    return std::sqrt(sum / values.size());
}
