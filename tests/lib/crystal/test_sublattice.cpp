// The lattice of integer index vectors: its index in Z^3 by row reduction.
#include "crystal/sublattice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every index vector with components in -r .. r that keep is true for.
template <typename Keep>
std::vector<IndexVector> vectorsWhere(int r, Keep keep)
{
    std::vector<IndexVector> out;
    for (int h = -r; h <= r; ++h)
        for (int k = -r; k <= r; ++k)
            for (int l = -r; l <= r; ++l)
                if (keep(h, k, l))
                    out.push_back({h, k, l});
    return out;
}

} // namespace

TEST(IndexSublattice, TheIndexOfCentredAndPlainSets)
{
    const struct
    {
        const char *name;
        std::vector<IndexVector> vectors;
        int rank;
        long long index;
    } cases[] = {
        {"every vector", vectorsWhere(3, [](int, int, int) { return true; }), 3, 1},
        {"I: h + k + l even", vectorsWhere(4, [](int h, int k, int l) { return (h + k + l) % 2 == 0; }), 3, 2},
        {"C: h + k even", vectorsWhere(4, [](int h, int k, int) { return (h + k) % 2 == 0; }), 3, 2},
        {"F: all even or all odd",
         vectorsWhere(4, [](int h, int k, int l) { return (h % 2 == 0) == (k % 2 == 0) && (k % 2 == 0) == (l % 2 == 0); }),
         3, 4},
        {"l a multiple of 3", vectorsWhere(4, [](int, int, int l) { return l % 3 == 0; }), 3, 3},
        // generators far from reduced: (1 0 0), (7 1 0), (12 5 2) span h, k and
        // l even
        {"skew generators", {{7, 1, 0}, {12, 5, 2}, {1, 0, 0}}, 3, 2},
        {"one plane", vectorsWhere(3, [](int, int, int l) { return l == 0; }), 2, 0},
        {"one line", {{2, 4, 6}, {-1, -2, -3}, {0, 0, 0}}, 1, 0},
        {"nothing", {}, 0, 0},
    };
    for (const auto &c : cases) {
        const IndexSublattice lattice = indexSublattice(c.vectors);
        EXPECT_EQ(lattice.rank, c.rank) << c.name;
        EXPECT_EQ(lattice.index, c.index) << c.name;
        if (lattice.rank != 3)
            continue;
        // an upper-triangular basis with positive pivots
        for (int i = 0; i < 3; ++i) {
            EXPECT_GT(lattice.rows[i][i], 0) << c.name;
            for (int j = 0; j < i; ++j)
                EXPECT_EQ(lattice.rows[i][j], 0) << c.name;
        }
    }
}
