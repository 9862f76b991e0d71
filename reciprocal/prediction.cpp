/*
 * Lists the lattice points a tilt series should reach. predictionLimits derives a d* cutoff, index
 * ranges and a narrowed tilt wedge; latticePoints walks that index box and keeps the points inside
 * the cutoff that pass the wedge test its caller hands in. The two public predictions differ in
 * that test, one using angles and the other slopes. Separate helpers round observed indices and
 * look up a triple.
 */
#include "reciprocal/prediction.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Beyond this many indices to the limit along one axis the basis vector is
// taken as unusable (the loops would never end).
constexpr float kMaxIndexRange = 10000.0f;

float length(const Vec3D &v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// floor(2 d / |v|) as an int; false when it does not bound a loop.
bool indexRange(float dLimit, const Vec3D &v, int &range)
{
    const float len = length(v);
    if (!(len > 0.0f))
        return false;
    // Orthogonal axes need only dLimit / len; the doubling leaves room for oblique ones. With
    // dLimit 1 and len 0.25 the range is 8. The check precedes the cast because converting an
    // infinite float to int is undefined.
    const float r = 2.0f * dLimit / len;
    if (!std::isfinite(r) || r > kMaxIndexRange)
        return false;
    range = int(r);
    return true;
}

struct Limits
{
    float dLimit2 = 0.0f;
    int hMax = 0, kMax = 0, lMax = 0;
    float lo = 0.0f, hi = 0.0f;  // degrees, tilts in single precision
};

bool predictionLimits(const QList<Peak3D> &reflections, const QList<double> &tiltAngles,
                      const QList<Vec3D> &basis, Limits &limits)
{
    const float dLimit = getEffectiveDStar(reflections);
    limits.dLimit2 = dLimit * dLimit;
    if (tiltAngles.isEmpty() || basis.size() != 3)
        return false;
    const float t1 = float(tiltAngles.first()), t2 = float(tiltAngles.last());
    // Only the first and last tilts count, in either order: 60 to -60 gives -58 to 58. A span of 4
    // degrees or less leaves nothing between lo and hi, so no point is predicted.
    limits.lo = std::min(t1, t2) + 2.0f;
    limits.hi = std::max(t1, t2) - 2.0f;
    return indexRange(dLimit, basis[0], limits.hMax) && indexRange(dLimit, basis[1], limits.kMax)
           && indexRange(dLimit, basis[2], limits.lMax);
}

template <typename Keep>
QList<HKLRef> latticePoints(const QList<Vec3D> &basis, const Limits &limits, Keep keep)
{
    QList<HKLRef> result;
    const Vec3D &a = basis[0], &b = basis[1], &c = basis[2];
    for (int h = -limits.hMax; h <= limits.hMax; ++h) {
        for (int k = -limits.kMax; k <= limits.kMax; ++k) {
            const float px = h * a.x + k * b.x, py = h * a.y + k * b.y, pz = h * a.z + k * b.z;
            for (int l = -limits.lMax; l <= limits.lMax; ++l) {
                const Vec3D g(px + l * c.x, py + l * c.y, pz + l * c.z);
                // Written as a negated less-than so that a NaN length is rejected too.
                if (!(g.x * g.x + g.y * g.y + g.z * g.z < limits.dLimit2))
                    continue;
                if (!keep(g))
                    continue;
                HKLRef ref;
                ref.h = h;
                ref.k = k;
                ref.l = l;
                result.append(ref);
            }
        }
    }
    return result;
}

} // namespace

float getEffectiveDStar(const QList<Peak3D> &reflections)
{
    const int n = reflections.size();
    if (n == 0)
        return 0.0f;
    std::vector<double> d(n);
    for (int i = 0; i < n; ++i)
        d[i] = reflections.at(i).dStar;
    // With 50 reflections int(47.5) picks index 47; with one, index 0. nth_element puts there the
    // value a full sort would, reordering only the copy.
    const int index = std::min(int(0.95 * n), n - 1);
    std::nth_element(d.begin(), d.begin() + index, d.end());
    return float(d[index]);
}

QList<HKLRef> calAllReflections2(const QList<Peak3D> &reflections, const QList<double> &tiltAngles,
                                 const QList<Vec3D> &basis)
{
    Limits limits;
    if (!predictionLimits(reflections, tiltAngles, basis, limits))
        return {};
    const double lo = float(limits.lo * (kPi / 180.0));
    const double hi = float(limits.hi * (kPi / 180.0));
    return latticePoints(basis, limits, [lo, hi](const Vec3D &g) {
        // The angle lies in the y-z plane. A point also counts when its negative is in the wedge:
        // 170 degrees has its opposite at 350, wrapped to -10, which is inside -58 to 58.
        const float phi = std::atan2(g.z, g.y);
        double opposite = double(phi) + kPi;
        if (opposite > kPi)
            opposite -= 2.0 * kPi;
        return (lo < phi && phi < hi) || (lo < opposite && opposite < hi);
    });
}

QList<HKLRef> calAllReflections(const QList<Peak3D> &reflections, const QList<double> &tiltAngles,
                                const QList<Vec3D> &basis)
{
    Limits limits;
    if (!predictionLimits(reflections, tiltAngles, basis, limits))
        return {};
    const double toRadians = kPi / 180.0;
    // Slopes can stand in for angles only while both limits lie between -90 and 90 degrees, where
    // the tangent rises steadily.
    const float lowSlope = float(std::tan(double(limits.lo) * toRadians));
    const float highSlope = float(std::tan(double(limits.hi) * toRadians));
    const float lowSlopeOpposite = float(std::tan((double(limits.lo) + 180.0) * toRadians));
    const float highSlopeOpposite = float(std::tan((double(limits.hi) + 180.0) * toRadians));
    return latticePoints(basis, limits, [=](const Vec3D &g) {
        if (g.y == 0.0f)
            return false;
        const float slope = g.z / g.y;
        if (g.y > 0.0f)
            return lowSlope < slope && slope < highSlope;
        // The tangent repeats every 180 degrees, so a point with negative y is accepted when its
        // opposite lies in the wedge.
        return lowSlopeOpposite < slope && slope < highSlopeOpposite;
    });
}

QList<HKLRef> getRoundedHKLRef(const QList<Peak3D> &reflections)
{
    QList<HKLRef> result;
    result.reserve(reflections.size());
    for (const Peak3D &r : reflections) {
        HKLRef ref;
        ref.h = int(roundHalfAway(r.h));
        ref.k = int(roundHalfAway(r.k));
        ref.l = int(roundHalfAway(r.l));
        ref.intensity = r.intensity;
        result.append(ref);
    }
    return result;
}

// Scans from the start and ignores intensity, so checking one list against another can cost the
// product of their lengths.
bool hklInList(const HKLRef &ref, const QList<HKLRef> &list)
{
    for (const HKLRef &r : list) {
        if (r.h == ref.h && r.k == ref.k && r.l == ref.l)
            return true;
    }
    return false;
}
