// Symmetry operations: composition, normalisation, equivalence and the
// generator alphabet.
#include "crystal/symmetry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Rotation letters count from 'a', so 'g' is rotation index 6. The translation is given directly
// as fractions of the cell, not as indices into the translation table, which lets tests use values
// the table doesn't hold.
SymmetryOperation letter(char r, double tx = 0, double ty = 0, double tz = 0)
{
    return SymmetryOperation(SpaceGroupGenerators::rotation(r - 'a'), tx, ty, tz);
}

// An empty string means that nothing was thrown. Only a thrown C string is caught here, so an
// exception of another type would leave the helper and fail the calling test.
std::string thrownBy(int r, int tx, int ty, int tz)
{
    try {
        SpaceGroupGenerators::makeOperation(r, tx, ty, tz);
    } catch (const char *text) {
        return text;
    }
    return std::string();
}

// Image of (x, y, z) under R.
void apply(const SymmetryMatrix &r, const double in[3], double out[3])
{
    // The arrays in and out must be different: out[0] is written before the second and third rows
    // read in[0].
    for (int i = 0; i < 3; ++i)
        out[i] = r(i, 0) * in[0] + r(i, 1) * in[1] + r(i, 2) * in[2];
}

} // namespace

TEST(SymmetryMatrix, DefaultsAndProducts)
{
    const SymmetryMatrix id;
    EXPECT_TRUE(equalSymmetryMatrices(id, SpaceGroupGenerators::rotation(0)));
    const SymmetryOperation op;
    EXPECT_EQ(op.w, 1.0);
    EXPECT_EQ(op.translation[0], 0.0);
    EXPECT_EQ(op.bottom[2], 0.0);

    // 4 along z, four times, is the identity; 3 along [111] three times too.
    SymmetryMatrix four, three;
    // A default matrix is the identity, so after four multiplications the product is exactly the
    // fourth power of g.
    for (int i = 0; i < 4; ++i)
        four = multiplySymmetryMatrices(four, SpaceGroupGenerators::rotation('g' - 'a'));
    for (int i = 0; i < 3; ++i)
        three = multiplySymmetryMatrices(three, SpaceGroupGenerators::rotation('d' - 'a'));
    EXPECT_TRUE(equalSymmetryMatrices(four, id));
    EXPECT_TRUE(equalSymmetryMatrices(three, id));
    // The hexagonal 3 along z is of order 3 too and is not the identity.
    const SymmetryMatrix &n = SpaceGroupGenerators::rotation('n' - 'a');
    EXPECT_FALSE(equalSymmetryMatrices(n, id));
    EXPECT_TRUE(equalSymmetryMatrices(multiplySymmetryMatrices(n, multiplySymmetryMatrices(n, n)), id));
    // The two offsets add up: 5e-7 still counts as equal, 1.5e-6 no longer does. The tolerance of
    // the comparison therefore lies between these values.
    SymmetryMatrix near = id;
    near.m[4] += 5e-7;
    EXPECT_TRUE(equalSymmetryMatrices(near, id));
    near.m[4] += 1e-6;
    EXPECT_FALSE(equalSymmetryMatrices(near, id));
}

TEST(SymmetryMatrix, RotationLettersMapCoordinates)
{
    // Images of the point (x, y, z) = (1, 2, 3) under each letter.
    struct Case { char letter; double x, y, z; };
    const Case cases[] = {
        {'a', 1, 2, 3}, {'b', -1, -2, 3}, {'c', -1, 2, -3}, {'d', 3, 1, 2},
        {'e', 2, 1, -3}, {'f', -2, -1, -3}, {'g', -2, 1, 3}, {'h', -1, -2, -3},
        {'i', 1, 2, -3}, {'j', 1, -2, 3}, {'k', -2, -1, 3}, {'l', 2, 1, 3},
        {'m', 2, -1, -3}, {'n', -2, -1, 3},
    };
    // Three different magnitudes make swapped axes and wrong signs visible, and small integers are
    // exact in a double, so plain equality works. Letters k and n both give (-2, -1, 3) here
    // without being the same matrix; the order of n is checked in DefaultsAndProducts.
    const double p[3] = {1, 2, 3};
    for (const Case &c : cases) {
        double q[3];
        apply(SpaceGroupGenerators::rotation(c.letter - 'a'), p, q);
        EXPECT_EQ(q[0], c.x) << c.letter;
        EXPECT_EQ(q[1], c.y) << c.letter;
        EXPECT_EQ(q[2], c.z) << c.letter;
    }
    // Index 7 is the zero translation, which is why the makeOperation cases below pass 7 for an
    // axis that should not move.
    const double values[] = {1.0 / 6, 0.25, 1.0 / 3, 0.5, 2.0 / 3, 0.75, 5.0 / 6, 0, -0.375, -0.25, -0.125};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(SpaceGroupGenerators::translation(i), values[i]) << char('A' + i);
}

TEST(SymmetryOperation, Composition)
{
    // g * g = b; h * h = identity.
    const SymmetryOperation gg = composeOperations(letter('g'), letter('g'));
    EXPECT_TRUE(isEquivalentOperation(gg, letter('b')));
    const SymmetryOperation hh = composeOperations(letter('h'), letter('h'));
    EXPECT_TRUE(isEquivalentOperation(hh, SymmetryOperation()));

    // Affine composition: apply b first, then a.
    const SymmetryOperation a = letter('g', 0.5, 0, 0.25);     // -y + 1/2, x, z + 1/4
    const SymmetryOperation b = letter('c', 0, 0.5, 0);        // -x, y + 1/2, -z
    const SymmetryOperation ab = composeOperations(a, b);
    // b then a on (x, y, z): (-x, y+1/2, -z) -> (-y - 1/2 + 1/2, -x, -z + 1/4)
    const double p[3] = {0.1, 0.2, 0.3};
    double q[3];
    apply(ab.rotation, p, q);
    EXPECT_DOUBLE_EQ(q[0] + ab.translation[0], -0.2);
    EXPECT_DOUBLE_EQ(q[1] + ab.translation[1], -0.1);
    EXPECT_DOUBLE_EQ(q[2] + ab.translation[2], -0.3 + 0.25);
    EXPECT_EQ(ab.w, 1.0);
    EXPECT_EQ(ab.bottom[0], 0.0);
    // Applied the other way round, (x, y, z) goes to (y - 1/2, x + 1/2, -z - 1/4). The rotation
    // parts already differ, so the order of the arguments matters.
    EXPECT_FALSE(isEquivalentOperation(ab, composeOperations(b, a)));
}

// A component moves by one unit at most: -1.25 ends at -0.25 and 2.5 at 1.5, both still outside 0
// .. 1. Values within rounding distance of a whole cell become 0, as 0.9999995 does, and the tight
// 1e-12 check would reject a leftover of -5e-7.
TEST(SymmetryOperation, NormalizeTranslationOneStep)
{
    struct Case { double in, out; };
    const Case cases[] = {{-0.25, 0.75}, {1.25, 0.25}, {0.9999995, 0.0}, {-1.25, -0.25},
                          {0.0, 0.0}, {1.0, 0.0}, {-1.0, 0.0}, {0.5, 0.5}, {2.5, 1.5},
                          {-0.0000004, 0.0}};
    for (const Case &c : cases) {
        SymmetryOperation op = letter('a', c.in, c.in, c.in);
        op.normalizeTranslation();
        for (double t : op.translation)
            EXPECT_NEAR(t, c.out, 1e-12) << c.in;
    }
}

TEST(SymmetryOperation, EquivalenceModuloLatticeTranslations)
{
    const SymmetryOperation base = letter('b');
    EXPECT_TRUE(isEquivalentOperation(base, letter('b', 1, 0, -1)));
    // Both components are 5e-7 away from a whole number, one from 1 and one from 0, and both fall
    // within the tolerance.
    EXPECT_TRUE(isEquivalentOperation(base, letter('b', 1 - 5e-7, 5e-7, 0)));
    EXPECT_FALSE(isEquivalentOperation(base, letter('b', 0.5, 0, 0)));
    EXPECT_FALSE(isEquivalentOperation(base, letter('b', 2, 0, 0)));    // only one unit
    EXPECT_FALSE(isEquivalentOperation(base, letter('c')));             // other rotation
    SymmetryOperation skewed = base;
    skewed.w = 0.5;
    EXPECT_FALSE(isEquivalentOperation(base, skewed));
    // Restoring the whole operation resets w to 1, so the next comparison can fail only because of
    // the bottom row.
    skewed = base;
    skewed.bottom[1] = 0.25;
    EXPECT_FALSE(isEquivalentOperation(base, skewed));
}

TEST(SymmetryOperation, MakeOperationAndItsThrownTexts)
{
    struct Case { int r, tx, ty, tz; const char *text; };
    const Case cases[] = {
        {14, 7, 7, 7, "Point symmetry index out of range!"},
        {-1, 7, 7, 7, "Point symmetry index out of range!"},
        {14, 11, 11, 11, "Point symmetry index out of range!"},   // rotation tested first
        {0, 7, 11, 7, "Translation vector index out of range!"},
        {0, -1, 7, 7, "Translation vector index out of range!"},
        {0, 7, 7, 11, "Translation vector index out of range!"},
        {13, 10, 10, 10, ""},
        {0, 0, 0, 0, ""},
    };
    // The expected text is compared by content, since thrownBy returns a std::string. Valid
    // indices run from 0 to 13 for the rotation and from 0 to 10 for each translation; the rows
    // sit on both sides of these limits.
    for (const Case &c : cases)
        EXPECT_EQ(thrownBy(c.r, c.tx, c.ty, c.tz), c.text) << c.r << " " << c.tx << " " << c.ty << " " << c.tz;

    const SymmetryOperation inv = SpaceGroupGenerators::makeOperation(7, 7, 7, 7);
    EXPECT_TRUE(equalSymmetryMatrices(inv.rotation, SymmetryMatrix(-1, 0, 0, 0, -1, 0, 0, 0, -1)));
    EXPECT_EQ(inv.translation[0], 0.0);
    EXPECT_EQ(inv.translation[1], 0.0);
    EXPECT_EQ(inv.translation[2], 0.0);
    // Three different indices show that each one reaches its own axis: 7 gives 0 along x, 3 gives
    // 0.5 along y and 8 gives -0.375 along z.
    const SymmetryOperation screw = SpaceGroupGenerators::makeOperation(2, 7, 3, 8);
    EXPECT_EQ(screw.translation[1], 0.5);
    EXPECT_EQ(screw.translation[2], -0.375);
}
