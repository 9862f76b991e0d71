// Lattice geometry of a direct cell: its direct and reciprocal bases and
// every reciprocal-lattice point inside a sphere of d*; and small helpers on
// 2D vectors (sorting by length, pair differences, grouping by direction).
#ifndef TESRAP_RECIPROCAL_UNITCELLLATTICE_H
#define TESRAP_RECIPROCAL_UNITCELLLATTICE_H

#include "crystal/vec3d.h"

#include <cstdint>
#include <vector>

struct HklIndex
{
    int32_t h = 0;
    int32_t k = 0;
    int32_t l = 0;

    bool operator==(const HklIndex &o) const { return h == o.h && k == o.k && l == o.l; }
};

struct Vec2D
{
    float x = 0.0f;
    float y = 0.0f;
};

class UnitCellLattice
{
public:
    UnitCellLattice() = default;

    // Lengths in Å, angles in degrees; absolute values are taken. 0, and
    // nothing changed, when the angles cannot close a cell (one angle at
    // least the sum of the other two, a zero or straight angle, or a sum of
    // 360 degrees or more) or a length is zero or not finite; else 1.
    int setCell(double a, double b, double c, double alpha, double beta, double gamma);
    // Direct and reciprocal basis of the stored cell.
    void computeBasis();
    // Every lattice point g != 0 with |g| < dStarMax, both members of each
    // Friedel pair: first one of each pair (h > 0, or h = 0 and k < 0, or
    // h = k = 0 and l < 0), then their mates in the same order.
    void enumerateReflections(double dStarMax);
    const std::vector<HklIndex> &reflections() const { return reflections_; }
    void clearReflections();

    double a = 0, b = 0, c = 0;              // Å
    double alpha = 0, beta = 0, gamma = 0;   // radians
    double volume = 0;                       // Å^3
    Vec3D directA, directB, directC;         // Å
    Vec3D reciprocalA, reciprocalB, reciprocalC;  // 1/Å
    double dStarMax = 0;

private:
    std::vector<HklIndex> reflections_;
};

// |a|^2 < |b|^2 in single precision.
bool lessByLength2D(const Vec2D &a, const Vec2D &b);
// Ascending length.
void sortByLength2D(std::vector<Vec2D> &vectors);
// v[j] - v[i] for every i < j, in the order (0, 1), (0, 2), ..., (1, 2), ...
std::vector<Vec2D> pairDifferenceVectors2D(const std::vector<Vec2D> &v);
// Groups the vectors around the first one not yet grouped: a vector joins
// when it or its opposite lies within |first| * tolerance of first. The
// vectors are replaced by the group means; the result is the group sizes.
std::vector<int> groupVectors2D(std::vector<Vec2D> &vectors, double tolerance);

#endif
