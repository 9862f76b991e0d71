// Space-group tables, generation and systematic absences: the worked cases.
#include "crystal/spacegroup.h"
#include "support/groupclosure.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct Hkl { int h, k, l; };

} // namespace

TEST(SpaceGroupTables, SymbolsCodesAndLaueClasses)
{
    struct Row { int n; const char *symbol; const char *code; };
    const Row rows[] = {
        {1, "P 1", "000"},
        {2, "P -1", "100"},
        {4, "P 21", "01cHDH0"},
        {14, "P 21/c", "11cHDD0"},
        {19, "P 21 21 21", "02bDHDcHDD0"},
        {48, "P n n n", "03bHHHcHHHhDDD1BBB"},
        {70, "F d d d", "05aHDDaDHDbHHHcHHHhBBB1KKK"},
        {146, "R 3", "02aECCnHHH0"},
        {194, "P 63/m m c", "13nHHHbHHDeHHH0"},
        {227, "F d -3 m", "07aHDDaDHDbHDDcDDHdHHHeFBFhBBB1KKK"},
        {228, "F d -3 c", "07aHDDaDHDbHDDcDDHdHHHeFBFhFFF1III"},
        {230, "I a -3 d", "15aDDDbDHDcHDDdHHHeFBB0"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(spaceGroupSymbol(r.n), r.symbol);
        EXPECT_EQ(spaceGroupGeneratorCode(r.n), r.code);
    }
    EXPECT_EQ(spaceGroupSymbol(0), "");
    EXPECT_EQ(spaceGroupSymbol(231), "");
    EXPECT_EQ(spaceGroupGeneratorCode(-3), "");

    // Every code is well formed; the symbols are distinct and short.
    std::set<std::string> symbols;
    for (int n = 1; n <= 230; ++n) {
        const std::string code = spaceGroupGeneratorCode(n);
        const std::string symbol = spaceGroupSymbol(n);
        ASSERT_GE(code.size(), 3u) << n;
        EXPECT_LE(code.size(), 34u) << n;
        EXPECT_LE(symbol.size(), 10u) << n;
        EXPECT_TRUE(code[0] == '0' || code[0] == '1') << n;
        const int g = code[1] - '0';
        ASSERT_TRUE(g >= 0 && g <= 7) << n;
        const std::string tail = code.substr(2 + 4 * g);
        EXPECT_TRUE(tail == "0" || (tail.size() == 4 && tail[0] == '1')) << n << " " << code;
        symbols.insert(symbol);
    }
    EXPECT_EQ(symbols.size(), 230u);

    struct Laue { int n, laue; };
    const Laue laue[] = {{0, -1}, {231, -1}, {1, 2}, {2, 2}, {3, 10}, {15, 10}, {16, 47}, {74, 47},
                         {75, 83}, {88, 83}, {89, 123}, {142, 123}, {143, 147}, {146, 147},
                         {148, 147}, {149, 162}, {150, 164}, {151, 162}, {155, 164}, {157, 162},
                         {160, 164}, {161, 164}, {163, 162}, {165, 164}, {166, 164}, {167, 164},
                         {168, 175}, {176, 175}, {177, 191}, {194, 191}, {195, 200}, {206, 200},
                         {207, 221}, {230, 221}};
    for (const Laue &c : laue)
        EXPECT_EQ(laueGroupNumber(c.n), c.laue) << c.n;
    // Every Laue representative is its own representative.
    for (int n = 1; n <= 230; ++n)
        EXPECT_EQ(laueGroupNumber(laueGroupNumber(n)), laueGroupNumber(n)) << n;
}

TEST(SpaceGroupGeneration, GeneratorsAndOrders)
{
    // Identity first, the inversion when coded, then the generators as coded.
    const std::vector<SymmetryOperation> g14 = generatorOperations(14);
    ASSERT_EQ(g14.size(), 3u);
    EXPECT_TRUE(equalSymmetryMatrices(g14[0].rotation, SymmetryMatrix()));
    EXPECT_TRUE(equalSymmetryMatrices(g14[1].rotation, SymmetryMatrix(-1, 0, 0, 0, -1, 0, 0, 0, -1)));
    EXPECT_EQ(g14[2].translation[1], 0.5);
    EXPECT_EQ(g14[2].translation[2], 0.5);
    EXPECT_EQ(generatorOperations(0).size(), 1u);
    EXPECT_EQ(generatorOperations(1).size(), 1u);
    // F d -3 m: no leading inversion; the coded one with (1/4, 1/4, 1/4)
    // comes last, after the face centring and the rotations.
    const std::vector<SymmetryOperation> g227 = generatorOperations(227);
    ASSERT_EQ(g227.size(), 8u);
    EXPECT_TRUE(equalSymmetryMatrices(g227.back().rotation, SymmetryMatrix(-1, 0, 0, 0, -1, 0, 0, 0, -1)));
    EXPECT_EQ(g227.back().translation[0], 0.25);
    EXPECT_EQ(g227[1].translation[0], 0.0);
    EXPECT_EQ(g227[1].translation[1], 0.5);

    struct Order { int n; size_t count; };
    const Order orders[] = {{1, 1}, {2, 2}, {14, 4}, {146, 9}, {148, 18}, {230, 96},
                            {225, 192}, {226, 192}, {227, 192}, {228, 192}};
    for (const Order &o : orders)
        EXPECT_EQ(spaceGroupOperations(o.n).size(), o.count) << o.n;

    // Closure: every product of two operations is equivalent to one listed,
    // and the generators keep their place at the front.
    const std::vector<SymmetryOperation> ops = spaceGroupOperations(230);
    for (size_t i = 0; i < g14.size(); ++i)
        EXPECT_TRUE(isEquivalentOperation(spaceGroupOperations(14)[i], g14[i]));
    for (const SymmetryOperation &a : ops)
        for (const SymmetryOperation &b : ops) {
            SymmetryOperation c = composeOperations(a, b);
            c.normalizeTranslation();
            bool found = false;
            for (const SymmetryOperation &o : ops)
                found = found || isEquivalentOperation(o, c);
            ASSERT_TRUE(found);
        }
    // A list closes to itself; the empty list stays empty.
    EXPECT_EQ(completeGroup(ops).size(), ops.size());
    EXPECT_TRUE(completeGroup({}).empty());
}

TEST(SpaceGroupObject, SetNumber)
{
    SpaceGroup none;
    EXPECT_EQ(none.number, 0);
    EXPECT_TRUE(none.operations.empty());
    for (int h = -2; h <= 2; ++h)
        EXPECT_FALSE(none.isSystematicallyAbsent(h, 1, 0));

    SpaceGroup g;
    ASSERT_TRUE(g.setNumber(14));
    EXPECT_EQ(g.number, 14);
    EXPECT_EQ(g.operations.size(), 4u);
    EXPECT_FALSE(g.setNumber(0));
    EXPECT_FALSE(g.setNumber(231));
    EXPECT_EQ(g.number, 14);
    EXPECT_EQ(g.operations.size(), 4u);

    // The same number again does no work: a list the caller changed stays,
    // and the answers follow the list actually held.
    g.operations.clear();
    EXPECT_TRUE(g.setNumber(14));
    EXPECT_TRUE(g.operations.empty());
    EXPECT_FALSE(g.isSystematicallyAbsent(0, 1, 0));
    EXPECT_TRUE(g.setNumber(19));
    EXPECT_EQ(g.operations.size(), 4u);
    EXPECT_TRUE(g.setNumber(14));
    EXPECT_TRUE(g.isSystematicallyAbsent(0, 1, 0));

    // A group given a list of its own answers from that list.
    SpaceGroup custom;
    custom.number = 14;
    custom.operations = generatorOperations(4);  // identity and the 21 screw
    EXPECT_TRUE(custom.isSystematicallyAbsent(0, 1, 0));
    EXPECT_FALSE(custom.isSystematicallyAbsent(1, 0, 1));

    // Copies answer like the original.
    SpaceGroup copy;
    copy = g;
    EXPECT_EQ(copy.number, 14);
    EXPECT_TRUE(copy.isSystematicallyAbsent(1, 0, 1));
    EXPECT_FALSE(copy.isSystematicallyAbsent(1, 0, 2));
}

TEST(SpaceGroupObject, SystematicAbsences)
{
    struct Case { int n; std::vector<Hkl> absent, present; };
    const Case cases[] = {
        {14, {{0, 1, 0}, {0, 3, 0}, {1, 0, 1}, {0, 0, 1}, {0, -1, 0}, {-3, 0, 1}},
             {{0, 2, 0}, {1, 0, 2}, {1, 1, 1}, {1, 0, 0}, {0, 0, 2}}},
        {19, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, 0, 0}, {0, -5, 0}, {0, 0, 3}},
             {{2, 0, 0}, {1, 1, 0}, {0, 2, 0}, {0, 0, 4}, {1, 1, 1}}},
        {227, {{2, 0, 0}, {0, 2, 4}, {1, 0, 0}, {1, 1, 0}, {0, 0, 6}},
              {{4, 0, 0}, {2, 2, 0}, {1, 1, 1}, {0, 4, 4}, {3, 1, 1}}},
        {230, {{1, 1, 0}, {2, 2, 2}, {1, 0, 0}, {2, 0, 0}},
              {{4, 0, 0}, {2, 1, 1}, {3, 2, 1}, {4, 2, 0}}},
        {146, {{1, 0, 0}, {2, 1, 0}, {0, 0, 1}, {0, 1, 0}},
              {{1, 1, 0}, {-1, 1, 1}, {1, 0, 1}, {0, 0, 3}, {2, -1, 0}}},
        {39, {{0, 1, 1}, {0, 2, 1}, {1, 1, 0}, {0, 1, 2}, {2, 0, 1}},
             {{0, 2, 2}, {1, 0, 0}, {0, 0, 2}, {1, 1, 1}, {0, 4, 2}}},
        {1, {}, {{1, 0, 0}, {0, 1, 0}, {1, 2, 3}}},
    };
    for (const Case &c : cases) {
        SpaceGroup g;
        ASSERT_TRUE(g.setNumber(c.n));
        for (const Hkl &r : c.absent)
            EXPECT_TRUE(g.isSystematicallyAbsent(r.h, r.k, r.l)) << c.n << ": " << r.h << " " << r.k << " " << r.l;
        for (const Hkl &r : c.present)
            EXPECT_FALSE(g.isSystematicallyAbsent(r.h, r.k, r.l)) << c.n << ": " << r.h << " " << r.k << " " << r.l;
    }

    // R 3 on hexagonal axes: absent exactly when -h + k + l is not a multiple of 3.
    SpaceGroup r3;
    ASSERT_TRUE(r3.setNumber(146));
    for (int h = -4; h <= 4; ++h)
        for (int k = -4; k <= 4; ++k)
            for (int l = -4; l <= 4; ++l)
                EXPECT_EQ(r3.isSystematicallyAbsent(h, k, l), (-h + k + l) % 3 != 0) << h << k << l;

    // 0 0 0 is never absent.
    for (int n = 1; n <= 230; ++n) {
        SpaceGroup g;
        ASSERT_TRUE(g.setNumber(n));
        EXPECT_FALSE(g.isSystematicallyAbsent(0, 0, 0)) << n;
    }
}

TEST(SpaceGroupGeneration, IndexedClosureKeepsTheOrderOfTheLinearSearch)
{
    // The closure finds equivalents through an index by rotation; the list
    // it builds, order included, is the one a search of the whole list gives.
    const int numbers[] = {2, 14, 48, 68, 70, 88, 146, 167, 194, 205, 220, 228};
    for (int n : numbers) {
        const std::vector<SymmetryOperation> fast = spaceGroupOperations(n);
        const std::vector<SymmetryOperation> slow = completeGroupLinear(generatorOperations(n));
        ASSERT_EQ(fast.size(), slow.size()) << n;
        for (size_t i = 0; i < fast.size(); ++i) {
            EXPECT_TRUE(equalSymmetryMatrices(fast[i].rotation, slow[i].rotation)) << n << " #" << i;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(fast[i].translation[c], slow[i].translation[c]) << n << " #" << i;
        }
    }
}
