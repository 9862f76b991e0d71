// The lattice of a direct cell and the 2D difference-vector helpers.
#include "reciprocal/unitcelllattice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

namespace {

using Triple = std::tuple<int, int, int>;

// Sums h, k and l times the reciprocal basis vectors held by the lattice, so the result means
// something only after setCell has accepted a cell.
Vec3D point(const UnitCellLattice &lattice, int h, int k, int l)
{
    const Vec3D &a = lattice.reciprocalA, &b = lattice.reciprocalB, &c = lattice.reciprocalC;
    return Vec3D(h * a.x + k * b.x + l * c.x, h * a.y + k * b.y + l * c.y, h * a.z + k * b.z + l * c.z);
}

// Every lattice point strictly inside the sphere, from a box far larger
// than the sphere needs.
std::set<Triple> pointsInside(const UnitCellLattice &lattice, double dStarMax, int box)
{
    std::set<Triple> inside;
    for (int h = -box; h <= box; ++h)
        for (int k = -box; k <= box; ++k)
            for (int l = -box; l <= box; ++l) {
                const Vec3D g = point(lattice, h, k, l);
                // The origin is no reflection and is skipped. The comparison is strict, with the
                // bound rounded to float, so a point found exactly on the sphere stays out.
                if ((h || k || l) && dot(g, g) < float(dStarMax * dStarMax))
                    inside.insert({h, k, l});
            }
    return inside;
}

} // namespace

// For this cube the squared length of a point is (h² + k² + l²) / 100, so strictly inside a radius
// of 1.0 means a sum of at most 99: (7, 7, 1) gives 99 and counts, (10, 0, 0) gives 100 and does
// not.
TEST(UnitCellLattice, TenAngstromCubeHoldsEveryPointInsideTheSphereWithItsFriedelMate)
{
    UnitCellLattice lattice;
    EXPECT_TRUE(lattice.reflections().empty());
    ASSERT_EQ(lattice.setCell(10, 10, 10, 90, 90, 90), 1);
    lattice.enumerateReflections(1.0);
    const std::vector<HklIndex> &list = lattice.reflections();
    EXPECT_DOUBLE_EQ(lattice.dStarMax, 1.0);

    std::set<Triple> seen;
    for (const HklIndex &r : list) {
        // insert gives false in second for an index already present, so a reflection listed twice
        // fails here.
        EXPECT_TRUE(seen.insert({r.h, r.k, r.l}).second) << r.h << " " << r.k << " " << r.l;
        EXPECT_LE(r.h * r.h + r.k * r.k + r.l * r.l, 99) << r.h << " " << r.k << " " << r.l;
    }
    int expected = 0;
    // An index of 10 alone already gives 100, so this box cuts off no point whose sum is 99 or
    // less.
    for (int h = -10; h <= 10; ++h)
        for (int k = -10; k <= 10; ++k)
            for (int l = -10; l <= 10; ++l)
                expected += (h || k || l) && h * h + k * k + l * l <= 99;
    EXPECT_EQ(int(list.size()), expected);
    // An odd count ends the test here, as the comparison below splits the list at half its size.
    ASSERT_EQ(list.size() % 2, 0u);

    // the second half holds the mates of the first, in the same order
    const size_t n = list.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(list[n + i].h, -list[i].h);
        EXPECT_EQ(list[n + i].k, -list[i].k);
        EXPECT_EQ(list[n + i].l, -list[i].l);
    }
    std::set<Triple> firstHalf;
    for (size_t i = 0; i < n; ++i)
        firstHalf.insert({list[i].h, list[i].k, list[i].l});
    // Pins down which mate stands in the first half: on the h axis the positive one, on the k axis
    // the negative one.
    EXPECT_TRUE(firstHalf.count({1, 0, 0}));
    EXPECT_TRUE(firstHalf.count({0, -1, 0}));
    EXPECT_FALSE(firstHalf.count({-1, 0, 0}));
    EXPECT_FALSE(firstHalf.count({0, 1, 0}));

    lattice.clearReflections();
    EXPECT_TRUE(lattice.reflections().empty());
}

TEST(UnitCellLattice, ObliqueCellsLoseNoPointNearTheSphere)
{
    // Cells whose fractional coordinates peak away from the directions of a
    // coarse 10-degree scan: the limits must still hold every point.
    struct Case {
        double a, b, c, alpha, beta, gamma, dStarMax;
    };
    const Case cases[] = {
        {5.1, 6.3, 29.0, 62, 71, 112, 0.8},
        {20.091, 20.0, 13.37, 90, 89.6, 90, 0.6},
        {7.0, 7.0, 7.0, 40, 40, 40, 0.9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a);
        UnitCellLattice lattice;
        ASSERT_EQ(lattice.setCell(c.a, c.b, c.c, c.alpha, c.beta, c.gamma), 1);
        lattice.enumerateReflections(c.dStarMax);
        std::set<Triple> got;
        for (const HklIndex &r : lattice.reflections())
            got.insert({r.h, r.k, r.l});
        // The set drops repeats, so equal sizes mean that no reflection was listed twice.
        EXPECT_EQ(got.size(), lattice.reflections().size());
        // For a point g, h is the dot product of g and the direct a, so |h| is at most dStarMax
        // times the edge length; likewise for k and l. The largest such limit here is 29.0 x 0.8 =
        // 23.2, well within the box of 40.
        EXPECT_EQ(got, pointsInside(lattice, c.dStarMax, 40));
    }
}

TEST(UnitCellLattice, BasisReproducesTheCellAndRefusesCellsThatCannotClose)
{
    UnitCellLattice lattice;
    ASSERT_EQ(lattice.setCell(-7.5, 9.25, 11.0, 81.0, -97.5, 103.0), 1);  // absolute values
    const double deg = 3.14159265358979323846 / 180.0;
    EXPECT_DOUBLE_EQ(lattice.a, 7.5);
    // Angles go in as degrees and are kept in radians.
    EXPECT_NEAR(lattice.beta, 97.5 * deg, 1e-12);
    const Vec3D &a = lattice.directA, &b = lattice.directB, &c = lattice.directC;
    EXPECT_NEAR(std::sqrt(dot(a, a)), 7.5, 1e-4);
    EXPECT_NEAR(std::sqrt(dot(b, b)), 9.25, 1e-4);
    EXPECT_NEAR(std::sqrt(dot(c, c)), 11.0, 1e-4);
    // Each product ties one angle to its pair of edges: alpha lies between b and c, beta between a
    // and c, gamma between a and b. Swapped angles would show here, as the three differ.
    EXPECT_NEAR(dot(b, c), 9.25 * 11.0 * std::cos(81.0 * deg), 1e-3);
    EXPECT_NEAR(dot(a, c), 7.5 * 11.0 * std::cos(97.5 * deg), 1e-3);
    EXPECT_NEAR(dot(a, b), 7.5 * 9.25 * std::cos(103.0 * deg), 1e-3);
    // the reciprocal basis is the dual of the direct one
    const Vec3D *direct[3] = {&a, &b, &c};
    const Vec3D *reciprocal[3] = {&lattice.reciprocalA, &lattice.reciprocalB, &lattice.reciprocalC};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(dot(*reciprocal[i], *direct[j]), i == j ? 1.0 : 0.0, 1e-5) << i << j;
    // The triple product a · (b x c), written out by components; a left-handed basis would turn
    // its sign.
    EXPECT_NEAR(lattice.volume, dot(a, Vec3D(b.y * c.z - b.z * c.y, b.z * c.x - b.x * c.z, b.x * c.y - b.y * c.x)),
                1e-3);

    struct Refused {
        double a, b, c, alpha, beta, gamma;
    };
    const Refused refused[] = {
        {10, 10, 10, 90, 90, 180},   // 180 >= 90 + 90
        {10, 10, 10, 30, 100, 60},   // beta >= alpha + gamma
        {10, 10, 10, 170, 170, 170}, // the angles add up to more than a turn
        {0, 10, 10, 90, 90, 90},
        {10, 10, 10, 90, 90, NAN},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.gamma);
        // lattice still holds the cell accepted above, so the copy shows whether a refused call
        // changed a length, an angle or the basis.
        UnitCellLattice before = lattice;
        EXPECT_EQ(lattice.setCell(r.a, r.b, r.c, r.alpha, r.beta, r.gamma), 0);
        EXPECT_EQ(lattice.a, before.a);
        EXPECT_EQ(lattice.gamma, before.gamma);
        EXPECT_EQ(lattice.reciprocalA, before.reciprocalA);
    }
}

TEST(DifferenceVectors2D, SortingPairsAndGrouping)
{
    std::vector<Vec2D> v{{3, 4}, {1, 0}, {0, -2}, {0.5f, 0.5f}};
    // The order is by length: (0.5, 0.5), with a squared length of 0.5, comes first and (3, 4),
    // with 25, last.
    sortByLength2D(v);
    const float lengths[] = {0.5f, 1.0f, 2.0f, 25.0f};
    ASSERT_EQ(v.size(), 4u);
    EXPECT_FLOAT_EQ(v[0].x * v[0].x + v[0].y * v[0].y, lengths[0]);
    EXPECT_FLOAT_EQ(v[3].x * v[3].x + v[3].y * v[3].y, lengths[3]);
    EXPECT_TRUE(lessByLength2D(Vec2D{1, 0}, Vec2D{0, -2}));
    // Vectors of equal length are not less than each other, which a strict ordering for sorting
    // requires.
    EXPECT_FALSE(lessByLength2D(Vec2D{1, 0}, Vec2D{0, 1}));

    EXPECT_TRUE(pairDifferenceVectors2D({Vec2D{1, 2}}).empty());
    const std::vector<Vec2D> d = pairDifferenceVectors2D({Vec2D{0, 0}, Vec2D{1, 0}, Vec2D{0, 3}});
    ASSERT_EQ(d.size(), 3u);  // (0,1), (0,2), (1,2)
    EXPECT_FLOAT_EQ(d[0].x, 1);
    EXPECT_FLOAT_EQ(d[1].y, 3);
    // A difference is the later point minus the earlier one: (0, 3) - (1, 0) = (-1, 3).
    EXPECT_FLOAT_EQ(d[2].x, -1);
    EXPECT_FLOAT_EQ(d[2].y, 3);

    // opposite vectors group together; the mean lies between their lengths
    std::vector<Vec2D> g{{1, 0}, {-1.01f, 0}, {0, 1}};
    // The call replaces g by the group means and returns the group sizes. (-1.01, 0) is turned
    // round to (1.01, 0) and joins (1, 0), while (0, 1) stays alone.
    const std::vector<int> counts = groupVectors2D(g, 0.05);
    ASSERT_EQ(counts, (std::vector<int>{2, 1}));
    ASSERT_EQ(g.size(), 2u);
    EXPECT_GT(g[0].x, 1.0f);
    EXPECT_LT(g[0].x, 1.01f);
    EXPECT_FLOAT_EQ(g[0].y, 0);
    EXPECT_FLOAT_EQ(g[1].y, 1);

    std::vector<Vec2D> none;
    EXPECT_TRUE(groupVectors2D(none, 0.05).empty());
    EXPECT_TRUE(none.empty());
}
