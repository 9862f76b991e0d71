/*
 * Turns six cell constants into direct and reciprocal basis vectors, then lists the lattice points
 * inside a sphere. setCell checks and stores the constants and calls computeBasis, whose
 * reciprocal vectors enumerateReflections reads, so a cell has to be set first. setCell leaves an
 * earlier list as it is: enumerate again after changing the cell. The 2D functions at the end
 * share no state with the class.
 */
#include "reciprocal/unitcelllattice.h"

#include "crystal/matrix33.h"

#include <algorithm>
#include <cmath>

namespace {

const double degree = 3.14159265358979323846 / 180.0;

// Enumeration boxes beyond this many index triples are not walked: only a
// cell of absurd size against d*max needs them.
const double maxTriples = 2.0e8;

float length2D(const Vec2D &v)
{
    return std::sqrt(v.x * v.x + v.y * v.y);
}

} // namespace

int UnitCellLattice::setCell(double la, double lb, double lc, double al, double be, double ga)
{
    la = std::fabs(la);
    lb = std::fabs(lb);
    lc = std::fabs(lc);
    al = std::fabs(al);
    be = std::fabs(be);
    ga = std::fabs(ga);
    for (double v : {la, lb, lc, al, be, ga}) {
        if (!std::isfinite(v))
            return 0;
    }
    // Strict triangle rule: 60, 60, 120 is refused because the three axes would lie in one plane
    // and the volume would be zero.
    if (ga >= al + be || al >= be + ga || be >= al + ga)
        return 0;
    // Beyond the triangle rule a cell must also close: no zero length, no
    // zero or straight angle, and the three angles below a full turn.
    if (la == 0 || lb == 0 || lc == 0 || al == 0 || be == 0 || ga == 0 || al >= 180 || be >= 180 || ga >= 180 ||
        al + be + ga >= 360)
        return 0;
    a = la;
    b = lb;
    c = lc;
    alpha = al * degree;
    beta = be * degree;
    gamma = ga * degree;
    computeBasis();
    return 1;
}

void UnitCellLattice::computeBasis()
{
    // With c along z and a in the xz plane, this is the cosine of the angle between a and b seen
    // along c, which makes a·b equal ab cos gamma. For 90, 90, 120 degrees it is -0.5.
    const float cosGammaStar =
        float((std::cos(gamma) - std::cos(alpha) * std::cos(beta)) / (std::sin(alpha) * std::sin(beta)));
    const float sinGammaStar = std::sqrt(1.0f - cosGammaStar * cosGammaStar);
    directA = Vec3D(float(a * std::sin(beta)), 0.0f, float(a * std::cos(beta)));
    directB = Vec3D(float(double(cosGammaStar) * b * std::sin(alpha)), float(double(sinGammaStar) * b * std::sin(alpha)),
                    float(b * std::cos(alpha)));
    directC = Vec3D(0.0f, 0.0f, float(c));
    const float v = dot(directA, cross(directB, directC));
    volume = double(v);
    const Vec3D bc = cross(directB, directC), ca = cross(directC, directA);
    // Dividing by the volume makes a*·a = 1 and a*·b = 0, with no factor 2 pi, so |g| is 1/d and
    // compares directly with d*.
    reciprocalA = Vec3D(bc.x / v, bc.y / v, bc.z / v);
    reciprocalB = Vec3D(ca.x / v, ca.y / v, ca.z / v);
    const Vec3D ab = cross(directA, directB);
    reciprocalC = Vec3D(ab.x / v, ab.y / v, ab.z / v);
}

void UnitCellLattice::enumerateReflections(double limit)
{
    dStarMax = limit;
    reflections_.clear();
    if (!(limit > 0) || !std::isfinite(limit))
        return;

    Matrix33 m;
    m.setColumn(0, reciprocalA);
    m.setColumn(1, reciprocalB);
    m.setColumn(2, reciprocalC);
    const Matrix33 inverse = m.inverse();
    // f = M^-1 g: the largest |f_i| over the sphere |g| = d*max is d*max
    // times the length of row i of M^-1, so every point inside the sphere
    // lies inside these limits.
    double maxIndex[3];
    // The rows of M^-1 are the direct vectors, so the limits are d*max times a, b and c: 10 Å and
    // 0.55 give 5.5, cut to 5.
    for (int i = 0; i < 3; ++i) {
        const double *r = inverse.m[i];
        maxIndex[i] = std::trunc(limit * std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]));
        if (!std::isfinite(maxIndex[i]))
            return;
    }
    // Counted in doubles before the casts, so that huge limits cannot overflow an int. Limits of
    // 5, 5, 5 give 6 * 11 * 11 = 726 triples; too many leave the list empty.
    if ((maxIndex[0] + 1) * (2 * maxIndex[1] + 1) * (2 * maxIndex[2] + 1) > maxTriples)
        return;
    const int hmax = int(maxIndex[0]);
    const int kmax = int(maxIndex[1]);
    const int lmax = int(maxIndex[2]);

    const float reciprocalVolume = dot(reciprocalC, cross(reciprocalA, reciprocalB));
    // Sphere volume over reciprocal cell volume estimates both halves together, about 697 points
    // for a 10 Å cube at 0.55. It only sizes the memory.
    const double expected = (4.0 * 3.14159265358979323846 * limit * limit * limit / 3.0) / double(reciprocalVolume);
    if (std::isfinite(expected) && expected > 0 && expected < maxTriples)
        reflections_.reserve(size_t(expected) + 16);

    const float limit2 = float(limit * limit);
    for (int h = 0; h <= hmax; ++h) {
        for (int k = -kmax; k <= kmax; ++k) {
            for (int l = -lmax; l <= lmax; ++l) {
                // the first member of each Friedel pair met in this order
                if (h == 0 && (k > 0 || (k == 0 && l >= 0)))
                    continue;
                const float gx = float(h) * reciprocalA.x + float(k) * reciprocalB.x + float(l) * reciprocalC.x;
                const float gy = float(h) * reciprocalA.y + float(k) * reciprocalB.y + float(l) * reciprocalC.y;
                const float gz = float(h) * reciprocalA.z + float(k) * reciprocalB.z + float(l) * reciprocalC.z;
                if (gx * gx + gy * gy + gz * gz < limit2)
                    reflections_.push_back(HklIndex{h, k, l});
            }
        }
    }
    // Fixed before the loop appends, or the loop would chase its own end; the mate of entry i
    // lands at i + n.
    const size_t n = reflections_.size();
    for (size_t i = 0; i < n; ++i) {
        const HklIndex r = reflections_[i];
        reflections_.push_back(HklIndex{-r.h, -r.k, -r.l});
    }
}

void UnitCellLattice::clearReflections()
{
    std::vector<HklIndex>().swap(reflections_);
}

bool lessByLength2D(const Vec2D &a, const Vec2D &b)
{
    return a.x * a.x + a.y * a.y < b.x * b.x + b.y * b.y;
}

void sortByLength2D(std::vector<Vec2D> &vectors)
{
    // Vectors of equal length, such as v and -v, keep their input order.
    std::stable_sort(vectors.begin(), vectors.end(), lessByLength2D);
}

std::vector<Vec2D> pairDifferenceVectors2D(const std::vector<Vec2D> &v)
{
    std::vector<Vec2D> out;
    if (v.size() < 2)
        return out;
    out.reserve(v.size() * (v.size() - 1) / 2);
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        for (size_t j = i + 1; j < v.size(); ++j)
            out.push_back(Vec2D{v[j].x - v[i].x, v[j].y - v[i].y});
    }
    return out;
}

std::vector<int> groupVectors2D(std::vector<Vec2D> &vectors, double tolerance)
{
    std::vector<int> counts;
    if (vectors.empty())
        return counts;
    std::vector<Vec2D> means;
    std::vector<Vec2D> remaining = vectors;
    std::vector<Vec2D> rest;
    while (!remaining.empty()) {
        const Vec2D first = remaining.front();
        // Distances are taken from the first vector, not the running mean, so the groups depend on
        // the input order. With (10, 0) and 0.1 the threshold is 1: (10.5, 0) joins, (11, 0) does
        // not. A zero first vector stays alone.
        const float threshold = float(double(length2D(first)) * tolerance);
        float sumX = first.x, sumY = first.y;
        int count = 1;
        rest.clear();
        for (size_t i = 1; i < remaining.size(); ++i) {
            const Vec2D &v = remaining[i];
            if (length2D(Vec2D{v.x - first.x, v.y - first.y}) < threshold) {
                sumX += v.x;
                sumY += v.y;
                ++count;
            } else if (length2D(Vec2D{-v.x - first.x, -v.y - first.y}) < threshold) {
                // The opposite is added, so (-10.5, 0) counts as (10.5, 0) instead of cancelling
                // the sum.
                sumX -= v.x;
                sumY -= v.y;
                ++count;
            } else {
                rest.push_back(v);
            }
        }
        const float scale = 1.0f / float(count);
        means.push_back(Vec2D{sumX * scale, sumY * scale});
        counts.push_back(count);
        // The vectors left over keep their order; each pass takes out at least its first one, so
        // the loop ends.
        remaining.swap(rest);
    }
    vectors = means;
    return counts;
}
